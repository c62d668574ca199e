// The menu pane, the dish cards, the modifier picker, the notice and the order panel on the
// headless platform against the demo restaurant, driven by clicks and typing on element ids.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>

#include "app/screens/menu_order.h"
#include "app/session_actions.h"
#include "screen_fixture.h"
#include "vexa-kit/input.h"

namespace sorvane::testing {
namespace {

using namespace std::chrono_literals;

// Every test starts from the base fixture's set-up, then opens this screen and signs in, so each
// case begins on the signed-in menu with the whole demo menu listed.
class MenuOrderTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    open_screen();
    sign_in_here();
  }

  // The dish cards drawn in the first row of the grid.
  size_t first_row_cards() {
    // The top edge of item-101 stands for the first row, so this count only holds while item-101
    // is in the first row, as it is with all dishes listed; cards in one row share an origin y, so
    // the exact float comparison counts just that row.
    const float top = get("item-101").bounds.origin.y;
    return static_cast<size_t>(std::ranges::count_if(records(), [&](const vexa::ElementRecord& r) {
      return r.id.starts_with("item-") && r.bounds.origin.y == top;
    }));
  }
  // Ends with a ticket on the counter (settled from the tickets pane, as staff would).
  void settle(std::string_view ticket_id) {
    // Settling goes through the tickets pane and its per-ticket button, the same path staff take,
    // so the ticket lands on the counter as it would in use.
    click("rail-tickets");
    click(fmt::format("settle-{}", ticket_id));
  }
  void open_drawer(std::string_view amount) {
    // Needs the drawer rail, a typed opening float and the open-shift button in that order; on
    // failure the assertion prints the notice text, or "no notice" when there is none.
    click("rail-drawer");
    type("opening-float-input", amount);
    click("open-shift");
    // A fatal assertion inside this helper only returns from the helper, so callers carry on even
    // when the shift did not open.
    ASSERT_TRUE(pos().bootstrap->shift.has_value()) << (pos().toast ? pos().toast->text : "no notice");
  }
};

// ---- the menu pane --------------------------------------------------------------------------------

TEST_F(MenuOrderTest, DishColumnsFollowThePaneWidth) {
  // One row per window width; card_width follows the formula with the pane width implied by the
  // rows: 476 px narrower than the window below 1200 px and 536 px narrower from 1200 px on.
  struct Row {
    float window;
    size_t columns;
    float card_width;  // (pane − 8 − (columns − 1)·16) / columns
  };
  // Worked example: at 1024 px the pane is 548, so (548 − 8 − 16) / 2 = 262. At 1067 the pane is
  // 591 and three cards would be (591 − 8 − 32) / 3 ≈ 183.67, so it stays at two. At 1068 the pane
  // is 592 and three cards fit at exactly 184.
  const Row rows[] = {
      {1024, 2, 262}, {1067, 2, 283.5f}, {1068, 3, 184},  {1199, 3, 227.6667f},
      {1200, 3, 208}, {1328, 4, 184},    {1920, 6, 216},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("window {}", row.window));
    resize({row.window, 800});
    EXPECT_EQ(first_row_cards(), row.columns);
    // The 0.01 tolerance covers the row whose width is not a whole number (1199 px gives
    // 227.6667).
    EXPECT_NEAR(get("item-101").bounds.size.width, row.card_width, 0.01);
    // Only the width follows the pane; the height stays the fixed dish_card_height at every width.
    EXPECT_FLOAT_EQ(get("item-101").bounds.size.height, dish_card_height);
  }
  // dish_columns is also checked directly: a pane too narrow for one card still gets one column.
  EXPECT_EQ(dish_columns(191), 1u) << "a pane narrower than one card still has a column";
  // A negative width also gives one column, not zero.
  EXPECT_EQ(dish_columns(-500), 1u);
}

// The rows run one after another on the same screen, so each row's chip click is what resets the
// state that the row before left behind.
TEST_F(MenuOrderTest, HeadingAndCountFollowSearchAndCategory) {
  struct Row {
    const char* what;
    const char* chip;    // clicked first (the "All" chip also empties the search)
    const char* search;  // typed after
    const char* heading;
    const char* count;
    const char* empty_title;  // the empty state's title, when there is one
  };
  // A search that is typed trims its blanks for both the heading and the matching. A search of
  // blanks only counts as no search, so the category heading and count show. A real search lists
  // hits from the whole menu whatever chip was clicked.
  const Row rows[] = {
      {"no search", "category-all", "", "All dishes", "14 dishes", nullptr},
      {"one hit", "category-all", "soup", "Results for \u201Csoup\u201D", "1 dish", nullptr},
      {"blanks around the words", "category-all", "  tomato soup ", "Results for \u201Ctomato soup\u201D", "1 dish", nullptr},
      {"blanks only", "category-2", "   ", "Mains", "4 dishes", nullptr},
      {"a search ignores the category", "category-3", "soup", "Results for \u201Csoup\u201D", "1 dish", nullptr},
      {"no match", "category-all", "pizza", "Results for \u201Cpizza\u201D", "0 dishes", "No dish matches \u201Cpizza\u201D"},
      {"a category", "category-3", "", "Desserts", "2 dishes", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    click(row.chip);
    // Rows with no search text type nothing and rely on the chip click alone.
    if (*row.search) type("search-input", row.search);
    EXPECT_EQ(get("menu-heading").text, row.heading);
    EXPECT_EQ(get("menu-count").text, row.count);
    // The hint line appears exactly in the rows that expect an empty state, so it is checked both
    // ways.
    EXPECT_EQ(shows_text("Try part of the name, in any of the menu's spellings."), row.empty_title != nullptr);
    if (row.empty_title) {
      EXPECT_TRUE(shows_text(row.empty_title));
    }
  }
}

// Each row scrolls the grid down, then takes one step that changes or reloads the list; after it
// the grid must be back at its top with a dish card in view.
TEST_F(MenuOrderTest, TheGridStartsAtItsFirstDishesForANewListOrAMenuShownAgain) {
  // The wheel over the grid, as staff scroll down to a dish.
  auto scroll_down = [&] {
    // The pointer is moved over the grid first so the wheel event that follows goes to the grid,
    // not to whatever was under the pointer before.
    vexa::headless::HeadlessWindow* w = test_.platform_window(window_);
    const vexa::PointF at = get("items").bounds.center();
    w->simulate_input(vexa::MouseMoveEvent{std::nullopt, at, {}});
    // A wheel delta of −30 lines moves the content down; run() then lets the scroll take effect
    // before its offset is read.
    w->simulate_input(vexa::ScrollWheelEvent{at, {vexa::ScrollDelta::Unit::lines, {0, -30}}, {}});
    run();
    ASSERT_GT(pos().dish_grid_scroll.offset_y(), 0) << "the grid scrolls";
  };
  // Read before any scrolling, this is the grid's top edge that the first card must not sit above.
  const float top = get("items").bounds.origin.y;
  struct Row {
    const char* what;
    const char* list;  // the chip whose list is scrolled first
    std::function<void()> step;
  };
  const Row rows[] = {
      {"a search typed", "category-all", [&] { type("search-input", "s"); }},
      {"a category", "category-all", [&] { click("category-2"); }},
      {"all dishes", "category-2", [&] { click("category-all"); }},
      {"back from the tickets", "category-all", [&] {
         // Leaving for the tickets pane and coming back shows the menu again, which must also
         // start at the top.
         click("rail-tickets");
         click("rail-menu");
       }},
      {"signed out and in again", "category-all", [&] {
         click("rail-sign-out");
         sign_in_here();
       }},
      {"a session that ended, and a new sign-in", "category-all", [&] {
         // A 401 on the bootstrap fetch makes the refresh end the session, so the next step needs
         // a fresh sign-in.
         server_.script("GET", "/staff/api/bootstrap", fake::Reply{.status = 401, .body = "{}"});
         click("rail-refresh");
         ASSERT_FALSE(pos().bootstrap.has_value()) << "the session ended";
         // Clearing the scripted reply before signing in again keeps the 401 from answering that
         // sign-in.
         server_.reset();
         sign_in_here();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Scrolling starts on the row's own list, so for the "all dishes" row clicking category-all is
    // a real change from Mains.
    click(row.list);
    scroll_down();
    // A plain redraw must keep the offset, which shows the reset comes from the step and not from
    // drawing a frame.
    redraw();
    EXPECT_GT(pos().dish_grid_scroll.offset_y(), 0) << "a frame keeps where the grid is";
    row.step();
    EXPECT_EQ(pos().dish_grid_scroll.offset_y(), 0);
    // The first record with an item- id is the first card drawn; an origin at or below the grid's
    // top means it is in view.
    const auto first_card = std::ranges::find_if(records(), [](const vexa::ElementRecord& r) { return r.id.starts_with("item-"); });
    ASSERT_NE(first_card, records().end());
    EXPECT_GE(first_card->bounds.origin.y, top) << "the first dish in view";
  }
}

TEST_F(MenuOrderTest, ACategoryGoneAfterARefreshShowsTheWholeMenu) {
  click("category-2");
  ASSERT_EQ(get("menu-count").text, "4 dishes");
  // item-101 is not among the Mains, so its absence confirms the filter is applied before the
  // refresh.
  EXPECT_FALSE(find("item-101"));
  // The menu as a refresh could bring it: the chosen category is no longer in it.
  act([](PosApp& p, vexa::Context<PosApp>& cx) {
    // Removing category 2 from the loaded menu, then calling menu_changed and notify, stands in
    // for a refresh that no longer has that category; notify makes the screen redraw.
    std::erase_if(p.bootstrap->categories, [](const Category& c) { return c.id == 2; });
    p.menu_changed();
    cx.notify();
  });
  run();
  EXPECT_EQ(get("menu-heading").text, "All dishes");
  EXPECT_EQ(get("menu-count").text, "14 dishes");
  EXPECT_TRUE(find("item-101"));
  EXPECT_FALSE(find("category-2"));
  // The view falls back to the whole menu while category_filter still holds 2.
  EXPECT_EQ(pos().category_filter, 2u) << "the stored filter is left alone";
}

// A refresh that brings a menu of as many dishes under other names, while a search stays typed,
// shows the hits of the new menu, not those kept from the old one.
TEST_F(MenuOrderTest, ASearchFollowsARefreshedMenu) {
  type("search-input", "soup");
  ASSERT_EQ(get("menu-count").text, "1 dish");
  const auto& items = pos().bootstrap->items;
  // The dish that matches "soup" is found through the same matcher the search uses, so the test
  // does not depend on a fixed id.
  const auto found = std::find_if(items.begin(), items.end(), [](const MenuItem& d) { return name_matches_query(d.name, "soup"); });
  ASSERT_NE(found, items.end());
  const uint64_t soup = found->id;
  ASSERT_TRUE(find(fmt::format("item-{}", soup)));
  act([](PosApp& p, vexa::Context<PosApp>& cx) {
    Bootstrap menu = *p.bootstrap;
    // The single soup dish is renamed "Stew" and every other dish gets " soup" added. The menu
    // keeps its size, but "soup" now matches every dish except the old hit.
    for (MenuItem& dish : menu.items) dish.name = name_matches_query(dish.name, "soup") ? "Stew" : dish.name + " soup";
    // The folded names are built from the renamed items and passed in with the menu, so the
    // refreshed search must use these and not the old menu's.
    FoldedDishNames folded(menu.items);
    on_refreshed(p, FetchedMenu{std::move(menu), std::move(folded)}, cx);
  });
  run();
  const size_t dishes = pos().bootstrap->items.size();
  // With the search still "soup", the count is all dishes but one. For a 14-dish menu that is 13
  // dishes.
  EXPECT_EQ(get("menu-count").text, fmt::format("{} dishes", dishes - 1));
  EXPECT_FALSE(find(fmt::format("item-{}", soup)));
  // retype replaces the search text, so the new menu's "Stew" becomes the only hit, still under
  // the old dish id.
  retype("search-input", "stew");
  EXPECT_EQ(get("menu-count").text, "1 dish");
  EXPECT_TRUE(find(fmt::format("item-{}", soup)));
}

// A sign-in's menu, and a search typed before any frame showed it: that first frame finds the new
// menu's dishes, folded as a search folds them (upper-case letters find lower-case ones).
TEST_F(MenuOrderTest, TheFirstSearchAfterASignInNeedsNoFrameBefore) {
  // The sign-in runs as a direct job against the fake server instead of through the screen, so its
  // result can be handed over in the same act as the typed search.
  auto signed_in = sign_in_job(ApiSession(server_.origin()), demo_email, demo_password, server_.origin());
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().text();
  // The sign-in and the search value are set together, before any frame is drawn, so the first
  // frame must fold the new menu's names itself.
  act([&](PosApp& p, vexa::Context<PosApp>& cx) {
    on_signed_in(p, std::move(signed_in), cx);
    p.search_input.update(cx.app(), [](vexa::kit::TextInputState& input, vexa::Context<vexa::kit::TextInputState>& icx) {
      // Upper-case "TOMATO" must still find item-101, because the search folds case.
      input.set_value("TOMATO", icx);
    });
  });
  run();
  EXPECT_EQ(get("menu-count").text, "1 dish");
  EXPECT_TRUE(find("item-101"));
}

// ---- dish cards -----------------------------------------------------------------------------------

TEST_F(MenuOrderTest, CountBadgeSumsTheDishOverItsLines) {
  // Dish 201 has modifier groups, so a tap opens the picker instead of adding it; "Regular" comes
  // pre-chosen.
  click("item-201");  // the picker opens on Regular
  click("pick-add");
  click("item-201");
  // Choosing Large in the picker replaces Regular in its group, so the second add makes a separate
  // cart line.
  click("modifier-12");  // Large replaces Regular
  click("pick-add");
  ASSERT_EQ(pos().cart.lines.size(), 2u);
  // The badge id carries the dish id and the count summed over every line of that dish: two lines
  // of one each give on-order-201-2.
  EXPECT_EQ(get("on-order-201-2").text, "2");
  // No badge with a count of 1 exists for 201, so the badge reflects the sum across lines and not
  // a single line.
  EXPECT_FALSE(find("on-order-201-1"));
  EXPECT_FALSE(find("on-order-101-1")) << "no badge on a dish not on the order";
  // The card icon tells the two kinds of dish apart: an ellipsis for a dish that opens the picker,
  // a plus for one added straight away.
  EXPECT_TRUE(draws_icon_inside("item-102", "ellipsis")) << "a dish with modifier groups opens the picker";
  EXPECT_TRUE(draws_icon_inside("item-101", "plus"));
}

TEST_F(MenuOrderTest, BadgeSettlesOverTime) {
  click("item-101");
  // Each step gives an absolute time since the tap. The badge shrinks from 36 to 26 over 360 ms
  // with ease_out_quint = 1 − (1 − t)^5. At 72 ms, t = 0.2 and 1 − 0.8^5 = 0.67232. At 400 ms and
  // later it stays at 26.
  struct Step {
    std::chrono::milliseconds after;
    float size;  // 36 − 10 · ease_out_quint(t / 360 ms)
  };
  const Step steps[] = {{0ms, 36}, {72ms, 36 - 10 * 0.67232f}, {108ms, 36 - 10 * 0.83193f}, {180ms, 36 - 10 * 0.96875f},
                        {400ms, 26}, {2000ms, 26}};
  std::chrono::milliseconds now{0};
  for (const Step& step : steps) {
    SCOPED_TRACE(fmt::format("after {} ms", step.after.count()));
    // The clock moves by the gap since the last step, because the steps hold absolute times.
    test_.advance_clock(step.after - now);
    now = step.after;
    // run() draws the frame at the new clock time so the badge bounds reflect it.
    run();
    EXPECT_NEAR(get("on-order-101-1").bounds.size.width, step.size, 0.05);
    EXPECT_NEAR(get("on-order-101-1").bounds.size.height, step.size, 0.05);
  }
  // A new count is a new badge, which pops again.
  click("item-101");
  // The second tap changes the count to 2, giving a new badge id that starts again at the full 36.
  EXPECT_NEAR(get("on-order-101-2").bounds.size.width, 36, 0.05);
}

TEST_F(MenuOrderTest, SoldOutCardsTakeNoTaps) {
  // The sold-out card is drawn disabled with a "Sold out" label, and a click on it neither adds a
  // line nor opens the picker.
  EXPECT_TRUE(get("item-104").disabled);
  EXPECT_TRUE(contains(texts_inside("item-104"), "Sold out"));
  click("item-104");
  EXPECT_TRUE(pos().cart.lines.empty());
  EXPECT_FALSE(find("picker"));
  EXPECT_FALSE(get("item-101").disabled);
}

TEST_F(MenuOrderTest, CardsAreInertWithATicketOnTheCounter) {
  // Settling ticket 1001 puts it on the counter; while it is there, every dish card is disabled,
  // including the one with a picker.
  settle("1001");
  click("rail-menu");
  for (const char* card : {"item-101", "item-102", "item-201"}) EXPECT_TRUE(get(card).disabled) << card;
  click("item-101");
  click("item-201");
  EXPECT_TRUE(pos().cart.lines.empty());
  EXPECT_FALSE(find("picker"));
  // Starting a new sale clears the counter, which makes the cards tappable again.
  click("new-sale");
  EXPECT_FALSE(get("item-101").disabled);
}

// ---- the modifier picker --------------------------------------------------------------------------

TEST(ModifierPicker, HintsAndPrices) {
  // A maximum of 0 means no upper bound: {2, 0} reads "at least 2". An equal minimum and maximum
  // reads "choose N".
  struct Hint {
    uint32_t min, max;
    const char* text;
  };
  const Hint hints[] = {{0, 0, "Optional"},
                        {0, 2, "Optional \u00B7 up to 2"},
                        {1, 1, "Required \u00B7 choose 1"},
                        {2, 0, "Required \u00B7 at least 2"},
                        {1, 3, "Required \u00B7 1 to 3"},
                        {3, 2, "Required \u00B7 3 to 2"}};  // a minimum above the maximum is shown as sent
  // On a failure the minimum and maximum are streamed, to show which pair gave the wrong hint.
  for (const Hint& h : hints) EXPECT_EQ(modifier_group_hint(h.min, h.max), h.text) << h.min << " " << h.max;

  // A zero delta gives no text at all, which is how a free choice ends up with no price.
  struct Price {
    int64_t delta;
    uint32_t decimals;
    std::optional<std::string> text;
  };
  // The most negative int64 with no decimals must print its full magnitude, a value that negating
  // it as an int64 cannot hold.
  const Price prices[] = {{150, 2, "+1.50"}, {-50, 2, "-0.50"}, {0, 2, std::nullopt}, {250, 0, "+250"},
                          {std::numeric_limits<int64_t>::min(), 0, "-9223372036854775808"}};
  for (const Price& p : prices) EXPECT_EQ(modifier_price_text(p.delta, p.decimals), p.text) << p.delta;
}

TEST_F(MenuOrderTest, PickerTakesTheRightColumnAndFollowsTheChoices) {
  // The picker takes the order panel's place in the right column, at 400 px wide.
  click("item-201");  // Harbour burger: Size (required), Extras (up to 3), Sauces (any)
  ASSERT_TRUE(find("picker"));
  EXPECT_FALSE(find("order-panel"));
  EXPECT_FLOAT_EQ(get("picker").bounds.size.width, 400);
  EXPECT_EQ(get("pick-name").text, "Harbour burger");
  EXPECT_EQ(get("pick-price").text, "14.50 EUR");
  EXPECT_EQ(get("group-hint-1").text, "Required \u00B7 choose 1");
  EXPECT_EQ(get("group-hint-2").text, "Optional \u00B7 up to 3");
  EXPECT_EQ(get("group-hint-5").text, "Optional");
  EXPECT_TRUE(contains(texts_inside("modifier-22"), "+1.80"));
  EXPECT_EQ(texts_inside("modifier-24"), std::vector<std::string>{"No onions"}) << "a free choice shows no price";

  struct Step {
    const char* tap;
    const char* add_label;
    bool add_enabled;
  };
  // Worked prices from 14.50: bacon adds 1.80 for 16.30. Tapping Regular again unchoses it at no
  // change, since it is free, but the required size group is then short and the add button is
  // disabled. Aioli adds 0.60 for 16.90. Large adds 2.50 for 19.40 and fills the group again.
  const Step steps[] = {
      {nullptr, "Add to order \u00B7 14.50 EUR", true},        // Regular chosen from the start
      {"modifier-22", "Add to order \u00B7 16.30 EUR", true},  // bacon
      {"modifier-11", "Add to order \u00B7 16.30 EUR", false}, // no size: the required group is short
      {"modifier-51", "Add to order \u00B7 16.90 EUR", false}, // another group's choice does not count
      {"modifier-12", "Add to order \u00B7 19.40 EUR", true},  // large
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.tap ? step.tap : "start");
    if (step.tap) click(step.tap);
    EXPECT_EQ(get("pick-add").text, step.add_label);
    // The add button is disabled exactly when a required group is short, and it still shows the
    // running price.
    EXPECT_EQ(get("pick-add").disabled, !step.add_enabled);
  }
  EXPECT_TRUE(draws_icon_inside("modifier-12", "check"));
  EXPECT_FALSE(draws_icon_inside("modifier-11", "check"));

  click("pick-add");
  EXPECT_FALSE(find("picker"));
  ASSERT_EQ(pos().cart.lines.size(), 1u);
  // A line key is the dish id, a dash, then the chosen modifier ids joined by underscores: 12
  // (Large), 22 (Bacon), 51 (Aioli).
  EXPECT_EQ(pos().cart.lines[0].key(), "201-12_22_51");
  EXPECT_TRUE(contains(texts_inside("line-201-12_22_51"), "Large, Bacon, Aioli"));
  // The cart line lists the chosen names and shows the price for a single unit with "each".
  EXPECT_TRUE(contains(texts_inside("line-201-12_22_51"), "19.40 EUR each"));
}

TEST_F(MenuOrderTest, CancelAndCloseDiscardTheChoices) {
  // Both ways out of the picker drop the choices made in it: nothing reaches the cart, and the
  // order panel comes back.
  for (const char* leave : {"pick-cancel", "pick-close"}) {
    SCOPED_TRACE(leave);
    click("item-202");
    click("modifier-31");
    click(leave);
    EXPECT_FALSE(find("picker"));
    EXPECT_TRUE(find("order-panel"));
    EXPECT_TRUE(pos().cart.lines.empty());
  }
}

// ---- the notice -----------------------------------------------------------------------------------

TEST_F(MenuOrderTest, NoticesByKind) {
  struct Row {
    Toast toast;
    const char* icon;
  };
  // Each notice kind draws its own icon: the alert triangle for errors, the check circle for
  // success.
  const Row rows[] = {{Toast::error("The kitchen is closed."), "triangle-alert"},
                      {Toast::success("Order A-1 sent to the kitchen."), "circle-check"}};
  for (const Row& row : rows) {
    // Setting the toast on the app and calling notify shows it on the next run.
    act([&](PosApp& p, vexa::Context<PosApp>& cx) {
      p.toast = row.toast;
      cx.notify();
    });
    run();
    EXPECT_EQ(get("toast-text").text, row.toast.text);
    EXPECT_TRUE(draws_icon_inside("toast", row.icon));
  }

  // A long notice wraps: the box grows downwards and stays at most 560 px wide.
  const float one_line = get("toast").bounds.size.height;
  act([](PosApp& p, vexa::Context<PosApp>& cx) {
    std::string text;
    // Forty copies of the sentence make a text far wider than the box, so it has to wrap.
    for (int i = 0; i < 40; ++i) text += "a notice long enough to wrap ";
    p.toast = Toast::error(std::move(text));
    cx.notify();
  });
  run();
  EXPECT_LE(get("toast").bounds.size.width, 560);
  EXPECT_GT(get("toast").bounds.size.height, one_line);

  // Closing the notice removes the drawn box and also clears the toast from the app state.
  click("toast-close");
  EXPECT_FALSE(find("toast"));
  EXPECT_FALSE(pos().toast.has_value());
}

// ---- the order panel ------------------------------------------------------------------------------

TEST_F(MenuOrderTest, RingingUp) {
  // An empty order has no clear button, a disabled place button and a zero subtotal.
  EXPECT_EQ(get("order-title").text, "Current order");
  EXPECT_EQ(get("order-subtitle").text, "Nothing on it yet");
  EXPECT_TRUE(shows_text("No dishes yet"));
  EXPECT_FALSE(find("clear-order"));
  EXPECT_TRUE(get("place-order").disabled);
  EXPECT_EQ(get("subtotal").text, "0.00 EUR");

  click("item-101");
  EXPECT_EQ(get("order-subtitle").text, "1 item");
  click("item-103");
  // Line ids end with the line key; a dish with no modifiers has an empty part after the dash, as
  // in "plus-101-".
  click("plus-101-");
  EXPECT_EQ(get("order-subtitle").text, "3 items");
  EXPECT_EQ(get("quantity-101-").text, "2");
  // 101 costs 6.50, so two make 13.00; adding 103 at 7.20 gives the 20.20 subtotal.
  EXPECT_EQ(get("total-101-").text, "13.00 EUR");
  EXPECT_EQ(get("subtotal").text, "20.20 EUR");
  EXPECT_FALSE(get("place-order").disabled);
  EXPECT_FALSE(get("clear-order").disabled);

  click("minus-103-");
  // Minus on a line with a quantity of one removes the line instead of leaving it at zero.
  EXPECT_FALSE(find("line-103-")) << "a line at one goes on minus";
  click("clear-order");
  EXPECT_EQ(get("order-subtitle").text, "Nothing on it yet");
}

TEST_F(MenuOrderTest, OrderTypeAndTables) {
  EXPECT_EQ(texts_inside("type-takeaway"), std::vector<std::string>{"Takeaway"});
  EXPECT_TRUE(draws_icon_inside("type-takeaway", "shopping-bag"));
  EXPECT_EQ(texts_inside("type-dine-in"), std::vector<std::string>{"Dine in"});
  EXPECT_TRUE(draws_icon_inside("type-dine-in", "armchair"));
  EXPECT_FALSE(find("table-1")) << "takeaway shows no tables";

  // Tables appear only for dine-in; the demo branch has six.
  click("type-dine-in");
  for (const char* table : {"table-1", "table-2", "table-3", "table-4", "table-5", "table-6"}) EXPECT_TRUE(find(table)) << table;
  click("table-4");
  EXPECT_EQ(pos().table_id, 4u);

  act([](PosApp& p, vexa::Context<PosApp>& cx) {
    // Emptying the table list and notifying stands in for a branch with no tables, which shows its
    // own message in place of the buttons.
    p.bootstrap->tables.clear();  // a branch without tables
    cx.notify();
  });
  run();
  EXPECT_EQ(get("no-tables").text, "This branch has no tables set up.");
  EXPECT_FALSE(find("table-4"));
}

TEST_F(MenuOrderTest, AStaffMemberWhoMayNotRingUp) {
  act([](PosApp& p, vexa::Context<PosApp>& cx) {
    // Taking away the ability before any dish is tapped leaves the cart usable, but the order
    // can't be placed.
    p.bootstrap->user.abilities.place_orders = false;
    cx.notify();
  });
  click("item-101");
  EXPECT_TRUE(shows_text("This account cannot ring up orders."));
  EXPECT_TRUE(get("place-order").disabled);
  click("place-order");
  // A click on the disabled button sends nothing, so no ticket reaches the counter.
  EXPECT_FALSE(pos().ticket_on_counter.has_value());
}

TEST_F(MenuOrderTest, WhileSendingTheCartIsDrawnFrozen) {
  click("item-101");
  // click_and_hold starts the send without letting it finish, so the busy state can be checked
  // while the request is in flight.
  click_and_hold("place-order");
  ASSERT_TRUE(pos().busy);
  EXPECT_TRUE(get("place-order").disabled);
  EXPECT_TRUE(draws_icon_inside("place-order", "loader-circle"));
  // While an order is being sent, every control that changes the cart is disabled, including the
  // dish cards.
  for (const char* frozen : {"clear-order", "minus-101-", "plus-101-", "item-101", "item-201"}) {
    EXPECT_TRUE(get(frozen).disabled) << frozen;
  }
  run();
  ASSERT_TRUE(pos().ticket_on_counter.has_value());
  // Once the ticket is on the counter the panel shows the ticket's lines, which have no quantity
  // buttons.
  EXPECT_FALSE(find("minus-101-")) << "the ticket on the counter shows its own lines";

  // A refresh, or any request that is not a send, leaves the cart usable.
  click("new-sale");
  click("item-101");
  // A held refresh also makes the app busy, but only placing the order waits; the cart controls
  // stay enabled.
  click_and_hold("rail-refresh");
  ASSERT_TRUE(pos().busy);
  EXPECT_FALSE(get("clear-order").disabled);
  EXPECT_FALSE(get("plus-101-").disabled);
  EXPECT_TRUE(get("place-order").disabled);
  run();
}

TEST_F(MenuOrderTest, APickerLeftOpenDuringASendIsNoDeadEnd) {
  click("item-101");
  click("item-201");
  ASSERT_TRUE(find("picker"));
  // The send started while the picker was open (the till refuses taps, not sends).
  act([](PosApp& p, vexa::Context<PosApp>& cx) { p.send_to_kitchen(cx); });
  // A single simulated frame draws the busy state without letting the send complete.
  test_.platform_window(window_)->simulate_frame(true);
  ASSERT_TRUE(pos().busy);
  EXPECT_TRUE(get("pick-add").disabled);
  EXPECT_FALSE(get("pick-cancel").disabled);
  run();
  // Adding stays disabled after the send, because the sent order is now on the counter.
  EXPECT_TRUE(get("pick-add").disabled) << "the sent order is on the counter now";
  // Cancel still works, so the picker can always be left; the order panel then shows the sent
  // ticket's code.
  click("pick-cancel");
  EXPECT_FALSE(find("picker"));
  EXPECT_EQ(get("order-title").text, "Order " + pos().ticket_on_counter->code);
}

TEST_F(MenuOrderTest, SettlingWithTheDrawerClosed) {
  settle("1002");
  EXPECT_EQ(get("order-title").text, "Order A-1002");
  EXPECT_EQ(get("order-subtitle").text, "Mira");
  // Worked amounts for A-1002: 15.90 total with 5.00 paid leaves 10.90 due.
  EXPECT_EQ(get("amount-of-total").text, "5.00 EUR paid of 15.90 EUR");
  EXPECT_EQ(get("amount-due").text, "10.90 EUR");
  EXPECT_TRUE(contains(texts_inside("ticket-lines"), "1 \u00D7 Fish & chips"));
  EXPECT_TRUE(contains(texts_inside("ticket-lines"), "Regular"));
  EXPECT_FALSE(find("cart-lines"));
  EXPECT_FALSE(find("type-takeaway"));

  EXPECT_TRUE(shows_text("The drawer is closed: open a shift to take cash."));
  // With no shift open, the cash controls are not drawn at all and cash payment is disabled, while
  // card payment and a new sale stay available.
  for (const char* absent : {"cash-exact", "cash-input", "cash-1100"}) EXPECT_FALSE(find(absent)) << absent;
  EXPECT_TRUE(get("pay-cash").disabled);
  EXPECT_FALSE(get("pay-card").disabled);
  EXPECT_FALSE(get("new-sale").disabled);
}

TEST_F(MenuOrderTest, QuickCashForOneMinorUnitDue) {
  // The drawer must be open for the cash buttons to appear.
  open_drawer("100");
  // With the restaurant taking at most 37.39 of a cash payment, paying the exact 37.40 leaves one
  // cent due.
  demo_->set_cash_limit(3739);  // the restaurant takes all but one cent of A-1001's 37.40
  settle("1001");
  EXPECT_EQ(get("amount-of-total").text, "Total 37.40 EUR");
  // 37.40 due: the next round amounts.
  for (const char* id : {"cash-exact", "cash-3800", "cash-4000", "cash-5000"}) EXPECT_TRUE(find(id)) << id;
  click("cash-exact");
  ASSERT_EQ(pos().ticket_on_counter->amount_due, 1);
  EXPECT_EQ(get("amount-due").text, "0.01 EUR");
  EXPECT_EQ(get("amount-of-total").text, "37.39 EUR paid of 37.40 EUR");
  struct Button {
    const char* id;
    const char* label;
  };
  // With 0.01 due, the quick buttons are 1.00, 5.00 and 10.00, and all of them can be tapped.
  for (const Button& b : {Button{"cash-100", "1.00"}, Button{"cash-500", "5.00"}, Button{"cash-1000", "10.00"}}) {
    EXPECT_EQ(get(b.id).text, b.label) << b.id;
    EXPECT_FALSE(get(b.id).disabled) << b.id;
  }
  // Every payment control waits while a request runs.
  click_and_hold("rail-refresh");
  for (const char* id : {"cash-exact", "cash-100", "cash-500", "cash-1000", "pay-cash", "pay-card", "new-sale"}) {
    EXPECT_TRUE(get(id).disabled) << id;
  }
  EXPECT_TRUE(draws_icon_inside("pay-cash", "loader-circle"));
  // Lets the held refresh finish before the test ends.
  run();
}

}  // namespace
}  // namespace sorvane::testing

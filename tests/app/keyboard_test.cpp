// The till by keys alone at 1024 × 680, the smallest window it is made for: from the dish search
// through every dish of the menu to the last; in a large restaurant, to the last of 300 open
// tickets and its payment, a dish of the last category and the last of the numbered tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/handlers.h"
#include "screen_fixture.h"
#include "vexa/accessibility_tree.h"

namespace sorvane::testing {
namespace {

constexpr vexa::SizeF smallest_window{1024, 680};

class KeyboardTillTest : public ScreenTest {
 protected:
  void sign_in_by_hand() {
    open_screen(smallest_window);
    ASSERT_TRUE(test_.platform_window(window_)->simulate_accessibility_client());
    run();
    sign_in_here();
  }
  // A dish on sale that the cart takes without the picker.
  const MenuItem* plain_dish() {
    auto plain = std::ranges::find_if(pos().bootstrap->items, [](const MenuItem& dish) {
      return dish.is_available && dish.modifier_group_ids.empty();
    });
    return plain == pos().bootstrap->items.end() ? nullptr : &*plain;
  }
  // The first dish shown on the menu, on sale, that opens the picker.
  const MenuItem* first_shown_dish_with_options() {
    const Bootstrap& menu = *pos().bootstrap;
    const auto shown = pos().shown_dishes.of(pos().menu_version, menu.items, false, "", std::nullopt, menu.categories);
    const auto with_options = std::ranges::find_if(*shown, [&](size_t place) {
      return menu.items[place].is_available && !menu.items[place].modifier_group_ids.empty();
    });
    return with_options == shown->end() ? nullptr : &menu.items[*with_options];
  }
  // The element id of the focused node; "" for the window's own node.
  std::string focused() {
    const vexa::AccessibilityTree& tree = test_.platform_window(window_)->accessibility_tree();
    const vexa::AccessibilityNode* n = tree.node(tree.focus());
    return n ? n->automation_id : "(none)";
  }
  int presses = 0;
  void press(std::string_view keys) {
    for (size_t at = 0; at != std::string_view::npos;) {
      const size_t space = keys.find(' ', at);
      test_.press_keys(window_, keys.substr(at, space == std::string_view::npos ? space : space - at));
      run();
      ++presses;
      at = space == std::string_view::npos ? space : space + 1;
    }
  }
  // Tab (or `key`) until the focus is on `id`, at most `most` times.
  void press_until(std::string_view key, const std::string& id, int most) {
    for (int i = 0; i < most && focused() != id; ++i) press(key);
    ASSERT_EQ(focused(), id) << "after " << presses << " keys";
  }
  // The ring is drawn round the focused element.
  bool ring_shown() {
    const vexa::Window& w = *test_.window(window_);
    auto shown = find(focused());
    if (!shown) return false;
    const vexa::BoundsF ring = shown->bounds.dilate(vexa::focus_ring_outset);
    return std::ranges::any_of(w.rendered_scene().quads, [&](const vexa::Quad& q) {
      return q.border_color == w.focus_ring_color() && std::abs(q.bounds.origin.y - ring.origin.y) < 0.5f &&
             std::abs(q.bounds.origin.x - ring.origin.x) < 0.5f;
    });
  }
  // A click as the pointer makes it: moved there, pressed and released before a frame.
  void click_in_one_frame(std::string_view id) {
    click_and_hold(id);
    run();
  }
  // Enter pressed `times`, a frame drawn after each while the work it started waits.
  void enter_while_it_runs(int times) {
    vexa::headless::HeadlessWindow& w = *test_.platform_window(window_);
    for (int i = 0; i < times; ++i) {
      w.simulate_input(vexa::KeyDownEvent{*vexa::Keystroke::parse("enter"), false, false});
      w.simulate_frame(true);
    }
  }
  // The focused element lies whole in the view of the scroll area `area`.
  void expect_seen_in(std::string_view area) {
    const std::string id = focused();
    auto shown = find(id);
    ASSERT_TRUE(shown.has_value()) << id << " is not drawn";
    const vexa::BoundsF view = get(area).bounds;
    EXPECT_GE(shown->bounds.top(), view.top()) << id << " above " << area << "'s view";
    EXPECT_LE(shown->bounds.bottom(), view.bottom()) << id << " below " << area << "'s view";
  }
};

TEST_F(KeyboardTillTest, FromTheSearchBoxTabReachesEveryDishToTheLast) {
  sign_in_by_hand();
  const Bootstrap& menu = *pos().bootstrap;
  const auto shown = pos().shown_dishes.of(pos().menu_version, menu.items, false, "", std::nullopt, menu.categories);
  ASSERT_EQ(shown->size(), 14u);
  std::vector<std::string> expected;
  for (size_t place : *shown) {
    if (menu.items[place].is_available) expected.push_back("add-" + std::to_string(menu.items[place].id));
  }

  click("search-input");
  ASSERT_EQ(focused(), "search-input");
  press("tab");
  EXPECT_EQ(focused(), "category-all") << "the category chips are one stop, entered at the chosen";
  std::vector<std::string> reached;
  for (int i = 0; i < 20; ++i) {
    press("tab");
    if (!focused().starts_with("add-")) break;
    reached.push_back(focused());
    expect_seen_in("items");
  }
  EXPECT_EQ(reached, expected) << "every dish's button, in the grid's order";
  EXPECT_EQ(expected.back(), "add-" + std::to_string(menu.items[shown->back()].id)) << "the 14th dish takes orders";

  press("shift-tab enter");
  EXPECT_EQ(pos().cart.quantity_of(menu.items[shown->back()].id), 1u) << "Enter adds the 14th dish";
}

TEST_F(KeyboardTillTest, AModifierPickerOpenedByEnterTakesTheKeysAtItsFirstChoice) {
  sign_in_by_hand();
  const MenuItem* with_options = first_shown_dish_with_options();
  ASSERT_NE(with_options, nullptr) << "the demo menu has a dish with options";
  const MenuItem dish = *with_options;
  const std::string add = "add-" + std::to_string(dish.id);

  click("search-input");
  press_until("tab", add, 20);
  presses = 0;
  press("enter");
  ASSERT_TRUE(pos().picker.has_value());
  const ModifierGroup& first_group = pos().picker->groups.front();
  const Modifier& first = first_group.modifiers.front();
  EXPECT_EQ(focused(), "modifier-" + std::to_string(first.id)) << "the picker's first choice";
  const uint64_t first_id = first.id;
  ASSERT_EQ(std::ranges::count(pos().picker->selected, first_id), 0) << "the first choice is not chosen by default";
  press("space");
  EXPECT_EQ(std::ranges::count(pos().picker->selected, first_id), 1) << "Space chose it";
  press_until("tab", "pick-add", 20);
  press("enter");
  EXPECT_FALSE(pos().picker.has_value());
  EXPECT_EQ(pos().cart.quantity_of(dish.id), 1u) << "added";
  EXPECT_EQ(focused(), add) << "the focus back on the button that opened the picker";
}

TEST_F(KeyboardTillTest, InAGroupOfOneChoiceTheArrowsMoveAndChooseAndThePriceFollows) {
  sign_in_by_hand();
  // The burger: Size takes one choice (Regular from the start, Large for 2.50 more); Extras up to
  // three.
  click("search-input");
  press_until("tab", "add-201", 20);
  press("enter");
  ASSERT_TRUE(pos().picker.has_value());
  ASSERT_EQ(focused(), "modifier-11") << "the picker takes the keys at Size's choice";
  struct Case {
    const char* keys;
    const char* focused;
    uint64_t size;  // the one chosen
    const char* price;
  };
  const Case cases[] = {
      {"right", "modifier-12", 12, "17.00 EUR"},
      {"left", "modifier-11", 11, "14.50 EUR"},
      {"left", "modifier-12", 12, "17.00 EUR"},  // round the end
      {"tab", "modifier-21", 12, "17.00 EUR"},   // the group is one stop: on to the first extra
      {"right", "modifier-21", 12, "17.00 EUR"}, // a group of several keeps a stop per option
      {"shift-tab", "modifier-12", 12, "17.00 EUR"},
      {"home", "modifier-11", 11, "14.50 EUR"},
  };
  for (const Case& c : cases) {
    press(c.keys);
    EXPECT_EQ(focused(), c.focused) << "after " << c.keys;
    const std::vector<uint64_t>& chosen = pos().picker->selected;
    EXPECT_EQ(std::ranges::count(chosen, c.size), 1) << "after " << c.keys;
    EXPECT_EQ(std::ranges::count(chosen, c.size == 11 ? 12u : 11u), 0) << "after " << c.keys << ": one size";
    EXPECT_EQ(std::ranges::count(chosen, 21u), 0) << "after " << c.keys << ": an arrow chose an extra";
    EXPECT_EQ(get("pick-add").text, std::string("Add to order \u00B7 ") + c.price) << "after " << c.keys;
  }
}

TEST_F(KeyboardTillTest, TabIntoADishUnderTheNoticeShowsItAboveTheNotice) {
  sign_in_by_hand();
  act([](PosApp& p, vexa::Context<PosApp>&) { p.toast = Toast::success("Paid in full. Change due: 4.50 EUR."); });
  run();
  click("search-input");
  const vexa::BoundsF notice = get("toast").bounds;
  press("tab");
  int reached = 0;
  for (int i = 0; i < 20; ++i) {
    press("tab");
    if (!focused().starts_with("add-")) break;
    ++reached;
    ASSERT_TRUE(find("toast").has_value()) << "the notice went at " << focused();
    const vexa::BoundsF ring = get(focused()).bounds.dilate(vexa::focus_ring_outset);
    EXPECT_EQ(get("toast").bounds, notice) << "the notice keeps its place";
    if (ring.intersect(notice).empty()) continue;
    ADD_FAILURE() << focused() << "'s ring (bottom " << ring.bottom() << ") under the notice (top " << notice.top() << ")";
  }
  EXPECT_GT(reached, 0);
}

TEST_F(KeyboardTillTest, APickerOpenedByAClickKeepsTabInsideAndANoticeThatComesLeavesTheFocusedDishClear) {
  sign_in_by_hand();
  const MenuItem* with_options = first_shown_dish_with_options();
  ASSERT_NE(with_options, nullptr);
  const std::string more = "add-" + std::to_string(with_options->id);

  // A click on the dish's "…": the focus on it, ringless; the keys go round the picker's stops.
  click(more);
  ASSERT_TRUE(find("picker").has_value());
  EXPECT_EQ(focused(), more) << "the click gave the focus";
  EXPECT_FALSE(ring_shown()) << "a ring after a click";
  const vexa::BoundsF picker = get("picker").bounds;
  std::vector<std::string> reached;
  for (int i = 0; i < 30; ++i) {
    press("tab");
    EXPECT_TRUE(picker.contains(get(focused()).bounds.center())) << focused() << " outside the picker after Tab";
    if (!reached.empty() && focused() == reached.front()) break;
    reached.push_back(focused());
  }
  EXPECT_EQ(reached.front(), "pick-close") << "into the picker at its first stop";
  EXPECT_TRUE(std::ranges::find(reached, "pick-add") != reached.end() || find("pick-add")->disabled);
  EXPECT_TRUE(std::ranges::find(reached, "pick-cancel") != reached.end());
  for (size_t i = 0; i < reached.size() + 1; ++i) {
    press("shift-tab");
    EXPECT_TRUE(picker.contains(get(focused()).bounds.center())) << focused() << " outside the picker after Shift+Tab";
  }
  click("pick-cancel");
  EXPECT_FALSE(find("picker").has_value());
  EXPECT_EQ(focused(), more) << "the focus back on the dish's button";

  // From the search box, clicks as a mouse makes them: the move, the press and the release in one
  // frame. The search box lets the focus go as the press comes, before the "…" takes it; the picker
  // gives it back to the "…", however it is closed.
  for (const char* close : {"click", "enter"}) {
    click("search-input");
    ASSERT_EQ(focused(), "search-input");
    click_in_one_frame(more);
    ASSERT_TRUE(find("picker").has_value()) << close;
    EXPECT_EQ(focused(), more) << close;
    if (close == std::string_view("click")) {
      click_in_one_frame("pick-cancel");
    } else {
      press_until("tab", "pick-cancel", 12);
      press("enter");
    }
    EXPECT_FALSE(find("picker").has_value()) << close;
    EXPECT_EQ(focused(), more) << "closed by " << close << ": the focus back on the dish's button";
  }

  // A dish's add button at the bottom of the menu's view, focused; then a notice comes over it.
  click("search-input");
  std::string bottom;
  for (int i = 0; i < 20; ++i) {
    press("tab");
    if (!focused().starts_with("add-")) continue;
    if (get(focused()).bounds.bottom() + vexa::focus_ring_outset > get("items").bounds.bottom() - 60) {
      bottom = focused();
      break;
    }
  }
  ASSERT_FALSE(bottom.empty()) << "no dish's button at the bottom of the view";
  act([](PosApp& p, vexa::Context<PosApp>& cx) {
    p.toast = Toast::success("Paid in full. Change due: 4.50 EUR.");
    cx.notify();
  });
  run();
  ASSERT_TRUE(find("toast").has_value());
  EXPECT_EQ(focused(), bottom);
  const vexa::BoundsF ring = get(bottom).bounds.dilate(vexa::focus_ring_outset);
  EXPECT_TRUE(ring.intersect(get("toast").bounds).empty())
      << bottom << "'s ring (bottom " << ring.bottom() << ") under the notice (top " << get("toast").bounds.top() << ")";
  EXPECT_TRUE(ring_shown());
}

class LargeRestaurantKeyboardTest : public KeyboardTillTest {
 protected:
  LargeRestaurantKeyboardTest() {
    demo_ = std::make_shared<fake::DemoRestaurant>(fake::DemoAccount{demo_email, demo_password}, fake::DemoFace::large);
  }
};

TEST_F(LargeRestaurantKeyboardTest, KeysAloneSettleTheLastOf300TicketsAndReachTheLastCategoryAndTable) {
  sign_in_by_hand();
  ASSERT_EQ(pos().open_tickets.size(), 300u);
  const Order last = pos().open_tickets.back();
  const std::string settle_last = "settle-" + std::to_string(last.id);

  // The rail's tabs, the Tickets tab chosen with an arrow; from the order panel's first stop back
  // into the grid, at its last ticket.
  // Signed in by a click, whose button went with its screen: the focus is on the first control
  // in its place, the rail's chosen tab.
  ASSERT_EQ(focused(), "rail-menu");
  press("down");
  EXPECT_EQ(pos().tab, Tab::tickets);
  press("shift-tab shift-tab");
  ASSERT_EQ(focused(), settle_last);
  expect_seen_in("tickets");
  press("enter");
  // The tickets gave way to the menu, whose first control stands in their place.
  EXPECT_EQ(focused(), "search-input") << "after Settle by Enter";
  EXPECT_TRUE(ring_shown()) << "after Settle by Enter";
  ASSERT_TRUE(pos().ticket_on_counter.has_value());
  EXPECT_EQ(pos().ticket_on_counter->id, last.id);
  press_until("tab", "pay-card", 12);
  press("enter");
  // The payment controls gave way to the order's, the order type first.
  EXPECT_EQ(focused(), "type-takeaway") << "after Card by Enter";
  EXPECT_TRUE(ring_shown()) << "after Card by Enter";
  EXPECT_FALSE(pos().ticket_on_counter.has_value()) << (pos().toast ? pos().toast->text : "no notice");
  EXPECT_EQ(pos().open_tickets.size(), 299u);
  EXPECT_FALSE(std::ranges::any_of(pos().open_tickets, [&](const Order& o) { return o.id == last.id; }))
      << "the last ticket is settled";
  EXPECT_LE(presses, 20);

  // A dish of the 40th category from the search box: into the chips, End, into the dishes.
  press("shift-tab");
  for (int i = 0; i < 8 && pos().tab != Tab::menu; ++i) press(focused().starts_with("rail-") ? "up" : "shift-tab");
  ASSERT_EQ(pos().tab, Tab::menu);
  click("search-input");
  presses = 0;
  press("tab end");
  ASSERT_EQ(focused(), "category-" + std::to_string(pos().bootstrap->categories.back().id));
  EXPECT_EQ(pos().category_filter, pos().bootstrap->categories.back().id) << "End chooses the last category";
  expect_seen_in("category-chips");
  press("tab");
  ASSERT_TRUE(focused().starts_with("add-"));
  expect_seen_in("items");
  const uint64_t dish = std::stoull(focused().substr(4));
  press("enter");
  // A dish with options opens the picker, whose own button adds it.
  if (find("picker")) press_until("tab", "pick-add", 12), press("enter");
  EXPECT_EQ(pos().cart.quantity_of(dish), 1u);
  EXPECT_LE(presses, 15);

  // Dine in, table T40, then Send: from the order-type toggle.
  press_until("shift-tab", "type-takeaway", 30);
  presses = 0;
  press("right");
  EXPECT_EQ(pos().order_type, order_type_dine_in);
  press("tab");
  const Table& t40 = pos().bootstrap->tables[39];
  ASSERT_EQ(t40.label, "T40");
  const std::string t40_id = "table-" + std::to_string(t40.id);
  // Down while T40 is out of sight; then towards it.
  for (int i = 0; i < 16 && focused() != t40_id; ++i) {
    auto chip = find(focused()), target = find(t40_id);
    ASSERT_TRUE(chip) << focused();
    if (!target || target->bounds.top() > chip->bounds.bottom()) {
      press("down");
    } else {
      press(chip->bounds.left() < target->bounds.left() ? "right" : "left");
    }
  }
  ASSERT_EQ(focused(), t40_id);
  EXPECT_EQ(pos().table_id, t40.id);
  expect_seen_in("tables");
  press_until("tab", "place-order", 20);
  EXPECT_LE(presses, 20);
}

TEST_F(LargeRestaurantKeyboardTest, WithADishInTheCartTabCrossesTheTicketsAtOnceAndKeysTypedFastKeepTheCart) {
  sign_in_by_hand();
  ASSERT_EQ(pos().open_tickets.size(), 300u);
  const MenuItem* plain = plain_dish();
  ASSERT_NE(plain, nullptr);
  const uint64_t dish = plain->id;
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { controls::dish_tapped(p, *plain, cx); });
  run();
  ASSERT_EQ(pos().cart.quantity_of(dish), 1u);
  click("rail-tickets");
  ASSERT_EQ(pos().tab, Tab::tickets);
  ASSERT_TRUE(settle_ids().size() > 0 && find(settle_ids().front())->disabled) << "every Settle waits for the cart";

  // Tab from Refresh past 300 cards whose Settle is held back: to "Clear", in the next frame.
  press_until("tab", "tickets-refresh", 6);
  vexa::headless::HeadlessWindow& w = *test_.platform_window(window_);
  const uint64_t frames = test_.window(window_)->frame_count();
  w.simulate_input(vexa::KeyDownEvent{*vexa::Keystroke::parse("tab"), false, false});
  w.simulate_frame();
  EXPECT_EQ(focused(), "clear-order") << "not landed in the frame after the key";
  run();
  EXPECT_LE(test_.window(window_)->frame_count(), frames + 2);

  // Shift+Tab and Enter before a frame: Enter acts where Shift+Tab went (Refresh), not on "Clear".
  for (const char* key : {"shift-tab", "enter"}) w.simulate_input(vexa::KeyDownEvent{*vexa::Keystroke::parse(key), false, false});
  run();
  EXPECT_EQ(focused(), "tickets-refresh");
  EXPECT_EQ(pos().cart.quantity_of(dish), 1u) << "the cart was emptied";

  // Enter twice on Refresh, the second while the refresh runs: Refresh is held back, keeps the
  // focus and its ring, and the second Enter presses nothing else.
  enter_while_it_runs(2);
  ASSERT_TRUE(pos().busy);
  EXPECT_EQ(focused(), "tickets-refresh") << "while the refresh runs";
  EXPECT_TRUE(ring_shown());
  run();
  EXPECT_EQ(pos().tab, Tab::tickets) << "the second Enter opened another pane";
  EXPECT_EQ(focused(), "tickets-refresh") << "the refresh done";
  EXPECT_EQ(pos().cart.quantity_of(dish), 1u) << "the second Enter emptied the cart";
}

TEST_F(LargeRestaurantKeyboardTest, AfterAPressedButtonGoesTheKeysGoOnFromWhereItStood) {
  sign_in_by_hand();
  const MenuItem* plain = plain_dish();
  ASSERT_NE(plain, nullptr);
  const std::string settle_last = "settle-" + std::to_string(pos().open_tickets.back().id);

  // "Clear" empties the cart and goes, the focus passing to what follows its place; every Settle is
  // let go at once: Shift+Tab goes back over them, to the last.
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { controls::dish_tapped(p, *plain, cx); });
  run();
  click("rail-tickets");
  press_until("tab", "clear-order", 8);
  press("enter");
  EXPECT_EQ(focused(), "type-takeaway") << "what follows Clear's place in the order panel";
  ASSERT_TRUE(pos().cart.lines.empty());
  press("shift-tab");
  EXPECT_EQ(focused(), settle_last);
  expect_seen_in("tickets");

  // "Send to the kitchen" gives way to the payment controls: the first of them has the focus.
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { controls::dish_tapped(p, *plain, cx); });
  run();
  press_until("tab", "place-order", 30);
  // Enter twice: the second, while the order goes, presses nothing.
  enter_while_it_runs(2);
  EXPECT_EQ(focused(), "place-order") << "held back while the order goes";
  run();
  ASSERT_TRUE(pos().ticket_on_counter.has_value()) << (pos().toast ? pos().toast->text : "not sent");
  EXPECT_EQ(focused(), pos().bootstrap->shift ? "cash-exact" : "pay-card") << "the stop that follows Send's place";
  EXPECT_TRUE(ring_shown()) << "after Send by Enter";
  press("tab");
  EXPECT_EQ(focused(), "new-sale") << "and Tab goes on from there";
}

TEST_F(LargeRestaurantKeyboardTest, APickerClosedByKeysAfterTheMenuChangedGivesTheFocusBackToItsDish) {
  sign_in_by_hand();
  const Bootstrap& menu = *pos().bootstrap;
  const auto shown = pos().shown_dishes.of(pos().menu_version, menu.items, false, "", std::nullopt, menu.categories);
  // A dish with options with three dishes before it.
  const auto with_options = std::find_if(shown->begin() + 3, shown->end(), [&](size_t place) {
    return menu.items[place].is_available && !menu.items[place].modifier_group_ids.empty();
  });
  ASSERT_NE(with_options, shown->end());
  const uint64_t dish = menu.items[*with_options].id;
  const std::string more = "add-" + std::to_string(dish);
  std::vector<uint64_t> first_three;
  for (auto it = shown->begin(); it != shown->begin() + 3; ++it) first_three.push_back(menu.items[*it].id);

  click("search-input");
  press_until("tab", more, 30);
  press("enter");
  ASSERT_TRUE(find("picker").has_value());
  // Meanwhile the menu loses the three first dishes.
  change([&](PosApp& p) {
    std::erase_if(p.bootstrap->items, [&](const MenuItem& d) { return std::ranges::find(first_three, d.id) != first_three.end(); });
  });
  ASSERT_FALSE(find("add-" + std::to_string(first_three[0])).has_value());
  press_until("tab", "pick-cancel", 30);
  press("enter");
  EXPECT_FALSE(find("picker").has_value());
  EXPECT_EQ(focused(), more) << "the dish that opened the picker";
  EXPECT_TRUE(ring_shown());
}

}  // namespace
}  // namespace sorvane::testing

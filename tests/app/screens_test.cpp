// The till's screens on the headless platform, PosApp inside the kit's root with the till's icons,
// against the demo restaurant: the main screen's widths, the sign-in screen, the tickets and drawer
// panes, and what the element records say about icons and photos.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "app/screens/screens.h"
#include "app/shift.h"
#include "screen_fixture.h"

namespace sorvane::testing {
namespace {

using vexa::ElementRecord;

// ---- widths ---------------------------------------------------------------------------------------

TEST_F(ScreenTest, WidthsFollowTheWindow) {
  // Each row is one window width and what the screen must show at it. The widths come in pairs
  // either side of a boundary, so a layout threshold that moves by one pixel fails a row.
  struct Row {
    float window;
    float panel;
    float pane;
    size_t ticket_columns;
    bool staff_name;
    bool long_drawer_text;
  };
  // In every row, pane equals window minus panel minus 136. At 1199 the panel is 340 and the pane
  // 723. At 1200 the panel grows to 400, so the pane drops to 664 and the staff name hides again
  // until the pane is wide enough.
  const Row rows[] = {
      {1024, 340, 548, 1, false, false}, {1067, 340, 591, 1, false, false}, {1068, 340, 592, 1, false, false},
      {1099, 340, 623, 1, false, false}, {1100, 340, 624, 2, false, false}, {1175, 340, 699, 2, false, false},
      {1176, 340, 700, 2, true, false},  {1199, 340, 723, 2, true, false},  {1200, 400, 664, 2, false, false},
      {1280, 400, 744, 2, true, false},  {1328, 400, 792, 2, true, false},  {1435, 400, 899, 2, true, false},
      {1436, 400, 900, 2, true, true},   {1920, 400, 1384, 4, true, true},
  };
  // The ticket cards only exist after signing in, and the tickets tab has to be showing before
  // their bounds can be read.
  open_screen();
  sign_in_here();
  show_tab(Tab::tickets);
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("window {}", row.window));
    // resize redraws, so each get below reads the frame at the new width, not the previous row's.
    resize({row.window, 800});
    EXPECT_FLOAT_EQ(get("order-panel").bounds.size.width, row.panel);
    EXPECT_FLOAT_EQ(get("centre").bounds.size.width, row.pane);
    EXPECT_FLOAT_EQ(get("header").bounds.size.width, row.pane);

    // Columns: the distinct left edges of the two demo cards; widths share the grid's gaps.
    const auto first = get("ticket-1001").bounds;
    const auto second = get("ticket-1002").bounds;
    // The demo has only two tickets, so two cards on one row is the most this can see. That is why
    // the expected count is capped at 2 even where the grid has four columns.
    const size_t columns = first.origin.y == second.origin.y ? 2 : 1;
    EXPECT_EQ(columns, std::min<size_t>(row.ticket_columns, 2));
    const float n = static_cast<float>(row.ticket_columns);
    // Card width is the pane less 8, less a 16 gap between each pair of columns, split n ways. At
    // 1280: (744 - 8 - 16) / 2 = 360. At 1920: (1384 - 8 - 48) / 4 = 332.
    EXPECT_NEAR(first.size.width, (row.pane - 8 - (n - 1) * 16) / n, 0.01);

    // The staff name and role appear and disappear together. The drawer chip shows exactly one of
    // its two texts at each width.
    EXPECT_EQ(shows_text("Ada Lindqvist"), row.staff_name);
    EXPECT_EQ(shows_text("Shift lead"), row.staff_name);
    EXPECT_EQ(shows_text("Drawer closed: no cash payments"), row.long_drawer_text);
    EXPECT_EQ(shows_text("Drawer closed"), !row.long_drawer_text);
  }
}

// 1436 is the first width with the long drawer text in the table above, and 1435 the last without
// it. An open shift's chip follows the same boundary, dropping the expected amount below it.
TEST_F(ScreenTest, DrawerChipWithAnOpenShift) {
  open_screen({1436, 800});
  sign_in_here();
  show_tab(Tab::drawer);
  // A float of 150 with no sales yet makes the expected amount 150.00 EUR.
  type("opening-float-input", "150");
  click("open-shift");
  ASSERT_TRUE(pos().bootstrap->shift.has_value());
  EXPECT_TRUE(contains(texts_inside("drawer-chip"), "Drawer open · expected 150.00 EUR"));
  resize({1435, 800});
  EXPECT_TRUE(contains(texts_inside("drawer-chip"), "Drawer open"));
}

// ---- the rail and header --------------------------------------------------------------------------

TEST_F(ScreenTest, RailBadgesAndHeader) {
  // The tickets badge counts the demo's two open tickets. The drawer badge reads "!" while no
  // shift is open.
  open_screen();
  sign_in_here();
  EXPECT_TRUE(contains(texts_inside("rail-tickets"), "2")) << "two open tickets";
  EXPECT_TRUE(contains(texts_inside("rail-drawer"), "!")) << "no shift yet";
  EXPECT_TRUE(contains(texts_inside("header"), "QUAYSIDE"));
  EXPECT_TRUE(contains(texts_inside("header"), "Harbour Kitchen"));
  EXPECT_TRUE(contains(texts_inside("header"), "Fresh from the quay since 1998"));

  // Removing tickets, branch and tagline, and opening a shift, takes away every reason for a
  // badge. A whitespace-only tagline must count as no tagline.
  change([](PosApp& p) {
    p.open_tickets.clear();
    p.bootstrap->branch.reset();
    p.bootstrap->restaurant.tagline = "   ";
    p.bootstrap->shift = Shift{"open", 0, 0, std::nullopt};
  });
  // With nothing to flag, each rail item holds only its label.
  EXPECT_EQ(texts_inside("rail-tickets"), std::vector<std::string>{"Tickets"});
  EXPECT_EQ(texts_inside("rail-drawer"), std::vector<std::string>{"Drawer"});
  // With no branch, the header's upper-case line falls back to COUNTER.
  EXPECT_TRUE(contains(texts_inside("header"), "COUNTER"));
  EXPECT_FALSE(contains(texts_inside("header"), "   "));
}

TEST_F(ScreenTest, BadgeTextReadsOnItsBackground) {
  struct Row {
    vexa::Hsla background;
    vexa::Hsla text;
  };
  // The rows pin both sides of a 0.5 luminance cut. The 0.6 grey expects black, so the raw
  // weighted sum (0.6) decides, not the linearised 0.32.
  const Row rows[] = {
      {vexa::kit::default_light_config().colors.warning, vexa::Hsla::black()},
      {vexa::kit::default_dark_config().colors.warning, vexa::Hsla::black()},
      {vexa::Hsla::white(), vexa::Hsla::black()},
      {vexa::Hsla::black(), vexa::Hsla::white()},
      // Luminance exactly 0.5 is not above it.
      {vexa::Hsla::from_rgba({0.5f, 0.5f, 0.5f, 1}), vexa::Hsla::white()},
      // Pure green is bright (0.7152), pure blue dark (0.0722), unlike their linearised weights.
      {vexa::Hsla::from_rgba({0, 1, 0, 1}), vexa::Hsla::black()},
      {vexa::Hsla::from_rgba({0, 0, 1, 1}), vexa::Hsla::white()},
      // 0.6 grey: 0.6 as a component, but about 0.32 once linearised.
      {vexa::Hsla::from_rgba({0.6f, 0.6f, 0.6f, 1}), vexa::Hsla::black()},
  };
  for (const Row& row : rows) {
    // The hex of the background names the failing row.
    EXPECT_EQ(badge_text_color(row.background), row.text) << vexa::to_hex(row.background);
  }
}

// ---- sign-in --------------------------------------------------------------------------------------

TEST_F(ScreenTest, FirstStartShowsTheBrand) {
  // With no restaurant remembered, the sign-in screen shows the brand hero, not a restaurant's.
  open_screen();
  ASSERT_TRUE(find("hero-brand"));
  EXPECT_FALSE(find("hero-restaurant"));
  EXPECT_EQ(get("sign-in-kicker").text, "SORVANE POS");
  EXPECT_EQ(get("sign-in-title").text, "Sign in to your till");
  EXPECT_EQ(get("sign-in-version").text, "SORVANE POS 0.3.0");
  for (const char* pill : {"Photo menu", "Open tickets", "Cash drawer"}) EXPECT_TRUE(shows_text(pill)) << pill;
  for (const char* name : {"chef-hat", "server", "mail", "lock"}) EXPECT_TRUE(draws_icon(name)) << name;
  EXPECT_FALSE(find("sign-in-notice"));
  // The button starts enabled even before anything is typed. Empty fields are reported as a notice
  // after the click instead, as SignInNotices checks.
  EXPECT_FALSE(get("sign-in").disabled);
}

// Signing out clears the bootstrap but keeps the remembered restaurant, so the hero switches to
// it.
TEST_F(ScreenTest, RememberedRestaurantAfterSignOut) {
  open_screen();
  sign_in_here();
  click("rail-sign-out");
  ASSERT_FALSE(pos().bootstrap.has_value());
  ASSERT_TRUE(find("hero-restaurant"));
  EXPECT_EQ(get("sign-in-kicker").text, "WELCOME BACK");
  EXPECT_EQ(get("sign-in-title").text, "Sign in to Harbour Kitchen");
  EXPECT_TRUE(contains(texts_inside("hero-restaurant"), "Fresh from the quay since 1998"));

  // The cover and the logo as the photo cache holds them under the remembered addresses.
  const RememberedRestaurant& remembered = *pos().remembered_restaurant;
  // A set makes the check ignore paint order and repeated draws of one image. Only ids of img
  // records inside the hero are collected.
  std::set<uint64_t> drawn;
  for (const ElementRecord& r : inside("hero-restaurant")) {
    if (r.kind == "img") drawn.insert(*r.image);
  }
  EXPECT_EQ(drawn, (std::set<uint64_t>{pos().photos.get(*remembered.cover)->id, pos().photos.get(*remembered.logo)->id}));
}

TEST_F(ScreenTest, RememberedRestaurantFromTheSettingsFile) {
  // A till that signed in before greets staff in the restaurant's colours from its first frame.
  open_screen();
  sign_in_here();
  // Closing and running lets the close finish. The next open_screen then builds a fresh PosApp,
  // which can only know the restaurant from what it reads at start.
  test_.platform_window(window_)->simulate_close();
  run();
  open_screen();
  EXPECT_EQ(get("sign-in-kicker").text, "WELCOME BACK");
  EXPECT_EQ(get("sign-in-title").text, "Sign in to Harbour Kitchen");
}

TEST_F(ScreenTest, SignInNotices) {
  // The three ways a notice reaches the sign-in screen: a failed submit, a forced end of session,
  // and a success toast set directly.
  enum class Step { empty_fields, session_ended, success };
  struct Row {
    Step step;
    std::string text;
    const char* icon;
  };
  const Row rows[] = {
      {Step::empty_fields, std::string(empty_sign_in_text), "triangle-alert"},
      {Step::session_ended, std::string(session_ended_text), "triangle-alert"},
      {Step::success, "Signed out.", "circle-check"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Each row opens its own window and closes it at the end, so no toast or session carries over
    // into the next row.
    open_screen();
    switch (row.step) {
      case Step::empty_fields:
        // All three fields empty make the submit fail before any request.
        fill_sign_in("", "", "");
        click("sign-in");
        break;
      case Step::session_ended:
        sign_in_here();
        // end_session drops the signed-in state and leaves the error toast on the sign-in screen.
        change([](PosApp& p) {
          p.end_session(Toast::error(std::string(session_ended_text)));
        });
        break;
      case Step::success:
        change([](PosApp& p) {
          p.toast = Toast::success("Signed out.");
        });
        break;
    }
    // Every step must end on the sign-in screen, since that is where sign-in-notice is drawn.
    ASSERT_FALSE(pos().bootstrap.has_value());
    EXPECT_TRUE(contains(texts_inside("sign-in-notice"), row.text));
    const auto drawn = inside("sign-in-notice");
    // Any record kind with the icon's path counts, so this checks which icon the notice chose, not
    // how it was drawn.
    EXPECT_TRUE(std::ranges::any_of(drawn, [&](const ElementRecord& r) {
      return r.path == fmt::format("icons/{}.svg", row.icon);
    }));
    test_.platform_window(window_)->simulate_close();
    run();
  }
}

TEST_F(ScreenTest, SignInButtonWhileBusy) {
  open_screen();
  fill_sign_in(server_.origin());
  // The login request is left pending, so busy holds and the frame shows the disabled button with
  // its spinner.
  click_and_hold("sign-in");
  ASSERT_TRUE(pos().busy);
  EXPECT_TRUE(get("sign-in").disabled);
  EXPECT_TRUE(draws_icon_inside("sign-in", "loader-circle"));

  // A second click starts nothing, and the inputs stay editable.
  click_and_hold("sign-in");
  // Clicking the email input focuses it while busy, so the typed "x" shows the inputs still accept
  // text.
  click_and_hold("email-input");
  ASSERT_TRUE(test_.platform_window(window_)->simulate_typed_text("x"));
  ASSERT_TRUE(pos().busy) << "still waiting for the sign-in";
  // fill_sign_in left the demo email in the input, and the "x" lands after it.
  EXPECT_EQ(text_of(pos().email_input), std::string(demo_email) + "x");
  // run lets the held work go through. Only now does the one login request complete.
  run();
  size_t posts = 0;
  // The bool adds as 0 or 1, counting only login posts. One post shows the clicks made while busy
  // started nothing.
  for (const auto& request : server_.requests()) posts += request.method == "POST" && request.target == "/staff/login";
  EXPECT_EQ(posts, 1u);
  ASSERT_TRUE(pos().bootstrap.has_value());
}

TEST_F(ScreenTest, InputClearsAreOneShot) {
  open_screen();
  // Both inputs get text first, so the clear has something to remove.
  set_text(pos().password_input, "secret");
  set_text(pos().cash_input, "12.50");
  change([](PosApp& p) {
    p.clear_password_input = true;
    p.clear_cash_input = true;
  });
  // One frame applies the clears and resets both flags.
  EXPECT_EQ(text_of(pos().password_input), "");
  EXPECT_EQ(text_of(pos().cash_input), "");
  EXPECT_FALSE(pos().clear_password_input);
  EXPECT_FALSE(pos().clear_cash_input);

  // With the flags already reset, the next redraw must leave new typing in place.
  type("password-input", "again");
  redraw();
  EXPECT_EQ(text_of(pos().password_input), "again") << "typing after the clear stays";
}

// ---- tickets pane ---------------------------------------------------------------------------------

TEST_F(ScreenTest, TicketCardsOfTheDemo) {
  open_screen();
  sign_in_here();
  show_tab(Tab::tickets);
  EXPECT_TRUE(shows_text("Open tickets"));
  // The cart is empty, so nothing holds back settling.
  EXPECT_FALSE(shows_text("Send or clear the order on the counter before settling another ticket."));

  struct Row {
    const char* card;
    std::vector<std::string> texts;
    const char* caption_icon;
    size_t thumbs;
  };
  // A-1001 is at table T2 with two dishes, so two thumbnails. A-1002 carries a name and one dish.
  // Its due amount, 10.90, is less than its 15.90 total.
  const Row rows[] = {
      {"ticket-1001",
       {"A-1001", "T2", "4 items · 18 min", "2 × Harbour burger, 2 × Lemonade", "Due", "37.40 EUR"},
       "armchair",
       2},
      {"ticket-1002",
       {"A-1002", "Mira", "1 item · 6 min", "1 × Fish & chips", "Due, of 15.90 EUR", "10.90 EUR"},
       "shopping-bag",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.card);
    const auto texts = texts_inside(row.card);
    // Each expected text only has to be present; order and extra texts on the card are not
    // checked.
    for (const std::string& text : row.texts) EXPECT_TRUE(contains(texts, text));
    const auto drawn = inside(row.card);
    EXPECT_TRUE(std::ranges::any_of(drawn, [&](const ElementRecord& r) {
      return r.path == fmt::format("icons/{}.svg", row.caption_icon);
    }));
    // The demo's photos are all downloaded and decoded by now.
    EXPECT_EQ(std::ranges::count_if(drawn, [](const ElementRecord& r) { return r.kind == "img"; }), row.thumbs);
  }
  // With an empty cart every settle button is enabled and reads Settle.
  for (const char* id : {"settle-1001", "settle-1002"}) {
    EXPECT_EQ(get(id).text, "Settle");
    EXPECT_FALSE(get(id).disabled) << id;
  }
}

TEST_F(ScreenTest, UnsentLinesHoldBackSettling) {
  open_screen();
  sign_in_here();
  // Tapping a dish adds one unsent line to the cart. That alone disables every settle button.
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { controls::dish_tapped(p, p.bootstrap->items[0], cx); });
  ASSERT_EQ(pos().cart.lines.size(), 1u);
  show_tab(Tab::tickets);
  EXPECT_TRUE(shows_text("Send or clear the order on the counter before settling another ticket."));
  EXPECT_TRUE(draws_icon("triangle-alert"));
  for (const std::string& id : settle_ids()) EXPECT_TRUE(get(id).disabled) << id;

  // Sent: the order goes onto the counter with the cart's lines, and the others may be settled.
  act([](PosApp& p, vexa::Context<PosApp>& cx) { p.send_to_kitchen(cx); });
  // run lets the send request complete before the counter is checked.
  run();
  ASSERT_TRUE(pos().ticket_on_counter.has_value()) << (pos().toast ? pos().toast->text : "");
  ASSERT_FALSE(pos().cart.lines.empty()) << "sending keeps the cart";
  show_tab(Tab::tickets);
  EXPECT_FALSE(shows_text("Send or clear the order on the counter before settling another ticket."));
  const std::string counter = fmt::format("settle-{}", pos().ticket_on_counter->id);
  // Three buttons: the two demo tickets plus the order just sent. Only the one on the counter
  // stays disabled, with its own label.
  ASSERT_EQ(settle_ids().size(), 3u);
  for (const std::string& id : settle_ids()) {
    EXPECT_EQ(get(id).disabled, id == counter) << id;
    EXPECT_EQ(get(id).text, id == counter ? "On the counter" : "Settle") << id;
  }
}

TEST_F(ScreenTest, SettleAndEmptyList) {
  open_screen();
  sign_in_here();
  show_tab(Tab::tickets);
  // Settling puts the ticket on the counter and returns to the menu tab.
  click("settle-1002");
  ASSERT_TRUE(pos().ticket_on_counter.has_value());
  EXPECT_EQ(pos().ticket_on_counter->code, "A-1002");
  EXPECT_EQ(pos().tab, Tab::menu);

  // Emptying the list and going back to tickets shows the empty state, with no settle buttons at
  // all.
  change([](PosApp& p) {
    p.open_tickets.clear();
    p.tab = Tab::tickets;
  });
  EXPECT_TRUE(shows_text("No ticket is waiting to be paid"));
  EXPECT_TRUE(shows_text("An order sent and left unpaid waits here, on every till."));
  EXPECT_TRUE(draws_icon("receipt"));
  EXPECT_TRUE(settle_ids().empty());
}

// Four narrow cards a row at 1920 × 1080: a customer's name and a long age chip take the room, and
// the code that names the ticket to staff is the last to give way.
TEST_F(ScreenTest, TicketCodeKeepsItsWidthBesideALongCaption) {
  // At 1920 the tickets grid has four columns, as in the width table, so each card is narrow.
  open_screen({1920, 1080});
  sign_in_here();
  // crowded is A-1001 with no table, a long customer name, a 44-minute age and twelve items, so
  // every caption part is long.
  Order crowded = open_ticket("A-1001");
  crowded.id = 81;
  crowded.code = "A-1004";
  crowded.table.reset();
  crowded.customer_name = "Tomás Fernández de la Vega";
  crowded.elapsed_minutes = 44;
  crowded.items.clear();
  for (int i = 0; i < 12; ++i) crowded.items.push_back(OrderItem{fmt::format("Dish {}", i), std::nullopt, 1, 100, {}});
  // roomy differs only in its short name and id, so its code width is the unsqueezed reference.
  Order roomy = crowded;
  roomy.id = 82;
  roomy.code = "A-1005";
  roomy.customer_name = "Al";
  // long_code keeps crowded's captions under a 120-character code that cannot fit the card.
  Order long_code = crowded;
  long_code.id = 83;
  long_code.code = std::string(120, 'A');
  change([&](PosApp& p) {
    p.open_tickets = {crowded, roomy, long_code};
    p.tab = Tab::tickets;
  });
  // Returns the width of the text record equal to the code. A missing code reports a failure and
  // gives 0, which also fails the comparisons below.
  auto code_width = [&](std::string_view card, std::string_view code) {
    for (const ElementRecord& r : inside(card)) {
      if (r.kind == "text" && r.text == code) return r.bounds.size.width;
    }
    ADD_FAILURE() << "no code " << code << " on " << card;
    return 0.f;
  };
  // Above 40 shows the reference code has real width and is not a zero-width or empty draw.
  EXPECT_GT(code_width("ticket-82", "A-1005"), 40);
  EXPECT_NEAR(code_width("ticket-81", "A-1004"), code_width("ticket-82", "A-1005"), 0.005f) << "the code is not cut";
  EXPECT_LT(code_width("ticket-83", std::string(120, 'A')), get("ticket-83").bounds.size.width)
      << "a code from the server is cut within the card";
  // Right edges are compared so that a chip pushed off the card by the long code fails.
  const vexa::BoundsF card = get("ticket-83").bounds;
  const vexa::BoundsF age = get("ticket-age-83").bounds;
  EXPECT_LE(age.right(), card.right()) << "the age chip stays on the card";
}

TEST_F(ScreenTest, TicketCardThumbnailsAndAge) {
  open_screen();
  sign_in_here();
  // Seven items without photos exceed the thumbnail strip, and 20 minutes is old enough for the
  // warning colours.
  Order order = open_ticket("A-1001");
  order.id = 77;
  order.items.clear();
  for (int i = 0; i < 7; ++i) order.items.push_back(OrderItem{fmt::format("Dish {}", i), std::nullopt, 1, 100, {}});
  order.elapsed_minutes = 20;
  // empty has the same code but no items, so the card still shows it with no tiles and no overflow
  // count.
  Order empty = order;
  empty.id = 78;
  empty.items.clear();
  change([&](PosApp& p) {
    p.open_tickets = {order, empty};
    p.tab = Tab::tickets;
  });
  const auto texts = texts_inside("ticket-77");
  EXPECT_TRUE(contains(texts, "+2"));
  // Seven photoless dishes show five initial tiles, each "D" from "Dish", and the remaining two as
  // "+2".
  for (const char* initial : {"D"}) EXPECT_EQ(std::ranges::count(texts, std::string(initial)), 5);
  EXPECT_FALSE(contains(texts_inside("ticket-78"), "+2"));
  EXPECT_TRUE(contains(texts_inside("ticket-78"), "A-1001"));

  // The age chip: twenty minutes is a long wait, drawn in the warning colours; without an age the
  // chip is muted.
  EXPECT_TRUE(contains(texts_inside("ticket-age-77"), "7 items · 20 min"));
  EXPECT_TRUE(draws_icon_inside("ticket-age-77", "clock"));
  const vexa::Hsla warning = status_colors(app()).warning;
  // Finds the quad drawn exactly on the chip's bounds and returns its solid fill. Returns
  // transparent black when no quad matches, which fails both comparisons.
  auto chip_fill = [&](std::string_view id) {
    const vexa::BoundsF bounds = get(id).bounds;
    for (const vexa::Quad& q : test_.scene(window_).quads) {
      if (q.bounds.origin == bounds.origin && q.bounds.size == bounds.size) return q.background.solid;
    }
    return vexa::Hsla::transparent_black();
  };
  // The warning colour at 12% opacity fills the chip.
  EXPECT_EQ(chip_fill("ticket-age-77"), warning.opacity(0.12f));
  // With no age the chip takes the palette's surface_alt, as resolved from the palette the app
  // applied.
  change([&](PosApp& p) { p.open_tickets[0].elapsed_minutes.reset(); });
  EXPECT_EQ(chip_fill("ticket-age-77"), pos().applied_palette.resolve().surface_alt);
}

// ---- drawer pane ----------------------------------------------------------------------------------

TEST_F(ScreenTest, DrawerFromClosedToOpenToClosed) {
  open_screen();
  sign_in_here();
  // Without a shift the rail's drawer item opens the closed-drawer pane with the vault icon and an
  // enabled open button.
  click("rail-drawer");
  EXPECT_TRUE(shows_text("Cash drawer"));
  EXPECT_TRUE(shows_text("The drawer is closed"));
  EXPECT_TRUE(shows_text("Open a shift with the cash in the drawer before taking cash payments."));
  EXPECT_TRUE(draws_icon("vault"));
  EXPECT_FALSE(get("open-shift").disabled);

  type("opening-float-input", "150");
  click("open-shift");
  ASSERT_TRUE(pos().bootstrap->shift.has_value());
  EXPECT_EQ(pos().toast->text, shift_opened_text);
  click("rail-drawer");
  EXPECT_TRUE(contains(texts_inside("drawer"), "Opening float"));
  EXPECT_TRUE(contains(texts_inside("drawer"), "150.00 EUR"));
  EXPECT_TRUE(contains(texts_inside("drawer"), "Expected in the drawer"));
  EXPECT_TRUE(shows_text("Close the shift"));
  EXPECT_FALSE(find("drawer-closed"));

  struct Row {
    const char* counted;
    std::string notice;
  };
  // Against a float of 150 and no takings: 140 is short by 10.00, 162.5 is over by 12.50, and 150
  // balances.
  const Row rows[] = {
      {"140", "Shift closed. The drawer is short by 10.00 EUR."},
      {"162.5", "Shift closed. The drawer is over by 12.50 EUR."},
      {"150", std::string(drawer_balances_text)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.counted);
    // Each close ends the shift, so later rows reopen it first. The float input is emptied because
    // it may still hold the previous 150.
    if (!pos().bootstrap->shift) {
      click("rail-drawer");
      set_text(pos().opening_float_input, "");
      type("opening-float-input", "150");
      click("open-shift");
      click("rail-drawer");
    }
    // Clearing first stops the previous row's count from joining the new one.
    set_text(pos().counted_cash_input, "");
    type("counted-cash-input", row.counted);
    click("close-shift");
    ASSERT_TRUE(pos().toast.has_value());
    EXPECT_EQ(pos().toast->text, row.notice);
    EXPECT_FALSE(pos().bootstrap->shift.has_value());
    EXPECT_TRUE(find("drawer-closed"));
  }
}

TEST_F(ScreenTest, DrawerColumnStaysNarrowAndLeft) {
  open_screen();
  sign_in_here();
  show_tab(Tab::drawer);
  struct Row {
    float window;
    float column;
  };
  // At 1024 the column fills the whole 548 pane. At 1920 it stops at 760 of a 1384 pane. Either
  // way its left edge matches the centre's.
  for (const Row& row : {Row{1024, 548}, Row{1920, 760}}) {
    SCOPED_TRACE(row.window);
    resize({row.window, 800});
    EXPECT_FLOAT_EQ(get("drawer-column").bounds.size.width, row.column);
    EXPECT_FLOAT_EQ(get("drawer-column").bounds.origin.x, get("centre").bounds.origin.x);
  }
}

TEST_F(ScreenTest, BusyHoldsBackThePanesButtons) {
  struct Row {
    Tab tab;
    bool shift;
    std::vector<std::string> buttons;
  };
  const Row rows[] = {
      {Tab::tickets, false, {"tickets-refresh", "settle-1001", "settle-1002"}},
      {Tab::drawer, false, {"open-shift"}},
      {Tab::drawer, true, {"close-shift"}},
  };
  open_screen();
  sign_in_here();
  // Each row sets its tab, its shift and busy=false itself, so it does not depend on what the
  // previous row left.
  for (const Row& row : rows) {
    change([&](PosApp& p) {
      p.tab = row.tab;
      p.bootstrap->shift = row.shift ? std::optional<Shift>(Shift{"open", 0, 0, std::nullopt}) : std::nullopt;
      p.busy = false;
    });
    for (const std::string& id : row.buttons) EXPECT_FALSE(get(id).disabled) << id;
    // Busy disables the pane's buttons but not the rail's refresh.
    change([](PosApp& p) { p.busy = true; });
    for (const std::string& id : row.buttons) EXPECT_TRUE(get(id).disabled) << id << " while busy";
    EXPECT_FALSE(get("rail-refresh").disabled) << "the rail stays usable";
  }
}

TEST(CardRadius, PaletteRadiusWithinLimits) {
  struct Row {
    float palette;
    float card;
  };
  // The settings file's radius is read unbounded: negative, large and infinite radii are bounded here.
  constexpr float infinity = std::numeric_limits<float>::infinity();
  // Radii are clamped to 4 through 18. Negative values and minus infinity give 4, anything above
  // 18 including infinity gives 18.
  for (const Row& row : {Row{0, 4}, Row{2, 4}, Row{4, 4}, Row{12, 12}, Row{18, 18}, Row{20, 18}, Row{32, 18},
                         Row{-5, 4}, Row{40, 18}, Row{infinity, 18}, Row{-infinity, 4}}) {
    EXPECT_EQ(card_radius(row.palette), row.card) << row.palette;
  }
}

// ---- element records of pictures -------------------------------------------------------------------

TEST_F(ScreenTest, PhotosThatCannotBeShownFallBack) {
  open_screen();
  sign_in_here();
  // The logo address is resolved against the session's server, the same key the photo cache stores
  // it under.
  const std::string logo = *resolve_photo_url(pos().session->server(), *pos().bootstrap->restaurant.logo);
  const uint64_t logo_id = pos().photos.get(logo)->id;
  // Only img records whose left edge lies inside the rail width are collected, which keeps the
  // menu's dish photos out.
  auto images_in_rail = [&] {
    std::vector<uint64_t> ids;
    for (const ElementRecord& r : records()) {
      if (r.kind == "img" && r.bounds.origin.x < rail_width) ids.push_back(*r.image);
    }
    return ids;
  };
  // Signed in, the rail shows the logo image, not the initials.
  EXPECT_EQ(images_in_rail(), std::vector<uint64_t>{logo_id});
  EXPECT_FALSE(shows_text("HK"));

  // Bytes that are not an image: the tile keeps the restaurant's initials.
  change([&](PosApp& p) {
    // Undecodable bytes replace the cached logo, and the tile falls back to the initials of
    // Harbour Kitchen.
    p.photos.insert(logo, vexa::Image::from_bytes(vexa::ImageFormat::png, {1, 2, 3, 4}));
  });
  EXPECT_TRUE(images_in_rail().empty());
  EXPECT_TRUE(shows_text("HK"));
}

TEST_F(ScreenTest, EveryIconDrawnIsAnAsset) {
  // A misspelt icon name draws nothing and says nothing: every path the screens draw must load.
  std::set<std::string> paths;
  // Adds every svg path of the current frame. paths accumulates across all the states visited
  // below.
  auto collect = [&] {
    for (const ElementRecord& r : records()) {
      if (r.kind == "svg") paths.insert(r.path);
    }
  };
  open_screen();
  // The busy spinner and the error and success toasts are drawn on the sign-in screen, before
  // signing in.
  change([](PosApp& p) {
    p.toast = Toast::error("No.");
    p.busy = true;
  });
  collect();
  change([](PosApp& p) {
    p.toast = Toast::success("Yes.");
    p.busy = false;
  });
  collect();
  sign_in_here();
  for (Tab tab : {Tab::menu, Tab::tickets, Tab::drawer}) {
    show_tab(tab);
    collect();
  }
  // An open shift changes the drawer pane's and rail's icons.
  change([](PosApp& p) { p.bootstrap->shift = Shift{"open", 0, 0, std::nullopt}; });
  collect();
  // An unsent cart line brings up the warning on the tickets pane.
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { controls::dish_tapped(p, p.bootstrap->items[0], cx); });
  show_tab(Tab::tickets);
  collect();

  // Each named icon must have been drawn in at least one visited state.
  for (const char* name : {"utensils-crossed", "receipt", "wallet", "refresh-cw", "log-out", "chef-hat", "vault",
                           "hand-coins", "banknote", "triangle-alert", "circle-check", "armchair", "shopping-bag",
                           "clock", "loader-circle"}) {
    EXPECT_TRUE(paths.contains(fmt::format("icons/{}.svg", name))) << name;
  }
  // Every path seen must load from the app's assets. Both the load result and the value it holds
  // must be present.
  for (const std::string& path : paths) {
    auto loaded = app().assets().load(path);
    EXPECT_TRUE(loaded && loaded->has_value()) << path;
  }
}

// ---- text from outside ----------------------------------------------------------------------------

TEST(ShownText, BoundsAndCleansOutsideText) {
  // 450 characters, well past the 400 cap.
  const std::string long_name(450, 'a');
  struct Row {
    std::string in;
    std::string out;
  };
  // Up to 400 characters pass unchanged, and longer text is cut to 400 plus an ellipsis. Newlines
  // and tabs become spaces. Control characters, direction marks and bytes that are not valid text
  // each become U+FFFD.
  const Row rows[] = {
      {"Harbour Kitchen", "Harbour Kitchen"},
      {std::string(400, 'b'), std::string(400, 'b')},
      {long_name, std::string(400, 'a') + "\u2026"},
      {std::string(401, 'b'), std::string(400, 'b') + "\u2026"},
      // 401 two-byte characters: cut by characters, not bytes.
      {[] { std::string s; for (int i = 0; i < 401; ++i) s += "é"; return s; }(),
       [] { std::string s; for (int i = 0; i < 400; ++i) s += "é"; return s + "\u2026"; }()},
      {"line\nbreak\ttab", "line break tab"},
      {"bell\x07 del\x7F", "bell\uFFFD del\uFFFD"},
      // One control character among printable ASCII, with nothing else to take it off the short way.
      {"ring\x07ring", "ring\uFFFDring"},
      {"rub\x7Fout", "rub\uFFFDout"},
      {"abc\u202Egnp.exe", "abc\uFFFDgnp.exe"},
      {"\u2066isolated\u2069", "\uFFFDisolated\uFFFD"},
      {"c1\xC2\x85", "c1\uFFFD"},
      {"bad\xFF", "bad\uFFFD"},
      {"", ""},
  };
  // Only the first 40 bytes of each input appear in a failure message.
  for (const Row& row : rows) EXPECT_EQ(shown_text(row.in), row.out) << row.in.substr(0, 40);
}

TEST_F(ScreenTest, ServerTextIsBoundedOnScreen) {
  open_screen();
  sign_in_here();
  // 1000 letters plus a three-byte direction override make a 1003-byte name. The override lies
  // past the cut, so the screen shows 400 letters and an ellipsis.
  change([](PosApp& p) {
    p.bootstrap->restaurant.name = std::string(1000, 'x') + "\u202E";
  });
  EXPECT_EQ(get("restaurant-name").text, std::string(400, 'x') + "\u2026");
  // Only the drawn text is bounded; the state keeps all 1003 bytes.
  EXPECT_EQ(pos().bootstrap->restaurant.name.size(), 1003u) << "the state keeps the whole text";
}

}  // namespace
}  // namespace sorvane::testing

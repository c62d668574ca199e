// The screens' control handlers, clicked as the framework would click them: through the weak
// handle of PosApp, with the values captured when the control was drawn.
#include <gtest/gtest.h>

#include "till_fixture.h"

namespace sorvane {
namespace {

using testing::TillTest;

std::vector<uint64_t> group_ids(const PickerState& picker) {
  std::vector<uint64_t> ids;
  for (const ModifierGroup& group : picker.groups) ids.push_back(group.id);
  return ids;
}

// Each tap goes through the handle and notifies PosApp once, so two taps raise `notifies_` by
// exactly 2. The second tap of dish 101 finds the line keyed "101-" (dish id, a dash, no modifier
// ids) and raises its quantity to 2 instead of adding a second line.
TEST_F(TillTest, DishTapsAddLinesOrOpenThePicker) {
  sign_in();
  int before = notifies_;
  click(dish_tapped(handle(), dish(101)));
  click(dish_tapped(handle(), dish(101)));
  EXPECT_EQ(notifies_, before + 2);
  ASSERT_EQ(pos().cart.lines.size(), 1u);
  EXPECT_EQ(pos().cart.lines[0].key(), "101-");
  EXPECT_EQ(pos().cart.lines[0].quantity, 2u);
  EXPECT_EQ(pos().cart.lines[0].unit_price, 650);

  // The burger has Size, Extras and Sauces; Regular is the default size.
  click(dish_tapped(handle(), dish(201)));
  ASSERT_TRUE(pos().picker.has_value());
  // The picker keeps the burger's groups in the order 1, 2, 5 and starts with only 11 selected,
  // the Regular size that the group gives by default.
  EXPECT_EQ(group_ids(*pos().picker), (std::vector<uint64_t>{1, 2, 5}));
  EXPECT_EQ(pos().picker->selected, (std::vector<uint64_t>{11}));
  // A tap on dish 202 while the burger's picker is open swaps the picker's dish, and the cart
  // keeps its one line.
  click(dish_tapped(handle(), dish(202)));
  EXPECT_EQ(pos().picker->item.id, 202u) << "another dish replaces the open picker";
  EXPECT_EQ(pos().cart.lines.size(), 1u);
}

TEST_F(TillTest, ThePickerAddsItsLineOrDiscardsTheChoices) {
  sign_in();
  click(dish_tapped(handle(), dish(201)));
  // Group 1 takes one choice, so 12 replaces 11. Group 2 keeps several choices in tap order, 22
  // then 21. Group 99 does not exist, so its toggle changes nothing, which leaves {12, 22, 21}.
  click(toggle_modifier_clicked(handle(), 1, 12));  // Large replaces Regular
  click(toggle_modifier_clicked(handle(), 2, 22));
  click(toggle_modifier_clicked(handle(), 2, 21));
  click(toggle_modifier_clicked(handle(), 99, 21));  // no such group
  EXPECT_EQ(pos().picker->selected, (std::vector<uint64_t>{12, 22, 21}));
  click(add_picked_line(handle()));
  EXPECT_FALSE(pos().picker.has_value());
  ASSERT_EQ(pos().cart.lines.size(), 1u);
  const OrderLine& line = pos().cart.lines[0];
  // The key and the names follow the ids in sorted order (12, 21, 22), not tap order. The price
  // adds each choice to the base: 1450 + 250 (Large) + 120 (Extra cheese) + 180 (Bacon) = 2000.
  EXPECT_EQ(line.key(), "201-12_21_22");
  EXPECT_EQ(line.modifier_names, (std::vector<std::string>{"Large", "Extra cheese", "Bacon"}));
  EXPECT_EQ(line.unit_price, 1450 + 250 + 120 + 180);

  // Both discard handlers are built once, before the loop, and reused. Each one drops the toggled
  // choice 23 and closes the picker without touching the one line in the cart.
  for (auto discard : {cancel_picker(handle()), close_picker(handle())}) {
    click(dish_tapped(handle(), dish(201)));
    click(toggle_modifier_clicked(handle(), 2, 23));
    click(discard);
    EXPECT_FALSE(pos().picker.has_value());
    EXPECT_EQ(pos().cart.lines.size(), 1u);
  }

  // A row of a picker that is gone changes nothing, but still redraws.
  int before = notifies_;
  // With no picker open, the toggle and the add change nothing, yet each still notifies, so the
  // count rises by 2.
  click(toggle_modifier_clicked(handle(), 2, 23));
  click(add_picked_line(handle()));
  EXPECT_FALSE(pos().picker.has_value());
  EXPECT_EQ(pos().cart.lines.size(), 1u);
  EXPECT_EQ(notifies_, before + 2);
}

TEST_F(TillTest, LineSteppersAndClear) {
  sign_in();
  click(dish_tapped(handle(), dish(101)));
  click(dish_tapped(handle(), dish(103)));
  // 1 + 120 presses would make 121, but the quantity stops at 99.
  for (int i = 0; i < 120; ++i) click(increment_line_clicked(handle(), "101-"));
  EXPECT_EQ(pos().cart.lines[0].quantity, 99u);
  // Decrementing a line at quantity 1 removes it, and an unknown key such as "7-" is ignored.
  click(decrement_line_clicked(handle(), "103-"));
  ASSERT_EQ(pos().cart.lines.size(), 1u);
  click(decrement_line_clicked(handle(), "7-"));
  EXPECT_EQ(pos().cart.lines.size(), 1u);

  click(dish_tapped(handle(), dish(201)));
  std::string client_id = pos().cart.client_id;
  // Clearing empties the lines and gives the cart a fresh client_id, so the next order goes out
  // under a new one. The picker opened by dish 201 stays open.
  click(clear_cart(handle()));
  EXPECT_TRUE(pos().cart.lines.empty());
  EXPECT_NE(pos().cart.client_id, client_id);
  EXPECT_TRUE(pos().picker.has_value()) << "clearing the cart leaves the picker open";
}

TEST_F(TillTest, RailTabsSwitchPanesAndReloadWhatTheyShow) {
  sign_in();
  click(rail_tab(handle(), Tab::menu));
  run();
  EXPECT_EQ(pos().tab, Tab::menu);
  EXPECT_TRUE(received("GET", "/staff/api/orders").empty()) << "the menu pane starts nothing";

  // Every press of the Tickets tab, even on the tab already shown, sends one more GET of the
  // orders.
  for (int i = 1; i <= 2; ++i) {
    click(rail_tab(handle(), Tab::tickets));
    EXPECT_EQ(pos().tab, Tab::tickets);
    run();
    EXPECT_EQ(received("GET", "/staff/api/orders").size(), static_cast<size_t>(i)) << "every press refreshes";
  }
  // While another request runs the pane still switches, but nothing more starts.
  act([](PosApp& p, vexa::Context<PosApp>&) {
    // Setting busy by hand stands for a request already running. The tab still switches, but the
    // GET count stays at 2.
    p.busy = true;
    p.tab = Tab::menu;
  });
  click(rail_tab(handle(), Tab::tickets));
  run();
  EXPECT_EQ(pos().tab, Tab::tickets);
  EXPECT_EQ(received("GET", "/staff/api/orders").size(), 2u);
  act([](PosApp& p, vexa::Context<PosApp>&) { p.busy = false; });

  // The drawer chip is the same handler; the reload is quiet and runs even while busy.
  click(rail_tab(handle(), Tab::drawer));
  // The drawer tab reloads the shift with or without busy, and leaves busy as the test set it.
  act([](PosApp& p, vexa::Context<PosApp>&) { p.busy = true; });
  click(rail_tab(handle(), Tab::drawer));
  run();
  EXPECT_EQ(pos().tab, Tab::drawer);
  EXPECT_EQ(received("GET", "/staff/api/shifts/current").size(), 2u);
  EXPECT_TRUE(pos().busy) << "the reload neither sets nor clears busy";
}

TEST_F(TillTest, MenuFiltersEmptyTheSearch) {
  sign_in();
  set_text(pos().search_input, "soup");
  // Choosing category 3 or resetting the filter empties the search box as well.
  click(select_category(handle(), 3));
  EXPECT_EQ(pos().category_filter, 3u);
  EXPECT_EQ(text_of(pos().search_input), "");
  set_text(pos().search_input, "cake");
  click(reset_menu_filter(handle()));
  EXPECT_FALSE(pos().category_filter.has_value());
  EXPECT_EQ(text_of(pos().search_input), "");
}

TEST_F(TillTest, OrderTypeAndTableAreIndependent) {
  sign_in();
  // Switching to takeaway keeps table 5 chosen; the order type never clears the table.
  click(set_order_type(handle(), "dine_in"));
  click(select_table(handle(), 5));
  click(set_order_type(handle(), "takeaway"));
  EXPECT_EQ(pos().order_type, "takeaway");
  EXPECT_EQ(pos().table_id, 5u);
  click(set_order_type(handle(), "dine_in"));
  EXPECT_EQ(pos().order_type, "dine_in");
  EXPECT_EQ(pos().table_id, 5u);
}

TEST_F(TillTest, NewSaleLeavesAPartPaidOrderOpen) {
  // With the cash limit at 20.00, paying the exact cash on A-1001 books 2000 and leaves 1740 due,
  // so the order stays open.
  demo_->set_cash_limit(2000);
  sign_in();
  settle("A-1001");
  click(pay_exact_cash(handle()));
  run();
  ASSERT_EQ(pos().ticket_on_counter->amount_due, 1740);
  click(set_order_type(handle(), "dine_in"));
  click(select_table(handle(), 2));
  // clear_cash_input is set to false here so that the later check proves start_new_sale sets it.
  act([](PosApp& p, vexa::Context<PosApp>&) { p.clear_cash_input = false; });
  Toast notice = *pos().toast;
  std::string client_id = pos().cart.client_id;

  // A new sale clears the counter and the table, and gives a new client_id. It keeps the notice
  // and the order type, and it leaves A-1001 at 1740 due on the restaurant.
  click(start_new_sale(handle()));
  EXPECT_FALSE(pos().ticket_on_counter.has_value());
  EXPECT_FALSE(pos().table_id.has_value());
  EXPECT_TRUE(pos().clear_cash_input);
  EXPECT_NE(pos().cart.client_id, client_id);
  EXPECT_EQ(pos().toast, notice);
  EXPECT_EQ(pos().order_type, "dine_in");
  EXPECT_EQ(ticket("A-1001").amount_due, 1740);
}

TEST_F(TillTest, SettleShowsTheCardsCopyOnTheCounter) {
  sign_in();
  click(dish_tapped(handle(), dish(201)));
  click(dish_tapped(handle(), dish(101)));
  click(select_table(handle(), 1));
  click(rail_tab(handle(), Tab::tickets));
  run();
  act([](PosApp& p, vexa::Context<PosApp>&) { p.toast = Toast::error("old"); });

  Order drawn = ticket("A-1002");
  drawn.customer_name = "as drawn";
  // The handler captures the order as drawn. The changed customer_name shows that the counter gets
  // that copy and not a fresh fetch, and the request count shows nothing is sent.
  auto handler = settle_clicked(handle(), drawn);
  size_t requests = server_.requests().size();
  click(handler);
  run();
  EXPECT_EQ(pos().ticket_on_counter, drawn);
  EXPECT_EQ(pos().tab, Tab::menu);
  EXPECT_FALSE(pos().toast.has_value());
  EXPECT_FALSE(pos().picker.has_value());
  EXPECT_TRUE(pos().cart.lines.empty());
  EXPECT_FALSE(pos().table_id.has_value());
  EXPECT_TRUE(pos().clear_cash_input);
  EXPECT_EQ(server_.requests().size(), requests) << "settling asks the restaurant nothing";

  // After a new sale, the same handler puts the same captured order back on the counter.
  click(start_new_sale(handle()));
  click(handler);
  EXPECT_EQ(pos().ticket_on_counter, drawn) << "every click hands over the same drawn order";
}

TEST_F(TillTest, NoticesAndSignIn) {
  act([](PosApp& p, vexa::Context<PosApp>&) { p.toast = Toast::success("x"); });
  click(dismiss_toast(handle()));
  EXPECT_FALSE(pos().toast.has_value());

  set_text(pos().server_input, server_.origin());
  // An email of spaces counts as missing, so sign-in is refused with an error notice and busy is
  // never set.
  set_text(pos().email_input, "  ");
  set_text(pos().password_input, "secret");
  click(sign_in_clicked(handle()));
  EXPECT_EQ(pos().toast, Toast::error("Enter the server address, your email and your password."));
  EXPECT_FALSE(pos().busy);
}

TEST_F(TillTest, HandlersOfAGoneTillDoNothing) {
  // A default PosHandle points at no till. Every handler through it returns without a notify or a
  // request.
  PosHandle gone;
  click(dish_tapped(gone, MenuItem{}));
  click(pay_card_clicked(gone));
  click(rail_tab(gone, Tab::drawer));
  click(on_pos(gone, rail_sign_out));
  EXPECT_EQ(notifies_, 0);
  EXPECT_TRUE(server_.requests().empty());
}

TEST(EaseOutQuint, StartsFastAndSettles) {
  EXPECT_FLOAT_EQ(ease_out_quint(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(ease_out_quint(1.0f), 1.0f);
  // These values match 1 − (1 − t)^5. At t = 0.5 that is 1 − 1/32 = 0.96875.
  EXPECT_FLOAT_EQ(ease_out_quint(0.5f), 0.96875f);
  EXPECT_LT(ease_out_quint(0.1f), ease_out_quint(0.2f));
}

}  // namespace
}  // namespace sorvane

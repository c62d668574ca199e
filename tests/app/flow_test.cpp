// One shift at the till from end to end, through the screens' handlers against the demo restaurant
// over HTTP: sign in, open the drawer, ring up a dish with modifiers and a plain dish twice, send
// to the kitchen, pay part in cash with change, pay the rest by card, refresh the tickets and
// close the drawer short. Every step checks the notice, busy, the cart, the counter, the tickets
// and what the restaurant recorded.
#include <gtest/gtest.h>

#include "till_fixture.h"

namespace sorvane {
namespace {

using testing::TillTest;

std::vector<std::string> codes(const std::vector<Order>& orders) {
  std::vector<std::string> out;
  for (const Order& order : orders) out.push_back(order.code);
  return out;
}

TEST_F(TillTest, AShiftFromSignInToClosingTheDrawer) {
  demo_->set_cash_limit(2000);  // the restaurant takes at most 20.00 EUR in cash per payment

  // ---- sign in
  fill_sign_in(server_.origin());
  click(sign_in_clicked(handle()));
  EXPECT_TRUE(pos().busy);
  run();
  ASSERT_TRUE(pos().bootstrap.has_value()) << (pos().toast ? pos().toast->text : "");
  EXPECT_FALSE(pos().busy);
  EXPECT_FALSE(pos().toast.has_value());
  EXPECT_EQ(codes(pos().open_tickets), (std::vector<std::string>{"A-1001", "A-1002"}));
  EXPECT_FALSE(pos().bootstrap->shift.has_value());

  // ---- open the drawer with a float of 100
  click(rail_tab(handle(), Tab::drawer));
  run();
  set_text(pos().opening_float_input, "100");
  click(open_shift_clicked(handle()));
  EXPECT_TRUE(pos().busy);
  run();
  EXPECT_FALSE(pos().busy);
  EXPECT_EQ(pos().toast, Toast::success("Shift opened. Cash may be taken."));
  EXPECT_EQ(pos().tab, Tab::menu);
  EXPECT_EQ(pos().bootstrap->shift, (Shift{"open", 10000, 10000, std::nullopt}));
  EXPECT_EQ(server_shift(), (Shift{"open", 10000, 10000, std::nullopt}));

  // ---- ring up: a large burger with bacon through the picker, and soup twice
  click(dish_tapped(handle(), dish(201)));
  ASSERT_TRUE(pos().picker.has_value());
  click(toggle_modifier_clicked(handle(), 2, 22));
  click(toggle_modifier_clicked(handle(), 1, 12));
  click(add_picked_line(handle()));
  click(dish_tapped(handle(), dish(101)));
  click(dish_tapped(handle(), dish(101)));
  click(set_order_type(handle(), "dine_in"));
  click(select_table(handle(), 3));
  EXPECT_FALSE(pos().picker.has_value());
  ASSERT_EQ(pos().cart.lines.size(), 2u);
  EXPECT_EQ(pos().cart.lines[0].key(), "201-12_22");
  EXPECT_EQ(pos().cart.lines[0].unit_price, 1450 + 250 + 180);
  EXPECT_EQ(pos().cart.lines[1].key(), "101-");
  EXPECT_EQ(pos().cart.lines[1].quantity, 2u);
  const Cart rung_up = pos().cart;

  // ---- send to the kitchen; a tap while it goes is refused
  click(send_to_kitchen_clicked(handle()));
  EXPECT_TRUE(pos().busy);
  EXPECT_FALSE(pos().toast.has_value());
  click(dish_tapped(handle(), dish(103)));
  EXPECT_EQ(pos().cart.lines, rung_up.lines);
  run();
  EXPECT_FALSE(pos().busy);
  EXPECT_EQ(pos().toast, Toast::success("Order A-1003 sent to the kitchen."));
  ASSERT_TRUE(pos().ticket_on_counter.has_value());
  const Order sent = *pos().ticket_on_counter;
  EXPECT_EQ(sent.code, "A-1003");
  EXPECT_EQ(sent.total, 1880 + 2 * 650);
  EXPECT_EQ(sent.amount_due, 3180);
  ASSERT_TRUE(sent.table.has_value());
  EXPECT_EQ(sent.table->label, "T3");
  EXPECT_EQ(pos().cart.lines, rung_up.lines);
  EXPECT_EQ(pos().cart.client_id, rung_up.client_id);
  EXPECT_EQ(codes(pos().open_tickets), (std::vector<std::string>{"A-1001", "A-1002", "A-1003"}));
  auto orders = received("POST", "/staff/api/orders");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(body_text(orders[0].body, "client_id"), rung_up.client_id);
  EXPECT_EQ(body_text(orders[0].body, "type"), "dine_in");
  EXPECT_NE(orders[0].body.find("\"table_id\": 3"), std::string::npos) << orders[0].body;
  ASSERT_TRUE(server_order("A-1003").has_value());
  EXPECT_EQ(server_order("A-1003")->items.size(), 2u);

  // ---- pay part in cash: 50 handed over, the first attempt's answer is lost on the way
  set_text(pos().cash_input, "50");
  server_.script("POST", "/staff/api/orders/A-1003/payments",
                 fake::Reply{.status = 200, .body = std::string(400, ' '), .cut_mid_body = true});
  click(pay_cash_clicked(handle()));
  EXPECT_TRUE(pos().busy);
  run();
  EXPECT_FALSE(pos().busy);
  ASSERT_TRUE(pos().toast.has_value());
  EXPECT_EQ(pos().toast->kind, ToastKind::error);
  EXPECT_EQ(pos().ticket_on_counter, sent);
  auto first_attempt = payments();
  ASSERT_EQ(first_attempt.size(), 1u);
  server_.reset();

  click(pay_cash_clicked(handle()));
  run();
  auto retry = payments();
  ASSERT_EQ(retry.size(), 1u);
  const auto cash_key = body_text(retry[0].body, "idempotency_key");
  EXPECT_EQ(cash_key, body_text(first_attempt[0].body, "idempotency_key")) << "the retry reuses its key";
  EXPECT_EQ(body_text(retry[0].body, "tendered"), "50.00");
  EXPECT_FALSE(pos().busy);
  EXPECT_EQ(pos().toast, Toast::success("Paid. Still due: 11.80 EUR."));
  ASSERT_TRUE(pos().ticket_on_counter.has_value());
  EXPECT_EQ(pos().ticket_on_counter->amount_due, 1180);
  EXPECT_EQ(pos().ticket_on_counter->paid_amount, 2000);
  EXPECT_EQ(pos().cart.lines, rung_up.lines) << "a part payment keeps the counter";
  EXPECT_EQ(ticket("A-1003").amount_due, 1180);
  EXPECT_EQ(server_order("A-1003")->paid_amount, 2000) << "booked once";
  EXPECT_EQ(received("GET", "/staff/api/shifts/current").size(), 1u) << "a cash payment reloads the drawer";
  EXPECT_EQ(pos().bootstrap->shift, (Shift{"open", 10000, 12000, std::nullopt}));

  // ---- pay the rest by card
  server_.reset();
  click(pay_card_clicked(handle()));
  EXPECT_TRUE(pos().busy);
  run();
  EXPECT_FALSE(pos().busy);
  auto card = payments();
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(body_text(card[0].body, "method"), "card");
  EXPECT_NE(body_text(card[0].body, "idempotency_key"), cash_key);
  EXPECT_FALSE(body_has(card[0].body, "tendered"));
  EXPECT_EQ(pos().toast, Toast::success("Paid in full."));
  EXPECT_FALSE(pos().ticket_on_counter.has_value());
  EXPECT_TRUE(pos().cart.lines.empty());
  EXPECT_NE(pos().cart.client_id, rung_up.client_id);
  EXPECT_FALSE(pos().table_id.has_value());
  EXPECT_TRUE(pos().guards.unconfirmed_payments.empty());
  EXPECT_TRUE(pos().clear_cash_input);
  EXPECT_EQ(pos().order_type, "dine_in");
  EXPECT_EQ(codes(pos().open_tickets), (std::vector<std::string>{"A-1001", "A-1002"}));
  EXPECT_FALSE(server_order("A-1003").has_value());
  EXPECT_TRUE(received("GET", "/staff/api/shifts/current").empty()) << "a card payment leaves the drawer";

  // ---- refresh the tickets
  click(rail_tab(handle(), Tab::tickets));
  EXPECT_TRUE(pos().busy);
  run();
  EXPECT_FALSE(pos().busy);
  EXPECT_EQ(pos().tab, Tab::tickets);
  EXPECT_EQ(codes(pos().open_tickets), (std::vector<std::string>{"A-1001", "A-1002"}));
  EXPECT_FALSE(pos().toast.has_value());

  // ---- close the drawer: 118.50 counted against 120.00 expected
  click(rail_tab(handle(), Tab::drawer));
  run();
  EXPECT_EQ(pos().bootstrap->shift, (Shift{"open", 10000, 12000, std::nullopt}));
  set_text(pos().counted_cash_input, "118.5");
  click(close_shift_clicked(handle()));
  EXPECT_TRUE(pos().busy);
  run();
  EXPECT_FALSE(pos().busy);
  auto closed = received("POST", "/staff/api/shifts/close");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(body_text(closed[0].body, "counted_cash"), "118.50");
  EXPECT_EQ(pos().toast, Toast::error("Shift closed. The drawer is short by 1.50 EUR."));
  EXPECT_FALSE(pos().bootstrap->shift.has_value());
  EXPECT_EQ(pos().tab, Tab::drawer);
  EXPECT_FALSE(server_shift().has_value());
}

}  // namespace
}  // namespace sorvane

// A whole shift at the till, as staff work it: sign in, open the drawer with a float, ring up a
// dine-in order with a modifier, send it, take cash with a quick-cash button, settle an open ticket
// by card, and close the drawer with the counted cash. Only clicks and typing on element ids; every
// step checks what the screen says.
#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace sorvane::testing {
namespace {

class ShiftClickThrough : public ScreenTest {
 protected:
  std::string notice() { return find("toast-text") ? get("toast-text").text : std::string("(no notice)"); }
};

TEST_F(ShiftClickThrough, FromSignInToClosingTheDrawer) {
  open_screen();

  // Sign in.
  retype("server-input", server_.origin());  // preset with the built-in local address
  type("email-input", demo_email);
  type("password-input", demo_password);
  click("sign-in");
  ASSERT_TRUE(find("main-screen")) << notice();
  EXPECT_EQ(get("menu-heading").text, "All dishes");
  EXPECT_TRUE(contains(texts_inside("drawer-chip"), "Drawer closed"));

  // Open the drawer with a float of 100.
  click("rail-drawer");
  EXPECT_TRUE(shows_text("The drawer is closed"));
  type("opening-float-input", "100");
  click("open-shift");
  EXPECT_EQ(notice(), "Shift opened. Cash may be taken.");
  ASSERT_TRUE(find("menu-pane")) << "opening the shift goes back to the menu";
  EXPECT_TRUE(contains(texts_inside("drawer-chip"), "Drawer open"));

  // A dish, and a dish with a modifier chosen in the picker.
  click("item-101");
  click("item-201");
  ASSERT_TRUE(find("picker"));
  click("modifier-22");
  EXPECT_EQ(get("pick-add").text, "Add to order \u00B7 16.30 EUR");
  click("pick-add");
  EXPECT_EQ(get("order-subtitle").text, "2 items");
  EXPECT_EQ(get("subtotal").text, "22.80 EUR");
  EXPECT_TRUE(contains(texts_inside("line-201-11_22"), "Regular, Bacon"));

  // Dine in at table T2.
  click("type-dine-in");
  click("table-2");

  // Send it to the kitchen: the order comes onto the counter.
  click("place-order");
  EXPECT_EQ(notice(), "Order A-1003 sent to the kitchen.");
  EXPECT_EQ(get("order-title").text, "Order A-1003");
  EXPECT_EQ(get("order-subtitle").text, "T2");
  EXPECT_EQ(get("amount-due").text, "22.80 EUR");
  EXPECT_EQ(get("amount-of-total").text, "Total 22.80 EUR");
  EXPECT_TRUE(contains(texts_inside("ticket-lines"), "1 \u00D7 Tomato soup"));
  EXPECT_TRUE(contains(texts_inside("ticket-lines"), "1 \u00D7 Harbour burger"));
  EXPECT_EQ(get("cash-2300").text, "23.00");
  EXPECT_EQ(get("cash-2500").text, "25.00");
  EXPECT_EQ(get("cash-3000").text, "30.00");

  // A 30 note: paid, with the change shown, and the panel back to a new order.
  click("cash-3000");
  EXPECT_EQ(notice(), "Paid in full. Change due: 7.20 EUR.");
  EXPECT_EQ(get("order-title").text, "Current order");
  EXPECT_EQ(get("order-subtitle").text, "Nothing on it yet");

  // Settle the ticket that was partly paid earlier, by card.
  click("rail-tickets");
  click("settle-1002");
  EXPECT_EQ(get("order-title").text, "Order A-1002");
  EXPECT_EQ(get("amount-of-total").text, "5.00 EUR paid of 15.90 EUR");
  EXPECT_EQ(get("amount-due").text, "10.90 EUR");
  click("pay-card");
  EXPECT_EQ(notice(), "Paid in full.");
  EXPECT_EQ(get("order-title").text, "Current order");
  click("rail-tickets");
  EXPECT_FALSE(find("settle-1002"));
  EXPECT_TRUE(find("settle-1001")) << "the other ticket still waits";

  // Close the drawer with what the till expects: the float and the cash taken.
  click("rail-drawer");
  EXPECT_TRUE(contains(texts_inside("drawer"), "100.00 EUR"));
  EXPECT_TRUE(contains(texts_inside("drawer"), "122.80 EUR"));
  type("counted-cash-input", "122.80");
  click("close-shift");
  EXPECT_EQ(notice(), "Shift closed. The drawer balances.");
  EXPECT_TRUE(shows_text("The drawer is closed"));
  EXPECT_TRUE(contains(texts_inside("drawer-chip"), "Drawer closed"));
}

}  // namespace
}  // namespace sorvane::testing

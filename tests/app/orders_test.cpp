// Orders and payments against the demo restaurant: the payment key rule over whole sequences of
// attempts, settling in cash from the typed amount, sending to the kitchen, and answers that come
// back after staff have moved on.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "till_fixture.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using testing::TillTest;

// The demo restaurant's open tickets used by these tests.
constexpr std::string_view first_ticket = "A-1001";   // 37.40 EUR due, dine-in at T2
// A-1002 totals 15.90, so 5.00 paid leaves 1090 minor units due.
constexpr std::string_view second_ticket = "A-1002";  // 10.90 EUR due, 5.00 already paid

// ---- the payment key over sequences of attempts -----------------------------------------------------

enum class Do {
  // The two settle steps put a ticket on the counter; the new sale and the ticket refresh are the
  // non-payment steps.
  settle_first,
  settle_second,
  card,
  cash,
  card_declined,  // the restaurant answers with a refusal: the outcome is known
  cash_declined,
  // The scripted reply is cut partway through its body, so the till has no complete answer.
  card_cut,  // the answer is cut off: the till cannot know what the restaurant did
  cash_cut,
  // The demo restaurant delays its answer past the sign-in timeout.
  card_late,  // the restaurant books it, but the answer comes after the till gave up
  cash_late,
  new_sale,
  refresh_tickets,
};

struct Step {
  Do what;
  // Non-payment steps leave the key at 0; it is only read for payment steps.
  char key = 0;  // for payments: equal letters mean the same key, a new letter a key never sent before
};

struct KeyRow {
  const char* name;
  // The limit passed to the demo restaurant. The cash rows that use 1000 get part payments: for
  // A-1001, 3740 − 1000 leaves 2740 due.
  std::optional<int64_t> cash_limit;
  std::vector<Step> steps;
};

// Lets gtest print a row by its name in failure messages.
void PrintTo(const KeyRow& row, std::ostream* out) { *out << row.name; }

class PaymentKeyTest : public TillTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(PaymentKeyTest, SameKeyOnlyWhileThePaymentIsUnconfirmed) {
  const KeyRow& row = GetParam();
  demo_->set_cash_limit(row.cash_limit);
  // The 500 ms timeout is shorter than the 1500 ms delay of the late steps, so the till gives up
  // on those answers.
  sign_in_with_timeout(500ms);

  // keys maps each letter to the first key sent under it; sent holds every key seen, so a new
  // letter must bring a key never sent before.
  std::map<char, std::string> keys;
  std::set<std::string> sent;
  for (size_t i = 0; i < row.steps.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "step " << i);
    const Step& step = row.steps[i];
    switch (step.what) {
      case Do::settle_first:
      case Do::settle_second: {
        Order order = ticket(step.what == Do::settle_first ? first_ticket : second_ticket);
        // Settle steps call the app directly, and continue skips the payment checks below.
        act([&](PosApp& p, vexa::Context<PosApp>& cx) { p.settle_ticket(order, cx); });
        continue;
      }
      case Do::new_sale:
        click(start_new_sale(handle()));
        continue;
      case Do::refresh_tickets:
        click(tickets_refresh_clicked(handle()));
        run();
        continue;
      default:
        break;
    }

    // Each payment step is read as card or cash, and as refused, cut off, late or plain.
    bool card = step.what == Do::card || step.what == Do::card_declined || step.what == Do::card_cut ||
                step.what == Do::card_late;
    bool refused = step.what == Do::card_declined || step.what == Do::cash_declined;
    bool cut = step.what == Do::card_cut || step.what == Do::cash_cut;
    bool late = step.what == Do::card_late || step.what == Do::cash_late;
    // A settle step must come before any payment step, because the scripted path needs the code of
    // the ticket on the counter.
    std::string code = pos().ticket_on_counter->code;
    if (refused) {
      server_.script("POST", "/staff/api/orders/" + code + "/payments",
                     fake::Reply{.status = 422, .body = R"({"message":"Card declined."})"});
    }
    if (cut) {
      server_.script("POST", "/staff/api/orders/" + code + "/payments",
                     fake::Reply{.body = R"({"order":{"id":1}})" + std::string(400, ' '), .cut_mid_body = true});
    }
    // Only late steps delay answers, and the delay goes back to zero right after the attempt so
    // later steps are answered at once.
    if (late) demo_->delay_payment_answers(1500ms);
    size_t before = payments().size();
    click(card ? pay_card_clicked(handle()) : pay_exact_cash(handle()));
    run();
    demo_->delay_payment_answers(0ms);

    auto log = payments();
    // Every payment step must send exactly one payment request.
    ASSERT_EQ(log.size(), before + 1);
    auto key = body_text(log.back().body, "idempotency_key");
    ASSERT_TRUE(key.has_value());
    // An equal letter must reuse the stored key; a new letter must bring a key that was never
    // sent.
    if (auto known = keys.find(step.key); known != keys.end()) {
      EXPECT_EQ(*key, known->second) << "expected the key of " << step.key << " again";
    } else {
      EXPECT_FALSE(sent.contains(*key)) << "expected a new key for " << step.key;
      keys[step.key] = *key;
    }
    sent.insert(*key);
    // Whatever the outcome, the till is no longer busy after the attempt; refused, cut and late
    // attempts each leave an error notice.
    EXPECT_FALSE(pos().busy);
    if (refused || cut || late) {
      ASSERT_TRUE(pos().toast.has_value());
      EXPECT_EQ(pos().toast->kind, ToastKind::error);
    }
    if (refused) {
      EXPECT_EQ(pos().toast->text, "Card declined.");
    }
    // The scripted reply is cleared after a refused or cut attempt so the next one reaches the
    // demo restaurant; late steps need no clear, since only their delay was changed.
    if (refused || cut) server_.reset();
  }
}

// The rows expect a new key once the outcome is known (a refusal, or a part payment seen in a
// fresh ticket list). An unanswered card key is expected again later, even after cash attempts,
// other tickets or a new sale in between. Tests are named row0, row1 and so on by index.
INSTANTIATE_TEST_SUITE_P(
    Sequences, PaymentKeyTest,
    ::testing::Values(
        // A server that stores refusals under their key would refuse every retry with that key.
        KeyRow{"card declined, then card", {}, {{Do::settle_first}, {Do::card_declined, 'a'}, {Do::card, 'b'}}},
        KeyRow{"card declined, cash declined, card",
               {},
               {{Do::settle_first}, {Do::card_declined, 'a'}, {Do::cash_declined, 'b'}, {Do::card, 'c'}}},
        KeyRow{"card cut off, then card", {}, {{Do::settle_first}, {Do::card_cut, 'a'}, {Do::card, 'a'}}},
        // A card key that never got an answer is kept while cash is tried: if the card was taken
        // after all, the second card attempt finds it instead of charging again.
        KeyRow{"card cut off, cash declined, card",
               {},
               {{Do::settle_first}, {Do::card_cut, 'a'}, {Do::cash_declined, 'b'}, {Do::card, 'a'}}},
        KeyRow{"card cut off, cash cut off, card",
               {},
               {{Do::settle_first}, {Do::card_cut, 'a'}, {Do::cash_cut, 'b'}, {Do::card, 'a'}}},
        KeyRow{"part payments each get their own key",
               1000,
               {{Do::settle_first}, {Do::cash, 'a'}, {Do::cash, 'b'}, {Do::card, 'c'}}},
        KeyRow{"new sale, then the same ticket again",
               {},
               {{Do::settle_first}, {Do::card_cut, 'a'}, {Do::new_sale}, {Do::settle_first}, {Do::card, 'a'}}},
        KeyRow{"another ticket in between",
               {},
               {{Do::settle_first},
                {Do::card_cut, 'a'},
                {Do::settle_second},
                {Do::card_cut, 'b'},
                {Do::settle_first},
                {Do::card, 'a'}}},
        KeyRow{"an answer too late for the till", {}, {{Do::settle_first}, {Do::card_late, 'a'}, {Do::card, 'a'}}},
        KeyRow{"a late part payment seen in a fresh ticket list",
               1000,
               {{Do::settle_first}, {Do::cash_late, 'a'}, {Do::refresh_tickets}, {Do::settle_first}, {Do::cash, 'b'}}},
        KeyRow{"a late part payment, settled again from the old list",
               1000,
               {{Do::settle_first}, {Do::cash_late, 'a'}, {Do::new_sale}, {Do::settle_first}, {Do::cash, 'a'}}}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(TillTest, APaymentTheRestaurantTookIsNotChargedAgainWhenRetried) {
  // The 500 ms timeout against the 1500 ms delay makes the till give up while the restaurant still
  // books the card payment.
  sign_in_with_timeout(500ms);
  Order order = ticket(first_ticket);
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { p.settle_ticket(order, cx); });

  demo_->delay_payment_answers(1500ms);
  click(pay_card_clicked(handle()));
  run();
  demo_->delay_payment_answers(0ms);
  ASSERT_TRUE(pos().toast.has_value());
  EXPECT_EQ(pos().toast->kind, ToastKind::error);
  // A failed attempt leaves the same ticket on the counter.
  EXPECT_EQ(pos().ticket_on_counter, order) << "a failure leaves the counter as it was";
  // The restaurant has no open A-1001 any more, because the first payment paid it in full.
  EXPECT_FALSE(server_order(first_ticket).has_value()) << "the restaurant booked the payment";

  click(pay_card_clicked(handle()));
  run();
  auto log = payments();
  ASSERT_EQ(log.size(), 2u);
  // The retry reuses the first attempt's key, so the restaurant reports the booked payment as paid
  // in full without taking it twice.
  EXPECT_EQ(body_text(log[0].body, "idempotency_key"), body_text(log[1].body, "idempotency_key"));
  EXPECT_EQ(pos().toast, Toast::success("Paid in full."));
  EXPECT_FALSE(pos().ticket_on_counter.has_value());
  // After a confirmed answer, no payment is left marked unconfirmed and the ticket drops out of
  // the open list.
  EXPECT_TRUE(pos().guards.unconfirmed_payments.empty());
  for (const Order& open : pos().open_tickets) EXPECT_NE(open.code, first_ticket);
}

// ---- settling in cash from the typed amount ---------------------------------------------------------

struct CashRow {
  const char* typed;
  // The tendered text expected in the request body; none means the body has no "tendered" key at
  // all.
  std::optional<std::string> tendered;  // sent; none: paid without a "tendered" key
  bool pays;
  std::string notice;
  ToastKind kind;
};

void PrintTo(const CashRow& row, std::ostream* out) { *out << '"' << row.typed << '"'; }

class SettleWithCashTest : public TillTest, public ::testing::WithParamInterface<CashRow> {};

TEST_P(SettleWithCashTest, TypedCashDecidesWhatIsPaid) {
  const CashRow& row = GetParam();
  sign_in();
  Order order = ticket(second_ticket);
  // A-1002 has 1090 minor units due, the figure the rows are checked against.
  ASSERT_EQ(order.amount_due, 1090);
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { p.settle_ticket(order, cx); });
  // The flag is set to false before typing, so the check afterwards shows whether this payment set
  // it.
  act([](PosApp& p, vexa::Context<PosApp>&) { p.clear_cash_input = false; });
  set_text(pos().cash_input, row.typed);

  click(pay_cash_clicked(handle()));
  run();

  auto log = payments();
  ASSERT_EQ(log.size(), row.pays ? 1u : 0u);
  ASSERT_TRUE(pos().toast.has_value());
  EXPECT_EQ(pos().toast->text, row.notice);
  EXPECT_EQ(pos().toast->kind, row.kind);
  // The typed text stays in the input after the click; the set flag asks the next render to empty
  // it.
  EXPECT_EQ(text_of(pos().cash_input), row.typed) << "only the next render empties the input";
  if (row.pays) {
    EXPECT_EQ(body_text(log[0].body, "method"), "cash");
    EXPECT_EQ(body_text(log[0].body, "tendered"), row.tendered);
    EXPECT_EQ(body_has(log[0].body, "tendered"), row.tendered.has_value());
    EXPECT_FALSE(pos().ticket_on_counter.has_value());
    EXPECT_TRUE(pos().clear_cash_input);
  } else {
    EXPECT_EQ(pos().ticket_on_counter, order);
    EXPECT_FALSE(pos().clear_cash_input);
  }
}

// Blanks pay the exact amount with no tendered sum. Text that is not a number, or has three
// decimals, is refused, and so is less than is due. "10.9" is sent as "10.90", and " 20 " as
// "20.00", with change of 2000 − 1090 = 910, shown as 9.10.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SettleWithCashTest,
    ::testing::Values(CashRow{"   ", std::nullopt, true, "Paid in full.", ToastKind::success},
                      CashRow{"abc", std::nullopt, false, "Type the cash as a number with up to 2 decimals.",
                              ToastKind::error},
                      CashRow{"10.899", std::nullopt, false, "Type the cash as a number with up to 2 decimals.",
                              ToastKind::error},
                      CashRow{"10.89", std::nullopt, false, "The cash handed over is less than the amount due.",
                              ToastKind::error},
                      CashRow{"10.9", "10.90", true, "Paid in full.", ToastKind::success},
                      CashRow{" 20 ", "20.00", true, "Paid in full. Change due: 9.10 EUR.", ToastKind::success}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(TillTest, SettleWithCashWithoutATicketDoesNothing) {
  sign_in();
  set_text(pos().cash_input, "12");
  // With no ticket on the counter, none of the three payment actions sends anything or notifies,
  // so the count of notifies stays the same.
  int before = notifies_;
  click(pay_cash_clicked(handle()));
  click(pay_exact_cash(handle()));
  click(pay_card_clicked(handle()));
  run();
  EXPECT_EQ(notifies_, before);
  EXPECT_TRUE(payments().empty());
}

// ---- sending to the kitchen -------------------------------------------------------------------------

TEST_F(TillTest, SendingChecksTheCartAndTheTable) {
  sign_in();
  int before = notifies_;
  // An empty cart sends no request and causes no redraw.
  click(send_to_kitchen_clicked(handle()));
  run();
  EXPECT_EQ(notifies_, before) << "an empty cart sends nothing and redraws nothing";
  EXPECT_TRUE(received("POST", "/staff/api/orders").empty());

  click(dish_tapped(handle(), dish(101)));
  click(set_order_type(handle(), std::string(order_type_dine_in)));
  // Busy is forced on to show the missing-table check still runs and sets its notice while another
  // request is busy.
  act([](PosApp& p, vexa::Context<PosApp>&) { p.busy = true; });
  click(send_to_kitchen_clicked(handle()));
  EXPECT_EQ(pos().toast, Toast::error("Choose a table for a dine-in order.")) << "even while busy";
  act([](PosApp& p, vexa::Context<PosApp>&) { p.busy = false; });

  // A table chosen for dine-in goes with the order only while the order is dine-in.
  click(select_table(handle(), 4));
  // Switching to takeaway keeps table_id 4 in the app state, but the request carries a null table
  // and the takeaway type.
  click(set_order_type(handle(), std::string(order_type_takeaway)));
  EXPECT_EQ(pos().table_id, 4u);
  click(send_to_kitchen_clicked(handle()));
  run();
  auto sent = received("POST", "/staff/api/orders");
  ASSERT_EQ(sent.size(), 1u);
  // The check looks for the literal text "\"table_id\": null", so it depends on the body's
  // spacing.
  EXPECT_NE(sent[0].body.find("\"table_id\": null"), std::string::npos) << sent[0].body;
  EXPECT_EQ(body_text(sent[0].body, "type"), "takeaway");
}

TEST_F(TillTest, AFailedSendKeepsTheCartAndItsClientId) {
  sign_in();
  click(dish_tapped(handle(), dish(101)));
  click(dish_tapped(handle(), dish(101)));
  Cart cart = pos().cart;

  // A 422 with a message is shown as an error notice, and the cart, its lines and its client id
  // stay as they were.
  server_.script("POST", "/staff/api/orders", fake::Reply{.status = 422, .body = R"({"message":"The kitchen is closed."})"});
  click(send_to_kitchen_clicked(handle()));
  // The app is busy as soon as the send starts and stays so until run() delivers the answer.
  EXPECT_TRUE(pos().busy);
  run();
  EXPECT_FALSE(pos().busy);
  EXPECT_EQ(pos().toast, Toast::error("The kitchen is closed."));
  EXPECT_EQ(pos().cart.lines, cart.lines);
  EXPECT_EQ(pos().cart.client_id, cart.client_id);
  EXPECT_FALSE(pos().ticket_on_counter.has_value());
  auto first = received("POST", "/staff/api/orders");
  ASSERT_EQ(first.size(), 1u);

  server_.reset();
  // Once the failed send has ended, the cart takes taps again.
  click(dish_tapped(handle(), dish(103)));  // the cart is open again once the send ended
  ASSERT_EQ(pos().cart.lines.size(), 2u);
  click(send_to_kitchen_clicked(handle()));
  run();
  auto second = received("POST", "/staff/api/orders");
  ASSERT_EQ(second.size(), 1u);
  // The retry sends the same client id as the failed send.
  EXPECT_EQ(body_text(second[0].body, "client_id"), body_text(first[0].body, "client_id"));
  ASSERT_TRUE(pos().ticket_on_counter.has_value());
  EXPECT_EQ(pos().toast, Toast::success("Order " + pos().ticket_on_counter->code + " sent to the kitchen."));
  // Two of 101 at 650 plus one 103 at 720 make 2020.
  EXPECT_EQ(pos().ticket_on_counter->total, 2 * 650 + 720);
}

TEST_F(TillTest, TheCartStaysAsSentUntilTheCounterIsLeft) {
  sign_in();
  click(dish_tapped(handle(), dish(101)));
  Cart sent_cart = pos().cart;
  std::string key = sent_cart.lines[0].key();

  // No run() follows, so the send is still in flight while the taps below arrive.
  click(send_to_kitchen_clicked(handle()));
  // Taps while the order is on its way: refused, not half-sent.
  click(dish_tapped(handle(), dish(103)));
  click(dish_tapped(handle(), dish(201)));
  click(increment_line_clicked(handle(), key));
  click(decrement_line_clicked(handle(), key));
  click(clear_cart(handle()));
  EXPECT_EQ(pos().cart.lines, sent_cart.lines);
  EXPECT_EQ(pos().cart.client_id, sent_cart.client_id);
  // Tapping 201 during the send does not open the picker either.
  EXPECT_FALSE(pos().picker.has_value());

  run();
  ASSERT_TRUE(pos().ticket_on_counter.has_value());
  EXPECT_EQ(pos().ticket_on_counter->items.size(), 1u);
  EXPECT_EQ(pos().cart.lines, sent_cart.lines) << "the sent order keeps its cart";
  EXPECT_EQ(pos().cart.client_id, sent_cart.client_id);
  click(increment_line_clicked(handle(), key));
  // Once the sent ticket is on the counter, the cart still refuses changes.
  EXPECT_EQ(pos().cart.lines, sent_cart.lines) << "a ticket on the counter freezes the cart too";
  EXPECT_NE(std::find_if(pos().open_tickets.begin(), pos().open_tickets.end(),
                         [&](const Order& o) { return o.id == pos().ticket_on_counter->id; }),
            pos().open_tickets.end());

  click(start_new_sale(handle()));
  EXPECT_TRUE(pos().cart.lines.empty());
  // A new sale empties the cart and gives it a new client id, which lets it take dishes again.
  EXPECT_NE(pos().cart.client_id, sent_cart.client_id);
  click(dish_tapped(handle(), dish(103)));
  EXPECT_EQ(pos().cart.lines.size(), 1u);
}

TEST_F(TillTest, ASentOrderOnTheCounterIsNotSentAgain) {
  sign_in();
  click(dish_tapped(handle(), dish(101)));
  click(send_to_kitchen_clicked(handle()));
  run();
  ASSERT_TRUE(pos().ticket_on_counter.has_value());
  ASSERT_FALSE(pos().cart.lines.empty()) << "the sent cart stays while its order is on the counter";

  // A second click on the send button drawn before the order got to the counter.
  int before = notifies_;
  // Clicking send again while the sent order is on the counter does not make the app busy, sends
  // no second request and causes no redraw.
  click(send_to_kitchen_clicked(handle()));
  EXPECT_FALSE(pos().busy);
  run();
  EXPECT_EQ(received("POST", "/staff/api/orders").size(), 1u);
  EXPECT_EQ(notifies_, before);
}

// ---- payment answers ----------------------------------------------------------------------------------

TEST_F(TillTest, APaymentAnswerAfterANewSaleOnlyUpdatesTheTickets) {
  sign_in();
  Order order = ticket(first_ticket);
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { p.settle_ticket(order, cx); });
  // The card payment is left pending while a new sale is started and built; run() only delivers
  // its answer afterwards.
  click(pay_card_clicked(handle()));
  click(start_new_sale(handle()));
  click(dish_tapped(handle(), dish(101)));
  click(select_table(handle(), 3));
  Cart cart = pos().cart;

  run();
  EXPECT_EQ(pos().toast, Toast::success("Paid in full."));
  EXPECT_FALSE(pos().ticket_on_counter.has_value());
  // The late answer shows its notice and updates the tickets, but leaves the new cart, its client
  // id and the chosen table alone.
  EXPECT_EQ(pos().cart.lines, cart.lines);
  EXPECT_EQ(pos().cart.client_id, cart.client_id);
  EXPECT_EQ(pos().table_id, 3u);
  for (const Order& open : pos().open_tickets) EXPECT_NE(open.code, first_ticket);
}

TEST_F(TillTest, APaymentAnswerForAnotherTicketLeavesTheCounterAlone) {
  demo_->set_cash_limit(1000);
  sign_in();
  settle(first_ticket);
  // 50.00 is tendered, but with the 1000 limit the restaurant takes 10.00, so 3740 − 1000 = 2740
  // is still due.
  click(pay_quick_cash(handle(), 5000));
  Order other = ticket(second_ticket);
  // Another ticket is put on the counter before the answer arrives, and it must stay there.
  click(settle_clicked(handle(), other));

  run();
  EXPECT_EQ(pos().toast, Toast::success("Paid. Still due: 27.40 EUR."));
  EXPECT_EQ(pos().ticket_on_counter, other);
  EXPECT_EQ(ticket(first_ticket).amount_due, 2740);
  EXPECT_EQ(body_text(payments()[0].body, "tendered"), "50.00");
}

TEST_F(TillTest, OnlyCashPaymentsReloadTheDrawer) {
  demo_->set_cash_limit(1000);
  sign_in();
  settle(first_ticket);
  // A card payment, even one in full, does not fetch the current shift.
  click(pay_card_clicked(handle()));
  run();
  EXPECT_EQ(pos().toast, Toast::success("Paid in full."));
  EXPECT_TRUE(received("GET", "/staff/api/shifts/current").empty());

  settle(second_ticket);
  click(pay_exact_cash(handle()));
  run();
  // The cash part payment on A-1002, 1090 − 1000, leaves 90 due and fetches the shift once.
  EXPECT_EQ(pos().toast, Toast::success("Paid. Still due: 0.90 EUR.")) << "a part payment reloads as well";
  EXPECT_EQ(received("GET", "/staff/api/shifts/current").size(), 1u);
  EXPECT_EQ(pos().ticket_on_counter->amount_due, 90);
}

TEST_F(TillTest, AnEndedSessionDuringAPaymentSignsOut) {
  sign_in();
  settle(first_ticket);
  // A 419 answer to a payment ends the session: the menu, the session and the counter are cleared,
  // and the sign-out notice is shown.
  server_.script("POST", "/staff/api/orders/A-1001/payments", fake::Reply{.status = 419, .body = "{}"});
  click(pay_card_clicked(handle()));
  run();
  EXPECT_FALSE(pos().bootstrap.has_value());
  EXPECT_FALSE(pos().session.has_value());
  EXPECT_EQ(pos().toast, Toast::error("Your session ended. Sign in again."));
  EXPECT_FALSE(pos().ticket_on_counter.has_value());
  EXPECT_FALSE(pos().busy);
}

}  // namespace
}  // namespace sorvane

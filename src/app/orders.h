// Sending the order being rung up to the kitchen and taking payment for the order on the counter:
// the result handlers of both requests, the payment key rule and the moves of the counter.
//
// The actions themselves are members of `PosApp` (send_to_kitchen, pay, settle_with_cash,
// settle_ticket); they are defined in orders.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api/api_error.h"
#include "api/records.h"
#include "app/action_guards.h"
#include "app/pos_app.h"

namespace sorvane {

inline constexpr std::string_view payment_cash = "cash";
inline constexpr std::string_view payment_card = "card";

inline constexpr std::string_view dine_in_needs_table_text = "Choose a table for a dine-in order.";
inline constexpr std::string_view cash_below_due_text = "The cash handed over is less than the amount due.";
inline constexpr std::string_view paid_in_full_text = "Paid in full.";

// The restaurant's currency decimals; 3 while no restaurant is loaded.
uint32_t currency_decimals(const PosApp& app);

// "Order {code} sent to the kitchen." and the sent order on the counter; the cart stays as sent.
void on_order_sent(PosApp& app, std::expected<Order, ApiError> result, vexa::Context<PosApp>& cx);

// The answer to a payment made with `method` under idempotency `key`. The open tickets always take
// the returned order; the counter, cart and cash input change only while the counter still holds
// the paid order. Any answer of the server retires the key; a failed exchange keeps it.
void on_payment(PosApp& app, std::expected<PaymentResult, ApiError> result, std::string_view method,
                std::string_view key, vexa::Context<PosApp>& cx);

// The idempotency key for paying `order` with `method` on `server`. The unconfirmed key of that
// order and method goes out again while the order still shows the paid amount the key was made
// at; otherwise a new key is made and remembered in its place.
std::string settle_payment_key(ActionGuards& guards, const Order& order, std::string_view method,
                               std::string_view server);
// The server took a payment of the order: every key kept for it is spent.
void confirm_payment(ActionGuards& guards, uint64_t order_id, std::string_view server);
// The server refused the attempt made with `key`: the key is spent, the next attempt gets a new one.
void retire_payment_key(ActionGuards& guards, std::string_view key);
// True when the failure is the server's own answer (a refusal, an ended session), so the attempt's
// outcome is known; false when the exchange failed, was cut or its answer could not be read.
bool payment_outcome_known(const ApiError& error);

// True while the cart must not change: an order made from it is on its way to the kitchen, or a
// ticket sits on the counter (the cart then is the order that was sent, or nothing).
bool cart_is_frozen(const PosApp& app);
// The order is on its way to the kitchen: what the cart takes is held back until it is answered.
bool order_is_sending(const PosApp& app);

// Leaves the counter for a new sale: a new cart with a new client id, the picker closed, the
// counter and table cleared, and the cash input emptied at the next render. Payment keys of
// attempts with an unknown outcome stay in the guards.
void leave_counter(PosApp& app);

}  // namespace sorvane

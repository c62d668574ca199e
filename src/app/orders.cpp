// Orders and payments: sending the cart to the kitchen, paying the order on the counter in cash or
// by card, and settling an open ticket.
#include "app/orders.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/request_runner.h"
#include "money.h"
#include "tickets.h"
#include "unicode/unicode.h"
#include "uuid.h"
#include "vexa-kit/input.h"

namespace sorvane {

namespace {

// Prices and amounts before any restaurant is loaded.
constexpr uint32_t signed_out_decimals = 3;

std::string server_of(const PosApp& app) { return app.session ? app.session->server() : std::string(); }

}  // namespace

uint32_t currency_decimals(const PosApp& app) {
  return app.bootstrap ? app.bootstrap->restaurant.currency_decimals : signed_out_decimals;
}

bool order_is_sending(const PosApp& app) {
  return app.guards.order_sending_in && app.guards.order_sending_in == app.session_life;
}

bool cart_is_frozen(const PosApp& app) { return order_is_sending(app) || app.ticket_on_counter.has_value(); }

void leave_counter(PosApp& app) {
  app.cart.clear();
  app.picker.reset();
  app.ticket_on_counter.reset();
  app.table_id.reset();
  app.clear_cash_input = true;
}

// ---- the kitchen ------------------------------------------------------------------------------------

void PosApp::send_to_kitchen(vexa::Context<PosApp>& cx) {
  auto clone = session_for_request(*this);
  if (!clone) return;
  if (cart.lines.empty()) return;
  // The cart of an order on the counter has been sent already; a click left over from before it
  // got there must not send it a second time.
  if (ticket_on_counter) return;
  bool dine_in = order_type == order_type_dine_in;
  if (dine_in && !table_id) {
    toast = Toast::error(std::string(dine_in_needs_table_text));
    cx.notify();
    return;
  }
  OrderRequest request = OrderRequest::from_cart(cart, device_id, order_type, dine_in ? table_id : std::nullopt);
  if (!begin_busy_request(*this, cx)) return;
  // Until the answer comes the cart is exactly what the kitchen is getting; changes to it would
  // otherwise vanish with the cart once the sent order has been paid.
  guards.order_sending_in = session_life;
  run_request(*this, cx,
              [session = std::move(*clone), request = std::move(request)] { return session.send_order(request); },
              on_order_sent);
}

void on_order_sent(PosApp& app, std::expected<Order, ApiError> result, vexa::Context<PosApp>& cx) {
  app.guards.order_sending_in.reset();
  apply_standard_result(app, std::move(result), cx, [&](Order order) {
    app.toast = Toast::success(fmt::format("Order {} sent to the kitchen.", order.code));
    upsert_open_ticket(app.open_tickets, order);
    app.ticket_on_counter = std::move(order);
  });
}

// ---- payment keys -----------------------------------------------------------------------------------

std::string settle_payment_key(ActionGuards& guards, const Order& order, std::string_view method,
                               std::string_view server) {
  auto& kept = guards.unconfirmed_payments;
  auto same_attempt = [&](const UnconfirmedPayment& entry) {
    return entry.order_id == order.id && entry.method == method && entry.server == server;
  };
  auto found = std::find_if(kept.begin(), kept.end(), same_attempt);
  // A changed paid amount means the server took some payment since the key was made, perhaps
  // this very one: what staff now see already counts it, so a new attempt needs a new key.
  if (found != kept.end() && found->paid_amount == order.paid_amount) return found->key;

  UnconfirmedPayment entry{new_uuid_v4(), std::string(method), order.id, std::string(server), order.paid_amount};
  if (found != kept.end()) {
    *found = entry;
  } else {
    kept.push_back(entry);
  }
  return entry.key;
}

void confirm_payment(ActionGuards& guards, uint64_t order_id, std::string_view server) {
  std::erase_if(guards.unconfirmed_payments, [&](const UnconfirmedPayment& entry) {
    return entry.order_id == order_id && entry.server == server;
  });
}

void retire_payment_key(ActionGuards& guards, std::string_view key) {
  std::erase_if(guards.unconfirmed_payments, [&](const UnconfirmedPayment& entry) { return entry.key == key; });
}

bool payment_outcome_known(const ApiError& error) { return error.kind() != ApiError::Kind::Failed; }

// ---- payments ---------------------------------------------------------------------------------------

void PosApp::pay(std::string method, std::optional<int64_t> tendered, vexa::Context<PosApp>& cx) {
  if (!ticket_on_counter) return;
  auto clone = session_for_request(*this);
  if (!clone) return;
  Order order = *ticket_on_counter;
  std::string key = settle_payment_key(guards, order, method, clone->server());
  PaymentRequest request{method, key, std::nullopt};
  if (tendered) request.tendered = format_money(*tendered, currency_decimals(*this));
  if (!begin_busy_request(*this, cx)) return;
  run_request(
      *this, cx,
      [session = std::move(*clone), order = std::move(order), request = std::move(request)] {
        return session.pay_order(order, request);
      },
      [method = std::move(method), key = std::move(key)](PosApp& app, std::expected<PaymentResult, ApiError> result,
                                                         vexa::Context<PosApp>& ucx) {
        on_payment(app, std::move(result), method, key, ucx);
      });
}

void PosApp::settle_with_cash(vexa::Context<PosApp>& cx) {
  if (!ticket_on_counter) return;
  std::string text = cash_input.read(cx.app()).value();
  if (unicode::trim_white_space(text).empty()) {
    pay(std::string(payment_cash), std::nullopt, cx);
    return;
  }
  uint32_t decimals = currency_decimals(*this);
  std::optional<int64_t> amount = parse_money(text, decimals);
  if (!amount) {
    toast = Toast::error(fmt::format("Type the cash as a number with up to {} decimals.", decimals));
    cx.notify();
    return;
  }
  if (*amount < ticket_on_counter->amount_due) {
    toast = Toast::error(std::string(cash_below_due_text));
    cx.notify();
    return;
  }
  pay(std::string(payment_cash), *amount, cx);
}

void on_payment(PosApp& app, std::expected<PaymentResult, ApiError> result, std::string_view method,
                std::string_view key, vexa::Context<PosApp>& cx) {
  // A refusal is as definite as a payment: the server has decided what the key asked, and a server
  // that keeps refusals under their key would refuse every later attempt that reuses it.
  if (!result && payment_outcome_known(result.error())) retire_payment_key(app.guards, key);
  apply_standard_result(app, std::move(result), cx, [&](PaymentResult paid) {
    confirm_payment(app.guards, paid.order.id, server_of(app));
    upsert_open_ticket(app.open_tickets, paid.order);
    if (method == payment_cash) app.load_current_shift(cx);

    // Staff may have moved on while the payment ran (a new sale, another ticket): the answer then
    // only updates the ticket list and says what happened.
    bool on_counter = app.ticket_on_counter && app.ticket_on_counter->id == paid.order.id;
    if (paid.order.amount_due > 0) {
      app.toast = Toast::success(fmt::format("Paid. Still due: {}.", app.format_price(paid.order.amount_due)));
      if (on_counter) app.ticket_on_counter = std::move(paid.order);
      return;
    }
    app.toast = Toast::success(paid.change_due > 0
                                   ? fmt::format("Paid in full. Change due: {}.", app.format_price(paid.change_due))
                                   : std::string(paid_in_full_text));
    if (on_counter) leave_counter(app);
  });
}

void PosApp::settle_ticket(Order order, vexa::Context<PosApp>& cx) {
  leave_counter(*this);
  ticket_on_counter = std::move(order);
  tab = Tab::menu;
  toast.reset();
  cx.notify();
}

}  // namespace sorvane

// What the order, payment and drawer actions remember between a request and its answer so that a
// late or repeated answer can do no harm: the payment keys the server has not confirmed yet (no
// order is charged twice), the order on its way to the kitchen (the cart stays as it was sent) and
// the history of the drawer state (a quiet reload never overwrites something newer).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"

namespace sorvane {

struct SessionLife;

// A payment attempt whose outcome the till does not know (the exchange failed, was cut, its answer
// was unreadable or came too late): its key goes out again for the same order and method until the
// server answers an attempt, or until the order as staff see it shows a paid amount other than the
// one the attempt started from.
struct UnconfirmedPayment {
  std::string key;     // version-4 UUID, 36 lower-case characters
  std::string method;  // "cash" or "card"
  uint64_t order_id = 0;
  std::string server;       // the session's server address: ids mean nothing on another server
  int64_t paid_amount = 0;  // the order's paid amount when the attempt was made
  friend bool operator==(const UnconfirmedPayment&, const UnconfirmedPayment&) = default;
};

// Every drawer change made here ticks `clock`; a quiet reload remembers the tick it started at and
// the drawer state it saw, and its answer is applied only when nothing newer came in meanwhile.
struct DrawerWatch {
  uint64_t clock = 0;
  uint64_t last_replaced = 0;        // tick of the last open or close answer (or noted bootstrap)
  uint64_t last_reload_applied = 0;  // tick at which a reload answer was last applied
  uint64_t last_reload_started = 0;  // start tick of that reload
  std::optional<Shift> last_reload_value;  // the drawer state that reload left
};

struct ActionGuards {
  std::vector<UnconfirmedPayment> unconfirmed_payments;
  // The session life in which an order is on its way to the kitchen; none when no send runs.
  // While it equals the current life the cart is frozen: it is exactly what is being sent.
  std::shared_ptr<SessionLife> order_sending_in;
  DrawerWatch drawer;
};

}  // namespace sorvane

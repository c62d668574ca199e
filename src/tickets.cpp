// Pure rules over `Order` records; they run on the UI thread on every build of the tickets pane.
#include "tickets.h"

#include <algorithm>

#include <fmt/format.h>

namespace sorvane {
namespace {

constexpr int64_t minutes_per_hour = 60;
constexpr int64_t minutes_per_day = 24 * 60;

// Elapsed minutes as text; a negative age reads as "0 min". Hours keep the leftover minutes (135
// gives "2 h 15 min", 120 gives "2 h"), while days are whole and rounded down (1500 gives "1 day",
// 4319 gives "2 days").
std::string age_text(int64_t elapsed) {
  const int64_t minutes = std::max<int64_t>(elapsed, 0);
  if (elapsed < minutes_per_hour) return fmt::format("{} min", minutes);
  if (elapsed < minutes_per_day) {
    const int64_t hours = minutes / minutes_per_hour;
    const int64_t rest = minutes - hours * minutes_per_hour;
    return rest == 0 ? fmt::format("{} h", hours) : fmt::format("{} h {} min", hours, rest);
  }
  if (elapsed < 2 * minutes_per_day) return "1 day";
  return fmt::format("{} days", minutes / minutes_per_day);
}

}  // namespace

// Keeps only orders with something still due. A known order is replaced in place, so the list
// keeps its order; a new one goes to the end; a paid-off order is removed, or never added if
// unknown.
void upsert_open_ticket(std::vector<Order>& open_tickets, const Order& order) {
  const auto it = std::find_if(open_tickets.begin(), open_tickets.end(),
                               [&](const Order& o) { return o.id == order.id; });
  if (it == open_tickets.end()) {
    if (order.amount_due > 0) open_tickets.push_back(order);
  } else if (order.amount_due > 0) {
    *it = order;
  } else {
    open_tickets.erase(it);
  }
}

void retain_open_tickets(std::vector<Order>& orders) {
  // The same rule as `upsert_open_ticket`: nothing due means the ticket is closed.
  std::erase_if(orders, [](const Order& o) { return o.amount_due <= 0; });
}

std::string ticket_subtitle(const Order& order) {
  // Summed in 64 bits: the server's counts are 32-bit each, so no order can overflow the sum.
  uint64_t count = 0;
  for (const OrderItem& item : order.items) count += item.quantity;
  // No items leaves the count empty, so the subtitle may be only the age, or empty when no age is
  // known.
  std::string count_part;
  if (count == 1) {
    count_part = "1 item";
  } else if (count > 1) {
    count_part = fmt::format("{} items", count);
  }
  if (!order.elapsed_minutes) return count_part;
  const std::string age = age_text(*order.elapsed_minutes);
  return count_part.empty() ? age : count_part + " \u00B7 " + age;
}

std::string order_caption(const Order& order) {
  // A table label wins even when empty; a customer name counts only when not empty.
  if (order.table) return order.table->label;
  if (order.customer_name && !order.customer_name->empty()) return *order.customer_name;
  if (order.type_label) return *order.type_label;
  return {};
}

std::vector<std::string> collect_item_previews(std::span<const OrderItem> items) {
  std::vector<std::string> previews;
  previews.reserve(items.size());
  for (const OrderItem& item : items) {
    // A dish without a name still shows its quantity, as "2 × ".
    previews.push_back(fmt::format("{} \u00D7 {}", item.quantity, item.name.value_or("")));
  }
  return previews;
}

std::vector<std::string> collect_item_modifier_names(const OrderItem& item) {
  std::vector<std::string> names;
  for (const OrderItemModifier& modifier : item.modifiers) {
    // Modifiers without a name are skipped; the rest keep their order.
    if (modifier.name) names.push_back(*modifier.name);
  }
  return names;
}

}  // namespace sorvane

/*
 * Checks the rules that keep a list of open tickets (only orders with something still due) and the
 * texts that describe a ticket. The helpers build bare orders and reduce a list to its ids in
 * order. Each table-driven test rebuilds its input for every case, so no case sees another's
 * changes.
 */
#include "tickets.h"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

// Only id, code and amount due are set. For example, order(3, 300) gets the code "A3".
Order order(uint64_t id, int64_t due) {
  Order o;
  o.id = id;
  o.code = "A" + std::to_string(id);
  o.amount_due = due;
  return o;
}

std::vector<uint64_t> ids(const std::vector<Order>& orders) {
  std::vector<uint64_t> out;
  for (const Order& o : orders) out.push_back(o.id);
  return out;
}

TEST(Tickets, Upsert) {
  struct Case {
    const char* what;
    Order order;
    std::vector<uint64_t> ids;
    // Zero means "don't check". In the paid case the list shrinks to {1, 3}, so position 2 holds
    // order 3.
    int64_t due_at_position_2;
  };
  // A new id is appended only when its amount is above zero. A known id is replaced where it
  // stands, or dropped once nothing is due.
  const Case cases[] = {
      {"new id, nothing due", order(9, 0), {1, 2, 3}, 200},
      {"new id, negative due", order(9, -100), {1, 2, 3}, 200},
      {"new id, due", order(9, 50), {1, 2, 3, 9}, 200},
      {"known id, due: replaced in place", order(2, 500), {1, 2, 3}, 500},
      {"known id, paid: removed", order(2, 0), {1, 3}, 0},
  };
  for (const Case& c : cases) {
    std::vector<Order> list = {order(1, 100), order(2, 200), order(3, 300)};
    upsert_open_ticket(list, c.order);
    EXPECT_EQ(ids(list), c.ids) << c.what;
    if (c.due_at_position_2 != 0) {
      EXPECT_EQ(list[1].amount_due, c.due_at_position_2) << c.what;
    }
  }
}

// With repeated ids, only the first match is changed or removed. After the removal, the second 7
// (300) moves up to position 2.
TEST(Tickets, UpsertTouchesOnlyTheFirstOfDuplicates) {
  std::vector<Order> list = {order(1, 100), order(7, 200), order(7, 300)};
  upsert_open_ticket(list, order(7, 999));
  EXPECT_EQ(list[1].amount_due, 999);
  EXPECT_EQ(list[2].amount_due, 300);
  upsert_open_ticket(list, order(7, 0));
  ASSERT_EQ(ids(list), (std::vector<uint64_t>{1, 7}));
  EXPECT_EQ(list[1].amount_due, 300);
}

TEST(Tickets, RetainKeepsOnlyAmountsDue) {
  // Entries of zero or below are dropped. The rest keep their order, duplicates included.
  std::vector<Order> list = {order(1, 0), order(2, 5), order(3, -1), order(2, 7), order(4, 1)};
  retain_open_tickets(list);
  EXPECT_EQ(ids(list), (std::vector<uint64_t>{2, 2, 4}));
}

TEST(Tickets, Subtitle) {
  struct Case {
    std::vector<uint32_t> quantities;
    std::optional<int64_t> elapsed;
    const char* subtitle;
  };
  // The item count sums the quantities, and the two parts are joined by a middle dot. Minutes
  // become hours past 59 and whole days from 1440 (2879 is still 1 day). Negative minutes show as
  // 0. An empty count with no time gives "".
  const Case cases[] = {
      {{1, 2}, 5, "3 items \u00B7 5 min"},
      {{1}, std::nullopt, "1 item"},
      {{}, 90, "1 h 30 min"},
      {{}, 120, "2 h"},
      {{}, 59, "59 min"},
      {{}, 0, "0 min"},
      {{}, 1439, "23 h 59 min"},
      {{}, 1440, "1 day"},
      {{}, 2879, "1 day"},
      {{}, 2880, "2 days"},
      {{}, 4319, "2 days"},
      {{}, -3, "0 min"},
      {{}, std::numeric_limits<int64_t>::min(), "0 min"},
      {{}, std::numeric_limits<int64_t>::max(), "6405119470038038 days"},
      {{0, 0}, std::nullopt, ""},
      // Counted in 64 bits: two maximal counts do not wrap around to a small number.
      {{4294967295u, 4294967295u}, std::nullopt, "8589934590 items"},
  };
  for (const Case& c : cases) {
    Order o = order(1, 100);
    for (uint32_t q : c.quantities) o.items.push_back(OrderItem{.quantity = q});
    o.elapsed_minutes = c.elapsed;
    EXPECT_EQ(ticket_subtitle(o), c.subtitle);
  }
}

TEST(Tickets, Caption) {
  struct Case {
    std::optional<std::string> table;
    std::optional<std::string> customer;
    std::optional<std::string> type;
    const char* caption;
  };
  // A table that is present wins even when empty. An empty customer falls through to the type.
  const Case cases[] = {
      {"T4", "Ana", "Takeaway", "T4"},
      {"", "Ana", "Takeaway", ""},
      {std::nullopt, "", "Takeaway", "Takeaway"},
      {std::nullopt, "Ana", std::nullopt, "Ana"},
      {std::nullopt, std::nullopt, "", ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Order o = order(1, 100);
    if (c.table) o.table = OrderTable{*c.table};
    o.customer_name = c.customer;
    o.type_label = c.type;
    EXPECT_EQ(order_caption(o), c.caption);
  }
}

TEST(Tickets, ItemPreviews) {
  const std::vector<OrderItem> items = {
      OrderItem{.name = "Soup", .quantity = 2},
      OrderItem{.name = std::nullopt, .quantity = 1},
  };
  // A missing name leaves nothing after the multiplication sign.
  EXPECT_EQ(collect_item_previews(items), (std::vector<std::string>{"2 \u00D7 Soup", "1 \u00D7 "}));
  EXPECT_TRUE(collect_item_previews({}).empty());
}

}  // namespace
}  // namespace sorvane

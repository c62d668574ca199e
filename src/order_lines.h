// Order lines and the modifier picker: the `Cart` being rung up (lines merged by dish and chosen
// modifiers, quantities 1 to 99, a client id for the order request) and the `PickerState` of a dish
// with modifier groups, with its start choices, toggle rule and the line it makes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"

namespace sorvane {

// A line never holds more than this many of one dish.
inline constexpr uint32_t max_line_quantity = 99;

struct OrderLine {
  std::string name;
  std::vector<uint64_t> modifier_ids;      // ascending
  std::vector<std::string> modifier_names;  // in picker order
  std::optional<std::string> image;
  uint64_t menu_item_id = 0;
  int64_t unit_price = 0;
  uint32_t quantity = 1;

  // A dish without modifier groups as a line of one.
  static OrderLine from_dish(const MenuItem& dish);

  // "{menu_item_id}-{modifier ids joined by _}", how the panel's plus and minus buttons name a line.
  std::string key() const;
  // The same dish with the same chosen modifiers.
  bool same_line(const OrderLine& other) const;
  // Unit price × quantity, clamped to the amount range.
  int64_t total() const;

  friend bool operator==(const OrderLine&, const OrderLine&) = default;
};

struct Cart {
  std::vector<OrderLine> lines;
  std::string client_id;

  // No lines and a fresh client id.
  Cart();

  // Starts over: no lines, and a new client id for the next order.
  void clear();
  // Merges into the same line (quantity capped at 99) or appends.
  void add_line(OrderLine line);
  void increment_line(std::string_view key);
  // A line that reaches quantity 0 goes.
  void decrement_line(std::string_view key);

  // How many dishes the cart holds (the sum of the quantities).
  uint64_t item_count() const;
  // How many of one dish the cart holds, whatever the modifiers.
  uint64_t quantity_of(uint64_t menu_item_id) const;
  // The sum of the line totals, clamped to the amount range: server prices can be anything.
  int64_t subtotal() const;
};

// The modifier groups of a dish, in the order of its group ids, each once; ids naming no group are
// passed over.
std::vector<ModifierGroup> collect_dish_groups(const MenuItem& dish, std::span<const ModifierGroup> modifier_groups);
// The start choices: each group's defaults, at most max_select of them (1 when there is no limit).
std::vector<uint64_t> collect_default_modifiers(std::span<const ModifierGroup> groups);
// The chosen modifiers in picker order (groups in order, modifiers in order).
std::vector<Modifier> collect_selected_modifiers(std::span<const ModifierGroup> groups,
                                                 std::span<const uint64_t> selected);
std::vector<std::string> collect_modifier_names(std::span<const Modifier> modifiers);
// One request line per cart line, in cart order.
std::vector<OrderLineRequest> collect_line_requests(const Cart& cart);

struct PickerState {
  MenuItem item;
  std::vector<ModifierGroup> groups;
  std::vector<uint64_t> selected;  // in the order chosen

  // The picker for a dish, with its groups looked up in the menu's groups and their defaults chosen.
  static PickerState open(const MenuItem& dish, std::span<const ModifierGroup> modifier_groups);

  void toggle_modifier(uint64_t group_id, uint64_t modifier_id);
  OrderLine to_order_line() const;
  // Every group holds at least its minimum of choices, so the line may be added.
  bool meets_minimums() const;
};

}  // namespace sorvane

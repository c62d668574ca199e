// Cart and picker rules, run on the UI thread on `PosApp`'s own cart and picker. Prices are the
// server's amounts: a dish price plus modifier deltas is summed with saturation, never wrapped.
#include "order_lines.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "money.h"
#include "uuid.h"

namespace sorvane {
namespace {

bool contains(std::span<const uint64_t> ids, uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

bool group_has_modifier(const ModifierGroup& group, uint64_t id) {
  return std::any_of(group.modifiers.begin(), group.modifiers.end(), [&](const Modifier& m) { return m.id == id; });
}

// The pointer aims into `lines` and goes stale once the vector grows or loses an element; each
// caller here uses it before the vector changes.
OrderLine* find_line(std::vector<OrderLine>& lines, std::string_view key) {
  const auto it = std::find_if(lines.begin(), lines.end(), [&](const OrderLine& l) { return l.key() == key; });
  return it == lines.end() ? nullptr : &*it;
}

}  // namespace

// ---- order lines -------------------------------------------------------------------------------

OrderLine OrderLine::from_dish(const MenuItem& dish) {
  OrderLine line;
  line.name = dish.name;
  line.image = dish.image;
  line.menu_item_id = dish.id;
  line.unit_price = dish.price;
  line.quantity = 1;
  return line;
}

// Dish 12 with modifiers 3 and 7 gives "12-3_7", with none "12-"; the ids are ascending, so the
// same choices always make the same key.
std::string OrderLine::key() const { return fmt::format("{}-{}", menu_item_id, fmt::join(modifier_ids, "_")); }

bool OrderLine::same_line(const OrderLine& other) const {
  // Exact vector comparison; it matches regardless of picking order only because to_order_line
  // sorts the ids.
  return menu_item_id == other.menu_item_id && modifier_ids == other.modifier_ids;
}

// For example 250 × 3 gives 750; a product past the int64_t range stays at its limit.
int64_t OrderLine::total() const { return saturating_mul(unit_price, static_cast<int64_t>(quantity)); }

// ---- cart --------------------------------------------------------------------------------------

Cart::Cart() : client_id(new_uuid_v4()) {}

// Assigning a new Cart both empties the lines and draws a new client id through the constructor.
void Cart::clear() { *this = Cart(); }

void Cart::add_line(OrderLine line) {
  // Only the first matching line is merged into; the incoming line's price and names are dropped
  // and the existing ones kept.
  const auto it = std::find_if(lines.begin(), lines.end(), [&](const OrderLine& l) { return l.same_line(line); });
  if (it == lines.end()) {
    lines.push_back(std::move(line));
    return;
  }
  // Summed in 64 bits so two large quantities cannot wrap below the cap.
  const uint64_t sum = uint64_t{it->quantity} + line.quantity;
  // For example 98 + 5 gives 103, stored as 99.
  it->quantity = static_cast<uint32_t>(std::min<uint64_t>(sum, max_line_quantity));
}

void Cart::increment_line(std::string_view key) {
  if (OrderLine* line = find_line(lines, key)) {
    line->quantity = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{line->quantity} + 1, max_line_quantity));
  }
}

void Cart::decrement_line(std::string_view key) {
  OrderLine* line = find_line(lines, key);
  if (!line) return;
  // A line at 1 drops to 0; the erase then removes every zero-quantity line in the cart, not only
  // this one.
  if (line->quantity > 0) --line->quantity;
  std::erase_if(lines, [](const OrderLine& l) { return l.quantity == 0; });
}

uint64_t Cart::item_count() const {
  uint64_t count = 0;
  for (const OrderLine& line : lines) count += line.quantity;
  return count;
}

// A dish in two lines with different modifiers, 2 and 3, counts 5.
uint64_t Cart::quantity_of(uint64_t menu_item_id) const {
  uint64_t count = 0;
  for (const OrderLine& line : lines) {
    if (line.menu_item_id == menu_item_id) count += line.quantity;
  }
  return count;
}

int64_t Cart::subtotal() const {
  int64_t sum = 0;
  for (const OrderLine& line : lines) sum = saturating_add(sum, line.total());
  return sum;
}

// ---- picker ------------------------------------------------------------------------------------

std::vector<ModifierGroup> collect_dish_groups(const MenuItem& dish, std::span<const ModifierGroup> modifier_groups) {
  std::vector<ModifierGroup> groups;
  for (uint64_t id : dish.modifier_group_ids) {
    // A group the dish lists twice is still one group: one default, one charge, one id sent.
    if (std::any_of(groups.begin(), groups.end(), [&](const ModifierGroup& g) { return g.id == id; })) continue;
    // The first menu group with that id is copied in; an id naming no group adds nothing.
    const auto it = std::find_if(modifier_groups.begin(), modifier_groups.end(),
                                 [&](const ModifierGroup& g) { return g.id == id; });
    if (it != modifier_groups.end()) groups.push_back(*it);
  }
  return groups;
}

std::vector<uint64_t> collect_default_modifiers(std::span<const ModifierGroup> groups) {
  std::vector<uint64_t> selected;
  for (const ModifierGroup& group : groups) {
    // A limit of 0 is treated as 1 here, unlike toggle_modifier where 0 allows any number; a group
    // allowing 2 with three defaults starts with the first two.
    const uint32_t limit = group.max_select == 0 ? 1 : group.max_select;
    uint32_t taken = 0;
    for (const Modifier& modifier : group.modifiers) {
      if (taken == limit) break;
      if (!modifier.is_default) continue;
      selected.push_back(modifier.id);
      ++taken;
    }
  }
  return selected;
}

std::vector<Modifier> collect_selected_modifiers(std::span<const ModifierGroup> groups,
                                                 std::span<const uint64_t> selected) {
  std::vector<Modifier> chosen;
  // The result follows group and modifier order, not the order in `selected`; ids found in no
  // group are left out.
  for (const ModifierGroup& group : groups) {
    for (const Modifier& modifier : group.modifiers) {
      if (contains(selected, modifier.id)) chosen.push_back(modifier);
    }
  }
  return chosen;
}

std::vector<std::string> collect_modifier_names(std::span<const Modifier> modifiers) {
  std::vector<std::string> names;
  names.reserve(modifiers.size());
  for (const Modifier& modifier : modifiers) names.push_back(modifier.name);
  return names;
}

PickerState PickerState::open(const MenuItem& dish, std::span<const ModifierGroup> modifier_groups) {
  PickerState picker;
  picker.item = dish;
  picker.groups = collect_dish_groups(dish, modifier_groups);
  picker.selected = collect_default_modifiers(picker.groups);
  return picker;
}

void PickerState::toggle_modifier(uint64_t group_id, uint64_t modifier_id) {
  const auto group = std::find_if(groups.begin(), groups.end(), [&](const ModifierGroup& g) { return g.id == group_id; });
  if (group == groups.end()) return;
  if (contains(selected, modifier_id)) {
    std::erase(selected, modifier_id);
    return;
  }
  // A single-choice group works as a radio set: the group's other choices go and this one takes
  // their place.
  if (group->max_select == 1) {
    std::erase_if(selected, [&](uint64_t id) { return group_has_modifier(*group, id); });
    selected.push_back(modifier_id);
    return;
  }
  const auto chosen_here = std::count_if(selected.begin(), selected.end(),
                                         [&](uint64_t id) { return group_has_modifier(*group, id); });
  // Here 0 means no limit; with a limit of 2 and two already chosen in the group, a third tap is
  // ignored.
  if (group->max_select == 0 || static_cast<uint64_t>(chosen_here) < group->max_select) selected.push_back(modifier_id);
}

OrderLine PickerState::to_order_line() const {
  // The modifiers come in picker order, so the names match the panel, while the ids are sorted
  // afterwards for key and same_line.
  const std::vector<Modifier> chosen = collect_selected_modifiers(groups, selected);
  OrderLine line = OrderLine::from_dish(item);
  for (const Modifier& modifier : chosen) {
    line.modifier_ids.push_back(modifier.id);
    // For example a 500 dish with deltas 50 and 100 gives 650; a negative delta lowers the price.
    line.unit_price = saturating_add(line.unit_price, modifier.price_delta);
  }
  std::sort(line.modifier_ids.begin(), line.modifier_ids.end());
  line.modifier_names = collect_modifier_names(chosen);
  return line;
}

bool PickerState::meets_minimums() const {
  return std::all_of(groups.begin(), groups.end(), [&](const ModifierGroup& group) {
    // Counts the group's modifiers that are selected; a min_select of 0 is always met.
    const auto chosen = std::count_if(group.modifiers.begin(), group.modifiers.end(),
                                      [&](const Modifier& m) { return contains(selected, m.id); });
    return static_cast<uint64_t>(chosen) >= group.min_select;
  });
}

// ---- order request -----------------------------------------------------------------------------

std::vector<OrderLineRequest> collect_line_requests(const Cart& cart) {
  std::vector<OrderLineRequest> items;
  items.reserve(cart.lines.size());
  // The request line carries only the dish, quantity and sorted modifier ids; prices and names
  // stay on the till.
  for (const OrderLine& line : cart.lines) items.push_back({line.menu_item_id, line.quantity, line.modifier_ids});
  return items;
}

OrderRequest OrderRequest::from_cart(const Cart& cart, std::string_view device_id, std::string_view order_type,
                                     std::optional<uint64_t> table_id) {
  OrderRequest request;
  // The cart's client id is sent as is, so every request from one cart carries the same id until
  // clear draws a new one.
  request.client_id = cart.client_id;
  request.device_id = std::string(device_id);
  request.type = std::string(order_type);
  request.table_id = table_id;
  request.items = collect_line_requests(cart);
  return request;
}

}  // namespace sorvane

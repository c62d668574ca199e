/*
 * Checks the cart and modifier-picker rules: an order line's key joins its dish id and modifier
 * ids, lines with equal keys merge into one capped quantity, plus and minus find lines by key, and
 * totals and sums clamp instead of wrapping. PickerState opens a dish with its default choices,
 * toggles modifiers within each group's maximum, checks minimums and builds the line the cart
 * merges on; OrderRequest is built from a finished cart. The picker sorts modifier ids, so equal
 * choices made in any order give one key and merge.
 */
#include "order_lines.h"

#include <limits>

#include <gtest/gtest.h>

namespace sorvane {
namespace {

// Builds a line directly, without the picker, with quantity 1 and price 100 unless given.
OrderLine line_of(uint64_t dish, std::vector<uint64_t> modifiers, uint32_t quantity = 1, int64_t price = 100) {
  OrderLine line;
  line.name = "Dish " + std::to_string(dish);
  line.menu_item_id = dish;
  line.modifier_ids = std::move(modifiers);
  line.unit_price = price;
  line.quantity = quantity;
  return line;
}

Modifier modifier(uint64_t id, int64_t delta = 0, bool is_default = false) {
  return Modifier{.id = id, .name = "M" + std::to_string(id), .price_delta = delta, .is_default = is_default};
}

ModifierGroup group(uint64_t id, uint32_t max_select, std::vector<Modifier> modifiers) {
  return ModifierGroup{.id = id, .name = "G" + std::to_string(id), .max_select = max_select,
                       .modifiers = std::move(modifiers)};
}

TEST(OrderLines, Keys) {
  // The key is the dish id, a dash, then the modifier ids joined by underscores; no modifiers
  // leaves a trailing dash, and the largest id prints in full.
  EXPECT_EQ(line_of(12, {3, 5}).key(), "12-3_5");
  EXPECT_EQ(line_of(7, {}).key(), "7-");
  EXPECT_EQ(line_of(std::numeric_limits<uint64_t>::max(), {0}).key(), "18446744073709551615-0");
}

TEST(OrderLines, AddMergesByDishAndModifiersAndCaps) {
  struct Case {
    const char* what;
    uint32_t existing;
    uint32_t added;
    uint32_t result;
  };
  // The quantity caps at 99: 98 + 1 reaches it, 99 + 1 stays, and adding the uint32 maximum does
  // not wrap to a small number.
  const Case cases[] = {
      {"plain merge", 1, 1, 2},
      {"reaches the cap", 98, 1, 99},
      {"stays at the cap", 99, 1, 99},
      {"large sums do not wrap", 99, std::numeric_limits<uint32_t>::max(), 99},
  };
  for (const Case& c : cases) {
    Cart cart;
    cart.add_line(line_of(12, {3, 5}, c.existing, 100));
    cart.add_line(line_of(1, {}));
    cart.add_line(line_of(12, {3, 5}, c.added, 250));  // a later price does not replace the line's
    ASSERT_EQ(cart.lines.size(), 2u) << c.what;
    EXPECT_EQ(cart.lines[0].quantity, c.result) << c.what;
    EXPECT_EQ(cart.lines[0].unit_price, 100) << c.what;
  }
  // A different modifier set or a different dish each make a separate line.
  Cart cart;
  cart.add_line(line_of(12, {3}));
  cart.add_line(line_of(12, {3, 5}));
  cart.add_line(line_of(13, {3}));
  EXPECT_EQ(cart.lines.size(), 3u);
}

TEST(OrderLines, PlusAndMinus) {
  Cart cart;
  const std::string client_id = cart.client_id;
  // This line is at the cap of 99, so the increment below leaves it there.
  cart.add_line(line_of(7, {}, 99));
  cart.add_line(line_of(8, {1}, 1));
  cart.increment_line("7-");
  EXPECT_EQ(cart.lines[0].quantity, 99u);
  cart.increment_line("8-1");
  EXPECT_EQ(cart.lines[1].quantity, 2u);
  // Unknown keys are ignored by both plus and minus.
  cart.increment_line("9-");  // no such line
  cart.decrement_line("9-");
  EXPECT_EQ(cart.lines.size(), 2u);
  cart.decrement_line("7-");
  EXPECT_EQ(cart.lines[0].quantity, 98u);
  cart.decrement_line("8-1");
  // Minus on a quantity of 1 removes the line; no edit changes the cart's client id.
  cart.decrement_line("8-1");
  ASSERT_EQ(cart.lines.size(), 1u);
  cart.lines[0].quantity = 1;
  cart.decrement_line("7-");
  EXPECT_TRUE(cart.lines.empty());
  EXPECT_EQ(cart.client_id, client_id);
}

TEST(OrderLines, ClearGivesANewClientId) {
  Cart cart;
  const std::string first = cart.client_id;
  cart.clear();
  EXPECT_NE(cart.client_id, first);
  // A cleared cart has a fresh 36-character client id and no lines.
  EXPECT_EQ(cart.client_id.size(), 36u);
  EXPECT_TRUE(cart.lines.empty());
}

TEST(OrderLines, LineTotalSaturates) {
  // The total is unit price times quantity, clamped: 99 times half the maximum clamps to the
  // maximum, and likewise at the minimum.
  EXPECT_EQ(line_of(1, {}, 3, 250).total(), 750);
  EXPECT_EQ(line_of(1, {}, 99, std::numeric_limits<int64_t>::max() / 2).total(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(line_of(1, {}, 99, std::numeric_limits<int64_t>::min() / 2).total(), std::numeric_limits<int64_t>::min());
}

TEST(OrderLines, CartSums) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* what;
    std::vector<OrderLine> lines;
    int64_t subtotal;
    uint64_t items;
    uint64_t of_dish_12;
  };
  // Subtotal sums line totals with clamping, item_count sums quantities, and quantity_of(12) adds
  // dish 12 across lines with any modifiers (2 + 3 = 5); in the last case the first line clamps to
  // max on its own before -100 is added, giving max - 100.
  const Case cases[] = {
      {"empty", {}, 0, 0, 0},
      {"two lines, 2 and 1", {line_of(12, {3}, 2, 450), line_of(7, {}, 1, 100)}, 1000, 3, 2},
      {"one dish on lines with other modifiers", {line_of(12, {3}, 2), line_of(12, {}, 3), line_of(7, {}, 4)}, 900, 9, 5},
      // Line totals that each fit but whose sum does not: clamped, never wrapped to a negative.
      {"sum past the top", {line_of(1, {}, 1, max - 5), line_of(2, {}, 2, 100)}, max, 3, 0},
      {"sum past the bottom", {line_of(1, {}, 1, min + 5), line_of(2, {}, 1, -100)}, min, 2, 0},
      {"back from a clamped line", {line_of(1, {}, 99, max / 2), line_of(2, {}, 1, -100)}, max - 100, 100, 0},
  };
  for (const Case& c : cases) {
    Cart cart;
    cart.lines = c.lines;
    EXPECT_EQ(cart.subtotal(), c.subtotal) << c.what;
    EXPECT_EQ(cart.item_count(), c.items) << c.what;
    EXPECT_EQ(cart.quantity_of(12), c.of_dish_12) << c.what;
  }
}

class Picker : public ::testing::Test {
 protected:
  // Group 10 allows one choice with default 1, group 20 two with no defaults, group 30 has a
  // maximum of 0 (no limit when toggling) with two defaults, and group 40 a maximum of 3 with four
  // defaults.
  std::vector<ModifierGroup> groups = {
      group(10, 1, {modifier(1, 50, true), modifier(2, 80)}),
      group(20, 2, {modifier(3, 10), modifier(4, 20), modifier(5, 30)}),
      group(30, 0, {modifier(6, -40, true), modifier(7, 0, true), modifier(8)}),
      group(40, 3, {modifier(9, 0, true), modifier(11, 0, true), modifier(12, 0, true), modifier(13, 0, true)}),
  };
  // The dish names group 99, which no group has; it is skipped.
  MenuItem dish{.id = 12, .name = "Burger", .price = 1000, .modifier_group_ids = {10, 99, 20, 30, 40},
                .image = "burger.jpg"};
};

TEST_F(Picker, StartState) {
  const PickerState picker = PickerState::open(dish, groups);
  ASSERT_EQ(picker.groups.size(), 4u);  // id 99 names no group
  EXPECT_EQ(picker.groups[1].id, 20u);
  // max 0 starts with one default; max 3 with the first three of four.
  EXPECT_EQ(picker.selected, (std::vector<uint64_t>{1, 6, 9, 11, 12}));
  EXPECT_TRUE(PickerState::open(dish, {}).groups.empty());
}

TEST_F(Picker, AGroupListedTwiceIsOneGroup) {
  // Repeated group ids collapse to one group, kept in first-seen order.
  dish.modifier_group_ids = {10, 20, 10, 10};
  PickerState picker = PickerState::open(dish, groups);
  ASSERT_EQ(picker.groups.size(), 2u);
  EXPECT_EQ(picker.groups[0].id, 10u);
  EXPECT_EQ(picker.groups[1].id, 20u);
  EXPECT_EQ(picker.selected, (std::vector<uint64_t>{1})) << "one default for the group";
  picker.toggle_modifier(20, 3);
  const OrderLine line = picker.to_order_line();
  EXPECT_EQ(line.modifier_ids, (std::vector<uint64_t>{1, 3})) << "each modifier sent once";
  EXPECT_EQ(line.modifier_names, (std::vector<std::string>{"M1", "M3"}));
  EXPECT_EQ(line.unit_price, 1000 + 50 + 10) << "each modifier charged once";
}

TEST_F(Picker, ToggleRules) {
  struct Step {
    uint64_t group;
    uint64_t modifier;
    std::vector<uint64_t> selected;
  };
  const Step steps[] = {
      {10, 2, {6, 9, 11, 12, 2}},         // max 1: B replaces A
      {10, 2, {6, 9, 11, 12}},            // tapping B again leaves no choice
      {20, 3, {6, 9, 11, 12, 3}},
      {20, 4, {6, 9, 11, 12, 3, 4}},
      {20, 5, {6, 9, 11, 12, 3, 4}},      // max 2 already held: ignored
      {20, 3, {6, 9, 11, 12, 4}},         // un-choosing always works
      {30, 7, {6, 9, 11, 12, 4, 7}},      // no limit
      {30, 8, {6, 9, 11, 12, 4, 7, 8}},
      {99, 2, {6, 9, 11, 12, 4, 7, 8}},   // unknown group
      {40, 13, {6, 9, 11, 12, 4, 7, 8}},  // max 3 held
  };
  // Toggling 1 off and on again moves it to the end of the selection, so new choices are appended
  // after the start defaults.
  PickerState picker = PickerState::open(dish, groups);
  picker.toggle_modifier(10, 1);
  picker.toggle_modifier(10, 1);  // back to A chosen
  ASSERT_EQ(picker.selected, (std::vector<uint64_t>{6, 9, 11, 12, 1}));
  for (const Step& s : steps) {
    picker.toggle_modifier(s.group, s.modifier);
    EXPECT_EQ(picker.selected, s.selected) << "group " << s.group << " modifier " << s.modifier;
  }
}

TEST_F(Picker, LineIsTheSameWhateverTheOrderOfChoices) {
  PickerState a = PickerState::open(dish, groups);
  // The selections differ only in order; the line sorts the ids, so both give key "12-3_5", price
  // 1000 + 10 + 30 = 1040, and the cart merges them into one line of quantity 2.
  a.selected = {5, 3};
  PickerState b = PickerState::open(dish, groups);
  b.selected = {3, 5};
  const OrderLine line = a.to_order_line();
  EXPECT_EQ(line.key(), "12-3_5");
  EXPECT_EQ(line.modifier_names, (std::vector<std::string>{"M3", "M5"}));
  EXPECT_EQ(line.unit_price, 1040);
  EXPECT_EQ(line.image, std::optional<std::string>("burger.jpg"));
  Cart cart;
  cart.add_line(line);
  cart.add_line(b.to_order_line());
  ASSERT_EQ(cart.lines.size(), 1u);
  EXPECT_EQ(cart.lines[0].quantity, 2u);
}

TEST_F(Picker, LineNamesFollowThePickerAndPricesMayDrop) {
  PickerState picker = PickerState::open(dish, groups);
  // Set directly, bypassing toggle limits; the line's ids come out sorted and the names follow
  // that order, while a negative delta lowers the price: 1000 + 80 - 40.
  picker.selected = {13, 6, 2};
  const OrderLine line = picker.to_order_line();
  EXPECT_EQ(line.modifier_ids, (std::vector<uint64_t>{2, 6, 13}));
  EXPECT_EQ(line.modifier_names, (std::vector<std::string>{"M2", "M6", "M13"}));
  EXPECT_EQ(line.unit_price, 1000 + 80 - 40);
  EXPECT_EQ(line.quantity, 1u);
}

TEST_F(Picker, PriceSumSaturates) {
  // max - 10 plus the 80 of modifier 2 clamps to the maximum.
  dish.price = std::numeric_limits<int64_t>::max() - 10;
  PickerState picker = PickerState::open(dish, groups);
  picker.selected = {2};
  EXPECT_EQ(picker.to_order_line().unit_price, std::numeric_limits<int64_t>::max());
}

TEST(OrderLines, PickerMinimums) {
  // Each group must reach its own minimum, counting only choices from its own modifiers.
  auto with_min = [](ModifierGroup g, uint32_t min_select) {
    g.min_select = min_select;
    return g;
  };
  MenuItem dish{.id = 5, .modifier_group_ids = {1, 2}};
  struct Case {
    const char* what;
    uint32_t min_first;
    uint32_t min_second;
    std::vector<uint64_t> selected;
    bool can_add;
  };
  const Case cases[] = {
      {"no minimums, nothing chosen", 0, 0, {}, true},
      {"minimum 2, one chosen", 2, 0, {11}, false},
      {"minimum 2, two chosen", 2, 0, {11, 12}, true},
      {"another group's choice does not count", 2, 0, {11, 21}, false},
      {"both groups required", 1, 1, {12}, false},
      {"both groups met", 1, 1, {12, 22}, true},
  };
  for (const Case& c : cases) {
    std::vector<ModifierGroup> groups = {with_min(group(1, 0, {modifier(11), modifier(12)}), c.min_first),
                                         with_min(group(2, 0, {modifier(21), modifier(22)}), c.min_second)};
    PickerState picker = PickerState::open(dish, groups);
    picker.selected = c.selected;
    EXPECT_EQ(picker.meets_minimums(), c.can_add) << c.what;
  }
}

TEST(OrderLines, GroupsThatNameNothing) {
  // Group 77 is unknown, so the picker has no groups, the key has only the dish and the price is
  // the dish's.
  const MenuItem dish{.id = 4, .name = "Tea", .price = 300, .modifier_group_ids = {77}};
  const PickerState picker = PickerState::open(dish, {});
  const OrderLine line = picker.to_order_line();
  EXPECT_EQ(line.key(), "4-");
  EXPECT_EQ(line.unit_price, 300);
  EXPECT_TRUE(line.modifier_names.empty());
}

TEST(OrderLines, OrderRequestFromCart) {
  Cart cart;
  cart.add_line(line_of(12, {3, 5}, 2));
  cart.add_line(line_of(7, {}, 1));
  // The request copies the cart's client id, the device id, type and optional table, and lists
  // items as dish, quantity and modifiers in cart order; the cart keeps its lines.
  const OrderRequest dine_in = OrderRequest::from_cart(cart, "desktop-x", "dine_in", 4);
  EXPECT_EQ(dine_in.client_id, cart.client_id);
  EXPECT_EQ(dine_in.device_id, "desktop-x");
  EXPECT_EQ(dine_in.type, "dine_in");
  EXPECT_EQ(dine_in.table_id, std::optional<uint64_t>(4));
  EXPECT_EQ(dine_in.items, (std::vector<OrderLineRequest>{{12, 2, {3, 5}}, {7, 1, {}}}));
  const OrderRequest takeaway = OrderRequest::from_cart(cart, "desktop-x", "takeaway", std::nullopt);
  EXPECT_EQ(takeaway.table_id, std::nullopt);
  EXPECT_EQ(cart.lines.size(), 2u);
}

}  // namespace
}  // namespace sorvane

// The pieces of the menu pane, the modifier picker and the order panel: the dish card, the
// category and table chips, the modifier group blocks, the cart and counter-ticket lines and the
// quick-cash buttons, with the few rules they draw by. Built in menu_pane.cpp, picker.cpp and
// order_panel.cpp; the panes that place them are declared in screens.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/screens/screens.h"

namespace sorvane {

// ---- the dish grid ----------------------------------------------------------------------------------

inline constexpr float dish_card_height = 272;
// A dish column's width with its share of the grid's 16 px gap, and the pane's padding that the
// grid does not get (4 px each side) given back to the count.
inline constexpr float dish_column_width = 200;
inline constexpr float dish_grid_gap_share = 8;
// The category chips wrap within this height and scroll past it: two rows and part of a third,
// so staff see there is more, and a row of dish cards keeps its room at 1024 × 680.
inline constexpr float category_chips_max_height = 96;
// The dine-in table chips, likewise, so "Send to the kitchen" stays on screen with any number of
// tables.
inline constexpr float table_chips_max_height = 96;

// The round add button of a dish card.
inline constexpr float dish_add_button_size = 32;

// floor((pane + 8) / 200) equal columns, at least 1.
uint16_t dish_columns(float pane_width);
// One dish of the grid: photo disc, name, description, price, the "Popular" chip, the count on
// the order and the add button; inert (and drawn so) while the cart takes no dishes.
vexa::AnyElement render_dish_card(const PosApp& app, const MenuItem& dish, const ResolvedPalette& palette,
                                  const PosHandle& handle, vexa::App& cx);

// "category-{id}": selected while it is the filter and no search runs; a click filters by it.
vexa::Div render_category_chip(const Category& category, bool searching, const ScreenFrame& frame);
// "table-{id}": selected while it is the order's table; a click chooses it.
vexa::Div render_table_chip(const Table& table, const ScreenFrame& frame);

// ---- the modifier picker ----------------------------------------------------------------------------

// How many choices a group wants: "Optional", "Optional · up to 2", "Required · choose 1",
// "Required · 1 to 3", "Required · at least 2".
std::string modifier_group_hint(uint32_t min_select, uint32_t max_select);
// "+2.50" for a surcharge, "-0.50" for a discount, nothing for a free choice.
std::optional<std::string> modifier_price_text(int64_t price_delta, uint32_t decimals);

// "modifier-{id}": one choice of a group, the same width chosen or not; a click toggles it.
vexa::Div render_modifier_option(const Modifier& modifier, uint64_t group_id, const PickerState& picker,
                                 const ScreenFrame& frame);
// One group of the open picker: its name and hint above a wrapping row of "modifier-{id}" rows.
vexa::Div render_modifier_group(const ModifierGroup& group, const PickerState& picker, const ScreenFrame& frame);

// ---- the order panel --------------------------------------------------------------------------------

// One cart line; its "minus-{key}" and "plus-{key}" steppers only while `editable` (no ticket on
// the counter), drawn disabled while the cart is on its way to the kitchen.
vexa::Div render_cart_line(const OrderLine& line, const ScreenFrame& frame, bool editable);
// One item of the ticket on the counter, read only.
vexa::Div render_ticket_line(const OrderItem& item, const ScreenFrame& frame);
// "cash-{amount}": pays the ticket on the counter in cash with that amount handed over; an equal
// share of its row, its label set smaller to show whole in it, down to the least figure size.
vexa::AnyElement render_quick_cash_button(int64_t amount, uint32_t decimals, const ScreenFrame& frame);

// ---- shared by the three ----------------------------------------------------------------------------

// The first character of the name's initials, shown where a dish has no photo; empty when the name
// has no letter or digit.
std::string first_initial(std::string_view name);

}  // namespace sorvane

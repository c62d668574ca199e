// The order panel at the right edge of the main screen. Two faces: the order being rung up (its
// lines, the order type and table, the subtotal and "Send to the kitchen"), and the ticket on the
// counter (its lines, the amount due and the ways to pay it or leave it unpaid).
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "app/orders.h"
#include "app/screens/menu_order.h"
#include "money.h"
#include "tickets.h"
#include "vexa-kit/button.h"
#include "vexa-kit/input.h"
#include "vexa-kit/scroll.h"

namespace sorvane {

using vexa::Div;
using vexa::Hsla;
using vexa::px;
using vexa::rems;
namespace kit = vexa::kit;

namespace {

constexpr float panel_button_height = 44;
// The footers' padding and the gap between the buttons of a footer row, in rem.
constexpr float footer_padding = 1.25f;
constexpr float footer_row_gap = 0.5f;
// The quick-cash labels are centred in their equal shares: a padding this small leaves them the
// room of the share.
constexpr float cash_label_padding = 4;
constexpr float stepper_quantity_width = 22;
constexpr float cart_thumb_size = 52;
constexpr float ticket_thumb_size = 44;
// A line's name gives way to its amounts, which are never cut, down to this width; past it the
// amounts take a line of their own under the name.
constexpr float least_line_name_width = 64;
// The amount due: 34 px figures on a 42 px line, which they keep when they are set smaller.
constexpr float amount_due_font_size = 34;
constexpr float amount_due_line_height = 42;
constexpr float line_weight = 600;

std::string joined_names(const std::vector<std::string>& names) { return shown_text(fmt::format("{}", fmt::join(names, ", "))); }

// A line of an order: its photo and what it is, and its amounts beside them while the name keeps
// its least width; else the amounts on a line of their own under it, at the line's end.
Div order_line_row(Div photo, Div about, vexa::AnyElement amounts) {
  return vexa::beside_or_under(
             vexa::div().h_flex().flex_1().min_w(px(0)).gap(rems(0.75)).child(std::move(photo)).child(std::move(about)),
             std::move(amounts))
      .justify_end()
      .gap(rems(0.75));
}

Div names_line(std::string names, const ResolvedPalette& p) {
  // Cut after two lines with an ellipsis, so staff see that choices are missing.
  return vexa::div().text_xs().text_color(p.text_muted).line_clamp(2).text_ellipsis().overflow_hidden().child(std::move(names));
}

// ---- header and order type ----------------------------------------------------------------------------

std::string items_subtitle(uint64_t count) {
  if (count == 0) return "Nothing on it yet";
  if (count == 1) return "1 item";
  return fmt::format("{} items", count);
}

Div panel_header(const ScreenFrame& f) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
  const std::optional<Order>& counter = app.ticket_on_counter;
  std::string title = counter ? "Order " + shown_text(counter->code) : std::string("Current order");
  std::string subtitle = counter ? shown_text(order_caption(*counter)) : items_subtitle(app.cart.item_count());

  Div header = vexa::div()
                   .h_flex()
                   .pl(rems(1.25))
                   .pr(rems(1.25))
                   .pt(rems(1.25))
                   .pb(rems(1))
                   .gap(rems(0.75))
                   .child(vexa::div()
                              .size(px(40))
                              .flex_shrink_0()
                              .rounded(rems(0.75))
                              .bg(vexa::linear_gradient(160, vexa::color_stop(p.primary.blend(Hsla::white().opacity(0.22f)), 0),
                                                        vexa::color_stop(p.primary, 1)))
                              .shadow(accent_gradient(p.primary))
                              .flex_center()
                              .child(icon_of("shopping-bag", 20, p.primary_contrast)))
                   .child(vexa::div()
                              .flex_col()
                              .flex_1()
                              .min_w(px(0))
                              .child(vexa::div().id("order-title").text_xl().font_weight(700).truncate().accessible(vexa::AccessibilityRole::static_text).child(std::move(title)))
                              .child(vexa::div().id("order-subtitle").text_sm().text_color(p.text_muted).truncate().accessible(vexa::AccessibilityRole::static_text).child(std::move(subtitle))));
  if (!counter && !app.cart.lines.empty()) {
    // While the cart is on its way to the kitchen it is frozen: shown disabled, so staff see why
    // a click does nothing, and held back only until the order is answered. A refresh or any other
    // request leaves it usable.
    header.child(
        kit::button("clear-order").ghost().small().label("Clear").held_back(cart_is_frozen(app)).on_click(clear_cart(f.handle)));
  }
  return header;
}

Div order_type_block(const ScreenFrame& f) {
  const ResolvedPalette& p = f.palette;
  const bool dine_in = f.app.order_type == order_type_dine_in;
  Div block = vexa::div()
                  .flex_col()
                  .p_x(rems(1.25))
                  .pb(rems(0.75))
                  .gap(rems(0.75))
                  .child(vexa::div()
                             .flex_row()
                             .choice_group()
                             .gap(rems(0.25))
                             .p(rems(0.25))
                             .rounded_full()
                             .bg(p.background)
                             .border_1()
                             .border_color(p.border)
                             .child(order_type_toggle("type-takeaway", "Takeaway", "shopping-bag", !dine_in, p)
                                        .on_click(set_order_type(f.handle, std::string(order_type_takeaway))))
                             .child(order_type_toggle("type-dine-in", "Dine in", "armchair", dine_in, p)
                                        .on_click(set_order_type(f.handle, std::string(order_type_dine_in)))));
  if (!dine_in) return block;
  if (f.bootstrap.tables.empty()) {
    return std::move(block).child(
        vexa::div().id("no-tables").text_sm().text_color(p.text_muted).child("This branch has no tables set up."));
  }
  // Any number of tables: the chips wrap as ever, within a height of their own that scrolls, so the
  // list and "Send to the kitchen" keep their room.
  Div tables = vexa::div().flex_row().flex_wrap().gap(rems(0.5)).choice_group();
  for (const Table& table : f.bootstrap.tables) tables.child(render_table_chip(table, f));
  return std::move(block).child(
      kit::v_scroll_area(f.cx, "tables").flex_shrink_0().max_h(px(table_chips_max_height)).child(std::move(tables)));
}

// ---- the list -----------------------------------------------------------------------------------------

Div order_list(const ScreenFrame& f) {
  const PosApp& app = f.app;
  const std::optional<Order>& counter = app.ticket_on_counter;
  const bool ticket_lines = counter && !counter->items.empty();
  Div list = kit::v_scroll_area(f.cx, ticket_lines ? "ticket-lines" : "cart-lines").flex_col().flex_1().min_h(px(0)).p_x(rems(1.25));
  // A client hears each line's place among them.
  Div lines = vexa::div().flex_col().accessible(vexa::AccessibilityRole::list);
  if (ticket_lines) {
    for (const OrderItem& item : counter->items) lines.child(render_ticket_line(item, f));
    return std::move(list).child(std::move(lines));
  }
  if (app.cart.lines.empty()) {
    return std::move(list).child(empty_state("shopping-bag", "No dishes yet", "Tap a dish on the menu to start an order.", f.palette));
  }
  for (const OrderLine& line : app.cart.lines) lines.child(render_cart_line(line, f, !counter));
  return std::move(list).child(std::move(lines));
}

// ---- footers ------------------------------------------------------------------------------------------

Div footer_column(const ResolvedPalette& p) {
  return vexa::div().flex_col().gap(rems(0.75)).p(rems(footer_padding)).border_t(px(1)).border_color(p.border);
}

Div ring_up_footer(const ScreenFrame& f) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
  const bool has_lines = !app.cart.lines.empty();
  const bool may_ring_up = f.bootstrap.user.abilities.place_orders;

  Div footer = footer_column(p)
                   .child(vexa::beside_or_under(vexa::div().text_color(p.text_muted).whitespace_nowrap().child("Subtotal"),
                                                vexa::div()
                                                    .id("subtotal")
                                                    .flex_1()
                                                    .text_lg()
                                                    .font_weight(700)
                                                    .text_right()
                                                    .child(price_text(app, app.cart.subtotal())))
                              .gap(rems(0.5))
                              .accessible(vexa::AccessibilityRole::static_text))
                   .child(vexa::div().text_xs().text_color(p.text_muted).child(
                       "Menu prices. The server adds tax and service when the order is sent."));
  if (!may_ring_up) {
    footer.child(warning_banner(f.status.warning, "This account cannot ring up orders."));
  }
  kit::Button send = kit::button("place-order")
                         .primary()
                         .large()
                         .label("Send to the kitchen")
                         .icon("chef-hat")
                         .w_full()
                         .h(px(panel_button_height))
                         .disabled(!has_lines || !may_ring_up)
                         .loading(app.busy)
                         .on_click(send_to_kitchen_clicked(f.handle));
  if (has_lines && may_ring_up) send.shadow(accent_gradient(p.primary));
  return std::move(footer).child(std::move(send));
}

Div amount_box(const ScreenFrame& f, const Order& ticket) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
  const std::string total = shown_price(app, ticket.total);
  const std::string paid = shown_price(app, ticket.paid_amount);
  const std::string of_total = ticket.paid_amount > 0 ? fmt::format("{} paid of {}", paid, total) : "Total " + total;
  // Beside "Amount due" where it fits, else under it; a part payment is one text, on two lines
  // only where one cannot hold it, broken before the total, each amount's figures whole.
  Div of_total_box = vexa::div().id("amount-of-total").record_text(of_total);
  if (ticket.paid_amount > 0) {
    const size_t before_total = of_total.size() - total.size() - 1;
    of_total_box.child(vexa::fit_text(of_total, least_figure_size)
                           .keep(price_figures_length(paid))
                           .or_two_lines(before_total, price_figures_length(total)));
  } else {
    of_total_box.child(price_text(app, ticket.total, "Total "));
  }
  const std::string due = shown_price(app, ticket.amount_due);
  // Read as one fact, the amount first, as staff take it in.
  std::string reading = fmt::format("Amount due {}, {}", due, of_total);
  return vexa::div()
      .flex_col()
      .gap(rems(0.25))
      .p(rems(1))
      .accessible(vexa::AccessibilityRole::static_text)
      .accessible_name(std::move(reading))
      .rounded(px(card_radius(app.applied_palette.radius)))
      .bg(vexa::linear_gradient(135, vexa::color_stop(p.primary.opacity(0.22f), 0), vexa::color_stop(p.primary.opacity(0.04f), 1)))
      .border(px(1))
      .border_color(p.primary.opacity(0.4f))
      .child(vexa::beside_or_under(vexa::div().whitespace_nowrap().child("Amount due"), std::move(of_total_box))
                 .gap(rems(0.5))
                 .text_sm()
                 .text_color(p.text_muted))
      .child(vexa::div()
                 .id("amount-due")
                 .text_size(px(amount_due_font_size))
                 .line_height(px(amount_due_line_height))
                 .font_weight(700)
                 .text_color(p.primary)
                 .child(price_text(app, ticket.amount_due)));
}

Div settle_footer(const ScreenFrame& f, const Order& ticket) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
  const bool drawer_open = f.bootstrap.shift.has_value();
  Div footer = footer_column(p).child(amount_box(f, ticket));
  if (drawer_open) {
    const uint32_t decimals = currency_decimals(app);
    const std::vector<int64_t> amounts = quick_cash_amounts(ticket.amount_due, decimals);
    // Equal shares of one row while every label shows whole at least at the least figure size;
    // else two rows.
    Div cash_row = vexa::div()
                       .id("cash-row")
                       .grid_cols_wrapping(static_cast<uint16_t>(amounts.size() + 1))
                       .gap(rems(footer_row_gap))
                       .child(kit::button("cash-exact")
                                  .outline()
                                  .label("Exact")
                                  .fit(least_figure_size)
                                  .p_x(px(cash_label_padding))
                                  .held_back(app.busy)
                                  .on_click(pay_exact_cash(f.handle)));
    for (int64_t amount : amounts) cash_row.child(render_quick_cash_button(amount, decimals, f));
    footer.child(std::move(cash_row))
        .child(kit::text_input(app.cash_input).id("cash-input").prefix(icon_of("banknote", 16, p.text_muted)));
  } else {
    footer.child(warning_banner(f.status.warning, "The drawer is closed: open a shift to take cash."));
  }
  return std::move(footer)
      .child(vexa::div()
                 .flex_row()
                 .gap(rems(0.5))
                 .child(kit::button("pay-cash")
                            .primary()
                            .large()
                            .label("Cash")
                            .icon("banknote")
                            .h(px(panel_button_height))
                            .flex_1()
                            .disabled(!drawer_open)
                            .loading(app.busy)
                            .on_click(pay_cash_clicked(f.handle)))
                 .child(kit::button("pay-card")
                            .outline()
                            .large()
                            .label("Card")
                            .icon("credit-card")
                            .h(px(panel_button_height))
                            .flex_1()
                            .held_back(app.busy)
                            .on_click(pay_card_clicked(f.handle))))
      .child(kit::button("new-sale")
                 .ghost()
                 .label("Leave unpaid and start a new sale")
                 .w_full()
                 .held_back(app.busy)
                 .on_click(start_new_sale(f.handle)));
}

}  // namespace

// ---- lines, chips and quick cash ----------------------------------------------------------------------

Div render_table_chip(const Table& table, const ScreenFrame& f) {
  return chip(fmt::format("table-{}", table.id), shown_text(table.label), std::nullopt, f.app.table_id == table.id, f.palette)
      .on_click(select_table(f.handle, table.id));
}

Div render_cart_line(const OrderLine& line, const ScreenFrame& f, bool editable) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
  const std::string key = line.key();

  // The name gives way to the amounts down to its least width, and so does the unit price's code,
  // but only once the amounts have moved under it.
  Div about = vexa::div()
                  .flex_col()
                  .flex_1()
                  .min_w(px(least_line_name_width))
                  .gap(rems(0.125))
                  .child(vexa::div().font_weight(600).truncate().child(shown_text(line.name)));
  if (!line.modifier_names.empty()) about.child(names_line(joined_names(line.modifier_names), p));
  about.child(vexa::div().text_xs().text_color(p.text_muted).child(price_text(app, line.unit_price, {}, " each")));

  Div amounts = vexa::div()
                    .flex_col()
                    .items_end()
                    .gap(rems(0.375))
                    .child(vexa::div().id("total-" + key).max_w(vexa::full()).font_weight(line_weight).child(price_text(app, line.total())));
  if (editable) {
    // Frozen while the cart is on its way to the kitchen: the steppers stay in place, disabled.
    const bool frozen = cart_is_frozen(app);
    Div stepper = vexa::div()
                      .h_flex()
                      .flex_shrink_0()
                      .gap(rems(0.25))
                      .p(rems(0.125))
                      .rounded_full()
                      .bg(p.background.opacity(0.6f))
                      .border_1()
                      .border_color(p.border)
                      .child(stepper_button("minus-" + key, "minus", "Remove one", p).disabled(frozen).on_click(decrement_line_clicked(f.handle, key)))
                      .child(vexa::div()
                                 .id("quantity-" + key)
                                 .accessible(vexa::AccessibilityRole::static_text)
                                 .accessible_name(fmt::format("quantity {}", line.quantity))
                                 .w(px(stepper_quantity_width))
                                 .text_center()
                                 .text_sm()
                                 .font_weight(600)
                                 .child(fmt::format("{}", line.quantity)))
                      .child(stepper_button("plus-" + key, "plus", "Add one", p).disabled(frozen).on_click(increment_line_clicked(f.handle, key)));
    if (frozen) stepper.opacity(kit::disabled_opacity);
    amounts.child(std::move(stepper));
  }

  return order_line_row(photo_thumb(photo_for_path(app, f.cx, line.image), line.name, cart_thumb_size, p), std::move(about),
                        std::move(amounts))
      .id("line-" + key)
      .accessible(vexa::AccessibilityRole::list_item)
      .p(rems(0.5))
      .mb(rems(0.5))
      .rounded(rems(0.75))
      .bg(p.surface_alt.opacity(0.6f))
      .border_1()
      .border_color(p.border.opacity(0.6f));
}

Div render_ticket_line(const OrderItem& item, const ScreenFrame& f) {
  const ResolvedPalette& p = f.palette;
  const std::string name = item.name.value_or(std::string());
  const std::vector<std::string> modifier_names = collect_item_modifier_names(item);
  Div about = vexa::div().flex_col().flex_1().min_w(px(least_line_name_width)).child(vexa::div().font_weight(600).truncate().child(
      shown_text(fmt::format("{} \u00D7 {}", item.quantity, name))));
  if (!modifier_names.empty()) about.child(names_line(joined_names(modifier_names), p));

  return order_line_row(photo_thumb(photo_for_path(f.app, f.cx, item.image), name, ticket_thumb_size, p), std::move(about),
                        vexa::div().font_weight(line_weight).child(price_text(f.app, item.line_total)))
      .accessible(vexa::AccessibilityRole::list_item)
      .p_y(rems(0.625))
      .border_b(px(1))
      .border_color(p.border.opacity(0.6f));
}

vexa::AnyElement render_quick_cash_button(int64_t amount, uint32_t decimals, const ScreenFrame& f) {
  // Its equal share of the row: the row takes two rows where a label would not show whole in it.
  return kit::button(fmt::format("cash-{}", amount))
      .outline()
      .label(format_money(amount, decimals))
      .fit(least_figure_size)
      .accessible_label(shown_price(f.app, amount))
      .p_x(px(cash_label_padding))
      .held_back(f.app.busy)
      .on_click(pay_quick_cash(f.handle, amount));
}

// ---- the panel ----------------------------------------------------------------------------------------

vexa::AnyElement render_order_panel(const ScreenFrame& f) {
  const std::optional<Order>& counter = f.app.ticket_on_counter;
  Div panel = panel_surface(f.palette).id("order-panel").w(px(f.panel_width)).overflow_hidden().child(panel_header(f));
  if (!counter) panel.child(order_type_block(f));
  return std::move(panel)
      .child(order_list(f))
      .child(counter ? settle_footer(f, *counter) : ring_up_footer(f));
}

}  // namespace sorvane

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
// The quick-cash row's labels show whole in their equal shares: the padding gives way to this,
// then the text size, to this.
constexpr float cash_label_min_padding = 4;
constexpr float cash_label_min_font_size = 8;
constexpr float stepper_quantity_width = 22;
constexpr float cart_thumb_size = 52;
constexpr float ticket_thumb_size = 44;
// A line's name gives way to its amounts, which are never cut, down to this width; past it the
// amounts take a line of their own under the name.
constexpr float least_line_name_width = 64;
// The stepper: two 26 px buttons and the 22 px quantity, 0.25 rem apart, in 0.125 rem padding and
// a 1 px border.
constexpr float stepper_width = 2 * 26 + stepper_quantity_width + 2 * 4 + 2 * 2 + 2 * 1;
// The amount box: its padding in rem and its border in px.
constexpr float amount_box_padding = 1;
constexpr float amount_box_border = 1;
// The amount due's size and line height; a size it cannot show whole at gives way down to the least.
constexpr float amount_due_font_size = 34;
constexpr float amount_due_line_height = 42;
constexpr float amount_due_min_font_size = 16;
// Room for the rounding of glyph positions in a measured width.
constexpr float measure_slack = 1;

// The framework's own weight for text that names none, and the weight of a line's name and amounts.
constexpr float regular_weight = 400;
constexpr float line_weight = 600;

// The width of `text` on one line as the panel draws it.
float text_width(const ScreenFrame& f, std::string_view text, float font_size, float weight = regular_weight) {
  return line_width(f.cx, text, font_size, weight) + measure_slack;
}

std::string joined_names(const std::vector<std::string>& names) { return shown_text(fmt::format("{}", fmt::join(names, ", "))); }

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
                              .shadow(glow_shadows(p.primary))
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
    // a click does nothing. A refresh or any other request leaves it usable.
    header.child(
        kit::button("clear-order").ghost().small().label("Clear").disabled(cart_is_frozen(app)).on_click(clear_cart(f.handle)));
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
  if (ticket_lines) {
    for (const OrderItem& item : counter->items) list.child(render_ticket_line(item, f));
    return list;
  }
  if (app.cart.lines.empty()) {
    return std::move(list).child(empty_state("shopping-bag", "No dishes yet", "Tap a dish on the menu to start an order.", f.palette));
  }
  for (const OrderLine& line : app.cart.lines) list.child(render_cart_line(line, f, !counter));
  return list;
}

// ---- footers ------------------------------------------------------------------------------------------

Div footer_column(const ResolvedPalette& p) {
  return vexa::div().flex_col().gap(rems(0.75)).p(rems(footer_padding)).border_t(px(1)).border_color(p.border);
}

// One text size and padding for the whole quick-cash row ("Exact" and the amounts), chosen so that
// its widest label shows whole in the row's equal shares.
LabelFit cash_row_fit(const ScreenFrame& f, const std::vector<std::string>& labels) {
  const float rem = f.window.rem_size();
  const auto count = static_cast<float>(labels.size());
  const float share = (panel_content_width(f, footer_padding) - (count - 1) * footer_row_gap * rem) / count;
  return fit_label(share, kit::ButtonSize::medium, rem, cash_label_min_padding, cash_label_min_font_size, [&](float size) {
    float widest = 0;
    for (const std::string& label : labels) widest = std::max(widest, line_width(f.cx, label, size, kit::button_font_weight));
    return widest;
  });
}

Div ring_up_footer(const ScreenFrame& f) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
  const bool has_lines = !app.cart.lines.empty();
  const bool may_ring_up = f.bootstrap.user.abilities.place_orders;

  const float rem = f.window.rem_size();
  const std::string subtotal = shown_price(app, app.cart.subtotal());
  Div footer = footer_column(p)
                   .child(beside_or_under(vexa::div().text_color(p.text_muted).whitespace_nowrap().child("Subtotal"),
                                          text_width(f, "Subtotal", rem),
                                          vexa::div().id("subtotal").text_lg().font_weight(700).whitespace_nowrap().child(subtotal),
                                          text_width(f, subtotal, 1.125f * rem, 700), panel_content_width(f, footer_padding),
                                          0.5f * rem)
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
                         .disabled(!has_lines || app.busy || !may_ring_up)
                         .loading(app.busy)
                         .on_click(send_to_kitchen_clicked(f.handle));
  if (has_lines && may_ring_up) send.shadow(glow_shadows(p.primary));
  return std::move(footer).child(std::move(send));
}

Div amount_box(const ScreenFrame& f, const Order& ticket) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
  const float rem = f.window.rem_size();
  const float room = panel_content_width(f, footer_padding) - 2 * amount_box_padding * rem - 2 * amount_box_border;
  const float small = 0.875f * rem;
  const std::string total = shown_price(app, ticket.total);
  // Its lines where one line cannot hold it: each amount whole on the line that holds it.
  std::vector<std::string> of_total_lines;
  if (ticket.paid_amount > 0) {
    of_total_lines = {shown_price(app, ticket.paid_amount) + " paid of", total};
  } else {
    of_total_lines = {"Total " + total};
  }
  std::string of_total = fmt::format("{}", fmt::join(of_total_lines, " "));
  const float of_total_width = text_width(f, of_total, small);
  Div of_total_box = vexa::div().id("amount-of-total").flex_col().record_text(of_total);
  if (of_total_width <= room) {
    of_total_box.child(vexa::div().whitespace_nowrap().child(of_total));
  } else {
    for (std::string& line : of_total_lines) of_total_box.child(vexa::div().whitespace_nowrap().child(std::move(line)));
  }
  const std::string due = shown_price(app, ticket.amount_due);
  const float due_size = fitting_font_size(room, amount_due_font_size, amount_due_min_font_size,
                                           [&](float size) { return text_width(f, due, size, 700); });
  // Read as one fact, the amount first, as staff take it in.
  std::string reading = fmt::format("Amount due {}, {}", due, of_total);
  return vexa::div()
      .flex_col()
      .gap(rems(0.25))
      .p(rems(amount_box_padding))
      .accessible(vexa::AccessibilityRole::static_text)
      .accessible_name(std::move(reading))
      .rounded(px(card_radius(app.applied_palette.radius)))
      .bg(vexa::linear_gradient(135, vexa::color_stop(p.primary.opacity(0.22f), 0), vexa::color_stop(p.primary.opacity(0.04f), 1)))
      .border(px(amount_box_border))
      .border_color(p.primary.opacity(0.4f))
      .child(beside_or_under(vexa::div().whitespace_nowrap().child("Amount due"), text_width(f, "Amount due", small),
                             std::move(of_total_box), of_total_width, room, 0.5f * rem)
                 .text_sm()
                 .text_color(p.text_muted))
      .child(vexa::div()
                 .id("amount-due")
                 .text_size(px(due_size))
                 .line_height(vexa::relative(amount_due_line_height / amount_due_font_size))
                 .font_weight(700)
                 .text_color(p.primary)
                 .whitespace_nowrap()
                 .child(due));
}

Div settle_footer(const ScreenFrame& f, const Order& ticket) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
  const bool drawer_open = f.bootstrap.shift.has_value();
  Div footer = footer_column(p).child(amount_box(f, ticket));
  if (drawer_open) {
    const uint32_t decimals = currency_decimals(app);
    const std::vector<int64_t> amounts = quick_cash_amounts(ticket.amount_due, decimals);
    std::vector<std::string> labels{"Exact"};
    for (int64_t amount : amounts) labels.push_back(format_money(amount, decimals));
    const LabelFit fit = cash_row_fit(f, labels);
    Div cash_row = vexa::div().flex_row().gap(rems(footer_row_gap)).child(kit::button("cash-exact")
                                                                              .outline()
                                                                              .label("Exact")
                                                                              .flex_1()
                                                                              .min_w(px(0))
                                                                              .p_x(px(fit.padding))
                                                                              .text_size(px(fit.font_size))
                                                                              .disabled(app.busy)
                                                                              .on_click(pay_exact_cash(f.handle)));
    for (int64_t amount : amounts) cash_row.child(render_quick_cash_button(amount, decimals, fit, f));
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
                            .disabled(!drawer_open || app.busy)
                            .loading(app.busy)
                            .on_click(pay_cash_clicked(f.handle)))
                 .child(kit::button("pay-card")
                            .outline()
                            .large()
                            .label("Card")
                            .icon("credit-card")
                            .h(px(panel_button_height))
                            .flex_1()
                            .disabled(app.busy)
                            .on_click(pay_card_clicked(f.handle))))
      .child(kit::button("new-sale")
                 .ghost()
                 .label("Leave unpaid and start a new sale")
                 .w_full()
                 .disabled(app.busy)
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
  const float rem = f.window.rem_size();
  const std::string each = fmt::format("{} each", shown_price(app, line.unit_price));
  const std::string total = shown_price(app, line.total());

  Div about = vexa::div()
                  .flex_col()
                  .flex_1()
                  .min_w(px(0))
                  .gap(rems(0.125))
                  .child(vexa::div().font_weight(600).truncate().child(shown_text(line.name)));
  if (!line.modifier_names.empty()) about.child(names_line(joined_names(line.modifier_names), p));
  about.child(vexa::div().text_xs().text_color(p.text_muted).whitespace_nowrap().child(each));

  Div amount = vexa::div().id("total-" + key).font_weight(line_weight).whitespace_nowrap().child(total);
  std::optional<Div> stepper;
  if (editable) {
    // Frozen while the cart is on its way to the kitchen: the steppers stay in place, disabled.
    const bool frozen = cart_is_frozen(app);
    stepper = vexa::div()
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
    if (frozen) stepper->opacity(kit::disabled_opacity);
  }

  // The amounts beside the name while the name keeps its least room and its unit price shows whole;
  // else the total and the stepper take a line of their own under them.
  const float gap = 0.75f * rem;
  const float inside = panel_content_width(f, footer_padding) - 2 * 0.5f * rem - 2;
  const float total_width = text_width(f, total, rem, line_weight);
  const float amounts_width = std::max(total_width, stepper ? stepper_width : 0.0f);
  const float about_width = std::max(least_line_name_width, text_width(f, each, 0.75f * rem));
  const bool beside = cart_thumb_size + gap + about_width + gap + amounts_width <= inside;

  Div thumb = photo_thumb(photo_for_path(app, f.cx, line.image), line.name, cart_thumb_size, p);
  Div line_box = vexa::div()
                     .id("line-" + key)
                     .accessible(vexa::AccessibilityRole::list_item)
                     .p(rems(0.5))
                     .mb(rems(0.5))
                     .rounded(rems(0.75))
                     .bg(p.surface_alt.opacity(0.6f))
                     .border_1()
                     .border_color(p.border.opacity(0.6f));
  if (beside) {
    Div amounts = vexa::div().flex_col().flex_shrink_0().items_end().gap(rems(0.375)).child(std::move(amount));
    if (stepper) amounts.child(std::move(*stepper));
    return std::move(line_box).h_flex().gap(px(gap)).child(std::move(thumb)).child(std::move(about)).child(std::move(amounts));
  }
  Div amounts = vexa::div().h_flex().justify_end().gap(px(gap)).child(std::move(amount));
  if (stepper) amounts.child(std::move(*stepper));
  return std::move(line_box)
      .flex_col()
      .gap(rems(0.5))
      .child(vexa::div().h_flex().gap(px(gap)).child(std::move(thumb)).child(std::move(about)))
      .child(std::move(amounts));
}

Div render_ticket_line(const OrderItem& item, const ScreenFrame& f) {
  const ResolvedPalette& p = f.palette;
  const float rem = f.window.rem_size();
  const std::string name = item.name.value_or(std::string());
  const std::vector<std::string> modifier_names = collect_item_modifier_names(item);
  const std::string total = shown_price(f.app, item.line_total);
  Div about = vexa::div().flex_col().flex_1().min_w(px(0)).child(
      vexa::div().font_weight(600).truncate().child(shown_text(fmt::format("{} \u00D7 {}", item.quantity, name))));
  if (!modifier_names.empty()) about.child(names_line(joined_names(modifier_names), p));
  Div amount = vexa::div().flex_shrink_0().font_weight(line_weight).whitespace_nowrap().child(total);

  // The total beside the name while the name keeps its least room; else on a line of its own
  // under it, at the line's end.
  const float gap = 0.75f * rem;
  const bool beside = ticket_thumb_size + gap + least_line_name_width + gap + text_width(f, total, rem, line_weight) <=
                      panel_content_width(f, footer_padding);
  if (!beside) about.child(vexa::div().h_flex().justify_end().child(std::move(amount)));
  Div row = vexa::div()
                .accessible(vexa::AccessibilityRole::list_item)
                .h_flex()
                .gap(px(gap))
                .p_y(rems(0.625))
                .border_b(px(1))
                .border_color(p.border.opacity(0.6f))
                .child(photo_thumb(photo_for_path(f.app, f.cx, item.image), name, ticket_thumb_size, p))
                .child(std::move(about));
  if (beside) row.child(std::move(amount));
  return row;
}

vexa::AnyElement render_quick_cash_button(int64_t amount, uint32_t decimals, const LabelFit& fit, const ScreenFrame& f) {
  // Its equal share of the row and not a pixel more, whatever the amount: the label was sized to
  // show whole in it.
  return kit::button(fmt::format("cash-{}", amount))
      .outline()
      .label(format_money(amount, decimals))
      .accessible_label(shown_price(f.app, amount))
      .flex_1()
      .min_w(px(0))
      .p_x(px(fit.padding))
      .text_size(px(fit.font_size))
      .disabled(f.app.busy)
      .on_click(pay_quick_cash(f.handle, amount));
}

float panel_content_width(const ScreenFrame& f, float padding) {
  return f.panel_width - 2 * panel_border_width - 2 * padding * f.window.rem_size();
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

// One open ticket's card: code, caption and age, thumbnails and a preview of what was ordered,
// the amount due and the "Settle" button that puts the ticket on the counter. Every card has one
// height, so the tickets grid builds only the rows in view.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/screens/screens.h"
#include "tickets.h"
#include "unicode/unicode.h"
#include "vexa-kit/button.h"
#include "vexa-kit/theme.h"

namespace sorvane {

using vexa::px;
using vexa::rems;

namespace {

// When the card's top row is short of room, the age chip gives way first (down to its clock), then
// the caption down to its first `caption_kept_chars` characters, the ticket's code last: each
// shrinks so much faster than the next that the next's share stays far below what would cut a
// character (a hundredth of a pixel) while it gives way.
constexpr float ticket_age_shrink = 1e12f;
constexpr float ticket_caption_shrink = 1e6f;
constexpr size_t caption_kept_chars = 6;
// Thumbnails a card shows at most before it counts the rest in a "+n" tile.
constexpr size_t ticket_thumb_count = 5;
constexpr float ticket_thumb_size = 44;
constexpr float ticket_thumb_gap = 8;
constexpr float ticket_card_padding = 16;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
    // Enough for two lines of any card; the rest would be clipped anyway.
    if (out.size() > 4 * max_shown_chars) break;
  }
  return out;
}

}  // namespace

float ticket_card_width(float pane_width) {
  const uint16_t columns = ticket_columns(pane_width);
  const float grid = pane_width - ticket_grid_padding;
  return (grid - ticket_grid_gap * static_cast<float>(columns - 1)) / static_cast<float>(columns);
}

uint16_t ticket_columns(float pane_width) {
  const float fit = std::floor((pane_width + ticket_grid_padding) / ticket_column_width);
  return static_cast<uint16_t>(std::clamp(fit, 1.0f, 65535.0f));
}

size_t ticket_thumbs_shown(size_t items, float card_width) {
  const float inner = card_width - 2 * ticket_card_padding - 2;
  const size_t tiles = static_cast<size_t>(std::max(0.0f, std::floor((inner + ticket_thumb_gap) / (ticket_thumb_size + ticket_thumb_gap))));
  const size_t shown = std::min({items, ticket_thumb_count, tiles});
  // A "+n" tile needs a place of its own.
  if (shown < items && shown == tiles && shown > 0) return shown - 1;
  return shown;
}

void render_ticket_thumbs(vexa::Div& row, const std::vector<OrderItem>& items, const PosApp& app,
                          const ResolvedPalette& palette, size_t shown, vexa::App& cx) {
  for (size_t i = 0; i < std::min(shown, items.size()); ++i) {
    const OrderItem& item = items[i];
    row.child(photo_thumb(photo_for_path(app, cx, item.image), item.name.value_or(std::string()), ticket_thumb_size,
                          palette));
  }
}

vexa::Div ticket_age_chip(const Order& order, const ResolvedPalette& p, const StatusColors& status) {
  const bool waiting_long = order.elapsed_minutes && *order.elapsed_minutes >= long_wait_minutes;
  // The first to give way in the card's top row: the caption beside it names the table or guest.
  return meta_chip("clock", ticket_subtitle(order), 0, waiting_long ? status.warning : p.text_muted,
                   waiting_long ? status.warning.opacity(0.12f) : p.surface_alt)
      .flex_shrink(ticket_age_shrink)
      .id(fmt::format("ticket-age-{}", order.id));
}

vexa::Div ticket_item_previews(const Order& order, const ResolvedPalette& p) {
  // Cut after two lines with an ellipsis, so staff see that the ticket holds more dishes. They take
  // the card's room between the thumbnails and the amount due: two lines of it, and the lines it
  // holds whole once the amount due needs a second line.
  return vexa::div()
      .id(fmt::format("previews-{}", order.id))
      .flex_1()
      .text_sm()
      .text_color(p.text_muted)
      .line_clamp(2)
      .lines_fit_height()
      .text_ellipsis()
      .overflow_hidden()
      .child(shown_text(joined(collect_item_previews(order.items), ", ")));
}

// Sending does not empty the cart: the sent order goes onto the counter, and until it is settled or
// dropped the cart's lines belong to it, not to a new order.
bool must_clear_counter(const PosApp& app) { return !app.ticket_on_counter && !app.cart.lines.empty(); }

bool ticket_settles(const PosApp& app, const Order& order, bool must_clear_counter) {
  const bool on_counter = app.ticket_on_counter && app.ticket_on_counter->id == order.id;
  return !must_clear_counter && !app.busy && !on_counter;
}

vexa::AnyElement render_ticket_card(const PosApp& app, const Order& order, bool must_clear_counter, float card_width,
                                    const PosHandle& handle, vexa::App& cx) {
  const ResolvedPalette p = app.applied_palette.resolve();
  const StatusColors status = status_colors(cx);
  const float radius = card_radius(app.applied_palette.radius);
  const bool on_counter = app.ticket_on_counter && app.ticket_on_counter->id == order.id;
  const size_t shown = ticket_thumbs_shown(order.items.size(), card_width);
  const size_t extra = order.items.size() - shown;

  vexa::Div card = vexa::div()
                       .id(fmt::format("ticket-{}", order.id))
                       .accessible(vexa::AccessibilityRole::list_item)
                       .flex_col()
                       .h(px(ticket_card_height))
                       .overflow_hidden()
                       .p(px(ticket_card_padding))
                       .gap(rems(0.75))
                       .rounded(px(radius))
                       .bg(p.surface)
                       .border_1()
                       .border_color(on_counter ? p.primary : p.border)
                       .shadow(vexa::kit::shadow_md());

  std::string caption = shown_text(order_caption(order));
  card.child(vexa::div()
                 .h_flex()
                 .flex_shrink_0()
                 .gap(rems(0.5))
                 .child(vexa::div().min_w(px(0)).text_lg().font_weight(700).truncate().child(shown_text(order.code)))
                 .child(meta_chip(order.table ? "armchair" : "shopping-bag", std::move(caption), caption_kept_chars, p.text,
                                  p.surface_alt)
                            .flex_shrink(ticket_caption_shrink))
                 .child(vexa::div().flex_1())
                 // The age gives way down to its clock and an ellipsis, which keep its colours.
                 .child(ticket_age_chip(order, p, status)));

  if (!order.items.empty()) {
    vexa::Div thumbs = vexa::div().h_flex().flex_shrink_0().gap(px(ticket_thumb_gap));
    render_ticket_thumbs(thumbs, order.items, app, p, shown, cx);
    if (extra > 0) {
      thumbs.child(vexa::div()
                       .size(px(ticket_thumb_size))
                       .flex_shrink_0()
                       .rounded(rems(0.5))
                       .bg(p.surface_alt)
                       .flex_center()
                       .text_sm()
                       .text_color(p.text_muted)
                       // The previews below name every dish; "+3" would only be noise in the card's name.
                       .decorative()
                       .child(fmt::format("+{}", extra)));
    }
    card.child(std::move(thumbs));
    card.child(ticket_item_previews(order, p));
  }

  // Read in the order staff take it in: the amount before the total it is part of.
  const std::string due_reading = order.paid_amount > 0 ? fmt::format("Due {} of {}", shown_price(app, order.amount_due),
                                                                      shown_price(app, order.total))
                                                        : "Due " + shown_price(app, order.amount_due);
  const std::string settle_label = on_counter ? "On the counter" : "Settle";
  vexa::Div due = vexa::div()
                      .id(fmt::format("due-{}", order.id))
                      .flex_col()
                      .flex_1()
                      .min_w(px(0))
                      .accessible(vexa::AccessibilityRole::static_text)
                      .accessible_name(due_reading);
  if (order.paid_amount > 0) {
    due.child(vexa::div().text_xs().text_color(p.text_muted).child(price_text(app, order.total, "Due, of ")));
  } else {
    due.child(vexa::div().text_xs().text_color(p.text_muted).whitespace_nowrap().child("Due"));
  }
  due.child(vexa::div().text_xl().font_weight(700).text_color(p.primary).child(price_text(app, order.amount_due)));
  // The amount due sits at the card's bottom, under the previews or in place of them.
  if (order.items.empty()) card.child(vexa::div().flex_1());
  // The amounts beside the button while they show whole at least at the least figure size; else the
  // button goes under them, and the previews give way.
  card.child(vexa::beside_or_under(std::move(due), vexa::kit::button(fmt::format("settle-{}", order.id))
                                                       .primary()
                                                       .label(settle_label)
                                                       // One per card: a client tells them apart by the ticket they settle.
                                                       .accessible_label(on_counter ? fmt::format("{} on the counter", shown_text(order.code))
                                                                                    : fmt::format("Settle {}", shown_text(order.code)))
                                                       // Held back while a request runs; the grid's stops
                                                       // (`ticket_settles`) are the ones it leaves.
                                                       .disabled(must_clear_counter || on_counter)
                                                       .held_back(app.busy)
                                                       .on_click(settle_clicked(handle, order)))
                 .justify_end()
                 .flex_shrink_0()
                 .gap(rems(0.75))
                 .pt(rems(0.25)));
  return card;
}

}  // namespace sorvane

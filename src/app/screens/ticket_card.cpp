// One open ticket's card: code, caption and age, thumbnails and a preview of what was ordered,
// the amount due and the "Settle" button that puts the ticket on the counter.
#include <algorithm>

#include <fmt/format.h>

#include "app/screens/screens.h"
#include "tickets.h"
#include "vexa-kit/button.h"
#include "vexa-kit/theme.h"

namespace sorvane {

using vexa::px;
using vexa::rems;

namespace {

// Thumbnails a card shows before it counts the rest in a "+n" tile.
constexpr size_t ticket_thumb_count = 5;
// From this many minutes of waiting the age chip takes the warning colours.
constexpr int64_t long_wait_minutes = 20;
constexpr float ticket_thumb_size = 44;

void add_ticket_thumbs(vexa::Div& row, const ScreenFrame& f, const std::vector<OrderItem>& items) {
  const size_t shown = std::min(items.size(), ticket_thumb_count);
  for (size_t i = 0; i < shown; ++i) {
    const OrderItem& item = items[i];
    row.child(photo_thumb(photo_for_path(f.app, f.cx, item.image), item.name.value_or(std::string()), ticket_thumb_size,
                          f.palette));
  }
}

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

vexa::AnyElement render_ticket_card(const ScreenFrame& f, const Order& order, bool must_clear_counter) {
  const ResolvedPalette& p = f.palette;
  const PosApp& app = f.app;
  const float radius = card_radius(app.applied_palette.radius);
  const bool on_counter = app.ticket_on_counter && app.ticket_on_counter->id == order.id;
  const bool waiting_long = order.elapsed_minutes && *order.elapsed_minutes >= long_wait_minutes;
  const size_t extra = order.items.size() > ticket_thumb_count ? order.items.size() - ticket_thumb_count : 0;

  vexa::Div card = vexa::div()
                       .id(fmt::format("ticket-{}", order.id))
                       .accessible(vexa::AccessibilityRole::list_item)
                       .flex_col()
                       .p(rems(1))
                       .gap(rems(0.75))
                       .rounded(px(radius))
                       .bg(p.surface)
                       .border_1()
                       .border_color(on_counter ? p.primary : p.border)
                       .shadow(vexa::kit::shadow_md());

  card.child(vexa::div()
                 .h_flex()
                 .gap(rems(0.5))
                 .child(vexa::div().text_lg().font_weight(700).child(shown_text(order.code)))
                 .child(meta_chip(order.table ? "armchair" : "shopping-bag", shown_text(order_caption(order)), p.text,
                                  p.surface_alt))
                 .child(vexa::div().flex_1())
                 .child(meta_chip("clock", ticket_subtitle(order), waiting_long ? f.status.warning : p.text_muted,
                                  waiting_long ? f.status.warning.opacity(0.12f) : p.surface_alt)));

  if (!order.items.empty()) {
    vexa::Div thumbs = vexa::div().h_flex().gap(rems(0.5));
    add_ticket_thumbs(thumbs, f, order.items);
    if (extra > 0) {
      thumbs.child(vexa::div()
                       .size(px(ticket_thumb_size))
                       .rounded(rems(0.5))
                       .bg(p.surface_alt)
                       .flex_center()
                       .text_sm()
                       .text_color(p.text_muted)
                       .child(fmt::format("+{}", extra)));
    }
    card.child(std::move(thumbs));
    card.child(vexa::div().text_sm().text_color(p.text_muted).line_clamp(2).overflow_hidden().child(
        shown_text(joined(collect_item_previews(order.items), ", "))));
  }

  const std::string due_label = order.paid_amount > 0 ? "Due, of " + shown_price(app, order.total) : "Due";
  card.child(vexa::div()
                 .h_flex()
                 .gap(rems(0.75))
                 .pt(rems(0.25))
                 .child(vexa::div()
                            .flex_col()
                            .flex_1()
                            .child(vexa::div().text_xs().text_color(p.text_muted).child(due_label))
                            .child(vexa::div()
                                       .text_xl()
                                       .font_weight(700)
                                       .text_color(p.primary)
                                       .child(shown_price(app, order.amount_due))))
                 .child(vexa::kit::button(fmt::format("settle-{}", order.id))
                            .primary()
                            .label(on_counter ? "On the counter" : "Settle")
                            .disabled(must_clear_counter || app.busy || on_counter)
                            .on_click(settle_clicked(f.handle, order))));
  return card;
}

}  // namespace sorvane

// The Tickets tab: the open tickets as a grid of cards, a refresh button, and the warning that an
// unsent order on the counter holds back settling another ticket.
#include <algorithm>

#include "app/screens/screens.h"
#include "vexa-kit/button.h"
#include "vexa-kit/scroll.h"

namespace sorvane {

using vexa::px;
using vexa::rems;

vexa::AnyElement render_tickets_pane(const ScreenFrame& f) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
  // Sending does not empty the cart: the sent order goes onto the counter, and until it is settled
  // or dropped the cart's lines belong to it, not to a new order.
  const bool must_clear_counter = !app.ticket_on_counter && !app.cart.lines.empty();

  vexa::Div pane = vexa::div().flex_col().flex_1().min_h(px(0)).w_full();
  pane.child(
      vexa::div()
          .h_flex()
          .p_x(px(4))
          .pt(rems(1.25))
          .pb(rems(1))
          .gap(rems(1))
          .child(vexa::div()
                     .flex_col()
                     .flex_1()
                     .child(vexa::div().text_xl().font_weight(700).child("Open tickets"))
                     .child(vexa::div().text_sm().text_color(p.text_muted).child("Waiting to be paid, oldest first")))
          .child(vexa::kit::button("tickets-refresh")
                     .secondary()
                     .outline()
                     .icon("refresh-cw")
                     .label("Refresh")
                     .disabled(app.busy)
                     .on_click(tickets_refresh_clicked(f.handle))));
  if (must_clear_counter) {
    pane.child(vexa::div().p_x(px(4)).pb(rems(1)).child(warning_banner(
        f.status.warning, "Send or clear the order on the counter before settling another ticket.")));
  }

  vexa::Div body = vexa::div().p_x(px(4)).pb(px(24));
  if (app.open_tickets.empty()) {
    body.child(empty_state("receipt", "No ticket is waiting to be paid",
                                             "An order sent and left unpaid waits here, on every till.", p));
  } else {
    const float fit = std::floor((f.pane_width + 8) / ticket_column_width);
    const auto columns = static_cast<uint16_t>(std::clamp(fit, 1.0f, 65535.0f));
    vexa::Div grid = vexa::div().id("ticket-grid").accessible(vexa::AccessibilityRole::list).grid_cols(columns).gap(rems(1));
    for (const Order& order : app.open_tickets) grid.child(render_ticket_card(f, order, must_clear_counter));
    body.child(std::move(grid));
  }
  return std::move(pane).child(vexa::kit::v_scroll_area(f.cx, "tickets").flex_1().min_h(px(0)).w_full().child(std::move(body)));
}

}  // namespace sorvane

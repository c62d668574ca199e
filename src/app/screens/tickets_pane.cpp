// The Tickets tab: the open tickets as a grid of cards, a refresh button, and the warning that an
// unsent order on the counter holds back settling another ticket. The grid builds cards only for
// the rows in view, so a thousand open tickets cost a frame what a dozen cost.
#include <memory>

#include "app/screens/screens.h"
#include "vexa-kit/button.h"
#include "vexa-kit/scroll.h"
#include "vexa/uniform_grid.h"

namespace sorvane {

using vexa::px;
using vexa::rems;

namespace {

// What the grid's cells need when they are built, after the pane's frame is over.
struct TicketGridCells {
  PosHandle handle;
  float card_width = 0;
  bool must_clear_counter = false;  // the pane's, worked out once a frame
};

// What `fn` answers of the open ticket at `index` as the app is now, or `none` when it is gone.
template <class T, class F>
T of_ticket_at(const PosHandle& handle, vexa::App& cx, size_t index, T none, F&& fn) {
  auto pos = handle.upgrade();
  if (!pos) return none;
  const PosApp& app = pos->read(cx);
  return index < app.open_tickets.size() ? fn(app, app.open_tickets[index]) : none;
}

vexa::AnyElement ticket_cell(const TicketGridCells& cells, size_t index, vexa::App& cx) {
  auto pos = cells.handle.upgrade();
  if (!pos) return vexa::div();
  const PosApp& app = pos->read(cx);
  if (index >= app.open_tickets.size()) return vexa::div();
  return render_ticket_card(app, app.open_tickets[index], cells.must_clear_counter, cells.card_width, cells.handle, cx);
}

}  // namespace

vexa::AnyElement render_tickets_pane(const ScreenFrame& f) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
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
                     .child(vexa::div().text_xl().font_weight(700).accessible(vexa::AccessibilityRole::static_text).child("Open tickets"))
                     .child(vexa::div().text_sm().text_color(p.text_muted).child("Waiting to be paid, oldest first")))
          .child(vexa::kit::button("tickets-refresh")
                     .secondary()
                     .outline()
                     .icon("refresh-cw")
                     .label("Refresh")
                     .accessible_label("Refresh the tickets")
                     .held_back(app.busy)
                     .on_click(tickets_refresh_clicked(f.handle))));
  const bool clear_counter_first = must_clear_counter(app);
  if (clear_counter_first) {
    pane.child(vexa::div().p_x(px(4)).pb(rems(1)).child(warning_banner(
        f.status.warning, "Send or clear the order on the counter before settling another ticket.")));
  }

  vexa::Div body = vexa::div().p_x(px(ticket_grid_padding / 2)).pb(px(24));
  if (app.open_tickets.empty()) {
    body.child(empty_state("receipt", "No ticket is waiting to be paid",
                           "An order sent and left unpaid waits here, on every till.", p));
  } else {
    auto cells = std::make_shared<TicketGridCells>(
        TicketGridCells{f.handle, ticket_card_width(f.pane_width), clear_counter_first});
    body.accessible(vexa::AccessibilityRole::list)
        .child(vexa::uniform_grid("ticket-grid", app.open_tickets.size(),
                                  [cells = std::move(cells)](size_t i, vexa::Window&, vexa::App& cx) {
                                    return ticket_cell(*cells, i, cx);
                                  })
                   .columns(ticket_columns(f.pane_width))
                   .item_height(px(ticket_card_height))
                   // Asked of the app as it is when the keyboard asks, with this frame's
                   // counter rule, as the button is.
                   .item_holds_stop([handle = f.handle, &cx = f.cx.app(), clear_counter_first](size_t i) {
                     return of_ticket_at(handle, cx, i, false, [&](const PosApp& app, const Order& order) {
                       return ticket_settles(app, order, clear_counter_first);
                     });
                   })
                   .item_key([handle = f.handle, &cx = f.cx.app()](size_t i) {
                     return of_ticket_at(handle, cx, i, uint64_t{0}, [](const PosApp&, const Order& o) { return o.id; });
                   })
                   .gap(px(ticket_grid_gap)));
  }
  return std::move(pane).child(vexa::kit::v_scroll_area(f.cx, "tickets").flex_1().min_h(px(0)).w_full().child(std::move(body)));
}

}  // namespace sorvane

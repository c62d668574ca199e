// The Drawer tab: with no shift, the opening float and "Open shift"; with an open shift, the
// float and the cash the till expects, and the count that closes the shift.
#include "app/screens/screens.h"
#include "vexa-kit/button.h"
#include "vexa-kit/input.h"
#include "vexa-kit/scroll.h"

namespace sorvane {

using vexa::px;
using vexa::rems;

namespace {

// Widest the drawer column grows in px: on a wider pane the column stops here instead of
// stretching its cards and amount rows across the whole pane.
constexpr float drawer_max_width = 760;
constexpr float drawer_side_padding = 4;
// Fixed width of the amount input, so the input keeps one size in both cards and the action button
// sits at its own width beside it.
constexpr float amount_box_width = 260;

// Pairs a large text input bound to `input` with `action`, made large and 44 px high. The typed
// amount stays in the handle the app owns (the opening float or the counted cash), so the button's
// handler reads it from there and this row keeps nothing. `id` goes to the input, not to the row.
vexa::Div amount_row(std::string id, const InputHandle& input, vexa::kit::Button action, const ResolvedPalette& p) {
  return vexa::div()
      .h_flex()
      .gap(rems(0.75))
      .child(vexa::div().w(px(amount_box_width)).child(
          vexa::kit::text_input(input).id(std::move(id)).large().prefix(icon_of("banknote", 16, p.text_muted))))
      .child(std::move(action).large().h(px(44)));
}

// Shown only when the bootstrap has no shift. Its button is held back while `f.app.busy` is set,
// so a second "Open shift" cannot be sent while one is in flight.
vexa::Div closed_card(const ScreenFrame& f, float radius) {
  const ResolvedPalette& p = f.palette;
  return vexa::div()
      .id("drawer-closed")
      .h_flex()
      .items_start()
      .p(rems(1.5))
      .gap(rems(1.25))
      .rounded(px(radius))
      .border_1()
      .border_color(p.border)
      .bg(vexa::linear_gradient(135, vexa::color_stop(p.primary.opacity(0.16f), 0), vexa::color_stop(p.surface, 0.7f)))
      .child(icon_of("vault", 52, p.primary))
      .child(vexa::div()
                 .flex_col()
                 .flex_1()
                 .gap(rems(0.75))
                 .child(vexa::div().text_lg().font_weight(600).accessible(vexa::AccessibilityRole::static_text).child("The drawer is closed"))
                 .child(vexa::div().text_sm().text_color(p.text_muted).child(
                     "Open a shift with the cash in the drawer before taking cash payments."))
                 .child(amount_row("opening-float-input", f.app.opening_float_input,
                                   vexa::kit::button("open-shift").primary().label("Open shift").held_back(f.app.busy).on_click(
                                       open_shift_clicked(f.handle)),
                                   p)));
}

// Shown for an open shift. Both figures go through `price_text`, so each stat card shrinks its
// value to fit and cuts only the currency code. The close button is outlined and secondary, a
// lesser look than the closed card's primary "Open shift".
vexa::Div open_body(const ScreenFrame& f, const Shift& shift, float radius) {
  const ResolvedPalette& p = f.palette;
  // Side by side while both values show whole, else one under the other.
  return vexa::div()
      .flex_col()
      .gap(rems(1))
      .child(vexa::beside_or_under(drawer_stat("hand-coins", "Opening float", price_text(f.app, shift.opening_cash), radius, p),
                                   drawer_stat("wallet", "Expected in the drawer", price_text(f.app, shift.expected_cash), radius, p))
                 .items_stretch()
                 .gap(rems(1)))
      .child(vexa::div()
                 .id("drawer-close-card")
                 .flex_col()
                 .p(rems(1.25))
                 .gap(rems(0.75))
                 .rounded(px(radius))
                 .bg(p.surface)
                 .border_1()
                 .border_color(p.border)
                 .child(vexa::div().text_lg().font_weight(600).accessible(vexa::AccessibilityRole::static_text).child("Close the shift"))
                 .child(vexa::div().text_sm().text_color(p.text_muted).child(
                     "Count the cash in the drawer and type the total. The till says whether it balances."))
                 .child(amount_row("counted-cash-input", f.app.counted_cash_input,
                                   vexa::kit::button("close-shift").secondary().outline().label("Close shift").held_back(
                                       f.app.busy).on_click(close_shift_clicked(f.handle)),
                                   p)));
}

}  // namespace

vexa::AnyElement render_drawer_pane(const ScreenFrame& f) {
  const ResolvedPalette& p = f.palette;
  // Card corners come from the applied palette's radius clamped by `card_radius` to 4…18 px: a
  // radius of 24 gives 18, and one of 2 gives 4.
  const float radius = card_radius(f.app.applied_palette.radius);
  vexa::Div column = vexa::div()
                         .id("drawer-column")
                         .flex_col()
                         .pt(px(24))
                         .pb(px(24))
                         .p_x(px(drawer_side_padding))
                         .gap(rems(1.25))
                         .max_w(px(drawer_max_width))
                         .child(vexa::div()
                                    .flex_col()
                                    .child(vexa::div().text_xl().font_weight(700).accessible(vexa::AccessibilityRole::static_text).child("Cash drawer"))
                                    .child(vexa::div().text_sm().text_color(p.text_muted).child(
                                        "The shift's float, the cash the till expects, and the count at the end.")));
  // The shift's presence alone picks the body; nothing about the shift's contents is checked here.
  if (f.bootstrap.shift) {
    column.child(open_body(f, *f.bootstrap.shift, radius));
  } else {
    column.child(closed_card(f, radius));
  }
  // `min_h(0)` lets the scroll area shrink below its content's height inside the flex parent, so a
  // tall column scrolls instead of pushing the screen taller.
  return vexa::kit::v_scroll_area(f.cx, "drawer").flex_1().min_h(px(0)).w_full().child(std::move(column));
}

}  // namespace sorvane

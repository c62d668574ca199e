// The till window's root render: the one-shot input clears that actions asked for, the choice of
// screen, and the root frame with the restaurant's background, text colour and backdrop.
#include "app/screens/screens.h"
#include "vexa-kit/input.h"

namespace sorvane {

namespace {

void empty_input(const InputHandle& input, vexa::App& app) {
  input.update(app, [](vexa::kit::TextInputState& state, vexa::Context<vexa::kit::TextInputState>& cx) {
    state.set_value(std::string(), cx);
  });
}

}  // namespace

float panel_width_for(float window_width) {
  return window_width < wide_panel_from ? narrow_panel_width : wide_panel_width;
}

float pane_width_for(float window_width) {
  return window_width - rail_width - panel_width_for(window_width) - main_screen_spacing;
}

vexa::AnyElement PosApp::render(vexa::Window& window, vexa::Context<PosApp>& cx) {
  if (clear_cash_input) {
    clear_cash_input = false;
    empty_input(cash_input, cx);
  }
  if (clear_password_input) {
    clear_password_input = false;
    empty_input(password_input, cx);
  }
  const ResolvedPalette palette = applied_palette.resolve();

  vexa::AnyElement screen = bootstrap
                                ? render_main_screen(*this, *bootstrap, palette, window.viewport_size().width, window, cx)
                                : render_sign_in(*this, palette, window, cx);

  return vexa::div()
      .relative()
      .flex_col()
      .size_full()
      .bg(palette.background)
      .text_color(palette.text)
      .child(vexa::div().absolute().inset(vexa::px(0)).bg(vexa::linear_gradient(
          155, vexa::color_stop(palette.primary.opacity(0.13f), 0), vexa::color_stop(palette.background.opacity(0), 0.6f))))
      .child(std::move(screen));
}

}  // namespace sorvane

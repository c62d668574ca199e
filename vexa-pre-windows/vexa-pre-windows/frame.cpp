// The custom frame of a window without a system caption: its client area reaches the window's top,
// hit tests come from the framework's window controls plus a top sizing band, and the framework's
// own caption buttons minimise, maximise and close the window.
#include <windows.h>

#include "vexa-pre-windows/input.h"
#include "vexa-pre-windows/util.h"
#include "vexa-pre-windows/window_operations.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

// Window messages pack a screen point into LPARAM's low and high words; the signed 16-bit casts
// keep negative coordinates on monitors left of or above the primary. If conversion fails, the
// failure is logged and the point comes back still in screen coordinates.
POINT screen_to_client(HWND hwnd, LPARAM lparam) {
  POINT p{static_cast<int16_t>(LOWORD(lparam)), static_cast<int16_t>(HIWORD(lparam))};
  if (!ScreenToClient(hwnd, &p)) log_failure(events_target, last_error("Converting a frame position"));
  return p;
}

// Converts device pixels to logical pixels; at a scale factor of 1.5, device x 300 becomes logical
// 200.
PointF logical(const WindowsWindowState& state, POINT p) {
  return {static_cast<float>(p.x) / state.scale_factor, static_cast<float>(p.y) / state.scale_factor};
}

}  // namespace

// No area means no code, and the caller falls back to its other rules. A maximise or minimise
// button the window does not allow answers like the caption: HTCAPTION when movable, else
// HTNOWHERE, so the system neither shows nor presses it.
std::optional<LRESULT> hit_code_for_area(std::optional<WindowControlArea> area, bool movable, bool resizable,
                                         bool minimizable) {
  if (!area) return std::nullopt;
  const std::optional<LRESULT> caption = movable ? std::optional<LRESULT>(HTCAPTION) : std::optional<LRESULT>(HTNOWHERE);
  switch (*area) {
    case WindowControlArea::drag:
      return movable ? std::optional<LRESULT>(HTCAPTION) : std::nullopt;
    case WindowControlArea::close:
      return HTCLOSE;
    case WindowControlArea::max:
      return resizable ? std::optional<LRESULT>(HTMAXBUTTON) : caption;
    case WindowControlArea::min:
      return minimizable ? std::optional<LRESULT>(HTMINBUTTON) : caption;
  }
  // Reached only for an enumerator value that no case lists.
  return std::nullopt;
}

// The band runs from client y 0 to frame_height + border inclusive; with both at 4, that is y 0 to
// 8. A maximised window or one that cannot resize has no band.
std::optional<LRESULT> top_band_hit(POINT client, const TopBand& band) {
  if (!band.resizable || band.maximized) return std::nullopt;
  if (client.y < 0 || client.y > band.frame_height + band.border) return std::nullopt;
  if (client.x <= 0) return HTTOPLEFT;
  // Client x starts inside the left side frame, so the right corner starts at the last client
  // column less the frames. With width 1000, frame_width 4 and border 4, that is 1000 - 1 - 16 =
  // 983.
  if (client.x >= band.window_width - 1 - 2 * (band.frame_width + band.border)) return HTTOPRIGHT;
  return HTTOP;
}

std::optional<LRESULT> handle_nc_calc_size(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  // A zero wparam means rgrc[0] is not the proposed window rectangle, so the default answer
  // stands.
  if (!state.hide_title_bar || !wparam || state.fullscreen) return std::nullopt;
  auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
  // The default procedure shrinks every side; saving the top first lets only the caption and top
  // frame be given back to the client area.
  LONG top = params->rgrc[0].top;
  LRESULT answer = DefWindowProcW(state.hwnd, WM_NCCALCSIZE, wparam, lparam);
  // The side and bottom frames stay for sizing; the caption goes.
  params->rgrc[0].top = top;
  if (IsZoomed(state.hwnd)) {
    // A maximised window reaches past the screen's edge by its frame; that part is not client area.
    UINT dpi = GetDpiForWindow(state.hwnd);
    params->rgrc[0].top += GetSystemMetricsForDpi(SM_CYFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  }
  return answer;
}

std::optional<LRESULT> handle_nc_hit_test(WindowsWindowState& state, LPARAM lparam) {
  if (state.fullscreen) return std::nullopt;
  // The outer optional is empty when no callback is stored; both that and a callback answering no
  // area become no area here.
  auto area = call_stored(state.callbacks.hit_test_window_control).value_or(std::nullopt);
  auto code = hit_code_for_area(area, state.is_movable, state.is_resizable, state.is_minimizable);
  if (!state.hide_title_bar) return code;
  UINT dpi = GetDpiForWindow(state.hwnd);
  RECT window{};
  // If reading the rectangle fails, the window width stays 0.
  if (!GetWindowRect(state.hwnd, &window)) log_failure(events_target, last_error("Reading the window rectangle"));
  TopBand band{.frame_height = GetSystemMetricsForDpi(SM_CYFRAME, dpi),
               .frame_width = GetSystemMetricsForDpi(SM_CXFRAME, dpi),
               .border = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi),
               .window_width = window.right - window.left,
               .resizable = state.is_resizable,
               .maximized = IsZoomed(state.hwnd) != FALSE};
  // The sizing band is checked before the framework's areas, so the top edge resizes even where a
  // drag area or caption button reaches it.
  if (auto edge = top_band_hit(screen_to_client(state.hwnd, lparam), band)) return edge;
  return code;
}

std::optional<LRESULT> handle_nc_mouse_move(WindowsWindowState& state, LPARAM lparam) {
  track_mouse_leave(state, TME_LEAVE | TME_NONCLIENT);
  // Shows the stored cursor again only when it was hidden, and marks it shown.
  if (!state.cursor_visible->exchange(true)) SetCursor(state.cursor);
  if (!state.callbacks.input) return std::nullopt;
  POINT at = screen_to_client(state.hwnd, lparam);
  bool consumed = state.dispatch_input(
      MouseMoveEvent{.pressed_button = std::nullopt, .position = logical(state, at), .modifiers = current_modifiers()});
  // Answering 0 keeps the default procedure from acting on a move the framework consumed.
  return consumed ? std::optional<LRESULT>(0) : std::nullopt;
}

std::optional<LRESULT> handle_nc_mouse_down(WindowsWindowState& state, MouseButton button, WPARAM wparam,
                                            LPARAM lparam) {
  if (state.callbacks.input) {
    POINT at = screen_to_client(state.hwnd, lparam);
    uint32_t count = click_count(state.click_state, button, at, std::chrono::steady_clock::now());
    // A press the framework consumes never records a caption-button press, so the matching release
    // does not act either.
    if (state.dispatch_input(MouseDownEvent{.button = button,
                                            .position = logical(state, at),
                                            .modifiers = current_modifiers(),
                                            .click_count = count,
                                            .first_mouse = false})) {
      return 0;
    }
  }
  if (button == MouseButton::left && (wparam == HTMINBUTTON || wparam == HTMAXBUTTON || wparam == HTCLOSE)) {
    // The system sees no press, so it draws no pressed button of its own and tracks nothing.
    state.pressed_caption_button = static_cast<UINT>(wparam);
    // Answering 0 stops the default procedure from starting its own modal button tracking.
    return 0;
  }
  return std::nullopt;
}

std::optional<LRESULT> handle_nc_mouse_up(WindowsWindowState& state, MouseButton button, WPARAM wparam,
                                          LPARAM lparam) {
  if (state.callbacks.input) {
    POINT at = screen_to_client(state.hwnd, lparam);
    if (state.dispatch_input(MouseUpEvent{
            .button = button, .position = logical(state, at), .modifiers = current_modifiers(), .click_count = 1})) {
      return 0;
    }
  }
  // The pressed button is cleared whatever happens next, so releasing anywhere else cancels the
  // press.
  auto pressed = std::exchange(state.pressed_caption_button, std::nullopt);
  // A caption button acts only when released over the button it was pressed on.
  if (!pressed || button != MouseButton::left || *pressed != wparam) return std::nullopt;
  switch (*pressed) {
    case HTMINBUTTON:
      if (state.is_minimizable) show_window_async(state.hwnd, SW_MINIMIZE, "Minimising the window");
      // Answers 0 even when minimising is not allowed, so the default procedure does nothing with
      // the release.
      return 0;
    case HTMAXBUTTON:
      if (state.is_resizable) {
        // A fullscreen window is never restored here; the button then always asks to maximise.
        bool restore = !state.fullscreen && IsZoomed(state.hwnd);
        show_window_async(state.hwnd, restore ? SW_SHOWNORMAL : SW_MAXIMIZE,
                          restore ? "Restoring the window" : "Maximising the window");
      }
      return 0;
    case HTCLOSE:
      // The should-close callback decides at WM_CLOSE.
      if (!PostMessageW(state.hwnd, WM_CLOSE, 0, 0)) log_failure(events_target, last_error("Posting the close"));
      return 0;
    default:
      return std::nullopt;
  }
}

}  // namespace vexa::windows

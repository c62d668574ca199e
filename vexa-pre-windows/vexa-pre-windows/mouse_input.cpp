// Mouse messages of a window's client area: moves, buttons with capture and click counting, the two
// wheels, hover tracking and the cursor shown over the window.
#include <windows.h>

#include <cstdlib>

#include "vexa-pre-windows/input.h"
#include "vexa-pre-windows/util.h"
#include "vexa-pre-windows/window_operations.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

constexpr int32_t wheel_notch = WHEEL_DELTA;  // 120

POINT client_point(LPARAM lparam) {
  // The 16-bit halves are signed, so the casts keep the negative coordinates that can occur on
  // monitors left of or above the primary one.
  return {static_cast<int16_t>(LOWORD(lparam)), static_cast<int16_t>(HIWORD(lparam))};
}

PointF logical(const WindowsWindowState& state, POINT p) {
  // Device pixels are turned into logical units; for example, x = 300 at scale 1.5 gives 200.
  return {static_cast<float>(p.x) / state.scale_factor, static_cast<float>(p.y) / state.scale_factor};
}

// Answers 0 when the input was consumed and 1 when it was not.
LRESULT answer(bool consumed) { return consumed ? 0 : 1; }

std::optional<MouseButton> pressed_button(WPARAM wparam) {
  // The first held button wins in this order, so with left and right both held the move reports
  // left.
  if (wparam & MK_LBUTTON) return MouseButton::left;
  if (wparam & MK_RBUTTON) return MouseButton::right;
  if (wparam & MK_MBUTTON) return MouseButton::middle;
  if (wparam & MK_XBUTTON1) return MouseButton::navigate_back;
  if (wparam & MK_XBUTTON2) return MouseButton::navigate_forward;
  return std::nullopt;
}

LRESULT send_scroll(WindowsWindowState& state, LPARAM lparam, Modifiers modifiers, ScrollDelta delta) {
  POINT at = client_point(lparam);
  // Wheel messages carry screen coordinates. If the conversion fails it is logged, and the point
  // is used as it stands.
  if (!ScreenToClient(state.hwnd, &at)) log_failure(events_target, last_error("Converting the wheel position"));
  return answer(state.dispatch_input(ScrollWheelEvent{.position = logical(state, at),
                                                      .delta = delta,
                                                      .modifiers = modifiers,
                                                      .touch_phase = TouchPhase::moved}));
}

}  // namespace

uint32_t click_count(ClickState& clicks, MouseButton button, POINT at, std::chrono::steady_clock::time_point now) {
  // A press continues the run only if it is the same button, within the interval, and inside the
  // width/height box around the previous press. Otherwise the count restarts at 1.
  bool continues = button == clicks.last_button && now - clicks.last_click < clicks.double_click_interval &&
                   std::abs(at.x - clicks.last_position.x) <= clicks.double_click_width &&
                   std::abs(at.y - clicks.last_position.y) <= clicks.double_click_height;
  clicks.count = continues ? clicks.count + 1 : 1;
  // Time and place always move to the latest press, so a triple click measures each step against
  // the one before it.
  clicks.last_click = now;
  clicks.last_position = at;
  clicks.last_button = button;
  return clicks.count;
}

ScrollDelta wheel_scroll_delta(int32_t wheel_delta, uint32_t per_notch, bool horizontal, float page) {
  // High-resolution wheels send fractions of a notch; for example, 60 gives 0.5 notch. A delta of
  // -240 with 3 lines per notch gives -6 lines.
  float notches = static_cast<float>(wheel_delta) / wheel_notch;
  ScrollDelta delta;
  float amount = 0;
  if (per_notch == wheel_page_scroll) {
    // The "one screen at a time" setting is no line count: multiplying by it would fling the view
    // billions of lines. A notch scrolls one page of the window instead.
    delta.unit = ScrollDelta::Unit::pixels;
    amount = notches * page;
  } else {
    delta.unit = ScrollDelta::Unit::lines;
    amount = notches * static_cast<float>(per_notch);
  }
  delta.delta = horizontal ? PointF{amount, 0} : PointF{0, amount};
  return delta;
}

void track_mouse_leave(WindowsWindowState& state, DWORD flags) {
  // `hovered` keeps the leave tracking from being re-armed on every move. It is reset only by
  // `handle_mouse_leave`.
  if (state.hovered) return;
  state.hovered = true;
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof(track);
  track.dwFlags = flags;
  track.hwndTrack = state.hwnd;
  track.dwHoverTime = HOVER_DEFAULT;
  if (!TrackMouseEvent(&track)) log_failure(events_target, last_error("Tracking the mouse's leave"));
  // The hover callback runs once per entry, not on each move.
  call_stored(state.callbacks.hover_status, true);
}

std::optional<LRESULT> handle_mouse_move(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  track_mouse_leave(state, TME_LEAVE);
  // The platform hides the cursor while typing; moving the mouse brings it back.
  if (!state.cursor_visible->exchange(true)) SetCursor(state.cursor);
  // Leave tracking and the cursor update happen even when no input callback is set.
  if (!state.callbacks.input) return 1;
  return answer(state.dispatch_input(MouseMoveEvent{.pressed_button = pressed_button(wparam),
                                                    .position = logical(state, client_point(lparam)),
                                                    .modifiers = current_modifiers()}));
}

std::optional<LRESULT> handle_mouse_down(WindowsWindowState& state, MouseButton button, LPARAM lparam) {
  // Captured even without a callback, so the release outside the window still comes here.
  SetCapture(state.hwnd);
  if (!state.callbacks.input) return 1;
  POINT at = client_point(lparam);
  uint32_t count = click_count(state.click_state, button, at, std::chrono::steady_clock::now());
  return answer(state.dispatch_input(MouseDownEvent{.button = button,
                                                    .position = logical(state, at),
                                                    .modifiers = current_modifiers(),
                                                    .click_count = count,
                                                    .first_mouse = false}));
}

std::optional<LRESULT> handle_mouse_up(WindowsWindowState& state, MouseButton button, LPARAM lparam) {
  // Capture is released whether or not a callback is set, to match the SetCapture done on every
  // press.
  if (!ReleaseCapture()) log_failure(events_target, last_error("Releasing the mouse capture"));
  if (!state.callbacks.input) return 1;
  return answer(state.dispatch_input(MouseUpEvent{.button = button,
                                                  .position = logical(state, client_point(lparam)),
                                                  .modifiers = current_modifiers(),
                                                  .click_count = state.click_state.count}));
}

std::optional<LRESULT> handle_mouse_wheel(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  Modifiers modifiers = current_modifiers();
  if (!state.callbacks.input) return 1;
  // Shift turns the vertical wheel into horizontal scrolling, using the character setting and the
  // window width instead of lines and height.
  bool horizontal = modifiers.shift;
  uint32_t per_notch = horizontal ? state.wheel_scroll_chars : state.wheel_scroll_lines;
  float page = horizontal ? state.logical_size.width : state.logical_size.height;
  auto wheel = static_cast<int16_t>(HIWORD(wparam));
  return send_scroll(state, lparam, modifiers, wheel_scroll_delta(wheel, per_notch, horizontal, page));
}

std::optional<LRESULT> handle_mouse_hwheel(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  Modifiers modifiers = current_modifiers();
  if (!state.callbacks.input) return 1;
  // A tilt to the right scrolls the content left.
  int32_t wheel = -static_cast<int32_t>(static_cast<int16_t>(HIWORD(wparam)));
  return send_scroll(state, lparam, modifiers,
                     wheel_scroll_delta(wheel, state.wheel_scroll_chars, true, state.logical_size.width));
}

std::optional<LRESULT> handle_mouse_leave(WindowsWindowState& state) {
  // Clearing `hovered` lets the next move arm leave tracking again and report hover once more.
  state.hovered = false;
  state.cursor_visible->store(true);
  call_stored(state.callbacks.hover_status, false);
  return 0;
}

std::optional<LRESULT> handle_set_cursor(WindowsWindowState& state, LPARAM lparam) {
  UINT hit = LOWORD(lparam);
  // The system shows its sizing arrows over the border and its own cursor over a disabled window.
  if (!IsWindowEnabled(state.hwnd) || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT)) return std::nullopt;
  // While typing has hidden the cursor, a null cursor is set so the pointer stays invisible over
  // the client area.
  SetCursor(state.cursor_visible->load() ? state.cursor : nullptr);
  return 0;
}

std::optional<MouseButton> x_button(WPARAM wparam) {
  switch (GET_XBUTTON_WPARAM(wparam)) {
    case XBUTTON1:
      return MouseButton::navigate_back;
    case XBUTTON2:
      return MouseButton::navigate_forward;
    default:
      return std::nullopt;
  }
}

std::optional<LRESULT> handle_x_button_down(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  auto button = x_button(wparam);
  // An X button other than the two known ones is answered with `unknown_x_button` instead of a
  // mouse event.
  return button ? handle_mouse_down(state, *button, lparam) : unknown_x_button;
}

std::optional<LRESULT> handle_x_button_up(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  auto button = x_button(wparam);
  return button ? handle_mouse_up(state, *button, lparam) : unknown_x_button;
}

}  // namespace vexa::windows

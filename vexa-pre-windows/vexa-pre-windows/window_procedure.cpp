// The window procedure of "Vaq::Window" and the handlers of the window's lifecycle: paint and
// frames, size, move, DPI change, activation, close and destroy, the device set's replacement, the
// modal-loop timer, setting and display changes, the minimum size, showing, the end of the session
// and the cursor message. Input families (mouse, frame, keys, IME, touchpad, drops) have their own
// files; the dispatch table below is the one line they share.
//
// Sections: the procedure · frames · geometry · activation and lifetime · system changes.
#include <windows.h>

#include "vexa-pre-windows/direct_manipulation.h"
#include "vexa-pre-windows/directx_renderer.h"
#include "vexa-pre-windows/drop_target.h"
#include "vexa-pre-windows/input.h"
#include "vexa-pre-windows/keyboard_layout.h"
#include "vexa-pre-windows/util.h"
#include "vexa-pre-windows/window.h"
#include "vexa-pre-windows/window_operations.h"
#include "vexa/log.h"

namespace vexa::windows {

// ---- the procedure ------------------------------------------------------------------------------------

namespace {

// Returns the value the message should answer with, or nothing when DefWindowProcW should handle
// it. A few cases (activation, show, the modal-loop pair, the pointer hit test) run their handler
// and still return nothing, so the default processing happens as well.
std::optional<LRESULT> dispatch_window_message(WindowsWindowState& state, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  // For a validated message, wparam carries the sender's copy of the run's validation number. On a
  // mismatch the handler is skipped and the message goes to the default procedure instead.
  if (is_validated_window_message(message) && static_cast<uint64_t>(wparam) != state.validation_number) {
    // Any process may send these numbers; only the layer's own senders know the run's number.
    log::error(events_target, "Wrong validation number while processing message: {}", message);
    return std::nullopt;
  }
  switch (message) {
    case WM_CREATE:
      return handle_create(state);

    case WM_DESTROY:
      return handle_destroy(state);

    case WM_MOVE:
      return handle_move(state, lparam);

    case WM_SIZE:
      return handle_size(state, wparam, lparam);

    case WM_ACTIVATE:
      handle_activate(state, wparam);
      return std::nullopt;

    case WM_PAINT:
      return handle_paint(state, false);

    case WM_CLOSE:
      return handle_close(state);

    // Agrees to end the session. The actual quit request is sent only when WM_ENDSESSION confirms
    // the session is ending.
    case WM_QUERYENDSESSION:
      return 1;

    case WM_ENDSESSION:
      return handle_end_session(state, wparam);

    case WM_SHOWWINDOW:
      handle_show_window(state, wparam);
      return std::nullopt;

    case WM_SETTINGCHANGE:
      return handle_setting_change(state, wparam, lparam);

    // Activates the window without discarding the click, so the same press also reaches the mouse
    // handlers.
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;

    case WM_GETMINMAXINFO:
      return handle_min_max_info(state, lparam);

    case WM_DISPLAYCHANGE:
      return handle_display_change(state);

    case WM_GETOBJECT:
      return handle_get_object(state, wparam, lparam);

    case WM_TIMER:
      return handle_timer(state, wparam);

    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
      handle_modal_loop_enter(state);
      return std::nullopt;

    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
      handle_modal_loop_exit(state);
      return std::nullopt;

    case WM_DPICHANGED:
      return handle_dpi_changed(state, wparam, lparam);

    case WM_VEXA_SET_CURSOR:
      return handle_cursor_change(state, lparam);

    // The layer's own redraw request paints with the force flag set, unlike a system WM_PAINT.
    case WM_VEXA_REDRAW_NOW:
      return handle_paint(state, true);

    case WM_VEXA_DEVICES_RECREATED:
      return handle_devices_recreated(state, lparam);

    case WM_VEXA_KEYDOWN_PREDISPATCH:
      return handle_key_down_message(state, wparam, lparam);

    case WM_KEYUP:
      return handle_key_up(state, wparam, lparam);

    case WM_SYSKEYUP:
      return handle_sys_key_up(state, wparam, lparam);

    case WM_CHAR:
      return handle_char(state, wparam);

    case WM_MOUSEMOVE:
      return handle_mouse_move(state, wparam, lparam);

    case WM_LBUTTONDOWN:
      return handle_mouse_down(state, MouseButton::left, lparam);

    case WM_RBUTTONDOWN:
      return handle_mouse_down(state, MouseButton::right, lparam);

    case WM_MBUTTONDOWN:
      return handle_mouse_down(state, MouseButton::middle, lparam);

    case WM_XBUTTONDOWN:
      return handle_x_button_down(state, wparam, lparam);

    case WM_LBUTTONUP:
      return handle_mouse_up(state, MouseButton::left, lparam);

    case WM_RBUTTONUP:
      return handle_mouse_up(state, MouseButton::right, lparam);

    case WM_MBUTTONUP:
      return handle_mouse_up(state, MouseButton::middle, lparam);

    case WM_XBUTTONUP:
      return handle_x_button_up(state, wparam, lparam);

    case WM_MOUSEWHEEL:
      return handle_mouse_wheel(state, wparam, lparam);

    case WM_MOUSEHWHEEL:
      return handle_mouse_hwheel(state, wparam, lparam);

    case DM_POINTERHITTEST:
      handle_pointer_hit_test(state, wparam);
      return std::nullopt;

    // Leaving the client area and leaving the frame share one handler, so hover ends either way.
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE:
      return handle_mouse_leave(state);

    case WM_SETCURSOR:
      return handle_set_cursor(state, lparam);

    case WM_NCCALCSIZE:
      return handle_nc_calc_size(state, wparam, lparam);

    case WM_NCHITTEST:
      return handle_nc_hit_test(state, lparam);

    case WM_NCMOUSEMOVE:
      return handle_nc_mouse_move(state, lparam);

    // A double click on the frame is handled exactly like a plain left press there.
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      return handle_nc_mouse_down(state, MouseButton::left, wparam, lparam);

    case WM_NCRBUTTONDOWN:
      return handle_nc_mouse_down(state, MouseButton::right, wparam, lparam);

    case WM_NCMBUTTONDOWN:
      return handle_nc_mouse_down(state, MouseButton::middle, wparam, lparam);

    case WM_NCLBUTTONUP:
      return handle_nc_mouse_up(state, MouseButton::left, wparam, lparam);

    case WM_NCRBUTTONUP:
      return handle_nc_mouse_up(state, MouseButton::right, wparam, lparam);

    case WM_NCMBUTTONUP:
      return handle_nc_mouse_up(state, MouseButton::middle, wparam, lparam);

    case WM_IME_STARTCOMPOSITION:
      return handle_ime_start_composition(state);

    case WM_IME_COMPOSITION:
      return handle_ime_composition(state, lparam);

    case WM_INPUTLANGCHANGE:
      return handle_input_language_change(state);

    default:
      return std::nullopt;
  }
}

}  // namespace

// WM_NCCREATE is the first message and arrives before any state is attached, so it has its own
// path that sets the state up.
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) return handle_nccreate(hwnd, wparam, lparam);
  // Held for the length of the message, so a callback that drops the window cannot free the state
  // under its handler.
  std::shared_ptr<WindowsWindowState> state = window_state(hwnd);
  // With no state attached (before setup, or after WM_NCDESTROY cleared the user data), the
  // message gets default handling only.
  if (!state) return DefWindowProcW(hwnd, message, wparam, lparam);
  // WM_NCDESTROY is the window's last message. The destroyed flag lets window tasks that are
  // already queued skip the handle. Default processing runs before the user data is cleared and
  // deleted, and the local shared pointer keeps the state alive until this function returns.
  if (message == WM_NCDESTROY) {
    state->native_window_destroyed = true;
    state->dialog_owner->mark_closed();
    LRESULT result = DefWindowProcW(hwnd, message, wparam, lparam);
    // SetWindowLongPtrW returns the previous value, so one call both empties the slot and hands
    // back the WindowUserData to delete.
    delete reinterpret_cast<WindowUserData*>(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0));
    return result;
  }
  std::optional<LRESULT> answer = dispatch_window_message(*state, message, wparam, lparam);
  return answer ? *answer : DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---- frames -------------------------------------------------------------------------------------------

namespace {

// A null rectangle validates the whole client area, so Windows stops repeating WM_PAINT for the
// damage already handled.
void validate_window(HWND hwnd) {
  if (!ValidateRect(hwnd, nullptr)) log_failure(events_target, last_error("Validating the window"));
}

// Queued touchpad gestures go to the framework ahead of the frame, in order.
void deliver_touchpad_events(WindowsWindowState& state) {
  std::vector<PlatformInput> events;
  // The queue is emptied under a short borrow that ends with this statement. Gestures queued while
  // the callbacks run therefore wait for the next frame instead of blocking on the borrow.
  if (auto queue = state.pending_touchpad_events->borrow()) events = std::exchange(*queue, {});
  // With no input callback the taken gestures are dropped rather than left queued.
  if (events.empty() || !state.callbacks.input) return;
  // One take for the whole queue; an input callback installed meanwhile is dropped, as for any call.
  auto input = std::exchange(state.callbacks.input, nullptr);
  for (auto& event : events) input(std::move(event));
  // The callback is put back only after every event has been delivered.
  state.callbacks.input = std::move(input);
}

}  // namespace

// draw_in_progress points at a flag shared with the renderer side. It guards against a paint that
// arrives while a frame callback is still running.
std::optional<LRESULT> handle_paint(WindowsWindowState& state, bool forced) {
  bool& drawing = *state.draw_in_progress;
  if (drawing) {
    // A frame callback may run a nested message loop; a paint arriving then waits for the next one.
    log::debug(events_target, "deferring re-entrant draw of window {}", static_cast<const void*>(state.hwnd));
    // A forced request that arrives mid-frame is kept in pending_forced_draw, so the next ordinary
    // paint still forces a render.
    if (forced) state.pending_forced_draw = true;
    // Validating here stops Windows from flooding the nested loop with the same WM_PAINT.
    validate_window(state.hwnd);
    return 0;
  }
  drawing = true;
  // The frame callback is taken out for the call and restored afterwards. With no callback (for
  // example while minimised), the guard is released and WM_PAINT falls to the default procedure,
  // which validates the window.
  auto frame = std::exchange(state.callbacks.request_frame, nullptr);
  if (!frame) {
    drawing = false;
    return std::nullopt;
  }
  if (state.touchpad) {
    // A failed touchpad update is only logged; the frame still runs.
    if (auto updated = state.touchpad->update(); !updated) log_failure(events_target, updated.error());
  }
  deliver_touchpad_events(state);

  // The exchange clears the pending flag in every case. For example, a re-entrant forced paint
  // followed by a plain WM_PAINT gives force = true here, once.
  bool force = forced || std::exchange(state.pending_forced_draw, false);
  if (force) {
    // Turns off the renderer's draw skipping so a forced frame is actually drawn.
    if (auto renderer = state.renderer.borrow(); renderer && *renderer) (*renderer)->set_skip_draws(false);
  }
  frame(RequestFrameOptions{.require_presentation = false, .force_render = force});
  state.callbacks.request_frame = std::move(frame);

  // The IME is synced after the frame, once the frame may have moved or replaced the input
  // handler.
  sync_ime_with_input_handler(state);
  validate_window(state.hwnd);
  drawing = false;
  return 0;
}

std::optional<LRESULT> handle_timer(WindowsWindowState& state, WPARAM wparam) {
  // Only the modal-loop timer is handled here; any other timer id goes to the default procedure.
  if (wparam != modal_loop_timer_id) return std::nullopt;
  // Within the dispatcher's budget: a task that queues another cannot hold the loop; the next tick
  // carries on. The platform's wake-up flag is left to the platform's own pump.
  std::atomic<bool> wake_pending{true};
  // Runs queued main-thread tasks while Windows holds the thread in a move, size or menu loop. The
  // lambda supplies the clock used for the dispatcher's time budget.
  run_main_thread_tasks(state.main_receiver, wake_pending, [] { return std::chrono::steady_clock::now(); });
  // Painting after the tasks keeps the window drawing during a drag, when the normal loop is not
  // running.
  return handle_paint(state, false);
}

std::optional<LRESULT> handle_modal_loop_enter(WindowsWindowState& state) {
  // The timer is started on entering a modal loop and killed by handle_modal_loop_exit on leaving
  // it, so it ticks only while the loop runs.
  if (!SetTimer(state.hwnd, modal_loop_timer_id, modal_loop_timer_ms, nullptr)) {
    log::error(events_target, "unable to create timer: {}", last_error().to_string());
  }
  return std::nullopt;
}

std::optional<LRESULT> handle_modal_loop_exit(WindowsWindowState& state) {
  if (!KillTimer(state.hwnd, modal_loop_timer_id)) log_failure(events_target, last_error("Stopping the modal-loop timer"));
  return std::nullopt;
}

std::optional<LRESULT> handle_devices_recreated(WindowsWindowState& state, LPARAM lparam) {
  // lparam carries a pointer to the new device set. A null pointer or a missing renderer leaves
  // nothing to rebuild.
  const auto* devices = reinterpret_cast<const DirectXDevices*>(lparam);
  if (!devices) return 0;
  auto renderer = state.renderer.borrow();
  if (!renderer || !*renderer) return 0;
  if (auto rebuilt = rebuild_renderer_with_retries(**renderer, *devices); !rebuilt) {
    // Failing to rebuild after the retries ends the program, since nothing can be drawn without
    // devices.
    stop_program(events_target, "Device lost: " + rebuilt.error().to_string());
  }
  // The redraw-now message that follows paints with the force flag.
  state.pending_forced_draw = true;
  return 0;
}

// ---- geometry -----------------------------------------------------------------------------------------

namespace {

// Schedules the hidden-status report; only once the framework has asked for it.
void schedule_hidden_status_check(WindowsWindowState& state) {
  // An empty optional means the framework never asked for the hidden status, so nothing is
  // scheduled. The task checks again when it runs, because the window may be destroyed by then.
  if (!state.hidden_or_minimized) return;
  spawn_window_task(state, [](WindowsWindowState& s) {
    if (!s.hidden_or_minimized || s.native_window_destroyed) return;
    bool hidden = !IsWindowVisible(s.hwnd) || IsIconic(s.hwnd);
    // The task reports only a change. For example, a minimise makes IsIconic true, so a stored
    // false becomes true and the callback gets true once.
    if (hidden == *s.hidden_or_minimized) return;
    s.hidden_or_minimized = hidden;
    call_stored(s.callbacks.hidden_status, hidden);
  });
}

// The new client size reaches the renderer (unless it is coming back from minimised, where it kept
// its size) and the framework.
void apply_client_size(WindowsWindowState& state, int32_t width, int32_t height, bool resize_renderer) {
  // Keeps sizes at least 1 pixel so the renderer never gets a zero size. For example, a width of
  // 1500 at scale 1.5 gives a logical width of 1000.
  width = std::max(width, 1);
  height = std::max(height, 1);
  state.logical_size = {static_cast<float>(width) / state.scale_factor, static_cast<float>(height) / state.scale_factor};
  if (resize_renderer) {
    auto renderer = state.renderer.borrow();
    if (renderer && *renderer) {
      if (auto resized = (*renderer)->resize(width, height); !resized) {
        log::error(events_target, "Failed to resize renderer, invalidating devices: {}", resized.error().to_string());
        // A resize failure is not fatal here: the devices are flagged for invalidation and the
        // framework still learns the new size.
        state.invalidate_devices->store(true);
      }
    }
  }
  call_stored(state.callbacks.resize, state.logical_size, state.scale_factor);
}

void set_scale_factor(WindowsWindowState& state, float scale) {
  state.scale_factor = scale;
  // Frame insets depend on the scale, so they are recomputed with it.
  if (auto insets = refresh_frame_insets(state); !insets) log_failure(events_target, insets.error());
  if (state.touchpad) state.touchpad->set_scale_factor(scale);
}

}  // namespace

std::optional<LRESULT> handle_size(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  schedule_hidden_status_check(state);
  // While minimised, the frame callback is parked, so handle_paint finds none and draws nothing.
  if (wparam == SIZE_MINIMIZED) {
    // Nothing is drawn while minimised.
    if (state.callbacks.request_frame) state.parked_frame_callback = std::exchange(state.callbacks.request_frame, nullptr);
    return 0;
  }
  // A parked callback means this size message is the return from minimised. In that case the
  // callback is restored and the renderer keeps its size.
  bool restoring = static_cast<bool>(state.parked_frame_callback);
  if (restoring) state.callbacks.request_frame = std::exchange(state.parked_frame_callback, nullptr);
  // The low and high words of lparam are the new client width and height.
  apply_client_size(state, LOWORD(lparam), HIWORD(lparam), !restoring);
  return 0;
}

std::optional<LRESULT> handle_move(WindowsWindowState& state, LPARAM lparam) {
  // The coordinates are signed 16-bit values, so a window on a monitor left of or above the
  // primary gets negative values. For example, 0xFF38 is -200, which is -100 logical at scale 2.
  state.origin = {static_cast<float>(static_cast<int16_t>(LOWORD(lparam))) / state.scale_factor,
                  static_cast<float>(static_cast<int16_t>(HIWORD(lparam))) / state.scale_factor};
  // The display is looked up again only when the window's centre leaves the cached display's
  // logical bounds.
  PointF centre = state.origin + PointF{state.logical_size.width * 0.5f, state.logical_size.height * 0.5f};
  const BoundsF& area = state.display.logical_bounds;
  bool on_display = centre.x >= area.left() && centre.x <= area.right() && centre.y >= area.top() &&
                    centre.y <= area.bottom();
  if (!on_display) {
    // MONITOR_DEFAULTTONULL gives null when the window is on no monitor, and the cached display is
    // then kept. If creating the display fails, the move is not reported.
    HMONITOR monitor = MonitorFromWindow(state.hwnd, MONITOR_DEFAULTTONULL);
    if (monitor && monitor != state.display.handle) {
      auto display = WindowsDisplay::create(monitor);
      if (!display) return std::nullopt;
      state.display = *display;
    }
  }
  call_stored(state.callbacks.moved);
  return 0;
}

std::optional<LRESULT> handle_dpi_changed(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  // LOWORD(wparam) is the new horizontal DPI.
  UINT dpi = LOWORD(wparam);
  // A scale of 0 would make every logical size infinite.
  if (dpi == 0) return 0;
  // The scale is the DPI divided by default_dpi, so a DPI equal to default_dpi gives a scale of 1.
  float scale = static_cast<float>(dpi) / default_dpi;
  // Read before the scale changes. A fullscreen window never counts as maximised here.
  bool maximized = !state.fullscreen && IsZoomed(state.hwnd);
  set_scale_factor(state, scale);
  if (maximized) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // A maximised window is refitted to the work area of its nearest monitor rather than the
    // suggested rectangle. The renderer and the framework are then given that size directly.
    if (!GetMonitorInfoW(MonitorFromWindow(state.hwnd, MONITOR_DEFAULTTONEAREST), &info)) return 0;
    const RECT& work = info.rcWork;
    if (!SetWindowPos(state.hwnd, nullptr, work.left, work.top, work.right - work.left, work.bottom - work.top,
                      SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED)) {
      log::error(events_target, "unable to set maximized window position after dpi has changed: {}",
                 last_error().to_string());
    }
    apply_client_size(state, work.right - work.left, work.bottom - work.top, true);
    return 0;
  }
  // Otherwise the window takes the rectangle Windows suggests for the new DPI, which lparam points
  // to.
  const auto* suggested = reinterpret_cast<const RECT*>(lparam);
  if (suggested && !SetWindowPos(state.hwnd, nullptr, suggested->left, suggested->top,
                                 suggested->right - suggested->left, suggested->bottom - suggested->top,
                                 SWP_NOZORDER | SWP_NOACTIVATE)) {
    log::error(events_target, "unable to set window position after dpi has changed: {}",
               last_error().to_string());
  }
  return 0;
}

std::optional<LRESULT> handle_min_max_info(WindowsWindowState& state, LPARAM lparam) {
  // Without a minimum size, Windows' default tracking limits apply.
  if (!state.min_size) return std::nullopt;
  auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
  // The logical minimum becomes physical pixels plus the frame. For example, a width of 400 at
  // scale 1.5 gives 600 + frame_insets.dx.
  info->ptMinTrackSize.x = truncate_to_i32(state.min_size->width * state.scale_factor) + state.frame_insets.dx;
  info->ptMinTrackSize.y = truncate_to_i32(state.min_size->height * state.scale_factor) + state.frame_insets.dy;
  return 0;
}

std::optional<LRESULT> handle_create(WindowsWindowState& state) {
  // Only windows with a hidden title bar need the frame recalculated at creation.
  if (!state.hide_title_bar) return std::nullopt;
  // The custom frame takes effect only once the frame is recalculated.
  if (!SetWindowPos(state.hwnd, nullptr, 0, 0, 0, 0,
                    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_NOCOPYBITS |
                        SWP_NOOWNERZORDER | SWP_NOSENDCHANGING)) {
    log_failure(events_target, last_error("Recalculating the window frame"));
  }
  return 0;
}

// ---- activation and lifetime --------------------------------------------------------------------------

std::optional<LRESULT> handle_activate(WindowsWindowState& state, WPARAM wparam) {
  // Any value other than WA_INACTIVE (activated, or activated by a click) counts as active.
  bool active = LOWORD(wparam) != WA_INACTIVE;
  tell_accessibility_focus(state, active);
  if (active) {
    // The keyboard may have changed while another window had focus. The last reported state is
    // forgotten and the current one is sent.
    state.last_reported_modifiers.reset();
    state.last_reported_capslock.reset();
    state.dispatch_input(ModifiersChangedEvent{current_modifiers(), current_capslock()});
  } else {
    // A hidden cursor comes back when the window loses activation.
    state.cursor_visible->store(true);
  }
  // The framework learns of the activation in a task, outside this message.
  spawn_window_task(state, [active](WindowsWindowState& s) { call_stored(s.callbacks.active_status, active); });
  return std::nullopt;
}

std::optional<LRESULT> handle_close(WindowsWindowState& state) {
  // A should_close that returns false keeps the window open. With no callback stored, the close
  // proceeds.
  std::optional<bool> close = call_stored(state.callbacks.should_close);
  if (close && !*close) return 0;
  // A close from outside (the taskbar, another program) while a dialog of the window is open:
  // the dialog has the window as its parent, so the window goes only after the dialog.
  if (state.dialog_owner->dialog_lock().is_locked()) {
    close_after_dialogs(state);
    return 0;
  }
  // Returning nothing lets DefWindowProcW handle WM_CLOSE, which destroys the window.
  return std::nullopt;
}

std::optional<LRESULT> handle_destroy(WindowsWindowState& state) {
  revoke_file_drop_target(state);
  disconnect_window_accessibility(state);
  // The close callback is taken out so it runs at most once.
  auto close = std::exchange(state.callbacks.close, nullptr);
  if (state.owner) {
    // The owner is re-enabled and brought forward before the close callback runs.
    EnableWindow(*state.owner, TRUE);
    SetForegroundWindow(*state.owner);
  }
  if (close) close();
  // The platform's hidden window is told of the destruction with the validation number in wparam
  // and the handle in lparam, since its validated-message check expects that number.
  if (!PostMessageW(state.platform_hwnd, WM_VEXA_WINDOW_DESTROYED, static_cast<WPARAM>(state.validation_number),
                    reinterpret_cast<LPARAM>(state.hwnd))) {
    log_failure(events_target, last_error("Reporting the window's destruction"));
  }
  return 0;
}

std::optional<LRESULT> handle_end_session(WindowsWindowState& state, WPARAM wparam) {
  // A nonzero wparam means the session is really ending. SendMessageW waits until the platform has
  // handled the quit request.
  if (wparam) SendMessageW(state.platform_hwnd, WM_VEXA_QUIT_REQUEST, static_cast<WPARAM>(state.validation_number), 0);
  return 0;
}

std::optional<LRESULT> handle_show_window(WindowsWindowState& state, WPARAM wparam) {
  schedule_hidden_status_check(state);
  // A nonzero wparam means the window is being shown, so a frame is painted at once.
  if (wparam) handle_paint(state, false);
  return std::nullopt;
}

std::optional<LRESULT> handle_cursor_change(WindowsWindowState& state, LPARAM lparam) {
  // A null cursor hides the pointer. SetCursor runs only when switching between hidden and shown.
  auto cursor = reinterpret_cast<HCURSOR>(lparam);
  bool had_cursor = state.cursor != nullptr;
  state.cursor = cursor;
  // A change between two cursors shows at the next WM_SETCURSOR.
  if (had_cursor != (cursor != nullptr)) SetCursor(cursor);
  return 0;
}

// ---- system changes -----------------------------------------------------------------------------------

namespace {

std::optional<LRESULT> handle_named_setting_change(WindowsWindowState& state, const wchar_t* name) {
  // A null or empty setting name needs no work.
  if (!name || !*name) return 0;
  std::string setting = to_utf8(name);
  log::info(events_target, "System settings changed: {}", setting);
  // Only the colour-scheme change is acted on; other named settings are just logged.
  if (setting != "ImmersiveColorSet") return 0;
  auto appearance = system_appearance();
  if (!appearance) {
    log_failure(events_target,
                std::move(appearance.error()).context("unable to get system appearance when handling ImmersiveColorSet"));
    return std::nullopt;
  }
  if (*appearance == state.appearance) return 0;
  state.appearance = *appearance;
  // When call_stored yields nothing, dark mode is left unchanged and the message gets default
  // processing.
  if (!call_stored(state.callbacks.appearance_changed)) return std::nullopt;
  set_window_dark_mode(state.hwnd, state.appearance);
  return 0;
}

void refresh_insets_logged(WindowsWindowState& state) {
  if (auto insets = refresh_frame_insets(state); !insets) log_failure(events_target, insets.error());
}

}  // namespace

std::optional<LRESULT> handle_setting_change(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  switch (wparam) {
    // A wparam of 0 means lparam points to the name of the changed setting; any other value is an
    // SPI code.
    case 0:
      return handle_named_setting_change(state, reinterpret_cast<const wchar_t*>(lparam));

    case SPI_SETDOUBLECLKWIDTH:
      // Each double-click metric is read again from the system. The insets are refreshed as in
      // every other case.
      state.click_state.double_click_width = GetSystemMetrics(SM_CXDOUBLECLK);
      refresh_insets_logged(state);
      return 0;

    case SPI_SETDOUBLECLKHEIGHT:
      state.click_state.double_click_height = GetSystemMetrics(SM_CYDOUBLECLK);
      refresh_insets_logged(state);
      return 0;

    case SPI_SETDOUBLECLICKTIME:
      state.click_state.double_click_interval = std::chrono::milliseconds(GetDoubleClickTime());
      refresh_insets_logged(state);
      return 0;

    case SPI_SETWHEELSCROLLLINES:
    case SPI_SETWHEELSCROLLCHARS:
      refresh_insets_logged(state);
      // Both wheel settings are read again, whichever of the two changed.
      wheel_scroll_settings(state.wheel_scroll_chars, state.wheel_scroll_lines);
      return 0;

    default:
      refresh_insets_logged(state);
      return 0;
  }
}

std::optional<LRESULT> handle_display_change(WindowsWindowState& state) {
  // Without a monitor, or when the display cannot be created, the cached display stays as it was.
  HMONITOR monitor = MonitorFromWindow(state.hwnd, MONITOR_DEFAULTTONULL);
  if (!monitor) {
    log::error(events_target, "No monitor detected!");
    return std::nullopt;
  }
  auto display = WindowsDisplay::create(monitor);
  if (!display) return std::nullopt;
  state.display = *display;
  return 0;
}

}  // namespace vexa::windows

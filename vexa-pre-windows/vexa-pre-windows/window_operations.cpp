// The window interface the framework calls: geometry and status, resizing, title and background,
// minimise, maximise and fullscreen, activation, callbacks, the accessibility adapter, drawing.
// Operations that must not run inside a message handler of the same window (activation, flashing,
// resizing, fullscreen) only spawn a task that runs at the next turn of the UI thread's queue.
//
// Sections: geometry · status and state changes · background · callbacks · accessibility · drawing.
#include <dwmapi.h>

#include "vexa-pre-windows/util.h"
#include "vexa-pre-windows/window.h"
#include "vexa-pre-windows/window_operations.h"
#include "vexa/log.h"

namespace vexa::windows {

// ---- geometry -----------------------------------------------------------------------------------------

WindowBounds current_window_bounds(const WindowsWindowState& state) {
  // A fullscreen window reports the bounds saved when it entered fullscreen, so callers see the
  // size it will return to rather than the whole screen.
  if (state.fullscreen) return {WindowBounds::State::fullscreen, state.restore_bounds};
  WINDOWPLACEMENT placement{};
  placement.length = window_placement_size;
  RECT normal{};
  if (!GetWindowPlacement(state.hwnd, &placement)) {
    log_failure(window_target, last_error("failed to get window placement"));
    // On failure the placement is zeroed: showCmd becomes 0, so the tag falls to windowed, and
    // normal stays an empty rect.
    placement = {};
  } else {
    normal = screen_rect_from_placement(state.hwnd, placement.rcNormalPosition);
  }
  BoundsF bounds = client_bounds_from_placement(normal, state.frame_insets, state.scale_factor);
  // Only SW_SHOWMAXIMIZED counts as maximized; a minimised window is reported as windowed with its
  // normal-position bounds.
  auto tag = placement.showCmd == SW_SHOWMAXIMIZED ? WindowBounds::State::maximized : WindowBounds::State::windowed;
  return {tag, bounds};
}

RECT resized_window_rect(PointF origin, SizeF size, float scale_factor, FrameInsets insets) {
  // Origin and size are in logical units and are scaled to device pixels first; the frame insets
  // then grow the client rect into the outer window rect.
  return window_rect_for_client({to_device_pixels(origin, scale_factor), to_device_pixels(size, scale_factor)}, insets);
}

BoundsF WindowsWindow::bounds() const { return state_->bounds(); }

// Fullscreen is reported as not maximized even though the borderless window fills the screen.
bool WindowsWindow::is_maximized() const { return !state_->fullscreen && IsZoomed(state_->hwnd); }

WindowBounds WindowsWindow::window_bounds() const { return current_window_bounds(*state_); }

SizeF WindowsWindow::content_size() const { return state_->logical_size; }

void WindowsWindow::resize(SizeF size) {
  // The rect is computed at call time and captured by value, so the task uses the size asked for
  // now, even if state changes before the task runs.
  RECT rect = resized_window_rect(state_->origin, size, state_->scale_factor, state_->frame_insets);
  spawn_window_task(*state_, [rect](WindowsWindowState& s) {
    // SWP_NOMOVE makes the rect's left and top irrelevant; only its width and height are applied.
    if (!SetWindowPos(s.hwnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                      SWP_NOMOVE)) {
      log_failure(window_target, last_error("unable to set window content size"));
    }
  });
}

float WindowsWindow::scale_factor() const { return state_->scale_factor; }

WindowAppearance WindowsWindow::appearance() const { return state_->appearance; }

std::shared_ptr<PlatformDisplay> WindowsWindow::display() const {
  // Each call wraps a copy of the state's display in a new shared object, so two calls never
  // return the same pointer.
  return std::make_shared<WindowsDisplay>(state_->display);
}

PointF WindowsWindow::mouse_position() const {
  // Failures are only logged; the conversion still goes on with whatever the point holds.
  POINT point{};
  if (!GetCursorPos(&point)) log_failure(window_target, last_error("unable to get cursor position"));
  if (!ScreenToClient(state_->hwnd, &point)) log_failure(window_target, last_error("Converting the cursor position"));
  // Client pixels become logical units: at scale 1.5 a cursor at device x = 300 gives 200.
  return {static_cast<float>(point.x) / state_->scale_factor, static_cast<float>(point.y) / state_->scale_factor};
}

Modifiers current_modifiers() {
  // The high bit of GetKeyState means the key is down now; the result reflects the keyboard state
  // this thread's message queue has seen so far.
  auto down = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
  return {.control = down(VK_CONTROL),
          .alt = down(VK_MENU),
          .shift = down(VK_SHIFT),
          .platform = down(VK_LWIN) || down(VK_RWIN),
          .function = false};
}

// The low bit is the toggle state, so caps lock reads as on even while the key is up.
bool current_capslock() { return (GetKeyState(VK_CAPITAL) & 1) != 0; }

Modifiers WindowsWindow::modifiers() const { return current_modifiers(); }

bool WindowsWindow::capslock() const { return current_capslock(); }

// ---- status and state changes ---------------------------------------------------------------------------

void WindowsWindow::set_input_handler(std::unique_ptr<PlatformInputHandler> handler) {
  state_->input_handler = std::move(handler);
}

// After this the state holds no handler until set_input_handler is called again.
std::unique_ptr<PlatformInputHandler> WindowsWindow::take_input_handler() { return std::move(state_->input_handler); }

std::optional<oneshot::Receiver<size_t>> WindowsWindow::prompt(PromptLevel level, std::string_view message,
                                                               std::optional<std::string_view> detail,
                                                               std::span<const PromptButton> answers) {
  // The message, detail and buttons are copied into owned storage because the views and span need
  // not outlive this call. The level travels as its underlying byte.
  PromptRequest request{std::string(message), std::vector<PromptButton>(answers.begin(), answers.end()),
                        detail ? std::optional<std::string>(*detail) : std::nullopt, static_cast<uint8_t>(level)};
  return window_prompt(state_->dialog_owner, state_->executor, std::move(request));
}

namespace {

void log_if_failed(BOOL ok, std::string_view context) {
  if (!ok) log_failure(window_target, last_error(context));
}

}  // namespace

void show_window_async(HWND hwnd, int command, std::string_view context) {
  // For a window of this thread the answer is whether it was visible before, not success: only a
  // set last error is a failure.
  SetLastError(ERROR_SUCCESS);
  if (!ShowWindowAsync(hwnd, command) && GetLastError() != ERROR_SUCCESS) log_failure(window_target, last_error(context));
}

namespace {

// Brings the window forward; a window created hidden gets its placement and pending state first.
void activate_now(WindowsWindowState& state) {
  // std::exchange clears the pending state, so the saved placement and pending mode are applied
  // only on the first activation.
  if (auto pending = std::exchange(state.pending_show_state, std::nullopt)) {
    if (!SetWindowPlacement(state.hwnd, &state.initial_placement)) {
      log_failure(window_target, last_error("failed to set window placement"));
    } else if (*pending == PendingShowState::maximize) {
      show_window_async(state.hwnd, SW_MAXIMIZE, "Maximising the window");
    } else if (*pending == PendingShowState::fullscreen) {
      // Fullscreen goes to a further task instead of running here, so it runs after the placement
      // and restore have been queued.
      spawn_window_task(state, toggle_fullscreen_now);
    }
  }
  // A minimised window is restored before focus is taken, otherwise activation would leave it
  // iconic.
  if (IsIconic(state.hwnd)) show_window_async(state.hwnd, SW_RESTORE, "Restoring the window");
  SetActiveWindow(state.hwnd);
  SetFocus(state.hwnd);
  // A synthetic Alt tap lets SetForegroundWindow succeed while another process is in front.
  INPUT alt[2]{};
  alt[0].type = alt[1].type = INPUT_KEYBOARD;
  alt[0].ki.wVk = alt[1].ki.wVk = VK_MENU;
  alt[1].ki.dwFlags = KEYEVENTF_KEYUP;
  // The key-down and key-up events are sent together in one call.
  SendInput(2, alt, sizeof(INPUT));
  SetForegroundWindow(state.hwnd);
}

}  // namespace

// Activation is never run in place; it waits for the next turn of the UI thread's queue.
void WindowsWindow::activate() { spawn_window_task(*state_, activate_now); }

void WindowsWindow::flash_if_inactive() {
  // The check runs at call time. A window that becomes active before the task runs still flashes.
  if (GetActiveWindow() == state_->hwnd) return;
  spawn_window_task(*state_, [](WindowsWindowState& s) {
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = s.hwnd;
    flash.dwFlags = FLASHW_ALL;
    // With FLASHW_ALL and a count of 1, the caption and the taskbar button each flash once.
    flash.uCount = 1;
    // The answer is the caption's previous state, not success: there is nothing to check.
    FlashWindowEx(&flash);
  });
}

bool WindowsWindow::is_active() const { return GetActiveWindow() == state_->hwnd; }

bool WindowsWindow::is_hidden_or_minimized() const { return !IsWindowVisible(state_->hwnd) || IsIconic(state_->hwnd); }

bool WindowsWindow::is_hovered() const { return state_->hovered; }

void WindowsWindow::set_title(std::string_view title) {
  // The UTF-8 title is widened before the call; a failure is logged and the old title stays.
  if (!SetWindowTextW(state_->hwnd, to_wide(title).c_str())) {
    log::error(window_target, "Set title failed: {}", last_error().to_string());
  }
}

void WindowsWindow::minimize() { show_window_async(state_->hwnd, SW_MINIMIZE, "Minimising the window"); }

void WindowsWindow::zoom() {
  // A hidden window that was never activated only records the wish, and activate_now applies it
  // later. A hidden window with no pending state ignores the call.
  if (IsWindowVisible(state_->hwnd)) {
    show_window_async(state_->hwnd, SW_MAXIMIZE, "Maximising the window");
  } else if (state_->pending_show_state) {
    state_->pending_show_state = PendingShowState::maximize;
  }
}

void WindowsWindow::toggle_fullscreen() {
  // This follows the same rule as zoom. If both are requested before the first activation, the
  // later request replaces the earlier one.
  if (IsWindowVisible(state_->hwnd)) {
    spawn_window_task(*state_, toggle_fullscreen_now);
  } else if (state_->pending_show_state) {
    state_->pending_show_state = PendingShowState::fullscreen;
  }
}

// The saved restore record is the flag itself: its presence means the window is fullscreen.
bool WindowsWindow::is_fullscreen() const { return state_->fullscreen.has_value(); }

void toggle_fullscreen_now(WindowsWindowState& state) {
  LONG_PTR style = 0;
  RECT target{};
  // Leaving fullscreen clears the record and restores the saved style and outer rect. For example,
  // a saved x 100, y 50, width 800, height 600 becomes target {100, 50, 900, 650}.
  if (auto saved = std::exchange(state.fullscreen, std::nullopt)) {
    style = saved->style;
    target = {saved->x, saved->y, saved->x + saved->width, saved->y + saved->height};
  } else {
    // This must run before state.fullscreen is set, because current_window_bounds answers with
    // restore_bounds once it is.
    state.restore_bounds = current_window_bounds(state).bounds;
    LONG_PTR current = GetWindowLongPtrW(state.hwnd, GWL_STYLE);
    RECT window{};
    if (!GetWindowRect(state.hwnd, &window)) {
      log_failure(window_target, last_error("failed to get window rect"));
      // Without a readable window rect the record holds zeros, and leaving fullscreen would place
      // the window at an empty rect.
      window = {};
    }
    state.fullscreen = FullscreenRestore{current, window.left, window.top, window.right - window.left,
                                         window.bottom - window.top};
    // Stripping the overlapped-window bits removes caption and frame while keeping any other style
    // bits of the window.
    style = current & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW);
    const BoundsI& screen = state.display.physical_bounds;
    target = {screen.left(), screen.top(), screen.right(), screen.bottom()};
  }
  // The taskbar leaves a window alone while it is fullscreen only without this mark.
  if (state.fullscreen) {
    if (!RemovePropW(state.hwnd, L"NonRudeHWND")) log_failure(window_target, last_error("Unmarking the window"));
  } else {
    log_if_failed(SetPropW(state.hwnd, L"NonRudeHWND", reinterpret_cast<HANDLE>(1)), "Marking the window");
  }
  // The style must change before SetWindowPos, whose SWP_FRAMECHANGED makes the new frame take
  // effect together with the new rect.
  SetWindowLongPtrW(state.hwnd, GWL_STYLE, style);
  log_if_failed(SetWindowPos(state.hwnd, nullptr, target.left, target.top, target.right - target.left,
                             target.bottom - target.top, SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER),
                "Placing the window for fullscreen");
}

// ---- background ---------------------------------------------------------------------------------------

BackgroundAction background_action(WindowBackgroundAppearance appearance, uint32_t build) {
  using enum WindowBackgroundAppearance;
  // Each appearance maps to one mechanism. The three plain appearances use an accent state, the
  // two backdrops use the system backdrop, and a build below a mechanism's threshold gives an
  // empty action.
  switch (appearance) {
    case opaque:
    case transparent:
    case blurred: {
      if (build < first_accent_build) return {};
      // The mapping is opaque to 0, transparent to 2 and blurred to 4. The opaque value 0 is still
      // set in the optional, so it is applied and not skipped.
      uint32_t accent = appearance == opaque ? 0 : appearance == transparent ? 2 : 4;
      return {.accent_state = accent};
    }
    case main_backdrop:
    case tabbed_backdrop:
      if (build < first_backdrop_build) return {};
      return {.system_backdrop = appearance == main_backdrop ? 2u : 4u};
  }
  // This is reached only by a value outside the listed enumerators, which yields an empty action.
  return {};
}

namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
using SetWindowCompositionAttributeFunction = BOOL(WINAPI*)(HWND, void*);

// RtlGetVersion tells the truth where GetVersionEx answers what the manifest allows.
uint32_t windows_build() {
  // The static local is initialised once, on the first call, and is thread-safe; later calls
  // return the cached value.
  static const uint32_t build = [] {
    auto get = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    // A missing export or a nonzero status gives build 0, which then goes through the same
    // threshold checks as any other build.
    if (!get || get(&info) != 0) return 0u;
    return static_cast<uint32_t>(info.dwBuildNumber);
  }();
  return build;
}

struct AccentPolicy {
  uint32_t accent_state;
  uint32_t flags;
  uint32_t gradient_color;
  uint32_t animation_id;
};
// The structure is handed to the system by pointer with its size, so its layout must stay exactly
// four 32-bit fields.
static_assert(sizeof(AccentPolicy) == 16);

struct CompositionAttributeData {
  uint32_t attribute;
  void* data;
  size_t size;
};

// The accent policy goes through an undocumented user32 entry point; without it nothing happens.
void set_window_blur(HWND hwnd, uint32_t accent_state) {
  HMODULE user32 = GetModuleHandleA("user32.dll");
  if (!user32) {
    log_failure(window_target, last_error("Unable to get user32.dll handle"));
    return;
  }
  auto set = reinterpret_cast<SetWindowCompositionAttributeFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetWindowCompositionAttribute")));
  // Without the export the call does nothing and logs nothing, unlike the missing-module case
  // above.
  if (!set) return;
  constexpr uint32_t accent_policy_attribute = 19;
  // Accent state 4 gets flags 0 and gradient 0x01000000. Every other state gets flags 2 and
  // gradient 0.
  AccentPolicy policy{accent_state, accent_state == 4 ? 0u : 2u, accent_state == 4 ? 0x01000000u : 0u, 0};
  CompositionAttributeData data{accent_policy_attribute, &policy, sizeof(policy)};
  set(hwnd, &data);
}

}  // namespace

WindowBackgroundAppearance WindowsWindow::background_appearance() const { return state_->background_appearance; }

void WindowsWindow::set_background_appearance(WindowBackgroundAppearance appearance) {
  // The appearance is stored even when the build supports neither mechanism, and draw reads it to
  // decide transparency.
  state_->background_appearance = appearance;
  BackgroundAction action = background_action(appearance, windows_build());
  if (action.accent_state) set_window_blur(state_->hwnd, *action.accent_state);
  if (action.system_backdrop) {
    constexpr DWORD system_backdrop_type = 38;
    DWORD type = *action.system_backdrop;
    // The attribute id is passed as a raw number, with the backdrop value from background_action.
    DwmSetWindowAttribute(state_->hwnd, system_backdrop_type, &type, sizeof(type));
  }
}

// ---- callbacks ----------------------------------------------------------------------------------------

void WindowsWindow::on_request_frame(std::function<void(RequestFrameOptions)> callback) {
  state_->callbacks.request_frame = std::move(callback);
}

void WindowsWindow::on_input(std::function<bool(PlatformInput)> callback) { state_->callbacks.input = std::move(callback); }

void WindowsWindow::on_active_status_change(std::function<void(bool)> callback) {
  state_->callbacks.active_status = std::move(callback);
}

void WindowsWindow::on_hidden_status_change(std::function<void(bool)> callback) {
  // The current status is recorded before the callback is installed, so the first change is
  // reported against the real state and not a stale one.
  state_->hidden_or_minimized = is_hidden_or_minimized();
  state_->callbacks.hidden_status = std::move(callback);
}

void WindowsWindow::on_hover_status_change(std::function<void(bool)> callback) {
  state_->callbacks.hover_status = std::move(callback);
}

void WindowsWindow::on_resize(std::function<void(SizeF, float)> callback) { state_->callbacks.resize = std::move(callback); }

void WindowsWindow::on_moved(std::function<void()> callback) { state_->callbacks.moved = std::move(callback); }

void WindowsWindow::on_should_close(std::function<bool()> callback) {
  state_->callbacks.should_close = std::move(callback);
}

void WindowsWindow::on_close(std::function<void()> callback) { state_->callbacks.close = std::move(callback); }

void WindowsWindow::on_hit_test_window_control(std::function<std::optional<WindowControlArea>()> callback) {
  state_->callbacks.hit_test_window_control = std::move(callback);
}

void WindowsWindow::on_appearance_changed(std::function<void()> callback) {
  state_->callbacks.appearance_changed = std::move(callback);
}

// ---- accessibility ------------------------------------------------------------------------------------

void WindowsWindow::create_accessibility_adapter(AccessibilityActivationHandler activation,
                                                 AccessibilityActionHandler action,
                                                 AccessibilityDeactivationHandler deactivation) {
  // Dropped uncalled: the adapter lives as long as the window, and UI Automation gives no moment at
  // which every client has gone.
  deactivation = nullptr;
  // Only the activation and action handlers reach the adapter.
  create_window_accessibility_adapter(*state_, std::move(activation), std::move(action));
}

bool WindowsWindow::update_accessibility_tree(AccessibilityTreeUpdate update) {
  return update_window_accessibility_tree(*state_, std::move(update));
}

// ---- drawing ------------------------------------------------------------------------------------------

void WindowsWindow::draw(const Scene& scene) {
  auto renderer = state_->renderer.borrow();
  // With no renderer, or an empty one, the frame is skipped silently.
  if (!renderer || !*renderer) return;
  // Every appearance other than opaque, backdrops included, presents with transparency.
  bool transparent = state_->background_appearance != WindowBackgroundAppearance::opaque;
  if (auto presented = (*renderer)->present(scene, transparent); !presented) {
    // A failed present is logged and that frame is lost; the next draw tries again.
    log_failure(window_target, presented.error());
  }
}

std::shared_ptr<PlatformAtlas> WindowsWindow::sprite_atlas() {
  auto renderer = state_->renderer.borrow();
  // The atlas is null while no renderer exists, so callers must handle a null pointer.
  return renderer && *renderer ? (*renderer)->atlas() : nullptr;
}

std::optional<GpuDescription> WindowsWindow::gpu_specs() const {
  auto renderer = state_->renderer.borrow();
  if (!renderer || !*renderer) return std::nullopt;
  auto specs = (*renderer)->gpu_specs();
  // A query error is logged and reported the same way as having no renderer.
  if (!specs) {
    log_failure(window_target, specs.error());
    return std::nullopt;
  }
  return std::move(*specs);
}

// MB_OK plays the default system sound asynchronously.
void WindowsWindow::play_system_bell() { MessageBeep(MB_OK); }

}  // namespace vexa::windows

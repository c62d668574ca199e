// Window state and creation: the window class, the steps of `create_windows_window`, the state that
// WM_NCCREATE builds and WM_NCDESTROY lets go, placement from logical bounds, and the close
// sequence that starts when the framework drops its window.
//
// Sections: the state · window class and styles · placement · WM_NCCREATE · creation · close.
#include "vexa-pre-windows/window.h"

#include <dwmapi.h>

#include <mutex>

#include "vexa-pre-windows/direct_manipulation.h"
#include "vexa-pre-windows/drop_target.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

// ---- the state ----------------------------------------------------------------------------------------

bool WindowsWindowState::dispatch_input(PlatformInput event) {
  // `call_stored` gives an empty optional when no input callback is installed, so
  // `value_or(false)` makes a missing callback read as an event nobody consumed.
  return call_stored(callbacks.input, std::move(event)).value_or(false);
}

// A null pointer from `listed_window_state` stays null through the cast; that is how callers see
// each of the "none" cases.
std::shared_ptr<WindowsWindowState> window_state(HWND hwnd) {
  // Only windows of the class "Vaq::Window" store a WindowsWindowState behind their user data.
  return std::static_pointer_cast<WindowsWindowState>(listed_window_state(hwnd));
}

void spawn_window_task(WindowsWindowState& state, std::function<void(WindowsWindowState&)> work) {
  // The lambda holds a strong reference taken with `shared_from_this`. The state therefore
  // outlives the `WindowsWindow` and the native window until `work` has run. This needs the state
  // to be owned by a `shared_ptr`, as `handle_nccreate` makes it.
  state.executor.dispatch([self = state.shared_from_this(), work = std::move(work)] { work(*self); });
}

void set_window_dark_mode(HWND hwnd, WindowAppearance appearance) {
  // A `BOOL` rather than a `bool`, because the attribute is read as `sizeof(dark)` bytes.
  BOOL dark = appearance == WindowAppearance::dark;
  constexpr DWORD use_immersive_dark_mode = 20;
  // A failure is only logged, so creation and later appearance changes go on without the dark
  // frame.
  if (HRESULT hr = DwmSetWindowAttribute(hwnd, use_immersive_dark_mode, &dark, sizeof(dark)); FAILED(hr)) {
    log_failure(window_target, hresult_error(hr, "Setting the window's dark mode"));
  }
}

Result<void> refresh_frame_insets(WindowsWindowState& state) {
  RECT window{}, client{};
  if (!GetWindowRect(state.hwnd, &window)) return std::unexpected(last_error("Reading the window rectangle"));
  if (!GetClientRect(state.hwnd, &client)) return std::unexpected(last_error("Reading the client rectangle"));
  // Each inset is the whole frame's total on one axis. For example, a window of 816x639 around a
  // client of 800x600 gives dx=16 and dy=39. How the total splits between the sides is left to
  // `window_rect_for_client` and its inverse. On failure the previous insets stay.
  state.frame_insets = {(window.right - window.left) - (client.right - client.left),
                        (window.bottom - window.top) - (client.bottom - client.top)};
  return {};
}

// ---- window class and styles ------------------------------------------------------------------------------

namespace {

HMODULE own_module() {
  HMODULE module = nullptr;
  // FROM_ADDRESS finds the module that contains `window_procedure`, not the process's executable.
  // UNCHANGED_REFCOUNT leaves nothing to release.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&window_procedure), &module)) {
    // Without the module the class cannot be registered and no window can be created.
    stop_program(window_target, "Unable to get module handle");
  }
  return module;
}

// Once per process. A failed registration (a second module registering the same class) leaves the
// first one in place, so its result is not checked.
void register_window_class(HICON icon) {
  static std::once_flag once;
  // Later calls skip the lambda, so the icon of the first call is the class icon for every window
  // of the class.
  std::call_once(once, [icon] {
    WNDCLASSW window_class{};
    // No CS_DBLCLKS: clicks are counted by the layer itself.
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = own_module();
    window_class.hIcon = icon;
    // The class background brush paints the client area black wherever the system erases it before
    // a frame is drawn.
    window_class.hbrBackground = CreateSolidBrush(RGB(0, 0, 0));
    window_class.lpszClassName = window_class_name;
    RegisterClassW(&window_class);
  });
}

}  // namespace

// For example, a resizable, minimizable window of another kind than popup or dialog, with direct
// composition, gets WS_SYSMENU|WS_THICKFRAME|WS_MAXIMIZEBOX|WS_MINIMIZEBOX and
// WS_EX_APPWINDOW|WS_EX_NOREDIRECTIONBITMAP.
WindowStyles window_styles(WindowKind kind, bool resizable, bool minimizable, bool direct_composition) {
  WindowStyles styles;
  DWORD sizing = resizable ? WS_THICKFRAME | WS_MAXIMIZEBOX : 0;
  DWORD minimize = minimizable ? WS_MINIMIZEBOX : 0;
  switch (kind) {
    case WindowKind::popup:
      // A popup ignores `resizable` and `minimizable`: it has no caption or frame and is kept
      // topmost as a tool window.
      styles = {0, WS_EX_TOOLWINDOW | WS_EX_TOPMOST};
      break;
    case WindowKind::dialog:
      styles = {WS_POPUP | WS_CAPTION | WS_SYSMENU | sizing | minimize, WS_EX_DLGMODALFRAME};
      break;
    // Every kind not named above gets the application-window styles.
    default:
      styles = {WS_SYSMENU | sizing | minimize, WS_EX_APPWINDOW};
      break;
  }
  // Without a redirection surface the window shows only what is composed into it, not GDI
  // painting.
  if (direct_composition) styles.extended |= WS_EX_NOREDIRECTIONBITMAP;
  return styles;
}

// ---- placement ----------------------------------------------------------------------------------------

RECT window_rect_for_client(BoundsI client, FrameInsets insets) {
  // Halves divide toward zero; the odd pixel of an inset goes to the right and bottom.
  int32_t left = client.origin.x - insets.dx / 2;
  // Example: a client at (100,50) of 800x600 with insets dx=17 and dy=39 gives left 100-8=92, top
  // 50-19=31, right 100+800+17-8=909 and bottom 50+600+39-19=670.
  int32_t top = client.origin.y - insets.dy / 2;
  return {left, top, client.origin.x + client.size.width + insets.dx - insets.dx / 2,
          client.origin.y + client.size.height + insets.dy - insets.dy / 2};
}

// The inverse of `window_rect_for_client` with the same halving. The normal rectangle
// 92,31,909,670 with insets 17x39 gives 100,50 and 800x600. At a scale of 1.25 that becomes 80,40
// and 640x480.
BoundsF client_bounds_from_placement(const RECT& normal, FrameInsets insets, float scale_factor) {
  float x = static_cast<float>(normal.left + insets.dx / 2);
  float y = static_cast<float>(normal.top + insets.dy / 2);
  float w = static_cast<float>(normal.right - normal.left - insets.dx);
  float h = static_cast<float>(normal.bottom - normal.top - insets.dy);
  return {{x / scale_factor, y / scale_factor}, {w / scale_factor, h / scale_factor}};
}

// With a 48-pixel task bar on the left of a monitor at 0,0, the work area starts at 48, so the
// offset is (48,0).
POINT work_area_offset(const RECT& monitor, const RECT& work) {
  return {work.left - monitor.left, work.top - monitor.top};
}

// With the offset (48,0), a screen left of 148 becomes a workspace left of 100;
// `screen_from_workspace` adds the 48 back.
RECT workspace_from_screen(const RECT& screen, POINT work_offset) {
  return {screen.left - work_offset.x, screen.top - work_offset.y, screen.right - work_offset.x,
          screen.bottom - work_offset.y};
}

RECT screen_from_workspace(const RECT& workspace, POINT work_offset) {
  return {workspace.left + work_offset.x, workspace.top + work_offset.y, workspace.right + work_offset.x,
          workspace.bottom + work_offset.y};
}

namespace {

// The offset of the work area of the monitor `rect` lies on; none for a tool window, whose
// placement is in screen coordinates, or when the monitor cannot be read.
POINT placement_offset(HWND hwnd, const RECT& rect) {
  // This reads the live extended style, so it holds only once CreateWindowExW has set the styles.
  if (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) return {0, 0};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // MONITOR_DEFAULTTOPRIMARY makes a rectangle off every monitor use the primary monitor's offset.
  if (!GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTOPRIMARY), &info)) {
    log_failure(window_target, last_error("Reading the work area of the window's monitor"));
    return {0, 0};
  }
  return work_area_offset(info.rcMonitor, info.rcWork);
}

}  // namespace

// The monitor is chosen from the screen rectangle being converted, not from where the window is
// now.
RECT placement_rect_from_screen(HWND hwnd, const RECT& screen) {
  return workspace_from_screen(screen, placement_offset(hwnd, screen));
}

RECT screen_rect_from_placement(HWND hwnd, const RECT& placement) {
  return screen_from_workspace(placement, placement_offset(hwnd, placement));
}

BoundsI fit_into_work_area(BoundsI client, FrameInsets insets, BoundsI work_area, SizeI min_client) {
  RECT outer = window_rect_for_client(client, insets);
  // A window that already lies wholly inside the work area keeps the asked bounds unchanged,
  // position included.
  if (outer.left >= work_area.left() && outer.top >= work_area.top() && outer.right <= work_area.right() &&
      outer.bottom <= work_area.bottom()) {
    return client;
  }
  // The minimum wins over the room. A least size of 300 with room for 250 gives 300, and the
  // window then overhangs the work area.
  auto fit = [](int32_t asked, int32_t room, int32_t least) { return std::max(least, std::min(asked, room)); };
  // The room for the client is the work area less the frame's total insets on each axis.
  SizeI size{fit(client.size.width, work_area.size.width - insets.dx, min_client.width),
             fit(client.size.height, work_area.size.height - insets.dy, min_client.height)};
  // Too wide, the window overhangs both sides alike, its frame's edges first; too tall, it hangs
  // from the top, where its caption is.
  int32_t left = work_area.origin.x + (work_area.size.width - (size.width + insets.dx)) / 2;
  // Example: a work area of 0,0 1920x1040 with insets 16x39 and a client asked at 2000x1100 gives
  // a size of 1904x1001. Then left=(1920-1920)/2=0 and top=0, and the result below is client
  // origin (8,19). A negative centring offset goes to zero only for top.
  int32_t top = work_area.origin.y + std::max(0, (work_area.size.height - (size.height + insets.dy)) / 2);
  // The client origin moves by the left and top halves of the insets, the same split as
  // `window_rect_for_client`, so the frame starts at left and top.
  return {{left + insets.dx / 2, top + insets.dy / 2}, size};
}

BoundsI placement_bounds(BoundsF requested, const WindowsDisplay& display, FrameInsets insets,
                         std::optional<SizeF> min_size,
                         const std::function<std::optional<DisplayUuid>(POINT)>& display_at) {
  float s = display.scale_factor;
  // The centre is taken in device pixels at the target display's scale. That is the point
  // `display_at` is asked about.
  POINT centre{to_device_pixels(requested.origin.x + requested.size.width * 0.5f, s),
               to_device_pixels(requested.origin.y + requested.size.height * 0.5f, s)};
  BoundsF bounds = requested;
  // An empty optional from `display_at` (no monitor there) never equals the display's id, so a
  // centre off every monitor also recentres.
  if (display_at(centre) != std::optional<DisplayUuid>(display.display_uuid)) {
    const BoundsF& area = display.logical_bounds;
    // On a display of 2560x1440 logical, the size becomes 1536x1095, centred at (512,172.5).
    SizeF size{std::min(area.size.width, max_centered_window_size.width),
               std::min(area.size.height, max_centered_window_size.height)};
    bounds = {{area.origin.x + area.size.width * 0.5f - size.width * 0.5f,
               area.origin.y + area.size.height * 0.5f - size.height * 0.5f},
              size};
  }
  BoundsI work_area{to_device_pixels(display.work_area.origin, s), to_device_pixels(display.work_area.size, s)};
  // Without a `min_size` the least size is zero, so fitting can shrink the client down to the
  // room.
  SizeI least = min_size ? to_device_pixels(*min_size, s) : SizeI{};
  return fit_into_work_area({to_device_pixels(bounds.origin, s), to_device_pixels(bounds.size, s)}, insets, work_area,
                            least);
}

namespace {

std::optional<DisplayUuid> display_uuid_at(POINT point) {
  // MONITOR_DEFAULTTONULL makes a point off every monitor answer none rather than the nearest
  // display.
  HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONULL);
  if (!monitor) return std::nullopt;
  auto display = WindowsDisplay::create(monitor);
  if (!display) return std::nullopt;
  return display->display_uuid;
}

Result<WINDOWPLACEMENT> placement_for_bounds(HWND hwnd, const WindowsDisplay& display, BoundsF bounds,
                                             FrameInsets insets, std::optional<SizeF> min_size) {
  WINDOWPLACEMENT placement{};
  placement.length = window_placement_size;
  // Reading the current placement first keeps its other fields (such as `showCmd` and flags); only
  // the normal rectangle is replaced below.
  if (!GetWindowPlacement(hwnd, &placement)) return std::unexpected(last_error("Reading the window placement"));
  // Logical bounds become fitted device client bounds, then a window rectangle on the screen, then
  // workspace coordinates for the placement.
  placement.rcNormalPosition = placement_rect_from_screen(
      hwnd, window_rect_for_client(placement_bounds(bounds, display, insets, min_size, display_uuid_at), insets));
  return placement;
}

// ---- WM_NCCREATE --------------------------------------------------------------------------------------

// Handed to CreateWindowExW; WM_NCCREATE reads it and records its outcome.
struct WindowCreationContext {
  // It is empty until WM_NCCREATE has run. This lets `create_windows_window` tell a message that
  // never arrived from one that failed.
  std::optional<Result<std::shared_ptr<WindowsWindowState>>> result;
  WindowCreationInfo info;
  WindowId window_handle;
  std::optional<HWND> owner;
  WindowsDisplay display;
  std::optional<SizeF> min_size;
  bool hide_title_bar = false;
  bool is_movable = true;
  bool is_resizable = true;
  bool is_minimizable = true;
  WindowAppearance appearance = WindowAppearance::light;
};

Result<std::unique_ptr<DirectXRenderer>> create_window_renderer(HWND hwnd, const WindowCreationInfo& info) {
  // Without devices no renderer can be made, and the window creation fails with this error.
  if (!info.devices) return std::unexpected(Error("no device set").context("Creating DirectX renderer"));
  auto renderer = DirectXRenderer::create(hwnd, *info.devices, info.disable_direct_composition);
  if (!renderer) return std::unexpected(std::move(renderer.error()).context("Creating DirectX renderer"));
  return std::move(*renderer);
}

ClickState system_click_state() {
  ClickState clicks;
  clicks.double_click_width = GetSystemMetrics(SM_CXDOUBLECLK);
  clicks.double_click_height = GetSystemMetrics(SM_CYDOUBLECLK);
  clicks.double_click_interval = std::chrono::milliseconds(GetDoubleClickTime());
  // `last_click` starts at creation time, and `count` starts at zero.
  clicks.last_click = std::chrono::steady_clock::now();
  return clicks;
}

}  // namespace

LRESULT handle_nccreate(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
  // `lpCreateParams` is the context that `create_windows_window` passes. When it is null, FALSE
  // makes CreateWindowExW fail.
  auto* context = static_cast<WindowCreationContext*>(create->lpCreateParams);
  if (!context) return FALSE;
  WindowCreationInfo& info = context->info;
  // For example, 144 DPI against the default 96 gives a scale of 1.5.
  float scale = static_cast<float>(GetDpiForWindow(hwnd)) / default_dpi;
  // A zero or NaN scale fails the test and becomes 1, so the division by `scale` below stays
  // finite.
  if (!(scale > 0)) scale = 1;

  // The renderer is made before any state exists, so a failure leaves nothing attached to the
  // window.
  auto renderer = create_window_renderer(hwnd, info);
  if (!renderer) {
    context->result = std::unexpected(std::move(renderer.error()));
    return FALSE;
  }

  auto state = std::make_shared<WindowsWindowState>();
  state->hwnd = hwnd;
  state->dialog_owner = std::make_shared<NativeDialogOwner>(hwnd);
  state->owner = context->owner;
  state->platform_hwnd = info.platform_hwnd;
  state->validation_number = info.validation_number;
  state->window_handle = context->window_handle;
  state->executor = info.executor;
  // After this move, the context's `info` no longer holds the receiver.
  state->main_receiver = std::move(info.main_receiver);
  state->cursor_visible = info.cursor_visible;
  state->invalidate_devices = info.invalidate_devices;
  state->draw_in_progress = info.draw_in_progress;
  state->drag_drop_helper = info.drag_drop_helper;

  BoundsF bounds{{static_cast<float>(create->x), static_cast<float>(create->y)},
                 {static_cast<float>(create->cx), static_cast<float>(create->cy)}};
  // The creation coordinates are device pixels. Dividing by the scale gives logical values, for
  // example 1200 at 1.5 gives 800.
  bounds = bounds.scale(1 / scale);
  state->origin = bounds.origin;
  state->logical_size = bounds.size;
  state->restore_bounds = bounds;
  state->scale_factor = scale;
  state->min_size = context->min_size;
  state->display = context->display;

  state->hide_title_bar = context->hide_title_bar;
  state->is_movable = context->is_movable;
  state->is_resizable = context->is_resizable;
  state->is_minimizable = context->is_minimizable;

  *state->renderer.borrow() = std::move(*renderer);
  state->click_state = system_click_state();
  state->touchpad = set_up_touchpad(hwnd, scale, state->pending_touchpad_events);
  state->cursor = info.current_cursor;
  wheel_scroll_settings(state->wheel_scroll_chars, state->wheel_scroll_lines);
  state->appearance = context->appearance;

  // The user data is what `window_state` finds this state through. It is set only after every
  // field is filled.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new WindowUserData(state)));
  context->result = std::move(state);
  // DefWindowProcW still handles WM_NCCREATE, and its answer decides whether creation goes on.
  return DefWindowProcW(hwnd, WM_NCCREATE, wparam, lparam);
}

// ---- creation -----------------------------------------------------------------------------------------

namespace {

std::optional<WindowsDisplay> find_display(std::optional<uint64_t> id) {
  if (id) {
    for (const auto& display : all_displays()) {
      // The copy is returned, so the caller owns its own display record.
      if (display->id() == *id) return static_cast<const WindowsDisplay&>(*display);
    }
  }
  // A missing or unknown id falls back to the primary display, which may itself be absent.
  return primary_display();
}

// What a failed creation leaves behind is undone: the native window goes and a disabled owner is
// enabled again, so no half-made window lingers and no window stays disabled for good.
class CreationRollback {
 public:
  ~CreationRollback() {
    if (done_) return;
    // The window is destroyed before the owner is enabled again.
    if (hwnd_) DestroyWindow(hwnd_);
    if (owner_) EnableWindow(*owner_, TRUE);
  }
  void set_owner(HWND owner) { owner_ = owner; }
  void set_window(HWND hwnd) { hwnd_ = hwnd; }
  void commit() { done_ = true; }

 private:
  std::optional<HWND> owner_;
  HWND hwnd_ = nullptr;
  bool done_ = false;
};

}  // namespace

Result<std::unique_ptr<PlatformWindow>> create_windows_window(WindowId id, WindowParams params,
                                                              WindowCreationInfo info) {
  // Popups are refused before any class registration or owner change.
  if (params.kind == WindowKind::popup) return std::unexpected(Error("popups are not supported on this platform"));
  register_window_class(info.icon);
  CreationRollback rollback;

  std::optional<HWND> owner;
  if (params.kind == WindowKind::dialog) {
    if (HWND active = GetActiveWindow()) {
      owner = active;
      // The active window becomes the dialog's owner and stays disabled while the dialog lives.
      // From here on, any early return re-enables it through the rollback.
      EnableWindow(active, FALSE);
      rollback.set_owner(active);
    }
  }

  // With no title bar given, the title bar is hidden.
  bool hide_title_bar = params.titlebar ? params.titlebar->appears_transparent : true;
  std::wstring title;
  if (params.titlebar && params.titlebar->title) title = to_wide(*params.titlebar->title);
  WindowStyles styles =
      window_styles(params.kind, params.is_resizable, params.is_minimizable, !info.disable_direct_composition);

  auto display = find_display(params.display_id);
  if (!display) return std::unexpected(Error("failed to find any monitor"));
  auto appearance = system_appearance();

  WindowCreationContext context;
  context.window_handle = id;
  context.owner = owner;
  context.display = *display;
  context.min_size = params.window_min_size;
  context.hide_title_bar = hide_title_bar;
  context.is_movable = params.is_movable;
  context.is_resizable = params.is_resizable;
  context.is_minimizable = params.is_minimizable;
  // When the system appearance cannot be read, the window starts light.
  context.appearance = appearance.value_or(WindowAppearance::light);
  context.info = std::move(info);

  // Default position and size are placeholders, because the placement computed below sets the real
  // bounds.
  HWND hwnd = CreateWindowExW(styles.extended, window_class_name, title.c_str(), styles.style, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner.value_or(nullptr), nullptr,
                              own_module(), &context);
  // The error is read straight after CreateWindowExW, before any later call can overwrite it.
  Error create_error = last_error();
  // The handle may be null. The rollback destroys a non-null one on any early return below.
  rollback.set_window(hwnd);
  // A renderer failure recorded by WM_NCCREATE is reported as it is, not as a generic creation
  // failure.
  if (context.result && !*context.result) return std::unexpected(std::move(context.result->error()));
  if (!hwnd || !context.result) return std::unexpected(std::move(create_error).context("Creating the window"));
  std::shared_ptr<WindowsWindowState> state = std::move(**context.result);
  register_file_drop_target(state);

  if (!SetPropW(hwnd, L"NonRudeHWND", reinterpret_cast<HANDLE>(1))) {
    log_failure(window_target, last_error("Marking the window for the taskbar"));
  }
  set_window_dark_mode(hwnd, state->appearance);
  // The insets need the real frame of the created window. On failure the rollback destroys the
  // window.
  if (auto insets = refresh_frame_insets(*state); !insets) return std::unexpected(std::move(insets.error()));
  auto placement = placement_for_bounds(hwnd, state->display, params.bounds, state->frame_insets, state->min_size);
  if (!placement) return std::unexpected(std::move(placement.error()));

  if (params.show) {
    // The `showCmd` read from the window is kept unless focus is not wanted.
    if (!params.focus) placement->showCmd = SW_SHOWNOACTIVATE;
    if (!SetWindowPlacement(hwnd, &*placement)) return std::unexpected(last_error("Placing the window"));
  } else {
    // A hidden window keeps its placement. Its first activation applies it in the normal show
    // state.
    state->initial_placement = *placement;
    state->pending_show_state = PendingShowState::normal;
  }
  // Committing keeps both the window and the disabled owner.
  rollback.commit();
  return std::make_unique<WindowsWindow>(std::move(state));
}

WindowFactory default_window_factory() { return create_windows_window; }

// ---- close --------------------------------------------------------------------------------------------

WindowsWindow::~WindowsWindow() {
  WindowsWindowState& state = *state_;
  // When WM_NCDESTROY has already run, the handle may name another window, so nothing is hidden or
  // destroyed.
  if (state.native_window_destroyed) return;
  // Its dialogs learn of the close before the window hides itself.
  state.dialog_owner->mark_closed();
  // The hide is only queued, and the status change it causes comes later.
  show_window_async(state.hwnd, SW_HIDE, "Hiding the closing window");
  // The framework let go of the window: its hiding is not news to it.
  state.callbacks.hidden_status = nullptr;
  close_after_dialogs(state);
}

void close_after_dialogs(WindowsWindowState& state) {
  // Its open dialogs close within a tick of their cancellation timer; new ones fail at once.
  state.dialog_owner->mark_closed();
  // The task holds a strong reference, so the state lives on after the `WindowsWindow` is gone,
  // until the destroy has run.
  state.executor
      .spawn([self = state.shared_from_this()]() -> Task<void> {
        // A dialog still open has this window as its parent: the window goes only after it.
        auto turn = self->dialog_owner->dialog_lock().lock();
        auto granted = when_ready(turn);
        // The task waits for its turn on the dialog lock, so destruction waits for any dialog
        // still holding it.
        co_await granted;
        turn.take().release();
        // The user may have closed it meanwhile; its handle may belong to another window by now.
        if (self->native_window_destroyed) co_return;
        // DestroyWindow runs on the UI thread task. A failure is logged only, so the window may
        // remain.
        if (!DestroyWindow(self->hwnd)) log_failure(window_target, last_error("Destroying the window"));
      })
      .detach();
}

}  // namespace vexa::windows

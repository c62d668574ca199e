// An application window of the layer: a native window of the class "Vaq::Window" and its one
// `WindowsWindowState`, shared by the window procedure, the window operations and the input
// handlers. The framework holds the window through a `WindowsWindow`; the native window reaches the
// same state through the weak handle in its user data. Everything here runs on the UI thread.
//
// Sections: limits and names · the state record · creation · the window object · the procedure.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa-pre-windows/accessibility.h"
#include "vexa-pre-windows/dialog.h"
#include "vexa-pre-windows/directx_renderer.h"
#include "vexa-pre-windows/display.h"
#include "vexa-pre-windows/platform_internal.h"
#include "vexa-pre-windows/system_settings.h"
#include "vexa/log.h"
#include "vexa/platform.h"
#include "win32/com_ptr.h"

namespace vexa::windows {

// ---- limits and names -------------------------------------------------------------------------------

inline constexpr wchar_t window_class_name[] = L"Vaq::Window";
inline constexpr std::string_view window_target = "vexa_windows::window";
inline constexpr std::string_view events_target = "vexa_windows::events";

// The timer that keeps frames and tasks coming while a modal move, size or menu loop runs.
inline constexpr UINT_PTR modal_loop_timer_id = 1;
inline constexpr UINT modal_loop_timer_ms = 10;
// A window asked for off every display is centred on its display at most this large.
inline constexpr SizeF max_centered_window_size{1536, 1095};
inline constexpr UINT window_placement_size = 44;
inline constexpr float default_dpi = 96;

// ---- the state record ---------------------------------------------------------------------------------

// A part of the window state that one operation at a time may use. A second borrow while one is held
// means a handler runs nested inside another's use of the part (a message delivered from within a
// system call), a fault of the caller: it is refused and logged, and the operation that asked does
// without, instead of changing the part under the first user's feet.
template <class T>
class BorrowCell {
 public:
  class Borrow {
   public:
    Borrow(Borrow&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow() {
      if (cell_) cell_->borrowed_ = false;
    }
    // False when the borrow was refused.
    explicit operator bool() const { return cell_ != nullptr; }
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }

   private:
    friend class BorrowCell;
    explicit Borrow(BorrowCell* cell) : cell_(cell) {}
    BorrowCell* cell_;
  };

  explicit BorrowCell(std::string_view name) : name_(name) {}
  BorrowCell(const BorrowCell&) = delete;
  BorrowCell& operator=(const BorrowCell&) = delete;

  Borrow borrow() {
    if (borrowed_) {
      log::error(window_target, "the {} is already borrowed", name_);
      return Borrow(nullptr);
    }
    borrowed_ = true;
    return Borrow(this);
  }
  bool is_borrowed() const { return borrowed_; }

 private:
  std::string_view name_;
  T value_{};
  bool borrowed_ = false;
};

// Gestures the touchpad's handler queues during the manipulation's update, shared with the handler;
// the frame step takes them all after the update has returned.
using TouchpadEventQueue = std::shared_ptr<BorrowCell<std::vector<PlatformInput>>>;

// Window rectangle size minus client rectangle size, device pixels.
struct FrameInsets {
  int32_t dx = 0;
  int32_t dy = 0;
  friend bool operator==(const FrameInsets&, const FrameInsets&) = default;
};

// What the window was before it went fullscreen.
struct FullscreenRestore {
  LONG_PTR style = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;  // window rectangle, device pixels
};

// What the first activation of a window created hidden applies.
enum class PendingShowState : uint8_t { maximize = 0, fullscreen = 1, normal = 2 };

// Click counting (the mouse handlers own the rules; the window keeps the record and the system's
// double-click settings in it).
struct ClickState {
  int32_t double_click_width = 0;
  int32_t double_click_height = 0;
  std::chrono::milliseconds double_click_interval{0};
  std::chrono::steady_clock::time_point last_click{};
  POINT last_position{};
  uint32_t count = 0;
  MouseButton last_button = MouseButton::left;
};

// The touchpad's manipulation objects, set up by the touchpad module. A window runs without them
// when the machine cannot give them; every user checks for their absence.
class TouchpadManipulation {
 public:
  virtual ~TouchpadManipulation() = default;
  // Before each frame: lets the manipulation deliver what it has gathered.
  virtual Result<void> update() = 0;
  virtual void set_scale_factor(float scale_factor) = 0;
  // A touchpad contact the window's hit test found.
  virtual void set_contact(uint32_t pointer_id) = 0;
};

// The framework's eleven callback slots. All but `close` are called through `call_stored`; `close`
// is taken out and called once.
struct WindowCallbacks {
  std::function<void(RequestFrameOptions)> request_frame;
  std::function<bool(PlatformInput)> input;
  std::function<void(bool)> active_status;
  std::function<void(bool)> hidden_status;
  std::function<void(bool)> hover_status;
  std::function<void(SizeF, float)> resize;
  std::function<void()> moved;
  std::function<bool()> should_close;
  std::function<void()> close;
  std::function<std::optional<WindowControlArea>()> hit_test_window_control;
  std::function<void()> appearance_changed;
};

struct WindowsWindowState final : ListedWindow, std::enable_shared_from_this<WindowsWindowState> {
  // Identity and links to the rest of the layer.
  HWND hwnd = nullptr;
  std::optional<HWND> owner;  // disabled while this dialog lives
  HWND platform_hwnd = nullptr;
  uint64_t validation_number = 0;
  WindowId window_handle;
  ForegroundExecutor executor;
  MainThreadReceiver main_receiver;
  std::shared_ptr<std::atomic<bool>> cursor_visible;
  std::shared_ptr<std::atomic<bool>> invalidate_devices;
  std::shared_ptr<bool> draw_in_progress;  // shared by every window of the platform
  ComPtr<IDropTargetHelper> drag_drop_helper;
  bool native_window_destroyed = false;  // WM_NCDESTROY ran; the handle may belong to another window now
  std::shared_ptr<NativeDialogOwner> dialog_owner;  // the native dialogs this window is the parent of

  // Geometry: logical values are device pixels divided by `scale_factor`.
  PointF origin;
  SizeF logical_size;
  float scale_factor = 1;
  FrameInsets frame_insets;
  std::optional<SizeF> min_size;
  WindowsDisplay display;
  BoundsF restore_bounds;
  std::optional<FullscreenRestore> fullscreen;
  WINDOWPLACEMENT initial_placement{};
  std::optional<PendingShowState> pending_show_state;

  // Options kept from creation.
  bool hide_title_bar = false;
  bool is_movable = true;
  bool is_resizable = true;
  bool is_minimizable = true;

  // Rendering.
  BorrowCell<std::unique_ptr<DirectXRenderer>> renderer{"renderer"};
  bool pending_forced_draw = false;
  std::function<void(RequestFrameOptions)> parked_frame_callback;  // while minimised

  // Input.
  std::unique_ptr<PlatformInputHandler> input_handler;
  ClickState click_state;
  bool hovered = false;
  std::optional<UINT> pressed_caption_button;
  HCURSOR cursor = nullptr;
  uint32_t wheel_scroll_chars = 0;  // per notch of the horizontal wheel (and of shift with the vertical)
  uint32_t wheel_scroll_lines = 0;  // per notch of the vertical wheel
  std::optional<wchar_t> pending_high_surrogate;
  std::optional<Modifiers> last_reported_modifiers;
  std::optional<bool> last_reported_capslock;
  bool ime_enabled = true;
  std::unique_ptr<TouchpadManipulation> touchpad;
  TouchpadEventQueue pending_touchpad_events =
      std::make_shared<BorrowCell<std::vector<PlatformInput>>>("touchpad event queue");

  // Status.
  WindowAppearance appearance = WindowAppearance::light;
  WindowBackgroundAppearance background_appearance = WindowBackgroundAppearance::opaque;
  std::optional<bool> hidden_or_minimized;  // known once a hidden-status callback is installed

  // Accessibility: the UI Automation adapter and the framework's activation handler.
  AccessibilitySlot accessibility_adapter;

  WindowCallbacks callbacks;

  WindowId framework_handle() const override { return window_handle; }
  bool is_hovered() const override { return hovered; }
  std::shared_ptr<NativeDialogOwner> native_dialog_owner() const override { return dialog_owner; }

  // Hands an input event to the input callback; false when there is none or it did not consume it.
  bool dispatch_input(PlatformInput event);
  // Logical bounds of the window's client area on the screen.
  BoundsF bounds() const { return {origin, logical_size}; }
};

// The window that owns `hwnd`'s state, held strongly, or none (before WM_NCCREATE, after
// WM_NCDESTROY, or while the state is going).
std::shared_ptr<WindowsWindowState> window_state(HWND hwnd);

// ---- creation -----------------------------------------------------------------------------------------

struct WindowStyles {
  DWORD style = 0;
  DWORD extended = 0;
  friend bool operator==(const WindowStyles&, const WindowStyles&) = default;
};

// Window style and extended style by kind and options.
WindowStyles window_styles(WindowKind kind, bool resizable, bool minimizable, bool direct_composition);

// The window rectangle that puts a client area of `client` (device pixels) at its origin, the frame
// insets split around it.
RECT window_rect_for_client(BoundsI client, FrameInsets insets);
// The client bounds (device pixels) at which the whole window, frame included, lies in `work_area`:
// `client` itself where it does; else the window centred in the work area with as large a client as
// the work area holds, at most the asked size and at least `min_client`. A window that even so is
// taller than the work area keeps its caption at the work area's top.
BoundsI fit_into_work_area(BoundsI client, FrameInsets insets, BoundsI work_area, SizeI min_client);
// The client bounds of a new window in device pixels: the requested logical bounds, or (when their
// centre is on no monitor or on another display than `display`) bounds centred on `display`; then
// fitted into the display's work area with the window's frame and its least size.
BoundsI placement_bounds(BoundsF requested, const WindowsDisplay& display, FrameInsets insets,
                         std::optional<SizeF> min_size,
                         const std::function<std::optional<DisplayUuid>(POINT)>& display_at);

// Window bounds from a placement's normal rectangle: the inverse of `window_rect_for_client`.
BoundsF client_bounds_from_placement(const RECT& normal, FrameInsets insets, float scale_factor);

// A placement names a top-level window's normal rectangle in workspace coordinates: from the corner
// of its monitor's work area, not the screen's, so a task bar on the top or the left moves them from
// screen coordinates by its size. `work_offset` is the work area's corner less the monitor's.
POINT work_area_offset(const RECT& monitor, const RECT& work);
RECT workspace_from_screen(const RECT& screen, POINT work_offset);
RECT screen_from_workspace(const RECT& workspace, POINT work_offset);
// The window's normal rectangle as its placement names it, from screen coordinates and back; the one
// place where the two meet. The monitor is the one the rectangle lies on most (else the primary),
// as the system picks it; a tool window's placement is in screen coordinates already.
RECT placement_rect_from_screen(HWND hwnd, const RECT& screen);
RECT screen_rect_from_placement(HWND hwnd, const RECT& placement);

// `WindowFactory` of the platform: creates the native window and its state.
Result<std::unique_ptr<PlatformWindow>> create_windows_window(WindowId id, WindowParams params,
                                                              WindowCreationInfo info);

// ---- the window object --------------------------------------------------------------------------------

class WindowsWindow final : public PlatformWindow {
 public:
  explicit WindowsWindow(std::shared_ptr<WindowsWindowState> state) : state_(std::move(state)) {}
  // Starts the close sequence: hidden at once, destroyed by a task on the UI thread.
  ~WindowsWindow() override;

  BoundsF bounds() const override;
  bool is_maximized() const override;
  WindowBounds window_bounds() const override;
  SizeF content_size() const override;
  std::variant<SizeF, std::monostate> content_size_tagged() const override { return state_->logical_size; }
  void resize(SizeF size) override;
  float scale_factor() const override;
  WindowAppearance appearance() const override;
  std::shared_ptr<PlatformDisplay> display() const override;
  PointF mouse_position() const override;
  Modifiers modifiers() const override;
  bool capslock() const override;
  void set_input_handler(std::unique_ptr<PlatformInputHandler> handler) override;
  std::unique_ptr<PlatformInputHandler> take_input_handler() override;
  void update_ime_position(BoundsF caret) override;
  std::optional<oneshot::Receiver<size_t>> prompt(PromptLevel level, std::string_view message,
                                                  std::optional<std::string_view> detail,
                                                  std::span<const PromptButton> answers) override;
  void activate() override;
  void flash_if_inactive() override;
  bool is_active() const override;
  bool is_hidden_or_minimized() const override;
  bool is_hovered() const override;
  WindowBackgroundAppearance background_appearance() const override;
  void set_title(std::string_view title) override;
  void set_background_appearance(WindowBackgroundAppearance appearance) override;
  void minimize() override;
  void zoom() override;
  void toggle_fullscreen() override;
  bool is_fullscreen() const override;

  void on_request_frame(std::function<void(RequestFrameOptions)> callback) override;
  void on_input(std::function<bool(PlatformInput)> callback) override;
  void on_active_status_change(std::function<void(bool)> callback) override;
  void on_hidden_status_change(std::function<void(bool)> callback) override;
  void on_hover_status_change(std::function<void(bool)> callback) override;
  void on_resize(std::function<void(SizeF, float)> callback) override;
  void on_moved(std::function<void()> callback) override;
  void on_should_close(std::function<bool()> callback) override;
  void on_close(std::function<void()> callback) override;
  void on_hit_test_window_control(std::function<std::optional<WindowControlArea>()> callback) override;
  void on_appearance_changed(std::function<void()> callback) override;

  void create_accessibility_adapter(AccessibilityActivationHandler activation, AccessibilityActionHandler action,
                                    AccessibilityDeactivationHandler deactivation) override;
  bool update_accessibility_tree(AccessibilityTreeUpdate update) override;

  void draw(const Scene& scene) override;
  std::shared_ptr<PlatformAtlas> sprite_atlas() override;
  std::vector<std::string> empty_list() const override { return {}; }
  void ignore_text(std::string_view) override {}
  uint32_t constant_two() const override { return 2; }
  std::array<uint32_t, 4> zero_value() const override { return {}; }
  WindowBounds second_window_bounds() const override { return window_bounds(); }
  std::optional<GpuDescription> gpu_specs() const override;
  void play_system_bell() override;
  WindowControls window_controls() const override { return {}; }
  uintptr_t raw_window_handle() const override { return reinterpret_cast<uintptr_t>(state_->hwnd); }
  RawDisplayHandle display_handle() const override { return {RawDisplayHandle::Kind::windows}; }

  const std::shared_ptr<WindowsWindowState>& state() const { return state_; }

 private:
  std::shared_ptr<WindowsWindowState> state_;
};

// ---- operations shared by the procedure and the window object -------------------------------------------

// Reads the window and client rectangles into `frame_insets`.
Result<void> refresh_frame_insets(WindowsWindowState& state);
// The window's bounds as the framework sees them: fullscreen with the saved bounds, else from the
// placement, tagged maximised or windowed.
WindowBounds current_window_bounds(const WindowsWindowState& state);
// Enters or leaves fullscreen (the task that `toggle_fullscreen` spawns).
void toggle_fullscreen_now(WindowsWindowState& state);
// Runs `work` with the state at the next turn of the UI thread's queue, holding the state alive.
void spawn_window_task(WindowsWindowState& state, std::function<void(WindowsWindowState&)> work);
// Closes the window's native dialogs (within a tick of their cancellation timer) and destroys the
// window once the last of them has ended: a dialog has the window as its parent while it is shown.
void close_after_dialogs(WindowsWindowState& state);
// ShowWindowAsync with its failure logged under `context`.
void show_window_async(HWND hwnd, int command, std::string_view context);
// DWMWA_USE_IMMERSIVE_DARK_MODE for the appearance; a failure is logged.
void set_window_dark_mode(HWND hwnd, WindowAppearance appearance);

// ---- the procedure ------------------------------------------------------------------------------------

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// WM_NCCREATE: builds the state from the creation context and attaches it to the window.
LRESULT handle_nccreate(HWND hwnd, WPARAM wparam, LPARAM lparam);

// One handler per message family. A handler answers a result when it handled the message; none
// sends the message to DefWindowProcW.
std::optional<LRESULT> handle_create(WindowsWindowState& state);
std::optional<LRESULT> handle_destroy(WindowsWindowState& state);
std::optional<LRESULT> handle_move(WindowsWindowState& state, LPARAM lparam);
std::optional<LRESULT> handle_size(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_activate(WindowsWindowState& state, WPARAM wparam);
std::optional<LRESULT> handle_paint(WindowsWindowState& state, bool forced);
std::optional<LRESULT> handle_close(WindowsWindowState& state);
std::optional<LRESULT> handle_end_session(WindowsWindowState& state, WPARAM wparam);
std::optional<LRESULT> handle_show_window(WindowsWindowState& state, WPARAM wparam);
std::optional<LRESULT> handle_setting_change(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_min_max_info(WindowsWindowState& state, LPARAM lparam);
std::optional<LRESULT> handle_display_change(WindowsWindowState& state);
std::optional<LRESULT> handle_modal_loop_enter(WindowsWindowState& state);
std::optional<LRESULT> handle_modal_loop_exit(WindowsWindowState& state);
std::optional<LRESULT> handle_timer(WindowsWindowState& state, WPARAM wparam);
std::optional<LRESULT> handle_dpi_changed(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_cursor_change(WindowsWindowState& state, LPARAM lparam);
std::optional<LRESULT> handle_devices_recreated(WindowsWindowState& state, LPARAM lparam);

}  // namespace vexa::windows

// `WindowsPlatform`: the framework's application object on Win32. It owns OLE, the message-only
// window "Vaq::PlatformWindow" (the UI thread's mailbox for the layer's custom messages), the
// dispatcher, the list of open windows, the device set and the text system, and runs the message
// loop. Without a device set (headless) it still runs tasks, the loop and every non-graphic service.
//
// The layer's own header, for its code and its tests: the state it shares between the platform and
// its windows, and the seams the tests replace. A program includes windows_platform.h instead.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vexa-pre-windows/app_identity.h"
#include "vexa-pre-windows/destination_list.h"
#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/util.h"
#include "vexa/platform.h"
#include "vexa-pre-windows/vsync.h"

namespace vexa::windows {

struct DirectXDevices;
class NativeDialogOwner;
class NotificationState;

inline constexpr wchar_t platform_window_class[] = L"Vaq::PlatformWindow";

// ---- seams towards the graphics side and the windows -----------------------------------------------

// How the platform makes its device set and text system, and what the vsync thread watches. The
// text system and the watch come from the DirectWrite and recovery code; while a hook is empty the
// platform goes without (no text system is an error outside headless mode; no watch only means no
// device-loss recovery).
struct GraphicsHooks {
  std::function<Result<std::shared_ptr<const DirectXDevices>>()> create_devices;
  std::function<Result<std::shared_ptr<PlatformTextSystem>>(const DirectXDevices&)> create_text_system;
  std::function<std::unique_ptr<DeviceWatch>(std::shared_ptr<const DirectXDevices>,
                                             std::weak_ptr<PlatformTextSystem>)>
      device_watch;
};

// The device set from DirectXDevices::create, the DirectWrite text system and the device-loss watch
// that rebuilds the text system's GPU state too.
GraphicsHooks default_graphics_hooks();

// The text system of a platform without graphics: it knows no fonts and lays out nothing.
std::shared_ptr<PlatformTextSystem> make_no_text_system();

// What a new application window receives from the platform.
struct WindowCreationInfo {
  ForegroundExecutor executor;
  HCURSOR current_cursor = nullptr;
  std::shared_ptr<std::atomic<bool>> cursor_visible;
  ComPtr<IDropTargetHelper> drag_drop_helper;
  uint64_t validation_number = 0;
  MainThreadReceiver main_receiver;  // drained during modal move and size loops
  HWND platform_hwnd = nullptr;
  bool disable_direct_composition = false;
  std::shared_ptr<const DirectXDevices> devices;
  std::shared_ptr<std::atomic<bool>> invalidate_devices;
  std::shared_ptr<bool> draw_in_progress;
  HICON icon = nullptr;
};

// What the platform reads of an application window's state.
class ListedWindow {
 public:
  virtual ~ListedWindow() = default;
  virtual WindowId framework_handle() const = 0;
  virtual bool is_hovered() const = 0;
  // The record its native dialogs wait on; none for a window that shows none.
  virtual std::shared_ptr<NativeDialogOwner> native_dialog_owner() const { return nullptr; }
};

// What an application window's GWLP_USERDATA points to: a boxed weak handle of its state, made in
// WM_NCCREATE and freed in WM_NCDESTROY. The window writes it and the platform reads it through
// this one type.
using WindowUserData = std::weak_ptr<ListedWindow>;

// The state behind a window's user data, if the window is one of the layer's and its state lives.
std::shared_ptr<ListedWindow> listed_window_state(HWND hwnd);

using WindowFactory =
    std::function<Result<std::unique_ptr<PlatformWindow>>(WindowId, WindowParams, WindowCreationInfo)>;

// Native windows of the class "Vaq::Window".
WindowFactory default_window_factory();

// ---- shared state ---------------------------------------------------------------------------------

struct JumpListState {
  std::vector<JumpListTask> dock_menu_tasks;  // the dock-menu action message finds them by index
  // Shared with the background job that writes the list.
  std::shared_ptr<const std::vector<PathList>> recent_path_lists = std::make_shared<const std::vector<PathList>>();
};

// Shared by the platform and its message-only window; UI thread only.
struct WindowsPlatformState {
  uint64_t validation_number = 0;
  std::shared_ptr<std::atomic<bool>> cursor_visible = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<bool> draw_in_progress = std::make_shared<bool>(false);

  std::function<bool()> quit_callback;
  std::function<void(const Action&)> app_menu_action_callback;
  // Kept for the framework and never called; they go with the state.
  std::function<void()> stored_only_callback_a;
  std::function<void()> stored_only_callback_b;
  std::function<void()> stored_only_callback_c;
  std::function<void()> stored_only_callback_d;
  std::function<void()> keyboard_layout_change_callback;
  std::function<void()> system_suspend_callback;
  std::function<void()> system_resume_callback;

  std::vector<Menu> menus;
  JumpListState jump_list;
  HCURSOR current_cursor = nullptr;
  std::shared_ptr<const DirectXDevices> devices;
  std::weak_ptr<WindowList> windows;
  std::shared_ptr<WindowsDispatcher> dispatcher;
  MainThreadReceiver main_receiver;
};

// Calls a stored callback: taken out of its slot, called, put back. A callback stored into the slot
// while it ran is dropped; the one that ran stays.
template <class R, class... Args, class... CallArgs>
auto call_stored(std::function<R(Args...)>& slot, CallArgs&&... args) {
  auto callback = std::exchange(slot, nullptr);
  if constexpr (std::is_void_v<R>) {
    if (!callback) return false;
    callback(std::forward<CallArgs>(args)...);
    slot = std::move(callback);
    return true;
  } else {
    if (!callback) return std::optional<R>();
    std::optional<R> answer(callback(std::forward<CallArgs>(args)...));
    slot = std::move(callback);
    return answer;
  }
}

// ---- the platform ---------------------------------------------------------------------------------

class WindowsPlatform final : public Platform {
 public:
  static Result<std::unique_ptr<WindowsPlatform>> create(bool headless,
                                                         GraphicsHooks graphics = default_graphics_hooks(),
                                                         WindowFactory windows = default_window_factory());
  ~WindowsPlatform() override;

  BackgroundExecutor background_executor() override { return background_; }
  ForegroundExecutor foreground_executor() override { return foreground_; }
  std::shared_ptr<PlatformTextSystem> text_system() override { return text_system_; }

  void run(std::function<void()> on_finish_launching) override;
  void quit() override;
  void restart(std::optional<std::filesystem::path> binary, std::vector<std::string> arguments) override;
  [[noreturn]] void unimplemented_platform_op_a() override;
  [[noreturn]] void unimplemented_platform_op_b() override;

  std::vector<std::shared_ptr<PlatformDisplay>> displays() override;
  std::shared_ptr<PlatformDisplay> primary_display() override;
  std::optional<WindowId> active_window() override;
  Result<std::unique_ptr<PlatformWindow>> open_window(WindowId id, WindowParams params) override;
  WindowAppearance window_appearance() override;

  void open_url(std::string_view url) override;
  void set_stored_only_callback_a(std::function<void()> callback) override;
  Result<void> register_url_scheme(std::string_view scheme) override;
  void reveal_path(const std::filesystem::path& path) override;
  void open_with_system(const std::filesystem::path& path) override;
  oneshot::Receiver<Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
      PathPromptOptions options) override;
  oneshot::Receiver<Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
      const std::filesystem::path& directory, std::optional<std::string_view> suggested_name) override;

  void on_quit(std::function<bool()> callback) override;
  void set_stored_only_callback_b(std::function<void()> callback) override;
  void on_system_suspend(std::function<void()> callback) override;
  void on_system_resume(std::function<void()> callback) override;
  void on_app_menu_action(std::function<void(const Action&)> callback) override;
  void set_stored_only_callback_c(std::function<void()> callback) override;
  void set_stored_only_callback_d(std::function<void()> callback) override;
  void on_keyboard_layout_change(std::function<void()> callback) override;
  void set_menus(std::vector<Menu> menus) override;
  std::vector<Menu> get_menus() override;
  void set_dock_menu(std::vector<MenuItem> items) override;
  // Posts WM_USER+4 for the dock-menu task at `index`.
  void post_app_menu_action(size_t index) override;
  Task<std::vector<PathList>> update_jump_list(std::vector<MenuItem> items, std::vector<PathList> entries) override;

  Result<std::unique_ptr<PowerRequestGuard>> create_power_request(std::string_view reason) override;
  void set_app_identity(std::string_view app_id, std::string_view display_name) override;
  void show_notification(SystemNotification notification) override;
  void dismiss_notification(std::string_view id) override;
  void on_notification_activated(std::function<void(std::string, std::optional<std::string>)> callback) override;

  Result<std::filesystem::path> app_path() override;
  Result<bool> unsupported_platform_query() override;
  void set_cursor_style(CursorStyle style) override;
  void hide_cursor() override;
  bool is_cursor_visible() override;
  bool should_auto_hide_scrollbars() override;

  std::optional<ClipboardItem> read_from_clipboard() override;
  void write_to_clipboard(ClipboardItem item) override;
  Task<Result<void>> write_credentials(std::string url, std::string username, std::vector<uint8_t> secret) override;
  Task<Result<std::optional<Credentials>>> read_credentials(std::string url) override;
  Task<Result<void>> delete_credentials(std::string url) override;

  std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() override;
  std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() override;

  // What a new window receives: shared flags, the device set, a receiver on the main-thread queue.
  WindowCreationInfo window_creation_info() const;
  // The listed window with this handle whose state is still alive.
  std::shared_ptr<ListedWindow> find_window_by_hwnd(HWND hwnd) const;
  // The dialog owner of the active window when it is one of the platform's, else none.
  std::shared_ptr<NativeDialogOwner> active_dialog_owner() const;

  HWND platform_window() const { return platform_window_; }
  const std::shared_ptr<WindowsPlatformState>& state() const { return state_; }
  const std::shared_ptr<WindowList>& raw_window_handles() const { return raw_window_handles_; }
  const std::shared_ptr<std::atomic<bool>>& invalidate_devices() const { return invalidate_devices_; }
  bool headless() const { return headless_; }
  bool direct_composition_disabled() const { return disable_direct_composition_; }
  bool has_package_identity() const { return package_identity_; }
  HICON app_icon() const { return app_icon_; }
  // Null until the first successful registration.
  HPOWERNOTIFY suspend_resume_registration() const { return suspend_resume_registration_; }

 private:
  WindowsPlatform() = default;
  void destroy_platform();
  // After the loop: runs the main-thread tasks that background work still running reports with,
  // while the application lives, until the pool is idle or background_settle_timeout has passed.
  void settle_background_work();

  OleScope ole_;
  BackgroundExecutor background_;
  ForegroundExecutor foreground_;
  std::shared_ptr<PlatformTextSystem> text_system_;
  bool has_direct_write_ = false;
  GraphicsHooks graphics_;
  WindowFactory window_factory_;
  HICON app_icon_ = nullptr;
  ComPtr<IDropTargetHelper> drag_drop_helper_;
  HWND platform_window_ = nullptr;
  HPOWERNOTIFY suspend_resume_registration_ = nullptr;
  std::shared_ptr<WindowsPlatformState> state_;
  std::shared_ptr<WindowList> raw_window_handles_;
  std::shared_ptr<std::atomic<bool>> invalidate_devices_;
  bool headless_ = false;
  bool disable_direct_composition_ = false;
  bool package_identity_ = false;
  std::optional<AppIdentity> app_identity_;
  std::unique_ptr<NotificationState> notifications_;
  std::optional<VsyncThread> vsync_thread_;
};

// ---- parts with rules of their own --------------------------------------------------------------------

LRESULT CALLBACK platform_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The WM_USER+3 handler: runs main-thread tasks within the budget; when it is spent, lets one paint
// message and all pending input through and posts itself again.
void run_foreground_tasks(WindowsPlatformState& state, const SteadyClock& now);

// Sends WM_KEYDOWN and WM_SYSKEYDOWN for a listed window to it as WM_USER+8 first and drops them
// when it answers 0 (consumed); everything else is translated and dispatched.
void dispatch_message(const MSG& msg, const WindowList* windows);

// True only for the exact texts "1" and "true".
bool env_flag_enabled(const std::optional<std::string>& value);

// The system cursor id for a framework cursor style.
LPCWSTR system_cursor_id(CursorStyle style);

}  // namespace vexa::windows

// The platform object: creation in a fixed order, the message-only window and its procedure, the
// message loop, quitting and teardown, and the platform operations that belong to the object itself.
//
// Sections: internals shared by the sections · the message-only window · the loop and the task pump ·
// creation and teardown · platform operations.
#include "vexa-pre-windows/platform_internal.h"
#include "vexa-pre-windows/windows_platform.h"

#include <shlguid.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "vexa-pre-windows/accessibility.h"
#include "vexa-pre-windows/clipboard.h"
#include "vexa-pre-windows/direct_write.h"
#include "vexa-pre-windows/directx_devices.h"
#include "vexa-pre-windows/display.h"
#include "vexa-pre-windows/image_decoder.h"
#include "vexa-pre-windows/keyboard_layout.h"
#include "vexa-pre-windows/notifications.h"
#include "vexa-pre-windows/system_settings.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"
#include "vexa-pre-windows/win32_declarations.h"

namespace vexa::windows {

// ---- internals ------------------------------------------------------------------------------------

namespace {

// This text system stands in when there is no DirectWrite. Every font and glyph query returns an
// error or an empty value, font registration accepts anything, and a line layout carries only its
// size and length.
class NoTextSystem final : public PlatformTextSystem {
 public:
  Result<void> add_fonts(std::vector<std::shared_ptr<const std::vector<uint8_t>>>) override { return {}; }
  std::vector<std::string> all_font_names() override { return {}; }
  Result<FontId> font_id(const Font&) override { return std::unexpected(Error("no fonts without a text system")); }
  FontMetrics font_metrics(FontId) override { return {}; }
  Result<BoundsF> typographic_bounds(FontId, GlyphId) override {
    return std::unexpected(Error("no glyphs without a text system"));
  }
  Result<SizeF> advance(FontId, GlyphId) override { return std::unexpected(Error("no glyphs without a text system")); }
  std::optional<GlyphId> glyph_for_char(FontId, char32_t) override { return std::nullopt; }
  Result<BoundsI> glyph_raster_bounds(const RenderGlyphParams&) override {
    return std::unexpected(Error("no glyphs without a text system"));
  }
  Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams&, BoundsI) override {
    return std::unexpected(Error("no glyphs without a text system"));
  }
  // The layout has no runs or glyphs: "abc" at size 14 gives font_size 14 and len 3.
  LineLayout layout_line(std::string_view text, float font_size, std::span<const FontRun>) override {
    LineLayout layout;
    layout.font_size = font_size;
    layout.len = text.size();
    return layout;
  }
};

// The record handed to CreateWindowExW; WM_NCCREATE fills in the result and the dispatcher.
struct PlatformWindowCreationInfo {
  std::optional<Result<std::shared_ptr<WindowsPlatformState>>> result;  // empty: WM_NCCREATE never ran
  // Moved out by WM_NCCREATE into the platform state; it is still set afterwards only if
  // WM_NCCREATE stopped early.
  std::optional<MainThreadReceiver> main_receiver;
  std::weak_ptr<WindowList> windows;
  // Copied into both the dispatcher and the state; platform messages carry it in wparam.
  uint64_t validation_number = 0;
  // Consumed by WM_NCCREATE to build the dispatcher.
  std::optional<MainThreadSender> main_sender;
  std::shared_ptr<const DirectXDevices> devices;
  // Set by WM_NCCREATE even when a later step there fails. create checks `result` before using it.
  std::shared_ptr<WindowsDispatcher> dispatcher;
};

// Each thread's generator is seeded once from four random_device words. Each platform draws its
// own number, so messages carrying another platform's number are turned away.
uint64_t draw_validation_number() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device source;
    std::seed_seq seed{source(), source(), source(), source()};
    return std::mt19937_64(seed);
  }();
  return generator();
}

// Loaded once per process and id; a failed load is logged and stays empty.
HCURSOR load_system_cursor(LPCWSTR id) {
  // The cache lives for the whole process and is shared by all threads under the mutex. LR_SHARED
  // cursors are owned by the system, so none is ever destroyed here.
  static std::mutex mutex;
  static std::array<std::pair<LPCWSTR, HCURSOR>, 16> cache{};
  static size_t used = 0;
  std::lock_guard lock(mutex);
  for (size_t i = 0; i < used; ++i) {
    if (cache[i].first == id) return cache[i].second;
  }
  // A failed load is cached as a null cursor, so that id is never retried.
  auto cursor = static_cast<HCURSOR>(LoadImageW(nullptr, id, IMAGE_CURSOR, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
  if (!cursor) log_failure(platform_target, last_error("Loading a system cursor"));
  // Once 16 ids are cached, any further id is loaded on every call and not stored.
  if (used < cache.size()) cache[used++] = {id, cursor};
  return cursor;
}

bool thread_in_modal_loop() {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  // The thread counts as being in a modal loop when it is inside a window move or size loop or a
  // menu loop.
  return GetGUIThreadInfo(GetCurrentThreadId(), &info) && (info.flags & (GUI_INMOVESIZE | GUI_INMENUMODE)) != 0;
}

bool is_listed(const WindowList& windows, HWND hwnd) {
  // This is a linear search under a shared lock, so windows can be looked up while no one is
  // writing the list.
  std::shared_lock lock(windows.lock);
  for (HWND h : windows.handles) {
    if (h == hwnd) return true;
  }
  return false;
}

// ---- the message-only window -----------------------------------------------------------------------

LRESULT handle_nccreate(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
  // lpCreateParams is the address of the PlatformWindowCreationInfo that create passed to
  // CreateWindowExW.
  auto* info = static_cast<PlatformWindowCreationInfo*>(create->lpCreateParams);
  // Returning FALSE from WM_NCCREATE makes CreateWindowExW fail and return a null handle.
  if (!info) return FALSE;
  if (!info->main_sender) {
    info->result = std::unexpected(Error("missing main sender"));
    return FALSE;
  }
  // The dispatcher takes the sender, the thread that created the window, the window itself and the
  // validation number. It is stored in info before the receiver is checked.
  auto dispatcher = std::make_shared<WindowsDispatcher>(std::move(*info->main_sender), GetCurrentThreadId(), hwnd,
                                                        info->validation_number);
  info->main_sender.reset();
  info->dispatcher = dispatcher;
  auto devices = std::move(info->devices);
  HCURSOR arrow = load_system_cursor(IDC_ARROW);
  if (!info->main_receiver) {
    info->result = std::unexpected(Error("missing main receiver"));
    return FALSE;
  }
  auto state = std::make_shared<WindowsPlatformState>();
  state->validation_number = info->validation_number;
  state->current_cursor = arrow;
  state->devices = std::move(devices);
  state->windows = info->windows;
  state->dispatcher = std::move(dispatcher);
  state->main_receiver = std::move(*info->main_receiver);
  info->main_receiver.reset();
  // The window's user data holds a heap-allocated weak_ptr, so the window never keeps the state
  // alive. platform_window_proc deletes it on WM_NCDESTROY.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(new std::weak_ptr<WindowsPlatformState>(state)));
  // The result is set only when every step succeeded; create reads it after CreateWindowExW
  // returns.
  info->result = std::move(state);
  // The default handling of WM_NCCREATE lets creation continue.
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Only the first matching handle is removed. A handle that is not listed leaves the list
// unchanged, and the return value is 0 either way.
LRESULT handle_window_destroyed(WindowsPlatformState& state, HWND closed) {
  auto windows = state.windows.lock();
  if (!windows) {
    log::error(platform_target, "Failed to upgrade raw window handles");
    return 0;
  }
  std::unique_lock lock(windows->lock);
  auto& handles = windows->handles;
  for (auto it = handles.begin(); it != handles.end(); ++it) {
    if (*it == closed) {
      handles.erase(it);
      break;
    }
  }
  return 0;
}

LRESULT handle_dock_menu_action(WindowsPlatformState& state, LPARAM lparam) {
  // The index travels in lparam, from post_app_menu_action. An out-of-range index and a null
  // action are handled the same way.
  auto index = static_cast<size_t>(lparam);
  std::shared_ptr<const Action> action;
  if (index < state.jump_list.dock_menu_tasks.size()) action = state.jump_list.dock_menu_tasks[index].action;
  if (!action) {
    log::error(platform_target, "Dock menu for index {} not found", index);
    return 1;
  }
  // The stored callback gets its own clone, and the jump list's action stays as it was.
  std::unique_ptr<Action> copy = action->boxed_clone();
  call_stored(state.app_menu_action_callback, *copy);
  return 0;
}

LRESULT handle_devices_recreated(WindowsPlatformState& state, LPARAM lparam) {
  state.devices.reset();
  // The devices behind lparam are copied into a new shared object. A zero lparam leaves the state
  // without devices.
  if (const auto* devices = reinterpret_cast<const DirectXDevices*>(lparam)) {
    state.devices = std::make_shared<const DirectXDevices>(*devices);
  }
  return 0;
}

LRESULT handle_end_session(WindowsPlatformState& state) {
  // The quit callback's answer decides the path. An empty answer (no callback stored) counts as
  // not finished.
  std::optional<bool> finished = call_stored(state.quit_callback);
  // Logs are flushed before a possible std::_Exit, which ends the process without running
  // destructors or atexit handlers.
  log::flush();
  // The application has shut down: nothing is left to do before the session goes.
  if (finished.value_or(false)) std::_Exit(0);
  // When the application has not finished, the quit message ends the run loop the usual way.
  PostQuitMessage(0);
  return 0;
}

// The wake-up a spent budget left owed inside a modal loop. It fires wherever the loop is read from
// then, also after the loop ended without its exit message (its window destroyed inside it).
std::optional<LRESULT> handle_wake_timer(WindowsPlatformState& state, WPARAM id) {
  // Any other timer id goes to DefWindowProcW through nullopt.
  if (id != modal_wake_timer_id) return std::nullopt;
  // The timer is killed first because Windows timers repeat until killed. Tasks that spend the
  // budget again may set a new one.
  KillTimer(state.dispatcher->window(), modal_wake_timer_id);
  run_foreground_tasks(state, [] { return std::chrono::steady_clock::now(); });
  return 0;
}

LRESULT handle_power_broadcast(WindowsPlatformState& state, WPARAM event) {
  // Resume and suspend are checked independently, and the broadcast is always answered with TRUE.
  if (event == PBT_APMRESUMEAUTOMATIC) call_stored(state.system_resume_callback);
  if (event == PBT_APMSUSPEND) call_stored(state.system_suspend_callback);
  return TRUE;
}

std::optional<LRESULT> handle_platform_message(WindowsPlatformState& state, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  // Messages that must be validated carry the platform's number in wparam. A mismatch is logged
  // and falls through to DefWindowProcW.
  if (is_validated_platform_message(message) && static_cast<uint64_t>(wparam) != state.validation_number) {
    log::error(platform_target, "Wrong validation number while processing message: {}", message);
    return std::nullopt;
  }
  switch (message) {
    case WM_VEXA_WINDOW_DESTROYED:
      return handle_window_destroyed(state, reinterpret_cast<HWND>(lparam));

    case WM_VEXA_RUN_FOREGROUND_TASKS:
      run_foreground_tasks(state, [] { return std::chrono::steady_clock::now(); });
      return 0;

    case WM_VEXA_APP_MENU_ACTION:
      return handle_dock_menu_action(state, lparam);

    case WM_VEXA_KEYBOARD_LAYOUT_CHANGED:
      call_stored(state.keyboard_layout_change_callback);
      return 0;

    case WM_VEXA_DEVICES_RECREATED:
      return handle_devices_recreated(state, lparam);

    case WM_VEXA_QUIT_REQUEST:
      return handle_end_session(state);

    case WM_POWERBROADCAST:
      return handle_power_broadcast(state, wparam);

    case WM_TIMER:
      return handle_wake_timer(state, wparam);

    default:
      return std::nullopt;
  }
}

}  // namespace

LRESULT CALLBACK platform_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE arrives before the user data exists, so it is handled before the lookup below.
  if (message == WM_NCCREATE) return handle_nccreate(hwnd, message, wparam, lparam);
  // The pointer is null before WM_NCCREATE has stored it, and after WM_NCDESTROY has cleared it.
  auto* weak = reinterpret_cast<std::weak_ptr<WindowsPlatformState>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  std::optional<LRESULT> answer;
  // Once the state has gone, every message goes to DefWindowProcW.
  if (auto state = weak ? weak->lock() : nullptr) answer = handle_platform_message(*state, message, wparam, lparam);
  LRESULT result = answer ? *answer : DefWindowProcW(hwnd, message, wparam, lparam);
  // WM_NCDESTROY is the window's last message. The user data is cleared before the weak_ptr is
  // deleted, so no later read finds a dangling pointer.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    delete weak;
  }
  return result;
}

std::shared_ptr<ListedWindow> listed_window_state(HWND hwnd) {
  if (!hwnd) return nullptr;
  // The cast assumes the window's user data is a WindowUserData. Every caller here passes handles
  // from the window list.
  auto* weak = reinterpret_cast<WindowUserData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return weak ? weak->lock() : nullptr;
}

// ---- the loop and the task pump ---------------------------------------------------------------------

void dispatch_message(const MSG& msg, const WindowList* windows) {
  // Only the layer's own windows answer the early key-down; any other window (a dialog's control)
  // would answer 0 through DefWindowProcW and lose the key.
  if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && windows && is_listed(*windows, msg.hwnd)) {
    // Only a listed window answers the early key-down. An answer of 0 means the key is fully
    // handled and is neither translated nor dispatched.
    if (SendMessageW(msg.hwnd, WM_VEXA_KEYDOWN_PREDISPATCH, msg.wParam, msg.lParam) == 0) return;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void run_foreground_tasks(WindowsPlatformState& state, const SteadyClock& now) {
  WindowsDispatcher& dispatcher = *state.dispatcher;
  // When the queue emptied within the budget, nothing is owed and no further wake-up is scheduled.
  if (run_main_thread_tasks(state.main_receiver, dispatcher.wake_pending(), now) == ForegroundDrain::queue_empty) {
    return;
  }
  log::debug(platform_target, "foreground task timeout reached");
  // A move, size or menu loop reads the input itself: taken here, its Escape or button release would
  // never reach it and the loop would not end. The wake-up stays owed to a timer instead, which the
  // loop lets through after its input.
  if (thread_in_modal_loop()) {
    // If the timer cannot be set, wake-pending is cleared so the wake-up is no longer counted as
    // owed.
    if (!SetTimer(dispatcher.window(), modal_wake_timer_id, modal_wake_timer_ms, nullptr)) {
      log_failure(platform_target, last_error("Setting the main-thread wake-up timer"));
      dispatcher.wake_pending().store(false);
    }
    return;
  }
  // The window list is fetched once for the whole pump, so each dispatched key-down can check
  // whether its window is listed.
  auto windows = state.windows.lock();
  MSG msg;
  bool quit_seen = false;
  // A quit message is handed out whatever the filter; it belongs to the run loop, so it is put back.
  auto pump = [&](UINT filter) {
    // The filter limits what PeekMessageW takes: paint messages on the first call, input on the
    // later calls. PM_REMOVE takes the message off the queue.
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | filter)) return false;
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      quit_seen = true;
      return false;
    }
    dispatch_message(msg, windows.get());
    // TranslateMessage posted this key's characters, and posted messages are not input: taken
    // now, as the ordinary loop would take them, or a burst of typing ended by Enter reaches the
    // application as Enter before its last characters.
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
      MSG typed;
      while (PeekMessageW(&typed, msg.hwnd, WM_CHAR, WM_DEADCHAR, PM_REMOVE) ||
             PeekMessageW(&typed, msg.hwnd, WM_SYSCHAR, WM_SYSDEADCHAR, PM_REMOVE)) {
        dispatch_message(typed, windows.get());
      }
    }
    return true;
  };
  // One paint message is taken, and then input until none is left or a quit message appears. A
  // spent budget still lets windows repaint and respond before the tasks run again.
  pump(PM_QS_PAINT);
  while (!quit_seen && pump(PM_QS_INPUT)) {
  }
  // The remaining tasks run on the next turn through this same message. It carries the validation
  // number that handle_platform_message checks.
  if (!PostMessageW(dispatcher.window(), WM_VEXA_RUN_FOREGROUND_TASKS,
                    static_cast<WPARAM>(dispatcher.validation_number()), 0)) {
    log_failure(platform_target, last_error("Posting the main-thread wake-up"));
    // As with the timer, a failed post clears wake-pending so the wake-up is no longer counted as
    // owed.
    dispatcher.wake_pending().store(false);
  }
}

void WindowsPlatform::run(std::function<void()> on_finish_launching) {
  // The exchange empties the launch callback, so it runs only once.
  if (auto launch = std::exchange(on_finish_launching, nullptr)) launch();

  // The vsync thread starts only with graphics devices and DirectWrite, so headless platforms and
  // platforms without a text system have none.
  if (!headless_ && state_->devices && has_direct_write_) {
    VsyncThreadContext context;
    if (graphics_.device_watch) context.devices = graphics_.device_watch(state_->devices, text_system_);
    context.invalidate_devices = invalidate_devices_;
    context.platform_window = platform_window_;
    context.validation_number = state_->validation_number;
    context.windows = raw_window_handles_;
    auto started = VsyncThread::start(std::move(context));
    // Failing to start the vsync thread stops the program.
    if (!started) stop_program(platform_target, started.error().to_string());
    vsync_thread_ = std::move(*started);
  }

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) dispatch_message(msg, raw_window_handles_.get());
  // Nothing the process started outlives the loop by more than the bounds: the beat stops, the
  // application shuts down, and its background work finishes before the process may end.
  vsync_thread_.reset();
  // The quit callback runs after the vsync thread has stopped and before background work settles.
  // Its answer is not used here.
  call_stored(state_->quit_callback);
  settle_background_work();
}

// Foreground tasks alternate with waits on the pool until no pool item is running or
// background_settle_timeout has passed.
void WindowsPlatform::settle_background_work() {
  WindowsDispatcher& dispatcher = *state_->dispatcher;
  const PoolWork& pool = dispatcher.pool_work();
  const auto clock = [] { return std::chrono::steady_clock::now(); };
  const auto deadline = clock() + background_settle_timeout;
  while (true) {
    // Looked at before the tasks run: an item that ends meanwhile has queued its report already.
    const bool idle = pool.running() == 0;
    MSG wake;
    // Posted wake-ups are dropped because the tasks run directly below, and a wake-up left in the
    // queue would be handled after the loop has ended.
    while (PeekMessageW(&wake, platform_window_, WM_VEXA_RUN_FOREGROUND_TASKS, WM_VEXA_RUN_FOREGROUND_TASKS,
                        PM_REMOVE)) {
    }
    // Batches keep running while each one spends its budget and the deadline has not passed.
    while (run_main_thread_tasks(state_->main_receiver, dispatcher.wake_pending(), clock) ==
               ForegroundDrain::budget_spent &&
           clock() < deadline) {
    }
    if (idle) return;
    // The time left is rounded down to whole milliseconds, so less than 1 ms left counts as none.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock());
    if (left.count() <= 0) {
      log::warn(platform_target, "background work did not finish within {} ms",
                background_settle_timeout.count());
      return;
    }
    HANDLE idle_event = pool.idle_event();
    // The wait ends when the pool signals idle, when a message is posted to the thread, or when
    // the remaining time runs out. The loop then checks again.
    MsgWaitForMultipleObjects(1, &idle_event, FALSE, static_cast<DWORD>(left.count()), QS_POSTMESSAGE);
  }
}

void WindowsPlatform::quit() {
  // PostQuitMessage posts to the calling thread's queue, so it is dispatched to the main thread,
  // whose loop is the one that must end.
  foreground_.dispatch([] { PostQuitMessage(0); });
}

// ---- creation and teardown --------------------------------------------------------------------------

bool env_flag_enabled(const std::optional<std::string>& value) {
  // Only the exact strings "1" and "true" enable the flag; "TRUE", "yes" and an unset variable do
  // not.
  return value && (*value == "1" || *value == "true");
}

namespace {

Result<ComPtr<IDropTargetHelper>> create_drag_drop_helper() {
  ComPtr<IDropTargetHelper> helper;
  HRESULT hr = CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper,
                                helper.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Error creating drop target helper."));
  return helper;
}

Result<HICON> load_app_icon() {
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return std::unexpected(last_error("unable to get module handle"));
  // The icon is resource id 1 of the executable. It is loaded as a shared icon, so it is never
  // destroyed.
  HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE);
  if (!icon || icon == INVALID_HANDLE_VALUE) return std::unexpected(last_error("unable to load icon file"));
  return static_cast<HICON>(icon);
}

bool check_package_identity() {
  UINT32 length = 0;
  // Called with a length of 0 and no buffer, the function reports ERROR_INSUFFICIENT_BUFFER only
  // when a package name exists. That answer alone means the process has package identity.
  LONG answer = GetCurrentPackageFullName(&length, nullptr);
  if (answer == ERROR_INSUFFICIENT_BUFFER) return true;
  // Having no package is the normal case for an unpackaged process. Any other error is logged and
  // also treated as no identity.
  if (answer != APPMODEL_ERROR_NO_PACKAGE) {
    log::warn(platform_target, "failed to determine whether the process has package identity: WIN32_ERROR({})",
              answer);
  }
  return false;
}

}  // namespace

std::shared_ptr<PlatformTextSystem> make_no_text_system() { return std::make_shared<NoTextSystem>(); }

GraphicsHooks default_graphics_hooks() {
  GraphicsHooks hooks;
  hooks.create_devices = []() -> Result<std::shared_ptr<const DirectXDevices>> {
    auto devices = DirectXDevices::create();
    if (!devices) return std::unexpected(std::move(devices.error()));
    return std::make_shared<const DirectXDevices>(std::move(*devices));
  };
  hooks.create_text_system = [](const DirectXDevices& devices) -> Result<std::shared_ptr<PlatformTextSystem>> {
    auto text = DirectWriteTextSystem::create(devices);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::shared_ptr<PlatformTextSystem>(std::move(*text));
  };
  hooks.device_watch = make_direct_write_device_watch;
  return hooks;
}

Result<std::unique_ptr<WindowsPlatform>> WindowsPlatform::create(bool headless, GraphicsHooks graphics,
                                                                 WindowFactory windows) {
  // The framework has no WebP decoder of its own on Windows.
  set_platform_image_decoder(decode_image_with_wic);

  // The constructor is private, so the platform is built with new inside create.
  std::unique_ptr<WindowsPlatform> platform(new WindowsPlatform());
  platform->headless_ = headless;
  platform->graphics_ = std::move(graphics);
  platform->window_factory_ = std::move(windows);

  // OLE is initialised before any device, window or drag-and-drop helper. Its failure ends
  // creation.
  auto ole = OleScope::initialize();
  if (!ole) return std::unexpected(std::move(ole.error()));
  platform->ole_ = std::move(*ole);

  std::shared_ptr<const DirectXDevices> devices;
  // Without a headless flag, both graphics hooks must exist and succeed. A headless platform gets
  // the no-fonts text system and no devices, which later stops open_window.
  if (!headless) {
    if (!platform->graphics_.create_devices) {
      return std::unexpected(Error("no Direct3D support in this program").context("Creating DirectX devices"));
    }
    auto made = platform->graphics_.create_devices();
    if (!made) return std::unexpected(std::move(made.error()).context("Creating DirectX devices"));
    devices = std::move(*made);
    if (!platform->graphics_.create_text_system) {
      return std::unexpected(Error("no DirectWrite support in this program").context("Error creating DirectWriteTextSystem"));
    }
    auto text = platform->graphics_.create_text_system(*devices);
    if (!text) return std::unexpected(std::move(text.error()).context("Error creating DirectWriteTextSystem"));
    platform->text_system_ = std::move(*text);
    platform->has_direct_write_ = true;
  } else {
    platform->text_system_ = make_no_text_system();
  }

  auto [sender, receiver] = make_main_thread_queue();
  // The number drawn here goes to the creation record, then to the dispatcher and state, and every
  // platform message is checked against it.
  uint64_t validation_number = draw_validation_number();
  platform->raw_window_handles_ = std::make_shared<WindowList>();

  // A second platform in the process registers again; that failure is harmless.
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = platform_window_proc;
  window_class.lpszClassName = platform_window_class;
  RegisterClassW(&window_class);

  PlatformWindowCreationInfo info;
  info.main_receiver = std::move(receiver);
  info.windows = platform->raw_window_handles_;
  info.validation_number = validation_number;
  info.main_sender = std::move(sender);
  info.devices = std::move(devices);
  // The window is message-only, so it never appears on screen. WM_NCCREATE runs inside this call
  // and fills in `info`.
  HWND hwnd = CreateWindowExW(0, platform_window_class, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, &info);
  // The last error is captured immediately, before later calls can overwrite it.
  Error create_error = last_error("Creating the platform window");
  platform->platform_window_ = hwnd;
  // The checks run in order: WM_NCCREATE never ran, WM_NCCREATE reported an error, no dispatcher
  // was made, and finally no window handle came back.
  if (!info.result) return std::unexpected(Error("CreateWindowExW did not run correctly"));
  if (!*info.result) return std::unexpected(std::move(info.result->error()));
  if (!info.dispatcher) return std::unexpected(Error("CreateWindowExW did not run correctly"));
  if (!hwnd) return std::unexpected(std::move(create_error));
  platform->state_ = std::move(**info.result);

  platform->disable_direct_composition_ = env_flag_enabled(environment_variable(L"VEXA_DISABLE_DIRECT_COMPOSITION"));
  // Both executors share the one dispatcher that WM_NCCREATE built.
  platform->background_ = BackgroundExecutor(info.dispatcher);
  platform->foreground_ = ForegroundExecutor(info.dispatcher);

  if (!headless) {
    auto helper = create_drag_drop_helper();
    if (!helper) return std::unexpected(std::move(helper.error()));
    platform->drag_drop_helper_ = std::move(*helper);
    // Without the icon the windows only lose their icon.
    if (auto icon = load_app_icon()) platform->app_icon_ = *icon;
  }
  // The answer is read once per platform. Notifications later use it to choose the package's
  // notifier.
  platform->package_identity_ = check_package_identity();
  // The notification state gets the default Windows toast services.
  platform->notifications_ = create_notification_state();
  platform->invalidate_devices_ = std::make_shared<std::atomic<bool>>(false);
  return platform;
}

Result<std::unique_ptr<Platform>> create_platform() {
  auto platform = WindowsPlatform::create(false);
  if (!platform) return std::unexpected(std::move(platform.error()));
  return std::unique_ptr<Platform>(std::move(*platform));
}

WindowsPlatform::~WindowsPlatform() { destroy_platform(); }

void WindowsPlatform::destroy_platform() {
  // The vsync thread stops first because its context holds the platform window and the window
  // list. Each handle below is taken with an exchange, so a second call finds nothing to release.
  vsync_thread_.reset();
  if (HPOWERNOTIFY registration = std::exchange(suspend_resume_registration_, nullptr)) {
    if (!UnregisterSuspendResumeNotification(registration)) {
      log_failure(platform_target, last_error("Unregistering suspend and resume notifications"));
    }
  }
  if (HWND hwnd = std::exchange(platform_window_, nullptr)) {
    // Destroying the window sends WM_NCDESTROY, which frees the weak_ptr kept in its user data.
    if (!DestroyWindow(hwnd)) log_failure(platform_target, last_error("Destroying platform window"));
  }
  drag_drop_helper_.reset();
  // OLE's teardown lets go of what COM still holds, under the lock an automation client can leave
  // held for good: the process ends without it then.
  if (com_answers_within(closing_call_timeout)) {
    ole_.release();
  } else {
    log::error(platform_target, "COM did not answer; OLE is left as it is while the process ends");
    ole_.abandon();
  }
}

// ---- platform operations ----------------------------------------------------------------------------

LPCWSTR system_cursor_id(CursorStyle style) {
  // The style is switched on its numeric value, and several values share one cursor. Every value
  // not listed, 0 included, gets the arrow.
  switch (static_cast<uint8_t>(style)) {
    case 1:
    case 16:
      return IDC_IBEAM;
    case 2:
      return IDC_CROSS;
    case 5:
    case 18:
      return IDC_HAND;
    case 6:
    case 7:
    case 8:
    case 14:
      return IDC_SIZEWE;
    case 9:
    case 10:
    case 11:
    case 15:
      return IDC_SIZENS;
    case 12:
      return IDC_SIZENWSE;
    case 13:
      return IDC_SIZENESW;
    case 17:
      return IDC_NO;
    default:
      return IDC_ARROW;
  }
}

WindowAppearance WindowsPlatform::window_appearance() {
  auto appearance = system_appearance();
  // A failed query is logged, and the light appearance is used instead.
  if (!appearance) log_failure(platform_target, appearance.error());
  return appearance.value_or(WindowAppearance::light);
}

bool WindowsPlatform::should_auto_hide_scrollbars() {
  auto hide = auto_hide_scrollbars();
  // A failed query is logged, and scrollbars then stay visible.
  if (!hide) log_failure(platform_target, hide.error());
  return hide.value_or(false);
}

std::shared_ptr<ListedWindow> WindowsPlatform::find_window_by_hwnd(HWND hwnd) const {
  // The list is checked first so listed_window_state reads the user data only of the layer's own
  // windows.
  if (!hwnd || !is_listed(*raw_window_handles_, hwnd)) return nullptr;
  return listed_window_state(hwnd);
}

std::optional<WindowId> WindowsPlatform::active_window() {
  if (auto window = find_window_by_hwnd(GetActiveWindow())) return window->framework_handle();
  return std::nullopt;
}

Result<std::unique_ptr<PlatformWindow>> WindowsPlatform::open_window(WindowId id, WindowParams params) {
  // Opening a window needs both devices and the drag-and-drop helper, which only a non-headless
  // platform has.
  if (!state_->devices || !drag_drop_helper_) {
    return std::unexpected(Error("a platform without graphics cannot open windows").context("Opening a window"));
  }
  if (!window_factory_) return std::unexpected(Error("no windows in this program").context("Opening a window"));
  auto window = window_factory_(id, std::move(params), window_creation_info());
  if (!window) return std::unexpected(std::move(window.error()));
  {
    std::unique_lock lock(raw_window_handles_->lock);
    // The handle is listed only after the window is made. WM_VEXA_WINDOW_DESTROYED removes it
    // again.
    raw_window_handles_->handles.push_back(reinterpret_cast<HWND>((*window)->raw_window_handle()));
  }
  return window;
}

WindowCreationInfo WindowsPlatform::window_creation_info() const {
  WindowCreationInfo info;
  info.executor = foreground_;
  info.current_cursor = state_->current_cursor;
  info.cursor_visible = state_->cursor_visible;
  info.drag_drop_helper = drag_drop_helper_;
  info.validation_number = state_->validation_number;
  // Each window gets its own clone of the main receiver. The cursor-visible flag, the devices and
  // the draw flag are shared pointers held by both the window and the platform.
  info.main_receiver = state_->main_receiver.clone();
  info.platform_hwnd = platform_window_;
  info.disable_direct_composition = disable_direct_composition_;
  info.devices = state_->devices;
  info.invalidate_devices = invalidate_devices_;
  info.draw_in_progress = state_->draw_in_progress;
  info.icon = app_icon_;
  return info;
}

void WindowsPlatform::set_cursor_style(CursorStyle style) {
  HCURSOR cursor = load_system_cursor(system_cursor_id(style));
  // An unchanged cursor sends nothing. A null cursor from a failed load never matches, so it is
  // posted every time.
  if (state_->current_cursor && state_->current_cursor == cursor) return;
  {
    std::shared_lock lock(raw_window_handles_->lock);
    for (HWND hwnd : raw_window_handles_->handles) {
      // Each listed window gets the cursor by a posted message. A failed post is logged and the
      // loop goes on to the other windows.
      if (!PostMessageW(hwnd, WM_VEXA_SET_CURSOR, 0, reinterpret_cast<LPARAM>(cursor))) {
        log_failure(platform_target, last_error("Posting a cursor change"));
      }
    }
  }
  state_->current_cursor = cursor;
}

void WindowsPlatform::hide_cursor() {
  // The exchange returns the previous value, so a cursor that is already hidden changes nothing.
  // The cursor is cleared only when some listed window is hovered.
  if (!state_->cursor_visible->exchange(false)) return;
  std::shared_lock lock(raw_window_handles_->lock);
  for (HWND hwnd : raw_window_handles_->handles) {
    auto window = listed_window_state(hwnd);
    if (window && window->is_hovered()) {
      SetCursor(nullptr);
      return;
    }
  }
}

bool WindowsPlatform::is_cursor_visible() { return state_->cursor_visible->load(); }

void WindowsPlatform::on_quit(std::function<bool()> callback) { state_->quit_callback = std::move(callback); }

void WindowsPlatform::set_stored_only_callback_a(std::function<void()> callback) {
  state_->stored_only_callback_a = std::move(callback);
}

void WindowsPlatform::set_stored_only_callback_b(std::function<void()> callback) {
  state_->stored_only_callback_b = std::move(callback);
}

void WindowsPlatform::set_stored_only_callback_c(std::function<void()> callback) {
  state_->stored_only_callback_c = std::move(callback);
}

void WindowsPlatform::set_stored_only_callback_d(std::function<void()> callback) {
  state_->stored_only_callback_d = std::move(callback);
}

void WindowsPlatform::on_system_suspend(std::function<void()> callback) {
  state_->system_suspend_callback = std::move(callback);
}

void WindowsPlatform::on_system_resume(std::function<void()> callback) {
  state_->system_resume_callback = std::move(callback);
  // The callback is replaced on every call, but registration happens only once.
  if (suspend_resume_registration_) return;
  HPOWERNOTIFY handle = RegisterSuspendResumeNotification(platform_window_, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!handle || handle == INVALID_HANDLE_VALUE) {
    // Left unregistered: the next call tries again.
    log_failure(platform_target, last_error("Registering for suspend and resume notifications"));
    return;
  }
  suspend_resume_registration_ = handle;
}

void WindowsPlatform::on_app_menu_action(std::function<void(const Action&)> callback) {
  state_->app_menu_action_callback = std::move(callback);
}

void WindowsPlatform::on_keyboard_layout_change(std::function<void()> callback) {
  state_->keyboard_layout_change_callback = std::move(callback);
}

void WindowsPlatform::set_menus(std::vector<Menu> menus) { state_->menus = std::move(menus); }

std::vector<Menu> WindowsPlatform::get_menus() { return state_->menus; }

void WindowsPlatform::post_app_menu_action(size_t index) {
  // The validation number goes in wparam so handle_platform_message accepts the message. The index
  // in lparam reaches handle_dock_menu_action.
  if (!PostMessageW(platform_window_, WM_VEXA_APP_MENU_ACTION, static_cast<WPARAM>(state_->validation_number),
                    static_cast<LPARAM>(index))) {
    log_failure(platform_target, last_error("Posting a dock menu action"));
  }
}

void WindowsPlatform::unimplemented_platform_op_a() { stop_program(platform_target, "not implemented"); }

void WindowsPlatform::unimplemented_platform_op_b() { stop_program(platform_target, "not implemented"); }

Result<void> WindowsPlatform::register_url_scheme(std::string_view) {
  return std::unexpected(Error("register_url_scheme unimplemented"));
}

Result<bool> WindowsPlatform::unsupported_platform_query() { return std::unexpected(Error("not yet implemented")); }

Result<std::filesystem::path> WindowsPlatform::app_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    // A return value equal to the buffer size means the path was cut off. The buffer then doubles:
    // 260, 520, and so on up to 33,280. If even that is too small, an error is returned.
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(last_error("Reading the executable's path"));
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32'768) return std::unexpected(Error("the executable's path is too long"));
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::shared_ptr<PlatformDisplay>> WindowsPlatform::displays() { return all_displays(); }

std::shared_ptr<PlatformDisplay> WindowsPlatform::primary_display() {
  auto display = windows::primary_display();
  // When no primary display is found, the result is a null pointer.
  return display ? std::make_shared<WindowsDisplay>(std::move(*display)) : nullptr;
}

std::optional<ClipboardItem> WindowsPlatform::read_from_clipboard() { return windows::read_from_clipboard(); }
void WindowsPlatform::write_to_clipboard(ClipboardItem item) { windows::write_to_clipboard(item); }

std::unique_ptr<PlatformKeyboardLayout> WindowsPlatform::keyboard_layout() { return keyboard_layout_or_unknown(); }
std::shared_ptr<PlatformKeyboardMapper> WindowsPlatform::keyboard_mapper() { return build_key_equivalent_mapper(); }

}  // namespace vexa::windows

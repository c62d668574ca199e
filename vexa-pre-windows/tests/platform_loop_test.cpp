// The platform core against real Win32 (under Wine): creation, the message-only window and its
// validated messages, the main-thread wake-up and its budget, the key-down pre-dispatch, quitting,
// cursors, appearance and the vsync thread's frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "vexa-pre-windows/directx_devices.h"
#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/platform_internal.h"
#include "platform_test_support.h"
#include "vexa-pre-windows/vsync.h"

namespace vexa::windows {
namespace {

using namespace std::chrono_literals;
using testing::create_plain_window;
using testing::LogCapture;
using testing::take_messages;

// Creates a headless platform with create(true). A creation error is recorded as a non-fatal test
// failure and null is returned, so each caller's own ASSERT decides whether the test goes on. The
// platform is moved out of the Result.
std::unique_ptr<WindowsPlatform> headless_platform() {
  auto platform = WindowsPlatform::create(true);
  if (!platform) ADD_FAILURE() << platform.error().to_string();
  return platform ? std::move(*platform) : nullptr;
}

// Overwrites the platform's shared window list while holding the list's exclusive lock. Tests use
// it to stage which HWNDs the platform believes it owns, without opening any framework window.
void list_windows(WindowsPlatform& platform, std::initializer_list<HWND> handles) {
  std::unique_lock lock(platform.raw_window_handles()->lock);
  platform.raw_window_handles()->handles.assign(handles);
}

// Returns a copy of the handle list taken under a shared lock, so the caller compares a snapshot
// and not the live vector.
std::vector<HWND> listed(WindowsPlatform& platform) {
  std::shared_lock lock(platform.raw_window_handles()->lock);
  return platform.raw_window_handles()->handles;
}

// ---- creation -------------------------------------------------------------------------------------

TEST(PlatformCreation, HeadlessHasNoGraphicsButRuns) {
  // Each headless platform gets its own message-only window and its own validation number. That
  // number is how the platform tells messages meant for this run from stray ones.
  auto first = headless_platform();
  auto second = headless_platform();  // registers the window class again; that failure is ignored
  // Both platforms must exist before the comparisons below dereference them.
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->platform_window(), second->platform_window());
  EXPECT_NE(first->state()->validation_number, second->state()->validation_number);
  // A headless platform has no icon and no device set. Its text system resolves no font, and no
  // device invalidation is pending.
  EXPECT_EQ(first->app_icon(), nullptr);
  EXPECT_EQ(first->state()->devices, nullptr);
  ASSERT_NE(first->text_system(), nullptr);
  EXPECT_FALSE(first->text_system()->font_id(Font{}));
  EXPECT_FALSE(first->has_package_identity());
  EXPECT_FALSE(first->invalidate_devices()->load());

  // Opening a window needs graphics, so the headless platform refuses with a fixed text. The
  // window list stays empty.
  auto window = first->open_window(WindowId{1}, WindowParams{});
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().to_string(), "Opening a window: a platform without graphics cannot open windows");
  EXPECT_TRUE(listed(*first).empty());
}

TEST(PlatformCreation, GraphicsFailuresCarryTheirContext) {
  // Each hook set below lets one step of graphics creation fail. The error carries the step's
  // context in front, and an OS error shows its code in hex after its message.
  GraphicsHooks failing_devices;
  failing_devices.create_devices = []() -> Result<std::shared_ptr<const DirectXDevices>> {
    return std::unexpected(Error::os(0x887A0005u, "The GPU device instance has been suspended."));
  };
  auto r = WindowsPlatform::create(false, failing_devices);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Creating DirectX devices: The GPU device instance has been suspended. (0x887A0005)");

  // The devices succeed but no text-system hook is given, so creation stops at the text system
  // with the default message.
  GraphicsHooks no_text;
  no_text.create_devices = []() -> Result<std::shared_ptr<const DirectXDevices>> {
    return std::make_shared<const DirectXDevices>();
  };
  r = WindowsPlatform::create(false, no_text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Error creating DirectWriteTextSystem: no DirectWrite support in this program");

  // Starts from no_text so the device hook still succeeds. Only the text system fails, and its own
  // text keeps the same context in front.
  GraphicsHooks failing_text = no_text;
  failing_text.create_text_system = [](const DirectXDevices&) -> Result<std::shared_ptr<PlatformTextSystem>> {
    return std::unexpected(Error("no fonts"));
  };
  r = WindowsPlatform::create(false, failing_text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Error creating DirectWriteTextSystem: no fonts");
}

// A device watch that counts the vsync thread's frames; shared so the thread may outlive the test.
struct CountingWatch final : DeviceWatch {
  std::shared_ptr<std::atomic<int>> frames;
  explicit CountingWatch(std::shared_ptr<std::atomic<int>> f) : frames(std::move(f)) {}
  // The vsync thread calls this once per beat, so it counts frames. Answering false means the
  // thread never enters recovery here.
  bool device_lost() override {
    ++*frames;
    return false;
  }
  Result<void> recover_lost_devices(HWND, uint64_t, const std::weak_ptr<WindowList>&) override { return {}; }
};

TEST(PlatformCreation, WithGraphicsStartsTheVsyncThreadAfterTheRunCallback) {
  auto frames = std::make_shared<std::atomic<int>>(0);
  std::vector<std::string> events;
  GraphicsHooks hooks;
  hooks.create_devices = []() -> Result<std::shared_ptr<const DirectXDevices>> {
    return std::make_shared<const DirectXDevices>();
  };
  hooks.create_text_system = [](const DirectXDevices&) -> Result<std::shared_ptr<PlatformTextSystem>> {
    return make_no_text_system();
  };
  // Records when the platform builds its device watch. The expected event order below shows this
  // happens only after the run callback has started, so the vsync thread starts after launch.
  hooks.device_watch = [&](std::shared_ptr<const DirectXDevices> devices,
                           std::weak_ptr<PlatformTextSystem> text) -> std::unique_ptr<DeviceWatch> {
    events.push_back("vsync thread");
    EXPECT_NE(devices, nullptr);
    // The text system is handed over weakly, so the watch does not keep it alive; it must still be
    // alive while the watch is built.
    EXPECT_NE(text.lock(), nullptr);
    return std::make_unique<CountingWatch>(frames);
  };
  auto created = WindowsPlatform::create(false, hooks);
  ASSERT_TRUE(created) << created.error().to_string();
  auto& platform = **created;
  EXPECT_FALSE(platform.headless());
  EXPECT_NE(platform.app_icon(), nullptr);  // icon 1 of this program
  EXPECT_NE(platform.state()->devices, nullptr);

  // The loop ends once the beat has come three times (about every 16 ms, whether or not the
  // compositor answers), or when the wait for it runs out.
  const auto give_up = std::chrono::steady_clock::now() + testing::patience;
  // Reschedules itself until done. A 10 ms timer posts back to the main thread, which checks the
  // count again. It quits once more than two beats are counted or patience has run out, so the
  // test cannot hang on a silent beat.
  std::function<void()> quit_after_beats = [&] {
    if (frames->load() > 2 || std::chrono::steady_clock::now() > give_up) {
      platform.quit();
    } else {
      platform.state()->dispatcher->dispatch_after(10ms, [&] {
        platform.state()->dispatcher->dispatch_on_main_thread(quit_after_beats, Priority::medium);
      });
    }
  };
  // run returns only after quit. The launch callback runs inside the loop before anything else.
  platform.run([&] {
    events.push_back("launch");
    quit_after_beats();
  });
  EXPECT_EQ(events, (std::vector<std::string>{"launch", "vsync thread"}));
  EXPECT_GT(frames->load(), 2) << "the beat runs while the loop does";
  // Snapshots the count when run returns and then waits 100 ms. An unchanged count shows the vsync
  // thread stopped with the loop and did not merely slow down.
  const int at_return = frames->load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frames->load(), at_return) << "the beat ended with the loop";
}

TEST(PlatformCreation, ProgramsCarryIconOne) {
  // LR_SHARED hands back the system-managed copy, so nothing has to be destroyed afterwards. The
  // graphics test's app_icon check relies on this resource being present.
  HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE);
  EXPECT_NE(icon, nullptr);
}

TEST(PlatformCreation, AppPathIsTheRunningProgram) {
  auto platform = headless_platform();
  auto path = platform->app_path();
  ASSERT_TRUE(path) << path.error().to_string();
  // app_path names the executable that is running; the expected filename is this test binary's.
  EXPECT_EQ(path->filename(), "windows_platform_tests.exe");
}

// ---- validated messages -----------------------------------------------------------------------------

TEST(PlatformMessages, WrongValidationNumberIsLoggedAndIgnored) {
  auto platform = headless_platform();
  HWND w = platform->platform_window();
  uint64_t v = platform->state()->validation_number;
  HWND a = create_plain_window();
  list_windows(*platform, {a});
  int layout_changes = 0;
  platform->on_keyboard_layout_change([&] { ++layout_changes; });
  std::atomic<int> tasks = 0;

  LogCapture log;
  // These carry numbers other than v (v + 1 and ~v). With the right number, WM_USER + 2 would drop
  // a from the list and WM_USER + 6 would call the layout callback.
  SendMessageW(w, WM_USER + 2, static_cast<WPARAM>(v + 1), reinterpret_cast<LPARAM>(a));
  SendMessageW(w, WM_USER + 6, static_cast<WPARAM>(~v), 0);
  // The dispatch posts a wake-up (WM_USER + 3) carrying the right number. That message is taken
  // out of the queue and replaced by a sent one with a foreign number, so the task must stay
  // queued.
  platform->foreground_executor().dispatch([&] { ++tasks; });
  take_messages(w, WM_USER + 3);
  SendMessageW(w, WM_USER + 3, 0x1234, 0);
  EXPECT_EQ(listed(*platform), std::vector<HWND>{a});
  EXPECT_EQ(layout_changes, 0);
  EXPECT_EQ(tasks, 0);
  // WM_USER is 1024, so the logged messages 1026, 1030 and 1027 are WM_USER + 2, + 6 and + 3, one
  // log line each.
  EXPECT_TRUE(log.has("Wrong validation number while processing message: 1026"));
  EXPECT_TRUE(log.has("Wrong validation number while processing message: 1030"));
  EXPECT_TRUE(log.has("Wrong validation number while processing message: 1027"));

  // The same three messages with the real number: a leaves the list, the layout callback fires
  // once, and the wake-up runs the queued task.
  SendMessageW(w, WM_USER + 2, static_cast<WPARAM>(v), reinterpret_cast<LPARAM>(a));
  SendMessageW(w, WM_USER + 6, static_cast<WPARAM>(v), 0);
  SendMessageW(w, WM_USER + 3, static_cast<WPARAM>(v), 0);
  EXPECT_TRUE(listed(*platform).empty());
  EXPECT_EQ(layout_changes, 1);
  EXPECT_EQ(tasks, 1);
  DestroyWindow(a);
}

TEST(PlatformMessages, WindowDestroyedRemovesTheFirstEntryKeepingOrder) {
  auto platform = headless_platform();
  HWND w = platform->platform_window();
  uint64_t v = platform->state()->validation_number;
  HWND a = create_plain_window(), b = create_plain_window(), c = create_plain_window();
  // b is listed twice. The expected result shows that a removal drops only the first matching
  // entry.
  list_windows(*platform, {a, b, c, b});
  // Posted, as a closing window does; handled in arrival order.
  PostMessageW(w, WM_USER + 2, static_cast<WPARAM>(v), reinterpret_cast<LPARAM>(b));
  PostMessageW(w, WM_USER + 2, static_cast<WPARAM>(v), reinterpret_cast<LPARAM>(a));
  // Pumps only WM_USER + 2 for w, so the posted removals run in posting order. Removing b drops
  // its first entry, then a goes: {a, b, c, b} becomes {c, b}.
  MSG msg;
  while (PeekMessageW(&msg, w, WM_USER + 2, WM_USER + 2, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(listed(*platform), (std::vector<HWND>{c, b}));
  // A handle that is not listed changes nothing.
  SendMessageW(w, WM_USER + 2, static_cast<WPARAM>(v), reinterpret_cast<LPARAM>(a));
  EXPECT_EQ(listed(*platform), (std::vector<HWND>{c, b}));
  for (HWND h : {a, b, c}) DestroyWindow(h);
}

// The dock-menu path reads only the action's name. boxed_clone copies the text, so clones report
// the same name.
struct NamedAction final : Action {
  explicit NamedAction(std::string n) : text(std::move(n)) {}
  std::string_view name() const override { return text; }
  std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<NamedAction>(text); }
  std::string text;
};

TEST(PlatformMessages, DockMenuActionReachesTheCallbackOrIsRefused) {
  auto platform = headless_platform();
  HWND w = platform->platform_window();
  uint64_t v = platform->state()->validation_number;
  // One task at index 0, so index 1 is out of range.
  platform->state()->jump_list.dock_menu_tasks.push_back(
      JumpListTask{"new order", "new order", std::make_shared<NamedAction>("new order")});
  std::vector<std::string> actions;
  platform->on_app_menu_action([&](const Action& a) { actions.emplace_back(a.name()); });

  LogCapture log;
  // The number is right but the index is 1. The handler logs the missing index, answers 1 and
  // calls no action.
  EXPECT_EQ(SendMessageW(w, WM_USER + 4, static_cast<WPARAM>(v), 1), 1);
  EXPECT_TRUE(log.has("Dock menu for index 1 not found"));
  EXPECT_TRUE(actions.empty());

  // post_app_menu_action queues WM_USER + 4 with the run's number. Dispatching it answers 0 and
  // hands the task's action to the callback.
  platform->post_app_menu_action(0);
  std::vector<MSG> posted;
  ASSERT_EQ(take_messages(w, WM_USER + 4, &posted), 1);
  EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>(v));
  EXPECT_EQ(DispatchMessageW(&posted[0]), 0);
  EXPECT_EQ(actions, std::vector<std::string>{"new order"});
}

TEST(PlatformMessages, DevicesRecreatedReplacesTheSet) {
  auto platform = headless_platform();
  DirectXDevices replacement;
  // lParam points to a device set that lives only in this stack frame. The check below shows the
  // platform stores a set of its own and does not keep this pointer.
  SendMessageW(platform->platform_window(), WM_USER + 7, static_cast<WPARAM>(platform->state()->validation_number),
               reinterpret_cast<LPARAM>(&replacement));
  EXPECT_NE(platform->state()->devices, nullptr);
  EXPECT_NE(platform->state()->devices.get(), &replacement);  // a copy of its own
}

TEST(PlatformMessages, PowerBroadcastCallsSuspendAndResume) {
  auto platform = headless_platform();
  int suspended = 0, resumed = 0;
  platform->on_system_suspend([&] { ++suspended; });
  LogCapture log;
  // Setting a resume callback attempts the registration. When registration fails, each setter call
  // retries and logs again, which gives two log lines after the two calls.
  platform->on_system_resume([&] { ++resumed; });
  bool registered = platform->suspend_resume_registration() != nullptr;
  // Replaces the first resume callback: after one resume, resumed is 10, not 11.
  platform->on_system_resume([&] { resumed += 10; });
  if (registered) {
    EXPECT_TRUE(platform->suspend_resume_registration());
    EXPECT_FALSE(log.has("Registering for suspend and resume notifications"));
  } else {
    EXPECT_EQ(log.count("Registering for suspend and resume notifications"), 2u);  // retried
  }
  HWND w = platform->platform_window();
  EXPECT_EQ(SendMessageW(w, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
  EXPECT_EQ(SendMessageW(w, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), TRUE);
  // A power-status change is answered TRUE but calls neither callback.
  EXPECT_EQ(SendMessageW(w, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0), TRUE);
  EXPECT_EQ(suspended, 1);
  EXPECT_EQ(resumed, 10);
}

// ---- the main-thread wake-up ------------------------------------------------------------------------

TEST(MainThreadWake, ManyDispatchesFromSeveralThreadsPostOneWakeUp) {
  auto platform = headless_platform();
  HWND w = platform->platform_window();
  auto& wake = platform->state()->dispatcher->wake_pending();
  ForegroundExecutor executor = platform->foreground_executor();
  std::atomic<int> ran = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads dispatch 25 tasks each, 100 in all. None runs until the main thread handles the
    // wake-up.
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) executor.dispatch([&] { ++ran; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ran, 0);
  std::vector<MSG> wakes;
  // The first dispatch sets wake_pending, which keeps the other 99 from posting, so exactly one
  // WM_USER + 3 is queued.
  ASSERT_EQ(take_messages(w, WM_USER + 3, &wakes), 1);
  EXPECT_TRUE(wake.load());

  // Handling that single message drains all 100 tasks and clears the flag.
  DispatchMessageW(&wakes[0]);
  EXPECT_EQ(ran, 100);
  EXPECT_FALSE(wake.load());
  EXPECT_EQ(take_messages(w, WM_USER + 3), 0);  // an emptied queue posts nothing

  executor.dispatch([&] { ++ran; });
  EXPECT_EQ(take_messages(w, WM_USER + 3), 1);  // the next dispatch wakes again
}

TEST(MainThreadWake, FailedPostClearsTheFlag) {
  // A destroyed handle makes every PostMessage to it fail.
  HWND gone = create_plain_window();
  DestroyWindow(gone);
  auto [sender, receiver] = make_main_thread_queue();
  WindowsDispatcher dispatcher(sender, GetCurrentThreadId(), gone, 7);
  LogCapture log;
  // The failed post is logged and clears the flag. The next dispatch therefore tries to post
  // again, instead of assuming a wake-up is already pending.
  dispatcher.dispatch_on_main_thread([] {}, Priority::medium);
  EXPECT_FALSE(dispatcher.wake_pending().load());
  dispatcher.dispatch_on_main_thread([] {}, Priority::medium);
  EXPECT_EQ(log.count("Posting the main-thread wake-up"), 2u);  // each dispatch tried again

  // Without a receiver the task is refused and nothing is posted.
  { auto dropped = std::move(receiver); }
  // With the receiver dropped the queue refuses the task before any post is tried, so the log
  // count stays at 2.
  dispatcher.dispatch_on_main_thread([] {}, Priority::medium);
  EXPECT_EQ(log.count("Posting the main-thread wake-up"), 2u);
}

TEST(MainThreadWake, BudgetStopsAfterTenMilliseconds) {
  // Drives the drain directly, with a fake clock that each task moves forward by 1 ms, so the
  // budget is counted in task starts and not in wall time.
  auto [sender, receiver] = make_main_thread_queue();
  std::atomic<bool> wake{true};
  auto now = std::chrono::steady_clock::time_point{};
  auto clock = [&] { return now; };
  int ran = 0;
  for (int i = 0; i < 15; ++i) {
    sender.send(
        [&] {
          ++ran;
          now += 1ms;
        },
        Priority::medium);
  }
  // Tasks start while at most 9 whole milliseconds have passed: ten of them.
  EXPECT_EQ(run_main_thread_tasks(receiver, wake, clock), ForegroundDrain::budget_spent);
  EXPECT_EQ(ran, 10);
  // A spent budget leaves the flag set, because the remaining tasks still need a wake-up. Only the
  // drain that empties the queue clears it.
  EXPECT_TRUE(wake.load());
  EXPECT_EQ(run_main_thread_tasks(receiver, wake, clock), ForegroundDrain::queue_empty);
  EXPECT_EQ(ran, 15);
  EXPECT_FALSE(wake.load());
}

// Each task adds 2 ms. Tasks start at 0, 2, 4, 6 and 8 ms, so five run before the sixth would
// start at the 10 ms limit.
TEST(MainThreadWake, SpentBudgetPostsItselfAgain) {
  auto platform = headless_platform();
  HWND w = platform->platform_window();
  auto& state = *platform->state();
  auto now = std::chrono::steady_clock::time_point{};
  int ran = 0;
  for (int i = 0; i < 12; ++i) {
    platform->foreground_executor().dispatch([&] {
      ++ran;
      now += 2ms;
    });
  }
  // Clears the first wake-up, so the one taken below can only be the repost.
  ASSERT_EQ(take_messages(w, WM_USER + 3), 1);
  LogCapture log;
  // With the budget spent, this logs the timeout and posts a fresh wake-up carrying the run's
  // validation number.
  run_foreground_tasks(state, [&] { return now; });
  EXPECT_EQ(ran, 5);
  EXPECT_TRUE(log.has("foreground task timeout reached"));
  EXPECT_TRUE(state.dispatcher->wake_pending().load());
  std::vector<MSG> again;
  ASSERT_EQ(take_messages(w, WM_USER + 3, &again), 1);
  EXPECT_EQ(again[0].wParam, static_cast<WPARAM>(state.validation_number));

  // Two more drains run 5 and then 2 tasks (12 = 5 + 5 + 2). After that the queue is empty and the
  // flag is clear.
  run_foreground_tasks(state, [&] { return now; });
  run_foreground_tasks(state, [&] { return now; });
  EXPECT_EQ(ran, 12);
  EXPECT_FALSE(state.dispatcher->wake_pending().load());
}

TEST(Dispatcher, PoolTimerAndRealtimeWorkRunOffTheUiThread) {
  auto platform = headless_platform();
  auto dispatcher = platform->state()->dispatcher;
  EXPECT_TRUE(dispatcher->is_main_thread());
  std::atomic<int> done = 0;
  std::atomic<bool> off_main = true;
  auto note = [&] {
    if (dispatcher->is_main_thread()) off_main = false;
    ++done;
  };
  // Every priority, both timers and the realtime spawn must run off the main thread. note clears
  // off_main if any of them ran on it.
  dispatcher->dispatch(note, Priority::high);
  dispatcher->dispatch(note, Priority::medium);
  dispatcher->dispatch(note, Priority::low);
  dispatcher->dispatch_after(0ns, note);
  dispatcher->dispatch_after(20ms, note);
  dispatcher->spawn_realtime(note);
  auto deadline = std::chrono::steady_clock::now() + testing::patience;
  while (done < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done, 6);
  EXPECT_TRUE(off_main);
  // Nested guards raise and restore the resolution each; releasing them twice is harmless.
  auto a = dispatcher->increase_timer_resolution();
  auto b = dispatcher->increase_timer_resolution();
  a.reset();
  b.reset();
  b.reset();
}

// ---- key-down pre-dispatch --------------------------------------------------------------------------

std::vector<UINT> seen_messages;
// What recording_proc answers to WM_USER + 8. Zero means the window consumed the key early.
LRESULT consumed_answer = 0;

// Records, in order, the key, character and pre-dispatch messages that reach the window, so each
// case can compare the exact sequence.
LRESULT CALLBACK recording_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN || message == WM_USER + 8 || message == WM_CHAR) {
    seen_messages.push_back(message);
    if (message == WM_USER + 8) return consumed_answer;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST(KeyPredispatch, OnlyListedWindowsGetTheEarlyKeyDown) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = recording_proc;
  wc.lpszClassName = L"VexaKeyRecordingWindow";
  // If the class is already registered, RegisterClassW just fails and CreateWindowExW still finds
  // the class.
  RegisterClassW(&wc);
  // HWND_MESSAGE windows receive dispatched messages without ever being shown.
  HWND ours = CreateWindowExW(0, wc.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  HWND foreign = CreateWindowExW(0, wc.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // Only ours is listed. foreign stands for a window the platform does not own.
  WindowList windows;
  windows.handles = {ours};

  struct Case {
    HWND hwnd;
    UINT message;
    LRESULT answer;
    std::vector<UINT> expected;
  };
  const Case cases[] = {
      {ours, WM_KEYDOWN, 0, {WM_USER + 8}},                    // consumed early: never translated
      {ours, WM_SYSKEYDOWN, 0, {WM_USER + 8}},
      {ours, WM_KEYDOWN, 1, {WM_USER + 8, WM_KEYDOWN}},        // not consumed: dispatched as usual
      {foreign, WM_KEYDOWN, 0, {WM_KEYDOWN}},                  // a window of someone else keeps its key
      {ours, WM_CHAR, 0, {WM_CHAR}},
  };
  for (const Case& c : cases) {
    seen_messages.clear();
    consumed_answer = c.answer;
    // MSG fields in order: hwnd, message, wParam 'A', lParam 1, time 0, point.
    MSG msg{c.hwnd, c.message, 'A', 1, 0, {}};
    // Per the expected lists, a listed window first gets WM_USER + 8. An answer of 0 ends there;
    // any other answer lets the key-down be dispatched as usual. Unlisted windows and WM_CHAR skip
    // the early step.
    dispatch_message(msg, &windows);
    EXPECT_EQ(seen_messages, c.expected) << "message " << c.message << " answer " << c.answer;
  }
  DestroyWindow(ours);
  DestroyWindow(foreign);
}

// ---- quitting ---------------------------------------------------------------------------------------

TEST(PlatformQuit, QuitEndsTheLoopThenCallsTheQuitCallback) {
  auto platform = headless_platform();
  int quit_calls = 0;
  bool task_ran_first = false;
  // Counts calls. The task's check shows this callback runs only after the loop has ended, never
  // while queued work is still running.
  platform->on_quit([&] {
    ++quit_calls;
    return false;
  });
  platform->run([&] {
    // The worker dispatches from another thread through a copied executor, so the task reaches the
    // loop through the wake-up message.
    std::thread worker([&, executor = platform->foreground_executor()] {
      executor.dispatch([&] {
        task_ran_first = quit_calls == 0;
        platform->quit();
      });
    });
    // Joining waits only for the dispatch. The task itself runs later on this thread, once the
    // launch callback has returned.
    worker.join();
  });
  EXPECT_TRUE(task_ran_first);
  EXPECT_EQ(quit_calls, 1);
}

TEST(PlatformQuit, RunWaitsForBackgroundWorkAndItsReportsWithinABound) {
  auto platform = headless_platform();
  auto dispatcher = platform->state()->dispatcher;
  // Work that ends after the quit and reports on the UI thread: the report runs before run returns.
  auto reported = std::make_shared<std::atomic<bool>>(false);
  auto quit_called = std::make_shared<std::atomic<bool>>(false);
  bool reported_after_quit = false;
  platform->on_quit([&] {
    quit_called->store(true);
    return true;
  });
  platform->run([&] {
    // A pool task waits until the quit callback has run and then posts a report to the main
    // thread. The expectations show that run keeps handling main-thread work after quit until that
    // report has run.
    dispatcher->dispatch(
        [dispatcher, reported, quit_called, &reported_after_quit] {
          const auto give_up = std::chrono::steady_clock::now() + testing::patience;
          while (!quit_called->load() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
          dispatcher->dispatch_on_main_thread(
              [reported, quit_called, &reported_after_quit] {
                reported_after_quit = quit_called->load();
                reported->store(true);
              },
              Priority::medium);
        },
        Priority::medium);
    platform->quit();
  });
  EXPECT_TRUE(reported->load());
  EXPECT_TRUE(reported_after_quit);
  // No pool work is still running once run returns.
  EXPECT_EQ(dispatcher->pool_work().running(), 0u);

  // Work that outlasts the bound is left to finish on its own, with a warning.
  auto release = std::make_shared<std::atomic<bool>>(false);
  LogCapture log;
  auto started = std::chrono::steady_clock::now();
  // A second run on the same platform, with a pool task that never ends by itself. run waits about
  // background_settle_timeout, logs a warning and returns anyway.
  platform->run([&] {
    dispatcher->dispatch(
        [release] {
          while (!release->load()) std::this_thread::sleep_for(5ms);
        },
        Priority::medium);
    platform->quit();
  });
  auto took = std::chrono::steady_clock::now() - started;
  // Lets the stuck task end, so it does not keep spinning after the test.
  release->store(true);
  // The loop's waits end on the system's millisecond tick, which can fall a fraction of a
  // millisecond short of the steady clock's count.
  EXPECT_GE(took, background_settle_timeout - 20ms);
  EXPECT_LT(took, background_settle_timeout + testing::patience) << "the wait for the work is bounded";
  EXPECT_TRUE(log.has("background work did not finish within 2000 ms"));
}

TEST(PlatformQuit, EndOfSessionRefusedQuitsTheLoopAndCallsAgain) {
  auto platform = headless_platform();
  int quit_calls = 0;
  platform->on_quit([&] {
    ++quit_calls;
    return false;
  });
  platform->run([&] {
    // WM_USER + 9 with the right number. The quit callback answers false, so the handler answers 0
    // and ends the loop, and the end of run calls the callback a second time.
    LRESULT r = SendMessageW(platform->platform_window(), WM_USER + 9,
                             static_cast<WPARAM>(platform->state()->validation_number), 0);
    EXPECT_EQ(r, 0);
  });
  EXPECT_EQ(quit_calls, 2);
}

TEST(PlatformQuitDeathTest, EndOfSessionAfterShutdownEndsTheProcessWithZero) {
  // The threadsafe style runs the death test in a freshly started child process, which a platform
  // with its own threads needs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto platform = headless_platform();
        platform->on_quit([] {
          std::fputs("application shut down\n", stderr);
          return true;
        });
        platform->run([&] {
          // When the quit callback answers true, the process ends with code 0 inside this call.
          // Reaching the lines after run would exit with 3 instead.
          SendMessageW(platform->platform_window(), WM_USER + 9,
                       static_cast<WPARAM>(platform->state()->validation_number), 0);
        });
        std::fputs("the loop went on\n", stderr);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "application shut down");
}

TEST(PlatformQuitDeathTest, EndOfSessionWithAForeignNumberDoesNotQuit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto platform = headless_platform();
        platform->on_quit([] { return true; });
        SendMessageW(platform->platform_window(), WM_USER + 9,
                     static_cast<WPARAM>(platform->state()->validation_number + 1), 0);
        std::exit(4);
      },
      ::testing::ExitedWithCode(4), "Wrong validation number while processing message: 1033");
}

// ---- operations with fixed answers ------------------------------------------------------------------

// Operations of the framework's interface that only answer an error, or keep a callback nobody
// calls, or post the dock-menu message, as the framework reaches them.
TEST(PlatformOperations, FixedAnswersThroughTheInterface) {
  auto windows_platform = headless_platform();
  ASSERT_TRUE(windows_platform);
  Platform& platform = *windows_platform;
  WindowsPlatformState& state = *windows_platform->state();
  // Gives "no error" for a success, else the error's text, so each case compares a single string.
  auto error_of = [](const auto& answer) { return answer ? std::string("no error") : answer.error().to_string(); };
  int calls = 0;
  // A stored-only setter: the callback lands in the state's slot and nobody calls it.
  auto stores = [&](void (Platform::*set)(std::function<void()>), std::function<void()> WindowsPlatformState::*slot) {
    // set and slot are captured by value because this lambda outlives the stores call that
    // received them.
    return [&, set, slot] {
      (platform.*set)([&] { ++calls; });
      return std::string(state.*slot ? "stored" : "not stored") + (calls ? ", called" : "");
    };
  };
  struct Case {
    const char* operation;
    std::function<std::string()> answer;
    std::string expected;
  } cases[] = {
      {"register_url_scheme", [&] { return error_of(platform.register_url_scheme("sorvane")); },
       "register_url_scheme unimplemented"},
      {"unsupported_platform_query", [&] { return error_of(platform.unsupported_platform_query()); },
       "not yet implemented"},
      {"set_stored_only_callback_a",
       stores(&Platform::set_stored_only_callback_a, &WindowsPlatformState::stored_only_callback_a), "stored"},
      {"set_stored_only_callback_b",
       stores(&Platform::set_stored_only_callback_b, &WindowsPlatformState::stored_only_callback_b), "stored"},
      {"set_stored_only_callback_c",
       stores(&Platform::set_stored_only_callback_c, &WindowsPlatformState::stored_only_callback_c), "stored"},
      {"set_stored_only_callback_d",
       stores(&Platform::set_stored_only_callback_d, &WindowsPlatformState::stored_only_callback_d), "stored"},
      {"post_app_menu_action",
       [&] {
         // Expects exactly one WM_USER + 4 on the platform window, with lParam the index and
         // wParam the run's number.
         platform.post_app_menu_action(3);
         std::vector<MSG> posted;
         take_messages(windows_platform->platform_window(), WM_USER + 4, &posted);
         if (posted.size() != 1) return fmt::format("{} messages", posted.size());
         return fmt::format("index {}, {} number", posted[0].lParam,
                            posted[0].wParam == static_cast<WPARAM>(state.validation_number) ? "the run's" : "a foreign");
       },
       "index 3, the run's number"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer(), c.expected) << c.operation;
}

// The two operations the layer leaves out stop the program.
TEST(PlatformOperationsDeathTest, LeftOutOperationsStopWithTheirText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* operation;
    void (Platform::*call)();
  } cases[] = {
      {"unimplemented_platform_op_a", &Platform::unimplemented_platform_op_a},
      {"unimplemented_platform_op_b", &Platform::unimplemented_platform_op_b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Each call runs in a child process. It must end with code 1 and "not implemented" on stderr;
    // exit(6) would reveal a call that returned.
    EXPECT_EXIT(
        {
          auto platform = headless_platform();
          (static_cast<Platform&>(*platform).*c.call)();
          std::exit(6);
        },
        ::testing::ExitedWithCode(1), "not implemented");
  }
}

// ---- cursors and appearance -------------------------------------------------------------------------

TEST(PlatformCursor, ChangesArePostedOnceToEveryWindow) {
  auto platform = headless_platform();
  HWND a = create_plain_window(), b = create_plain_window();
  list_windows(*platform, {a, b});
  // A shared system cursor handle, so the posted lParam can be compared with it directly.
  auto ibeam = static_cast<HCURSOR>(LoadImageW(nullptr, IDC_IBEAM, IMAGE_CURSOR, 0, 0, LR_SHARED | LR_DEFAULTSIZE));

  struct Step {
    CursorStyle style;
    int posts;
  };
  // Pairs of style and expected posts per window. The counts show closed_hand posting nothing
  // after arrow, a repeated ibeam posting nothing, and the vertical-layout ibeam posting nothing
  // after ibeam.
  for (Step s : {Step{CursorStyle::arrow, 0}, Step{CursorStyle::closed_hand, 0}, Step{CursorStyle::ibeam, 1},
                 Step{CursorStyle::ibeam, 0}, Step{CursorStyle::ibeam_for_vertical_layout, 0},
                 Step{CursorStyle::arrow, 1}}) {
    platform->set_cursor_style(s.style);
    for (HWND h : {a, b}) {
      std::vector<MSG> posted;
      // Every listed window receives the same single WM_USER + 1, with wParam 0 and lParam the
      // cursor handle.
      EXPECT_EQ(take_messages(h, WM_USER + 1, &posted), s.posts) << static_cast<int>(s.style);
      if (s.style == CursorStyle::ibeam && !posted.empty()) {
        EXPECT_EQ(posted[0].wParam, 0u);
        EXPECT_EQ(posted[0].lParam, reinterpret_cast<LPARAM>(ibeam));
      }
    }
  }
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(PlatformCursor, HideCursorClearsTheFlagOnce) {
  auto platform = headless_platform();
  EXPECT_TRUE(platform->is_cursor_visible());
  platform->hide_cursor();
  // A second hide keeps the flag cleared; hides are not counted, so one store of true shows the
  // cursor again.
  platform->hide_cursor();
  EXPECT_FALSE(platform->is_cursor_visible());
  platform->state()->cursor_visible->store(true);  // a window sets it again when the mouse moves
  EXPECT_TRUE(platform->is_cursor_visible());
}

struct StubWindow final : ListedWindow {
  WindowId id;
  explicit StubWindow(uint64_t v) : id{v} {}
  WindowId framework_handle() const override { return id; }
  bool is_hovered() const override { return false; }
};

TEST(PlatformWindows, FindWindowByHandleAnswersOnlyLiveListedWindows) {
  auto platform = headless_platform();
  HWND h = create_plain_window(), unlisted = create_plain_window();
  auto stub = std::make_shared<StubWindow>(42);
  // The window's user data holds a heap weak_ptr to the listed window. Lookup answers only for a
  // listed handle whose weak_ptr still locks.
  auto* box = new std::weak_ptr<ListedWindow>(stub);
  SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(box));
  // unlisted points to the same box, so its refusal can only come from the window list.
  SetWindowLongPtrW(unlisted, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(box));
  list_windows(*platform, {h});

  EXPECT_EQ(platform->find_window_by_hwnd(h), stub);
  EXPECT_EQ(platform->find_window_by_hwnd(unlisted), nullptr);
  EXPECT_EQ(platform->find_window_by_hwnd(nullptr), nullptr);
  stub.reset();  // the window is closing
  EXPECT_EQ(platform->find_window_by_hwnd(h), nullptr);
  // With no live listed window, there is no active window either.
  EXPECT_EQ(platform->active_window(), std::nullopt);

  // Clears the user data before deleting the box, so neither window is left pointing at freed
  // memory.
  SetWindowLongPtrW(h, GWLP_USERDATA, 0);
  SetWindowLongPtrW(unlisted, GWLP_USERDATA, 0);
  delete box;
  DestroyWindow(h);
  DestroyWindow(unlisted);
}

TEST(PlatformAppearance, FallsBackToLightWithoutUiSettings) {
  // Wine has no Windows Runtime UI settings class: both queries take their fallback.
  auto platform = headless_platform();
  LogCapture log;
  EXPECT_EQ(platform->window_appearance(), WindowAppearance::light);
  EXPECT_FALSE(platform->should_auto_hide_scrollbars());
  // One failure log for each of the two queries, both at error level under the platform's target.
  EXPECT_EQ(log.count("Creating UI settings"), 2u);
  for (const auto& line : log.lines()) {
    if (line.message.find("UI settings") != std::string::npos) {
      EXPECT_EQ(line.level, log::Level::error);
      EXPECT_EQ(line.target, "vexa_windows::platform");
    }
  }
}

// ---- the vsync thread's frame ----------------------------------------------------------------------

struct FakeWatch final : DeviceWatch {
  // What device_lost answers each frame.
  bool lost = false;
  int recoveries = 0;
  // When set, recover_lost_devices returns this error instead of succeeding.
  std::optional<Error> failure;
  // Set on destruction, so tests can tell when the thread has released its context.
  std::atomic<bool>* destroyed = nullptr;
  std::shared_ptr<std::atomic<int>> frames;  // counts the device checks: one a frame
  ~FakeWatch() override {
    if (destroyed) destroyed->store(true);
  }
  bool device_lost() override {
    if (frames) ++*frames;
    return lost;
  }
  Result<void> recover_lost_devices(HWND, uint64_t, const std::weak_ptr<WindowList>&) override {
    ++recoveries;
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

TEST(VsyncFrame, DeviceRequestsAreConsumedOnce) {
  auto windows = std::make_shared<WindowList>();
  VsyncThreadContext context;
  auto watch = std::make_unique<FakeWatch>();
  FakeWatch* fake = watch.get();
  context.devices = std::move(watch);
  // A device request is already pending before the first frame.
  context.invalidate_devices = std::make_shared<std::atomic<bool>>(true);
  context.windows = windows;

  // The frame answers true while the window list lives. The pending request runs one recovery and
  // is cleared, so the next frame recovers nothing.
  EXPECT_TRUE(vsync_frame(context));
  EXPECT_EQ(fake->recoveries, 1);
  EXPECT_FALSE(context.invalidate_devices->load());
  EXPECT_TRUE(vsync_frame(context));
  EXPECT_EQ(fake->recoveries, 1);

  // A lost device recovers at once and leaves a pending request for the next frame.
  fake->lost = true;
  context.invalidate_devices->store(true);
  // A lost device recovers at once, and the pending request is left set, so the next frame
  // recovers again: 3 recoveries in all.
  EXPECT_TRUE(vsync_frame(context));
  EXPECT_EQ(fake->recoveries, 2);
  EXPECT_TRUE(context.invalidate_devices->load());
  fake->lost = false;
  EXPECT_TRUE(vsync_frame(context));
  EXPECT_EQ(fake->recoveries, 3);

  // The context holds the list only weakly: once its last owner lets go, the frame answers false.
  windows.reset();
  EXPECT_FALSE(vsync_frame(context));
}

TEST(VsyncFrame, InvalidatesEveryListedWindow) {
  auto windows = std::make_shared<WindowList>();
  HWND a = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(a, SW_SHOWNOACTIVATE);
  ShowWindow(b, SW_SHOWNOACTIVATE);
  // Validates both windows first, so any update region found afterwards came from the frame.
  for (HWND h : {a, b}) ValidateRect(h, nullptr);
  windows->handles = {a, b};
  VsyncThreadContext context;
  context.windows = windows;
  EXPECT_TRUE(vsync_frame(context));
  // A nonzero answer means an update region exists, so the frame invalidated each listed window.
  for (HWND h : {a, b}) EXPECT_TRUE(GetUpdateRect(h, nullptr, FALSE));
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(VsyncFrame, ThreadEndsWhenTheWindowListGoes) {
  auto windows = std::make_shared<WindowList>();
  std::atomic<bool> ended = false;
  VsyncThreadContext context;
  auto watch = std::make_unique<FakeWatch>();
  watch->destroyed = &ended;
  context.devices = std::move(watch);
  context.windows = windows;
  // A short beat interval, so the thread notices the list's end quickly.
  context.make_provider = [] {
    return VSyncProvider([] { return false; }, 2'000us);
  };
  auto thread = VsyncThread::start(std::move(context));
  ASSERT_TRUE(thread) << thread.error().to_string();
  std::this_thread::sleep_for(20ms);
  // The list still lives, so the thread is still running and has not destroyed the watch.
  EXPECT_FALSE(ended.load());
  windows.reset();
  auto deadline = std::chrono::steady_clock::now() + testing::patience;
  while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ended.load());
  // Stopping a thread that has already ended on its own still answers true.
  EXPECT_TRUE(thread->stop());
}

TEST(VsyncFrame, StoppingEndsAndJoinsTheThread) {
  auto windows = std::make_shared<WindowList>();
  std::atomic<bool> ended = false;
  auto frames = std::make_shared<std::atomic<int>>(0);
  VsyncThreadContext context;
  auto watch = std::make_unique<FakeWatch>();
  watch->destroyed = &ended;
  watch->frames = frames;
  context.devices = std::move(watch);
  context.windows = windows;
  context.make_provider = [] {
    // 16,666 µs is about one beat per 60th of a second.
    return VSyncProvider([] { return false; }, 16'666us);
  };
  auto thread = VsyncThread::start(std::move(context));
  ASSERT_TRUE(thread) << thread.error().to_string();
  auto deadline = std::chrono::steady_clock::now() + testing::patience;
  while (frames->load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GE(frames->load(), 2) << "the beat runs while the window list lives";

  auto asked = std::chrono::steady_clock::now();
  // stop ends the thread at its next beat and joins it. Afterwards the watch is destroyed and no
  // more frames are counted.
  EXPECT_TRUE(thread->stop());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, testing::patience) << "it ends at its next beat";
  EXPECT_TRUE(ended.load()) << "joined: the thread has released what it owned";
  const int after = frames->load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(frames->load(), after);
  EXPECT_TRUE(thread->stop()) << "stopping twice is harmless";
}

TEST(VsyncFrameDeathTest, FailedRecoveryStopsTheProgramWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A lost device whose recovery fails ends the process with code 1, printing "Device lost: "
  // followed by the error chain. exit(5) would mean the frame returned.
  EXPECT_EXIT(
      {
        auto windows = std::make_shared<WindowList>();
        VsyncThreadContext context;
        auto watch = std::make_unique<FakeWatch>();
        watch->lost = true;
        watch->failure = Error("no adapter").context("Failed to recreate new DirectX devices after device lost");
        context.devices = std::move(watch);
        context.windows = windows;
        vsync_frame(context);
        std::exit(5);
      },
      ::testing::ExitedWithCode(1), "Device lost: Failed to recreate new DirectX devices after device lost: no adapter");
}

// A window asked for new devices (its resize failed) and none could be made. Only the frame beat
// invalidates the windows, and they still hold the old devices: ending the thread alone would leave
// the till running on a screen that its own changes never reach again, so the program ends with
// the failure.
TEST(VsyncFrameDeathTest, AFailedRequestedRecoveryOnTheThreadEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No lost device this time, only a pending request whose recovery fails on the thread. The
  // process still ends with code 1 before the patience sleep is over; exit(5) would mean it
  // survived.
  EXPECT_EXIT(
      {
        auto windows = std::make_shared<WindowList>();
        VsyncThreadContext context;
        auto watch = std::make_unique<FakeWatch>();
        watch->failure = Error("no adapter").context("Failed to recreate new DirectX devices after device lost");
        context.devices = std::move(watch);
        context.invalidate_devices = std::make_shared<std::atomic<bool>>(true);
        context.windows = windows;
        context.make_provider = [] { return VSyncProvider([] { return false; }, 2'000us); };
        auto thread = VsyncThread::start(std::move(context));
        if (!thread) std::exit(6);
        std::this_thread::sleep_for(testing::patience);
        std::exit(5);
      },
      ::testing::ExitedWithCode(1), "Device lost: Failed to recreate new DirectX devices after device lost: no adapter");
}

}  // namespace
}  // namespace vexa::windows

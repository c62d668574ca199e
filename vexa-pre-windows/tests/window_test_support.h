// Shared by the window tests: a platform with the real device set and windows (its text system is
// the real one when the program has it, else one without fonts), opening windows through it, and
// pumping the UI thread's messages until something has happened.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform_test_support.h"
#include "vexa-pre-windows/platform_internal.h"
#include "vexa-pre-windows/window.h"

namespace vexa::windows::testing {

using namespace std::chrono_literals;

// Dispatches this thread's messages as the run loop does until `done` answers true or `timeout`
// passes; answers `done()`.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      dispatch_message(msg, nullptr);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
  }
  return true;
}

// Dispatches whatever is queued for `duration`. Only for checking that something done on another
// thread or in another process (a dialog, a started program) does not happen, where there is no
// marker to wait for; a wait for this thread's own work uses `settle`.
inline void pump_for(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  pump_until([&] { return std::chrono::steady_clock::now() >= end; }, duration + 1000ms);
}

// What a message is to a wait for a marker: the marker itself, a part of it that goes nowhere, or
// anything else, which is dispatched.
enum class Marker { arrived, on_its_way, not_it };

// Dispatches this thread's messages until `is_marker` says one is the marker; the marker's own
// messages are not dispatched. Answers false when it does not arrive within `timeout`.
template <typename IsMarker>
bool dispatch_until_marker(const WindowList* windows, std::chrono::milliseconds timeout, IsMarker is_marker) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() <= end) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      continue;
    }
    switch (is_marker(msg)) {
      case Marker::arrived: return true;
      case Marker::on_its_way: break;
      case Marker::not_it: dispatch_message(msg, windows); break;
    }
  }
  return false;
}

// Dispatches this thread's messages until what was queued before the call has been handled: a
// marker task on the main-thread queue runs after the tasks queued before it, and the message it
// posts to the thread comes after the messages posted before it (and after what the earlier tasks
// posted). Answers false when the marker does not come back within `timeout`. Input waiting in the
// queue is not covered: it goes behind posted messages (see InputFixture::settle_input).
inline bool settle(WindowsPlatform& platform, std::chrono::milliseconds timeout = patience) {
  constexpr UINT marker = WM_APP + 0x3A5;
  const DWORD thread = GetCurrentThreadId();
  platform.foreground_executor().dispatch([thread] { PostThreadMessageW(thread, marker, 0, 0); });
  return dispatch_until_marker(platform.raw_window_handles().get(), timeout, [](const MSG& msg) {
    return msg.hwnd == nullptr && msg.message == marker ? Marker::arrived : Marker::not_it;
  });
}

// One key through the real input path, with its scan code (virtual key alone gives scan code 0).
inline INPUT key_input(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

// A key no test types, pressed after a test's input to know that input has all arrived.
inline constexpr WORD marker_key = VK_F24;

// Presses the marker key and dispatches this thread's messages until its release arrives; the
// marker's own key messages go nowhere. Input keeps its order, so the input sent before the call has
// been handled by then, and so have the window's own first events from the display (under Wine a
// freshly shown window's enter and focus events, handled late on a busy machine, move the pointer
// and the focus). Keys go to the window in front: call it once this thread's window has the
// keyboard. Answers false when the release does not come within `timeout`.
inline bool settle_input(const WindowList* windows, std::chrono::milliseconds timeout = patience) {
  INPUT marker[] = {key_input(marker_key, false), key_input(marker_key, true)};
  SendInput(2, marker, sizeof(INPUT));
  return dispatch_until_marker(windows, timeout, [](const MSG& msg) {
    const bool key = msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_SYSKEYDOWN ||
                     msg.message == WM_SYSKEYUP;
    if (!key || msg.wParam != marker_key) return Marker::not_it;
    return msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP ? Marker::arrived : Marker::on_its_way;
  });
}

// Windows of the class "Vaq::Window" that this thread still has.
inline int live_layer_windows() {
  int count = 0;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM out) {
        wchar_t name[64]{};
        GetClassNameW(hwnd, name, 64);
        if (std::wstring(name) == window_class_name) ++*reinterpret_cast<int*>(out);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

// One platform for the whole program: creating the device set takes a while under Wine, and the
// windows of one test are gone before the next starts.
inline WindowsPlatform& shared_platform() {
  static WindowsPlatform* platform = [] {
    // Wine has no DirectComposition.
    SetEnvironmentVariableW(L"VEXA_DISABLE_DIRECT_COMPOSITION", L"1");
    GraphicsHooks hooks = default_graphics_hooks();
    if (!hooks.create_text_system) {
      hooks.create_text_system = [](const DirectXDevices&) -> Result<std::shared_ptr<PlatformTextSystem>> {
        return make_no_text_system();
      };
    }
    auto created = WindowsPlatform::create(false, hooks);
    if (!created) {
      ADD_FAILURE() << created.error().to_string();
      std::abort();
    }
    return created->release();  // lives until the process ends
  }();
  return *platform;
}

inline RECT client_rect(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r;
}

inline RECT window_rect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

// Centred on the primary display, so the requested bounds are kept.
inline BoundsF on_screen(SizeF size) {
  auto display = primary_display();
  BoundsF area = display ? display->logical_bounds : BoundsF{{0, 0}, {1600, 1200}};
  return centered_bounds(area, size);
}

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override { platform = &shared_platform(); }

  void TearDown() override {
    // The test's callbacks capture its locals, which are gone by now.
    for (auto& window : windows_) window->state()->callbacks = {};
    windows_.clear();
    EXPECT_TRUE(pump_until([] { return live_layer_windows() == 0; })) << "a window outlived its test";
  }

  static WindowParams params(BoundsF bounds, std::string title = "Window test") {
    WindowParams p;
    p.bounds = bounds;
    p.titlebar = TitlebarOptions{.title = std::move(title)};
    return p;
  }

  // Opens a window through the platform; the fixture drops it at the end of the test.
  WindowsWindow* open(WindowParams p, WindowId id = WindowId{1}) {
    auto window = platform->open_window(id, std::move(p));
    if (!window) {
      ADD_FAILURE() << window.error().to_string();
      return nullptr;
    }
    windows_.push_back(std::unique_ptr<WindowsWindow>(static_cast<WindowsWindow*>(window->release())));
    return windows_.back().get();
  }

  // Drops a window the test opened, as the framework does when it closes it.
  void drop(WindowsWindow* window) {
    std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
  }

  WindowsPlatform* platform = nullptr;

 private:
  std::vector<std::unique_ptr<WindowsWindow>> windows_;
};

}  // namespace vexa::windows::testing

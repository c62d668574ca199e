// Real pointer and key input for the till's Windows tests, and a UI thread held busy while input
// arrives: the driving thread's side of working the till as staff do.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "input_test_support.h"
#include "till_on_windows.h"
#include "vexa/app.h"
#include "vexa/window.h"
#include "win32/text.h"

namespace sorvane::testing {

// Text typed key by key on the keyboard's layout, with Shift where a character needs it.
inline ::testing::AssertionResult send_text(std::string_view text) {
  using vexa::windows::testing::key_input;
  std::vector<INPUT> inputs;
  for (wchar_t unit : win32::to_wide(text)) {
    const SHORT scan = VkKeyScanW(unit);
    if (scan == -1 || (HIBYTE(scan) & ~1) != 0) {
      return ::testing::AssertionFailure() << "the keyboard layout has no plain or shifted key for U+" << std::hex
                                           << static_cast<unsigned>(unit);
    }
    const bool shift = (HIBYTE(scan) & 1) != 0;
    const WORD vk = LOBYTE(scan);
    if (shift) inputs.push_back(key_input(VK_SHIFT, false));
    inputs.push_back(key_input(vk, false));
    inputs.push_back(key_input(vk, true));
    if (shift) inputs.push_back(key_input(VK_SHIFT, true));
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  return ::testing::AssertionSuccess();
}

// How long the pointer may take to reach a point, and how long one move is given to show in the
// window before the hand moves it there again.
inline constexpr std::chrono::milliseconds pointer_reach_timeout{15'000};
inline constexpr std::chrono::milliseconds pointer_move_patience{2'000};

// Moves the real pointer to `client` (device pixels of `hwnd`) and waits until the till's window
// has the pointer there, as a hand rests on a field before pressing. Until the window's own first
// events from the display are handled, the pointer may still jump back: under Wine a freshly shown
// window's enter event, handled late on a busy machine, puts the pointer back where it was when the
// window appeared, and a press sent before then lands there instead (a first click that missed the
// e-mail input, and the e-mail typed after it, lost). A pointer that is not there is moved again,
// by way of a point beside it, as a person moves the mouse again when the pointer is not on the
// field: the window may have lost track of a pointer that the system already has on the point.
inline ::testing::AssertionResult point_at(vexa::App& app, vexa::WindowId window, HWND hwnd, POINT client) {
  POINT target = client;
  ClientToScreen(hwnd, &target);
  // Read together on the UI thread: the system's pointer and where the window last saw it.
  auto rests_there = [&] {
    return on_ui(app, [&](vexa::App& a) {
             vexa::Window* w = a.window(window);
             POINT cursor{};
             if (!w || !GetCursorPos(&cursor)) return false;
             const vexa::PointF seen = w->mouse_position();
             const float scale = w->scale_factor();
             return std::abs(cursor.x - target.x) <= 1 && std::abs(cursor.y - target.y) <= 1 &&
                    std::abs(seen.x * scale - static_cast<float>(client.x)) <= 1 &&
                    std::abs(seen.y * scale - static_cast<float>(client.y)) <= 1;
           })
        .value_or(false);
  };
  const auto end = std::chrono::steady_clock::now() + pointer_reach_timeout;
  for (bool again = false; std::chrono::steady_clock::now() < end; again = true) {
    again ? vexa::windows::testing::move_pointer_again(hwnd, client)
          : vexa::windows::testing::move_pointer(hwnd, client);
    if (eventually(rests_there, pointer_move_patience)) return ::testing::AssertionSuccess();
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  return ::testing::AssertionFailure() << "the pointer never rested at " << target.x << "," << target.y
                                       << " in the till window; it is at " << cursor.x << "," << cursor.y;
}

// A left press and release where the pointer rests.
inline void press_left() {
  vexa::windows::testing::mouse_button(MOUSEEVENTF_LEFTDOWN);
  vexa::windows::testing::mouse_button(MOUSEEVENTF_LEFTUP);
}

inline void send_key(WORD vk) {
  using vexa::windows::testing::key_input;
  INPUT inputs[] = {key_input(vk, false), key_input(vk, true)};
  SendInput(2, inputs, sizeof(INPUT));
}

// Occupies the UI thread from when `held()` answers true until it is released (or dropped): input
// sent meanwhile waits in the queue, as behind a slow frame or handler, and is handled in one go with
// no frame between its messages, however long the sending takes. A hold never released ends when
// the test's patience runs out, so a failed step cannot hang the till.
class UiThreadHold {
 public:
  explicit UiThreadHold(vexa::App& app) {
    auto started = std::make_shared<std::promise<void>>();
    started_ = started->get_future();
    app.foreground_executor().dispatch([started, released = released_] {
      started->set_value();
      released.wait_for(vexa::windows::testing::patience);
    });
  }
  ~UiThreadHold() { release(); }
  UiThreadHold(const UiThreadHold&) = delete;
  UiThreadHold& operator=(const UiThreadHold&) = delete;

  // Whether the UI thread came round to the hold (false when it did not within the patience).
  bool held() { return started_.wait_for(vexa::windows::testing::patience) == std::future_status::ready; }
  void release() {
    if (!std::exchange(released_set_, true)) release_.set_value();
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::future<void> started_;
  bool released_set_ = false;
};

}  // namespace sorvane::testing

// Real key input for the till's Windows tests, and a UI thread held busy while input arrives: the
// driving thread's side of working the till as staff do.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "input_test_support.h"
#include "vexa/app.h"
#include "win32/text.h"

namespace sorvane::testing {

// How long the UI thread is held busy while a click and the keys after it arrive: longer than a
// frame, so without a hold-up a frame would have been drawn between them.
inline constexpr std::chrono::milliseconds busy_ui_hold{300};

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

inline void send_key(WORD vk) {
  using vexa::windows::testing::key_input;
  INPUT inputs[] = {key_input(vk, false), key_input(vk, true)};
  SendInput(2, inputs, sizeof(INPUT));
}

// Occupies the UI thread for `duration` and answers once it is occupied (false when it never came
// round to it): input sent meanwhile waits in the queue, as behind a slow frame or handler, and is
// handled in one go with no frame between its messages.
inline bool hold_ui_thread(vexa::App& app, std::chrono::milliseconds duration = busy_ui_hold) {
  auto started = std::make_shared<std::promise<void>>();
  auto held = started->get_future();
  app.foreground_executor().dispatch([started, duration] {
    started->set_value();
    std::this_thread::sleep_for(duration);
  });
  return held.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

}  // namespace sorvane::testing

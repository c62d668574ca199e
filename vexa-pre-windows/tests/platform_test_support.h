// Shared by the platform tests: how long a wait may last, a log sink that keeps lines, and small
// plain windows that count the messages posted to them.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "vexa/log.h"

namespace vexa::windows::testing {

// How long a test waits for something it expects before it counts as not coming. The tests run
// beside other work (builds, other test programs): what takes milliseconds alone can take seconds
// then, so a wait ends on what it waits for, and this limit is only there so that a fault fails
// instead of hanging.
inline constexpr std::chrono::milliseconds patience{30'000};

// Keeps every log line (all levels) while alive.
class LogCapture {
 public:
  LogCapture() : old_level_(log::max_level()) {
    log::set_max_level(log::Level::trace);
    old_ = log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mutex_);
      lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
  }
  ~LogCapture() {
    log::set_sink(std::move(old_));
    log::set_max_level(old_level_);
  }

  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines whose message contains `text`.
  size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const Line& l) { return l.message.find(text) != std::string::npos; });
  }
  bool has(std::string_view text) const { return count(text) > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  log::Sink old_;
  log::Level old_level_;
};

// A window of a plain class that leaves every message to the system.
inline HWND create_plain_window(DWORD style, RECT at, HWND parent) {
  static const ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"VexaPlatformTestWindow";
    return RegisterClassW(&wc);
  }();
  (void)atom;
  return CreateWindowExW(0, L"VexaPlatformTestWindow", nullptr, style, at.left, at.top, at.right - at.left,
                         at.bottom - at.top, parent, nullptr, nullptr, nullptr);
}

// A hidden message-only window; messages posted to it stay queued until a test takes them out.
inline HWND create_plain_window() { return create_plain_window(0, {0, 0, 0, 0}, HWND_MESSAGE); }

// A pop-up window without a frame, client area at (100, 200) on the screen, 400 × 300.
inline HWND create_popup_window(DWORD extra_style = 0) {
  return create_plain_window(WS_POPUP | extra_style, {100, 200, 500, 500}, nullptr);
}

// Removes and counts the queued messages `message` for `hwnd`.
inline int take_messages(HWND hwnd, UINT message, std::vector<MSG>* taken = nullptr) {
  int n = 0;
  MSG msg;
  while (PeekMessageW(&msg, hwnd, message, message, PM_REMOVE)) {
    ++n;
    if (taken) taken->push_back(msg);
  }
  return n;
}

}  // namespace vexa::windows::testing

// Shared by the input tests: a window that records what its input callback and text-input handler
// receive, and real input typed and clicked through SendInput.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "vexa-pre-windows/input.h"
#include "window_test_support.h"

namespace vexa::windows::testing {

// Records the replacement calls the window makes while text has focus.
class RecordingInputHandler final : public PlatformInputHandler {
 public:
  struct Call {
    std::string kind;  // "replace", "mark", "unmark"
    std::string text;
    std::optional<Utf16Range> range;
    std::optional<Utf16Range> selected;
  };
  explicit RecordingInputHandler(std::vector<Call>* calls, BoundsF caret = {{40, 30}, {2, 18}},
                                 const bool* accepts = nullptr)
      : calls_(calls), caret_(caret), accepts_(accepts) {}
  std::optional<Utf16Range> selected_text_range() override { return Utf16Range{0, 0}; }
  std::optional<Utf16Range> marked_text_range() override { return marked_; }
  std::optional<BoundsF> bounds_for_range(Utf16Range) override { return caret_; }
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override {
    marked_.reset();
    calls_->push_back({"replace", std::string(text), range, std::nullopt});
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected) override {
    marked_ = Utf16Range{0, text.size()};
    calls_->push_back({"mark", std::string(text), range, selected});
  }
  void unmark_text() override {
    marked_.reset();
    calls_->push_back({"unmark", "", std::nullopt, std::nullopt});
  }
  bool accepts_text_input() override { return accepts_ ? *accepts_ : true; }

 private:
  std::vector<Call>* calls_;
  BoundsF caret_;
  const bool* accepts_;
  std::optional<Utf16Range> marked_;
};

// What a layout answers, recorded per key and per "command keys held" state: for the layouts the
// test machine cannot load.
class RecordedLayout final : public KeyTranslator {
 public:
  struct Answer {
    int result;
    std::wstring units;
  };
  // (virtual key, ctrl or alt held, shift held) → ToUnicode's answer.
  std::map<std::tuple<UINT, bool, bool>, Answer> to_unicode_answers;
  std::map<UINT, UINT> chars;
  std::map<UINT, UINT> scan_codes;
  BYTE held[256]{};

  bool keyboard_state(BYTE (&state)[256]) override {
    std::copy(std::begin(held), std::end(held), state);
    return true;
  }
  int to_unicode(UINT vk, UINT, const BYTE (&state)[256], wchar_t (&out)[8], UINT) override {
    bool command = ((state[VK_CONTROL] | state[VK_MENU]) & 0x80) != 0;
    bool shifted = (state[VK_SHIFT] & 0x80) != 0;
    auto found = to_unicode_answers.find({vk, command, shifted});
    if (found == to_unicode_answers.end()) return 0;
    std::copy(found->second.units.begin(), found->second.units.end(), out);
    return found->second.result;
  }
  UINT vk_to_char(UINT vk) override {
    auto found = chars.find(vk);
    return found == chars.end() ? 0 : found->second;
  }
  UINT vk_to_scan_code(UINT vk) override {
    auto found = scan_codes.find(vk);
    return found == scan_codes.end() ? 0 : found->second;
  }
};

// Presses the keys in order and releases them in reverse.
inline void press_chord(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD vk : keys) inputs.push_back(key_input(vk, false));
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) inputs.push_back(key_input(*it, true));
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The real pointer's move to a client point of `hwnd`.
inline INPUT pointer_move_input(HWND hwnd, POINT client) {
  ClientToScreen(hwnd, &client);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = static_cast<LONG>(client.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1));
  in.mi.dy = static_cast<LONG>(client.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1));
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  return in;
}

// Moves the real pointer to a client point of `hwnd`.
inline void move_pointer(HWND hwnd, POINT client) {
  INPUT in = pointer_move_input(hwnd, client);
  SendInput(1, &in, sizeof(INPUT));
}

// Moves the real pointer to a client point of `hwnd` by way of a point beside it. A pointer already
// on the point makes no motion when sent there again, so a window that lost track of it (its late
// enter event under Wine) would never be told; a hand moving the mouse again always moves it.
inline void move_pointer_again(HWND hwnd, POINT client) {
  INPUT in[] = {pointer_move_input(hwnd, {client.x + 4, client.y + 4}), pointer_move_input(hwnd, client)};
  SendInput(2, in, sizeof(INPUT));
}

inline void mouse_button(DWORD flags, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.mouseData = data;
  SendInput(1, &in, sizeof(INPUT));
}

class InputFixture : public WindowFixture {
 protected:
  // How long one move of the pointer is given to reach the window before the hand moves it again.
  static constexpr std::chrono::milliseconds pointer_move_patience = 2000ms;

  // Opens a window, brings it to the front with the keyboard focus and records its input events,
  // answering `consume` for each.
  WindowsWindow* open_recording(SizeF size = {320, 240}) {
    WindowsWindow* window = open(params(on_screen(size)));
    if (!window) return nullptr;
    hwnd = window->state()->hwnd;
    window->on_input([this](PlatformInput event) {
      events.push_back(event);
      return consume(event);
    });
    window->on_hover_status_change([this](bool hovered) { hover_changes.push_back(hovered); });
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    EXPECT_TRUE(pump_until([&] { return GetForegroundWindow() == hwnd && GetFocus() == hwnd; }));
    // The activation reports the modifiers itself, and under Wine the window's own first events
    // from the display (enter, focus) may come late: both are handled before the marker key, so
    // neither lands among the test's events.
    EXPECT_TRUE(settle_input());
    events.clear();
    return window;
  }

  // Dispatches as the run loop does, with the early key-down to the layer's windows.
  bool pump_input_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MSG msg;
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        dispatch_message(msg, platform->raw_window_handles().get());
      } else {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      }
    }
    return true;
  }

  // Waits, dispatching nothing, until `queued` answers true (it may peek at the queue).
  static bool pump_until_queued(const std::function<bool()>& queued, std::chrono::milliseconds timeout = patience) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!queued()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
  }

  // Waits until the real input sent before the call has reached the window (see `settle_input`).
  bool settle_input() { return testing::settle_input(platform->raw_window_handles().get()); }

  // Moves the real pointer to a client point and waits until the window has it there (moving it
  // again if it went elsewhere meanwhile, as a hand would).
  bool point_at(POINT client) {
    const float scale = GetDpiForWindow(hwnd) / 96.0f;
    const PointF target{static_cast<float>(client.x) / scale, static_cast<float>(client.y) / scale};
    const auto end = std::chrono::steady_clock::now() + patience;
    for (bool again = false; std::chrono::steady_clock::now() < end; again = true) {
      again ? move_pointer_again(hwnd, client) : move_pointer(hwnd, client);
      if (pump_input_until(
              [&] {
                auto moves = events_of<MouseMoveEvent>();
                return !moves.empty() && std::abs(moves.back().position.x - target.x) <= 1 &&
                       std::abs(moves.back().position.y - target.y) <= 1;
              },
              pointer_move_patience)) {
        return true;
      }
    }
    return false;
  }

  template <class Event>
  std::vector<Event> events_of() const {
    std::vector<Event> found;
    for (const auto& e : events) {
      if (auto* event = std::get_if<Event>(&e)) found.push_back(*event);
    }
    return found;
  }

  HWND hwnd = nullptr;
  std::vector<PlatformInput> events;
  std::vector<bool> hover_changes;
  std::function<bool(const PlatformInput&)> consume = [](const PlatformInput&) { return true; };
};

}  // namespace vexa::windows::testing

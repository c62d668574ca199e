// Mouse input: click counting with a steered clock, wheel deltas, and real pointer input on a real
// window (clicks, capture, hover, the cursor's comeback) plus the wheels by message.
#include <windows.h>

#include <gtest/gtest.h>

#include "input_test_support.h"

namespace vexa::windows::testing {
namespace {

using Clock = std::chrono::steady_clock;

// ---- click counting -----------------------------------------------------------------------------------

ClickState fresh_clicks() {
  // Each series starts from its own state built here, so no earlier click can continue into the
  // next series. The 4 by 4 box is compared with the distance from the previous click: {14, 6}
  // after {10, 10} still counts, {15, 10} does not.
  ClickState clicks;
  clicks.double_click_interval = 500ms;
  clicks.double_click_width = 4;
  clicks.double_click_height = 4;
  return clicks;
}

struct Click {
  MouseButton button;
  POINT at;
  // Offsets add up: a 0ms, 100ms, 100ms series clicks at 0, 100 and 200ms after the series starts.
  std::chrono::milliseconds after;  // since the previous click
  uint32_t count;
};

// One named sequence of clicks, each checked against the count it should produce.
struct ClickSeries {
  const char* name;
  std::vector<Click> clicks;
};

TEST(ClickCounting, Series) {
  using enum MouseButton;
  const ClickSeries cases[] = {
      {"three quick clicks", {{left, {10, 10}, 0ms, 1}, {left, {10, 10}, 100ms, 2}, {left, {10, 10}, 100ms, 3}}},
      {"right click between", {{left, {10, 10}, 0ms, 1}, {right, {10, 10}, 50ms, 1}, {left, {10, 10}, 50ms, 1}}},
      {"just inside the interval", {{left, {10, 10}, 0ms, 1}, {left, {10, 10}, 499ms, 2}}},
      {"exactly at the interval", {{left, {10, 10}, 0ms, 1}, {left, {10, 10}, 500ms, 1}}},
      {"moved by the width", {{left, {10, 10}, 0ms, 1}, {left, {14, 6}, 100ms, 2}}},
      {"moved one past the width", {{left, {10, 10}, 0ms, 1}, {left, {15, 10}, 100ms, 1}}},
      {"moved one past the height", {{left, {10, 10}, 0ms, 1}, {left, {10, 5}, 100ms, 1}}},
      {"back then forward", {{navigate_back, {1, 1}, 0ms, 1}, {navigate_forward, {1, 1}, 10ms, 1}}},
      {"back twice", {{navigate_back, {1, 1}, 0ms, 1}, {navigate_back, {1, 1}, 10ms, 2}}},
      {"a slow third click starts over", {{left, {0, 0}, 0ms, 1}, {left, {0, 0}, 100ms, 2}, {left, {0, 0}, 600ms, 1}}},
  };
  // Click state is not shared between series.
  for (const auto& series : cases) {
    ClickState clicks = fresh_clicks();
    // The first click of a series is long after the window's start.
    Clock::time_point now = Clock::now();
    // Setting the last click 10s back makes the first click of every series count 1, whatever the
    // fresh state holds.
    clicks.last_click = now - 10s;
    for (size_t i = 0; i < series.clicks.size(); ++i) {
      const Click& c = series.clicks[i];
      now += c.after;
      // click_count updates the state it is given, so each call sees the button, place and time of
      // the call before it. The interval is strict: 499ms gives 2 and 500ms gives 1.
      EXPECT_EQ(click_count(clicks, c.button, c.at, now), c.count) << series.name << ", click " << i + 1;
    }
  }
}

// ---- wheel ----------------------------------------------------------------------------------------------

TEST(WheelDelta, LinesAndPages) {
  struct Case {
    const char* name;
    int32_t wheel;
    uint32_t per_notch;
    bool horizontal;
    ScrollDelta expected;
  };
  using Unit = ScrollDelta::Unit;
  // One notch is 120 units, scaled by the lines per notch. Half a notch, 60, with 3 lines per
  // notch gives 60 / 120 * 3 = 1.5 lines. With the page setting, -240 is two notches back, so 2 *
  // 200 = 400 pixels upward.
  const Case cases[] = {
      {"one notch forward", 120, 3, false, {Unit::lines, {0, 3}}},
      {"one notch back", -120, 3, false, {Unit::lines, {0, -3}}},
      {"half a notch", 60, 3, false, {Unit::lines, {0, 1.5f}}},
      {"horizontal", 240, 2, true, {Unit::lines, {4, 0}}},
      // One screen per notch: the page, not four billion lines.
      {"page setting", 120, wheel_page_scroll, false, {Unit::pixels, {0, 200}}},
      {"page setting back", -240, wheel_page_scroll, false, {Unit::pixels, {0, -400}}},
      {"page setting horizontal", 120, wheel_page_scroll, true, {Unit::pixels, {200, 0}}},
      {"no lines", 120, 0, false, {Unit::lines, {0, 0}}},
  };
  for (const auto& c : cases) {
    // The last argument, 200, is the page size that the page setting scrolls per notch.
    EXPECT_EQ(wheel_scroll_delta(c.wheel, c.per_notch, c.horizontal, 200), c.expected) << c.name;
  }
}

// ---- real windows ---------------------------------------------------------------------------------------

class MouseInput : public InputFixture {};

TEST_F(MouseInput, WheelMessagesWithAndWithoutShift) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  auto& state = *window->state();
  // The sideways cases use chars per notch, and the vertical cases use lines per notch.
  state.wheel_scroll_chars = 5;
  state.wheel_scroll_lines = 3;
  POINT screen{20, 30};
  ClientToScreen(hwnd, &screen);
  // WM_MOUSEWHEEL carries screen coordinates, so the client point is converted first. The event is
  // expected to report the client point again.
  LPARAM at = MAKELPARAM(screen.x, screen.y);
  struct Case {
    const char* name;
    UINT message;
    int16_t wheel;
    bool shift;
    PointF delta;
  };
  // Shift moves a vertical notch to the x axis at 5 chars. The tilt message has its sign flipped:
  // +120 gives -5.
  const Case cases[] = {
      {"wheel forward", WM_MOUSEWHEEL, 120, false, {0, 3}},
      {"wheel back", WM_MOUSEWHEEL, -240, false, {0, -6}},
      {"shift turns the wheel sideways", WM_MOUSEWHEEL, 120, true, {5, 0}},
      {"tilt right scrolls left", WM_MOUSEHWHEEL, 120, false, {-5, 0}},
      {"tilt left", WM_MOUSEHWHEEL, -120, false, {5, 0}},
  };
  for (const auto& c : cases) {
    BYTE keys[256]{};
    if (c.shift) keys[VK_SHIFT] = 0x80;
    // The handler reads Shift from the thread's keyboard state, so the state is set directly
    // rather than by pressing a key.
    SetKeyboardState(keys);
    events.clear();
    // The wheel delta goes in the high word of wParam as a signed 16-bit value cast to WORD.
    EXPECT_EQ(SendMessageW(hwnd, c.message, MAKEWPARAM(0, static_cast<WORD>(c.wheel)), at), 0) << c.name;
    auto scrolls = events_of<ScrollWheelEvent>();
    ASSERT_EQ(scrolls.size(), 1u) << c.name;
    EXPECT_EQ(scrolls[0].delta.delta, c.delta) << c.name;
    EXPECT_EQ(scrolls[0].delta.unit, ScrollDelta::Unit::lines) << c.name;
    EXPECT_EQ(scrolls[0].modifiers.shift, c.shift) << c.name;
    // Only WM_MOUSEWHEEL has its position checked.
    if (c.message == WM_MOUSEWHEEL) {
      EXPECT_EQ(scrolls[0].position, PointF(20, 30)) << c.name;
    }
  }
  // An empty state is restored so that Shift stays released for the rest of the test.
  BYTE none[256]{};
  SetKeyboardState(none);

  // The page setting scrolls one client height per notch.
  state.wheel_scroll_lines = wheel_page_scroll;
  events.clear();
  SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), at);
  auto scrolls = events_of<ScrollWheelEvent>();
  ASSERT_EQ(scrolls.size(), 1u);
  // The page setting scrolls by the window's logical height in pixels, not by a line count.
  EXPECT_EQ(scrolls[0].delta, (ScrollDelta{ScrollDelta::Unit::pixels, {0, state.logical_size.height}}));
}

// No input callback is registered here. Every message is still answered 1, and button down and up
// still take and release the capture.
TEST_F(MouseInput, WithoutCallbackAnswersOneAndStillCaptures) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  HWND h = window->state()->hwnd;
  EXPECT_EQ(SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)), 1);
  EXPECT_EQ(SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)), 1);
  EXPECT_EQ(GetCapture(), h);
  EXPECT_EQ(SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)), 1);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(SendMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0), 1);
}

TEST_F(MouseInput, UnconsumedEventsAnswerOne) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  // The handler reports each event as not consumed. The window still records all three events but
  // answers 1 for each.
  consume = [](const PlatformInput&) { return false; };
  EXPECT_EQ(SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)), 1);
  EXPECT_EQ(SendMessageW(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5)), 1);
  EXPECT_EQ(SendMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(5, 5)), 1);
  ASSERT_EQ(events.size(), 3u);
}

TEST_F(MouseInput, RealDoubleClickCountsOneThenTwo) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  // point_at waits until a move at the target has been reported, so the clicks land in a known
  // place.
  ASSERT_TRUE(point_at({50, 40}));
  // Two real down and up pairs are sent in quick succession, within the system's double-click time
  // and box.
  for (int i = 0; i < 2; ++i) {
    mouse_button(MOUSEEVENTF_LEFTDOWN);
    mouse_button(MOUSEEVENTF_LEFTUP);
  }
  ASSERT_TRUE(pump_until([&] { return events_of<MouseUpEvent>().size() == 2; }));
  auto downs = events_of<MouseDownEvent>();
  auto ups = events_of<MouseUpEvent>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].click_count, 1u);
  EXPECT_EQ(downs[1].click_count, 2u);
  EXPECT_EQ(ups[1].click_count, 2u) << "the release of a double click reports 2";
  EXPECT_EQ(downs[0].position, PointF(50, 40));
  EXPECT_EQ(downs[0].button, MouseButton::left);
  // The window already has focus, so this click does not activate it.
  EXPECT_FALSE(downs[0].first_mouse);
}

TEST_F(MouseInput, ReleaseOutsideWhileCaptured) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  ASSERT_TRUE(point_at({30, 30}));
  mouse_button(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(pump_until([&] { return !events_of<MouseDownEvent>().empty(); }));
  // A button down captures the pointer, which is why later moves outside the window still reach
  // it.
  EXPECT_EQ(GetCapture(), hwnd);
  RECT client = client_rect(hwnd);
  // The pointer moves 40 pixels past the bottom-right corner. Through the capture this gives moves
  // with x greater than client.right and the left button still marked as held.
  move_pointer(hwnd, {client.right + 40, client.bottom + 40});
  mouse_button(MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(pump_until([&] { return !events_of<MouseUpEvent>().empty(); }));
  auto moves = events_of<MouseMoveEvent>();
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().pressed_button, MouseButton::left);
  EXPECT_GT(moves.back().position.x, static_cast<float>(client.right));
  EXPECT_GT(events_of<MouseUpEvent>()[0].position.x, static_cast<float>(client.right));
  // Releasing the button ends the capture.
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(MouseInput, BackAndForwardButtons) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  ASSERT_TRUE(point_at({60, 60}));
  // XBUTTON1 maps to back and XBUTTON2 to forward.
  mouse_button(MOUSEEVENTF_XDOWN, XBUTTON1);
  mouse_button(MOUSEEVENTF_XUP, XBUTTON1);
  mouse_button(MOUSEEVENTF_XDOWN, XBUTTON2);
  mouse_button(MOUSEEVENTF_XUP, XBUTTON2);
  ASSERT_TRUE(pump_until([&] { return events_of<MouseUpEvent>().size() == 2; }));
  auto downs = events_of<MouseDownEvent>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].button, MouseButton::navigate_back);
  EXPECT_EQ(downs[1].button, MouseButton::navigate_forward);
  // Click series are counted per button, so a different button starts again at 1.
  EXPECT_EQ(downs[1].click_count, 1u) << "forward does not continue a back series";
}

TEST_F(MouseInput, XButtonsOtherThanBackAndForwardReachNoOne) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  struct Case {
    const char* name;
    UINT message;
    WORD button;  // the high word of wParam
    std::optional<MouseButton> event;
  };
  // Only XBUTTON1 and XBUTTON2 in the high word name a button. The values 3, 0 and 0x8000 produce
  // no event.
  const Case cases[] = {
      {"back down", WM_XBUTTONDOWN, XBUTTON1, MouseButton::navigate_back},
      {"back up", WM_XBUTTONUP, XBUTTON1, MouseButton::navigate_back},
      {"forward down", WM_XBUTTONDOWN, XBUTTON2, MouseButton::navigate_forward},
      {"forward up", WM_XBUTTONUP, XBUTTON2, MouseButton::navigate_forward},
      {"button 3 down", WM_XBUTTONDOWN, 3, std::nullopt},
      {"button 3 up", WM_XBUTTONUP, 3, std::nullopt},
      {"no button down", WM_XBUTTONDOWN, 0, std::nullopt},
      {"button 0x8000 up", WM_XBUTTONUP, 0x8000, std::nullopt},
  };
  for (const auto& c : cases) {
    events.clear();
    LRESULT answer = SendMessageW(hwnd, c.message, MAKEWPARAM(0, c.button), MAKELPARAM(10, 10));
    std::optional<MouseButton> seen;
    // A down and an up are each looked for, since a case sends only one of the two.
    if (auto downs = events_of<MouseDownEvent>(); !downs.empty()) seen = downs[0].button;
    if (auto ups = events_of<MouseUpEvent>(); !ups.empty()) seen = ups[0].button;
    EXPECT_EQ(seen, c.event) << c.name;
    EXPECT_EQ(events.size(), c.event ? 1u : 0u) << c.name;
    // Consumed events answer 0; the default procedure would answer 0 too, so 1 shows that neither
    // the framework nor DefWindowProcW had the message.
    EXPECT_EQ(answer, c.event ? 0 : 1) << c.name;
  }
  // The down cases may have left the capture on the window.
  ReleaseCapture();
}

TEST_F(MouseInput, HoverInAndOutOnce) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  // Hover changes recorded during setup are cleared.
  hover_changes.clear();
  // The state is forced to unhovered, so the first move below must report entering.
  window->state()->hovered = false;
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  // The second move is still inside the window, so it reports no change.
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(6, 5));
  EXPECT_TRUE(window->is_hovered());
  SendMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(7, 5));
  SendMessageW(hwnd, WM_NCMOUSELEAVE, 0, 0);
  // The window reported entering, leaving on WM_MOUSELEAVE, entering on the next move, and leaving
  // on WM_NCMOUSELEAVE.
  EXPECT_EQ(hover_changes, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(window->is_hovered());
}

TEST_F(MouseInput, CursorComesBackAfterBeingHidden) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  window->state()->cursor = arrow;
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));  // hovered
  platform->hide_cursor();
  EXPECT_FALSE(platform->is_cursor_visible());
  // While the cursor is hidden, WM_SETCURSOR sets no cursor.
  SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), nullptr);
  // The next pointer move shows the cursor again and restores the window's cursor.
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(6, 5));
  EXPECT_TRUE(platform->is_cursor_visible());
  EXPECT_EQ(GetCursor(), arrow);
}

TEST_F(MouseInput, SetCursorLeavesBordersAndDisabledWindowsToTheSystem) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  window->state()->cursor = LoadCursorW(nullptr, IDC_IBEAM);
  struct Case {
    const char* name;
    WORD hit;
    bool enabled;
    bool handled;
  };
  // Resize borders are left to the system for their sizing cursors. The client and the caption get
  // the window's cursor. A disabled window is handled in no case.
  const Case cases[] = {
      {"client", HTCLIENT, true, true},         {"left border", HTLEFT, true, false},
      {"bottom right", HTBOTTOMRIGHT, true, false}, {"caption", HTCAPTION, true, true},
      {"disabled client", HTCLIENT, false, false},
  };
  for (const auto& c : cases) {
    EnableWindow(hwnd, c.enabled);
    // Clearing the cursor first means a match below can only come from this message.
    SetCursor(nullptr);
    SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(c.hit, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor() == window->state()->cursor, c.handled) << c.name;
  }
  // The window is enabled again because the last case disabled it.
  EnableWindow(hwnd, TRUE);
}

}  // namespace
}  // namespace vexa::windows::testing

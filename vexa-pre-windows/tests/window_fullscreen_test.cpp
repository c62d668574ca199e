// Windows that cover the whole display: fullscreen and back, and a hidden window maximised at its
// first activation. Under Wine such a window must be a managed one (the X11 driver's "Managed"
// setting is on for this program; see scripts/setup): an unmanaged window that once covered the
// display ends the program with an X error when it is destroyed.
#include <gtest/gtest.h>

#include "vexa-pre-windows/window.h"
#include "window_test_support.h"

namespace vexa::windows {
namespace {

using testing::pump_until;
using testing::WindowFixture;
using namespace std::chrono_literals;

RECT window_rect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

BoundsF on_screen(SizeF size) {
  auto display = primary_display();
  BoundsF area = display ? display->logical_bounds : BoundsF{{0, 0}, {1600, 1200}};
  return centered_bounds(area, size);
}

using WindowFullscreen = WindowFixture;

TEST_F(WindowFullscreen, TwiceRestoresStyleAndRectangle) {
  BoundsF requested = on_screen({600, 400});
  WindowsWindow* window = open(params(requested));
  ASSERT_TRUE(window);
  HWND hwnd = window->state()->hwnd;
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  RECT before = window_rect(hwnd);

  window->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return window->is_fullscreen(); }));
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_OVERLAPPEDWINDOW, 0);
  RECT full = window_rect(hwnd);
  const BoundsI& screen = window->state()->display.physical_bounds;
  EXPECT_EQ((std::array{full.left, full.top, full.right, full.bottom}),
            (std::array<LONG, 4>{screen.left(), screen.top(), screen.right(), screen.bottom()}));
  EXPECT_EQ(window->window_bounds(), (WindowBounds{WindowBounds::State::fullscreen, requested}));
  EXPECT_FALSE(window->is_maximized());
  EXPECT_EQ(GetPropW(hwnd, L"NonRudeHWND"), nullptr);

  window->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return !window->is_fullscreen(); }));
  RECT after = window_rect(hwnd);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE), style);
  EXPECT_EQ((std::array{after.left, after.top, after.right, after.bottom}),
            (std::array{before.left, before.top, before.right, before.bottom}));
  EXPECT_NE(GetPropW(hwnd, L"NonRudeHWND"), nullptr);
}

}  // namespace
}  // namespace vexa::windows

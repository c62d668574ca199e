// The custom frame: hit-test codes from the window controls and the top sizing band, the client
// area of a window without a system caption, and the caption buttons pressed and released by
// message (a real pointer never reaches the frame without a window manager).
#include <windows.h>

#include <gtest/gtest.h>

#include "input_test_support.h"

namespace vexa::windows::testing {
namespace {

// Per these cases, close yields HTCLOSE whatever the flags, and drag of an immovable window yields
// nothing. A max or min button the window cannot use falls back to HTCAPTION when movable, else
// HTNOWHERE.
TEST(FrameHitTest, WindowControlAreas) {
  using enum WindowControlArea;
  struct Case {
    const char* name;
    std::optional<WindowControlArea> area;
    bool movable, resizable, minimizable;
    std::optional<LRESULT> expected;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, true, true, true, std::nullopt},
      {"drag", drag, true, true, true, HTCAPTION},
      {"drag of an immovable window", drag, false, true, true, std::nullopt},
      {"close", close, false, false, false, HTCLOSE},
      {"max", max, true, true, true, HTMAXBUTTON},
      {"max, not resizable", max, true, false, true, HTCAPTION},
      {"max, neither resizable nor movable", max, false, false, true, HTNOWHERE},
      {"min", min, true, true, true, HTMINBUTTON},
      {"min, not minimisable", min, true, true, false, HTCAPTION},
      {"min, not minimisable nor movable", min, false, true, false, HTNOWHERE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hit_code_for_area(c.area, c.movable, c.resizable, c.minimizable), c.expected) << c.name;
  }
}

TEST(FrameHitTest, TopSizingBand) {
  // The band depth here is frame_height + border = 8, which the row cases below probe.
  const TopBand band{.frame_height = 4, .frame_width = 4, .border = 4, .window_width = 400};
  TopBand maximized = band;
  maximized.maximized = true;
  TopBand fixed = band;
  fixed.resizable = false;
  struct Case {
    const char* name;
    POINT at;
    TopBand band;
    std::optional<LRESULT> expected;
  };
  // The right corner starts at 400 - 1 - 2 × (4 + 4) = 383.
  const Case cases[] = {
      {"left corner", {0, 0}, band, HTTOPLEFT},
      {"left of the window", {-3, 2}, band, HTTOPLEFT},
      {"top", {100, 8}, band, HTTOP},
      {"just below the band", {100, 9}, band, std::nullopt},
      {"above the client", {100, -1}, band, std::nullopt},
      {"before the right corner", {382, 1}, band, HTTOP},
      {"right corner", {383, 1}, band, HTTOPRIGHT},
      {"maximised", {100, 1}, maximized, std::nullopt},
      {"not resizable", {0, 0}, fixed, std::nullopt},
  };
  // Rows 0 through 8 are in the band, while rows 9 and -1 are not. A point left of the window
  // still counts as the left corner.
  for (const auto& c : cases) EXPECT_EQ(top_band_hit(c.at, c.band), c.expected) << c.name;
}

class CustomFrame : public InputFixture {
 protected:
  // A window without title-bar options has the custom frame.
  WindowsWindow* open_custom(SizeF size = {320, 240}) {
    // Resetting the title-bar options is what selects the custom frame. hwnd is stored for
    // screen_lparam and the tests.
    WindowParams p = params(on_screen(size));
    p.titlebar.reset();
    WindowsWindow* window = open(std::move(p));
    if (window) hwnd = window->state()->hwnd;
    return window;
  }

  // Non-client messages carry screen coordinates, so client points are converted before packing.
  LPARAM screen_lparam(POINT client) {
    ClientToScreen(hwnd, &client);
    return MAKELPARAM(client.x, client.y);
  }
};

TEST_F(CustomFrame, ClientAreaReachesTheTop) {
  WindowsWindow* window = open_custom();
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->state()->hide_title_bar);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  EXPECT_EQ(origin.y, window_rect(hwnd).top) << "no caption above the client area";

  // Maximised, the client origin sits below the window top by the frame plus the padded border.
  ShowWindow(hwnd, SW_MAXIMIZE);
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd); })) << "the maximised frame is checked on a maximised window";
  UINT dpi = GetDpiForWindow(hwnd);
  origin = {0, 0};
  ClientToScreen(hwnd, &origin);
  EXPECT_EQ(origin.y - window_rect(hwnd).top,
            GetSystemMetricsForDpi(SM_CYFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi));
  ShowWindow(hwnd, SW_RESTORE);
  ASSERT_TRUE(pump_until([&] { return !IsZoomed(hwnd); }));

  // The client rectangle of a 300 × 200 window rectangle: the system's own keeps its caption and
  // frame; the custom frame reaches the top; fullscreen leaves it to the system.
  RECT system{0, 0, 300, 200};
  // With FALSE, the lParam is a plain RECT that the default procedure shrinks in place to the
  // system's client rectangle. That rectangle is the reference for the checks below.
  DefWindowProcW(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&system));
  ASSERT_GT(system.top, 0) << "the system's rectangle has a caption to leave out";
  auto client_of_window = [&] {
    NCCALCSIZE_PARAMS calc{};
    calc.rgrc[0] = {0, 0, 300, 200};
    // With TRUE, the lParam is NCCALCSIZE_PARAMS and rgrc[0] holds the client rectangle on return.
    // Sending the message runs the window's own handler.
    SendMessageW(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&calc));
    return calc.rgrc[0];
  };
  RECT custom = client_of_window();
  EXPECT_EQ(custom.top, 0) << "the custom frame has no caption";
  EXPECT_EQ(custom.bottom, system.bottom) << "the bottom frame stays for sizing";
  // A fullscreen state makes the handler defer to the system. It is reset right after so later
  // steps see a normal window.
  window->state()->fullscreen = FullscreenRestore{};
  RECT fullscreen = client_of_window();
  window->state()->fullscreen.reset();
  EXPECT_EQ(fullscreen.top, system.top) << "fullscreen: the system's rectangle";
  EXPECT_EQ(fullscreen.left, system.left);
  EXPECT_EQ(fullscreen.right, system.right);
  EXPECT_EQ(fullscreen.bottom, system.bottom);
}

TEST_F(CustomFrame, HitTestBandWinsOverTheControls) {
  WindowsWindow* window = open_custom();
  ASSERT_TRUE(window);
  // The callback reads `area` by reference on every hit test, so changing it between messages
  // changes the answer without re-registering.
  std::optional<WindowControlArea> area = WindowControlArea::close;
  window->on_hit_test_window_control([&] { return area; });
  UINT dpi = GetDpiForWindow(hwnd);
  RECT frame = window_rect(hwnd);
  // The same corner formula as in TopSizingBand, with the system's frame metrics for this DPI.
  LONG corner = frame.right - frame.left - 1 -
                2 * (GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi));
  // At row 1 the sizing band answers before the close area does, whereas at row 40 the control
  // area decides.
  EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, screen_lparam({100, 1})), HTTOP);
  EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, screen_lparam({corner - 1, 1})), HTTOP);
  EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, screen_lparam({corner, 1})), HTTOPRIGHT);
  EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, screen_lparam({100, 40})), HTCLOSE);
  area = WindowControlArea::drag;
  EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, screen_lparam({100, 40})), HTCAPTION);
  area.reset();
  EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, screen_lparam({100, 40})), HTCLIENT);
}

TEST_F(CustomFrame, CaptionButtonsActOnReleaseOverTheSameButton) {
  struct Case {
    const char* name;
    WPARAM press;
    UINT up_message;
    WPARAM release;
    bool closes;
  };
  // Only a left release over the button that was pressed asks to close. A right release, or a
  // release over another button, just ends the press.
  const Case cases[] = {
      {"close on close", HTCLOSE, WM_NCLBUTTONUP, HTCLOSE, true},
      {"close then maximise", HTCLOSE, WM_NCLBUTTONUP, HTMAXBUTTON, false},
      {"close then caption", HTCLOSE, WM_NCLBUTTONUP, HTCAPTION, false},
      {"right release over close", HTCLOSE, WM_NCRBUTTONUP, HTCLOSE, false},
  };
  for (const auto& c : cases) {
    WindowsWindow* window = open_custom();
    ASSERT_TRUE(window);
    int asked = 0;
    // Returning false keeps the window open while counting each close request.
    window->on_should_close([&] {
      ++asked;
      return false;
    });
    LPARAM at = screen_lparam({10, 10});
    // The press is handled (result 0) and remembered as the pressed caption button.
    EXPECT_EQ(SendMessageW(hwnd, WM_NCLBUTTONDOWN, c.press, at), 0) << c.name;
    EXPECT_EQ(window->state()->pressed_caption_button, static_cast<UINT>(c.press)) << c.name;
    SendMessageW(hwnd, c.up_message, c.release, at);
    EXPECT_FALSE(window->state()->pressed_caption_button) << c.name << ": any release ends the press";
    // Settling lets any close request posted by the release reach on_should_close before the count
    // is checked.
    ASSERT_TRUE(settle(*platform)) << c.name << ": the close the release may have asked for is handled";
    EXPECT_EQ(asked, c.closes ? 1 : 0) << c.name;
    // Each case opens its own window. Waiting for layer windows to reach zero starts the next case
    // clean.
    drop(window);
    pump_until([] { return live_layer_windows() == 0; });
  }
}

TEST_F(CustomFrame, MaximiseButtonTogglesAndConsumedPressesStayWithTheFramework) {
  WindowsWindow* window = open_custom();
  ASSERT_TRUE(window);
  LPARAM at = screen_lparam({10, 10});
  // A down and up pair on the maximise button maximises, and a second pair restores.
  SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTMAXBUTTON, at);
  EXPECT_EQ(SendMessageW(hwnd, WM_NCLBUTTONUP, HTMAXBUTTON, at), 0);
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd) != FALSE; }));
  SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTMAXBUTTON, at);
  SendMessageW(hwnd, WM_NCLBUTTONUP, HTMAXBUTTON, at);
  EXPECT_TRUE(pump_until([&] { return IsZoomed(hwnd) == FALSE; }));

  // A press the framework takes is its own: no caption button is remembered.
  std::vector<PlatformInput> seen;
  // Returning true marks the input as consumed by the framework.
  window->on_input([&](PlatformInput e) {
    seen.push_back(e);
    return true;
  });
  // A consumed press reaches the handler as a MouseDownEvent at client (10, 10), and no caption
  // button is recorded.
  EXPECT_EQ(SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCLOSE, at), 0);
  EXPECT_FALSE(window->state()->pressed_caption_button);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<MouseDownEvent>(seen[0]).position, PointF(10, 10));
}

TEST_F(CustomFrame, MinimiseButtonMinimisesAMinimisableWindow) {
  WindowsWindow* window = open_custom();
  ASSERT_TRUE(window);
  LPARAM at = screen_lparam({10, 10});
  for (bool minimizable : {false, true}) {
    SCOPED_TRACE(minimizable ? "minimisable" : "not minimisable");
    // The flag is set directly on the state, so one window serves both iterations.
    window->state()->is_minimizable = minimizable;
    SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTMINBUTTON, at);
    EXPECT_EQ(SendMessageW(hwnd, WM_NCLBUTTONUP, HTMINBUTTON, at), 0) << "handled either way";
    ASSERT_TRUE(settle(*platform));
    // When not minimisable, pump_until is expected to time out. The shorter 300 ms wait keeps that
    // case from waiting the full patience.
    EXPECT_EQ(pump_until([&] { return IsIconic(hwnd) != FALSE; }, minimizable ? patience : 300ms), minimizable);
  }
}

}  // namespace
}  // namespace vexa::windows::testing

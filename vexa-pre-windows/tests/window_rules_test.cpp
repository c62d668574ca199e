// Rules of windows and displays that need no window: styles by kind, placement from logical bounds
// and back, the background appearance by Windows build, monitor records in logical pixels and the
// display uuid.
#include <gtest/gtest.h>

#include <string>

#include "vexa-pre-windows/display.h"
#include "vexa-pre-windows/window.h"
#include "vexa-pre-windows/window_operations.h"

namespace vexa::windows {
namespace {

// Writes each byte as two lowercase hex digits and puts a dash before bytes 4, 6, 8 and 10. A
// 16-byte value therefore reads in the 8-4-4-4-12 grouping that the expected strings below use.
std::string uuid_text(const DisplayUuid& uuid) {
  std::string text;
  for (size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    char byte[3];
    // The buffer holds two digits and the terminator, and "%02x" pads a small byte, so 0x0a
    // becomes "0a".
    std::snprintf(byte, sizeof(byte), "%02x", uuid[i]);
    text += byte;
  }
  return text;
}

// The cases expect these rules. Resizing adds the thick frame and the maximize box together.
// Normal and floating windows get WS_EX_APPWINDOW. Dialogs add WS_POPUP, WS_CAPTION and the modal
// frame. Popups get no style bits whatever the options, only tool-window and topmost. Composition
// adds WS_EX_NOREDIRECTIONBITMAP for every kind.
TEST(WindowStyles, ByKindAndOptions) {
  constexpr DWORD sizing = WS_THICKFRAME | WS_MAXIMIZEBOX;
  struct Case {
    WindowKind kind;
    bool resizable, minimizable, composition;
    WindowStyles expected;
  } cases[] = {
      {WindowKind::normal, true, true, false, {WS_SYSMENU | sizing | WS_MINIMIZEBOX, WS_EX_APPWINDOW}},
      {WindowKind::normal, false, false, false, {WS_SYSMENU, WS_EX_APPWINDOW}},
      {WindowKind::normal, true, false, true, {WS_SYSMENU | sizing, WS_EX_APPWINDOW | WS_EX_NOREDIRECTIONBITMAP}},
      {WindowKind::floating, false, true, false, {WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_APPWINDOW}},
      {WindowKind::dialog, true, true, false,
       {WS_POPUP | WS_CAPTION | WS_SYSMENU | sizing | WS_MINIMIZEBOX, WS_EX_DLGMODALFRAME}},
      {WindowKind::dialog, false, false, true,
       {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME | WS_EX_NOREDIRECTIONBITMAP}},
      {WindowKind::popup, true, true, false, {0, WS_EX_TOOLWINDOW | WS_EX_TOPMOST}},
      {WindowKind::popup, false, false, true, {0, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOREDIRECTIONBITMAP}},
  };
  // The message names each flag, because a failing case otherwise shows only the two style pairs.
  for (const auto& c : cases) {
    EXPECT_EQ(window_styles(c.kind, c.resizable, c.minimizable, c.composition), c.expected)
        << "kind " << int(c.kind) << " resizable " << c.resizable << " minimizable " << c.minimizable
        << " composition " << c.composition;
  }
}

// The insets are the frame's total extra width and height; half, rounded down, goes left and up.
// For client 100,50 800x600 with insets 16,39: left 100-8=92, top 50-19=31, right 900+8=908,
// bottom 650+20=670. Negative origins follow the same split, e.g. -300-2=-302.
TEST(WindowPlacement, FrameSplitsAroundTheClientAndComesBack) {
  struct Case {
    BoundsI client;
    FrameInsets insets;
    float scale;
    RECT expected;
  } cases[] = {
      {{{100, 50}, {800, 600}}, {16, 39}, 1, {92, 31, 908, 670}},
      {{{100, 50}, {800, 600}}, {0, 0}, 1, {100, 50, 900, 650}},
      // Odd insets: the odd pixel goes right and down.
      {{{0, 0}, {10, 10}}, {5, 7}, 1, {-2, -3, 13, 14}},
      {{{-300, -20}, {150, 90}}, {4, 3}, 1, {-302, -21, -148, 72}},
      {{{150, 75}, {1200, 900}}, {16, 39}, 1.5f, {142, 56, 1358, 995}},
  };
  for (const auto& c : cases) {
    RECT r = window_rect_for_client(c.client, c.insets);
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}),
              (std::array{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}))
        << c.client.origin.x << "," << c.client.origin.y << " insets " << c.insets.dx << "," << c.insets.dy;
    // The inverse removes the same split insets and divides device pixels by the scale. In the 1.5
    // case 150,75 1200x900 returns 100,50 800x600; these divide exactly, so comparing floats with
    // EXPECT_EQ holds.
    BoundsF back = client_bounds_from_placement(r, c.insets, c.scale);
    BoundsF expected{{c.client.origin.x / c.scale, c.client.origin.y / c.scale},
                     {c.client.size.width / c.scale, c.client.size.height / c.scale}};
    EXPECT_EQ(back, expected)
        << "inverse for insets " << c.insets.dx << "," << c.insets.dy;
  }
}

// Each display's work area equals its bounds, and the first uuid byte tells displays apart.
// right_hidpi is 2560 device pixels wide at 1.5, so about 1706.67 logical pixels, starting at x
// 1280.
TEST(WindowPlacement, OffDisplayBoundsAreCentredOnTheChosenDisplay) {
  auto display_with = [](BoundsF logical, float scale, uint8_t id) {
    WindowsDisplay d;
    d.logical_bounds = logical;
    d.work_area = logical;
    d.scale_factor = scale;
    d.display_uuid[0] = id;
    return d;
  };
  WindowsDisplay big = display_with({{0, 0}, {1920, 1200}}, 1, 1);
  WindowsDisplay small = display_with({{0, 0}, {1280, 720}}, 1, 1);
  WindowsDisplay right_hidpi = display_with({{1280, 0}, {2560.0f / 1.5f, 960}}, 1.5f, 2);
  // `at` answers the uuid of the display under a point; `nowhere` answers nullopt, as for a point
  // on no monitor.
  auto on = [](uint8_t id) {
    return [id](POINT) -> std::optional<DisplayUuid> {
      DisplayUuid u{};
      u[0] = id;
      return u;
    };
  };
  auto nowhere = [](POINT) -> std::optional<DisplayUuid> { return std::nullopt; };
  // Bounds kept on their display come back in device pixels (1300,10 400x300 at 1.5 gives 1950,15
  // 600x450). Any other request falls back to the display's default bounds. On `big` that is
  // 1536x1095, at x (1920-1536)/2=192 and y (1200-1095)/2=52.5, shown as 53. On `small` it shrinks
  // to the whole 1280x720.
  struct Case {
    const char* name;
    BoundsF requested;
    const WindowsDisplay* display;
    std::function<std::optional<DisplayUuid>(POINT)> at;
    BoundsI expected;
  } cases[] = {
      {"on its display", {{320, 200}, {1280, 800}}, &big, on(1), {{320, 200}, {1280, 800}}},
      {"centre on no monitor", {{-5000, 0}, {1280, 800}}, &big, nowhere, {{192, 53}, {1536, 1095}}},
      {"on another display", {{320, 200}, {1280, 800}}, &big, on(2), {{192, 53}, {1536, 1095}}},
      {"display smaller than the default", {{-5000, 0}, {1280, 800}}, &small, nowhere, {{0, 0}, {1280, 720}}},
      {"scaled display", {{1300, 10}, {400, 300}}, &right_hidpi, on(2), {{1950, 15}, {600, 450}}},
      {"scaled display, off", {{0, 0}, {10, 10}}, &right_hidpi, nowhere, {{2048, 0}, {2304, 1440}}},
  };
  for (const auto& c : cases) {
    // Zero frame insets and no least size, so the expected value is the client placement itself.
    EXPECT_EQ(placement_bounds(c.requested, *c.display, {}, std::nullopt, c.at), c.expected) << c.name;
  }
}

// The till's window (1280 by 800 centred on its monitor, at least 1024 by 680) with a frame of 8-pixel
// borders and a 31-pixel caption, on the work areas of till screens.
TEST(WindowPlacement, TheWholeWindowLiesInTheWorkArea) {
  // The caption and border give 39 pixels of height, of which 19 sit above the client when the
  // rectangle is split.
  constexpr FrameInsets frame{16, 39};
  constexpr SizeF asked{1280, 800}, least{1024, 680};
  struct Case {
    const char* name;
    BoundsF monitor, work;
    float scale;
    bool asked_elsewhere;
    // The expected rows follow one rule. If the asked client plus its frame overflows the work
    // area, the client shrinks to the work area minus the frame, never below the least size, and
    // the window is centred in the work area. On 1366x728: width 1280+16=1296, x
    // (1366-1296)/2+8=43, height 728-39=689, y 19. For 1920x900 the size fits, but the whole
    // window is re-centred: (860-839)/2=10, client y 29.
    BoundsI client;  // device pixels
  } cases[] = {
      {"1920 x 1080", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}, 1, false, {{320, 140}, {1280, 800}}},
      {"1920 x 1080, task bar on top", {{0, 0}, {1920, 1080}}, {{0, 40}, {1920, 1040}}, 1, false,
       {{320, 140}, {1280, 800}}},
      {"1920 x 900: the size fits, the place does not", {{0, 0}, {1920, 900}}, {{0, 0}, {1920, 860}}, 1, false,
       {{320, 29}, {1280, 800}}},
      {"1366 x 768, 40-pixel task bar", {{0, 0}, {1366, 768}}, {{0, 0}, {1366, 728}}, 1, false,
       {{43, 19}, {1280, 689}}},
      {"1366 x 768, task bar on the left", {{0, 0}, {1366, 768}}, {{60, 0}, {1306, 768}}, 1, false,
       {{73, 19}, {1280, 729}}},
      {"1280 x 800", {{0, 0}, {1280, 800}}, {{0, 0}, {1280, 800}}, 1, false, {{8, 19}, {1264, 761}}},
      {"1024 x 768: the least width and its frame overhang", {{0, 0}, {1024, 768}}, {{0, 0}, {1024, 768}}, 1, false,
       {{0, 19}, {1024, 729}}},
      {"800 x 600: the least client hangs from the caption", {{0, 0}, {800, 600}}, {{0, 0}, {800, 600}}, 1, false,
       {{-112, 19}, {1024, 680}}},
      {"1366 x 768, asked on another display", {{0, 0}, {1366, 768}}, {{0, 0}, {1366, 728}}, 1, true,
       {{8, 19}, {1350, 689}}},
      {"150 %, right of the primary, asked on another display", {{1280, 0}, {2560.0f / 1.5f, 960}},
       {{1280, 0}, {2560.0f / 1.5f, 920}}, 1.5f, true, {{2048, 19}, {2304, 1341}}},
  };
  for (const auto& c : cases) {
    WindowsDisplay display;
    display.logical_bounds = c.monitor;
    display.work_area = c.work;
    display.scale_factor = c.scale;
    display.display_uuid[0] = 1;
    // The point is ignored. Answering uuid 2 tells the placement that the asked bounds lie on
    // another display, so it starts from this display's default bounds. At 1366x768 that is
    // 1366x768, fitted to 1350x689.
    auto at = [&](POINT) {
      DisplayUuid uuid{};
      uuid[0] = c.asked_elsewhere ? 2 : 1;
      return std::optional(uuid);
    };
    // The asked bounds are centred on the whole monitor, not the work area, so a task bar can push
    // them out and exercise the refit.
    BoundsI client = placement_bounds(centered_bounds(c.monitor, asked), display, frame, least, at);
    EXPECT_EQ(client, c.client) << c.name << ": client " << client.origin.x << "," << client.origin.y << " "
                                << client.size.width << " x " << client.size.height;

    RECT outer = window_rect_for_client(client, frame);
    // The work area goes to device pixels like the client. For the 150 % row that is origin 1920,0
    // and size 2560x1380, against which 2304+16 fits at x 2040.
    BoundsI work{to_device_pixels(c.work.origin, c.scale), to_device_pixels(c.work.size, c.scale)};
    SizeI least_client = to_device_pixels(least, c.scale);
    EXPECT_GE(client.size.width, least_client.width) << c.name;
    EXPECT_GE(client.size.height, least_client.height) << c.name;
    // Containment is required only when the least client with its frame fits. Otherwise the window
    // keeps its caption at the work area's top and overhangs left and right equally. At 800 wide
    // the 1024 client sits at x -112.
    if (least_client.width + frame.dx <= work.size.width && least_client.height + frame.dy <= work.size.height) {
      EXPECT_TRUE(outer.left >= work.left() && outer.top >= work.top() && outer.right <= work.right() &&
                  outer.bottom <= work.bottom())
          << c.name << ": window " << outer.left << "," << outer.top << " to " << outer.right << "," << outer.bottom;
    } else {
      EXPECT_EQ(outer.top, work.top()) << c.name << ": the caption on screen";
      EXPECT_EQ(outer.left - work.left(), work.right() - outer.right) << c.name << ": overhanging both sides alike";
    }
  }
}

// A placement's normal rectangle is in workspace coordinates, from the corner of the work area of the
// window's monitor: the fitted window (screen coordinates) goes in shifted back by the task bar's size
// on the top or the left, nothing for one on the bottom or the right, and comes out where it was.
TEST(WindowPlacement, NormalRectangleInWorkspaceCoordinates) {
  struct Case {
    const char* name;
    RECT monitor, work;
    RECT screen;     // the window's rectangle on the screen
    RECT workspace;  // as its placement names it
  } cases[] = {
      {"task bar at the bottom", {0, 0, 1366, 768}, {0, 0, 1366, 728}, {35, 0, 1331, 728}, {35, 0, 1331, 728}},
      {"task bar on top", {0, 0, 1920, 1080}, {0, 40, 1920, 1080}, {312, 141, 1608, 980}, {312, 101, 1608, 940}},
      {"task bar on the left", {0, 0, 1366, 768}, {60, 0, 1366, 768}, {65, 0, 1361, 768}, {5, 0, 1301, 768}},
      {"task bar on the right", {0, 0, 1366, 768}, {0, 0, 1306, 768}, {5, 0, 1301, 768}, {5, 0, 1301, 768}},
      {"second display on the right, no task bar", {1920, 0, 3200, 1024}, {1920, 0, 3200, 1024},
       {2000, 100, 3000, 900}, {2000, 100, 3000, 900}},
      {"second display on the left, its task bar on top", {-1280, -200, 0, 824}, {-1280, -160, 0, 824},
       {-1200, -100, -200, 700}, {-1200, -140, -200, 660}},
      {"second display below, task bar on its left at 150 %", {0, 1080, 2880, 2700}, {90, 1080, 2880, 2700},
       {200, 1200, 2000, 2400}, {110, 1200, 1910, 2400}},
  };
  // Comparing as arrays lets EXPECT_EQ print the four edges of a failing RECT.
  auto as_array = [](const RECT& r) { return std::array{r.left, r.top, r.right, r.bottom}; };
  for (const auto& c : cases) {
    // The offset is the work area's corner minus the monitor's. A 40-pixel top bar gives 0,40, so
    // screen top 141 becomes workspace 101. Bars on the bottom or right give 0,0 and leave the
    // rectangle unchanged.
    POINT offset = work_area_offset(c.monitor, c.work);
    EXPECT_EQ(as_array(workspace_from_screen(c.screen, offset)), as_array(c.workspace)) << c.name;
    EXPECT_EQ(as_array(screen_from_workspace(c.workspace, offset)), as_array(c.screen)) << c.name << ": back";
  }
}

TEST(WindowPlacement, ResizeKeepsTheOriginAndTheFrame) {
  FrameInsets insets{16, 39};
  // The origin stays put and the frame width is added on top of the content, so growing the
  // content by 100x50 moves only the right and bottom edges by that much.
  RECT before = resized_window_rect({100, 50}, {800, 600}, 1, insets);
  RECT after = resized_window_rect({100, 50}, {900, 650}, 1, insets);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.right - before.right, 100);
  EXPECT_EQ(after.bottom - before.bottom, 50);
  // 900.5 x 1.5 = 1350.75 device pixels becomes 1351, then the 16-pixel frame width makes 1367.
  RECT scaled = resized_window_rect({100, 50}, {900.5f, 650}, 1.5f, insets);
  EXPECT_EQ(scaled.right - scaled.left, 1351 + 16) << "content rounds half away from zero, then the frame";
}

// The cases expect an accent state for opaque, transparent and blurred from build 17763 on, and
// nothing at 17762 or 7601. They expect a system backdrop for the two backdrop kinds from 22621
// on, and nothing at 22620 or 19045.
TEST(WindowBackground, ActionsByBuild) {
  using enum WindowBackgroundAppearance;
  struct Case {
    WindowBackgroundAppearance appearance;
    uint32_t build;
    BackgroundAction expected;
  } cases[] = {
      {opaque, 17763, {.accent_state = 0}},
      {transparent, 19045, {.accent_state = 2}},
      {blurred, 22621, {.accent_state = 4}},
      {blurred, 17762, {}},
      {opaque, 7601, {}},
      {main_backdrop, 22621, {.system_backdrop = 2}},
      {tabbed_backdrop, 26100, {.system_backdrop = 4}},
      {main_backdrop, 22620, {}},
      {tabbed_backdrop, 19045, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(background_action(c.appearance, c.build), c.expected) << int(c.appearance) << " on " << c.build;
  }
}

// The value-initialised struct keeps the last of szDevice's 32 wide characters zero, since wcsncpy
// copies at most 31, so the name stays terminated.
MONITORINFOEXW monitor_info(RECT monitor, RECT work, const wchar_t* device) {
  MONITORINFOEXW info{};
  info.cbSize = monitor_info_size;
  info.rcMonitor = monitor;
  info.rcWork = work;
  wcsncpy(info.szDevice, device, 31);
  return info;
}

// In these cases the scale is dpi/96: 96, 144 and 192 give 1, 1.5 and 2. Physical bounds are
// rcMonitor as origin and size. Logical bounds divide it by the scale, e.g. 1920/1.5=1280 and
// -200/2=-100. The visible bounds do the same with rcWork.
TEST(DisplayRecord, MonitorInformationInLogicalPixels) {
  struct Case {
    RECT monitor, work;
    UINT dpi;
    float scale;
    BoundsI physical;
    BoundsF bounds, visible;
  } cases[] = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, 1, {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}},
       {{0, 0}, {1920, 1040}}},
      {{1920, 0, 4480, 1440}, {1920, 0, 4480, 1380}, 144, 1.5f, {{1920, 0}, {2560, 1440}},
       {{1280, 0}, {2560.0f / 1.5f, 960}}, {{1280, 0}, {2560.0f / 1.5f, 920}}},
      {{-2560, -200, 0, 1240}, {-2560, -200, 0, 1240}, 192, 2, {{-2560, -200}, {2560, 1440}},
       {{-1280, -100}, {1280, 720}}, {{-1280, -100}, {1280, 720}}},
  };
  // id() is expected to answer this handle's numeric value.
  auto handle = reinterpret_cast<HMONITOR>(uintptr_t{0x10001});
  for (const auto& c : cases) {
    WindowsDisplay d = display_from_monitor_info(handle, monitor_info(c.monitor, c.work, L"\\\\.\\DISPLAY1"), c.dpi);
    EXPECT_EQ(d.scale_factor, c.scale) << c.dpi;
    EXPECT_EQ(d.physical_bounds, c.physical) << c.dpi;
    EXPECT_EQ(d.bounds(), c.bounds) << c.dpi;
    EXPECT_EQ(d.visible_bounds(), c.visible) << c.dpi;
    EXPECT_EQ(d.id(), 0x10001u);
    EXPECT_EQ(d.handle, handle);
  }
}

// Default bounds are at most 1536x1095 logical pixels, centred, and kept as unrounded floats.
// 2560x1440 gives x 1280+512 and y (1440-1095)/2=172.5. A smaller display is taken whole in the
// dimensions it cannot hold.
TEST(DisplayRecord, DefaultBoundsCentreAtMostTheDefaultSize) {
  struct Case {
    BoundsF display, expected;
  } cases[] = {
      {{{0, 0}, {1920, 1080}}, {{192, 0}, {1536, 1080}}},
      {{{0, 0}, {1280, 720}}, {{0, 0}, {1280, 720}}},
      {{{1280, 0}, {2560, 1440}}, {{1280 + 512, 172.5f}, {1536, 1095}}},
  };
  for (const auto& c : cases) {
    WindowsDisplay d;
    d.logical_bounds = c.display;
    EXPECT_EQ(d.default_bounds(), c.expected);
  }
}

TEST(DisplayUuid, NameBasedOnTheWholeDeviceName) {
  struct Case {
    const wchar_t* device;
    const char* expected;
  } cases[] = {
      {L"\\\\.\\DISPLAY1", "78692035-3a04-52f3-a2bf-1133155ae828"},
      {L"\\\\.\\DISPLAY2", "92ad53a4-b389-52ef-afab-a27406d2e276"},
      // 64 zero bytes: the same as the DNS-namespace uuid of 64 NUL characters.
      {L"", "f36cdf1e-e1f3-5098-a30d-3645aaeeded1"},
  };
  // The name reaches display_uuid_for_device through the szDevice buffer, exactly as monitor_info
  // copied it.
  for (const auto& c : cases) {
    auto info = monitor_info({0, 0, 10, 10}, {0, 0, 10, 10}, c.device);
    EXPECT_EQ(uuid_text(display_uuid_for_device(info.szDevice)), c.expected);
  }
  // Position and DPI do not change it.
  auto a = display_from_monitor_info(nullptr, monitor_info({0, 0, 800, 600}, {0, 0, 800, 600}, L"\\\\.\\DISPLAY1"), 96);
  // Same device name, different rectangle and DPI.
  auto b = display_from_monitor_info(nullptr, monitor_info({800, 0, 2000, 900}, {800, 0, 2000, 900}, L"\\\\.\\DISPLAY1"),
                                     144);
  EXPECT_EQ(a.display_uuid, b.display_uuid);
}

}  // namespace
}  // namespace vexa::windows

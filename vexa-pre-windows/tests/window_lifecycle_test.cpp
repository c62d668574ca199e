// Real windows under Wine: creation and its failures, bounds and placement, fullscreen and resize,
// the procedure's lifecycle messages, the modal-loop timer, and the close sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform_test_support.h"
#include "vexa-pre-windows/display.h"
#include "vexa-pre-windows/window.h"
#include "window_test_support.h"

namespace vexa::windows {
namespace {

using testing::client_rect;
using testing::live_layer_windows;
using testing::LogCapture;
using testing::on_screen;
using testing::settle;
using testing::pump_until;
using testing::WindowFixture;
using testing::window_rect;
using namespace std::chrono_literals;

// Escape, typed as a person would (with its scan code), to the focused window.
void press_escape() {
  // Two events, a press and its release; zero-initialised, so the press keeps dwFlags 0 and the
  // system supplies the time stamp and extra info.
  INPUT escape[2]{};
  escape[0].type = escape[1].type = INPUT_KEYBOARD;
  escape[0].ki.wVk = escape[1].ki.wVk = VK_ESCAPE;
  // Both events carry the key's scan code as well as its virtual-key code, as a real keyboard
  // would, so handlers that read the scan code see the same thing as for a typed Escape.
  escape[0].ki.wScan = escape[1].ki.wScan = static_cast<WORD>(MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC));
  // Only the second event is marked as a release; the first stays a key-down because its flags are
  // still zero.
  escape[1].ki.dwFlags = KEYEVENTF_KEYUP;
  // One call for both events, so the press and the release go into the input stream together, with
  // no other input between them.
  SendInput(2, escape, sizeof(INPUT));
}

// The activation taps Alt so that the system lets it take the foreground. The keyboard handlers
// take that tap; without them DefWindowProcW would enter the system menu's keyboard mode (a modal
// loop). While alive, this turns the tap into WM_NULL wherever the thread's messages are read.
class AltTapSwallower {
 public:
  // The hook covers only the current thread and needs no module handle for that reason;
  // WH_GETMESSAGE runs as each message is taken from the queue by GetMessage or PeekMessage.
  AltTapSwallower() : hook_(SetWindowsHookExW(WH_GETMESSAGE, swallow, nullptr, GetCurrentThreadId())) {}
  // Unhooking in the destructor ends the swallowing with the object's scope; copying is deleted so
  // that two objects never unhook the same handle.
  ~AltTapSwallower() { UnhookWindowsHookEx(hook_); }
  AltTapSwallower(const AltTapSwallower&) = delete;
  AltTapSwallower& operator=(const AltTapSwallower&) = delete;

 private:
  // Runs for every message this thread reads while the hook is installed, before the reader sees
  // it.
  static LRESULT CALLBACK swallow(int code, WPARAM wparam, LPARAM lparam) {
    auto* msg = reinterpret_cast<MSG*>(lparam);
    // Only Alt's system-key messages are changed; every other key, and Alt reaching the window as
    // WM_KEYDOWN, passes unchanged.
    if (code == HC_ACTION && (msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSKEYUP) &&
        msg->wParam == VK_MENU) {
      // The MSG is rewritten in place, so the reader gets WM_NULL, which does nothing when
      // dispatched.
      msg->message = WM_NULL;
    }
    // The message is always passed down the hook chain, whether or not it was rewritten.
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }
  HHOOK hook_;
};

// ---- creation ---------------------------------------------------------------------------------------

using WindowCreation = WindowFixture;

// Each case changes one input from a working setup and expects creation to fail with a known error
// prefix and to leave no window behind.
TEST_F(WindowCreation, FailuresLeaveNoWindowAndSayWhy) {
  struct Case {
    const char* name;
    // Edits either the parameters or the creation info before the call; the other argument is left
    // as the fixture made it.
    std::function<void(WindowParams&, WindowCreationInfo&)> change;
    // Matched only at the start of the message; the composition case gives no more than the
    // renderer prefix, because the rest of that error text comes from the failure itself.
    std::string error_prefix;
  } cases[] = {
      {"missing device set", [](WindowParams&, WindowCreationInfo& i) { i.devices = nullptr; },
       "Creating DirectX renderer: no device set"},
      // Wine has no DirectComposition: the renderer cannot be made with it.
      {"composition requested", [](WindowParams&, WindowCreationInfo& i) { i.disable_direct_composition = false; },
       "Creating DirectX renderer: "},
      {"popup", [](WindowParams& p, WindowCreationInfo&) { p.kind = WindowKind::popup; },
       "popups are not supported on this platform"},
  };
  // Every case starts from fresh parameters and creation info, so one case's change never carries
  // into the next.
  for (const auto& c : cases) {
    WindowParams p = params(on_screen({400, 300}));
    WindowCreationInfo info = platform->window_creation_info();
    c.change(p, info);
    // The result is checked for the failed state, so the error accessor below is read only when
    // there is an error.
    auto window = create_windows_window(WindowId{7}, std::move(p), std::move(info));
    ASSERT_FALSE(window) << c.name;
    // rfind with a start position of 0 can match only at index 0, so the result is 0 exactly when
    // the message begins with the prefix, and npos otherwise.
    EXPECT_EQ(window.error().to_string().rfind(c.error_prefix, 0), 0u) << c.name << ": " << window.error().to_string();
    // live_layer_windows must stay at 0 after each failure; a partly built window left alive would
    // raise the count.
    EXPECT_EQ(live_layer_windows(), 0) << c.name;
  }
}

// Opening a dialog over an active owner disables that owner until the dialog goes, and a failed
// dialog creation must not leave the owner disabled.
TEST_F(WindowCreation, DialogDisablesItsOwnerUntilItCloses) {
  WindowsWindow* main = open(params(on_screen({500, 400}), "Owner"));
  ASSERT_TRUE(main);
  HWND owner = main->state()->hwnd;
  // The owner is made active before the dialog opens; the assertion on the next line checks that
  // this worked.
  SetActiveWindow(owner);
  ASSERT_EQ(GetActiveWindow(), owner);

  WindowParams dialog = params(on_screen({300, 200}), "Dialog");
  dialog.kind = WindowKind::dialog;
  // A distinct id from the owner's window, which the fixture opened with its default id.
  WindowsWindow* box = open(dialog, WindowId{2});
  ASSERT_TRUE(box);
  EXPECT_FALSE(IsWindowEnabled(owner));
  // The owner is recorded in the window's state and also given to the system as the dialog's owner
  // window.
  EXPECT_EQ(box->state()->owner, std::optional<HWND>(owner));
  EXPECT_EQ(GetWindow(box->state()->hwnd, GW_OWNER), owner);

  // The drop does not destroy the window at once (see the close tests), so the check waits for the
  // live count to fall back to the owner alone.
  drop(box);
  ASSERT_TRUE(pump_until([] { return live_layer_windows() == 1; }));
  EXPECT_TRUE(IsWindowEnabled(owner));

  // A dialog whose creation fails gives its owner back at once.
  SetActiveWindow(owner);
  // With no device set, creation fails as in the "missing device set" case above, but this time
  // after the dialog's owner has been found.
  WindowCreationInfo info = platform->window_creation_info();
  info.devices = nullptr;
  auto failed = create_windows_window(WindowId{3}, dialog, std::move(info));
  ASSERT_FALSE(failed);
  // The owner is enabled again as soon as the call returns, without any pumping, and the live
  // count still holds only the owner.
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(live_layer_windows(), 1);
}

// ---- bounds -----------------------------------------------------------------------------------------

using WindowGeometry = WindowFixture;

// The requested bounds come back unchanged, the client area is exactly the requested size, and the
// title survives the round trip between UTF-8 and the system's UTF-16.
TEST_F(WindowGeometry, RequestedBoundsComeBackWithAnExactClientArea) {
  BoundsF requested = on_screen({640, 480});
  // The title mixes accented Latin, a dash, Chinese and a symbol, so every length of UTF-8
  // sequence is converted.
  WindowsWindow* window = open(params(requested, "Grüße — 北京 ✓"));
  ASSERT_TRUE(window);
  HWND hwnd = window->state()->hwnd;

  WindowBounds bounds = window->window_bounds();
  EXPECT_EQ(bounds.state, WindowBounds::State::windowed);
  EXPECT_EQ(bounds.bounds, requested);
  RECT client = client_rect(hwnd);
  // The client area in device pixels equals the logical size, so these expectations hold only at a
  // scale factor of 1.
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  EXPECT_EQ(window->content_size(), (SizeF{640, 480}));
  EXPECT_EQ(window->bounds().size, requested.size);

  // 64 wide characters hold both titles; GetWindowTextW cuts a longer title to fit and always ends
  // it with a null.
  wchar_t title[64]{};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(std::wstring(title), L"Grüße — 北京 ✓");
  // set_title takes UTF-8, and the system must report the same text back as UTF-16.
  window->set_title("Sorvane ✓ café");
  GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(std::wstring(title), L"Sorvane ✓ café");
}

// What the system says the window's monitor leaves free of task bars, device pixels.
RECT work_area_of(HWND hwnd) {
  // GetMonitorInfoW reads cbSize to know which structure it was given, so it must be set first.
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // MONITOR_DEFAULTTONEAREST returns a monitor even for a window that lies on none.
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

// The edges are compared inclusively, so a rectangle that exactly fills the area counts as inside.
bool inside(const RECT& r, const RECT& area) {
  return r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
}

// Used only in failure messages, to show where the window landed next to where it had to fit.
std::string rect_text(const RECT& r) { return fmt::format("{},{} to {},{}", r.left, r.top, r.right, r.bottom); }

// An origin of -20000 lies off any display, so the window is placed on its display instead of
// where it was asked to be.
TEST_F(WindowGeometry, BoundsOffEveryDisplayAreCentred) {
  WindowsWindow* window = open(params({{-20000, -20000}, {400, 300}}));
  ASSERT_TRUE(window);
  const WindowsWindowState& state = *window->state();
  const WindowsDisplay& display = state.display;
  // The expected placement ignores the requested 400 by 300: it is the display's size capped at
  // 1536 by 1095, so a 1600 by 1200 display gives 1536 by 1095, and a 1280 by 1024 one gives the
  // whole display.
  BoundsF centred = centered_bounds(display.logical_bounds, {std::min(display.logical_bounds.size.width, 1536.0f),
                                                             std::min(display.logical_bounds.size.height, 1095.0f)});
  RECT outer = window_rect(state.hwnd);
  // The work area comes from the system itself, not from the library's display object, so the
  // check does not rest on the code it is testing.
  RECT free = work_area_of(state.hwnd);
  EXPECT_TRUE(inside(outer, free)) << "window " << rect_text(outer) << " in " << rect_text(free);

  BoundsF bounds = window->window_bounds().bounds;
  float s = display.scale_factor;
  // Turns the expected logical placement into the outer rectangle the system would get; which
  // branch applies depends on whether that rectangle fits the work area.
  RECT centred_outer = window_rect_for_client(
      {to_device_pixels(centred.origin, s), to_device_pixels(centred.size, s)}, state.frame_insets);
  if (inside(centred_outer, free)) {
    // Placed in whole device pixels, halves rounded away from zero.
    EXPECT_EQ(bounds.origin, (PointF{std::round(centred.origin.x), std::round(centred.origin.y)}));
    EXPECT_EQ(bounds.size, centred.size);
  } else {
    // A window as large as a small display gives up the size of its frame, centred in the work area.
    EXPECT_LE(bounds.size.width, centred.size.width);
    EXPECT_LE(bounds.size.height, centred.size.height);
    // A tolerance of 1 allows for an odd leftover pixel when the free width cannot be split
    // evenly.
    EXPECT_NEAR(outer.left - free.left, free.right - outer.right, 1);
    EXPECT_NEAR(outer.top - free.top, free.bottom - outer.bottom, 1);
  }
}

// A request larger than the work area is moved so that its caption sits at the work area's top and
// it is centred across; the window keeps at least its minimum client size.
TEST_F(WindowGeometry, AWindowLargerThanTheWorkAreaIsFittedIntoItWithItsCaption) {
  auto display = primary_display();
  ASSERT_TRUE(display);
  const BoundsF work = display->work_area;
  struct Case {
    const char* name;
    SizeF least;
    // Decides whether the whole window can be expected to lie inside the work area.
    bool holds_least;  // whether the work area holds the least client with its frame
  } cases[] = {
      {"the least client fits", {work.size.width / 2, work.size.height / 2}, true},
      {"not even the least client fits", {work.size.width + 40, work.size.height + 40}, false},
  };
  for (const auto& c : cases) {
    // The rectangle reaches 100 units past every edge of the work area, so no part of the request
    // can be kept as it is.
    WindowParams p =
        params({{work.origin.x - 100, work.origin.y - 100}, {work.size.width + 200, work.size.height + 200}});
    // Half the work area leaves room for the frame; the work area plus 40 cannot fit even without
    // the frame.
    p.window_min_size = c.least;
    WindowsWindow* window = open(p);
    ASSERT_TRUE(window) << c.name;
    HWND hwnd = window->state()->hwnd;
    RECT outer = window_rect(hwnd);
    RECT free = work_area_of(hwnd);
    RECT client = client_rect(hwnd);
    // An exact match: the caption must stay reachable at the very top, even when the window is too
    // tall and overhangs below.
    EXPECT_EQ(outer.top, free.top) << c.name << ": the caption at the top of the work area";
    EXPECT_NEAR(outer.left - free.left, free.right - outer.right, 1) << c.name << ": centred across";
    // The cast cuts off fractions, so a minimum with a fraction is checked against its whole part.
    EXPECT_GE(client.right, static_cast<LONG>(c.least.width)) << c.name;
    EXPECT_GE(client.bottom, static_cast<LONG>(c.least.height)) << c.name;
    // Only when the minimum fits is the whole window expected inside; in the other case the
    // position and the minimum are all that can be required.
    if (c.holds_least) {
      EXPECT_TRUE(inside(outer, free)) << c.name << ": window " << rect_text(outer) << " in " << rect_text(free);
    }
    // Dropped before the next case, so each case opens its window alone.
    drop(window);
  }
}

// A window created hidden keeps a pending show state, which zoom and fullscreen change until the
// first activation applies it, after which the pending state is gone.
TEST_F(WindowGeometry, HiddenCreationKeepsItsPlacementForTheFirstActivation) {
  BoundsF requested = on_screen({500, 300});
  WindowParams p = params(requested);
  p.show = false;
  WindowsWindow* window = open(p);
  ASSERT_TRUE(window);
  HWND hwnd = window->state()->hwnd;
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_TRUE(window->is_hidden_or_minimized());
  // A hidden window starts out owing a normal show.
  EXPECT_EQ(window->state()->pending_show_state, std::optional(PendingShowState::normal));

  // Zoom and fullscreen on a hidden window change what its first activation applies.
  window->toggle_fullscreen();
  // Fullscreen on a hidden window only records the request; nothing is applied while it stays
  // hidden.
  EXPECT_EQ(window->state()->pending_show_state, std::optional(PendingShowState::fullscreen));
  window->zoom();
  // The later request replaces the earlier one: zoom after fullscreen leaves maximize pending.
  EXPECT_EQ(window->state()->pending_show_state, std::optional(PendingShowState::maximize));

  // Kept alive to the end of the test, so the activation's Alt tap is swallowed whenever it is
  // read.
  AltTapSwallower keyboard_handlers;
  window->activate();
  // Activation shows the window and applies the maximize that was pending.
  ASSERT_TRUE(pump_until([&] { return IsWindowVisible(hwnd) && IsZoomed(hwnd); }));
  // The pending state is cleared once it has been applied.
  EXPECT_FALSE(window->state()->pending_show_state);
  // The bounds are still the requested ones, marked as maximized, so un-maximizing returns there.
  EXPECT_EQ(window->window_bounds(), (WindowBounds{WindowBounds::State::maximized, requested}))
      << "the placement kept for it is the one it comes back to";
  // The activation's Alt tap is taken while the swallower is alive; left queued, it would put a
  // later test's window into the system menu's keyboard mode.
  ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == hwnd; }));
  ASSERT_TRUE(testing::settle_input(platform->raw_window_handles().get()));

  // Once shown, a hidden window no longer has a pending state to change.
  ShowWindow(hwnd, SW_HIDE);
  // The window was hidden with ShowWindow after it had been shown once, so neither call can record
  // a pending state or make it fullscreen.
  window->zoom();
  window->toggle_fullscreen();
  // Lets any work these calls queued run before the state is checked.
  ASSERT_TRUE(settle(*platform));
  EXPECT_FALSE(window->state()->pending_show_state);
  EXPECT_FALSE(window->is_fullscreen());
}

// Going fullscreen removes the frame styles and covers the display; going back restores the exact
// style and the rectangle the window had before.
TEST_F(WindowGeometry, FullscreenTwiceRestoresStyleAndRectangle) {
  BoundsF requested = on_screen({600, 400});
  WindowsWindow* window = open(params(requested));
  ASSERT_TRUE(window);
  HWND hwnd = window->state()->hwnd;
  // The whole style value is saved, so the restore check covers every bit, not only the frame
  // bits.
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  RECT before = window_rect(hwnd);

  window->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return window->is_fullscreen(); }));
  // None of the overlapped-window style bits may remain while the window is fullscreen.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_OVERLAPPEDWINDOW, 0);
  RECT full = window_rect(hwnd);
  // The window must cover the display exactly, in device pixels.
  const BoundsI& screen = window->state()->display.physical_bounds;
  EXPECT_EQ((std::array{full.left, full.top, full.right, full.bottom}),
            (std::array<LONG, 4>{screen.left(), screen.top(), screen.right(), screen.bottom()}));
  // The windowed bounds are kept as the restore target while the window is fullscreen, and it does
  // not count as maximized.
  EXPECT_EQ(window->window_bounds(), (WindowBounds{WindowBounds::State::fullscreen, requested}));
  EXPECT_FALSE(window->is_maximized());
  // The NonRudeHWND property is removed while the window is fullscreen and must be back once it
  // returns.
  EXPECT_EQ(GetPropW(hwnd, L"NonRudeHWND"), nullptr);

  window->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return !window->is_fullscreen(); }));
  RECT after = window_rect(hwnd);
  // The complete style value must come back, not just the overlapped bits.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE), style);
  EXPECT_EQ((std::array{after.left, after.top, after.right, after.bottom}),
            (std::array{before.left, before.top, before.right, before.bottom}));
  EXPECT_NE(GetPropW(hwnd, L"NonRudeHWND"), nullptr);
}

// Resizing changes the client size by the asked-for amount and keeps the outer top-left corner
// where it was.
TEST_F(WindowGeometry, ResizeGrowsByTheDeltaKeepingTheOrigin) {
  WindowsWindow* window = open(params(on_screen({400, 300})));
  ASSERT_TRUE(window);
  HWND hwnd = window->state()->hwnd;
  std::vector<SizeF> reported;
  // Collects every size the window reports, so the last one can be compared with the request.
  window->on_resize([&](SizeF size, float) { reported.push_back(size); });
  RECT before = window_rect(hwnd);

  // From 400 by 300 to 520 by 330, a change of 120 across and 30 down.
  window->resize({520, 330});
  ASSERT_TRUE(pump_until([&] { return client_rect(hwnd).right == 520; }));
  RECT after = window_rect(hwnd);
  // The origin stays, and the outer rectangle grows by exactly the client's change because the
  // frame's size does not change.
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.right - before.right, 120);
  EXPECT_EQ(after.bottom - before.bottom, 30);
  EXPECT_EQ(client_rect(hwnd).bottom, 330);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), (SizeF{520, 330}));
  // The renderer follows the new size; borrow returns a holder, and the two dereferences reach the
  // renderer inside it.
  EXPECT_EQ((*window->state()->renderer.borrow())->width(), 520u);
}

// The window operations with fixed answers, and the second bounds entry, as the framework reaches
// them.
TEST_F(WindowGeometry, FixedAnswersThroughTheInterface) {
  // Each operation is reached through the PlatformWindow interface, as the framework reaches it,
  // and not through the Windows type.
  WindowsWindow* windows_window = open(params(on_screen({640, 480})));
  ASSERT_TRUE(windows_window);
  // A reference to the interface, so every call below goes through it.
  PlatformWindow& window = *windows_window;
  auto text = [](SizeF size) { return fmt::format("{}x{}", size.width, size.height); };
  struct Case {
    const char* operation;
    // Each answer is turned into text, so every case compares strings and a mismatch prints what
    // came back.
    std::function<std::string()> answer;
    std::string expected;
  } cases[] = {
      {"window handle",
       [&] {
         // The raw handle must be the window's HWND as an integer.
         bool hwnd = window.raw_window_handle() == reinterpret_cast<uintptr_t>(windows_window->state()->hwnd);
         return std::string(hwnd ? "the HWND" : "another value");
       },
       "the HWND"},
      {"display_handle",
       [&] {
         bool windows = window.display_handle().kind == RawDisplayHandle::Kind::windows;
         return std::string(windows ? "the Windows kind" : "another kind");
       },
       "the Windows kind"},
      {"empty_list", [&] { return fmt::format("{} entries", window.empty_list().size()); }, "0 entries"},
      {"constant_two", [&] { return fmt::format("{}", window.constant_two()); }, "2"},
      {"window_controls",
       [&] {
         WindowControls c = window.window_controls();
         // Each of the four controls must be on for the answer to read "all true".
         return std::string(c.fullscreen && c.maximize && c.minimize && c.window_menu ? "all true" : "not all true");
       },
       "all true"},
      {"content_size_tagged",
       [&] {
         auto tagged = window.content_size_tagged();
         // An answer in any other alternative prints no size, so a wrong index fails the
         // comparison.
         return fmt::format("variant {}: {}", tagged.index(), tagged.index() == 0 ? text(std::get<0>(tagged)) : "");
       },
       "variant 0: 640x480"},
      {"ignore_text",
       [&] {
         // Only that the call returns is checked; the text is not expected to appear anywhere.
         window.ignore_text("Table 4");
         return std::string("dropped");
       },
       "dropped"},
      {"second window_bounds",
       [&] {
         WindowBounds second = window.second_window_bounds();
         // The second entry must give the same value as window_bounds.
         return std::string(second == window.window_bounds() ? "as window_bounds" : "different");
       },
       "as window_bounds"},
      {"zero_value",
       [&] {
         auto words = window.zero_value();
         return fmt::format("{} {} {} {}", words[0], words[1], words[2], words[3]);
       },
       "0 0 0 0"},
  };
  // Each case is compared on its own, and a failure names its operation.
  for (const Case& c : cases) EXPECT_EQ(c.answer(), c.expected) << c.operation;
}

// ---- the procedure --------------------------------------------------------------------------------------

using WindowProcedure = WindowFixture;

// With no frame callback set, handle_paint returns no value, so the paint is left to the system,
// and no draw is marked as running.
TEST_F(WindowProcedure, PaintWithoutAFrameCallbackGoesToTheSystem) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  auto& state = *window->state();
  EXPECT_FALSE(handle_paint(state, false).has_value());
  EXPECT_FALSE(*state.draw_in_progress);
}

// A forced redraw sent to one window while another's frame callback is running is not drawn there
// and then; it is owed, and the next ordinary paint draws it once.
TEST_F(WindowProcedure, ForcedPaintDuringAnotherWindowsFrameIsDeferred) {
  WindowsWindow* a = open(params(on_screen({200, 150}), "A"));
  WindowsWindow* b = open(params(on_screen({220, 160}), "B"), WindowId{2});
  ASSERT_TRUE(a && b);
  std::vector<RequestFrameOptions> b_frames;
  b->on_request_frame([&](RequestFrameOptions o) { b_frames.push_back(o); });
  a->on_request_frame([&](RequestFrameOptions) {
    // A frame callback that runs a nested loop; b's redraw arrives meanwhile.
    SendMessageW(b->state()->hwnd, WM_VEXA_REDRAW_NOW, static_cast<WPARAM>(b->state()->validation_number), 0);
  });
  SendMessageW(a->state()->hwnd, WM_VEXA_REDRAW_NOW, static_cast<WPARAM>(a->state()->validation_number), 0);
  // Nothing reached b during a's frame; the forced draw is recorded as owed instead.
  EXPECT_TRUE(b_frames.empty());
  EXPECT_TRUE(b->state()->pending_forced_draw);

  // An ordinary paint, with the second argument false, runs the owed draw with force_render set.
  handle_paint(*b->state(), false);
  ASSERT_EQ(b_frames.size(), 1u);
  EXPECT_TRUE(b_frames[0].force_render) << "the deferred forced draw runs at the next ordinary paint";
  // The owed draw is used up by one paint: the next paint is not forced.
  handle_paint(*b->state(), false);
  ASSERT_EQ(b_frames.size(), 2u);
  EXPECT_FALSE(b_frames[1].force_render);
}

// A minimised window draws nothing and reports being hidden; restoring it reports it shown with
// its old size, and a zero client size is reported as 1 by 1.
TEST_F(WindowProcedure, MinimisedWindowsDrawNothingAndComeBackWithTheirSize) {
  WindowsWindow* window = open(params(on_screen({300, 200})));
  ASSERT_TRUE(window);
  HWND hwnd = window->state()->hwnd;
  int frames = 0;
  std::vector<SizeF> sizes;
  window->on_request_frame([&](RequestFrameOptions) { ++frames; });
  window->on_resize([&](SizeF size, float) { sizes.push_back(size); });
  std::vector<bool> hidden;
  window->on_hidden_status_change([&](bool h) { hidden.push_back(h); });

  ShowWindow(hwnd, SW_MINIMIZE);
  ASSERT_TRUE(pump_until([&] { return !hidden.empty(); }));
  // Frames and sizes that came from minimising are cleared, so only what follows is counted.
  frames = 0;
  sizes.clear();
  // Neither a paint nor a forced redraw may reach the frame callback while the window is
  // minimised.
  SendMessageW(hwnd, WM_PAINT, 0, 0);
  SendMessageW(hwnd, WM_VEXA_REDRAW_NOW, static_cast<WPARAM>(window->state()->validation_number), 0);
  EXPECT_EQ(frames, 0);
  // Exactly one report: minimising does not report the hidden state twice.
  EXPECT_EQ(hidden, std::vector<bool>{true});

  ShowWindow(hwnd, SW_RESTORE);
  ASSERT_TRUE(pump_until([&] { return hidden.size() == 2; }));
  EXPECT_EQ(hidden.back(), false);
  ASSERT_FALSE(sizes.empty());
  // The last reported size is the one from before minimising.
  EXPECT_EQ(sizes.back(), (SizeF{300, 200}));
  SendMessageW(hwnd, WM_VEXA_REDRAW_NOW, static_cast<WPARAM>(window->state()->validation_number), 0);
  EXPECT_EQ(frames, 1) << "drawing again";

  // A zero-sized client area reports 1 by 1.
  sizes.clear();
  // Sent directly with a zero size, the way some restore paths deliver it.
  SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(0, 0));
  ASSERT_EQ(sizes.size(), 1u);
  // Each side of 0 is reported as 1.
  EXPECT_EQ(sizes[0], (SizeF{1, 1}));
}

// For each callback slot, a callback that installs a replacement while it runs keeps its place:
// the replacement is dropped, and the original runs again the next time.
TEST_F(WindowProcedure, ACallbackInstalledDuringItsOwnCallIsDroppedAndTheOneThatRanStays) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  WindowsWindowState& state = *window->state();
  HWND hwnd = state.hwnd;
  auto redraw = [&] { SendMessageW(hwnd, WM_VEXA_REDRAW_NOW, static_cast<WPARAM>(state.validation_number), 0); };
  int ran = 0;
  int replaced = 0;
  // One callback slot, with a way to install the self-replacing callback and a way to make it run.
  struct Slot {
    const char* name;
    // Installs a callback that counts into `ran` and, each time it runs, installs another that
    // would count into `replaced`.
    std::function<void()> install;
    std::function<void()> trigger;
  };
  const Slot slots[] = {
      {"request frame, by paint",
       [&] {
         window->on_request_frame([&](RequestFrameOptions) {
           ++ran;
           window->on_request_frame([&](RequestFrameOptions) { ++replaced; });
         });
       },
       redraw},
      {"input, by a mouse message",
       [&] {
         window->on_input([&](PlatformInput) {
           ++ran;
           // The replacement returns true as the first does; its only effect would be raising
           // replaced.
           window->on_input([&](PlatformInput) { return ++replaced > 0; });
           return true;
         });
       },
       [&] { SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)); }},
      {"input, by the touchpad gestures before a frame",
       [&] {
         // Replaces the counting frame callback left by the first slot, so the redraws below do
         // not add to ran through that callback.
         window->on_request_frame([](RequestFrameOptions) {});
         window->on_input([&](PlatformInput) {
           ++ran;
           window->on_input([&](PlatformInput) { return ++replaced > 0; });
           return true;
         });
       },
       [&] {
         // Each trigger queues one pinch, so each redraw has one gesture to deliver to the input
         // callback.
         state.pending_touchpad_events->borrow()->push_back(PinchEvent{.delta = 0.1f, .phase = TouchPhase::moved});
         redraw();
       }},
      {"resize",
       [&] {
         window->on_resize([&](SizeF, float) {
           ++ran;
           window->on_resize([&](SizeF, float) { ++replaced; });
         });
       },
       [&] { SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 150)); }},
      {"moved",
       [&] {
         window->on_moved([&] {
           ++ran;
           window->on_moved([&] { ++replaced; });
         });
       },
       [&] { SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(20, 20)); }},
      {"should close",
       [&] {
         // Both callbacks answer false (++replaced < 0 is false), so WM_CLOSE never closes the
         // window in this loop.
         window->on_should_close([&] {
           ++ran;
           window->on_should_close([&] { return ++replaced < 0; });
           return false;
         });
       },
       [&] { SendMessageW(hwnd, WM_CLOSE, 0, 0); }},
      {"hover status",
       [&] {
         window->on_hover_status_change([&](bool) {
           ++ran;
           window->on_hover_status_change([&](bool) { ++replaced; });
         });
       },
       [&] { SendMessageW(hwnd, WM_MOUSELEAVE, 0, 0); }},
  };
  for (const auto& slot : slots) {
    // The counters start again for each slot.
    ran = replaced = 0;
    slot.install();
    slot.trigger();
    slot.trigger();
    // ran at 2 means the original ran on both triggers; replaced at 0 means the replacement it
    // installed never took effect.
    EXPECT_EQ(ran, 2) << slot.name;
    EXPECT_EQ(replaced, 0) << slot.name;
  }
  // The should-close slot kept the window alive through every trigger.
  EXPECT_TRUE(IsWindow(hwnd));
}

// A close that should_close refuses keeps the window and does not run on_close; an agreed close
// destroys it, and a later drop does not destroy it again or log a failure.
TEST_F(WindowProcedure, ShouldCloseAnsweringFalseKeepsTheWindow) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  HWND hwnd = window->state()->hwnd;
  bool closed = false;
  window->on_close([&] { closed = true; });
  window->on_should_close([] { return false; });
  // The procedure returns 0 for a refused close as well as for an agreed one.
  EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(closed);

  window->on_should_close([] { return true; });
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(closed);
  // The window's state records that the system window is gone, which the later drop relies on.
  EXPECT_TRUE(window->state()->native_window_destroyed);
  // The window-destroyed report takes the handle off the platform's list.
  ASSERT_TRUE(pump_until([&] {
    // The handle list is shared, so it is read under its shared lock.
    std::shared_lock lock(platform->raw_window_handles()->lock);
    return platform->raw_window_handles()->handles.empty();
  }));
  LogCapture log;
  // Dropped after the system window is already gone; the log must show no attempt to destroy or
  // hide it.
  drop(window);  // the framework lets go afterwards: no second destruction, no failure logged
  ASSERT_TRUE(settle(*platform));
  EXPECT_FALSE(log.has("Destroying the window"));
  EXPECT_FALSE(log.has("Hiding the closing window"));
}

// The devices-recreated message is acted on only when its wParam carries the window's validation
// number; a valid one rebuilds the renderer in place and owes a forced draw.
TEST_F(WindowProcedure, DevicesRecreatedOnlyWithTheRunsNumber) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  auto& state = *window->state();
  HWND hwnd = state.hwnd;
  const DirectXDevices* devices = platform->state()->devices.get();
  // The renderer's address is kept, to check that the rebuild changes that object and does not
  // replace it.
  DirectXRenderer* renderer = state.renderer.borrow()->get();

  LogCapture log;
  // Any process may send this message; with a wrong number its lParam is never read.
  EXPECT_EQ(SendMessageW(hwnd, WM_VEXA_DEVICES_RECREATED, 12345, 0x10), 0);
  EXPECT_TRUE(log.has("Wrong validation number while processing message: 1031"));
  // No forced draw is owed after the rejected message.
  EXPECT_FALSE(state.pending_forced_draw);

  EXPECT_EQ(SendMessageW(hwnd, WM_VEXA_DEVICES_RECREATED, static_cast<WPARAM>(state.validation_number),
                         reinterpret_cast<LPARAM>(devices)),
            0);
  // The same renderer object, rebuilt with the new devices.
  EXPECT_EQ(state.renderer.borrow()->get(), renderer);
  EXPECT_TRUE(renderer->skip_draws()) << "rebuilt: nothing is presented until the forced draw";
  EXPECT_TRUE(state.pending_forced_draw);
  std::vector<bool> forced;
  window->on_request_frame([&](RequestFrameOptions o) { forced.push_back(o.force_render); });
  // The redraw-now message's wParam is not looked at: a stray one costs a frame, nothing more.
  SendMessageW(hwnd, WM_VEXA_REDRAW_NOW, 12345, 0);
  // The redraw-now message ignores the wrong number and gives one frame, forced because of the
  // rebuild.
  EXPECT_EQ(forced, std::vector<bool>{true});
  EXPECT_FALSE(log.has("Wrong validation number while processing message: 1029"));
  // The forced draw turns skipping off again.
  EXPECT_FALSE(renderer->skip_draws());
}

// While an operation holds the renderer (drawing, say) a message delivered from within it must not
// resize, rebuild or unmark it under that operation: each handler and operation finds it borrowed,
// says so and leaves it alone; once it is released the same messages reach it.
TEST_F(WindowProcedure, ABorrowedRendererIsLeftAlone) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  auto& state = *window->state();
  HWND hwnd = state.hwnd;
  // The cast is done once and shared by the two senders below.
  const auto validation = static_cast<WPARAM>(state.validation_number);
  const auto devices = reinterpret_cast<LPARAM>(platform->state()->devices.get());
  std::vector<bool> forced;
  window->on_request_frame([&](RequestFrameOptions o) { forced.push_back(o.force_render); });
  auto resize = [&] { SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 250)); };
  auto redraw_now = [&] { SendMessageW(hwnd, WM_VEXA_REDRAW_NOW, validation, 0); };
  {
    // The borrow is held until the end of this block; every step runs while it is held.
    auto held = state.renderer.borrow();
    ASSERT_TRUE(held && *held);
    DirectXRenderer& renderer = **held;
    const uint32_t width = renderer.width();
    // The width must differ from the 300 that the resize asks for, or the "not resized" check
    // would prove nothing.
    ASSERT_NE(width, 300u);
    // Set so that a rebuild or a forced paint, either of which clears it, would show in the check
    // after the steps.
    renderer.set_skip_draws(true);
    struct Step {
      const char* name;
      std::function<void()> run;
    } steps[] = {
        {"WM_SIZE", resize},
        {"forced paint", redraw_now},
        {"new device set", [&] { SendMessageW(hwnd, WM_VEXA_DEVICES_RECREATED, validation, devices); }},
        {"draw", [&] { window->draw(Scene{}); }},
        {"sprite atlas", [&] { EXPECT_EQ(window->sprite_atlas(), nullptr); }},
        {"GPU specs", [&] { EXPECT_FALSE(window->gpu_specs()); }},
    };
    // Each step gets its own capture, so the count of exactly one is per step.
    for (const Step& step : steps) {
      LogCapture log;
      step.run();
      EXPECT_EQ(log.count("the renderer is already borrowed"), 1u) << step.name;
    }
    EXPECT_EQ(renderer.width(), width) << "not resized";
    EXPECT_TRUE(renderer.skip_draws()) << "neither unmarked by the forced paint nor rebuilt";
    EXPECT_FALSE(state.pending_forced_draw) << "no rebuild, so no forced draw owed";
    // The redraw-now step still ran the frame callback once, forced, even though the renderer
    // could not be reached.
    EXPECT_EQ(forced, std::vector<bool>{true}) << "the frame itself still ran";
    EXPECT_TRUE(held) << "the holder keeps its borrow";
  }
  // The borrow ended with the block; the same two messages now reach the renderer.
  LogCapture log;
  resize();
  redraw_now();
  EXPECT_FALSE(log.has("already borrowed"));
  auto renderer = state.renderer.borrow();
  ASSERT_TRUE(renderer);
  EXPECT_EQ((*renderer)->width(), 300u);
  // The forced paint turned skipping off now that the renderer could be reached.
  EXPECT_FALSE((*renderer)->skip_draws());
}

// A DPI change sets the new scale, moves the window to the suggested rectangle and reports the
// logical size at the new scale; a DPI of 0 is ignored.
TEST_F(WindowProcedure, DpiChangeRescalesAndMovesToTheSuggestedRectangle) {
  WindowsWindow* window = open(params(on_screen({300, 200})));
  ASSERT_TRUE(window);
  auto& state = *window->state();
  std::vector<std::pair<SizeF, float>> resizes;
  window->on_resize([&](SizeF size, float scale) { resizes.emplace_back(size, scale); });

  RECT suggested = window_rect(state.hwnd);
  // The suggested rectangle is a 450 by 300 client area plus the frame, in device pixels.
  suggested.right = suggested.left + 450 + state.frame_insets.dx;
  suggested.bottom = suggested.top + 300 + state.frame_insets.dy;
  // 144 DPI against the standard 96 gives a scale of 1.5.
  EXPECT_EQ(SendMessageW(state.hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
  EXPECT_EQ(state.scale_factor, 1.5f);
  EXPECT_EQ(client_rect(state.hwnd).right, 450);
  ASSERT_FALSE(resizes.empty());
  // 450 by 300 device pixels at 1.5 is 300 by 200 logical: the logical size stays what it was.
  EXPECT_EQ(resizes.back().first, (SizeF{300, 200}));
  EXPECT_EQ(resizes.back().second, 1.5f);

  // A DPI of 0 would make the scale 0 and every logical size infinite: ignored.
  resizes.clear();
  // With a wParam of 0 the scale stays at 1.5 and no resize is reported.
  EXPECT_EQ(SendMessageW(state.hwnd, WM_DPICHANGED, 0, reinterpret_cast<LPARAM>(&suggested)), 0);
  EXPECT_EQ(state.scale_factor, 1.5f);
  EXPECT_TRUE(resizes.empty());
}

// A non-zero result tells the sender that the procedure has left the early key-down to the run
// loop.
TEST_F(WindowProcedure, EarlyKeyDownIsLeftToTheRunLoop) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  EXPECT_NE(SendMessageW(window->state()->hwnd, WM_VEXA_KEYDOWN_PREDISPATCH, 'A', 0), 0);
}

// A window in front with the keyboard, as the system's move loop expects of the window it moves,
// with its own first events from the display handled: a late one would end the loop at once.
HWND bring_to_front(WindowsWindow* window, const WindowList* windows) {
  HWND hwnd = window->state()->hwnd;
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  // Waits until the window has both the foreground and the focus, as the move loop expects.
  EXPECT_TRUE(pump_until([&] { return GetForegroundWindow() == hwnd && GetFocus() == hwnd; }));
  // Handles the window's own first input events before the move loop starts.
  EXPECT_TRUE(testing::settle_input(windows));
  return hwnd;
}

// While the system's modal move loop runs, tasks from the dispatcher and frames must keep
// arriving; the test ends the loop with Escape once more than five of each have come.
TEST_F(WindowProcedure, ModalMoveLoopKeepsTasksAndFramesComing) {
  WindowsWindow* window = open(params(on_screen({300, 200})));
  ASSERT_TRUE(window);
  HWND hwnd = bring_to_front(window, platform->raw_window_handles().get());
  auto dispatcher = platform->state()->dispatcher;

  // in_loop is true only while the loop runs, so counts taken outside it do not count; loop_ended
  // stops the requeue.
  std::atomic<bool> in_loop = false, loop_ended = false;
  int frames_in_loop = 0, ticks_in_loop = 0;
  bool escaped = false;
  // Frames are counted only while the move loop runs.
  window->on_request_frame([&](RequestFrameOptions) {
    if (in_loop) ++frames_in_loop;
  });
  // The loop ends with Escape, typed once both have come a few times inside it; should they stop
  // coming, the wait for them runs out and a pool thread types it instead.
  auto escape_once = [&escaped] {
    // exchange sets the flag and returns its old value, so this path types Escape at most once.
    if (!std::exchange(escaped, true)) press_escape();
  };
  // Queues itself again each time it runs: the queue never empties while the loop lasts.
  std::function<void()> requeue = [&] {
    if (in_loop) ++ticks_in_loop;
    // More than five ticks and more than five frames must come inside the loop before Escape is
    // typed.
    if (ticks_in_loop > 5 && frames_in_loop > 5) escape_once();
    // Stops queueing once the loop has ended, so the chain stops after one more turn.
    if (!loop_ended) dispatcher->dispatch_on_main_thread(requeue, Priority::medium);
  };
  dispatcher->dispatch_on_main_thread(requeue, Priority::medium);
  // Shared, so the delayed task keeps the flag alive even if it runs after the test has returned.
  auto give_up = std::make_shared<std::atomic<bool>>(false);
  dispatcher->dispatch_after(testing::patience, [give_up] {
    // Whichever sets the flag first wins: the delayed task types Escape only if the test has not
    // already set the flag.
    if (!give_up->exchange(true)) press_escape();
  });
  in_loop = true;
  // SendMessageW runs the move loop inside this call until the loop ends.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE, 0);  // returns when the move loop ends
  in_loop = false;
  loop_ended = true;
  // false means the delayed task had not run; setting the flag now keeps it from typing Escape
  // later.
  EXPECT_FALSE(give_up->exchange(true)) << "the move loop ended only when the wait ran out";
  EXPECT_GT(ticks_in_loop, 5);
  EXPECT_GT(frames_in_loop, 5);
  EXPECT_TRUE(testing::settle_input(platform->raw_window_handles().get())) << "the Escape's release is handled";
  // The requeue's last turn reads this test's locals: it runs before they go. Its wake-up may be
  // owed to the timer, which comes after input, so the task queue is settled too.
  ASSERT_TRUE(settle(*platform));
}

TEST_F(WindowProcedure, WindowClosedInsideItsMoveLoopLeavesTheTaskQueueRunning) {
  WindowsWindow* window = open(params(on_screen({300, 200})));
  ASSERT_TRUE(window);
  HWND hwnd = bring_to_front(window, platform->raw_window_handles().get());
  auto dispatcher = platform->state()->dispatcher;

  // More work than one pass of the budget: the first pass, inside the loop, stops early. The last
  // task closes the window while its move loop runs, so the loop's end message never comes.
  auto busy = [] {
    // Each task keeps the main thread busy for 3 ms.
    auto end = std::chrono::steady_clock::now() + 3ms;
    while (std::chrono::steady_clock::now() < end) {
    }
  };
  // Eight tasks of 3 ms each come to at least 24 ms of queued work.
  for (int i = 0; i < 8; ++i) dispatcher->dispatch_on_main_thread(busy, Priority::medium);
  bool closed = false;
  dispatcher->dispatch_on_main_thread(
      [&] {
        // Drops the window while its move loop is still running.
        drop(window);
        closed = true;
        // Ends the loop should the closed window's loop still read messages.
        PostThreadMessageW(GetCurrentThreadId(), WM_KEYDOWN, VK_ESCAPE, 0);
      },
      Priority::medium);
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE, 0);  // returns when the move loop ends
  // The send has returned; waiting for the flag makes sure the closing task has run.
  ASSERT_TRUE(pump_until([&] { return closed; }));

  bool ran = false;
  // A task dispatched after the loop must still run, which shows the queue was not left stopped.
  dispatcher->dispatch_on_main_thread([&] { ran = true; }, Priority::medium);
  EXPECT_TRUE(pump_until([&] { return ran; })) << "a task dispatched after the loop runs";
}

// The window procedure's answers to the minimum size, end-of-session, foreign timer, cursor and
// settings messages.
TEST_F(WindowProcedure, SystemMessages) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  auto& state = *window->state();
  HWND hwnd = state.hwnd;

  // The minimum client size, in device pixels plus the frame.
  MINMAXINFO info{};
  // No minimum is set, so the message is left to the system.
  EXPECT_EQ(handle_min_max_info(state, reinterpret_cast<LPARAM>(&info)), std::nullopt) << "no minimum: the system's";
  // At a scale of 1, 100.7 by 50.2 becomes 100 by 50 device pixels, with the fractions cut off,
  // before the frame is added.
  state.min_size = SizeF{100.7f, 50.2f};
  ASSERT_EQ(handle_min_max_info(state, reinterpret_cast<LPARAM>(&info)), std::optional<LRESULT>(0));
  EXPECT_EQ(info.ptMinTrackSize.x, 100 + state.frame_insets.dx);
  EXPECT_EQ(info.ptMinTrackSize.y, 50 + state.frame_insets.dy);

  // 1 lets the session end.
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0), 1);
  int quits = 0;
  platform->on_quit([&] {
    ++quits;
    // false from on_quit means the procedure asks the run loop to end, by posting WM_QUIT, instead
    // of ending the process.
    return false;  // not finished: the loop is asked to end instead of the process
  });
  EXPECT_EQ(SendMessageW(hwnd, WM_ENDSESSION, FALSE, 0), 0);
  // With wParam FALSE the session is not ending, so the quit callback does not run.
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0), 0);
  EXPECT_EQ(quits, 1);
  MSG quit{};
  // The posted WM_QUIT is removed here, so it does not end the fixture's later pumping.
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  // The quit callback is cleared so it does not outlive this test's locals.
  platform->on_quit(nullptr);

  // Any timer id other than the modal-loop timer is left to the system.
  EXPECT_EQ(handle_timer(state, 7), std::nullopt) << "only the modal-loop timer is the window's";

  // The cursor: stored as it comes; absent and present swap at once, two cursors at WM_SETCURSOR.
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW), hand = LoadCursorW(nullptr, IDC_HAND);
  // A null cursor, then the same cursor again, must each be stored exactly as sent.
  for (HCURSOR cursor : {arrow, hand, static_cast<HCURSOR>(nullptr), hand}) {
    EXPECT_EQ(SendMessageW(hwnd, WM_VEXA_SET_CURSOR, 0, reinterpret_cast<LPARAM>(cursor)), 0);
    EXPECT_EQ(state.cursor, cursor);
  }

  // Wine has no UI settings: the appearance stays and nothing is reported.
  int appearance_changes = 0;
  window->on_appearance_changed([&] { ++appearance_changes; });
  LogCapture log;
  // The lParam names the color setting that changed.
  SendMessageW(hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_EQ(appearance_changes, 0);
  EXPECT_EQ(state.appearance, WindowAppearance::light);
  // The failure to read the appearance is logged, and the appearance keeps its value of light.
  EXPECT_TRUE(log.has("unable to get system appearance when handling ImmersiveColorSet"));
  EXPECT_TRUE(log.has("System settings changed: ImmersiveColorSet"));
  // With no setting named, the message still returns 0.
  EXPECT_EQ(SendMessageW(hwnd, WM_SETTINGCHANGE, 0, 0), 0) << "no setting named";
}

// Activating the window reports the modifier state at once and forgets the last reported
// modifiers; the active-state changes arrive later by tasks, and deactivation shows a hidden
// cursor again.
TEST_F(WindowProcedure, ActivationReportsModifiersAndStatus) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  auto& state = *window->state();
  std::vector<PlatformInput> events;
  std::vector<bool> statuses;
  window->on_input([&](PlatformInput e) {
    events.push_back(std::move(e));
    return true;
  });
  window->on_active_status_change([&](bool active) { statuses.push_back(active); });
  // The activation at creation, and any late one from the display, is reported first.
  ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == state.hwnd && GetFocus() == state.hwnd; }));
  // The activation at creation is settled and its reports cleared, so only the messages below are
  // counted.
  ASSERT_TRUE(testing::settle_input(platform->raw_window_handles().get()));
  ASSERT_TRUE(settle(*platform));
  statuses.clear();
  events.clear();
  // A state in which shift was last reported, and the cursor is hidden, before activation.
  state.last_reported_modifiers = Modifiers{.shift = true};
  state.cursor_visible->store(false);

  // Sent directly, so the input callback's report happens inside this call.
  SendMessageW(state.hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ModifiersChangedEvent>(events[0]));
  EXPECT_FALSE(state.last_reported_modifiers) << "forgotten: the next key reports afresh";
  EXPECT_TRUE(statuses.empty()) << "reported by a task, not inside the message";
  SendMessageW(state.hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_TRUE(state.cursor_visible->load()) << "a hidden cursor comes back";
  // Both changes arrive in order, true then false, from tasks run by the pump.
  ASSERT_TRUE(pump_until([&] { return statuses.size() == 2; }));
  EXPECT_EQ(statuses, (std::vector<bool>{true, false}));
}

// ---- the close sequence -------------------------------------------------------------------------------

using WindowClose = WindowFixture;

// Dropping a window hides it at once; destroying it follows on a later turn, with on_close called
// once, no hidden report, the handle taken off the platform's list, and no state left for the
// HWND.
TEST_F(WindowClose, DroppingHidesAtOnceAndDestroysOnTheNextTurn) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  // The state's HWND is still read after the window is dropped.
  auto state = window->state();
  HWND hwnd = state->hwnd;
  std::vector<bool> hidden;
  int closes = 0;
  window->on_hidden_status_change([&](bool h) { hidden.push_back(h); });
  window->on_close([&] { ++closes; });

  drop(window);
  // The window still exists when the drop returns.
  EXPECT_TRUE(IsWindow(hwnd)) << "destroyed by a task, not inside the drop";
  ASSERT_TRUE(pump_until([&] { return !IsWindow(hwnd); }));
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(hidden.empty()) << "the hide of a closing window is not reported";
  ASSERT_TRUE(pump_until([&] {
    std::shared_lock lock(platform->raw_window_handles()->lock);
    return platform->raw_window_handles()->handles.empty();
  }));
  // No window state can be found for the destroyed handle.
  EXPECT_EQ(window_state(hwnd), nullptr);
}

// Flashing the inactive window and asking the active one to flash both complete with no error
// lines and no flash lines logged.
TEST_F(WindowClose, FlashingAnInactiveWindowLogsNoFailure) {
  WindowsWindow* a = open(params(on_screen({200, 150}), "A"));
  WindowsWindow* b = open(params(on_screen({200, 150}), "B"), WindowId{2});
  ASSERT_TRUE(a && b);
  // b is made active, so only a counts as inactive.
  SetActiveWindow(b->state()->hwnd);
  LogCapture log;
  a->flash_if_inactive();
  b->flash_if_inactive();  // the active window: nothing
  ASSERT_TRUE(settle(*platform));
  EXPECT_EQ(log.count("Flash"), 0u);
  // Each captured line is checked, and any line at error level is printed.
  for (const auto& line : log.lines()) EXPECT_NE(line.level, log::Level::error) << line.message;
}

// ---- displays -----------------------------------------------------------------------------------------

TEST(WindowDisplays, TheRealDisplay) {
  // The library's displays must match what the system reports for the primary monitor.
  auto displays = all_displays();
  ASSERT_FALSE(displays.empty());
  auto primary = primary_display();
  ASSERT_TRUE(primary);
  // The primary monitor contains the point (0, 0), so MONITOR_DEFAULTTOPRIMARY returns it.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  // The display's id is the HMONITOR as an integer.
  EXPECT_EQ(primary->id(), reinterpret_cast<uintptr_t>(monitor));
  MONITORINFOEXW info{};
  // The extended structure needs its own size set, so that GetMonitorInfoW fills in the device
  // name.
  info.cbSize = monitor_info_size;
  ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
  EXPECT_EQ(primary->physical_bounds.size.width, info.rcMonitor.right - info.rcMonitor.left);
  // The logical width is the device width divided by the display's scale factor.
  EXPECT_EQ(primary->bounds().size.width, static_cast<float>(info.rcMonitor.right - info.rcMonitor.left) /
                                              primary->scale_factor);
  EXPECT_EQ(primary->display_uuid, display_uuid_for_device(info.szDevice));
  // all_displays lists the primary display first.
  EXPECT_EQ(displays[0]->id(), primary->id());
  // The debug text names the WindowsDisplay type.
  EXPECT_NE(primary->fmt_debug().find("WindowsDisplay"), std::string::npos);
}

}  // namespace
}  // namespace vexa::windows

// A whole shift on the real Windows stack: the till's window made by the Windows platform (window
// procedure, Direct3D renderer, DirectWrite text) with PosApp in the kit's root, against the demo
// restaurant. The UI thread runs the program's own message loop; a second thread works the till as
// staff do, with real mouse and keyboard input through SendInput at the places the frame's element
// records give, typing straight after the click that focuses an input, and reads what the screen
// says from the same records. After each step it reads the window's pixels off the screen: the
// frame is not blank and has changed where the step changed it.
//
// The restaurant's port comes from the CTest fixture's port file (SORVANE_SHIFT_RESTAURANT_PORT_FILE).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/icon_assets.h"
#include "input_test_support.h"
#include "till_input.h"
#include "till_on_windows.h"
#include "app/pos_app.h"
#include "app/till_window.h"
#include "vexa-kit/kit.h"
#include "vexa-pre-windows/windows_platform.h"
#include "vexa/app.h"
#include "vexa/window.h"
#include "win32/text.h"

namespace sorvane::testing {
namespace {

using namespace std::chrono_literals;
using vexa::ElementRecord;

constexpr const char* demo_email = "staff@demo.test";
constexpr const char* demo_password = "demo";
// How long one step may take before it counts as a fault: a sign-in under Wine fetches the menu
// and its photos, on a machine busy with other work.
constexpr auto step_timeout = patience;
// Fewer changed pixels than this in an element is no visible change (a caret's blink, a hover).
constexpr size_t min_changed_pixels = 20;

// The window's client area as the screen shows it, 0x00RRGGBB a pixel, rows top to bottom.
struct ScreenFrame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
  // Distinct colours in the frame (up to `enough`): a blank frame has one.
  size_t colours(size_t enough = 64) const {
    std::set<uint32_t> seen;
    for (size_t i = 0; i < pixels.size() && seen.size() < enough; i += 7) seen.insert(pixels[i] & 0xFFFFFF);
    return seen.size();
  }
};

ScreenFrame read_screen(HWND hwnd) {
  ScreenFrame frame;
  RECT client{};
  GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  frame.width = client.right;
  frame.height = client.bottom;
  if (frame.width <= 0 || frame.height <= 0) return frame;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = frame.width;
  info.bmiHeader.biHeight = -frame.height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, frame.width, frame.height, screen, origin.x, origin.y, SRCCOPY)) {
      GdiFlush();
      const auto* p = static_cast<const uint32_t*>(bits);
      frame.pixels.assign(p, p + static_cast<size_t>(frame.width) * frame.height);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return frame;
}

// Pixels that differ between two frames inside `bounds` (client pixels).
size_t changed_pixels(const ScreenFrame& a, const ScreenFrame& b, const vexa::BoundsF& bounds) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty() || b.pixels.empty()) return 0;
  const int left = std::clamp(static_cast<int>(bounds.origin.x), 0, a.width);
  const int top = std::clamp(static_cast<int>(bounds.origin.y), 0, a.height);
  const int right = std::clamp(static_cast<int>(bounds.origin.x + bounds.size.width), 0, a.width);
  const int bottom = std::clamp(static_cast<int>(bounds.origin.y + bounds.size.height), 0, a.height);
  size_t changed = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) changed += a.at(x, y) != b.at(x, y);
  }
  return changed;
}

// ---- real input ---------------------------------------------------------------------------------

HWND till_window_of_thread(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(
      thread,
      [](HWND hwnd, LPARAM out) {
        wchar_t name[64]{};
        GetClassNameW(hwnd, name, 64);
        if (std::wstring_view(name) == L"Vaq::Window" && IsWindowVisible(hwnd)) {
          *reinterpret_cast<HWND*>(out) = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// ---- the till on screen, seen from the driving thread ---------------------------------------------

// What the last frame drew, copied on the UI thread.
struct Seen {
  std::vector<ElementRecord> records;
  float scale = 1;

  std::optional<ElementRecord> find(std::string_view id) const {
    for (const ElementRecord& r : records) {
      if (r.id == id) return r;
    }
    return std::nullopt;
  }
  // Texts drawn inside the element with `id`.
  std::vector<std::string> texts_inside(std::string_view id) const {
    std::vector<std::string> out;
    auto outer = find(id);
    if (!outer) return out;
    const vexa::BoundsF& o = outer->bounds;
    for (const ElementRecord& r : records) {
      if (r.kind == "text" && o.contains(r.bounds.origin) && r.bounds.right() <= o.right() + 0.5f &&
          r.bounds.bottom() <= o.bottom() + 0.5f) {
        out.push_back(r.text);
      }
    }
    return out;
  }
  // What the element with `id` says: its own text, else the texts drawn inside it.
  std::string text_of(std::string_view id) const {
    auto found = find(id);
    if (!found) return "(no " + std::string(id) + ")";
    if (!found->text.empty()) return found->text;
    std::string all;
    for (const auto& t : texts_inside(id)) all += (all.empty() ? "" : " ") + t;
    return all;
  }
  bool says(std::string_view id, std::string_view text) const {
    return text_of(id) == text || std::ranges::count(texts_inside(id), text) > 0;
  }
  bool shows_text(std::string_view text) const {
    return std::ranges::any_of(records, [&](const ElementRecord& r) { return r.kind == "text" && r.text == text; });
  }
  std::string notice() const { return find("toast-text") ? text_of("toast-text") : std::string("(no notice)"); }
};

class TillOnScreen {
 public:
  // `pos` is read on the UI thread only.
  TillOnScreen(vexa::App& app, vexa::WindowId window, const vexa::Entity<PosApp>* pos, DWORD ui_thread)
      : app_(&app), window_(window), pos_(pos), ui_thread_(ui_thread) {}

  // Runs `fn` on the UI thread between two messages and hands its answer back; none when the UI
  // thread does not come round to it in time.
  template <class F>
  auto on_ui(F fn, std::chrono::milliseconds timeout = patience) -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    auto answer = std::make_shared<std::promise<R>>();
    auto future = answer->get_future();
    app_->foreground_executor().dispatch([fn = std::move(fn), answer] { answer->set_value(fn()); });
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the loop ended and dropped the step unrun
    }
  }

  Seen seen() {
    vexa::App* app = app_;
    vexa::WindowId id = window_;
    auto copy = on_ui([app, id] {
      Seen s;
      if (vexa::Window* w = app->window(id)) {
        s.records = w->rendered_elements();
        s.scale = w->scale_factor();
      }
      return s;
    });
    return copy.value_or(Seen{});
  }

  // Polls what the screen shows until `done` holds; the UI thread keeps pumping its messages
  // meanwhile. The last look is left in `last`.
  bool wait_until(const std::function<bool(const Seen&)>& done, std::chrono::milliseconds timeout = step_timeout) {
    return poll(
        [&] {
          last = seen();
          return done(last);
        },
        timeout);
  }
  bool wait_for_element(std::string_view id) {
    return wait_until([&](const Seen& s) { return s.find(id).has_value(); });
  }
  bool wait_for_notice(std::string_view text) {
    return wait_until([&](const Seen& s) { return s.notice() == text; });
  }

  HWND hwnd() {
    if (!hwnd_) hwnd_ = till_window_of_thread(ui_thread_);
    return hwnd_;
  }

  // Brings the window to the front with the keyboard focus, as a person clicking into it would. The
  // window's own first events from the display (its late enter and focus events under Wine) are
  // handled by the time a click's pointer rests in it.
  bool bring_to_front() {
    HWND h = hwnd();
    if (!h) return false;
    (void)on_ui([h] {
      SetForegroundWindow(h);
      SetFocus(h);
      return true;
    });
    return poll([&] { return on_ui([h] { return GetForegroundWindow() == h && GetFocus() == h; }).value_or(false); });
  }

  // A real click in the middle of the element with `id` as the last frame placed it.
  ::testing::AssertionResult click(std::string_view id) {
    POINT client{};
    if (auto reached = reach(id, client); !reached) return reached;
    if (auto pointed = point_at(*app_, window_, hwnd(), client); !pointed) return pointed;
    press_left();
    return ::testing::AssertionSuccess();
  }

  // The client point in the middle of the element with `id` as the last frame placed it. Other
  // programs on the test desktop may open windows of their own meanwhile: waits until the till's
  // window is the one under that point.
  ::testing::AssertionResult reach(std::string_view id, POINT& client) {
    if (!wait_for_element(id)) {
      return ::testing::AssertionFailure() << "no element " << id << " on screen; the notice: " << last.notice();
    }
    const vexa::PointF centre = last.find(id)->bounds.center();
    client = POINT{static_cast<LONG>(centre.x * last.scale), static_cast<LONG>(centre.y * last.scale)};
    POINT screen = client;
    ClientToScreen(hwnd(), &screen);
    if (!poll([&] { return GetAncestor(WindowFromPoint(screen), GA_ROOT) == hwnd(); })) {
      return ::testing::AssertionFailure() << "another window covers " << id;
    }
    return ::testing::AssertionSuccess();
  }

  // Clicks the input and types the text straight after the click, as staff do; waits until the
  // input holds it. With `busy`, the UI thread is held busy while the click and the keys arrive, so
  // no frame comes between them; the pointer comes to rest on the input before.
  ::testing::AssertionResult type_into(std::string_view id, InputHandle PosApp::*input, std::string_view text,
                                       bool busy = false) {
    POINT client{};
    if (auto reached = reach(id, client); !reached) return reached;
    // Keys go to the foreground window: a window another program opened may have taken it.
    HWND h = hwnd();
    if (!poll([&] { return GetForegroundWindow() == h; })) {
      return ::testing::AssertionFailure() << "the till window lost the keyboard before typing into " << id;
    }
    if (auto pointed = point_at(*app_, window_, h, client); !pointed) return pointed;
    std::optional<UiThreadHold> hold;
    if (busy && !hold.emplace(*app_).held()) return ::testing::AssertionFailure() << "the UI thread never came round";
    press_left();
    if (auto typed = send_text(text); !typed) return typed;
    hold.reset();
    vexa::App* app = app_;
    vexa::WindowId window = window_;
    const vexa::Entity<PosApp>* pos = pos_;
    auto value_now = [&] {
      return on_ui([app, pos, input] { return (pos->read(*app).*input).read(*app).value(); }).value_or("");
    };
    if (!poll([&] { return value_now() == text; })) {
      bool focused = on_ui([app, window, pos, input] {
                       vexa::Window* w = app->window(window);
                       return w && (pos->read(*app).*input).read(*app).is_focused(*w);
                     }).value_or(false);
      return ::testing::AssertionFailure() << id << " holds \"" << value_now() << "\" after typing \"" << text
                                           << "\"" << (focused ? "" : " (the click gave it no focus)");
    }
    return ::testing::AssertionSuccess();
  }

  // Asks `done` every few milliseconds until it holds or the step's time is up.
  static bool poll(const std::function<bool()>& done, std::chrono::milliseconds timeout = step_timeout) {
    return eventually(done, timeout);
  }

  // The window's pixels once the screen has caught up with the last frame: read again until two
  // reads in a row agree on a picture that is not a single colour (a window not yet presented), or
  // until the time is up.
  ScreenFrame screen() {
    return settled_screen([](const ScreenFrame& frame) { return frame.colours() > 1; });
  }
  // The same once the element `changed_id` looks different from `before`: the screen may show a
  // frame a little after the element records that describe it.
  ScreenFrame screen_after(const ScreenFrame& before, std::string_view changed_id) {
    const vexa::BoundsF region = client_bounds(changed_id);
    return settled_screen([&](const ScreenFrame& frame) {
      return frame.colours() > 1 && changed_pixels(before, frame, region) > min_changed_pixels;
    });
  }

  // Client pixels of an element's bounds.
  vexa::BoundsF client_bounds(std::string_view id) {
    auto found = last.find(id);
    if (!found) return {};
    const vexa::BoundsF& b = found->bounds;
    return {{b.origin.x * last.scale, b.origin.y * last.scale}, {b.size.width * last.scale, b.size.height * last.scale}};
  }

  void quit() {
    vexa::App* app = app_;
    if (!on_ui([app] {
          app->quit();
          return true;
        })) {
      // The UI thread is stuck: end its loop from outside so the test reports instead of hanging.
      PostThreadMessageW(ui_thread_, WM_QUIT, 0, 0);
    }
  }

  Seen last;

 private:
  ScreenFrame settled_screen(const std::function<bool(const ScreenFrame&)>& ready) {
    ScreenFrame before = read_screen(hwnd());
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
      std::this_thread::sleep_for(50ms);
      ScreenFrame now = read_screen(hwnd());
      if ((now.pixels == before.pixels && ready(now)) || std::chrono::steady_clock::now() > end) return now;
      before = std::move(now);
    }
  }

  vexa::App* app_;
  vexa::WindowId window_;
  const vexa::Entity<PosApp>* pos_;
  DWORD ui_thread_;
  HWND hwnd_ = nullptr;
};

// ---- the shift ------------------------------------------------------------------------------------

// Checks one step's picture: the frame is not blank, and the element `changed_id` looks different
// from the frame before the step.
void expect_frame_changed(TillOnScreen& till, const ScreenFrame& before, const ScreenFrame& after,
                          std::string_view changed_id, std::string_view step) {
  ASSERT_FALSE(after.pixels.empty()) << step << ": the window's pixels could not be read";
  EXPECT_GT(after.colours(), 8u) << step << ": the frame is blank";
  const vexa::BoundsF region = till.client_bounds(changed_id);
  EXPECT_GT(region.size.width * region.size.height, 0) << step << ": no element " << changed_id;
  EXPECT_GT(changed_pixels(before, after, region), min_changed_pixels) << step << ": " << changed_id << " looks as it did before";
}

void work_a_shift(TillOnScreen& till) {
  ASSERT_TRUE(till.wait_for_element("sign-in-screen")) << "the sign-in screen never appeared";
  ASSERT_TRUE(till.bring_to_front()) << "the till window did not come to the front";
  ScreenFrame frame = till.screen();
  ASSERT_FALSE(frame.pixels.empty()) << "the window's pixels could not be read";
  EXPECT_GT(frame.colours(), 8u) << "the sign-in frame is blank";

  // Sign in: e-mail, password, Enter.
  ASSERT_TRUE(till.type_into("email-input", &PosApp::email_input, demo_email));
  ASSERT_TRUE(till.type_into("password-input", &PosApp::password_input, demo_password));
  send_key(VK_RETURN);
  ASSERT_TRUE(till.wait_for_element("main-screen")) << "no main screen after Enter: " << till.last.notice();
  ASSERT_TRUE(till.wait_until([](const Seen& s) { return s.says("menu-heading", "All dishes"); }));
  EXPECT_TRUE(till.last.says("drawer-chip", "Drawer closed"));
  ScreenFrame signed_in = till.screen_after(frame, "main-screen");
  expect_frame_changed(till, frame, signed_in, "main-screen", "signing in");

  // Open the drawer with a float of 100.
  ASSERT_TRUE(till.click("rail-drawer"));
  ASSERT_TRUE(till.wait_until([](const Seen& s) { return s.shows_text("The drawer is closed"); }));
  ASSERT_TRUE(till.type_into("opening-float-input", &PosApp::opening_float_input, "100"));
  ASSERT_TRUE(till.click("open-shift"));
  ASSERT_TRUE(till.wait_for_notice("Shift opened. Cash may be taken.")) << till.last.notice();
  ASSERT_TRUE(till.wait_until([](const Seen& s) { return s.says("drawer-chip", "Drawer open"); }));
  ScreenFrame drawer_open = till.screen_after(signed_in, "drawer-chip");
  expect_frame_changed(till, signed_in, drawer_open, "drawer-chip", "opening the drawer");

  // A dish, and a dish with a modifier chosen in the picker.
  ASSERT_TRUE(till.click("item-101"));
  ASSERT_TRUE(till.wait_until([](const Seen& s) { return s.says("order-subtitle", "1 item"); }))
      << till.last.text_of("order-subtitle");
  ASSERT_TRUE(till.click("item-201"));
  ASSERT_TRUE(till.wait_for_element("picker"));
  ASSERT_TRUE(till.click("modifier-22"));
  ASSERT_TRUE(till.wait_until([](const Seen& s) { return s.text_of("pick-add") == "Add to order \u00B7 16.30 EUR"; }))
      << till.last.text_of("pick-add");
  ASSERT_TRUE(till.click("pick-add"));
  ASSERT_TRUE(till.wait_until([](const Seen& s) { return s.text_of("subtotal") == "22.80 EUR"; }))
      << till.last.text_of("subtotal");
  EXPECT_EQ(till.last.text_of("order-subtitle"), "2 items");
  ScreenFrame rung_up = till.screen_after(drawer_open, "subtotal");
  expect_frame_changed(till, drawer_open, rung_up, "subtotal", "ringing up");

  // Send it to the kitchen.
  ASSERT_TRUE(till.click("place-order"));
  ASSERT_TRUE(till.wait_for_notice("Order A-1003 sent to the kitchen.")) << till.last.notice();
  ASSERT_TRUE(till.wait_until([](const Seen& s) { return s.text_of("amount-due") == "22.80 EUR"; }));
  EXPECT_EQ(till.last.text_of("order-title"), "Order A-1003");
  ScreenFrame sent = till.screen_after(rung_up, "order-title");
  expect_frame_changed(till, rung_up, sent, "order-title", "sending");

  // Pay with 150 typed into the cash input while the UI thread is busy: every digit lands, so the
  // change is right; then a new order begins.
  ASSERT_TRUE(till.type_into("cash-input", &PosApp::cash_input, "150", true));
  ASSERT_TRUE(till.click("pay-cash"));
  ASSERT_TRUE(till.wait_for_notice("Paid in full. Change due: 127.20 EUR.")) << till.last.notice();
  ASSERT_TRUE(till.wait_until([](const Seen& s) { return s.text_of("order-title") == "Current order"; }));
  ScreenFrame paid = till.screen_after(sent, "order-title");
  expect_frame_changed(till, sent, paid, "order-title", "paying");

  // Close the drawer with the float and the cash taken.
  ASSERT_TRUE(till.click("rail-drawer"));
  ASSERT_TRUE(till.wait_until([](const Seen& s) { return s.says("drawer", "122.80 EUR"); }))
      << "the drawer does not expect 122.80 EUR";
  ASSERT_TRUE(till.type_into("counted-cash-input", &PosApp::counted_cash_input, "122.80"));
  ASSERT_TRUE(till.click("close-shift"));
  ASSERT_TRUE(till.wait_for_notice("Shift closed. The drawer balances.")) << till.last.notice();
  ASSERT_TRUE(till.wait_until([](const Seen& s) { return s.says("drawer-chip", "Drawer closed"); }));
  ScreenFrame closed = till.screen_after(paid, "drawer-chip");
  expect_frame_changed(till, paid, closed, "drawer-chip", "closing the drawer");
}

TEST(RealStack, AWholeShiftWithRealInputOnTheTillWindow) {
  const std::optional<std::string> origin = fake_restaurant_origin("SORVANE_SHIFT_RESTAURANT_PORT_FILE");
  ASSERT_TRUE(origin) << "the fake restaurant's port file";

  // The till's own settings go to a fresh folder of this run (a settings file left from an earlier
  // run would remember the e-mail).
  TempAppData app_data("sorvane-real-stack");
  std::unique_ptr<vexa::App> owned_app = till_app(*origin);
  ASSERT_TRUE(owned_app);
  vexa::App& app = *owned_app;

  std::thread driver;
  std::string launch_failure;
  vexa::Entity<PosApp> pos;
  app.run([&](vexa::App& launched) {
    vexa::kit::init(launched);
    auto opened = vexa::kit::open_window_in_root(launched, till_window_options(launched), [&](vexa::Window& window, vexa::App& cx) {
      pos = cx.new_entity<PosApp>([&](vexa::Context<PosApp>& pcx) { return PosApp::create(window, pcx); });
      return vexa::AnyView::from(pos);
    });
    if (!opened) {
      launch_failure = opened.error().to_string();
      launched.quit();
      return;
    }
    driver = std::thread([&app, &pos, window = *opened, ui_thread = GetCurrentThreadId()] {
      TillOnScreen till(app, window, &pos, ui_thread);
      work_a_shift(till);
      till.quit();
    });
  });
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(launch_failure.empty()) << "the till window did not open: " << launch_failure;
}

}  // namespace
}  // namespace sorvane::testing

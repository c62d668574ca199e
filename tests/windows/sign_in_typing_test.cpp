// Signing in on the real Windows platform: the till's window with PosApp in the kit's root, the
// fake restaurant program behind it (its port comes from the CTest fixture's port file), and only
// real input: a click at an input's bounds focuses it, keys typed through SendInput straight after
// the click (with scan codes, Shift held for the characters that need it) fill it, and Enter in the
// password signs in, also when the UI thread is busy as the click and keys arrive.
// The message loop runs on the test's thread; a driver thread sends the input and reads the till's
// state through the UI thread's task queue. Every wait has a time-out.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/icon_assets.h"
#include "input_test_support.h"
#include "till_input.h"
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

// The account of the fake restaurant program's demo face.
constexpr const char* demo_email = "staff@demo.test";
constexpr const char* demo_password = "demo";

std::optional<std::string> fake_restaurant_origin() {
  const char* file = std::getenv("SORVANE_FAKE_RESTAURANT_PORT_FILE");
  if (file == nullptr) return std::nullopt;
  std::ifstream in(file);
  int port = 0;
  if (!(in >> port) || port <= 0) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(port);
}

// ---- real input ---------------------------------------------------------------------------------

// A left click at a client point (device pixels) of `hwnd`.
void click_at(HWND hwnd, POINT client) {
  ClientToScreen(hwnd, &client);
  INPUT in[3]{};
  in[0].type = INPUT_MOUSE;
  in[0].mi.dx = static_cast<LONG>(client.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1));
  in[0].mi.dy = static_cast<LONG>(client.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1));
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].type = INPUT_MOUSE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[2].type = INPUT_MOUSE;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(3, in, sizeof(INPUT));
}

// ---- the till, seen from the driver thread ------------------------------------------------------

// Asks `ask` on the driver thread until it answers true or `timeout` passes.
bool eventually(const std::function<bool()>& ask, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!ask()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class Till {
 public:
  Till(vexa::App& app, vexa::Entity<PosApp> pos, vexa::WindowId window)
      : app_(app), pos_(std::move(pos)), window_(window) {}

  vexa::App& app() { return app_; }

  // `read(App&)` on the UI thread, between messages; none when it does not run in time.
  template <class F>
  auto on_ui(F read) -> std::optional<std::invoke_result_t<F&, vexa::App&>> {
    using R = std::invoke_result_t<F&, vexa::App&>;
    auto answer = std::make_shared<std::promise<R>>();
    auto future = answer->get_future();
    app_.foreground_executor().dispatch([answer, read, &app = app_]() mutable { answer->set_value(read(app)); });
    if (future.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  // The centre of the element `id` in the last frame, client device pixels.
  std::optional<POINT> centre_of(const std::string& id) {
    return on_ui([this, id](vexa::App& app) -> std::optional<POINT> {
             vexa::Window* window = app.window(window_);
             if (!window) return std::nullopt;
             for (const vexa::ElementRecord& r : window->rendered_elements()) {
               if (r.id != id) continue;
               vexa::PointF c = r.bounds.center();
               return POINT{static_cast<LONG>(c.x * window->scale_factor()),
                            static_cast<LONG>(c.y * window->scale_factor())};
             }
             return std::nullopt;
           })
        .value_or(std::nullopt);
  }
  bool shows(const std::string& id) { return centre_of(id).has_value(); }

  std::string text_of(InputHandle PosApp::*input) {
    return on_ui([this, input](vexa::App& app) { return (pos_.read(app).*input).read(app).value(); })
        .value_or("(the UI thread did not answer)");
  }
  bool signed_in() {
    return on_ui([this](vexa::App& app) { return pos_.read(app).bootstrap.has_value(); }).value_or(false);
  }
  std::string notice() {
    return on_ui([this](vexa::App& app) {
             const PosApp& p = pos_.read(app);
             return p.toast ? p.toast->text : std::string("(no notice)");
           })
        .value_or("(the UI thread did not answer)");
  }

 private:
  vexa::App& app_;
  vexa::Entity<PosApp> pos_;
  vexa::WindowId window_;
};

// A settings folder of this run, set as APPDATA while alive.
class TempAppData {
 public:
  TempAppData() {
    wchar_t temp[MAX_PATH]{};
    GetTempPathW(MAX_PATH, temp);
    path_ = std::filesystem::path(temp) / ("sorvane-typing-test-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(path_);
    SetEnvironmentVariableW(L"APPDATA", path_.wstring().c_str());
  }
  ~TempAppData() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

// ---- the test -----------------------------------------------------------------------------------

// The driver's steps; answers at the first step that fails.
void sign_in_by_typing(Till& till, HWND hwnd) {
  std::optional<POINT> email;
  ASSERT_TRUE(eventually([&] { return (email = till.centre_of("email-input")).has_value(); }))
      << "the sign-in screen is drawn";
  // Typed straight after the click that focuses the input, as staff type.
  click_at(hwnd, *email);
  ASSERT_TRUE(send_text(demo_email));
  EXPECT_TRUE(eventually([&] { return till.text_of(&PosApp::email_input) == demo_email; }))
      << "typed: " << till.text_of(&PosApp::email_input);
  EXPECT_FALSE(till.signed_in()) << "nothing signs in before Enter";

  // The password and Enter arrive together with the click while the UI thread is busy: the
  // characters are handled before any frame shows the password input focused, and the Enter after
  // them signs in with the whole password or the fake restaurant refuses it.
  std::optional<POINT> password = till.centre_of("password-input");
  ASSERT_TRUE(password);
  ASSERT_TRUE(hold_ui_thread(till.app())) << "the UI thread never came round";
  click_at(hwnd, *password);
  ASSERT_TRUE(send_text(demo_password));
  send_key(VK_RETURN);
  ASSERT_TRUE(eventually([&] { return till.signed_in(); }, 30s))
      << till.notice() << "; the password input holds " << till.text_of(&PosApp::password_input).size()
      << " characters";
  EXPECT_EQ(till.text_of(&PosApp::email_input), demo_email) << "typing into the password left the e-mail alone";
  EXPECT_TRUE(eventually([&] { return till.shows("main-screen"); })) << "the main screen is drawn after signing in";
}

TEST(TillOnWindows, TypingIntoTheSignInInputsAndEnterSignsIn) {
  std::optional<std::string> origin = fake_restaurant_origin();
  ASSERT_TRUE(origin) << "the fake restaurant's port file (SORVANE_FAKE_RESTAURANT_PORT_FILE)";
  TempAppData app_data;
  SetEnvironmentVariableW(L"SORVANE_URL", win32::to_wide(*origin).c_str());
  SetEnvironmentVariableW(L"VEXA_DISABLE_DIRECT_COMPOSITION", L"1");

  auto platform = vexa::windows::create_platform();
  ASSERT_TRUE(platform) << platform.error().to_string();
  vexa::App app(std::shared_ptr<vexa::Platform>(std::move(*platform)));
  app.set_asset_source(std::make_shared<IconAssets>());

  std::thread driver;
  std::atomic<bool> opened = false;
  app.run([&](vexa::App& app) {
    vexa::kit::init(app);
    vexa::Entity<PosApp> pos;
    auto window = vexa::kit::open_window_in_root(app, till_window_options(app), [&](vexa::Window& w, vexa::App& a) {
      pos = a.new_entity<PosApp>([&](vexa::Context<PosApp>& cx) { return PosApp::create(w, cx); });
      return vexa::AnyView::from(pos);
    });
    if (!window) {
      ADD_FAILURE() << window.error().to_string();
      app.quit();
      return;
    }
    opened = true;
    driver = std::thread([&app, pos, id = *window] {
      Till till(app, pos, id);
      HWND hwnd = nullptr;
      for (int i = 0; i < 500 && !hwnd; ++i, std::this_thread::sleep_for(10ms)) {
        hwnd = FindWindowW(L"Vaq::Window", win32::to_wide(till_window_title).c_str());
      }
      if (!hwnd) {
        ADD_FAILURE() << "no till window";
      } else {
        SetForegroundWindow(hwnd);
        sign_in_by_typing(till, hwnd);
      }
      app.quit();
    });
  });
  if (driver.joinable()) driver.join();
  EXPECT_TRUE(opened);
}

}  // namespace
}  // namespace sorvane::testing

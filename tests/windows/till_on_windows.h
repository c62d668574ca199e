// Shared by the till's tests on the real Windows platform: the fake restaurant program's address
// (its port comes from the CTest fixture's port file), a settings folder of the run, waiting with a
// time-out, reading the till on the UI thread, and the till itself: its window with PosApp in the
// kit's root, the message loop on the test's thread and a driver thread that does the test's steps.
#pragma once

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

#include "app/icon_assets.h"
#include "app/pos_app.h"
#include "app/till_window.h"
#include "platform_test_support.h"
#include "vexa-kit/kit.h"
#include "vexa-pre-windows/windows_platform.h"
#include "vexa/app.h"
#include "vexa/window.h"
#include "win32/text.h"

namespace sorvane::testing {

using namespace std::chrono_literals;
using vexa::windows::testing::patience;

// The address of the fake restaurant whose port file the environment variable `port_file` names.
inline std::optional<std::string> fake_restaurant_origin(const char* port_file = "SORVANE_FAKE_RESTAURANT_PORT_FILE") {
  const char* file = std::getenv(port_file);
  if (file == nullptr) return std::nullopt;
  std::ifstream in(file);
  int port = 0;
  if (!(in >> port) || port <= 0) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(port);
}

// Asks `ask` on the driver thread until it answers true or `timeout` passes.
inline bool eventually(const std::function<bool()>& ask, std::chrono::milliseconds timeout = patience) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!ask()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// `read(App&)` on the UI thread, between messages; none when it does not run in time.
template <class F>
auto on_ui(vexa::App& app, F read) -> std::optional<std::invoke_result_t<F&, vexa::App&>> {
  using R = std::invoke_result_t<F&, vexa::App&>;
  auto answer = std::make_shared<std::promise<R>>();
  auto future = answer->get_future();
  app.foreground_executor().dispatch([answer, read, &app]() mutable { answer->set_value(read(app)); });
  if (future.wait_for(patience) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// A settings folder of this run, set as APPDATA while alive; empty at the start, whatever an earlier
// process of the same id left.
class TempAppData {
 public:
  explicit TempAppData(std::string_view name) {
    wchar_t temp[MAX_PATH]{};
    GetTempPathW(MAX_PATH, temp);
    path_ = std::filesystem::path(temp) / (std::string(name) + "-" + std::to_string(GetCurrentProcessId()));
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_);
    // The till reads APPDATA through the C runtime's copy of the environment, which
    // SetEnvironmentVariableW leaves as it was: a later test would find the first one's settings.
    _wputenv_s(L"APPDATA", path_.wstring().c_str());
  }
  ~TempAppData() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

// Points the till at the fake restaurant `origin` (Wine has no DirectComposition) and makes its
// application on the real platform with the till's icons; null, with the test failed, when the
// platform does not open.
inline std::unique_ptr<vexa::App> till_app(const std::string& origin) {
  SetEnvironmentVariableW(L"SORVANE_URL", win32::to_wide(origin).c_str());
  SetEnvironmentVariableW(L"VEXA_DISABLE_DIRECT_COMPOSITION", L"1");
  auto platform = vexa::windows::create_platform();
  if (!platform) {
    ADD_FAILURE() << platform.error().to_string();
    return nullptr;
  }
  auto app = std::make_unique<vexa::App>(std::shared_ptr<vexa::Platform>(std::move(*platform)));
  app->set_asset_source(std::make_shared<IconAssets>());
  app->set_records_elements(true);  // the tests find what they click by the drawn elements
  return app;
}

// What the driver thread does with the till: its application, its PosApp and its window.
using TillDriver = std::function<void(vexa::App&, const vexa::Entity<PosApp>&, vexa::WindowId, HWND)>;

// Whether the till window is in front with the keyboard focus; brings it there when not, as staff
// click into a window before typing. Keys typed while the window is in front without the focus
// come as system keys and give no text: under Wine a freshly shown window gets its focus from the
// display's focus event, which a busy machine hands over late.
inline bool in_front_with_the_keyboard(vexa::App& app, HWND hwnd) {
  return on_ui(app, [hwnd](vexa::App&) {
           if (GetForegroundWindow() == hwnd && GetFocus() == hwnd) return true;
           SetForegroundWindow(hwnd);
           SetFocus(hwnd);
           return false;
         })
      .value_or(false);
}

// Runs the till against the fake restaurant with a fresh settings folder named `name`; `drive` runs
// on its own thread once the window is there, in the foreground, and the till quits after it.
inline void run_till_on_windows(std::string_view name, const TillDriver& drive) {
  std::optional<std::string> origin = fake_restaurant_origin();
  ASSERT_TRUE(origin) << "the fake restaurant's port file (SORVANE_FAKE_RESTAURANT_PORT_FILE)";
  TempAppData app_data(name);
  std::unique_ptr<vexa::App> owned_app = till_app(*origin);
  ASSERT_TRUE(owned_app);
  vexa::App& app = *owned_app;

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
    driver = std::thread([&app, &drive, pos, id = *window] {
      HWND hwnd = nullptr;
      eventually([&] { return (hwnd = FindWindowW(L"Vaq::Window", win32::to_wide(till_window_title).c_str())) != nullptr; });
      if (!hwnd) {
        ADD_FAILURE() << "no till window";
      } else if (!eventually([&] { return in_front_with_the_keyboard(app, hwnd); })) {
        ADD_FAILURE() << "the till window never came to the front with the keyboard";
      } else {
        drive(app, pos, id, hwnd);
      }
      app.quit();
    });
  });
  if (driver.joinable()) driver.join();
  EXPECT_TRUE(opened);
}

}  // namespace sorvane::testing

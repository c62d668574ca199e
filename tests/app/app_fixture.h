// The till's application core under test: a headless app with the widget kit, one till window
// holding `PosApp`, APPDATA pointed at a fresh folder, and a fake restaurant on loopback serving
// the demo restaurant unless a test scripts a route.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/pos_app.h"
#include "fake-restaurant/demo_restaurant.h"
#include "fake-restaurant/fake_server.h"
#include "vexa-kit/kit.h"
#include "vexa/div.h"
#include "vexa/headless/test_app.h"
#include "vexa/window.h"

namespace sorvane::testing {

// Sets (or unsets) an environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-app-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The till window's root in tests: it holds PosApp and draws nothing (the screens come later).
struct TillHost {
  vexa::Entity<PosApp> pos;
  vexa::Div render(vexa::Window&, vexa::Context<TillHost>&) { return vexa::div(); }
};

inline constexpr const char* demo_email = "staff@demo.test";
inline constexpr const char* demo_password = "Quay-5ecret pass";

class AppTest : public ::testing::Test {
 protected:
  explicit AppTest(vexa::headless::TestDispatcher::Mode mode = vexa::headless::TestDispatcher::Mode::deterministic)
      : test_(mode) {
    vexa::kit::init(app());
  }

  vexa::App& app() { return test_.app(); }
  void run() { test_.run_until_parked(); }

  void serve_demo() { server_.serve_demo(std::make_shared<fake::DemoRestaurant>(fake::DemoAccount{demo_email, demo_password})); }

  // Opens the till window; PosApp::create runs inside its build step.
  void open_till() {
    auto window = test_.open_window(vexa::WindowOptions{}, [&](vexa::Window& w, vexa::App& a) {
      auto host = a.new_entity<TillHost>([&](vexa::Context<TillHost>& cx) {
        TillHost h;
        h.pos = cx.new_entity<PosApp>([&](vexa::Context<PosApp>& pcx) { return PosApp::create(w, pcx); });
        return h;
      });
      pos_ = host.read(a).pos;
      return vexa::AnyView::from(host);
    });
    ASSERT_TRUE(window);
    window_ = *window;
    notify_watch_ = app().observe(pos_, [this](const vexa::Entity<PosApp>&, vexa::App&) { ++notifies_; });
  }

  const PosApp& pos() { return pos_.read(app()); }
  // Runs fn(PosApp&, Context<PosApp>&) inside an update of PosApp.
  template <class F>
  decltype(auto) act(F&& fn) {
    return pos_.update(app(), [&](PosApp& p, vexa::Context<PosApp>& cx) -> decltype(auto) { return fn(p, cx); });
  }

  std::string text_of(const InputHandle& input) { return input.read(app()).value(); }
  void set_text(const InputHandle& input, std::string text) {
    input.update(app(), [&](vexa::kit::TextInputState& s, vexa::Context<vexa::kit::TextInputState>& cx) {
      s.set_value(std::move(text), cx);
    });
  }

  void fill_sign_in(std::string server, std::string email = demo_email, std::string password = demo_password) {
    set_text(pos().server_input, std::move(server));
    set_text(pos().email_input, std::move(email));
    set_text(pos().password_input, std::move(password));
  }
  // Signs in to the demo restaurant and waits for everything it started (photos too).
  void sign_in() {
    fill_sign_in(server_.origin());
    act([](PosApp& p, vexa::Context<PosApp>& cx) { p.submit_sign_in(cx); });
    run();
    ASSERT_TRUE(pos().bootstrap.has_value()) << (pos().toast ? pos().toast->text : "no notice");
  }

  std::filesystem::path settings_file() const { return appdata_.path() / "Sorvane POS" / "settings.json"; }
  std::filesystem::path photos_folder() const { return appdata_.path() / "Sorvane POS" / "photos"; }

  TempDir appdata_;
  ScopedEnv appdata_env_{"APPDATA", appdata_.path().string()};
  ScopedEnv url_env_{"SORVANE_URL", std::nullopt};
  fake::FakeServer server_{"127.0.0.1"};
  vexa::headless::TestApp test_;
  vexa::Entity<PosApp> pos_;
  vexa::WindowId window_{};
  vexa::Subscription notify_watch_;
  int notifies_ = 0;
};

}  // namespace sorvane::testing

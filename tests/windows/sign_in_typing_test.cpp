// Signing in on the real Windows platform: the till's window with PosApp in the kit's root, the
// fake restaurant program behind it (its port comes from the CTest fixture's port file), and only
// real input: a click at an input's bounds focuses it, keys typed through SendInput straight after
// the click (with scan codes, Shift held for the characters that need it) fill it, and Enter in the
// password signs in, also when the UI thread is busy as the click and keys arrive. Each click is made
// where the pointer rests once the window has it over the input, as a person's is.
// The message loop runs on the test's thread; a driver thread sends the input and reads the till's
// state through the UI thread's task queue. Every wait has a time-out.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "input_test_support.h"
#include "till_input.h"
#include "till_on_windows.h"
#include "win32/text.h"

namespace sorvane::testing {
namespace {

// The account of the fake restaurant program's demo face.
constexpr const char* demo_email = "staff@demo.test";
constexpr const char* demo_password = "demo";

// ---- the till, seen from the driver thread ------------------------------------------------------

class Till {
 public:
  Till(vexa::App& app, vexa::Entity<PosApp> pos, vexa::WindowId window)
      : app_(app), pos_(std::move(pos)), window_(window) {}

  vexa::App& app() { return app_; }

  // Rests the real pointer in the middle of an input, as the window has it.
  ::testing::AssertionResult point_at(HWND hwnd, POINT client) {
    return sorvane::testing::point_at(app_, window_, hwnd, client);
  }

  // `read(App&)` on the UI thread, between messages; none when it does not run in time.
  template <class F>
  auto on_ui(F read) {
    return sorvane::testing::on_ui(app_, std::move(read));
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

// ---- the test -----------------------------------------------------------------------------------

// The driver's steps; answers at the first step that fails.
void sign_in_by_typing(Till& till, HWND hwnd) {
  std::optional<POINT> email;
  ASSERT_TRUE(eventually([&] { return (email = till.centre_of("email-input")).has_value(); }))
      << "the sign-in screen is drawn";
  // Keys go to the foreground window: staff type once the till is the window in front.
  ASSERT_TRUE(eventually([&] { return in_front_with_the_keyboard(till.app(), hwnd); }))
      << "the till window has the keyboard";
  // Typed straight after the click that focuses the input, as staff type: on a till just started, so
  // the first click in its window.
  ASSERT_TRUE(till.point_at(hwnd, *email));
  press_left();
  ASSERT_TRUE(send_text(demo_email));
  EXPECT_TRUE(eventually([&] { return till.text_of(&PosApp::email_input) == demo_email; }))
      << "typed: " << till.text_of(&PosApp::email_input);
  EXPECT_FALSE(till.signed_in()) << "nothing signs in before Enter";

  // The password and Enter arrive together with the click while the UI thread is busy: the
  // characters are handled before any frame shows the password input focused, and the Enter after
  // them signs in with the whole password or the fake restaurant refuses it.
  std::optional<POINT> password = till.centre_of("password-input");
  ASSERT_TRUE(password);
  ASSERT_TRUE(till.point_at(hwnd, *password));
  UiThreadHold busy(till.app());
  ASSERT_TRUE(busy.held()) << "the UI thread never came round";
  press_left();
  ASSERT_TRUE(send_text(demo_password));
  send_key(VK_RETURN);
  busy.release();
  ASSERT_TRUE(eventually([&] { return till.signed_in(); }))
      << till.notice() << "; the password input holds " << till.text_of(&PosApp::password_input).size()
      << " characters";
  EXPECT_EQ(till.text_of(&PosApp::email_input), demo_email) << "typing into the password left the e-mail alone";
  EXPECT_TRUE(eventually([&] { return till.shows("main-screen"); })) << "the main screen is drawn after signing in";
}

// A first start: the settings folder is the test's own, so no remembered e-mail fills the input.
TEST(TillOnWindows, TypingIntoTheSignInInputsAndEnterSignsIn) {
  run_till_on_windows("sorvane-typing-test",
                      [](vexa::App& app, const vexa::Entity<PosApp>& pos, vexa::WindowId id, HWND hwnd) {
                        Till till(app, pos, id);
                        sign_in_by_typing(till, hwnd);
                      });
}

}  // namespace
}  // namespace sorvane::testing

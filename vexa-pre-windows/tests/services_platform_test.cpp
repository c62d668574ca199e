// The desktop services through the platform's own operations, as the framework calls them: tasks
// that resolve on the pool, the jump list's tasks behind the dock-menu action message, the
// application identity that notifications read, and dialogs without an active window.
#include <gtest/gtest.h>

#include "platform_test_support.h"
#include "services_test_support.h"
#include "vexa-pre-windows/credentials.h"
#include "vexa-pre-windows/dialog.h"
#include "vexa-pre-windows/notifications.h"
#include "vexa-pre-windows/platform_internal.h"

namespace vexa::windows {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::NamedAction;
using testing::pump_until;
using testing::unique_name;

// Fixture that builds a fresh WindowsPlatform before every test, so handlers, jump lists, dock
// menus and app identities set by one test never carry into the next.
class PlatformServices : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = WindowsPlatform::create(true);
    // An ASSERT inside SetUp stops the test body from running at all, so no test ever reaches
    // `platform->` with a null pointer; the creation error is printed in the failure.
    ASSERT_TRUE(made) << made.error().to_string();
    platform = std::move(*made);
  }

  // The task's result once the pool and the UI thread have run it.
  template <class T>
  std::optional<T> finish(Task<T>& task) {
    // pump_until keeps running the UI thread's messages while it waits, which the task needs in
    // order to complete; if the wait times out, try_take is still called, and callers check the
    // optional themselves.
    pump_until([&] { return task.is_ready(); });
    return task.try_take();
  }

  std::unique_ptr<WindowsPlatform> platform;
};

// The address is unique per run and ends in .invalid, so no stored entry from another run or
// another program can match it.
TEST_F(PlatformServices, CredentialsGoThroughTheirTasks) {
  std::string url = "https://" + unique_name("platform-credentials") + ".invalid";
  // The secret is one byte over max_credential_secret_bytes, so the write must be refused before
  // anything is stored.
  auto too_big = platform->foreground_executor().spawn(
      platform->write_credentials(url, "staff", std::vector<uint8_t>(max_credential_secret_bytes + 1)));
  auto refused = finish(too_big);
  // The outer optional means the task finished; the inner value is the write's result, which must
  // be a failure here.
  ASSERT_TRUE(refused && !*refused);
  // The message quotes the refused size, which is max_credential_secret_bytes + 1.
  EXPECT_NE(refused->error().to_string().find("2561 bytes"), std::string::npos);
  auto nothing_stored = platform->read_credentials(url);
  auto none = finish(nothing_stored);
  ASSERT_TRUE(none && *none);
  EXPECT_FALSE(none->value()) << "a refused secret never reaches the store";

  // The secret has zero bytes at both ends, so a store that treated it as a C string would read
  // back a shorter value.
  auto write = platform->write_credentials(url, "staff@example.com", {0, 1, 2, 0});
  auto written = finish(write);
  ASSERT_TRUE(written && *written) << (written ? written->error().to_string() : "never finished");
  auto read = platform->read_credentials(url);
  auto found = finish(read);
  ASSERT_TRUE(found && *found && found->value());
  EXPECT_EQ((*found)->value().username, "staff@example.com");
  EXPECT_EQ((*found)->value().secret.bytes(), (std::vector<uint8_t>{0, 1, 2, 0}));
  auto remove = platform->delete_credentials(url);
  auto removed = finish(remove);
  ASSERT_TRUE(removed && *removed);
  // A second delete of the same address finishes but fails, because the entry is already gone.
  auto again = platform->delete_credentials(url);
  auto missing = finish(again);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(PlatformServices, JumpListTasksAreFoundByTheDockActionMessage) {
  LogCapture log;
  std::vector<std::string> performed;
  platform->on_app_menu_action([&](const Action& action) { performed.emplace_back(action.name()); });
  // Dock indexes count only the actions: with the separator between them, index 0 is "new-window",
  // index 1 is "close-shift", and index 2 matches nothing.
  std::vector<MenuItem> items = {
      {MenuItem::Kind::action, "New Window", std::make_shared<NamedAction>("new-window"), {}},
      {MenuItem::Kind::separator, "", nullptr, {}},
      {MenuItem::Kind::action, "Close Shift", std::make_shared<NamedAction>("close-shift"), {}},
  };
  auto update = platform->update_jump_list(std::move(items), {{L"C:\\exports"}});
  auto removed = finish(update);
  // The task must finish even where the jump list cannot be written; its list of removed entries
  // is expected to be empty.
  ASSERT_TRUE(removed) << "the job resolves even when the list cannot be written";
  EXPECT_TRUE(removed->empty());

  // Posted as 1, 0, 2: the first two run "close-shift" and then "new-window" in that order, and 2
  // only logs that it was not found.
  platform->post_app_menu_action(1);
  platform->post_app_menu_action(0);
  platform->post_app_menu_action(2);
  // The wait covers both the two performed actions and the log line for the missing index, so
  // neither check depends on timing.
  EXPECT_TRUE(pump_until([&] { return performed.size() == 2 && log.has("Dock menu for index 2 not found"); }));
  EXPECT_EQ(performed, (std::vector<std::string>{"close-shift", "new-window"}));

  // set_dock_menu replaces the list that the posted index is looked up in, so index 0 now names
  // "drawer".
  platform->set_dock_menu({{MenuItem::Kind::action, "Open Drawer", std::make_shared<NamedAction>("drawer"), {}}});
  platform->post_app_menu_action(0);
  EXPECT_TRUE(pump_until([&] { return performed.size() == 3; }));
  EXPECT_EQ(performed.back(), "drawer");
}

TEST_F(PlatformServices, NotificationsWithoutAnIdentityOrToastsOnlyLog) {
  LogCapture log;
  // Before any app identity is set, showing a notification only logs; it does not fail.
  platform->show_notification({"order-7", "Order ready", "Table 7", {}});
  EXPECT_TRUE(log.has("cannot show a system notification without an app identity"));

  std::string app_id = unique_name("Sorvane.Pos.Platform");
  platform->set_app_identity(app_id, "Sorvane platform test");
  platform->show_notification({"order-7", "Order ready", "Table 7", {}});
  platform->dismiss_notification("order-7");
  platform->on_notification_activated([](std::string, std::optional<std::string>) {});
  // Removes any per-user registration left under this unique id, so repeated runs don't pile up
  // keys.
  RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\AppUserModelId\\" + win32::to_wide(app_id)).c_str());
  bool logged_error = false;
  // Any error line on the notifications target counts, whichever of the three calls above produced
  // it.
  for (const auto& line : log.lines()) {
    logged_error = logged_error || (line.level == log::Level::error && line.target == system_notifications_target);
  }
  EXPECT_TRUE(logged_error) << "Wine has no toasts: the failure is logged";
}

TEST_F(PlatformServices, PowerRequestsAnswerWhatWindowsSays) {
  auto request = platform->create_power_request("printing the shift report");
  // Where power requests succeed there is nothing to check about the failure path, so the test is
  // skipped.
  if (request) GTEST_SKIP() << "this system makes power requests";
  EXPECT_EQ(request.error().contexts(), std::vector<std::string>{"Failed to create a Windows power request"});
}

TEST_F(PlatformServices, FileDialogsWithoutAnActiveWindowHaveNoOwner) {
  // Precondition: no window is active, so the dialog has no candidate owner.
  ASSERT_EQ(platform->active_window(), std::nullopt);
  auto open = platform->prompt_for_paths(PathPromptOptions{});
  std::vector<HWND> dialogs;
  auto find = [&] {
    dialogs = testing::top_level_windows([](HWND hwnd) {
      DWORD process = 0;
      GetWindowThreadProcessId(hwnd, &process);
      // Only visible standard dialogs of this process match, so a dialog left open by another
      // program is never taken for this one.
      return testing::class_of(hwnd) == standard_dialog_class && IsWindowVisible(hwnd) &&
             process == GetCurrentProcessId();
    });
    return !dialogs.empty();
  };
  ASSERT_TRUE(pump_until(find));
  EXPECT_EQ(GetWindow(dialogs.front(), GW_OWNER), nullptr);
  // Closing the dialog cancels it: the prompt succeeds but holds no paths.
  PostMessageW(dialogs.front(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(pump_until([&] { return open.poll_ready(Waker()); }));
  auto outcome = open.try_recv();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_FALSE((*outcome)->has_value());
}

TEST_F(PlatformServices, EmptyTargetsDoNothing) {
  LogCapture log;
  platform->open_url("");
  platform->open_with_system({});
  platform->reveal_path({});
  // The targets are handled asynchronously, so the test pumps for a while before checking that
  // nothing at all was logged.
  testing::pump_for(300ms);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vexa::windows

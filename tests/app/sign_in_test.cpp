// Sign-in, refresh and sign-out against the demo restaurant: what PosApp holds afterwards and what
// lands on disk.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "app/session_actions.h"
#include "app_fixture.h"
#include "settings.h"
#include "vexa-kit/input.h"

namespace sorvane {
namespace {

using testing::AppTest;
using testing::demo_email;
using testing::demo_password;
using testing::read_file;

// Each test starts with the demo restaurant served and the till opened but not signed in; tests
// change PosApp through act() and let the work it starts finish with run().
class SignInTest : public AppTest {
 protected:
  void SetUp() override {
    serve_demo();
    open_till();
  }
  // Calls submit_sign_in inside an update; the requests it starts stay pending until run(), which
  // is why busy can be checked in between.
  void submit() { act([](PosApp& p, vexa::Context<PosApp>& cx) { p.submit_sign_in(cx); }); }
  // Every file under APPDATA, read whole.
  std::string everything_on_disk() {
    // Joins the contents of every regular file so that a single find() can show a string appears
    // in no file at all; directories are walked into but add no text.
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(appdata_.path())) {
      if (entry.is_regular_file()) all += read_file(entry.path());
    }
    return all;
  }
};

TEST_F(SignInTest, SuccessInstallsTheRestaurantAndRemembersItWithoutThePassword) {
  // The server is typed with padding and a trailing slash and the e-mail with padding, so the
  // checks below can tell the trimmed values in use and on disk from the inputs, which keep
  // exactly what was typed.
  const std::string typed_server = "  " + server_.origin() + "/ ";
  fill_sign_in(typed_server, " staff@demo.test  ");
  // Filters, table, order type and tab are set before signing in so the checks after it show which
  // of them a sign-in resets: all but the order type.
  act([](PosApp& p, vexa::Context<PosApp>&) {
    p.category_filter = 4;
    p.table_id = 2;
    p.order_type = std::string(order_type_dine_in);
    p.tab = Tab::drawer;
  });
  // Kept to show that a successful sign-in starts a cart with a new client id.
  const std::string client_id = pos().cart.client_id;
  submit();
  EXPECT_TRUE(pos().busy);
  run();

  const PosApp& p = pos();
  ASSERT_TRUE(p.bootstrap);
  ASSERT_TRUE(p.session);
  // The session holds the bare origin with the slash and spaces gone, while the saved settings
  // below keep the trailing slash.
  EXPECT_EQ(p.session->server(), server_.origin());
  EXPECT_FALSE(p.busy);
  EXPECT_EQ(p.toast, std::nullopt);
  EXPECT_EQ(p.tab, Tab::menu);
  EXPECT_EQ(p.category_filter, std::nullopt);
  EXPECT_EQ(p.table_id, std::nullopt);
  EXPECT_EQ(p.order_type, order_type_dine_in) << "the order type survives a sign-in";
  EXPECT_NE(p.cart.client_id, client_id);
  EXPECT_TRUE(p.clear_password_input);
  EXPECT_TRUE(p.clear_cash_input);
  EXPECT_EQ(p.open_tickets.size(), 2u);
  EXPECT_EQ(p.applied_palette.primary, "#E4572E");
  EXPECT_EQ(text_of(p.email_input), " staff@demo.test  ");
  EXPECT_EQ(text_of(p.server_input), typed_server);

  auto saved = load_settings();
  ASSERT_TRUE(saved);
  // Saved values are trimmed of spaces but the server's trailing slash is kept, unlike the
  // session's server.
  EXPECT_EQ(saved->server, server_.origin() + "/");
  EXPECT_EQ(saved->email, "staff@demo.test");
  ASSERT_TRUE(saved->restaurant);
  EXPECT_EQ(saved->restaurant, p.remembered_restaurant);
  EXPECT_EQ(saved->restaurant->name, "Harbour Kitchen");
  EXPECT_EQ(saved->restaurant->tagline, "Fresh from the quay since 1998");
  EXPECT_EQ(saved->restaurant->cover, server_.origin() + "/photos/cover.jpg");
  EXPECT_EQ(saved->restaurant->logo, server_.origin() + "/photos/logo.svg");
  EXPECT_EQ(saved->restaurant->palette, p.applied_palette);
  // The password must appear in no file under APPDATA, the settings file included.
  EXPECT_EQ(everything_on_disk().find(demo_password), std::string::npos);

  // Only the cover and the logo are kept on disk; dish photos stay in memory.
  std::set<std::string> files;
  // Only direct entries of the photos folder are listed; exactly the two names photo_file_name
  // derives from the cover and logo URLs are expected.
  for (const auto& entry : std::filesystem::directory_iterator(photos_folder())) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{photo_file_name(*saved->restaurant->cover), photo_file_name(*saved->restaurant->logo)}));
}

TEST_F(SignInTest, FailuresLeaveTheTillSignedOutWithANotice) {
  const std::string credentials = "These credentials do not match our records.";
  struct Case {
    const char* name;
    std::string server, email, password;
    // When set, the fake server answers this one method and path with the given reply; the other
    // routes keep the demo behaviour.
    std::optional<std::tuple<const char*, const char*, fake::Reply>> script;  // method, path, reply
    std::optional<std::string> notice;                          // none: any error text
    bool requested;
  };
  const std::string origin = server_.origin();
  // The first three cases fail locally with one shared notice and no request; a password of spaces
  // is still sent and refused by the server; port 9 on loopback is a connection failure the fake
  // server never logs; the scripted cases break one step each: a 419 on the login POST, a login
  // page with no token cookie, a 500 on the bootstrap whose status shows in the notice, and a
  // bootstrap body too incomplete to read.
  const Case cases[] = {
      {"blank e-mail", origin, "   ", demo_password, std::nullopt, std::string(empty_sign_in_text), false},
      {"empty server", "", demo_email, demo_password, std::nullopt, std::string(empty_sign_in_text), false},
      {"empty password", origin, demo_email, "", std::nullopt, std::string(empty_sign_in_text), false},
      {"blank password is sent", origin, demo_email, "   ", std::nullopt, credentials, true},
      {"wrong password", origin, demo_email, "nope", std::nullopt, credentials, true},
      {"no server there", "http://127.0.0.1:9", demo_email, demo_password, std::nullopt, std::nullopt, false},
      {"session refused at login", origin, demo_email, demo_password,
       std::tuple{"POST", "/staff/login", fake::Reply{.status = 419}}, std::string(session_ended_text), true},
      {"no token cookie", origin, demo_email, demo_password,
       std::tuple{"GET", "/staff/login", fake::Reply{.body = "<html></html>", .content_type = "text/html"}},
       std::string(no_session_text), true},
      {"bootstrap fails", origin, demo_email, demo_password,
       std::tuple{"GET", "/staff/api/bootstrap", fake::Reply{.status = 500, .body = "<h1>down</h1>"}},
       std::string("The server refused the request (500)."), true},
      {"bootstrap unreadable", origin, demo_email, demo_password,
       std::tuple{"GET", "/staff/api/bootstrap", fake::Reply{.body = R"({"restaurant":{}})"}}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset between cases so that the request log checked at the end holds only this case's
    // requests.
    server_.reset();
    if (c.script) server_.script(std::get<0>(*c.script), std::get<1>(*c.script), std::get<2>(*c.script));
    fill_sign_in(c.server, c.email, c.password);
    submit();
    run();
    const PosApp& p = pos();
    EXPECT_FALSE(p.bootstrap);
    EXPECT_FALSE(p.session);
    EXPECT_FALSE(p.busy);
    ASSERT_TRUE(p.toast);
    EXPECT_EQ(p.toast->kind, ToastKind::error);
    // A case with no notice only requires some non-empty error text, checked on the next line.
    if (c.notice) {
      EXPECT_EQ(p.toast->text, *c.notice);
    }
    EXPECT_FALSE(p.toast->text.empty());
    EXPECT_EQ(text_of(p.password_input), c.password) << "the password stays for another try";
    EXPECT_EQ(!server_.requests().empty(), c.requested);
    // A failed sign-in writes no settings file at all.
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "nothing is remembered";
  }
}

TEST_F(SignInTest, UnwritableSettingsFolderDoesNotStopTheSignIn) {
  { std::ofstream blocker(appdata_.path() / "Sorvane POS"); }  // a file where the folder should be
  ASSERT_NO_FATAL_FAILURE(sign_in());
  EXPECT_EQ(pos().toast, std::nullopt);
  // The sign-in still succeeds with no toast, and the blocking file is left as it was, empty.
  EXPECT_EQ(read_file(appdata_.path() / "Sorvane POS"), "");
}

TEST_F(SignInTest, RememberedRestaurantFollowsTheBootstrap) {
  // Blank tagline, no cover and no logo: nothing to remember on disk, so the cache folder empties.
  std::filesystem::create_directories(photos_folder());
  { std::ofstream old(photos_folder() / photo_file_name("http://old/cover.jpg")); old << "x"; }
  // The login page sets the XSRF-TOKEN cookie the sign-in needs, the login POST answers 204 with
  // no content type, and the bootstrap gives a tagline of only white space, a cover of only
  // spaces, no logo and no palette.
  fake::Reply page{.body = "<html></html>", .content_type = "text/html"};
  page.headers = {{"Set-Cookie", "XSRF-TOKEN=t; Path=/"}};
  server_.script("GET", "/staff/login", page);
  server_.script("POST", "/staff/login", fake::Reply{.status = 204, .content_type = ""});
  server_.script("GET", "/staff/api/bootstrap",
                 fake::Reply{.body = R"({"restaurant":{"name":"Tide","currency":"EUR","currency_decimals":2,)"
                                     R"("tagline":" \t ","cover":"  "},"user":{"name":"Ada"},)"
                                     R"("categories":[],"items":[],"modifier_groups":[],"tables":[]})"});
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const auto& remembered = pos().remembered_restaurant;
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->tagline, std::nullopt);
  EXPECT_EQ(remembered->cover, std::nullopt);
  EXPECT_EQ(remembered->logo, std::nullopt);
  // A bootstrap without a palette leaves the defaults in place.
  EXPECT_EQ(remembered->palette, Palette::defaults());
  EXPECT_TRUE(std::filesystem::is_empty(photos_folder()));

  Restaurant restaurant{.name = "Tide", .tagline = "  by the  sea "};
  // A tagline with visible text is kept exactly, inner and outer spaces included; only a blank
  // tagline becomes none.
  EXPECT_EQ(remember_restaurant(restaurant, "http://x").tagline, "  by the  sea ");
}

TEST_F(SignInTest, RefreshKeepsTheCartAndTheTicketOnTheCounter) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  act([](PosApp& p, vexa::Context<PosApp>&) {
    p.cart.add_line(OrderLine::from_dish(p.bootstrap->items.front()));
    p.ticket_on_counter = p.open_tickets.front();
    p.table_id = 2;
    p.category_filter = 1;
    p.order_type = std::string(order_type_dine_in);
    p.tab = Tab::drawer;
  });
  const Cart cart = pos().cart;
  const std::optional<Order> counter = pos().ticket_on_counter;
  // Unlike a sign-in, a refresh keeps the table, category filter and tab along with the cart, its
  // client id and the ticket on the counter, and ends with the success toast.
  act([](PosApp& p, vexa::Context<PosApp>& cx) { rail_refresh(p, cx); });
  EXPECT_TRUE(pos().busy);
  run();
  const PosApp& p = pos();
  EXPECT_FALSE(p.busy);
  EXPECT_EQ(p.toast, Toast::success(std::string(refreshed_text)));
  EXPECT_EQ(p.cart.lines, cart.lines);
  EXPECT_EQ(p.cart.client_id, cart.client_id);
  EXPECT_EQ(p.ticket_on_counter, counter);
  EXPECT_EQ(p.table_id, 2u);
  EXPECT_EQ(p.category_filter, 1u);
  EXPECT_EQ(p.order_type, order_type_dine_in);
  EXPECT_EQ(p.tab, Tab::drawer);
}

TEST_F(SignInTest, SignOutDropsTheOrderBeingRungUpAndKeepsWhatSurvives) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  act([](PosApp& p, vexa::Context<PosApp>&) {
    p.cart.add_line(OrderLine::from_dish(p.bootstrap->items.front()));
    p.picker = PickerState::open(p.bootstrap->items.front(), p.bootstrap->modifier_groups);
    p.table_id = 3;
    p.order_type = std::string(order_type_dine_in);
    p.category_filter = 2;
  });
  const std::string device = pos().device_id;
  const Palette palette = pos().applied_palette;
  // Zeroed here so the check after shows that a sign-out notifies exactly once.
  notifies_ = 0;
  // The state changes checked below happen inside this update, before run(); the logout POST
  // reaches the server only after run().
  act([](PosApp& p, vexa::Context<PosApp>& cx) { rail_sign_out(p, cx); });
  EXPECT_EQ(notifies_, 1);
  const PosApp& p = pos();
  EXPECT_FALSE(p.session);
  EXPECT_FALSE(p.bootstrap);
  EXPECT_TRUE(p.cart.lines.empty());
  EXPECT_FALSE(p.picker);
  EXPECT_FALSE(p.table_id);
  EXPECT_EQ(p.toast, std::nullopt);
  EXPECT_EQ(p.order_type, order_type_dine_in);
  // The category filter, order type, device id, palette and the photos in memory outlive the
  // sign-out, while session, bootstrap, cart lines, picker and table are dropped.
  EXPECT_EQ(p.category_filter, 2u);
  EXPECT_EQ(p.device_id, device);
  EXPECT_EQ(p.applied_palette, palette);
  EXPECT_FALSE(p.photos.images.empty());
  run();
  bool logged_out = false;
  for (const auto& r : server_.requests()) logged_out |= r.method == "POST" && r.target == "/staff/logout";
  EXPECT_TRUE(logged_out);
}

TEST_F(SignInTest, EnterSignsInFromTheEmailAndPasswordInputsOnlyWhileSignedOut) {
  // Emits an Enter event from the input's own state; secondary fills the event's second field and
  // is passed true once to show it does not stop a sign-in.
  auto press_enter = [&](const InputHandle& input, bool secondary = false) {
    input.update(app(), [&](vexa::kit::TextInputState&, vexa::Context<vexa::kit::TextInputState>& cx) {
      cx.emit(vexa::kit::InputEvent{vexa::kit::InputEvent::Kind::press_enter, secondary});
    });
  };
  fill_sign_in(server_.origin());
  press_enter(pos().server_input);
  EXPECT_FALSE(pos().busy) << "Enter in the server input never signs in";
  set_text(pos().email_input, demo_email);  // a change event does nothing either
  EXPECT_FALSE(pos().busy);
  // Enter in the password input signs in, which the Enter in the server input and the text change
  // above did not.
  press_enter(pos().password_input, true);
  EXPECT_TRUE(pos().busy);
  run();
  ASSERT_TRUE(pos().bootstrap);
  // Reset after signing in so that any request caused by the later Enter presses would show in the
  // log; none is expected while signed in.
  server_.reset();
  press_enter(pos().password_input);
  press_enter(pos().email_input);
  EXPECT_FALSE(pos().busy);
  run();
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace sorvane

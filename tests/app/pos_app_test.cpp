// PosApp at start-up: the server preset, the remembered restaurant and its photos, and prices.
#include <gtest/gtest.h>

#include "app/session_actions.h"
#include "app/till_window.h"
#include "app_fixture.h"
#include "settings.h"

namespace sorvane {
namespace {

using testing::AppTest;
using testing::ScopedEnv;

// A 1×1 GIF: enough for the photo rules to recognise.
const std::vector<uint8_t> tiny_gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                       0xFF, 0x21, 0xF9, 4, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2,
                                       0x44, 1, 0, 0x3B};

class PosAppTest : public AppTest {};

// Shows the start state when no settings exist. The server field holds the built-in preset, and
// the email field is empty. The device id is "desktop-" plus 36 more characters, and the cart's
// client id is 36 characters. The three password, search and cash inputs are set up here, with the
// password masked.
TEST_F(PosAppTest, CleanMachine) {
  open_till();
  const PosApp& p = pos();
  EXPECT_EQ(text_of(p.server_input), builtin_server);
  EXPECT_EQ(builtin_server.size(), 21u);
  EXPECT_EQ(text_of(p.email_input), "");
  EXPECT_EQ(p.applied_palette, Palette::defaults());
  EXPECT_TRUE(p.photos.images.empty());
  EXPECT_TRUE(p.photos.requested.empty());
  EXPECT_FALSE(p.remembered_restaurant);
  EXPECT_TRUE(p.device_id.starts_with("desktop-"));
  EXPECT_EQ(p.device_id.size(), 8u + 36u);
  EXPECT_EQ(p.order_type, order_type_takeaway);
  EXPECT_EQ(p.tab, Tab::menu);
  EXPECT_FALSE(p.busy || p.session || p.bootstrap || p.toast);
  EXPECT_EQ(p.cart.client_id.size(), 36u);
  EXPECT_EQ(p.input_subscriptions.size(), 3u);
  EXPECT_TRUE(p.password_input.read(app()).is_masked());
  EXPECT_EQ(p.password_input.read(app()).placeholder_text(), "Your password");
  EXPECT_EQ(p.search_input.read(app()).placeholder_text(), "Find a dish");
  EXPECT_EQ(p.cash_input.read(app()).placeholder_text(), "Cash handed over");
}

// SORVANE_URL wins whenever it holds valid text, even empty or padded, and is kept word for word.
// It falls back to the settings file only when unset or not valid Unicode. The email always comes
// from the settings file.
TEST_F(PosAppTest, ServerPresetComesFromTheEnvironmentThenTheSettingsFile) {
  struct Case {
    std::optional<std::string> env;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, "http://saved.example/"},
      {std::string(""), ""},
      {std::string(" https://env.example "), " https://env.example "},
      {std::string("http://\xff.example"), "http://saved.example/"},  // not Unicode: counts as unset
  };
  save_settings(Settings{.server = "http://saved.example/", .email = "ada@saved.example"});
  for (const Case& c : cases) {
    // ScopedEnv sets the variable for one row only and ends with that iteration, so rows do not
    // leak into each other.
    ScopedEnv url("SORVANE_URL", c.env);
    open_till();
    EXPECT_EQ(text_of(pos().server_input), c.expected) << c.expected;
    EXPECT_EQ(text_of(pos().email_input), "ada@saved.example");
  }
}

TEST_F(PosAppTest, RememberedCoverAndLogoComeFromTheDiskCache) {
  Settings settings;
  settings.restaurant = RememberedRestaurant{.name = "Tide", .cover = "http://r/cover.gif", .logo = "http://r/logo.gif"};
  settings.restaurant->palette.primary = "#123456";
  save_settings(settings);
  store_photo("http://r/logo.gif", tiny_gif);
  open_till();
  const PosApp& p = pos();
  // The restaurant and its palette are restored from the settings file exactly as saved.
  EXPECT_EQ(p.remembered_restaurant, settings.restaurant);
  EXPECT_EQ(p.applied_palette.primary, "#123456");
  // Only the logo has a file on disk, so one image is loaded. Loading from disk never marks an
  // address as requested.
  EXPECT_EQ(p.photos.images.size(), 1u);
  EXPECT_TRUE(p.photos.get("http://r/logo.gif"));
  EXPECT_TRUE(p.photos.requested.empty());

  // An undecodable file is passed over the same way.
  store_photo("http://r/cover.gif", std::vector<uint8_t>{'n', 'o', 'p', 'e'});
  // Reopening with a cover file that cannot be decoded still leaves only the logo image.
  open_till();
  EXPECT_EQ(pos().photos.images.size(), 1u);
}

TEST_F(PosAppTest, PricesUseTheRestaurantsDecimalsAndCurrency) {
  serve_demo();
  open_till();
  // With no restaurant yet, the currency is empty, which leaves the trailing space.
  EXPECT_EQ(pos().format_price(1234), "1.234 ");
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // After sign-in, the amount in minor units gets two decimals and the currency code: 1234 gives
  // 12.34 EUR, and -5 keeps its sign as -0.05 EUR.
  EXPECT_EQ(pos().format_price(1234), "12.34 EUR");
  EXPECT_EQ(pos().format_price(-5), "-0.05 EUR");
}

TEST_F(PosAppTest, EndSessionClearsTheOrderAndKeepsTheRest) {
  serve_demo();
  open_till();
  ASSERT_NO_FATAL_FAILURE(sign_in());
  act([](PosApp& p, vexa::Context<PosApp>&) {
    // Puts the sale into a busy state that end_session must partly undo.
    p.cart.add_line(OrderLine::from_dish(p.bootstrap->items.front()));
    p.ticket_on_counter = p.open_tickets.front();
    p.tab = Tab::drawer;
    p.category_filter = 9;
    p.clear_cash_input = false;
  });
  // Keeping the old client id proves that end_session gives the cart a new one.
  const std::string client_id = pos().cart.client_id;
  act([](PosApp& p, vexa::Context<PosApp>&) { p.end_session(Toast::error("Gone.")); });
  const PosApp& p = pos();
  EXPECT_FALSE(p.session || p.bootstrap || p.ticket_on_counter || p.picker || p.table_id);
  EXPECT_TRUE(p.open_tickets.empty());
  EXPECT_TRUE(p.cart.lines.empty());
  EXPECT_NE(p.cart.client_id, client_id);
  EXPECT_EQ(p.tab, Tab::menu);
  EXPECT_EQ(p.toast, Toast::error("Gone."));
  EXPECT_TRUE(p.clear_cash_input);
  // The category filter and the remembered restaurant outlive the session, while the order state
  // is reset.
  EXPECT_EQ(p.category_filter, 9u);
  EXPECT_TRUE(p.remembered_restaurant);
}

TEST_F(PosAppTest, TillWindowOpensCentredWithItsFixedOptions) {
  vexa::WindowOptions options = till_window_options(app());
  const vexa::BoundsF display = app().platform().primary_display()->bounds();
  ASSERT_TRUE(options.window_bounds);
  const vexa::BoundsF bounds = options.window_bounds->bounds;
  EXPECT_EQ(bounds.size, (vexa::SizeF{1280, 800}));
  // The window is centred on the primary display, so its offset is half the spare width and
  // height. For example, a 1920-wide display gives an x offset of 320.
  EXPECT_FLOAT_EQ(bounds.origin.x - display.origin.x, (display.size.width - 1280) / 2);
  EXPECT_FLOAT_EQ(bounds.origin.y - display.origin.y, (display.size.height - 800) / 2);
  EXPECT_EQ(options.window_min_size, (vexa::SizeF{1024, 680}));
  EXPECT_EQ(options.min_frame_interval, std::chrono::nanoseconds(33'333'000));
  ASSERT_TRUE(options.titlebar);
  EXPECT_EQ(options.titlebar->title, "Sorvane POS");
  EXPECT_FALSE(options.titlebar->appears_transparent);
  EXPECT_TRUE(options.app_id && !options.app_id->empty());
  EXPECT_TRUE(options.focus && options.show && options.is_resizable && options.is_movable && options.is_minimizable);
}

}  // namespace
}  // namespace sorvane

// The kit theme: keys, built-in configurations, mode switching that resets every colour.
#include <set>

#include "kit_fixture.h"

namespace vexa::kit::testing {
namespace {

// There are 36 keys with no duplicates, find maps each key to its own colour field, and an unknown
// key gives nullptr.
TEST(Theme, KeysNameEveryColourOnce) {
  const auto& keys = ThemeColors::keys();
  EXPECT_EQ(keys.size(), 36u);
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
  ThemeColors colors{};
  std::set<const Hsla*> slots;
  // If two keys returned the same address, the set would hold fewer entries than there are keys.
  for (auto key : keys) slots.insert(colors.find(key));
  EXPECT_EQ(slots.size(), keys.size());
  // Keys are the field names with dots in place of underscores.
  EXPECT_EQ(colors.find("primary.hover.background"), &colors.primary_hover_background);
  EXPECT_EQ(colors.find("scrollbar.thumb.hover.background"), &colors.scrollbar_thumb_hover_background);
  EXPECT_EQ(colors.find("no.such.key"), nullptr);
}

TEST(Theme, DefaultsAreLightWithBothConfigurations) {
  headless::TestApp test;
  Theme::init(test.app());
  const Theme& theme = Theme::global(test.app());
  EXPECT_EQ(theme.mode, ThemeMode::light);
  EXPECT_FLOAT_EQ(theme.radius, 6);
  EXPECT_FLOAT_EQ(theme.radius_lg, 8);
  ASSERT_TRUE(theme.light_theme && theme.dark_theme);
  EXPECT_EQ(theme.colors.background, default_light_config().colors.background);
  EXPECT_NE(default_light_config().colors.background, default_dark_config().colors.background);
}

TEST(Theme, SwitchingModeReappliesItsConfigurationEveryTime) {
  headless::TestApp test;
  App& app = test.app();
  // Theme::change is called here without Theme::init and still leaves a global theme to read.
  Theme::change(ThemeMode::dark, app);
  EXPECT_TRUE(Theme::global(app).is_dark());
  EXPECT_EQ(Theme::global(app).colors.warning, default_dark_config().colors.warning);
  app.update_global<Theme>([](Theme& t, App&) {
    EXPECT_TRUE(t.set_color("primary.background", rgb(0xC8E01B)));
    EXPECT_TRUE(t.set_color("list.active.border", rgb(0x123456)));
    // "primary" alone names no colour, so set_color refuses it.
    EXPECT_FALSE(t.set_color("primary", rgb(0x123456)));
    t.radius = 12;
    t.radius_lg = 18;
  });
  EXPECT_EQ(Theme::global(app).color("primary.background"), rgb(0xC8E01B));
  // The same mode again still resets what was written over it.
  Theme::change(ThemeMode::dark, app);
  // Changing to the mode already in force still resets both the written colour and the radius,
  // which goes back to 6.
  EXPECT_EQ(Theme::global(app).colors.primary_background, default_dark_config().colors.primary_background);
  EXPECT_FLOAT_EQ(Theme::global(app).radius, 6);
  Theme::change(ThemeMode::light, app);
  EXPECT_EQ(Theme::global(app).mode, ThemeMode::light);
  // A colour overwritten while dark takes light's default value after the switch.
  EXPECT_EQ(Theme::global(app).colors.list_active_border, default_light_config().colors.list_active_border);
}

TEST(Theme, ShadowPresets) {
  auto md = shadow_md();
  auto lg = shadow_lg();
  ASSERT_EQ(md.size(), 2u);
  ASSERT_EQ(lg.size(), 2u);
  EXPECT_EQ(lg[0].offset, (PointF{0, 10}));
  EXPECT_FLOAT_EQ(lg[0].blur_radius, 15);
  EXPECT_FLOAT_EQ(lg[0].spread_radius, -3);
  EXPECT_FLOAT_EQ(lg[1].spread_radius, -4);
  EXPECT_EQ(md[0].offset, (PointF{0, 4}));
  EXPECT_FLOAT_EQ(md[1].blur_radius, 4);
  for (const auto& s : md) EXPECT_FALSE(s.inset);
}

TEST_F(KitTest, RootPaintsTheThemeAndRedrawsOnChange) {
  open({200, 100}, nullptr, [](Window&, App&) { return AnyElement(div().child("hi")); });
  // The first quad in the scene is the root's background, painted from the theme.
  auto background = [&] { return test.scene(window).quads.at(0).background.solid; };
  EXPECT_EQ(background(), default_light_config().colors.background);
  Theme::change(ThemeMode::dark, test.app());
  test.run_until_parked();
  EXPECT_EQ(background(), default_dark_config().colors.background);
  // The first monochrome sprite belongs to the "hi" text, which follows the dark foreground after
  // the change.
  EXPECT_EQ(test.scene(window).monochrome_sprites.at(0).color, default_dark_config().colors.foreground);
}

}  // namespace
}  // namespace vexa::kit::testing

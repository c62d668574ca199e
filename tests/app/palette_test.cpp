// The restaurant palette: reading themes, resolving colours, and what lands in the kit's theme.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "api/json_reader.h"
#include "app/session_actions.h"
#include "app_fixture.h"
#include "palette.h"
#include "vexa-kit/theme.h"

namespace sorvane {
namespace {

using testing::AppTest;
using vexa::kit::Theme;

// Turns a case's JSON text into the optional value that from_theme_json takes. A null pointer
// means no theme at all (nullopt), which differs from the JSON literal "null", a parsed value.
// Text that fails to parse is reported with the text itself and then also gives nullopt, so the
// loop still runs that case.
std::optional<JsonValue> theme_json(const char* text) {
  if (text == nullptr) return std::nullopt;
  auto value = parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? std::optional<JsonValue>(std::move(*value)) : std::nullopt;
}

TEST(PaletteFromTheme, EachFieldFallsBackOnItsOwn) {
  struct Case {
    const char* theme;  // JSON text; null: no theme
    const char* primary;
    float radius;
    bool dark;
  };
  // Each row sets at most one field, so the table shows every field falling back on its own. A
  // value of the wrong type (a numeric primary, a string radius, a string dark) or a colour that
  // is not hex gives that field's default. A hex primary is kept word for word, whitespace and
  // case included, and the short "#0af" counts as hex while "00AAFF" without the hash does not.
  // Numeric radii are bounded: 40 comes back as 32 and -5 as 0, while 12.5 passes through.
  const Case cases[] = {
      {nullptr, "#C8E01B", 20, true},
      {"null", "#C8E01B", 20, true},
      {R"("#112233")", "#C8E01B", 20, true},
      {R"(["#112233"])", "#C8E01B", 20, true},
      {R"({"primary":"#0af"})", "#0af", 20, true},
      {R"({"primary":" #00AAFF80 "})", " #00AAFF80 ", 20, true},
      {R"({"primary":"red"})", "#C8E01B", 20, true},
      {R"({"primary":"00AAFF"})", "#C8E01B", 20, true},
      {R"({"primary":12})", "#C8E01B", 20, true},
      {R"({"primary":null})", "#C8E01B", 20, true},
      {R"({"radius":40})", "#C8E01B", 32, true},
      {R"({"radius":-5})", "#C8E01B", 0, true},
      {R"({"radius":12.5})", "#C8E01B", 12.5f, true},
      {R"({"radius":"12"})", "#C8E01B", 20, true},
      {R"({"dark":"false"})", "#C8E01B", 20, true},
      {R"({"dark":false,"unknown":1})", "#C8E01B", 20, false},
  };
  for (const Case& c : cases) {
    Palette palette = Palette::from_theme_json(theme_json(c.theme));
    // One loop covers every row, so each failure is labelled with its JSON text, or "(none)" for
    // the null-pointer row.
    SCOPED_TRACE(c.theme ? c.theme : "(none)");
    EXPECT_EQ(palette.primary, c.primary);
    EXPECT_EQ(palette.radius, c.radius);
    EXPECT_EQ(palette.dark, c.dark);
    // Resetting the three checked fields on a copy must leave exactly the defaults. That proves no
    // other field picked anything up, such as the unknown key in the last row.
    Palette rest = palette;
    rest.primary = Palette::defaults().primary;
    rest.radius = Palette::defaults().radius;
    rest.dark = Palette::defaults().dark;
    EXPECT_EQ(rest, Palette::defaults());
  }
}

// Resolving leaves the stored strings alone, and only the resolved colours fall back: "white"
// stays in palette.text while resolved.text is the default text colour. Short "#FFF" widens to
// opaque white, and an eight-digit hex keeps its own alpha.
TEST(PaletteResolve, InvalidTextsDrawTheDefaultColourButStayInThePalette) {
  Palette palette;
  palette.text = "white";
  palette.primary = "#FFF";
  palette.accent = "#00000080";
  ResolvedPalette resolved = palette.resolve();
  EXPECT_EQ(palette.text, "white");
  EXPECT_EQ(vexa::to_hex(resolved.text), "#F5F3ECFF");
  EXPECT_EQ(vexa::to_hex(resolved.primary), "#FFFFFFFF");
  EXPECT_EQ(vexa::to_hex(resolved.accent), "#00000080");
  // The second argument is the fallback. When the fallback cannot be parsed either, the result is
  // fully transparent black.
  EXPECT_EQ(vexa::to_hex(parse_palette_color("nope", "nope")), "#00000000");
  // Hue is in turns: pure green is a third of the way round.
  vexa::Hsla green = parse_palette_color("#00FF00", "#000");
  EXPECT_FLOAT_EQ(green.h, 1.0f / 3);
  // Saturation and lightness are fractions of one as well: full-intensity green has s 1 and l 0.5.
  EXPECT_FLOAT_EQ(green.s, 1.0f);
  EXPECT_FLOAT_EQ(green.l, 0.5f);
}

TEST(PaletteKitColors, DefaultHoverAndPressedMixes) {
  // The kit colours are key/colour pairs derived from the resolved default palette, whose primary
  // is #C8E01B. The hover and active backgrounds are mixes of it (#B1C619, #9EB017), and the
  // selection is the same primary at alpha 4D.
  KitPaletteColors colors = kit_palette_colors(Palette::defaults().resolve());
  // This does a linear search over the pairs and returns "missing" for an absent key, so the
  // comparison fails with a readable value instead of dereferencing nothing.
  auto find = [&](std::string_view key) {
    for (const auto& [k, c] : colors) {
      if (k == key) return vexa::to_hex(c);
    }
    return std::string("missing");
  };
  EXPECT_EQ(find("primary.hover.background"), "#B1C619FF");
  EXPECT_EQ(find("button.primary.active.background"), "#9EB017FF");
  EXPECT_EQ(find("selection.background"), "#C8E01B4D");
  EXPECT_EQ(find("foreground"), "#F5F3ECFF");
  // Every key is one the kit has, each written once.
  std::set<std::string_view> keys;
  for (const auto& [k, c] : colors) {
    // A key counts as one the kit has when the kit's default theme returns a colour for it.
    // Collecting the keys in a set makes any duplicate show up as a set smaller than the pair
    // list.
    EXPECT_TRUE(Theme::make_default().color(k).has_value()) << k;
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), colors.size());
}

TEST(PaletteKitRadii, ClampedToTheKitsRanges) {
  struct Case {
    float radius, kit, kit_large;
  };
  // The settings file's radius is read unbounded: negative, large and infinite radii are bounded here.
  constexpr float infinity = std::numeric_limits<float>::infinity();
  // Every row fits the kit radius being bounded to 4..12 and the large radius to 4..18. For
  // example, 15 gives 12 and 15, and -infinity gives 4 and 4.
  for (const Case& c : {Case{32, 12, 18}, Case{0, 4, 4}, Case{10, 10, 10}, Case{15, 12, 15}, Case{20, 12, 18},
                        Case{-5, 4, 4}, Case{40, 12, 18}, Case{infinity, 12, 18}, Case{-infinity, 4, 4}}) {
    Palette palette;
    palette.radius = c.radius;
    // Streaming c.radius names the failing row, since the rows share one loop.
    EXPECT_EQ(kit_palette_radii(palette), (KitRadii{c.kit, c.kit_large})) << c.radius;
  }
}

// ---- the kit's global theme through PosApp ----------------------------------------------------------

class PaletteThemeTest : public AppTest {
 protected:
  // Signs in to a restaurant whose bootstrap carries `theme` (JSON text, or none).
  void sign_in_with_theme(const char* theme) {
    // The login page sets an XSRF-TOKEN cookie and the login POST answers 204 with no body. Only
    // then is the bootstrap scripted and the sign-in submitted. run() drains the work, and the
    // ASSERT_TRUE stops only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    fake::Reply page{.body = "<html></html>", .content_type = "text/html"};
    page.headers = {{"Set-Cookie", "XSRF-TOKEN=t; Path=/"}};
    server_.script("GET", "/staff/login", page);
    server_.script("POST", "/staff/login", fake::Reply{.status = 204, .content_type = ""});
    script_theme(theme);
    fill_sign_in(server_.origin());
    act([](PosApp& p, vexa::Context<PosApp>& cx) { p.submit_sign_in(cx); });
    run();
    ASSERT_TRUE(pos().bootstrap);
  }
  void script_theme(const char* theme) {
    std::string body = R"({"restaurant":{"name":"Tide","currency":"EUR","currency_decimals":2)";
    // The theme text is spliced raw into the restaurant object, so it must be valid JSON. A null
    // pointer leaves the "theme" key out altogether.
    if (theme) body += std::string(R"(,"theme":)") + theme;
    body += R"(},"user":{"name":"Ada"},"categories":[],"items":[],"modifier_groups":[],"tables":[]})";
    server_.script("GET", "/staff/api/bootstrap", fake::Reply{.body = body});
  }
  // This refreshes through the rail, which fetches the bootstrap again. The reply is whichever one
  // script_theme set last, and that is how the tests below switch themes between refreshes.
  void refresh() {
    act([](PosApp& p, vexa::Context<PosApp>& cx) { rail_refresh(p, cx); });
    run();
  }
  const Theme& theme() { return Theme::global(app()); }
  // This dereferences color(key) unchecked, so it suits only keys the kit theme has.
  std::string kit_hex(std::string_view key) { return vexa::to_hex(*theme().color(key)); }
};

TEST_F(PaletteThemeTest, StartsInTheDefaultPaletteOnACleanMachine) {
  open_till();
  EXPECT_EQ(pos().applied_palette, Palette::defaults());
  EXPECT_TRUE(theme().is_dark());
  EXPECT_EQ(kit_hex("primary.background"), "#C8E01BFF");
  EXPECT_EQ(kit_hex("background"), "#080808FF");
  // The kit radii come from the default palette radius of 20, bounded as in PaletteKitRadii to 12
  // and 18.
  EXPECT_EQ(theme().radius, 12);
  EXPECT_EQ(theme().radius_lg, 18);
}

TEST_F(PaletteThemeTest, LightThemeSwitchesModeAndResetsColoursOutsideTheTable) {
  open_till();
  // A radius of 10 sits inside both kit bounds, so both kit radii become 10.
  ASSERT_NO_FATAL_FAILURE(sign_in_with_theme(R"({"primary":"#2255AA","background":"#FAFAFA","radius":10,"dark":false})"));
  EXPECT_FALSE(theme().is_dark());
  EXPECT_EQ(kit_hex("primary.background"), "#2255AAFF");
  EXPECT_EQ(kit_hex("background"), "#FAFAFAFF");
  EXPECT_EQ(theme().radius, 10);
  EXPECT_EQ(theme().radius_lg, 10);
  // Colours the palette does not set are the kit's built-in light ones.
  EXPECT_EQ(theme().colors.success, vexa::kit::default_light_config().colors.success);
  EXPECT_EQ(pos().applied_palette.primary, "#2255AA");

  // Back to a dark restaurant: nothing of the light one survives outside the table either.
  script_theme(R"({"dark":true})");
  refresh();
  EXPECT_TRUE(theme().is_dark());
  EXPECT_EQ(theme().colors.success, vexa::kit::default_dark_config().colors.success);
  EXPECT_EQ(kit_hex("primary.background"), "#C8E01BFF");
}

TEST_F(PaletteThemeTest, MalformedThemeGivesTheDefaultPaletteAndAnUnchangedThemeIsNotReapplied) {
  open_till();
  // Every field here is malformed, so each one falls back and the applied palette equals the
  // defaults.
  ASSERT_NO_FATAL_FAILURE(sign_in_with_theme(R"({"primary":"lime","radius":"big","dark":"no"})"));
  EXPECT_EQ(pos().applied_palette, Palette::defaults());
  // The same palette again touches nothing: a colour changed by hand stays.
  app().update_global<Theme>([](Theme& t, vexa::App&) { t.set_color("ring", vexa::rgb(0x123456)); });
  // The refreshed palette equals the applied one, so the kit theme is not written again, yet the
  // refresh still ends with its success toast.
  refresh();
  EXPECT_EQ(kit_hex("ring"), "#123456FF");
  EXPECT_EQ(pos().toast, Toast::success(std::string(refreshed_text)));

  // Letter case alone makes a different palette: it is applied again.
  script_theme(R"({"primary":"#c8e01b"})");
  refresh();
  EXPECT_EQ(kit_hex("ring"), "#C8E01BFF");
  EXPECT_EQ(pos().applied_palette.primary, "#c8e01b");
}

TEST_F(PaletteThemeTest, RememberedPaletteWithAnInvalidTextStartsWithTheDefaultColour) {
  // The palette saved with the remembered restaurant is applied when the till opens, before any
  // sign-in. The invalid text is kept as stored, but the kit foreground gets the default text
  // colour, and dark false already makes the kit light.
  Settings settings;
  settings.restaurant = RememberedRestaurant{.name = "Tide"};
  settings.restaurant->palette.text = "ivory";
  settings.restaurant->palette.dark = false;
  save_settings(settings);
  open_till();
  EXPECT_EQ(pos().applied_palette.text, "ivory");
  EXPECT_EQ(kit_hex("foreground"), "#F5F3ECFF");
  EXPECT_FALSE(theme().is_dark());
}

}  // namespace
}  // namespace sorvane

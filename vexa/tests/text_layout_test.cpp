// Text: fallback runs, wrapping, clamps and ellipsis never leaving their box (checked on the
// laid-out elements and on the glyph sprites in the scene), and the line cache.
#include <algorithm>
#include <cmath>
#include <functional>

#include "element_fixture.h"
#include "vexa/headless/headless_platform.h"
#include "vexa/text_layout.h"

namespace vexa::testing {
namespace {

// Headless metrics: a character is 0.6 em wide, so 9.6 px at the default 16 px; lines are 24 px.
constexpr float advance16 = 9.6f;

struct BoxCase {
  std::string name;
  float width;
  std::string text;
  bool truncate;
  std::optional<uint32_t> clamp;
  bool ellipsis;
  size_t lines;     // lines shown
  size_t glyphs;    // glyph sprites drawn (spaces draw nothing; the ellipsis is one)
};

class TextBoxTest : public ElementTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(TextBoxTest, StaysInsideItsBox) {
  const BoxCase& c = GetParam();
  open({400, 400}, [&](Window&, App&) {
    Div box = div().id("box").w(px(c.width)).flex_col();
    if (c.truncate) box.truncate();
    if (c.clamp) box.line_clamp(*c.clamp).overflow_hidden();
    if (c.ellipsis) box.text_ellipsis();
    return AnyElement(div().p(px(10)).child(std::move(box).child(c.text)));
  });
  BoundsF box = bounds("box");
  auto t = texts();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_LE(t[0].bounds.size.width, c.width + 0.01f);
  EXPECT_FLOAT_EQ(t[0].bounds.size.height, 24.0f * static_cast<float>(c.lines));
  size_t sprites = 0;
  for (const auto& s : test.scene(window).monochrome_sprites) {
    ++sprites;
    // Sprites are whole device pixels: allow the rounding of the last glyph.
    EXPECT_GE(s.bounds.origin.x, box.left() - 0.01f);
    EXPECT_LE(s.bounds.right(), box.right() + 1.0f) << c.name;
    EXPECT_LE(s.bounds.bottom(), box.top() + 24.0f * static_cast<float>(c.lines) + 0.01f) << c.name;
  }
  EXPECT_EQ(sprites, c.glyphs) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextBoxTest,
    ::testing::Values(
        // 16 characters in 100 px: 9 fit beside the ellipsis (9 × 9.6 + 9.6 = 96).
        BoxCase{"truncate", 100, "abcdefghijklmnop", true, std::nullopt, false, 1, 10},
        BoxCase{"truncate_fits", 100, "abcdefghij", true, std::nullopt, false, 1, 10},
        BoxCase{"truncate_narrow", 5, "abcdefghij", true, std::nullopt, false, 1, 0},
        // Two lines of "aaaa bbbb" width, the second cut with the ellipsis.
        BoxCase{"clamp_ellipsis", 100, "aaaa bbbb cccc dddd eeee ffff", false, 2, true, 2, 8 + 8 + 1},
        BoxCase{"clamp_clipped", 100, "aaaa bbbb cccc dddd eeee ffff", false, 2, false, 2, 16},
        BoxCase{"clamp_short", 100, "aaaa", false, 2, true, 1, 4},
        // A word longer than the box breaks between characters.
        BoxCase{"long_word", 50, "abcdefghijkl", false, 3, true, 3, 5 + 5 + 2},
        BoxCase{"wrap_free", 100, "aaaa bbbb cccc", false, std::nullopt, false, 2, 12}),
    [](const auto& info) { return info.param.name; });

// A two-line box that gives way in a column of fixed height: its text shows the lines its shrunk
// height holds whole, the last cut with the ellipsis, and never a line cut through.
struct RoomCase {
  const char* name;
  float room;     // the box's height once the column has shrunk it
  size_t lines;   // lines shown
  size_t glyphs;  // glyph sprites drawn
};

class TextRoomTest : public ElementTest, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(TextRoomTest, ShowsTheLinesItsHeightHoldsWhole) {
  const RoomCase& c = GetParam();
  open({400, 400}, [&](Window&, App&) {
    return AnyElement(div().flex_col().h(px(100 + c.room)).w(px(100)).overflow_hidden().child(
        div().h(px(100)).flex_shrink_0()).child(
        div().id("box").h(px(48)).line_clamp(2).text_ellipsis().lines_fit_height().overflow_hidden().child(
            "aaaa bbbb cccc dddd eeee ffff")));
  });
  const BoundsF box = bounds("box");
  EXPECT_FLOAT_EQ(box.size.height, std::min(c.room, 48.0f));
  const auto t = texts();
  size_t sprites = 0;
  for (const auto& s : test.scene(window).monochrome_sprites) {
    ++sprites;
    EXPECT_LE(s.bounds.bottom(), box.top() + 24.0f * static_cast<float>(c.lines) + 0.01f) << "inside its whole lines";
  }
  EXPECT_EQ(sprites, c.glyphs);
  if (c.lines > 0) {
    ASSERT_EQ(t.size(), 1u);
    EXPECT_FLOAT_EQ(t[0].bounds.size.height, 24.0f * static_cast<float>(c.lines));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextRoomTest,
                         ::testing::Values(RoomCase{"TwoLines", 48, 2, 8 + 8 + 1},
                                           RoomCase{"AHairShortOfTwo", 47.995f, 2, 8 + 8 + 1},
                                           RoomCase{"OneAndAHalf", 36, 1, 8 + 1},
                                           RoomCase{"OneLine", 24, 1, 8 + 1},
                                           RoomCase{"LessThanALine", 20, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A text system where the first font lacks some characters, to see runs change fonts.
class GappyTextSystem final : public PlatformTextSystem {
 public:
  Result<void> add_fonts(std::vector<std::shared_ptr<const std::vector<uint8_t>>>) override { return {}; }
  std::vector<std::string> all_font_names() override { return {"Main", "Symbols"}; }
  Result<FontId> font_id(const Font& font) override {
    if (font.family == "Main") return FontId{1};
    if (font.family == "Symbols") return FontId{2};
    return std::unexpected(Error("no such font"));
  }
  FontMetrics font_metrics(FontId) override { return {}; }
  Result<BoundsF> typographic_bounds(FontId, GlyphId) override { return BoundsF{}; }
  Result<SizeF> advance(FontId, GlyphId) override { return SizeF{10, 0}; }
  std::optional<GlyphId> glyph_for_char(FontId font, char32_t ch) override {
    if (font.value == 1 && ch < 0x80) return ch;
    if (font.value == 2) return ch;
    return std::nullopt;
  }
  Result<BoundsI> glyph_raster_bounds(const RenderGlyphParams&) override { return BoundsI{}; }
  Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams&, BoundsI) override { return RasterizedGlyph{}; }
  LineLayout layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) override {
    ++layouts;
    LineLayout l;
    l.font_size = font_size;
    l.len = text.size();
    size_t offset = 0;
    float x = 0;
    for (const auto& r : runs) {
      ShapedRun run{r.font_id, {}};
      for (size_t i = offset; i < offset + r.len;) {
        size_t at = i;
        char32_t cp = decode_utf8(text, i);
        run.glyphs.push_back({cp, {x, 0}, at, false});
        x += 10;
      }
      offset += r.len;
      l.runs.push_back(run);
    }
    l.width = x;
    return l;
  }
  int layouts = 0;
};

TEST(TextLayoutCache, FallsBackPerCharacterAndCachesLines) {
  auto system = std::make_shared<GappyTextSystem>();
  TextLayoutCache cache(system);
  Font font;
  font.family = "Main";
  font.fallbacks = std::vector<std::string>{"Symbols"};
  auto layout = cache.layout_line("ok \xE2\x9C\x93 done", font, 16);  // "ok ✓ done"
  ASSERT_EQ(layout->runs.size(), 3u);
  EXPECT_EQ(layout->runs[0].font_id, FontId{1});
  EXPECT_EQ(layout->runs[1].font_id, FontId{2});
  EXPECT_EQ(layout->runs[1].glyphs.size(), 1u);
  EXPECT_EQ(layout->runs[2].font_id, FontId{1});

  // Same line again: no new shaping; after two frames without use it is shaped again.
  (void)cache.layout_line("ok \xE2\x9C\x93 done", font, 16);
  EXPECT_EQ(system->layouts, 1);
  cache.finish_frame();
  (void)cache.layout_line("ok \xE2\x9C\x93 done", font, 16);
  EXPECT_EQ(system->layouts, 1);
  cache.finish_frame();
  cache.finish_frame();
  (void)cache.layout_line("ok \xE2\x9C\x93 done", font, 16);
  EXPECT_EQ(system->layouts, 2);
}

TEST(TextLayoutCache, ClampWithEllipsisOnParagraphs) {
  auto system = std::make_shared<GappyTextSystem>();
  TextLayoutCache cache(system);
  Font font;
  font.family = "Main";
  TextParams params;
  params.font_size = 16;
  params.line_height = 20;
  params.ellipsis = true;
  params.line_clamp = 2;
  // Three short paragraphs, two lines allowed: the second ends in the ellipsis even though it fits.
  ShapedText t = cache.shape("one\ntwo\nthree", font, params, 200.0f);
  ASSERT_EQ(t.lines.size(), 2u);
  EXPECT_TRUE(t.lines[1].ellipsis);
  EXPECT_LE(t.width, 200);
  // Without a clamp every paragraph is a line.
  params.line_clamp.reset();
  EXPECT_EQ(cache.shape("one\ntwo\nthree", font, params, 200.0f).lines.size(), 3u);
}

// A shaper that puts a space and the character after it into one cluster, as Wine's does with
// " \u00B7".
class SpaceJoiningTextSystem final : public PlatformTextSystem {
 public:
  GappyTextSystem gappy;
  Result<void> add_fonts(std::vector<std::shared_ptr<const std::vector<uint8_t>>> f) override { return gappy.add_fonts(std::move(f)); }
  std::vector<std::string> all_font_names() override { return gappy.all_font_names(); }
  Result<FontId> font_id(const Font& font) override { return gappy.font_id(font); }
  FontMetrics font_metrics(FontId id) override { return gappy.font_metrics(id); }
  Result<BoundsF> typographic_bounds(FontId id, GlyphId g) override { return gappy.typographic_bounds(id, g); }
  Result<SizeF> advance(FontId id, GlyphId g) override { return gappy.advance(id, g); }
  std::optional<GlyphId> glyph_for_char(FontId font, char32_t ch) override { return gappy.glyph_for_char(font, ch); }
  Result<BoundsI> glyph_raster_bounds(const RenderGlyphParams& p) override { return gappy.glyph_raster_bounds(p); }
  Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams& p, BoundsI b) override { return gappy.rasterize_glyph(p, b); }
  LineLayout layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) override {
    LineLayout l = gappy.layout_line(text, font_size, runs);
    for (auto& run : l.runs) {
      for (size_t i = 1; i < run.glyphs.size(); ++i) {
        if (run.glyphs[i - 1].id == ' ') run.glyphs[i].index = run.glyphs[i - 1].index;
      }
    }
    return l;
  }
};

// The joined cluster holds a character that is shown: it is neither trimmed as trailing space nor
// dropped where a line breaks, wrapping or not.
TEST(TextLayoutCache, ASpaceClusteredWithTheNextCharacterKeepsIt) {
  auto system = std::make_shared<SpaceJoiningTextSystem>();
  TextLayoutCache cache(system);
  Font font;
  font.family = "Main";
  for (WhiteSpace white_space : {WhiteSpace::normal, WhiteSpace::nowrap}) {
    TextParams params{.font_size = 16, .line_height = 20};
    params.white_space = white_space;
    for (std::string text : {"order :", "order : "}) {
      SCOPED_TRACE(text);
      ShapedText t = cache.shape(text, font, params, 1000.0f);
      ASSERT_EQ(t.lines.size(), 1u);
      EXPECT_EQ(t.lines[0].end, 7u) << "the colon is shown";
      EXPECT_FLOAT_EQ(t.lines[0].width, 70);
    }
  }
}

// What a shaped text shows: per line its bytes, offset, width, ellipsis, size and fonts.
std::string describe(const ShapedText& t) {
  std::string out = "width " + std::to_string(t.width) + " line " + std::to_string(t.line_height) + "\n";
  for (const auto& l : t.lines) {
    out += std::to_string(l.start) + ".." + std::to_string(l.end) + " x" + std::to_string(l.x_offset) + " w" +
           std::to_string(l.width) + (l.ellipsis ? " ..." : "") + " size " + std::to_string(l.layout->font_size) +
           " fonts";
    for (const auto& run : l.layout->runs) out += " " + std::to_string(run.font_id.value);
    out += "\n";
  }
  return out;
}

struct ShapeInput {
  std::string text = "aaaa bbbb cccc";
  std::string family = "Main";
  TextParams params{.font_size = 16, .line_height = 20};
  std::optional<float> width = 100.0f;
};

struct StaleCase {
  std::string name;
  std::function<void(ShapeInput&)> change;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class KeptTextTest : public ::testing::TestWithParam<StaleCase> {};

// A kept text answers for exactly what it was shaped from: after any one part changes, the answer
// is the uncached one for the new input, never the text kept for the old.
TEST_P(KeptTextTest, IsNeverReusedForADifferentInput) {
  const StaleCase& c = GetParam();
  auto system = std::make_shared<GappyTextSystem>();
  TextLayoutCache cache(system);
  auto shaped = [&](const ShapeInput& in) {
    Font font;
    font.family = in.family;
    return describe(*cache.shaped(in.text, font, in.params, in.width));
  };
  auto fresh = [&](const ShapeInput& in) {
    TextLayoutCache uncached(system);
    Font font;
    font.family = in.family;
    return describe(uncached.shape(in.text, font, in.params, in.width));
  };
  ShapeInput base;
  ShapeInput changed = base;
  c.change(changed);
  ASSERT_NE(fresh(base), fresh(changed)) << c.name << ": the change should show";
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(shaped(base), fresh(base)) << c.name;
    EXPECT_EQ(shaped(changed), fresh(changed)) << c.name;
    cache.finish_frame();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptTextTest,
    ::testing::Values(StaleCase{"text", [](ShapeInput& in) { in.text = "aaaa bbbb cccc dddd"; }},
                      StaleCase{"font", [](ShapeInput& in) { in.family = "Symbols"; }},
                      StaleCase{"size", [](ShapeInput& in) { in.params.font_size = 20; }},
                      StaleCase{"line_height", [](ShapeInput& in) { in.params.line_height = 30; }},
                      StaleCase{"width", [](ShapeInput& in) { in.width = 60.0f; }},
                      StaleCase{"no_width", [](ShapeInput& in) { in.width.reset(); }},
                      StaleCase{"nowrap", [](ShapeInput& in) { in.params.white_space = WhiteSpace::nowrap; }},
                      StaleCase{"clamp", [](ShapeInput& in) { in.params.line_clamp = 1; }},
                      StaleCase{"ellipsis", [](ShapeInput& in) {
                                  in.params.ellipsis = true;
                                  in.width = 75.0f;
                                }}),
    [](const auto& info) { return info.param.name; });

TEST(TextLayoutCache, KeepsTextsForTwoFramesAndShapesLinesOnce) {
  auto system = std::make_shared<GappyTextSystem>();
  TextLayoutCache cache(system);
  Font font;
  font.family = "Main";
  TextParams params{.font_size = 16, .line_height = 20};
  // Measured at three widths in a frame: the paragraph is shaped once, each width wrapped once.
  auto a = cache.shaped("aaaa bbbb cccc", font, params, 100.0f);
  (void)cache.shaped("aaaa bbbb cccc", font, params, 60.0f);
  (void)cache.shaped("aaaa bbbb cccc", font, params, std::nullopt);
  EXPECT_EQ(cache.shaped("aaaa bbbb cccc", font, params, 100.0f), a);
  EXPECT_EQ(system->layouts, 1);
  EXPECT_EQ(cache.cached_texts(), 3u);
  // Used in the next frame it stays; two frames unused and it is gone.
  cache.finish_frame();
  EXPECT_EQ(cache.shaped("aaaa bbbb cccc", font, params, 100.0f), a);
  cache.finish_frame();
  cache.finish_frame();
  EXPECT_EQ(cache.cached_texts(), 0u);
  EXPECT_NE(cache.shaped("aaaa bbbb cccc", font, params, 100.0f), a);
  // A width that is not a number is shaped but never kept.
  (void)cache.shaped("aaaa", font, params, std::nanf(""));
  EXPECT_EQ(cache.cached_texts(), 1u);
}

// A text element drawn frame after frame while its text, how it is set, width, rem and window scale
// change draws exactly what a new window showing the final state draws.
struct TextLook {
  std::string text = "Dish number 12 with a long name";
  float box_width = 120;
  float text_size = 16;
  float weight = 400;
  float rem = 16;
  float scale = 1;
  std::optional<uint32_t> clamp = 2;
  bool ellipsis = true;
  bool nowrap = false;
  std::optional<float> line_height;
  std::optional<std::string> family;
};

struct SceneSummary {
  std::vector<std::pair<std::string, BoundsF>> texts;
  std::vector<ScaledBounds> glyphs;
  friend bool operator==(const SceneSummary&, const SceneSummary&) = default;
};

SceneSummary summary(headless::TestApp& app, WindowId id) {
  SceneSummary s;
  for (const auto& e : app.window(id)->rendered_elements()) {
    if (e.kind == "text") s.texts.emplace_back(e.text, e.bounds);
  }
  for (const auto& g : app.scene(id).monochrome_sprites) s.glyphs.push_back(g.bounds);
  return s;
}

struct LookView {
  std::shared_ptr<TextLook> look;
  AnyElement render(Window& window, Context<LookView>&) {
    window.set_rem_size(look->rem);
    Div box = div().id("box").w(px(look->box_width)).text_size(px(look->text_size)).font_weight(look->weight);
    if (look->clamp) box = std::move(box).line_clamp(*look->clamp);
    if (look->ellipsis) box = std::move(box).text_ellipsis();
    if (look->nowrap) box = std::move(box).whitespace_nowrap();
    if (look->line_height) box = std::move(box).line_height(px(*look->line_height));
    if (look->family) box = std::move(box).font_family(*look->family);
    return AnyElement(div().p(px(8)).child(std::move(box).child(look->text)));
  }
};

WindowId open_look(headless::TestApp& app, std::shared_ptr<TextLook> look) {
  WindowOptions options;
  options.window_bounds = WindowBounds::windowed({{0, 0}, {400, 300}});
  auto id = app.open_window(options, [look](Window&, App& a) { return AnyView::from(a.new_entity_from(LookView{look})); });
  EXPECT_TRUE(id.has_value());
  app.platform_window(*id)->simulate_resize({400, 300}, look->scale);
  app.run_until_parked();
  return *id;
}

TEST(TextElement, FollowsEveryChangeBetweenFrames) {
  struct Step {
    std::string name;
    std::function<void(TextLook&)> change;
  };
  const std::vector<Step> steps{
      {"text", [](TextLook& l) { l.text = "Soup of the day"; }},
      {"longer_text", [](TextLook& l) { l.text = "Soup of the day with bread and a small salad on the side"; }},
      {"width", [](TextLook& l) { l.box_width = 200; }},
      {"size", [](TextLook& l) { l.text_size = 20; }},
      {"weight", [](TextLook& l) { l.weight = 700; }},
      {"rem", [](TextLook& l) {
         l.rem = 20;
         l.text_size = 0;
       }},
      {"scale", [](TextLook& l) { l.scale = 2; }},
      {"one_line", [](TextLook& l) { l.clamp = 1; }},
      {"no_ellipsis", [](TextLook& l) { l.ellipsis = false; }},
      {"no_clamp", [](TextLook& l) { l.clamp.reset(); }},
      {"line_height", [](TextLook& l) { l.line_height = 41; }},
      {"nowrap", [](TextLook& l) { l.nowrap = true; }},
      {"family", [](TextLook& l) { l.family = "Serif Latin"; }},
      {"back", [](TextLook& l) { l = TextLook{}; }},
  };
  headless::TestApp live;
  auto look = std::make_shared<TextLook>();
  WindowId id = open_look(live, look);
  for (const auto& step : steps) {
    step.change(*look);
    if (look->text_size == 0) look->text_size = look->rem;  // a size that follows the rem
    live.platform_window(id)->simulate_resize({400, 300}, look->scale);
    live.app().refresh_windows();
    live.run_until_parked();
    headless::TestApp reference;
    WindowId ref = open_look(reference, std::make_shared<TextLook>(*look));
    SceneSummary got = summary(live, id), want = summary(reference, ref);
    EXPECT_FALSE(want.glyphs.empty()) << step.name;
    EXPECT_EQ(got.texts, want.texts) << step.name;
    EXPECT_EQ(got.glyphs, want.glyphs) << step.name;
  }
}


// The fallback chain on the headless text system, whose missing-glyph rule makes " Latin" families
// lack everything past U+024F and every family lack private-use characters (glyph 0).
struct FallbackCase {
  std::string name;
  std::string text;
  std::vector<std::string> fallbacks;
  // Per run: the family it was shaped in and its text; then the glyph ids of the whole line.
  std::vector<std::pair<std::string, std::string>> runs;
  std::vector<GlyphId> glyphs;
};

class FallbackChainTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackChainTest, GivesEachCharacterTheFirstFontWithItsGlyph) {
  const FallbackCase& c = GetParam();
  auto system = std::make_shared<headless::HeadlessTextSystem>();
  TextLayoutCache cache(system);
  Font font;
  font.family = "Test Latin";
  font.fallbacks = c.fallbacks;
  auto layout = cache.layout_line(c.text, font, 10);
  std::vector<std::pair<std::string, std::string>> runs;
  std::vector<GlyphId> glyphs;
  for (const auto& run : layout->runs) {
    ASSERT_FALSE(run.glyphs.empty()) << c.name;
    size_t start = run.glyphs.front().index;
    size_t end = start;
    for (const auto& g : run.glyphs) {
      glyphs.push_back(g.id);
      end = next_char_boundary(c.text, g.index);
    }
    runs.emplace_back(system->fonts()[run.font_id.value].family, c.text.substr(start, end - start));
  }
  EXPECT_EQ(runs, c.runs) << c.name;
  EXPECT_EQ(glyphs, c.glyphs) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackChainTest,
    ::testing::Values(
        FallbackCase{"latin_only", "az", {}, {{"Test Latin", "az"}}, {U'a', U'z'}},
        // The snowman is past the Latin range: the first default fallback has it.
        FallbackCase{"default_chain", "a\u2603z", {}, {{"Test Latin", "a"}, {"Segoe UI", "\u2603"}, {"Test Latin", "z"}},
                     {U'a', 0x2603, U'z'}},
        FallbackCase{"named_fallback", "a\u2603", {"Symbols"}, {{"Test Latin", "a"}, {"Symbols", "\u2603"}},
                     {U'a', 0x2603}},
        // A fallback that lacks the character too is passed over.
        FallbackCase{"skips_a_lacking_fallback", "\u2603", {"Other Latin", "Symbols"}, {{"Symbols", "\u2603"}}, {0x2603}},
        // A combining accent stays with the font of the character it sits on.
        FallbackCase{"mark_stays", "\u2603\u0301a", {"Symbols"}, {{"Symbols", "\u2603\u0301"}, {"Test Latin", "a"}},
                     {0x2603, 0x301, U'a'}},
        // No font has a private-use character: it stays in the first font as its missing glyph.
        FallbackCase{"nobody_has_it", "a\uE000", {"Symbols"}, {{"Test Latin", "a\uE000"}}, {U'a', 0}}),
    [](const auto& info) { return info.param.name; });

TEST(HeadlessTextSystem, AnswersGlyphZeroForWhatAFontLacks) {
  headless::HeadlessTextSystem system;
  Font latin;
  latin.family = "Test Latin";
  Font sans;
  sans.family = "Sans";
  FontId l = *system.font_id(latin);
  FontId s = *system.font_id(sans);
  struct Case {
    FontId font;
    char32_t ch;
    GlyphId glyph;
  };
  for (const Case& c : {Case{l, U'a', U'a'}, Case{l, 0x24F, 0x24F}, Case{l, 0x250, 0}, Case{s, 0x250, 0x250},
                        Case{s, 0xE000, 0}, Case{s, 0xF8FF, 0}, Case{s, 0xF900, 0xF900}}) {
    EXPECT_EQ(system.glyph_for_char(c.font, c.ch), std::optional<GlyphId>(c.glyph))
        << "font " << c.font.value << " U+" << std::hex << static_cast<uint32_t>(c.ch);
  }
}

}  // namespace
}  // namespace vexa::testing

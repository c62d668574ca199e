// The DirectWrite text system under the machine's fonts (DejaVu, Liberation) and the checked-in
// test fonts (tests/fonts, embedded as test_fonts.h): lookup, typography, metrics, raster bounds and
// pixels, colour glyphs, line layout with its byte offsets, the platform created with the real
// graphics hooks, and text drawn through the renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "graphics_support.h"
#include "test_fonts.h"
#include "vexa-pre-windows/direct_write.h"
#include "vexa-pre-windows/direct_write_state.h"
#include "vexa-pre-windows/directx_recovery.h"
#include "vexa-pre-windows/platform_internal.h"
#include "vexa/text_layout.h"

namespace vexa::windows::graphics_test {
namespace {

// ---- helpers ------------------------------------------------------------------------------------------

std::shared_ptr<DirectWriteTextSystem> new_text_system() {
  // On failure the error goes into a failed expectation and nullptr comes back, so callers assert
  // on the pointer before using it.
  auto created = DirectWriteTextSystem::create(shared_devices());
  EXPECT_TRUE(created) << created.error().to_string();
  return created ? *created : nullptr;
}

// One text system for the tests that add no fonts.
DirectWriteTextSystem& text_system() {
  // A function-local static, built on the first call and then shared by every test in the process;
  // tests that add fonts or need a fresh text buffer build their own system with new_text_system.
  static std::shared_ptr<DirectWriteTextSystem> shared = new_text_system();
  return *shared;
}

template <size_t N>
std::shared_ptr<const std::vector<uint8_t>> blob(const unsigned char (&bytes)[N]) {
  // Copies all N bytes of the array into an immutable shared vector; for a string literal, N
  // counts its terminating NUL.
  return std::make_shared<const std::vector<uint8_t>>(bytes, bytes + N);
}

// A text system that knows the three test fonts.
DirectWriteTextSystem& with_test_fonts() {
  // The lambda runs once, on the first call, and adds the colour and shapes test fonts to a fresh
  // system; a failed add is reported, but the system is still returned.
  static std::shared_ptr<DirectWriteTextSystem> system = [] {
    auto s = new_text_system();
    auto added = s->add_fonts({blob(test_font_colour), blob(test_font_shapes)});
    EXPECT_TRUE(added) << added.error().to_string();
    return s;
  }();
  return *system;
}

Font font(std::string family, float weight = 400, FontStyle style = FontStyle::normal) {
  Font f;
  f.family = std::move(family);
  f.weight = weight;
  f.style = style;
  return f;
}

// On a failed lookup the error is reported and a default FontId is returned, so the test goes on
// and fails at its own checks.
FontId id_of(PlatformTextSystem& system, const Font& f) {
  auto id = system.font_id(f);
  EXPECT_TRUE(id) << id.error().to_string();
  return id.value_or(FontId{});
}

// Wine's glyph-run analysis ignores fractional baseline origins (whole pixels only).
bool running_under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

LineLayout layout(PlatformTextSystem& system, std::string_view text, FontId id, float size = 10) {
  // One run spanning every byte of the text, so the whole line is laid out in a single font.
  FontRun run{text.size(), id};
  return system.layout_line(text, size, std::span<const FontRun>(&run, 1));
}

// The glyph ids of every run, in run order, as one flat list.
std::vector<GlyphId> glyph_ids(const LineLayout& l) {
  std::vector<GlyphId> ids;
  for (const auto& run : l.runs) {
    for (const auto& g : run.glyphs) ids.push_back(g.id);
  }
  return ids;
}

// The byte offset into the UTF-8 text that each glyph maps to, across all runs in order.
std::vector<size_t> indices(const LineLayout& l) {
  std::vector<size_t> out;
  for (const auto& run : l.runs) {
    for (const auto& g : run.glyphs) out.push_back(g.index);
  }
  return out;
}

RenderGlyphParams raster_params(FontId id, GlyphId glyph, float size, float scale = 1) {
  RenderGlyphParams p;
  p.font_id = id;
  p.glyph_id = glyph;
  p.font_size = size;
  p.scale_factor = scale;
  return p;
}

// ---- Wine's answers and the pure helpers ------------------------------------------------------------------

TEST(DirectWriteQuirks, EachIsRecognisedByItsOwnAnswer) {
  // Wine hands out no font set for the system collection: the family-name road is taken.
  text_system().with_state([&](DirectWriteState& state) {
    // Under Wine, detected by ntdll exporting wine_get_version, the family-name road is expected,
    // and the font-set road elsewhere; the direct probe and the road recorded in the state must
    // agree.
    FontLookupRoad expected = running_under_wine() ? FontLookupRoad::family_names : FontLookupRoad::font_sets;
    EXPECT_EQ(font_lookup_road(*state.system_font_collection.get()), expected);
    EXPECT_EQ(state.components.road, expected);
  });
  // Only E_NOTIMPL marks system fallback as unsupported; any other failure, and success, do not.
  EXPECT_TRUE(system_fallback_unsupported(E_NOTIMPL));
  EXPECT_FALSE(system_fallback_unsupported(E_INVALIDARG));
  EXPECT_FALSE(system_fallback_unsupported(S_OK));
  // Each row pairs a set of glyph image format bits with is_colr_layer's answer: no bits, or COLR
  // with or without TrueType, counts as a layer, while PNG or SVG, alone or beside COLR, does not.
  const struct {
    uint32_t format;
    bool colr;
  } layers[] = {
      {DWRITE_GLYPH_IMAGE_FORMATS_NONE, true},  // what Wine reports for a COLR layer
      {DWRITE_GLYPH_IMAGE_FORMATS_COLR, true},
      {DWRITE_GLYPH_IMAGE_FORMATS_COLR | DWRITE_GLYPH_IMAGE_FORMATS_TRUETYPE, true},
      {DWRITE_GLYPH_IMAGE_FORMATS_TRUETYPE, false},
      {DWRITE_GLYPH_IMAGE_FORMATS_PNG, false},
      {DWRITE_GLYPH_IMAGE_FORMATS_SVG, false},
      {DWRITE_GLYPH_IMAGE_FORMATS_COLR | DWRITE_GLYPH_IMAGE_FORMATS_PNG, false},
  };
  for (const auto& c : layers) {
    EXPECT_EQ(is_colr_layer(static_cast<DWRITE_GLYPH_IMAGE_FORMATS>(c.format)), c.colr) << c.format;
  }
}

TEST(DirectWriteHelpers, Utf16KeepsOneUnitPerBrokenByteAndPairsBeyondThePlane) {
  const struct {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"a\xC3\x9F", L"a\u00DF"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"\xFF" "b", L"\xFFFD" L"b"},           // a stray byte is one replacement
      {"\xE2\x82", L"\xFFFD\xFFFD"},         // a cut sequence: one per byte, as the decoder reads it
      {"\xED\xA0\x80", L"\xFFFD"},            // an encoded surrogate cannot stand in UTF-16
      {"\xF4\x90\x80\x80", L"\xFFFD"},        // nor a code point past U+10FFFF
  };
  // Each text is checked twice, through the buffer encoder and by counting UTF-16 units per
  // decoded character; for "\xE2\x82" the decoder yields two replacements, so both ways give 2
  // units.
  for (const auto& c : cases) {
    std::vector<wchar_t> out;
    encode_utf16(c.utf8, out);
    EXPECT_EQ(std::wstring(out.begin(), out.end()), c.utf16) << ::testing::PrintToString(c.utf8);
    size_t units = 0;
    // decode_utf8 moves i past the bytes it reads, which is this loop's only advance.
    for (size_t i = 0; i < c.utf8.size();) units += utf16_units(decode_utf8(c.utf8, i));
    EXPECT_EQ(units, c.utf16.size()) << "positions and the buffer agree: " << ::testing::PrintToString(c.utf8);
  }
}

TEST(DirectWriteHelpers, PixelConversions) {
  // Premultiplied to straight: colour over alpha, clamped; transparent pixels stay as they are.
  std::vector<uint8_t> premultiplied = {64, 0, 128, 128, 0, 0, 0, 0, 255, 255, 255, 255, 200, 10, 0, 100};
  // Worked: the first pixel, B 64 and R 128 at alpha 128, gives 64·255/128 = 127.5, kept as 127,
  // and 255; the last, B 200 and G 10 at alpha 100, gives 510, clamped to 255, and 25.
  unpremultiply_bgra(premultiplied);
  EXPECT_EQ(premultiplied, (std::vector<uint8_t>{127, 0, 255, 128, 0, 0, 0, 0, 255, 255, 255, 255, 255, 25, 0, 100}));
  // Coverage to black BGRA: grayscale takes its one byte, subpixel the strongest of three.
  std::vector<uint8_t> gray = {0, 90, 255};
  // Three one-byte pixels widen to three black BGRA pixels whose alpha is the coverage: 0, 90 and
  // 255.
  widen_coverage_to_bgra(gray, 3, 1);
  EXPECT_EQ(gray, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 90, 0, 0, 0, 255}));
  std::vector<uint8_t> subpixel = {10, 200, 30, 0, 0, 0, 0, 0};
  // Two four-byte subpixel pixels: the first takes max(10, 200, 30) = 200 as its alpha, and the
  // all-zero second stays transparent.
  widen_coverage_to_bgra(subpixel, 2, 4);
  EXPECT_EQ(subpixel, (std::vector<uint8_t>{0, 0, 0, 200, 0, 0, 0, 0}));
}

// ---- lookup -------------------------------------------------------------------------------------------

TEST(FontLookup, WeightAndStyleChooseTheirFaces) {
  struct Case {
    Font font;
    DWRITE_FONT_WEIGHT weight;
    std::vector<DWRITE_FONT_STYLE> styles;  // what the face may report for the slant asked for
  };
  const Case cases[] = {
      {font("DejaVu Sans"), DWRITE_FONT_WEIGHT_NORMAL, {DWRITE_FONT_STYLE_NORMAL}},
      {font("DejaVu Sans", 700), DWRITE_FONT_WEIGHT_BOLD, {DWRITE_FONT_STYLE_NORMAL}},
      // DejaVu's slanted face calls itself oblique; either slant answers an italic request.
      {font("DejaVu Sans", 400, FontStyle::italic), DWRITE_FONT_WEIGHT_NORMAL,
       {DWRITE_FONT_STYLE_ITALIC, DWRITE_FONT_STYLE_OBLIQUE}},
      {font("Liberation Serif", 700, FontStyle::italic), DWRITE_FONT_WEIGHT_BOLD, {DWRITE_FONT_STYLE_ITALIC}},
      {font("Liberation Mono"), DWRITE_FONT_WEIGHT_NORMAL, {DWRITE_FONT_STYLE_NORMAL}},
  };
  // The faces seen so far; each description must land on a face object that no earlier case got.
  std::vector<IDWriteFontFace3*> faces;
  for (const Case& c : cases) {
    FontId id = id_of(text_system(), c.font);
    text_system().with_state([&](DirectWriteState& state) {
      // state.font(id) is the record behind an id, and its face is checked directly rather than
      // through the public metrics.
      IDWriteFontFace3* face = state.font(id).face.get();
      EXPECT_EQ(face->GetWeight(), c.weight) << c.font.debug_string();
      EXPECT_NE(std::find(c.styles.begin(), c.styles.end(), face->GetStyle()), c.styles.end()) << c.font.debug_string();
      EXPECT_EQ(std::find(faces.begin(), faces.end(), face), faces.end()) << "a face of its own: " << c.font.debug_string();
      faces.push_back(face);
    });
  }
}

// Equal descriptions reuse one id; adding a feature makes a new id over the same face, and the
// face map then points at the newer id.
TEST(FontLookup, EqualDescriptionsShareAnIdAndFeaturesMakeANewOne) {
  Font plain = font("Liberation Sans");
  FontId first = id_of(text_system(), plain);
  EXPECT_EQ(id_of(text_system(), plain), first);
  Font tabular = plain;
  tabular.features = {{"tnum", 1}};
  FontId second = id_of(text_system(), tabular);
  EXPECT_NE(second, first);
  text_system().with_state([&](DirectWriteState& state) {
    EXPECT_EQ(face_identity(*state.font(first).face.get()), face_identity(*state.font(second).face.get())) << "the same face";
    // Glyph runs of that face map back to the later id.
    EXPECT_EQ(state.font_id_by_face.at(face_identity(*state.font(first).face.get())).id, second);
  });
}

// Both attempts fail with the description in the error, and the failure is not stored as a
// selection, so each attempt searches again and logs twice: four reports in all.
TEST(FontLookup, AMissingFamilyFailsEveryTimeWithItsDescription) {
  LogCapture capture;
  Font missing = font("No Such Family Anywhere");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto id = text_system().font_id(missing);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().to_string(), "Failed to select font: " + missing.debug_string());
  }
  // The failed description leaves no entry in the selection cache.
  text_system().with_state([&](DirectWriteState& state) { EXPECT_FALSE(state.font_selections.contains(missing)); });
  size_t reports = 0;
  for (const auto& m : capture.messages()) reports += m.find("No font of the system matches") != std::string::npos;
  EXPECT_EQ(reports, 4u) << "every look-up tells it, before and after the system collection is read again";
}

// A fresh system, because this test counts the entries in its font table.
TEST(FontLookup, AWeightThatIsNoNumberAddsNoFontPerLookUp) {
  auto system = new_text_system();
  ASSERT_TRUE(system);
  Font normal = font("DejaVu Sans");
  FontId regular = id_of(*system, normal);
  const struct {
    const char* name;
    float weight;
    float as;
  } cases[] = {
      {"NaN", std::nanf(""), 400},
      {"infinity", std::numeric_limits<float>::infinity(), 999},
      {"minus infinity", -std::numeric_limits<float>::infinity(), 1},
  };
  for (const auto& c : cases) {
    Font odd = normal;
    odd.weight = c.weight;
    // The first lookup of the odd weight may add a font; the count taken after it must then stay
    // the same through three repeats and through the lookup of the weight it stands for.
    FontId first = id_of(*system, odd);
    size_t fonts = system->with_state([](DirectWriteState& state) { return state.fonts.size(); });
    for (int again = 0; again < 3; ++again) EXPECT_EQ(id_of(*system, odd), first) << c.name;
    Font same = normal;
    same.weight = c.as;
    // NaN is looked up as 400, infinity as 999 and minus infinity as 1, so each shares the id of
    // that plain weight.
    EXPECT_EQ(id_of(*system, same), first) << c.name << " is looked up as " << c.as;
    system->with_state([&](DirectWriteState& state) { EXPECT_EQ(state.fonts.size(), fonts) << c.name; });
  }
  // The odd weights leave the plain lookup's id untouched.
  EXPECT_EQ(id_of(*system, normal), regular);
}

TEST(FontLookup, TheFaceIdentityMapHoldsEveryFaceItNames) {
  DirectWriteTextSystem& system = text_system();
  FontId dejavu = id_of(system, font("DejaVu Sans"));
  // A snowman from a fallback face DirectWrite picks on its own adds an entry of its own.
  (void)layout(system, "a \xE2\x98\x83", dejavu, 12);
  // Every key is the address face_identity gives, and its entry holds a reference to that face,
  // which keeps the address from being freed while the key exists; every id must name an existing
  // font record.
  system.with_state([&](DirectWriteState& state) {
    ASSERT_FALSE(state.font_id_by_face.empty());
    for (const auto& [address, named] : state.font_id_by_face) {
      ASSERT_TRUE(named.identity);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(named.identity.get()), address) << "the named face itself is held";
      EXPECT_EQ(face_identity(*named.identity.get()), address);
      EXPECT_LT(named.id.value, state.fonts.size());
    }
  });
}

// Calls with an error channel must answer an error whose text starts with the expected message;
// rfind at position 0 is a prefix test.
TEST(TextSystemRobustness, AFontIdNotHandedOutIsAnErrorWhereThereIsAWayToSaySo) {
  DirectWriteTextSystem& system = text_system();
  const FontId stranger{1'000'000};
  const std::string expected = "font id 1000000 was not handed out by this text system";
  auto starts_with_expected = [&](const Error& e) { return e.to_string().rfind(expected, 0) == 0; };
  auto bounds = system.typographic_bounds(stranger, 1);
  ASSERT_FALSE(bounds);
  EXPECT_TRUE(starts_with_expected(bounds.error())) << bounds.error().to_string();
  auto advance = system.advance(stranger, 1);
  ASSERT_FALSE(advance);
  EXPECT_TRUE(starts_with_expected(advance.error())) << advance.error().to_string();
  RenderGlyphParams p = raster_params(stranger, 1, 20);
  auto raster_bounds = system.glyph_raster_bounds(p);
  ASSERT_FALSE(raster_bounds);
  EXPECT_TRUE(starts_with_expected(raster_bounds.error())) << raster_bounds.error().to_string();
  auto raster = system.rasterize_glyph(p, {{0, -10}, {10, 10}});
  ASSERT_FALSE(raster);
  EXPECT_TRUE(starts_with_expected(raster.error())) << raster.error().to_string();
  p.is_emoji = true;
  // The emoji path refuses the unknown id as well.
  EXPECT_FALSE(system.rasterize_glyph(p, {{0, -10}, {10, 10}}));

  LogCapture capture;
  // glyph_for_char and layout_line cannot return an error, so they answer nothing or an empty
  // layout and log the reason, which is counted below.
  EXPECT_EQ(system.glyph_for_char(stranger, U'a'), std::nullopt);
  FontId dejavu = id_of(system, font("DejaVu Sans"));
  // One good run and then the unknown id: the whole layout is dropped, not only the bad run, yet
  // the requested size is kept.
  const FontRun runs[] = {{1, dejavu}, {2, stranger}};
  LineLayout l = system.layout_line("abc", 12, runs);
  EXPECT_TRUE(l.runs.empty());
  EXPECT_EQ(l.len, 0u);
  EXPECT_EQ(l.font_size, 12);
  size_t logged = 0;
  for (const auto& m : capture.messages()) logged += m.find(expected) != std::string::npos;
  EXPECT_EQ(logged, 2u) << "the glyph look-up and the layout each say why";
}

TEST(TextSystemRobustness, EmptyTextWithRunsLaysOutAnEmptyLineWithItsFontsMetrics) {
  // A new text system: its text buffer has never held anything.
  auto system = new_text_system();
  ASSERT_TRUE(system);
  FontId dejavu = id_of(*system, font("DejaVu Sans"));
  LogCapture capture;
  // A single run of zero bytes over empty text must neither log nor fail, and the line keeps the
  // font's ascent and the requested size.
  const FontRun runs[] = {{0, dejavu}};
  LineLayout l = system->layout_line("", 13, runs);
  EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();
  EXPECT_EQ(l.len, 0u);
  EXPECT_EQ(l.width, 0);
  EXPECT_GT(l.ascent, 0) << "the line still has its font's ascent";
  EXPECT_EQ(l.font_size, 13);
}

TEST(FontLookup, TypographyKeepsFeaturesAndEndsWithTheThreeSwitches) {
  struct Case {
    std::string name;
    std::vector<FontFeature> features;
    std::vector<std::pair<std::string, uint32_t>> expected;
  };
  // Read from the table: user features keep their order and the three switches come last; a calt 0
  // is moved there with its value, liga 0 takes the place of the liga switch, and liga 1 stays in
  // place and is repeated by the switch.
  const Case cases[] = {
      {"none", {}, {{"liga", 1}, {"clig", 1}, {"calt", 1}}},
      {"liga off", {{"liga", 0}}, {{"liga", 0}, {"clig", 1}, {"calt", 1}}},
      {"liga on twice", {{"liga", 1}}, {{"liga", 1}, {"liga", 1}, {"clig", 1}, {"calt", 1}}},
      {"others kept in order", {{"tnum", 1}, {"calt", 0}, {"ss01", 3}},
       {{"tnum", 1}, {"ss01", 3}, {"liga", 1}, {"clig", 1}, {"calt", 0}}},
      // A tag that is not four bytes is skipped rather than read past its end.
      {"bad tags skipped", {{"ab", 1}, {"toolong", 1}, {"", 0}}, {{"liga", 1}, {"clig", 1}, {"calt", 1}}},
  };
  LogCapture capture;
  for (const Case& c : cases) {
    Font f = font("DejaVu Sans Mono");
    f.features = c.features;
    FontId id = id_of(text_system(), f);
    std::vector<std::pair<std::string, uint32_t>> got;
    text_system().with_state([&](DirectWriteState& state) {
      IDWriteTypography& typography = *state.font(id).typography.get();
      for (UINT32 i = 0; i < typography.GetFontFeatureCount(); ++i) {
        DWRITE_FONT_FEATURE feature{};
        ASSERT_EQ(typography.GetFontFeature(i, &feature), S_OK);
        auto tag = static_cast<uint32_t>(feature.nameTag);
        // The tag packs its four characters low byte first, so shifting out each byte in turn
        // rebuilds the text, as in 'l', 'i', 'g', 'a'.
        std::string text{static_cast<char>(tag), static_cast<char>(tag >> 8), static_cast<char>(tag >> 16),
                         static_cast<char>(tag >> 24)};
        got.emplace_back(text, feature.parameter);
      }
    });
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // Only the skip of the seven-character tag is asserted in the log.
  EXPECT_TRUE(capture.contains(log::Level::error, "vexa_windows::direct_write",
                               "Skipping font feature \"toolong\": a tag has exactly four characters"));
}

// Lookups resolved before add_fonts keep their answer; a new description, made new here by a kern
// feature, finds the added font first.
TEST(FontLookup, AddedFontsShadowSystemFontsForNewLookupsOnly) {
  auto system = new_text_system();
  FontId before = id_of(*system, font("DejaVu Sans"));
  ASSERT_TRUE(system->add_fonts({blob(test_font_shadow)}));
  // The same description stays resolved; a new one finds the added font first.
  EXPECT_EQ(id_of(*system, font("DejaVu Sans")), before);
  Font fresh = font("DejaVu Sans");
  fresh.features = {{"kern", 1}};
  FontId after = id_of(*system, fresh);
  auto a_before = system->glyph_for_char(before, U'a');
  auto a_after = system->glyph_for_char(after, U'a');
  ASSERT_TRUE(a_before && a_after);
  // The two advances, 1255 against 1234 design units, tell which font's "a" each id reaches.
  EXPECT_EQ(system->advance(before, *a_before)->width, 1255.0f) << "DejaVu Sans's own a";
  EXPECT_EQ(system->advance(after, *a_after)->width, 1234.0f) << "the added font's a";
}

TEST(FontLookup, AFailedAddKeepsTheEarlierFontsAndItsGoodFilesComeWithTheNextAdd) {
  auto system = new_text_system();
  ASSERT_TRUE(system->add_fonts({blob(test_font_shapes)}));
  // Text, not a font, so the add that includes it must fail as a whole.
  const unsigned char junk[] = "this is not a font file at all, only some text";
  auto failed = system->add_fonts({blob(test_font_colour), blob(junk)});
  EXPECT_FALSE(failed);
  // The failed add left the shapes font from the first add in place.
  EXPECT_TRUE(system->font_id(font("Sorvane Test Shapes"))) << "the earlier set is kept";
  ASSERT_TRUE(system->add_fonts({blob(test_font_shadow)}));
  EXPECT_TRUE(system->font_id(font("Sorvane Test Colour"))) << "added before the junk, visible now";
  auto names = system->all_font_names();
  auto dejavu = std::find(names.begin(), names.end(), "DejaVu Sans");
  auto shapes = std::find(names.begin(), names.end(), "Sorvane Test Shapes");
  ASSERT_NE(dejavu, names.end());
  ASSERT_NE(shapes, names.end());
  EXPECT_LT(dejavu, shapes) << "system families come first";
}

// ---- metrics --------------------------------------------------------------------------------------------

TEST(GlyphMetrics, KnownFontsAndGlyphs) {
  struct Case {
    Font font;
    uint32_t units_per_em;
    float ascent, descent;
    char32_t ch;
    GlyphId glyph;
    float advance;
  };
  // Expected values are in design units: units per em, ascent, descent, the glyph id the character
  // maps to, and that glyph's advance.
  const Case cases[] = {
      {font("DejaVu Sans"), 2048, 1901, -483, U'a', 68, 1255},
      {font("DejaVu Sans"), 2048, 1901, -483, U'M', 48, 1767},
      {font("Liberation Sans"), 2048, 1854, -434, U'M', 48, 1706},
      {font("Sorvane Test Shapes"), 1000, 800, -200, U'f', 2, 500},
  };
  for (const Case& c : cases) {
    FontId id = id_of(with_test_fonts(), c.font);
    FontMetrics m = with_test_fonts().font_metrics(id);
    EXPECT_EQ(m.units_per_em, c.units_per_em) << c.font.family;
    EXPECT_EQ(m.ascent, c.ascent) << c.font.family;
    EXPECT_EQ(m.descent, c.descent) << c.font.family;
    // glyph_for_char is compared as an optional, so an absent answer fails too.
    EXPECT_EQ(with_test_fonts().glyph_for_char(id, c.ch), std::optional<GlyphId>(c.glyph)) << c.font.family;
    auto advance = with_test_fonts().advance(id, c.glyph);
    ASSERT_TRUE(advance);
    EXPECT_EQ(advance->width, c.advance) << c.font.family;
  }
  FontId shapes = id_of(with_test_fonts(), font("Sorvane Test Shapes"));
  FontMetrics m = with_test_fonts().font_metrics(shapes);
  // Cap and x heights are in design units of the 1000-unit em.
  EXPECT_EQ(m.cap_height, 700);
  EXPECT_EQ(m.x_height, 500);
  // The box of every glyph: x 0…1000 (f_i reaches 950), y −200 (x.tail) … 700.
  EXPECT_EQ(m.bounding_box.origin.y, -200);
  // 900 = 700 − (−200), from the top of the tallest glyph down to the bottom of the x's tail.
  EXPECT_EQ(m.bounding_box.size.height, 900);
  // "x" is drawn from 50 to 450 and 0 to 500 in a 500-unit advance.
  auto x = with_test_fonts().glyph_for_char(shapes, U'x');
  ASSERT_TRUE(x);
  auto bounds = with_test_fonts().typographic_bounds(shapes, *x);
  ASSERT_TRUE(bounds);
  // The ink starts 50 units from the left edge and is 450 − 50 = 400 wide and 500 high, as drawn.
  EXPECT_EQ(bounds->origin.x, 50);
  EXPECT_EQ(bounds->size.width, 400);
  EXPECT_EQ(bounds->size.height, 500);
}

TEST(GlyphMetrics, AMissingCharacterIsGlyphZeroNotNothing) {
  FontId liberation = id_of(text_system(), font("Liberation Sans"));
  EXPECT_EQ(text_system().glyph_for_char(liberation, 0x2603), std::optional<GlyphId>(0));
  FontId dejavu = id_of(text_system(), font("DejaVu Sans"));
  EXPECT_NE(text_system().glyph_for_char(dejavu, 0x2603), std::optional<GlyphId>(0));
}

// font_metrics has no error channel, so an unknown id ends the process; the threadsafe style runs
// the death test in a freshly started copy of the test program rather than in a fork of this one.
TEST(GlyphMetricsDeathTest, AFontIdNotHandedOutStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(text_system().font_metrics(FontId{1'000'000}), "font id 1000000 was not handed out");
}

// ---- raster bounds and pixels ---------------------------------------------------------------------------

TEST(GlyphRaster, BoundsScaleWithTheScaleFactorAndSpacesHaveNone) {
  DirectWriteTextSystem& system = with_test_fonts();
  FontId shapes = id_of(system, font("Sorvane Test Shapes"));
  GlyphId x = *system.glyph_for_char(shapes, U'x');
  GlyphId space = *system.glyph_for_char(shapes, U' ');
  // "x" at 20 px: 1…9 across, 0…10 above the baseline.
  for (float scale : {1.0f, 2.0f}) {
    // Worked: the shapes em is 1000 units, so at 20 px a unit is 0.02 px, and the x's ink at
    // 50…450 and 0…500 gives 1…9 and 0…10 px; a scale of 2 doubles these, and 1 px is allowed for
    // rounding outwards. The bottom stays on the baseline at every scale.
    auto b = system.glyph_raster_bounds(raster_params(shapes, x, 20, scale));
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->origin.x, 1 * scale, 1) << scale;
    EXPECT_NEAR(b->origin.x + b->size.width, 9 * scale, 1) << scale;
    EXPECT_NEAR(b->origin.y, -10 * scale, 1) << scale;
    EXPECT_NEAR(b->origin.y + b->size.height, 0, 1) << scale;
  }
  auto none = system.glyph_raster_bounds(raster_params(shapes, space, 20));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, BoundsI{});
  // Rasterising the space with its empty bounds is an error, not an empty image.
  auto empty = system.rasterize_glyph(raster_params(shapes, space, 20), *none);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "glyph bounds are empty");
}

TEST(GlyphRaster, RefusesBoundsThatAreEmptyOrTooLarge) {
  DirectWriteTextSystem& system = with_test_fonts();
  FontId shapes = id_of(system, font("Sorvane Test Shapes"));
  RenderGlyphParams p = raster_params(shapes, *system.glyph_for_char(shapes, U'x'), 20);
  // Zero or negative area counts as empty; a side past 16384 is refused with both sides in the
  // message, even when the other side is tiny.
  const struct {
    BoundsI bounds;
    const char* error;
  } cases[] = {
      {{{0, -10}, {0, 10}}, "glyph bounds are empty"},
      {{{0, -10}, {10, -3}}, "glyph bounds are empty"},
      {{{0, 0}, {-5, -5}}, "glyph bounds are empty"},
      {{{0, 0}, {16385, 4}}, "glyph bounds 16385x4 exceed the atlas's largest texture side 16384"},
      {{{0, 0}, {2, 2'000'000'000}}, "glyph bounds 2x2000000000 exceed the atlas's largest texture side 16384"},
  };
  for (const auto& c : cases) {
    auto r = system.rasterize_glyph(p, c.bounds);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

TEST(GlyphRaster, CoverageLiesInsideTheRasterBounds) {
  DirectWriteTextSystem& system = with_test_fonts();
  FontId shapes = id_of(system, font("Sorvane Test Shapes"));
  for (bool subpixel : {false, true}) {
    RenderGlyphParams p = raster_params(shapes, *system.glyph_for_char(shapes, U'x'), 20);
    p.subpixel_rendering = subpixel;
    BoundsI b = *system.glyph_raster_bounds(p);
    // Rasterised with two pixels of margin all round: ink inside the bounds only.
    BoundsI wide{{b.origin.x - 2, b.origin.y - 2}, {b.size.width + 4, b.size.height + 4}};
    // Asking for more than the bounds shows whether any coverage falls outside them.
    auto glyph = system.rasterize_glyph(p, wide);
    ASSERT_TRUE(glyph) << glyph.error().to_string();
    // Grayscale takes one byte a pixel and subpixel four, of which three carry coverage.
    size_t bpp = subpixel ? 4 : 1;
    ASSERT_EQ(glyph->bytes.size(), static_cast<size_t>(wide.size.width * wide.size.height) * bpp);
    int inside_ink = 0;
    for (int y = 0; y < wide.size.height; ++y) {
      for (int x = 0; x < wide.size.width; ++x) {
        const uint8_t* px = glyph->bytes.data() + (static_cast<size_t>(y) * wide.size.width + x) * bpp;
        int ink = 0;
        // Ink is the strongest coverage byte among at most the first three.
        for (size_t k = 0; k < std::min<size_t>(bpp, 3); ++k) ink = std::max<int>(ink, px[k]);
        if (subpixel) {
          EXPECT_EQ(px[3], 0) << "the fourth byte stays 0";
        }
        // The glyph's own bounds sit two pixels in from each side of the wider box.
        bool inside = x >= 2 && x < 2 + b.size.width && y >= 2 && y < 2 + b.size.height;
        if (!inside) {
          EXPECT_EQ(ink, 0) << "outside at " << x << "," << y << " subpixel " << subpixel;
        } else if (ink > 0) {
          ++inside_ink;
        }
      }
    }
    // The middle of the box is solid.
    const uint8_t* middle = glyph->bytes.data() + (static_cast<size_t>(wide.size.height / 2) * wide.size.width +
                                                   wide.size.width / 2) * bpp;
    EXPECT_EQ(middle[0], 255) << subpixel;
    // More than half the pixels of the bounds must carry ink, so a mostly empty raster fails.
    EXPECT_GT(inside_ink, b.size.width * b.size.height / 2) << subpixel;
  }
}

TEST(GlyphRaster, LargeGlyphsRasteriseWithInkInsideTheirBounds) {
  DirectWriteTextSystem& system = with_test_fonts();
  FontId shapes = id_of(system, font("Sorvane Test Shapes"));
  FontId sans = id_of(system, font("DejaVu Sans"));
  // From about 100 px the recommended mode is the outline mode, which an analysis refuses.
  for (FontId id : {shapes, sans}) {
    // Two glyphs, the test font's x and DejaVu's 8, across sizes below and above about 100 px and
    // at two scales.
    GlyphId glyph = *system.glyph_for_char(id, id == shapes ? U'x' : U'8');
    for (float size : {72.0f, 100.0f, 150.0f, 300.0f}) {
      for (float scale : {1.0f, 2.0f}) {
        const std::string at = std::to_string(static_cast<int>(size)) + " px at scale " +
                               std::to_string(static_cast<int>(scale)) + (id == shapes ? " (shapes)" : " (sans)");
        RenderGlyphParams p = raster_params(id, glyph, size, scale);
        auto b = system.glyph_raster_bounds(p);
        ASSERT_TRUE(b) << at << ": " << b.error().to_string();
        ASSERT_GT(b->size.width, 0) << at;
        // At 150 px and scale 2, for example, the box must be at least 120 px high.
        EXPECT_GE(b->size.height, size * scale * 0.4f) << at << ": the glyph is at least 0.4 em high";
        // Rasterised with a margin all round: ink inside the bounds only, and plenty of it.
        constexpr int margin = 2;
        BoundsI wide{{b->origin.x - margin, b->origin.y - margin}, {b->size.width + 2 * margin, b->size.height + 2 * margin}};
        auto raster = system.rasterize_glyph(p, wide);
        ASSERT_TRUE(raster) << at << ": " << raster.error().to_string();
        size_t ink = 0;
        size_t outside = 0;
        for (int y = 0; y < wide.size.height; ++y) {
          for (int x = 0; x < wide.size.width; ++x) {
            // One byte a pixel: these are grayscale coverage rasters.
            uint8_t coverage = raster->bytes[static_cast<size_t>(y) * wide.size.width + x];
            bool inside = x >= margin && x < margin + b->size.width && y >= margin && y < margin + b->size.height;
            if (coverage > 0) (inside ? ink : outside) += 1;
          }
        }
        EXPECT_EQ(outside, 0u) << at;
        // More than an eighth of the bounds must be inked, so a blank raster fails even with
        // nothing outside.
        EXPECT_GT(ink, static_cast<size_t>(b->size.width) * static_cast<size_t>(b->size.height) / 8) << at;
      }
    }
  }
}

// The outline recommendation and the downsampled one become natural symmetric; every other mode is
// used as recommended.
TEST(GlyphRaster, RasterModeForEveryRecommendation) {
  const struct {
    DWRITE_RENDERING_MODE1 recommended;
    DWRITE_RENDERING_MODE1 used;
  } cases[] = {
      {DWRITE_RENDERING_MODE1_OUTLINE, DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC},
      {DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC_DOWNSAMPLED, DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC},
      {DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC, DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC},
      {DWRITE_RENDERING_MODE1_NATURAL, DWRITE_RENDERING_MODE1_NATURAL},
      {DWRITE_RENDERING_MODE1_GDI_CLASSIC, DWRITE_RENDERING_MODE1_GDI_CLASSIC},
      {DWRITE_RENDERING_MODE1_ALIASED, DWRITE_RENDERING_MODE1_ALIASED},
  };
  for (const auto& c : cases) EXPECT_EQ(raster_rendering_mode(c.recommended), c.used) << c.recommended;
}

TEST(GlyphRaster, HorizontalVariantsPlaceTheBaselineByQuarterDevicePixels) {
  // Wine's analysis ignores fractional origins, so the pixels cannot show this there: the origin
  // handed to the analysis is checked, in device pixels after the scale's transform.
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    for (uint8_t variant = 0; variant < 4; ++variant) {
      RenderGlyphParams p = raster_params(FontId{0}, 0, 20, scale);
      p.subpixel_variant_x = variant;
      // The origin is in unscaled units; multiplied by the scale it is variant/4 device pixels, so
      // at scale 2 variant 3 sits at 0.375 and reaches 0.75 px.
      D2D1_POINT_2F origin = glyph_baseline_origin(p);
      EXPECT_FLOAT_EQ(origin.x * scale, variant * 0.25f) << "variant " << int(variant) << " at scale " << scale;
      EXPECT_EQ(origin.y, 0.0f);
    }
  }
}

TEST(GlyphRaster, HorizontalVariantsMoveCoverageByQuarterPixels) {
  if (running_under_wine()) GTEST_SKIP() << "Wine ignores fractional baseline origins";
  DirectWriteTextSystem& system = with_test_fonts();
  FontId shapes = id_of(system, font("Sorvane Test Shapes"));
  // The left edge of "x" at 20 px lies on x = 1.0; each variant moves it a quarter to the right.
  std::vector<int> left_column;
  for (uint8_t variant = 0; variant < 4; ++variant) {
    RenderGlyphParams p = raster_params(shapes, *system.glyph_for_char(shapes, U'x'), 20);
    p.subpixel_variant_x = variant;
    // A 12×12 box whose bottom row ends on the baseline; row 6 is its middle, so byte 6·12 + 1 is
    // pixel x 1 of that row.
    BoundsI b{{0, -12}, {12, 12}};
    auto glyph = system.rasterize_glyph(p, b);
    ASSERT_TRUE(glyph);
    left_column.push_back(glyph->bytes[static_cast<size_t>(6) * 12 + 1]);  // pixel x 1 in the middle row
  }
  // Coverage of the first pixel falls as the edge moves in: 255, ~191, ~128, ~64.
  for (size_t i = 0; i < left_column.size(); ++i) EXPECT_NEAR(left_column[i], 255 - 64 * static_cast<int>(i), 24) << i;
}

TEST(GlyphRaster, ColourGlyphLayersLandInPlaceWithStraightAlpha) {
  DirectWriteTextSystem& system = with_test_fonts();
  FontId colour = id_of(system, font("Sorvane Test Colour"));
  RenderGlyphParams p = raster_params(colour, *system.glyph_for_char(colour, U'A'), 20);
  p.is_emoji = true;
  BoundsI b = *system.glyph_raster_bounds(p);
  ASSERT_GT(b.size.width, 10);
  auto glyph = system.rasterize_glyph(p, b);
  ASSERT_TRUE(glyph) << glyph.error().to_string();
  ASSERT_EQ(glyph->bytes.size(), static_cast<size_t>(b.size.width * b.size.height) * 4);
  auto px = [&](int x, int y) {
    const uint8_t* q = glyph->bytes.data() + (static_cast<size_t>(y) * b.size.width + x) * 4;
    // Colour rasters hold B, G, R, A in memory, which this reorders into a Pixel as R, G, B, A.
    return Pixel{q[2], q[1], q[0], q[3]};
  };
  // Sampled at a quarter and at three quarters of the width, on the middle row.
  int mid_y = b.size.height / 2;
  // Left half red, right half blue, fully opaque in the middle of each half.
  EXPECT_TRUE(close_to(px(b.size.width / 4, mid_y), {255, 0, 0, 255}));
  EXPECT_TRUE(close_to(px(b.size.width * 3 / 4, mid_y), {0, 0, 255, 255}));
  // A partly covered edge pixel keeps its full colour: the alpha is straight.
  for (int y = 0; y < b.size.height; ++y) {
    // Left of the column next to the middle, where the two halves may blend, any pixel with alpha
    // above 64 must keep red of at least 240; premultiplied values would fall with the alpha
    // there.
    for (int x = 0; x < b.size.width; ++x) {
      Pixel p = px(x, y);
      if (p.a == 0) {
        EXPECT_EQ(p, (Pixel{0, 0, 0, 0})) << x << "," << y;
      } else if (p.a > 64 && x < b.size.width / 2 - 1) {
        EXPECT_GE(p.r, 240) << x << "," << y << " alpha " << p.a;
      }
    }
  }
}

TEST(GlyphRaster, AnEmojiWithoutColourLayersBecomesABlackMaskInFourBytes) {
  DirectWriteTextSystem& system = with_test_fonts();
  FontId shapes = id_of(system, font("Sorvane Test Shapes"));
  RenderGlyphParams p = raster_params(shapes, *system.glyph_for_char(shapes, U'x'), 20);
  BoundsI b = *system.glyph_raster_bounds(p);
  auto plain = system.rasterize_glyph(p, b);
  // The same glyph with the emoji flag, though the shapes font has no colour layers.
  p.is_emoji = true;
  auto emoji = system.rasterize_glyph(p, b);
  ASSERT_TRUE(plain && emoji);
  ASSERT_EQ(emoji->bytes.size(), plain->bytes.size() * 4) << "the colour atlas takes four bytes a pixel";
  for (size_t i = 0; i < plain->bytes.size(); ++i) {
    // Alpha is the plain coverage of the same pixel, and B, G and R are zero: a black mask in
    // BGRA.
    EXPECT_EQ(emoji->bytes[i * 4 + 3], plain->bytes[i]);
    EXPECT_EQ(emoji->bytes[i * 4] | emoji->bytes[i * 4 + 1] | emoji->bytes[i * 4 + 2], 0);
  }
}

TEST(GlyphRaster, GpuStateIsRebuiltAfterADeviceLoss) {
  auto system = new_text_system();
  std::vector<int> pauses;
  // The pause callback records each wait in milliseconds instead of sleeping.
  ASSERT_TRUE(system->recover_devices_with_retries(shared_devices(), [&](int ms) { pauses.push_back(ms); }));
  EXPECT_TRUE(pauses.empty()) << "no pause before the first attempt";
  FontId shapes = id_of(*system, font("DejaVu Sans"));
  RenderGlyphParams p = raster_params(shapes, *system->glyph_for_char(shapes, U'a'), 20);
  EXPECT_TRUE(system->rasterize_glyph(p, *system->glyph_raster_bounds(p)));
  // A set without a device fails every attempt, with the recovery's pauses between them.
  auto failed = system->recover_devices_with_retries(DirectXDevices{}, [&](int ms) { pauses.push_back(ms); });
  // An empty DirectXDevices makes every attempt fail; the four recorded pauses lie between the
  // attempts and grow by 10 ms each.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().contexts().front(), "Recreating GPU state for DirectWrite");
  EXPECT_EQ(pauses, (std::vector<int>{110, 120, 130, 140}));
}

// ---- layout -------------------------------------------------------------------------------------------

TEST(LineLayout, MeasuresTheLineAndPlacesEachGlyph) {
  DirectWriteTextSystem& system = with_test_fonts();
  FontId shapes = id_of(system, font("Sorvane Test Shapes"));
  // Worked at 10 px with a 1000-unit em: ascent 800 gives 8 px and descent 200 gives 2 px, the fi
  // ligature advances 1000 units or 10 px, and x takes 5 px plus a second glyph of 1 px, so the
  // line is 16 px wide.
  LineLayout l = layout(system, "fix", shapes, 10);
  EXPECT_EQ(l.len, 3u);
  EXPECT_EQ(l.font_size, 10);
  EXPECT_FLOAT_EQ(l.ascent, 8);
  EXPECT_FLOAT_EQ(l.descent, 2);
  // "fi" is one ligature glyph (10 px), "x" two glyphs of one cluster (5 + 1 px).
  ASSERT_EQ(l.runs.size(), 1u);
  const auto& g = l.runs[0].glyphs;
  ASSERT_EQ(g.size(), 3u);
  // The ligature stands at offset 0 for "fi", and both glyphs of "x" share offset 2.
  EXPECT_EQ(indices(l), (std::vector<size_t>{0, 2, 2}));
  EXPECT_FLOAT_EQ(g[0].position.x, 0);
  EXPECT_FLOAT_EQ(g[1].position.x, 10);
  EXPECT_FLOAT_EQ(g[2].position.x, 15);
  EXPECT_FLOAT_EQ(l.width, 16);
  for (const auto& glyph : g) EXPECT_FALSE(glyph.is_emoji);
}

TEST(LineLayout, LigaturesFollowTheFeatureSwitch) {
  DirectWriteTextSystem& system = with_test_fonts();
  Font off = font("Sorvane Test Shapes");
  // With liga off, the test font's fi splits into two glyphs.
  off.features = {{"liga", 0}};
  EXPECT_EQ(glyph_ids(layout(system, "fi", id_of(system, font("Sorvane Test Shapes")))).size(), 1u);
  EXPECT_EQ(glyph_ids(layout(system, "fi", id_of(system, off))).size(), 2u);
  // The machine's DejaVu Sans has its own "fi" ligature.
  Font dejavu_off = font("DejaVu Sans");
  dejavu_off.features = {{"liga", 0}};
  EXPECT_LT(glyph_ids(layout(system, "fi", id_of(system, font("DejaVu Sans")))).size(),
            glyph_ids(layout(system, "fi", id_of(system, dejavu_off))).size());
}

TEST(LineLayout, AFallbackFamilyTakesWhatTheFontLacks) {
  Font liberation = font("Liberation Sans");
  Font with_fallback = liberation;
  with_fallback.fallbacks = std::vector<std::string>{"DejaVu Sans"};
  // The snowman, U+2603, is three UTF-8 bytes between a and z.
  const char* text = "a\xE2\x98\x83z";  // a☃z
  FontId alone_id = id_of(text_system(), liberation);
  LineLayout alone = layout(text_system(), text, alone_id);
  ASSERT_EQ(glyph_ids(alone).size(), 3u);
  // Without fallbacks, the missing snowman is glyph 0 and every run keeps Liberation's face.
  EXPECT_EQ(glyph_ids(alone)[1], 0u) << "Liberation has no snowman";
  text_system().with_state([&](DirectWriteState& state) {
    for (const auto& run : alone.runs) {
      EXPECT_EQ(state.font(run.font_id).face.get(), state.font(alone_id).face.get()) << "no other font stepped in";
    }
  });

  // A separate id, since the fallback list makes a different description.
  FontId id = id_of(text_system(), with_fallback);
  LineLayout l = layout(text_system(), text, id);
  // With the fallback, the line splits into three runs: the requested id on both sides of a middle
  // run from another face.
  ASSERT_EQ(l.runs.size(), 3u);
  EXPECT_EQ(l.runs[0].font_id, id);
  EXPECT_EQ(l.runs[2].font_id, id);
  ASSERT_EQ(l.runs[1].glyphs.size(), 1u);
  EXPECT_NE(l.runs[1].glyphs[0].id, 0u);
  // The snowman's glyph maps to byte 1, right after "a".
  EXPECT_EQ(l.runs[1].glyphs[0].index, 1u);
  text_system().with_state([&](DirectWriteState& state) {
    FontId fallback = l.runs[1].font_id;
    ComPtr<IDWriteLocalizedStrings> names;
    ASSERT_EQ(state.font(fallback).face->GetFamilyNames(names.put()), S_OK);
    // The middle run's face is identified as the fallback family by its en-US family name.
    EXPECT_EQ(get_localized_name(*names.get(), L"en-US").value_or(""), "DejaVu Sans");
  });
}

TEST(LineLayout, ByteOffsetsFollowCharactersOfEveryLength) {
  FontId dejavu = id_of(text_system(), font("DejaVu Sans"));
  struct Case {
    std::string name;
    std::string text;
    std::vector<size_t> indices;
  };
  // Traced for "aß€b": a at 0, ß (two bytes) at 1, € (three) at 3, b at 6. For the accent: e at 1,
  // the accent at 1 too, b at 1 + 1 + 2 = 4. For the emoji, b follows at 1 + 4 = 5.
  const Case cases[] = {
      {"ascii", "ab", {0, 1}},
      {"two and three bytes", "a\xC3\x9F\xE2\x82\xAC" "b", {0, 1, 3, 6}},  // aß€b
      // A combining accent shares the cluster of its letter: two glyphs, one offset.
      {"combining accent", "ae\xCC\x81" "b", {0, 1, 1, 4}},
      // Beyond the Basic Multilingual Plane: two UTF-16 units, four bytes.
      {"four bytes", "a\xF0\x9F\x98\x80" "b", {0, 1, 5}},  // a😀b
  };
  for (const Case& c : cases) EXPECT_EQ(indices(layout(text_system(), c.text, dejavu)), c.indices) << c.name;
}

TEST(LineLayout, BrokenUtf8KeepsEveryOffsetOnACharacterBoundary) {
  FontId dejavu = id_of(text_system(), font("DejaVu Sans"));
  const std::string texts[] = {
      "a\xFF" "b",                // a stray byte
      "a\xE2\x82",                // a sequence cut short at the end
      "\xF0\x9F\x98" "ab",        // cut short before more text
      "\xED\xA0\x80x",            // an encoded surrogate
      "\xF4\x90\x80\x80y",        // past U+10FFFF
      "\x80\x80\x80",             // continuation bytes alone
  };
  for (const std::string& text : texts) {
    std::vector<size_t> boundaries;
    // The boundaries are where decode_utf8 starts each character, one per decoded character,
    // broken or not.
    for (size_t i = 0; i < text.size();) {
      boundaries.push_back(i);
      (void)decode_utf8(text, i);
    }
    LineLayout l = layout(text_system(), text, dejavu);
    // len counts bytes, so it covers the whole text even where characters were replaced.
    EXPECT_EQ(l.len, text.size());
    for (size_t index : indices(l)) {
      EXPECT_NE(std::find(boundaries.begin(), boundaries.end(), index), boundaries.end())
          << "offset " << index << " in " << ::testing::PrintToString(text);
    }
    // One glyph per decoded character, so the two counts match.
    EXPECT_EQ(indices(l).size(), boundaries.size()) << ::testing::PrintToString(text);
  }
}

TEST(LineLayout, RunsAreClampedToTheTextAndCutOnlyBetweenCharacters) {
  FontId dejavu = id_of(text_system(), font("DejaVu Sans"));
  FontId liberation = id_of(text_system(), font("Liberation Sans"));
  const std::string text = "a\xC3\x9Fz";  // aßz, ß is two bytes
  // The first run ends inside é, the second claims far more than is left.
  const FontRun runs[] = {{2, dejavu}, {1'000, liberation}};
  // Traced: the first run's 2 bytes end inside ß, which spans bytes 1 and 2, so the cut moves to
  // byte 3 and the first run holds a and ß; the second run, clamped to what is left, holds z at
  // offset 3.
  LineLayout l = text_system().layout_line(text, 10, runs);
  ASSERT_EQ(l.runs.size(), 2u);
  EXPECT_EQ(l.runs[0].glyphs.size(), 2u) << "ß stays whole in the first run";
  EXPECT_EQ(indices(l), (std::vector<size_t>{0, 1, 3}));
  // A run answers the latest id of its face (several descriptions may share one face).
  text_system().with_state([&](DirectWriteState& state) {
    EXPECT_EQ(state.font(l.runs[0].font_id).face.get(), state.font(dejavu).face.get());
    EXPECT_EQ(state.font(l.runs[1].font_id).face.get(), state.font(liberation).face.get());
  });
}

TEST(LineLayout, EveryRunOfOneFontStaysARun) {
  FontId dejavu = id_of(text_system(), font("DejaVu Sans"));
  const FontRun runs[] = {{1, dejavu}, {1, dejavu}, {1, dejavu}};
  LineLayout l = text_system().layout_line("abc", 10, runs);
  ASSERT_EQ(l.runs.size(), 3u);
  for (const auto& run : l.runs) EXPECT_EQ(run.glyphs.size(), 1u);
  // The second run is a float step larger: its glyph is no wider to the eye.
  EXPECT_NEAR(l.runs[2].glyphs[0].position.x - l.runs[1].glyphs[0].position.x,
              l.runs[1].glyphs[0].position.x - l.runs[0].glyphs[0].position.x, 1.0f);
}

TEST(LineLayout, ColourGlyphsAreMarkedAsEmoji) {
  DirectWriteTextSystem& system = with_test_fonts();
  LineLayout l = layout(system, "AB", id_of(system, font("Sorvane Test Colour")), 20);
  ASSERT_EQ(l.runs.size(), 1u);
  ASSERT_EQ(l.runs[0].glyphs.size(), 2u);
  // is_emoji is decided per glyph from its colour layers, not per font.
  EXPECT_TRUE(l.runs[0].glyphs[0].is_emoji) << "A has colour layers";
  EXPECT_FALSE(l.runs[0].glyphs[1].is_emoji) << "B of the same font has none";
}

TEST(LineLayout, EmptyAnswersKeepTheFontSize) {
  FontId dejavu = id_of(text_system(), font("DejaVu Sans"));
  // An empty run list gives an empty layout that still keeps the requested size.
  LineLayout none = text_system().layout_line("text", 13, {});
  EXPECT_TRUE(none.runs.empty());
  EXPECT_EQ(none.font_size, 13);
  EXPECT_EQ(none.len, 0u);
  EXPECT_EQ(none.width, 0);

  // Up to four lines are measured (the first one's metrics count); more give the empty layout.
  LineLayout two = layout(text_system(), "ab\ncd", dejavu, 13);
  // Two lines are still laid out, with the first line's ascent.
  EXPECT_FALSE(two.runs.empty());
  EXPECT_GT(two.ascent, 0);
  LogCapture capture;
  // Five lines are more than are measured, so the layout is empty and the reason is logged.
  LineLayout five = layout(text_system(), "a\nb\nc\nd\ne", dejavu, 13);
  EXPECT_TRUE(five.runs.empty());
  EXPECT_EQ(five.font_size, 13);
  EXPECT_EQ(five.width, 0);
  bool logged = false;
  for (const auto& m : capture.messages()) logged |= m.find("Measuring the line") != std::string::npos;
  EXPECT_TRUE(logged);
}

// ---- the platform and the renderer ------------------------------------------------------------------------

TEST(DirectWritePlatform, CreatesWithTheRealHooksAndLaysOutText) {
  auto platform = WindowsPlatform::create(false);
  ASSERT_TRUE(platform) << platform.error().to_string();
  // The platform's text system must be the DirectWrite one, as built by the real hooks.
  auto text = (*platform)->text_system();
  ASSERT_NE(dynamic_cast<DirectWriteTextSystem*>(text.get()), nullptr);
  TextLayoutCache cache(text);
  Font f = font("Liberation Sans");
  auto line = cache.layout_line("Sorvane \xE2\x98\x83", f, 16);  // the snowman comes from the framework's chain
  // Two runs, one for Liberation's text and one for the snowman's fallback face; no glyph may be
  // 0.
  ASSERT_EQ(line->runs.size(), 2u);
  EXPECT_GT(line->width, 50);
  for (const auto& run : line->runs) {
    for (const auto& g : run.glyphs) EXPECT_NE(g.id, 0u);
  }
}

TEST(DirectWritePlatform, TheDeviceWatchGivesTheTextSystemTheNewDevice) {
  std::shared_ptr<PlatformTextSystem> system = new_text_system();
  // The watch starts from the shared devices and is handed the text system, so recovery can pass
  // it the new device.
  auto watch = default_graphics_hooks().device_watch(std::make_shared<const DirectXDevices>(shared_devices()), system);
  ASSERT_TRUE(watch);
  // Recovery makes a new device: the watch's device differs from the shared one, and the text
  // system's raster state holds it.
  ASSERT_TRUE(watch->recover_lost_devices(nullptr, 1, std::weak_ptr<WindowList>()));
  auto* directx = dynamic_cast<DirectXDeviceWatch*>(watch.get());
  ASSERT_NE(directx, nullptr);
  ID3D11Device* fresh = directx->devices()->device.get();
  EXPECT_NE(fresh, shared_devices().device.get());
  static_cast<DirectWriteTextSystem&>(*system).with_state(
      [&](DirectWriteState& state) { EXPECT_EQ(state.glyph_raster_state.device.get(), fresh); });
}

TEST_F(RendererFixture, TextDrawnThroughTheRendererShowsInkWhereTheLayoutSays) {
  DirectWriteTextSystem& system = with_test_fonts();
  FontId shapes = id_of(system, font("Sorvane Test Shapes"));
  // "x" at 20 px: a box 8 px wide and 10 high standing on the baseline at (4, 20).
  LineLayout l = layout(system, "x", shapes, 20);
  ASSERT_FALSE(l.runs.empty());
  const ShapedGlyph& g = l.runs[0].glyphs[0];
  // Rasterised at the glyph's own bounds and stored as a monochrome atlas tile.
  RenderGlyphParams p = raster_params(shapes, g.id, 20);
  BoundsI b = *system.glyph_raster_bounds(p);
  auto glyph = system.rasterize_glyph(p, b);
  ASSERT_TRUE(glyph);
  auto tile = renderer->atlas()->allocate(AtlasTextureKind::monochrome, glyph->size, glyph->bytes);
  ASSERT_TRUE(tile);
  // The raster origin's y is negative above the baseline, so adding it to baseline 20 puts the top
  // of the x's 10-px box at 10; its x of 1 added to the pen at 4 gives the left edge at 5.
  const float pen_x = 4 + g.position.x, baseline = 20;
  MonochromeSprite sprite;
  sprite.bounds = {{pen_x + b.origin.x, baseline + b.origin.y},
                   {static_cast<float>(b.size.width), static_cast<float>(b.size.height)}};
  // The content mask covers far more than the target, so nothing is clipped.
  sprite.content_mask = {{0, 0}, {1000, 1000}};
  sprite.color = rgb(0x000000);
  sprite.tile = *tile;
  Scene scene;
  scene.insert(sprite);
  render(scene);
  const Pixel white{255, 255, 255, 255};
  // Ink over the box (x 5…13, y 10…20), paper around it.
  EXPECT_LT(at(9, 15).r, 40);
  // Red under 40 means black ink; the points past each side of the box must stay white.
  EXPECT_LT(at(6, 11).r, 40);
  EXPECT_TRUE(close_to(at(2, 15), white));
  EXPECT_TRUE(close_to(at(16, 15), white));
  EXPECT_TRUE(close_to(at(9, 7), white));
  EXPECT_TRUE(close_to(at(9, 23), white));
}

}  // namespace
}  // namespace vexa::windows::graphics_test

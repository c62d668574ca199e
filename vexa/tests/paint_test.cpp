// Scene output of the elements: shadows before their element and inset shadows after its
// background, the border over the children, content masks from clipping containers, opacity
// multiplied into every primitive, cover-fit images cropped before the atlas, grey scale, icons,
// and animations keyed by id.
#include <algorithm>
#include <cstring>

#include "element_fixture.h"
#include "vexa/animation.h"
#include "vexa/img.h"
#include "vexa/log.h"

namespace vexa::testing {
namespace {

// The three colours let the tests find a primitive by its fill: within a test, each element that
// is looked up gets a different one.
const Hsla red = rgb(0xFF0000);
const Hsla blue = rgb(0x0000FF);
const Hsla green = rgb(0x00FF00);

// Adds nothing to ElementTest; open, redraw, bounds and the test harness all come from it, and the
// tests here run under their own suite name.
class PaintTest : public ElementTest {};

// One element with an outer and an inset shadow, a rounded red background, a one-pixel blue border
// and a green child; the draw orders must run outer shadow, background, inset shadow, child,
// border.
TEST_F(PaintTest, ShadowsBackgroundInsetChildrenBorderInThatOrder) {
  open({300, 300}, [](Window&, App&) {
    return AnyElement(div().p(px(20)).child(
        div().w(px(100)).h(px(100)).bg(red).border_1().border_color(blue).rounded(px(12))
            .shadow({BoxShadow{Hsla::black().opacity(0.5), {0, 10}, 28, -8, false},
                     BoxShadow{Hsla::white().opacity(0.28f), {0, 1}, 0, 0, true}})
            .child(div().size(px(50)).bg(green))));
  });
  const Scene& scene = test.scene(window);
  ASSERT_EQ(scene.shadows.size(), 2u);
  ASSERT_EQ(scene.quads.size(), 3u);
  // The test does not rely on the order of the shadow list; the inset flag tells the two apart.
  const Shadow& outer = scene.shadows[0].inset ? scene.shadows[1] : scene.shadows[0];
  const Shadow& inner = scene.shadows[0].inset ? scene.shadows[0] : scene.shadows[1];
  // Returns the first quad matching the predicate. Below, the red fill, the green fill and a top
  // border of 1 each pick out one quad.
  auto quad_with = [&](auto pred) { return *std::find_if(scene.quads.begin(), scene.quads.end(), pred); };
  const Quad& background = quad_with([](const Quad& q) { return q.background.solid == red; });
  const Quad& child = quad_with([](const Quad& q) { return q.background.solid == green; });
  const Quad& border = quad_with([](const Quad& q) { return q.border_widths.top == 1; });
  EXPECT_LT(outer.order, background.order);
  EXPECT_LT(background.order, inner.order);
  EXPECT_LT(inner.order, child.order);
  EXPECT_LT(child.order, border.order);
  // The border is a separate quad with a transparent fill, so drawing it after the child covers
  // only the rim.
  EXPECT_TRUE(border.background.is_transparent());
  EXPECT_EQ(border.border_color, blue);
  // Spread −8 shrinks the outer shadow; the offset moves it down.
  EXPECT_EQ(outer.bounds, (ScaledBounds{{28, 38}, {84, 84}}));
  // With padding 20 and spread −8, the origin is 20 + 8 = 28 across and 28 + 10 = 38 down, and the
  // size is 100 − 16 = 84. The spread also takes 8 off the 12-pixel radius, leaving 4.
  EXPECT_FLOAT_EQ(outer.corner_radii.top_left, 4);
  EXPECT_FLOAT_EQ(background.corner_radii.top_left, 12);
  // The inset shadow stays inside the element.
  EXPECT_EQ(inner.content_mask, (ScaledBounds{{20, 20}, {100, 100}}));
}

// The red child keeps its 200-pixel width in a 100-pixel clipping box. The blue box sits at x 150
// and y −30 relative to its parent, which is off the clipped area.
TEST_F(PaintTest, ClippingContainersMaskTheirChildren) {
  open({300, 300}, [](Window&, App&) {
    return AnyElement(div().p(px(10)).child(
        div().w(px(100)).h(px(100)).overflow_hidden()
            .child(div().w(px(200)).h(px(60)).flex_shrink_0().bg(red))
            .child(div().relative().child(div().absolute().top(px(-30)).left(px(150)).size(px(40)).bg(blue)))));
  });
  const Scene& scene = test.scene(window);
  ASSERT_EQ(scene.quads.size(), 1u) << "the blue box lies wholly outside the mask and is dropped";
  // The mask is the container's rectangle after the outer padding of 10, while the quad's bounds
  // keep the child's full width. The mask, not the size, does the clipping.
  EXPECT_EQ(scene.quads[0].content_mask, (ScaledBounds{{10, 10}, {100, 100}}));
  EXPECT_EQ(scene.quads[0].bounds.size.width, 200);
}

// The outer div has opacity 0.5 and the inner one has 0.5 again. The inner green fill and the
// glyph "x" therefore end at 0.5 × 0.5 = 0.25. The red fill and the opaque black shadow end at
// 0.5.
TEST_F(PaintTest, OpacityMultipliesIntoEveryPrimitive) {
  open({300, 300}, [](Window&, App&) {
    return AnyElement(div().opacity(0.5).bg(red).size(px(200)).text_color(blue)
                          .shadow({BoxShadow{Hsla::black(), {0, 2}, 4, 0, false}})
                          .child(div().opacity(0.5).size(px(100)).bg(green).child("x")));
  });
  const Scene& scene = test.scene(window);
  for (const auto& q : scene.quads) {
    // Only h, s and l are compared because a is the value under test; only the outer div's fill is
    // red.
    if (q.background.solid.h == red.h && q.background.solid.s == red.s && q.background.solid.l == red.l) {
      EXPECT_FLOAT_EQ(q.background.solid.a, 0.5f);
    } else {
      EXPECT_FLOAT_EQ(q.background.solid.a, 0.25f);
    }
  }
  ASSERT_EQ(scene.shadows.size(), 1u);
  EXPECT_FLOAT_EQ(scene.shadows[0].color.a, 0.5f);
  ASSERT_EQ(scene.monochrome_sprites.size(), 1u);
  EXPECT_FLOAT_EQ(scene.monochrome_sprites[0].color.a, 0.25f);
}

TEST_F(PaintTest, GradientBackgroundKeepsAngleAndStops) {
  open({300, 300}, [](Window&, App&) {
    return AnyElement(div().size(px(100)).bg(linear_gradient(135, color_stop(red.opacity(0.3f), 0), color_stop(blue, 0.9f))));
  });
  const Quad& q = test.scene(window).quads.at(0);
  EXPECT_EQ(q.background.tag, BackgroundTag::linear_gradient);
  // The angle shares a field with a pattern height; for a linear gradient, it holds the 135
  // degrees unchanged.
  EXPECT_FLOAT_EQ(q.background.gradient_angle_or_pattern_height, 135);
  EXPECT_FLOAT_EQ(q.background.colors[0].color.a, 0.3f);
  EXPECT_FLOAT_EQ(q.background.colors[1].percentage, 0.9f);
}

// Builds a single-frame image of three vertical stripes with a fixed id.
std::shared_ptr<RenderImage> striped_image(int32_t w, int32_t h) {
  auto image = std::make_shared<RenderImage>();
  image->id = 4242;
  ImageFrame f;
  f.size = {w, h};
  f.bgra.resize(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Rows are stored one after another, four bytes per pixel, in blue, green, red, alpha order.
      uint8_t* p = f.bgra.data() + (static_cast<size_t>(y) * w + x) * 4;
      // Left third blue, middle green, right third red.
      p[0] = x < w / 3 ? 255 : 0;
      // The integer thirds of a 300-wide image fall at 100 and 200. Green therefore covers x 100
      // through 199.
      p[1] = x >= w / 3 && x < 2 * w / 3 ? 255 : 0;
      p[2] = x >= 2 * w / 3 ? 255 : 0;
      p[3] = 255;
    }
  }
  image->frames.push_back(std::move(f));
  return image;
}

// Each crop has the target's aspect ratio, is as large as fits in the first size, and is centred.
// For 300×100 to a square: 100×100 at x (300 − 100) / 2 = 100. For 100×300 to 2:1: 100×50 at y
// (300 − 50) / 2 = 125. A 120×60 source is already 2:1 and is kept whole.
TEST(CoverCrop, CentresAndKeepsAspect) {
  EXPECT_EQ(cover_crop({300, 100}, {50, 50}), (BoundsI{{100, 0}, {100, 100}}));
  EXPECT_EQ(cover_crop({100, 300}, {100, 50}), (BoundsI{{0, 125}, {100, 50}}));
  EXPECT_EQ(cover_crop({120, 60}, {240, 120}), (BoundsI{{0, 0}, {120, 60}}));
}

TEST_F(PaintTest, CoverImagesAreCroppedBeforeTheAtlasAndMayBeGrey) {
  // Drawing this 300×100 picture at 50×50 crops it to the middle 100×100, x 100 to 199, which is
  // all green.
  auto image = striped_image(300, 100);
  open({300, 300}, [&](Window&, App&) {
    return AnyElement(div().child(img(image).size(px(50)).rounded(px(8)).grayscale()));
  });
  const Scene& scene = test.scene(window);
  ASSERT_EQ(scene.polychrome_sprites.size(), 1u);
  const PolychromeSprite& s = scene.polychrome_sprites[0];
  EXPECT_EQ(s.grayscale, 1u);
  EXPECT_EQ(s.bounds, (ScaledBounds{{0, 0}, {50, 50}}));
  EXPECT_FLOAT_EQ(s.corner_radii.top_left, 8);
  // The atlas holds the 50 × 50 middle of the picture: green only.
  EXPECT_EQ(s.tile.bounds.size, (SizeI{50, 50}));
  // A single tile means only the cropped, resized picture reached the atlas.
  auto& atlas = *test.platform_window(window)->memory_atlas();
  EXPECT_EQ(atlas.tile_count(), 1u);
}

// Frames with a zero width or height, with and without an explicit size, must produce no sprite
// and no atlas tile.
TEST_F(PaintTest, PicturesWithoutPixelsPaintNothing) {
  struct Case {
    SizeI frame;
    bool sized;
  } cases[] = {{{0, 0}, true}, {{0, 10}, true}, {{10, 0}, true}, {{0, 0}, false}, {{0, 10}, false}};
  for (const Case& c : cases) {
    auto image = std::make_shared<RenderImage>();
    image->id = 77;
    ImageFrame f;
    f.size = c.frame;
    image->frames.push_back(std::move(f));
    open({300, 300}, [image, sized = c.sized](Window&, App&) {
      return AnyElement(div().child(sized ? img(image).size(px(50)) : img(image)));
    });
    std::string name = std::to_string(c.frame.width) + "x" + std::to_string(c.frame.height);
    EXPECT_TRUE(test.scene(window).polychrome_sprites.empty()) << name;
    EXPECT_EQ(test.platform_window(window)->memory_atlas()->tile_count(), 0u) << name;
  }
}

TEST_F(PaintTest, IconsTakeTheirOwnOrTheInheritedColour) {
  class OneIcon final : public AssetSource {
   public:
    // Any other path yields an empty optional, which means not found; it is not an error.
    Result<std::optional<AssetBytes>> load(std::string_view path) const override {
      if (path != "icons/dot.svg") return std::optional<AssetBytes>();
      // The icon strokes in currentColor, so its sprite takes the element's text colour.
      static const std::string svg =
          R"(<svg viewBox="0 0 24 24" fill="none" stroke="currentColor"><circle cx="12" cy="12" r="6"/></svg>)";
      // The string is static, so the borrowed bytes stay valid after load returns.
      return AssetBytes::borrowed({reinterpret_cast<const uint8_t*>(svg.data()), svg.size()});
    }
    Result<std::vector<std::string>> list(std::string_view) const override { return std::vector<std::string>{}; }
  };
  test.app().set_asset_source(std::make_shared<OneIcon>());
  open({300, 300}, [](Window&, App&) {
    return AnyElement(div().text_color(blue).flex_row()
                          .child(svg().path("icons/dot.svg").size(px(16)))
                          .child(svg().path("icons/dot.svg").size(px(20)).text_color(red)));
  });
  const auto& sprites = test.scene(window).monochrome_sprites;
  ASSERT_EQ(sprites.size(), 2u);
  EXPECT_EQ(sprites[0].color, blue);
  EXPECT_EQ(sprites[1].color, red);
  // The row places the 16-pixel icon first, so the second icon starts at x 16.
  EXPECT_EQ(sprites[1].bounds, (ScaledBounds{{16, 0}, {20, 20}}));
}

TEST_F(PaintTest, AGlyphThatCannotBeDrawnIsReportedOnceNotEveryFrame) {
  auto& text_system = test.platform().headless_text_system();
  // Glyphs larger than 100 fail in the headless text system, so only the 120-pixel text fails. The
  // 16-pixel word "small" gives the five sprites expected at the end.
  text_system.fail_glyphs_above(100);
  std::vector<std::string> lines;
  // Captures error records only. The returned sink is put back before any assertion, so that a
  // failing ASSERT cannot leave a sink writing into this test's dead vector.
  auto old_sink = log::set_sink([&](const log::Record& r) {
    if (r.level == log::Level::error) lines.push_back(std::string(r.message));
  });
  open({600, 300}, [](Window&, App&) {
    return AnyElement(div().flex_col().child(div().text_size(px(16)).child("small")).child(div().text_size(px(120)).child("88")));
  });
  // Counted after the first frame, so the two redraws must add no requests for the failed glyph.
  size_t asked = text_system.raster_bounds_requests();
  redraw();
  redraw();
  log::set_sink(std::move(old_sink));
  text_system.fail_glyphs_above(std::nullopt);
  ASSERT_EQ(lines.size(), 1u) << "one glyph, one report";
  EXPECT_NE(lines[0].find("no glyph of 120 device pixels"), std::string::npos) << lines[0];
  EXPECT_EQ(text_system.raster_bounds_requests(), asked) << "later frames do not ask again";
  EXPECT_EQ(test.scene(window).monochrome_sprites.size(), 5u) << "the small text still draws";
}

TEST_F(PaintTest, AGlyphThatFailedIsTriedAgainWhenTheAtlasStartsOver) {
  // A lost device fails the glyphs first drawn while it is gone; its recovery drops every tile.
  auto& text_system = test.platform().headless_text_system();
  text_system.fail_glyphs_above(100);
  std::vector<std::string> lines;
  auto old_sink = log::set_sink([&](const log::Record& r) {
    if (r.level == log::Level::error) lines.push_back(std::string(r.message));
  });
  open({600, 300}, [](Window&, App&) {
    return AnyElement(div().flex_col().child(div().text_size(px(16)).child("small")).child(div().text_size(px(120)).child("88")));
  });
  auto& atlas = *test.platform_window(window)->memory_atlas();
  // After these two frames, the report still counts once.
  redraw();  // the line now remembers its glyphs, the failed one too
  EXPECT_EQ(lines.size(), 1u);

  // Emptying the atlas makes the failed glyph worth trying again: it fails once more and is
  // reported once more, but the following frame stays quiet.
  atlas.drop_all();
  redraw();
  redraw();
  EXPECT_EQ(lines.size(), 2u) << "still failing in the new atlas: reported once more, not at every frame";
  EXPECT_EQ(test.scene(window).monochrome_sprites.size(), 5u);

  // With failures off, the next emptied atlas lets "88" draw. Five sprites plus two gives 7, and
  // no new report appears.
  text_system.fail_glyphs_above(std::nullopt);
  atlas.drop_all();
  redraw();
  redraw();
  log::set_sink(std::move(old_sink));
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(test.scene(window).monochrome_sprites.size(), 7u) << "the large text is drawn after the recovery";
}

TEST_F(PaintTest, GlyphTilesAreKeptUntilTheAtlasDropsThem) {
  open({300, 100}, [](Window&, App&) { return AnyElement(div().child("Table 12")); });
  auto& atlas = *test.platform_window(window)->memory_atlas();
  auto tile_ids = [&] {
    std::vector<uint32_t> ids;
    for (const auto& s : test.scene(window).monochrome_sprites) ids.push_back(s.tile.tile_id);
    return ids;
  };
  std::vector<uint32_t> before = tile_ids();
  size_t tiles = atlas.tile_count();
  ASSERT_FALSE(before.empty());
  // The build count must not rise on a redraw; the tiles are reused, not rebuilt.
  size_t builds = atlas.build_count();
  redraw();
  EXPECT_EQ(atlas.build_count(), builds);
  EXPECT_EQ(tile_ids(), before) << "kept tiles";

  // A lost device empties the atlas: every glyph is put back and drawn from its new tile.
  atlas.drop_all();
  redraw();
  EXPECT_EQ(atlas.tile_count(), tiles);
  std::vector<uint32_t> after = tile_ids();
  ASSERT_EQ(after.size(), before.size());
  for (uint32_t id : after) {
    EXPECT_EQ(std::count(before.begin(), before.end(), id), 0) << "sprite still names dropped tile " << id;
  }
}

TEST_F(PaintTest, LinesDrawnAgainKeepTheirGlyphsWhileTheTableGrows) {
  // Lines remember their glyphs' places in the window's table; a table that grows moves them all.
  bool more = false;
  std::string printable;
  // Characters from '!' (33) to '~' (126) give 94 glyphs per line.
  for (char c = '!'; c <= '~'; ++c) printable += c;
  open({2000, 300}, [&](Window&, App&) {
    Div d = div().flex_col().child(div().text_size(px(16)).child("Table 12"));
    if (more) d.child(div().text_size(px(12)).child(printable)).child(div().text_size(px(13)).child(printable));
    return AnyElement(std::move(d));
  });
  // The first line's glyphs, whatever their place among the others.
  auto first_line = [&] {
    std::vector<MonochromeSprite> line;
    for (const auto& s : test.scene(window).monochrome_sprites) {
      // Only the first line, at 16 pixels, lies in the top 20 pixels; the added lines are laid out
      // below it.
      if (s.bounds.origin.y < 20) line.push_back(s);
    }
    return line;
  };
  auto same = [](const std::vector<MonochromeSprite>& a, const std::vector<MonochromeSprite>& b) {
    // Sprites are compared byte for byte, so bounds, colour and tile must all match.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(MonochromeSprite)) == 0;
  };
  const size_t glyphs = test.scene(window).monochrome_sprites.size();
  std::vector<MonochromeSprite> before = first_line();
  ASSERT_EQ(before.size(), glyphs);
  redraw();
  EXPECT_TRUE(same(first_line(), before));
  more = true;
  redraw();
  // Two lines of 94 glyphs each add 188 sprites.
  ASSERT_EQ(test.scene(window).monochrome_sprites.size(), glyphs + 2 * printable.size()) << "enough to grow the table";
  EXPECT_TRUE(same(first_line(), before)) << "the text drawn while the table grew";
  redraw();
  EXPECT_TRUE(same(first_line(), before)) << "the text drawn after the table grew";
  // A zero-width tile would mean a sprite pointing at a tile it no longer has.
  for (const auto& s : test.scene(window).monochrome_sprites) EXPECT_GT(s.tile.bounds.size.width, 0);
}

TEST_F(PaintTest, ALineWhoseHiddenStartComesIntoViewKeepsTheRestOfItsGlyphs) {
  // The line's pen stays at x 0 while the clip's left edge moves: at first its start is left out
  // (nothing remembered for it), then its start is drawn, growing the table while the glyphs after
  // it are still remembered from the frame before.
  float hidden = 500;
  std::string printable;
  for (char c = '!'; c <= '~'; ++c) printable += c;
  // A spacer of width hidden moves the clip's left edge. The text's negative margin cancels this,
  // so its pen stays at x 0, and glyphs left of the clip are skipped.
  open({2000, 100}, [&](Window&, App&) {
    return AnyElement(div().flex_row().child(div().w(px(hidden))).child(
        div().flex_grow().overflow_hidden().child(div().ml(px(-hidden)).text_size(px(14)).child(printable))));
  });
  size_t partly = test.scene(window).monochrome_sprites.size();
  hidden = 0;
  redraw();
  const auto& all = test.scene(window).monochrome_sprites;
  ASSERT_GT(all.size(), partly);
  // With nothing hidden, all 94 characters draw.
  ASSERT_EQ(all.size(), printable.size());
  std::vector<MonochromeSprite> drawn(all.begin(), all.end());
  redraw();
  ASSERT_EQ(test.scene(window).monochrome_sprites.size(), drawn.size());
  EXPECT_EQ(std::memcmp(test.scene(window).monochrome_sprites.data(), drawn.data(), drawn.size() * sizeof(MonochromeSprite)), 0)
      << "the same glyphs, frame after frame";
}

TEST_F(PaintTest, AnimationsRunByIdAndKeepTheirEndValue) {
  std::string id = "badge-1";
  open({300, 300}, [&](Window&, App&) {
    // The width runs from 36 to 26 over 360 ms, eased, and the animation is keyed by the id
    // string.
    return AnyElement(div().child(with_animation(div().id("badge").bg(red), id,
                                                 Animation(std::chrono::milliseconds(360)).with_easing(ease_out_quint),
                                                 [](Div d, float t) { return std::move(d).size(px(36 - 10 * t)); })));
  });
  EXPECT_FLOAT_EQ(bounds("badge").size.width, 36);
  test.advance_clock(std::chrono::milliseconds(180));
  float mid = bounds("badge").size.width;
  EXPECT_LT(mid, 36);
  // At half time, the eased progress is 0.96875, so the width is 36 − 9.6875 = 26.3125: above 26
  // but not yet there.
  EXPECT_GT(mid, 26);
  test.advance_clock(std::chrono::milliseconds(400));
  EXPECT_FLOAT_EQ(bounds("badge").size.width, 26);
  redraw();
  EXPECT_FLOAT_EQ(bounds("badge").size.width, 26) << "a finished animation keeps its end value";
  // A new key restarts the animation from t = 0, so the width is back at 36.
  id = "badge-2";
  redraw();
  EXPECT_FLOAT_EQ(bounds("badge").size.width, 36) << "a new id starts again";
}

TEST(Easing, EaseOutQuint) {
  EXPECT_FLOAT_EQ(ease_out_quint(0), 0);
  EXPECT_FLOAT_EQ(ease_out_quint(1), 1);
  // 0.96875 is 1 − 0.5^5, the quintic ease-out at half time.
  EXPECT_NEAR(ease_out_quint(0.5f), 0.96875f, 1e-6);
}

}  // namespace
}  // namespace vexa::testing

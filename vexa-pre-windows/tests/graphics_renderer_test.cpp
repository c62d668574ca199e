// The renderer end to end on a real Direct3D device: scenes drawn into a 32×32 back buffer and read
// back pixel by pixel, plus the renderer's buffer growth, resizing and rebuild rules.
#include <array>
#include <cmath>
#include <vector>

#include "graphics_support.h"

namespace vexa::windows::graphics_test {
namespace {

constexpr ScaledBounds box(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }
constexpr ScaledBounds whole = box(0, 0, 1000, 1000);

constexpr Hsla red{0, 1, 0.5f, 1};
constexpr Hsla green{1.0f / 3, 1, 0.5f, 1};
constexpr Hsla blue{2.0f / 3, 1, 0.5f, 1};
constexpr Hsla black{0, 0, 0, 1};

constexpr Pixel white_px{255, 255, 255, 255};
constexpr Pixel red_px{255, 0, 0, 255};
constexpr Pixel blue_px{0, 0, 255, 255};
constexpr Pixel black_px{0, 0, 0, 255};

Quad quad(ScaledBounds bounds, Hsla color, ScaledBounds mask = whole) {
  Quad q;
  q.bounds = bounds;
  q.content_mask = mask;
  q.background = Background::solid_color(color);
  return q;
}

int byte(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

using RendererPixels = RendererFixture;

TEST_F(RendererPixels, ClearsOpaqueToWhiteAndTransparentToNothing) {
  Scene scene;
  render(scene, false);
  EXPECT_EQ(at(0, 0), white_px);
  EXPECT_EQ(at(31, 31), white_px);
  render(scene, true);
  EXPECT_EQ(at(0, 0), (Pixel{0, 0, 0, 0}));
}

TEST_F(RendererPixels, ConvertsHslaToRgb) {
  struct Case {
    Hsla color;
    Pixel expected;
  } cases[] = {
      {red, red_px},
      {green, {0, 255, 0, 255}},
      {blue, blue_px},
      {{1.0f / 6, 1, 0.5f, 1}, {255, 255, 0, 255}},
      {{0.5f, 1, 0.5f, 1}, {0, 255, 255, 255}},
      {{5.0f / 6, 1, 0.5f, 1}, {255, 0, 255, 255}},
      {{1.0f, 1, 0.5f, 1}, red_px},
      {{0, 0, 0.5f, 1}, {128, 128, 128, 255}},
      {{0.25f, 0.5f, 0.25f, 1}, {64, 96, 32, 255}},
      // Half-transparent red over the white clear colour.
      {{0, 1, 0.5f, 0.5f}, {255, 128, 128, 255}},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.insert(quad(box(0, 0, 32, 32), c.color));
    render(scene);
    EXPECT_TRUE(close_to(at(16, 16), c.expected, 1)) << "hsla(" << c.color.h << ", " << c.color.s << ", " << c.color.l
                                                   << ", " << c.color.a << ")";
  }
}

TEST_F(RendererPixels, ABackgroundUnderEverythingIsClearedToTheBytesItsShaderWrites) {
  // Over the whole target the quad becomes the clear; a pixel row short of it, the quad shader
  // draws it. Greys in steps that land near every rounding and hues all round the wheel, at
  // several saturations and lightnesses, and the till's own background.
  std::vector<Hsla> colors;
  for (int i = 0; i <= 200; ++i) colors.push_back({0, 0, static_cast<float>(i) / 200, 1});
  for (int h = 0; h < 36; ++h) {
    for (float s : {0.3f, 0.785f, 1.0f}) {
      for (float l : {0.031f, 0.2f, 0.492f, 0.8f}) colors.push_back({static_cast<float>(h) / 36, s, l, 1});
    }
  }
  int differing = 0;
  for (const Hsla& c : colors) {
    Scene cleared;
    cleared.insert(quad(box(0, 0, 32, 32), c));
    render(cleared);
    Pixel by_clear = at(16, 16);
    Scene shaded;
    shaded.insert(quad(box(0, 0, 32, 31), c));
    render(shaded);
    Pixel by_shader = at(16, 16);
    if (by_clear != by_shader && ++differing <= 5) {
      ADD_FAILURE() << "hsla(" << c.h << ", " << c.s << ", " << c.l << "): cleared " << by_clear << ", shaded "
                    << by_shader;
    }
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(RendererPixels, ClipsToTheContentMask) {
  Scene scene;
  scene.insert(quad(box(0, 0, 32, 32), red, box(8, 8, 8, 8)));
  render(scene);
  EXPECT_EQ(at(4, 12), white_px);
  EXPECT_EQ(at(8, 8), red_px);
  EXPECT_EQ(at(15, 15), red_px);
  EXPECT_EQ(at(16, 12), white_px);
  EXPECT_EQ(at(12, 20), white_px);
}

TEST_F(RendererPixels, RoundsCorners) {
  Scene scene;
  Quad q = quad(box(0, 0, 32, 32), red);
  q.corner_radii = ScaledCorners::all(16);
  scene.insert(q);
  render(scene);
  EXPECT_EQ(at(0, 0), white_px);
  EXPECT_EQ(at(3, 3), white_px);
  EXPECT_EQ(at(31, 31), white_px);
  EXPECT_EQ(at(16, 16), red_px);
  EXPECT_EQ(at(16, 1), red_px);
  // The rim is antialiased: neither white nor red.
  Pixel rim = at(4, 4);
  EXPECT_GT(rim.g, 0);
  EXPECT_LT(rim.g, 255);
}

TEST_F(RendererPixels, DrawsSolidAndDashedBorders) {
  Scene solid;
  Quad q = quad(box(0, 0, 32, 32), red);
  q.border_widths = ScaledEdges::all(4);
  q.border_color = blue;
  solid.insert(q);
  render(solid);
  EXPECT_EQ(at(1, 16), blue_px);
  EXPECT_EQ(at(16, 1), blue_px);
  EXPECT_EQ(at(30, 30), blue_px);
  EXPECT_EQ(at(16, 16), red_px);
  EXPECT_EQ(at(5, 16), red_px);

  // Border width 2: dash units of 6 px; five dashes of 4 px along a 32 px side, starting at the
  // corner: [0,4) [7,11) [14,18) [21,25) [28,32).
  Scene dashed;
  q.border_widths = ScaledEdges::all(2);
  q.border_style = BorderStyle::dashed;
  dashed.insert(q);
  render(dashed);
  EXPECT_TRUE(close_to(at(9, 0), blue_px));
  EXPECT_TRUE(close_to(at(16, 0), blue_px));
  EXPECT_TRUE(close_to(at(5, 0), red_px));
  EXPECT_TRUE(close_to(at(12, 0), red_px));
  EXPECT_TRUE(close_to(at(0, 9), blue_px));
  EXPECT_TRUE(close_to(at(0, 5), red_px));
  EXPECT_TRUE(close_to(at(16, 16), red_px));
}

TEST_F(RendererPixels, DashesRunRoundRoundedBorders) {
  Scene scene;
  Quad q = quad(box(0, 0, 32, 32), red);
  q.border_widths = ScaledEdges::all(2);
  q.border_style = BorderStyle::dashed;
  q.border_color = blue;
  q.corner_radii = ScaledCorners::all(6);
  scene.insert(q);
  render(scene);
  // Along the top side both dashes and gaps appear; the inside stays the fill.
  int dash = 0, gap = 0;
  for (int x = 6; x < 26; ++x) {
    Pixel p = at(x, 0);
    if (close_to(p, blue_px, 8)) ++dash;
    if (close_to(p, red_px, 8)) ++gap;
  }
  EXPECT_GT(dash, 3);
  EXPECT_GT(gap, 3);
  EXPECT_TRUE(close_to(at(16, 16), red_px));
}

// The gradient's colour between red and blue at k, interpolated in sRGB or in Oklab.
Pixel srgb_lerp(float k) { return Pixel{byte(1 - k), 0, byte(k), 255}; }

std::array<float, 3> to_oklab(std::array<float, 3> rgb) {
  for (float& c : rgb) c = std::pow(c, 2.2f);
  float l = std::cbrt(0.4122215f * rgb[0] + 0.5363325f * rgb[1] + 0.05144599f * rgb[2]);
  float m = std::cbrt(0.2119035f * rgb[0] + 0.6806995f * rgb[1] + 0.107397f * rgb[2]);
  float s = std::cbrt(0.08830246f * rgb[0] + 0.2817189f * rgb[1] + 0.6299787f * rgb[2]);
  return {0.2104543f * l + 0.7936178f * m - 0.004072047f * s, 1.977998f * l - 2.428592f * m + 0.4505937f * s,
          0.02590404f * l + 0.7827718f * m - 0.8086758f * s};
}

Pixel oklab_lerp(float k) {
  auto a = to_oklab({1, 0, 0});
  auto b = to_oklab({0, 0, 1});
  float L = a[0] + (b[0] - a[0]) * k, A = a[1] + (b[1] - a[1]) * k, B = a[2] + (b[2] - a[2]) * k;
  float l = std::pow(L + 0.3963378f * A + 0.2158038f * B, 3.0f);
  float m = std::pow(L - 0.1055613f * A - 0.06385417f * B, 3.0f);
  float s = std::pow(L - 0.08948418f * A - 1.291486f * B, 3.0f);
  auto channel = [](float c) { return byte(std::pow(std::max(c, 0.0f), 1 / 2.2f)); };
  return Pixel{channel(4.076742f * l - 3.307712f * m + 0.2309699f * s),
               channel(-1.268438f * l + 2.609757f * m - 0.3413194f * s),
               channel(-0.004196086f * l - 0.7034186f * m + 1.707615f * s), 255};
}

TEST_F(RendererPixels, DrawsLinearGradientsInSrgbAndOklab) {
  Scene scene;
  Quad q = quad(box(0, 0, 32, 32), red);
  q.background = Background::linear_gradient(90, {red, 0}, {blue, 1});
  scene.insert(q);
  render(scene);
  for (int x : {0, 8, 16, 24, 31}) {
    float along = (x + 0.5f) / 32;
    EXPECT_TRUE(close_to(at(x, 10), srgb_lerp(along), 6)) << "x = " << x;
  }

  // The same stops interpolated in Oklab: the middle is lighter than in sRGB.
  Scene oklab;
  q.background.color_space = ColorSpace::oklab;
  oklab.insert(q);
  render(oklab);
  for (int x : {0, 8, 16, 24, 31}) {
    EXPECT_TRUE(close_to(at(x, 10), oklab_lerp((x + 0.5f) / 32), 6)) << "x = " << x;
  }
  Pixel middle = at(16, 10);
  Pixel linear_middle = srgb_lerp(16.5f / 32);
  EXPECT_GT(middle.r + middle.g + middle.b, linear_middle.r + linear_middle.g + linear_middle.b + 30) << middle;
}

TEST_F(RendererPixels, FillsCheckerboardPatterns) {
  Quad q = quad(box(0, 0, 32, 32), red);
  q.background.tag = BackgroundTag::checkerboard;
  q.background.gradient_angle_or_pattern_height = 4;
  Scene scene;
  scene.insert(q);
  render(scene);
  // Cells of 4 px; those whose column plus row is odd are filled.
  EXPECT_EQ(at(5, 1), red_px);
  EXPECT_EQ(at(1, 5), red_px);
  EXPECT_EQ(at(1, 1), white_px);
  EXPECT_EQ(at(5, 5), white_px);
  EXPECT_EQ(at(13, 1), red_px);
}

TEST_F(RendererPixels, FillsDiagonalStripes) {
  Quad q = quad(box(0, 0, 32, 32), red);
  q.background.tag = BackgroundTag::stripes;
  // The pattern parameter packs a 4 px stripe (1020 / 255) into an 8 px row height (2040 / 255):
  // stripes half as wide as their period, which is 8 px along a row.
  q.background.gradient_angle_or_pattern_height = 65535.0f * 1020 + 1020;
  Scene scene;
  scene.insert(q);
  render(scene);
  int filled = 0, empty = 0;
  for (int x = 0; x < 24; ++x) {
    Pixel p = at(x, 12);
    filled += p == red_px;
    empty += p == white_px;
    // Stripes run from the lower left to the upper right and repeat every 8 px along a row.
    EXPECT_TRUE(close_to(at(x + 1, 11), p)) << "x = " << x;
    EXPECT_TRUE(close_to(at(x + 8, 12), p)) << "x = " << x;
  }
  EXPECT_GE(filled, 6);
  EXPECT_GE(empty, 6);
}

Shadow shadow(ScaledBounds bounds, float blur) {
  Shadow s;
  s.bounds = bounds;
  s.content_mask = whole;
  s.color = black;
  s.blur_radius = blur;
  return s;
}

TEST_F(RendererPixels, DrawsSharpBlurredAndInsetShadows) {
  Scene sharp;
  sharp.insert(shadow(box(8, 8, 16, 16), 0));
  render(sharp);
  EXPECT_EQ(at(16, 16), black_px);
  EXPECT_EQ(at(8, 8), black_px);
  EXPECT_EQ(at(7, 16), white_px);
  EXPECT_EQ(at(24, 16), white_px);

  // σ = 4 over a 16 px box: the centre keeps about erf(√2)² ≈ 0.91 of the colour, the edge about
  // half of that, and 3σ outside nothing.
  Scene blurred;
  blurred.insert(shadow(box(8, 8, 16, 16), 4));
  render(blurred);
  auto darkness = [&](int x, int y) { return 1.0 - at(x, y).r / 255.0; };
  EXPECT_NEAR(darkness(16, 16), 0.91, 0.04);
  EXPECT_NEAR(darkness(8, 16), 0.52, 0.04);
  EXPECT_LT(darkness(0, 0), 0.05);
  EXPECT_GT(darkness(16, 16), darkness(12, 16));
  EXPECT_GT(darkness(12, 16), darkness(6, 16));

  // An inset shadow darkens the element's inside beyond the shadow box.
  Scene inset;
  Shadow s = shadow(box(4, 4, 24, 24), 0);
  s.inset = 1;
  s.element_bounds = box(0, 0, 32, 32);
  inset.insert(s);
  render(inset);
  EXPECT_EQ(at(1, 16), black_px);
  EXPECT_EQ(at(16, 30), black_px);
  EXPECT_EQ(at(16, 16), white_px);
}

TEST_F(RendererPixels, ABlurredShadowsFarTailIsLeftOutWithoutChangingAPixel) {
  // A shadow's top-left corner and the tail round it. Drawn whole, the renderer trims it to where
  // it still moves a byte; clipped to fewer pixels than the trim looks at, every pixel of the tail
  // is shaded. Black on the white clear is the largest change a shadow can make.
  struct Case {
    float blur, alpha, radius;
  } cases[] = {{4, 1, 0}, {4, 0.3f, 6}, {8, 1, 4}, {8, 0.5f, 0}, {8, 0.1f, 20}, {10, 0.6f, 10}};
  constexpr int side = 31;  // 961 pixels: under what the trim looks at
  for (const Case& c : cases) {
    Shadow s = shadow(box(3 * c.blur, 3 * c.blur, 100, 100), c.blur);
    s.color.a = c.alpha;
    s.corner_radii = ScaledCorners::all(c.radius);
    Scene trimmed;
    trimmed.insert(s);
    render(trimmed);
    std::vector<Pixel> by_trimmed;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) by_trimmed.push_back(at(x, y));
    }
    Scene whole_tail;
    s.content_mask = box(0, 0, side, side);
    whole_tail.insert(s);
    render(whole_tail);
    int differing = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        if (at(x, y) != by_trimmed[y * side + x] && ++differing <= 3) {
          ADD_FAILURE() << "blur " << c.blur << ", alpha " << c.alpha << " at " << x << "," << y << ": trimmed "
                        << by_trimmed[y * side + x] << ", whole " << at(x, y);
        }
      }
    }
    EXPECT_EQ(differing, 0) << "blur " << c.blur << ", alpha " << c.alpha;
    // The tail really reaches into the corner: the test looks at pixels the shadow darkens.
    EXPECT_NE(at(side - 1, side - 1), white_px) << "blur " << c.blur;
  }
}

TEST_F(RendererPixels, DrawsStraightAndWavyUnderlines) {
  Underline u;
  u.bounds = box(0, 10, 32, 4);
  u.content_mask = whole;
  u.color = red;
  u.thickness = 4;
  Scene straight;
  straight.insert(u);
  render(straight);
  EXPECT_EQ(at(16, 11), red_px);
  EXPECT_EQ(at(16, 13), red_px);
  EXPECT_EQ(at(16, 9), white_px);
  EXPECT_EQ(at(16, 14), white_px);

  // A wave of thickness 2 through the middle of a 16 px box: on the centre line near x = 0, off at
  // the box's top edge.
  u.bounds = box(0, 8, 32, 16);
  u.thickness = 2;
  u.wavy = 1;
  Scene wavy;
  wavy.insert(u);
  render(wavy);
  EXPECT_TRUE(close_to(at(0, 16), red_px, 8));
  EXPECT_EQ(at(0, 9), white_px);
  int lit_rows = 0;
  for (int y = 8; y < 24; ++y) lit_rows += at(8, y).g < 128;
  EXPECT_GE(lit_rows, 1);
  EXPECT_LE(lit_rows, 4);
}

AtlasTile upload_tile(DirectXAtlas& atlas, AtlasTextureKind kind, SizeI size, std::vector<uint8_t> bytes) {
  auto tile = atlas.allocate(kind, size, bytes);
  EXPECT_TRUE(tile) << tile.error().to_string();
  return tile.value_or(AtlasTile{});
}

MonochromeSprite mono_sprite(ScaledBounds bounds, Hsla color, AtlasTile tile) {
  MonochromeSprite s;
  s.bounds = bounds;
  s.content_mask = whole;
  s.color = color;
  s.tile = tile;
  return s;
}

TEST_F(RendererPixels, DrawsMonochromeSpritesFromCoverage) {
  // Left half full coverage, right half none.
  std::vector<uint8_t> coverage(8 * 8, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 4; ++x) coverage[y * 8 + x] = 255;
  }
  AtlasTile tile = upload_tile(*renderer->atlas(), AtlasTextureKind::monochrome, {8, 8}, coverage);
  Scene scene;
  scene.insert(mono_sprite(box(8, 8, 8, 8), black, tile));
  render(scene);
  EXPECT_EQ(at(9, 12), black_px);
  EXPECT_EQ(at(14, 12), white_px);
  EXPECT_EQ(at(4, 12), white_px);
}

TEST_F(RendererPixels, RotatesSpritesByTheirTransformation) {
  std::vector<uint8_t> coverage(8 * 4, 255);
  AtlasTile tile = upload_tile(*renderer->atlas(), AtlasTextureKind::monochrome, {8, 4}, coverage);
  MonochromeSprite s = mono_sprite(box(0, 0, 8, 4), black, tile);
  // A quarter turn (x' = -y, y' = x) moved to (16, 16): the 8×4 box becomes x 12…16, y 16…24.
  s.transformation.rotation_scale[0][0] = 0;
  s.transformation.rotation_scale[0][1] = -1;
  s.transformation.rotation_scale[1][0] = 1;
  s.transformation.rotation_scale[1][1] = 0;
  s.transformation.translation[0] = 16;
  s.transformation.translation[1] = 16;
  Scene scene;
  scene.insert(s);
  render(scene);
  EXPECT_EQ(at(13, 22), black_px);
  EXPECT_EQ(at(20, 17), white_px);
  EXPECT_EQ(at(2, 2), white_px);
}

TEST_F(RendererPixels, SubpixelSpritesLeaveTheTargetAlpha) {
  std::vector<uint8_t> coverage(4 * 4 * 4, 255);
  AtlasTile tile = upload_tile(*renderer->atlas(), AtlasTextureKind::subpixel, {4, 4}, coverage);
  SubpixelSprite s;
  s.bounds = box(8, 8, 4, 4);
  s.content_mask = whole;
  s.color = red;
  s.tile = tile;
  Scene scene;
  scene.insert(s);
  render(scene, true);
  EXPECT_EQ(at(9, 9), (Pixel{255, 0, 0, 0}));
  EXPECT_EQ(at(2, 2), (Pixel{0, 0, 0, 0}));
}

TEST_F(RendererPixels, DrawsPolychromeSpritesWithGrayscaleOpacityAndCorners) {
  std::vector<uint8_t> bgra;
  for (int i = 0; i < 16 * 16; ++i) bgra.insert(bgra.end(), {0, 0, 255, 255});  // opaque red
  AtlasTile tile = upload_tile(*renderer->atlas(), AtlasTextureKind::polychrome, {16, 16}, bgra);
  auto sprite = [&](ScaledBounds bounds) {
    PolychromeSprite s;
    s.bounds = bounds;
    s.content_mask = whole;
    s.tile = tile;
    return s;
  };
  struct Case {
    const char* name;
    uint32_t grayscale;
    float opacity;
    float radius;
    Pixel centre;
    Pixel corner;
  } cases[] = {
      {"plain", 0, 1, 0, red_px, red_px},
      {"grayscale", 1, 1, 0, {54, 54, 54, 255}, {54, 54, 54, 255}},
      {"half opacity", 0, 0.5f, 0, {255, 128, 128, 255}, {255, 128, 128, 255}},
      {"rounded", 0, 1, 8, red_px, white_px},
  };
  for (const Case& c : cases) {
    PolychromeSprite s = sprite(box(8, 8, 16, 16));
    s.grayscale = c.grayscale;
    s.opacity = c.opacity;
    s.corner_radii = ScaledCorners::all(c.radius);
    Scene scene;
    scene.insert(s);
    render(scene);
    EXPECT_TRUE(close_to(at(16, 16), c.centre, 2)) << c.name;
    EXPECT_TRUE(close_to(at(8, 8), c.corner, 2)) << c.name;
    EXPECT_EQ(at(4, 4), white_px) << c.name;
  }
}

TEST_F(RendererPixels, ImagesSampleOnlyTheirOwnTexels) {
  // A red image beside a blue one in the atlas, drawn twice its size from the target's corner:
  // filtering at its edges must not reach the blue neighbour, nor the empty texels around it.
  std::vector<uint8_t> red_bgra;
  std::vector<uint8_t> blue_bgra;
  for (int i = 0; i < 16 * 16; ++i) {
    red_bgra.insert(red_bgra.end(), {0, 0, 255, 255});
    blue_bgra.insert(blue_bgra.end(), {255, 0, 0, 255});
  }
  AtlasTile red_tile = upload_tile(*renderer->atlas(), AtlasTextureKind::polychrome, {16, 16}, red_bgra);
  upload_tile(*renderer->atlas(), AtlasTextureKind::polychrome, {16, 16}, blue_bgra);
  PolychromeSprite s;
  s.bounds = box(0, 0, 32, 32);
  s.content_mask = whole;
  s.tile = red_tile;
  Scene scene;
  scene.insert(s);
  render(scene);
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {16, 0}, {0, 16}, {31, 16}, {16, 31}}) {
    EXPECT_TRUE(close_to(at(x, y), red_px, 2)) << "edge pixel " << x << ", " << y;
  }
}

Path path(std::vector<PathVertex> vertices, Hsla color) {
  Path p;
  p.bounds = box(0, 0, 32, 32);
  p.content_mask = whole;
  p.color = Background::solid_color(color);
  p.vertices = std::move(vertices);
  return p;
}

TEST_F(RendererPixels, RasterisesPathsWithCurves) {
  // A solid triangle (s constant): fully covered inside.
  Scene solid;
  solid.insert(path({{{0, 0}, {0, 1}, whole}, {{32, 0}, {0, 1}, whole}, {{0, 32}, {0, 1}, whole}}, red));
  render(solid);
  EXPECT_TRUE(close_to(at(4, 4), red_px));
  EXPECT_TRUE(close_to(at(28, 28), white_px));

  // A curve triangle: s² − t < 0 is inside. Here s = (x + y) / 64 and t = y / 32.
  Scene curve;
  curve.insert(path({{{0, 0}, {0, 0}, whole}, {{32, 0}, {0.5f, 0}, whole}, {{32, 32}, {1, 1}, whole}}, blue));
  render(curve);
  EXPECT_TRUE(close_to(at(20, 12), blue_px, 6)) << "inside the curve";
  EXPECT_TRUE(close_to(at(28, 4), white_px, 6)) << "inside the triangle, outside the curve";
  EXPECT_TRUE(close_to(at(4, 28), white_px)) << "outside the triangle";
}

TEST_F(RendererPixels, DrawsPathTrianglesOfBothWindingsWhateverTheSharedContextHeld) {
  struct Case {
    const char* winding;
    std::vector<PathVertex> vertices;
  } cases[] = {
      {"clockwise", {{{0, 0}, {0, 1}, whole}, {{32, 0}, {0, 1}, whole}, {{0, 32}, {0, 1}, whole}}},
      {"counter-clockwise", {{{0, 0}, {0, 1}, whole}, {{0, 32}, {0, 1}, whole}, {{32, 0}, {0, 1}, whole}}},
  };
  for (const Case& c : cases) {
    // Another window's renderer may have cleared the context they share (a failed rebuild does).
    renderer->devices()->device_context->ClearState();
    Scene scene;
    scene.insert(path(c.vertices, red));
    render(scene);
    EXPECT_TRUE(close_to(at(4, 4), red_px)) << c.winding;
    EXPECT_TRUE(close_to(at(28, 28), white_px)) << c.winding;
  }
}

TEST_F(RendererPixels, DrawsBatchesInPaintOrder) {
  Scene scene;
  scene.insert(quad(box(0, 0, 32, 32), red));
  scene.insert(shadow(box(0, 0, 16, 32), 0));
  scene.insert(quad(box(0, 0, 8, 32), blue));
  render(scene);
  EXPECT_EQ(at(4, 16), blue_px);
  EXPECT_EQ(at(12, 16), black_px);
  EXPECT_EQ(at(24, 16), red_px);
}

// ---- logic ------------------------------------------------------------------------------------------

using RendererLogic = RendererFixture;

TEST_F(RendererLogic, GrowsTheQuadBufferToThePowerOfTwoAbove) {
  LogCapture capture;
  Scene scene;
  for (int i = 0; i < 65; ++i) scene.insert(quad(box(static_cast<float>(i % 32), 0, 1, 1), red));
  ASSERT_EQ(renderer->pipelines().quad.buffer_size, 64u);
  render(scene);
  EXPECT_EQ(renderer->pipelines().quad.buffer_size, 128u);
  EXPECT_TRUE(capture.contains(log::Level::debug, directx_renderer_target,
                               "Updating quad_pipeline buffer size from 64 to 128"));
  // Never shrinks.
  Scene small;
  small.insert(quad(box(0, 0, 1, 1), red));
  render(small);
  EXPECT_EQ(renderer->pipelines().quad.buffer_size, 128u);
}

TEST_F(RendererLogic, RefusesInstanceListsAboveTheBufferLimit) {
  DirectXPipelineState state = renderer->pipelines().quad;
  auto grown = state.ensure_capacity(renderer->devices()->device.get(), max_instance_buffer_bytes / sizeof(Quad) + 1);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().to_string(), "quad_pipeline buffer needs 268435520 bytes, above the maximum of 268435456");
  EXPECT_EQ(state.buffer_size, 64u);
}

TEST_F(RendererLogic, SkipsSpriteBatchesWhoseTextureIsGone) {
  std::vector<uint8_t> coverage(4 * 4, 255);
  AtlasTile tile = upload_tile(*renderer->atlas(), AtlasTextureKind::monochrome, {4, 4}, coverage);
  renderer->atlas()->remove_tile(tile);
  Scene scene;
  scene.insert(mono_sprite(box(8, 8, 4, 4), black, tile));
  scene.insert(quad(box(20, 20, 4, 4), red));
  render(scene);
  EXPECT_EQ(at(9, 9), white_px);
  EXPECT_EQ(at(21, 21), red_px);
}

TEST_F(RendererLogic, ResizeClampsToOnePixelAndSkipsTheSameSize) {
  ID3D11Texture2D* before = renderer->resources()->render_target.get();
  ASSERT_TRUE(renderer->resize(size, size));
  EXPECT_EQ(renderer->resources()->render_target.get(), before) << "same size touches nothing";

  ASSERT_TRUE(renderer->resize(0, 0));
  EXPECT_EQ(renderer->width(), 1u);
  EXPECT_EQ(renderer->height(), 1u);
  EXPECT_EQ(renderer->resources()->viewport.Width, 1.0f);
  ID3D11Texture2D* one = renderer->resources()->render_target.get();
  ASSERT_TRUE(renderer->resize(-3, 1));
  EXPECT_EQ(renderer->resources()->render_target.get(), one);

  ASSERT_TRUE(renderer->resize(20, 10));
  D3D11_TEXTURE2D_DESC desc{};
  renderer->resources()->path_msaa_texture->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 20u);
  EXPECT_EQ(desc.Height, 10u);
  EXPECT_EQ(desc.SampleDesc.Count, 4u);
}

TEST_F(RendererLogic, RebuildKeepsTheSizeAndSkipsDrawsUntilCleared) {
  ASSERT_FALSE(renderer->skip_draws());
  auto rebuilt = renderer->rebuild(shared_devices());
  ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
  EXPECT_TRUE(renderer->skip_draws());
  EXPECT_FALSE(renderer->uses_direct_composition());
  EXPECT_EQ(renderer->width(), static_cast<uint32_t>(size));
  EXPECT_EQ(renderer->resources()->viewport.Width, static_cast<float>(size));

  // While skipping, present neither draws nor presents; the forced draw clears the flag.
  Scene scene;
  scene.insert(quad(box(0, 0, 32, 32), red));
  scene.finish();
  EXPECT_TRUE(renderer->present(scene, false));
  renderer->set_skip_draws(false);
  EXPECT_TRUE(renderer->present(scene, false));
  render(scene);
  EXPECT_EQ(at(16, 16), red_px);
}

TEST_F(RendererLogic, LetsGoOfTheSharedContextsBindingsWhenDestroyed) {
  std::vector<uint8_t> coverage(4 * 4, 255);
  AtlasTile tile = upload_tile(*renderer->atlas(), AtlasTextureKind::monochrome, {4, 4}, coverage);
  Scene scene;
  scene.insert(quad(box(0, 0, 8, 8), red));
  scene.insert(mono_sprite(box(8, 8, 4, 4), black, tile));
  render(scene);
  ComPtr<ID3D11DeviceContext> context = renderer->devices()->device_context;
  renderer.reset();

  ComPtr<ID3D11RenderTargetView> target;
  context->OMGetRenderTargets(1, target.put(), nullptr);
  EXPECT_FALSE(target) << "the back buffer of a destroyed window stays bound";
  for (UINT slot : {0u, 1u}) {
    ComPtr<ID3D11ShaderResourceView> vertex_view, pixel_view;
    context->VSGetShaderResources(slot, 1, vertex_view.put());
    context->PSGetShaderResources(slot, 1, pixel_view.put());
    EXPECT_FALSE(vertex_view) << "vertex slot " << slot;
    EXPECT_FALSE(pixel_view) << "pixel slot " << slot;
  }
}

TEST_F(RendererLogic, DescribesTheGpu) {
  LogCapture capture;
  auto specs = renderer->gpu_specs();
  ASSERT_TRUE(specs) << specs.error().to_string();
  EXPECT_FALSE(specs->device_name.empty());
  EXPECT_FALSE(specs->driver_name.empty());
  EXPECT_FALSE(specs->driver_info.empty());
  // Wine presents an NVIDIA card without NVIDIA's library: the version is unknown, and logged.
  UniqueModule nvapi(LoadLibraryA(nvidia_api_library));
  if (specs->driver_name == "NVIDIA Corporation" && !nvapi) {
    EXPECT_EQ(specs->driver_info, "Unknown Driver");
    bool logged = false;
    for (const std::string& m : capture.messages()) logged |= m.rfind("Failed to get gpu driver info: Loading dll: nvapi64.dll", 0) == 0;
    EXPECT_TRUE(logged);
  }
}

TEST(RendererComposition, FailsOnlyTheCompositionPathWhereItIsMissing) {
  HWND hwnd = create_test_window(64, 64);
  auto renderer = DirectXRenderer::create(hwnd, shared_devices(), false);
  if (renderer) {
    // A system with DirectComposition: premultiplied swap chain shown through a visual.
    EXPECT_TRUE((*renderer)->uses_direct_composition());
    DXGI_SWAP_CHAIN_DESC1 desc{};
    (*renderer)->resources()->swap_chain->GetDesc1(&desc);
    EXPECT_EQ(desc.AlphaMode, DXGI_ALPHA_MODE_PREMULTIPLIED);
    EXPECT_EQ(desc.Scaling, DXGI_SCALING_STRETCH);
  } else {
    // Wine has neither composition swap chains nor DirectComposition: the failure is a plain
    // error, not a missing entry point at load time or a crash.
    std::string step = renderer.error().contexts().front();
    EXPECT_TRUE(step == "Creating DirectX resources" || step == "Creating DirectComposition") << step;
  }
  renderer = std::unexpected(Error("dropped"));
  // Without composition the same window gets its own opaque, unscaled swap chain.
  auto plain = DirectXRenderer::create(hwnd, shared_devices(), true);
  ASSERT_TRUE(plain) << plain.error().to_string();
  DXGI_SWAP_CHAIN_DESC1 desc{};
  (*plain)->resources()->swap_chain->GetDesc1(&desc);
  // (Wine reports every swap chain's scaling as stretch, so only the alpha mode is checked.)
  EXPECT_EQ(desc.AlphaMode, DXGI_ALPHA_MODE_IGNORE);
  EXPECT_EQ(desc.BufferCount, 3u);
  EXPECT_EQ(desc.SwapEffect, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL);
  plain = std::unexpected(Error("dropped"));
  DestroyWindow(hwnd);
}

TEST(GpuVendor, NamesKnownVendorsAndShowsUnknownIds) {
  EXPECT_EQ(gpu_vendor_name(0x10DE), "NVIDIA Corporation");
  EXPECT_EQ(gpu_vendor_name(0x1002), "AMD Corporation");
  EXPECT_EQ(gpu_vendor_name(0x8086), "Intel Corporation");
  EXPECT_EQ(gpu_vendor_name(0x1414), "Unknown Vendor (ID: 0x1414)");
  EXPECT_EQ(gpu_vendor_name(0xabcd), "Unknown Vendor (ID: 0xABCD)");
}

TEST(PathSprites, OnePerPathOnlyWhenTheyShareAnOrderAndDoNotOverlap) {
  auto make = [](DrawOrder order, ScaledBounds bounds, ScaledBounds mask = whole) {
    Path p;
    p.order = order;
    p.bounds = bounds;
    p.content_mask = mask;
    return p;
  };
  std::vector<PathSprite> out;
  std::vector<Path> apart = {make(3, box(0, 0, 10, 10)), make(3, box(20, 0, 10, 10))};
  path_batch_sprites(apart, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].bounds, box(20, 0, 10, 10));

  std::vector<Path> overlapping = {make(3, box(0, 0, 10, 10)), make(3, box(5, 5, 10, 10))};
  path_batch_sprites(overlapping, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bounds, box(0, 0, 15, 15));

  // Clipped bounds decide: these touch only outside their masks.
  std::vector<Path> clipped = {make(3, box(0, 0, 10, 10), box(0, 0, 5, 10)), make(3, box(4, 0, 10, 10), box(6, 0, 10, 10))};
  path_batch_sprites(clipped, out);
  EXPECT_EQ(out.size(), 2u);

  std::vector<Path> orders = {make(3, box(0, 0, 10, 10)), make(4, box(20, 0, 10, 10))};
  path_batch_sprites(orders, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bounds, box(0, 0, 30, 10));
}

TEST(DeviceRecovery, RetriesWithGrowingPausesAndNoLogLines) {
  LogCapture capture;
  std::vector<int> pauses;
  int calls = 0;
  auto r = recreate_devices_with_retries(
      [&]() -> Result<DirectXDevices> {
        if (++calls <= 2) return std::unexpected(Error("no adapter"));
        return DirectXDevices{};
      },
      [&](int ms) { pauses.push_back(ms); });
  EXPECT_TRUE(r);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(pauses, (std::vector<int>{110, 120}));
  EXPECT_TRUE(capture.messages().empty());

  pauses.clear();
  calls = 0;
  auto failed = recreate_devices_with_retries(
      [&]() -> Result<DirectXDevices> { return std::unexpected(Error(fmt::format("attempt {}", ++calls))); },
      [&](int ms) { pauses.push_back(ms); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(pauses, (std::vector<int>{110, 120, 130, 140}));
  EXPECT_EQ(failed.error().to_string(),
            "DirectXRenderer failed to recover from lost device after multiple attempts: Failed to recreate new "
            "DirectX devices after device lost: attempt 5");
}

}  // namespace
}  // namespace vexa::windows::graphics_test

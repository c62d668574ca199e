// Shaded-pixel counts and the trimming of hidden primitives: the picture, judged pixel by pixel,
// stays the same, and what opaque quads hide is no longer shaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "vexa/overdraw.h"

namespace vexa {
namespace {

ScaledBounds box(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }
const ScaledBounds everything{{-1e6f, -1e6f}, {2e6f, 2e6f}};

// The hue carries a name for the primitive through the trim (pieces keep their original's name).
Quad quad(ScaledBounds b, float name, float alpha = 1) {
  Quad q;
  q.bounds = b;
  q.content_mask = everything;
  q.background = Background::solid_color(Hsla{name, 0.5f, 0.5f, alpha});
  return q;
}

Shadow shadow(ScaledBounds b, float blur, float name) {
  Shadow s;
  s.bounds = b;
  s.blur_radius = blur;
  s.content_mask = everything;
  s.color = Hsla{name, 0, 0, 0.3f};
  return s;
}

// An inner shadow of `element` cast by the rectangle `b` (a highlight when `b` is the element moved).
Shadow inset_shadow(ScaledBounds b, ScaledBounds element, float blur, float name, float radius = 0) {
  Shadow s = shadow(b, blur, name);
  s.inset = 1;
  s.element_bounds = element;
  s.corner_radii = {radius, radius, radius, radius};
  s.element_corner_radii = s.corner_radii;
  return s;
}

TEST(Overdraw, ShadedPixelsAreEachPrimitivesDrawnRectangleWithinItsClip) {
  struct Case {
    const char* what;
    Scene scene;
    double want;
  };
  std::vector<Case> cases;
  {
    Case c{"a plain quad", {}, 100};
    c.scene.insert(quad(box(0, 0, 10, 10), 0));
    cases.push_back(std::move(c));
  }
  {
    Case c{"a quad half outside its clip", {}, 50};
    Quad q = quad(box(0, 0, 10, 10), 0);
    q.content_mask = box(5, 0, 100, 100);
    c.scene.insert(q);
    cases.push_back(std::move(c));
  }
  {
    Case c{"a blurred shadow reaches three blur radii out", {}, 22.0 * 22.0};
    c.scene.insert(shadow(box(0, 0, 10, 10), 2, 0));
    cases.push_back(std::move(c));
  }
  {
    Case c{"an inset shadow covers its element", {}, 40 * 30};
    Shadow s = shadow(box(0, 0, 10, 10), 5, 0);
    s.inset = 1;
    s.element_bounds = box(0, 0, 40, 30);
    c.scene.insert(s);
    cases.push_back(std::move(c));
  }
  {
    Case c{"overlapping primitives count twice", {}, 200};
    c.scene.insert(quad(box(0, 0, 10, 10), 0));
    c.scene.insert(quad(box(0, 0, 10, 10), 0.1f));
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    c.scene.finish();
    EXPECT_DOUBLE_EQ(shaded_pixels(c.scene), c.want) << c.what;
  }
}

// What each pixel centre shows, as a list of (draw order, kind, name) of the primitives drawn
// there from the last opaque plain quad on: two scenes with equal lists paint equal pixels.
using Layer = std::tuple<DrawOrder, int, float>;

bool shades(const ScaledBounds& drawn, const ScaledBounds& mask, float cx, float cy) {
  ScaledBounds b = drawn.intersect(mask);
  return cx >= b.left() && cx < b.right() && cy >= b.top() && cy < b.bottom();
}

// The quad shader's own rule for where it returns its fill unblended: away from the antialiased
// edge, the border and the rounded corners. With a fill of full alpha nothing under it shows.
bool paints_its_fill(const Quad& q, float cx, float cy, float alpha = 1) {
  if (q.background.tag != BackgroundTag::solid || q.background.solid.a != alpha) return false;
  const ScaledCorners& r = q.corner_radii;
  const ScaledEdges& w = q.border_widths;
  if (r == ScaledCorners{} && w == ScaledEdges{}) return true;
  float half_w = q.bounds.size.width / 2, half_h = q.bounds.size.height / 2;
  float dx = cx - (q.bounds.left() + half_w), dy = cy - (q.bounds.top() + half_h);
  float radius = dx < 0 ? (dy < 0 ? r.top_left : r.bottom_left) : (dy < 0 ? r.top_right : r.bottom_right);
  float qx = std::abs(dx) - half_w, qy = std::abs(dy) - half_h;
  float bx = dx < 0 ? w.left : w.right, by = dy < 0 ? w.top : w.bottom;
  bx = bx == 0 ? -0.5f : bx;
  by = by == 0 ? -0.5f : by;
  bool in_corner = qx + radius >= 0 && qy + radius >= 0;
  return qx + bx < -0.5f && qy + by < -0.5f && !in_corner;
}

// The shaders' antialiased coverage of a rounded rectangle is whole at the pixel centre.
bool wholly_inside(const ScaledBounds& b, const ScaledCorners& r, float cx, float cy) {
  float half_w = b.size.width / 2, half_h = b.size.height / 2;
  float dx = cx - (b.left() + half_w), dy = cy - (b.top() + half_h);
  float radius = dx < 0 ? (dy < 0 ? r.top_left : r.bottom_left) : (dy < 0 ? r.top_right : r.bottom_right);
  float qx = std::abs(dx) - half_w, qy = std::abs(dy) - half_h;
  float ox = std::max(qx + radius, 0.0f), oy = std::max(qy + radius, 0.0f);
  float distance = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx + radius, qy + radius), 0.0f) - radius;
  return 0.5f - distance >= 1;
}

// The shadow shader's alpha for an outer blurred shadow, step for step in floats.
float erf_approx(float x) {
  float sign = x < 0 ? -1.0f : 1.0f, a = std::abs(x);
  float r = 1.0f + (0.278393f + (0.230389f + 0.078108f * (a * a)) * a) * a;
  r *= r;
  return sign - sign / (r * r);
}

float blurred_alpha(const Shadow& s, float cx, float cy) {
  float sigma = s.blur_radius;
  float half_w = s.bounds.size.width / 2, half_h = s.bounds.size.height / 2;
  float px = cx - (s.bounds.left() + half_w), py = cy - (s.bounds.top() + half_h);
  const ScaledCorners& r = s.corner_radii;
  float radius = px < 0 ? (py < 0 ? r.top_left : r.bottom_left) : (py < 0 ? r.top_right : r.bottom_right);
  float low = py - half_h, high = py + half_h;
  float start = std::clamp(-3 * sigma, low, high), end = std::clamp(3 * sigma, low, high);
  float step = (end - start) / 4, y = start + step * 0.5f, alpha = 0;
  for (int i = 0; i < 4; ++i) {
    float weight = std::exp(-(y * y) / (2 * sigma * sigma)) / (sigma * 2.506628f);
    float delta = std::min(half_h - radius - std::abs(py - y), 0.0f);
    float curved = half_w - radius + std::sqrt(std::max(0.0f, radius * radius - delta * delta));
    float across = 0.5f * erf_approx((px + curved) * (0.7071068f / sigma)) -
                   0.5f * erf_approx((px - curved) * (0.7071068f / sigma));
    alpha += across * weight * step;
    y += step;
  }
  return alpha;
}

// Whether the shadow moves a stored byte at the pixel centre: a blurred outer shadow does not
// where its alpha times its colour's is under the unseen bound.
bool moves_a_byte(const Shadow& s, float cx, float cy) {
  if (s.inset != 0 || s.blur_radius <= 0) return true;
  return std::abs(blurred_alpha(s, cx, cy) * s.color.a) >= shadow_unseen_alpha;
}

// A scene of one shadow, and the same scene trimmed.
std::pair<Scene, Scene> alone_and_trimmed(const Shadow& shadow) {
  Scene scene;
  scene.insert(shadow);
  scene.finish();
  Scene trimmed = scene;
  trim_hidden(trimmed);
  return {std::move(scene), std::move(trimmed)};
}

std::vector<Layer> pixel_layers(const Scene& scene, int x, int y) {
  float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
  std::vector<Layer> layers;
  for (const Shadow& s : scene.shadows) {
    float reach = 3 * s.blur_radius;
    ScaledBounds drawn = box(s.bounds.left() - reach, s.bounds.top() - reach, s.bounds.size.width + 2 * reach,
                             s.bounds.size.height + 2 * reach);
    if (s.inset != 0) {
      drawn = s.element_bounds;
      // Without blur the shadow's alpha is 1 less its own rectangle's coverage: 0 inside it.
      if (s.blur_radius == 0 && wholly_inside(s.bounds, s.corner_radii, cx, cy)) continue;
    }
    if (shades(drawn, s.content_mask, cx, cy) && moves_a_byte(s, cx, cy)) layers.emplace_back(s.order, 0, s.color.h);
  }
  for (const Quad& q : scene.quads) {
    // Where a quad of blank fill writes its fill, it blends nothing.
    bool blank = q.background.solid.a == 0 && paints_its_fill(q, cx, cy, 0);
    if (shades(q.bounds, q.content_mask, cx, cy) && !blank) layers.emplace_back(q.order, 1, q.background.solid.h);
  }
  std::sort(layers.begin(), layers.end());
  for (size_t i = layers.size(); i-- > 0;) {
    if (std::get<1>(layers[i]) != 1) continue;
    auto q = std::find_if(scene.quads.begin(), scene.quads.end(), [&](const Quad& q) {
      return q.order == std::get<0>(layers[i]) && q.background.solid.h == std::get<2>(layers[i]);
    });
    if (paints_its_fill(*q, cx, cy)) {
      layers.erase(layers.begin(), layers.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return layers;
}

TEST(Overdraw, TrimmingKeepsEveryPixelAndShadesLess) {
  // A screen in miniature: a backdrop, shadowed cards (one rounded, one translucent), a header
  // over a scrolled list clipped at fractional edges, and pieces of it hidden in turn.
  Scene scene;
  float name = 0;
  auto next = [&] { return name += 0.01f; };
  scene.insert(quad(box(0, 0, 300, 200), next()));
  scene.insert(shadow(box(20.5f, 30.25f, 100, 60), 4, next()));
  scene.insert(quad(box(20.5f, 30.25f, 100, 60), next()));
  scene.insert(shadow(box(150, 30, 120, 80), 8, next()));
  Quad rounded = quad(box(150, 30, 120, 80), next());
  rounded.corner_radii = {12, 12, 12, 12};
  scene.insert(rounded);
  scene.insert(quad(box(160, 40, 20, 20), next(), 0.5f));
  for (int row = 0; row < 8; ++row) {
    Quad item = quad(box(10, 100 + 15.0f * static_cast<float>(row), 120, 14), next());
    item.content_mask = box(10, 110.6f, 120, 70.3f);
    scene.insert(item);
  }
  scene.insert(quad(box(0, 100, 300, 10.6f), next()));
  scene.insert(quad(box(0, 180.9f, 150, 20), next(), 0.75f));
  Quad bordered = quad(box(200, 120, 80, 60), next());
  bordered.border_widths = {2, 2, 2, 2};
  scene.insert(bordered);
  Quad outline = quad(box(180.5f, 20, 110, 150), next(), 0);
  outline.border_widths = {1, 1, 1, 1};
  outline.corner_radii = {8, 8, 8, 8};
  scene.insert(outline);
  // Highlights along the top edge of a rounded panel and of a square one at fractional edges, and
  // a blurred inner shadow, which shows all over its element.
  scene.insert(inset_shadow(box(20, 130, 250, 60), box(20, 131, 250, 60), 0, next(), 12));
  scene.insert(inset_shadow(box(30.3f, 140.6f, 80, 45), box(30.3f, 141.6f, 80, 45), 0, next()));
  scene.insert(inset_shadow(box(150, 140, 100, 40), box(150, 140, 100, 40), 3, next()));
  scene.insert(quad(box(0, 0, 140, 120), next()));
  scene.finish();

  Scene trimmed = scene;
  trim_hidden(trimmed);
  EXPECT_LT(shaded_pixels(trimmed), shaded_pixels(scene) * 0.8);
  for (const auto* list : {&trimmed.quads}) {
    EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](const Quad& a, const Quad& b) { return a.order < b.order; }));
  }
  EXPECT_TRUE(std::is_sorted(trimmed.shadows.begin(), trimmed.shadows.end(),
                             [](const Shadow& a, const Shadow& b) { return a.order < b.order; }));
  int differing = 0;
  for (int y = -40; y < 240 && differing < 5; ++y) {
    for (int x = -40; x < 340 && differing < 5; ++x) {
      auto before = pixel_layers(scene, x, y);
      auto after = pixel_layers(trimmed, x, y);
      if (before != after) {
        ++differing;
        ADD_FAILURE() << "pixel " << x << "," << y << " shows " << after.size() << " layers, was " << before.size();
      }
      // A pixel is shaded at most once per original primitive: pieces never overlap.
      std::sort(after.begin(), after.end());
      EXPECT_EQ(std::adjacent_find(after.begin(), after.end()), after.end()) << x << "," << y;
    }
  }
}

TEST(Overdraw, OnlyPlainOpaqueSolidMiddlesHide) {
  struct Case {
    const char* what;
    Quad cover;
    ScaledBounds under;
    bool hidden;
  };
  Quad translucent = quad(box(0, 0, 200, 200), 0.5f, 0.99f);
  Quad gradient = quad(box(0, 0, 200, 200), 0.5f);
  gradient.background = Background::linear_gradient(90, {Hsla{0, 0, 0, 1}, 0}, {Hsla{0, 0, 1, 1}, 1});
  Quad rounded = quad(box(0, 0, 200, 200), 0.5f);
  rounded.corner_radii = {40, 40, 40, 40};
  Quad bordered = quad(box(0, 0, 200, 200), 0.5f);
  bordered.border_widths = {3, 3, 3, 3};
  Quad clipped = quad(box(0, 0, 200, 200), 0.5f);
  clipped.content_mask = box(0, 0, 100.5f, 200);
  Case cases[] = {
      {"plain opaque quad", quad(box(0, 0, 200, 200), 0.5f), box(50, 50, 36, 36), true},
      {"plain quad at fractional edges hides whole pixels only", quad(box(0.5f, 0, 200, 200), 0.5f),
       box(0, 50, 36, 36), false},
      {"translucent quad", translucent, box(50, 50, 36, 36), false},
      {"gradient", gradient, box(50, 50, 36, 36), false},
      {"rounded corner", rounded, box(2, 2, 36, 36), false},
      {"rounded middle", rounded, box(60, 60, 36, 36), true},
      {"border", bordered, box(1, 60, 36, 36), false},
      {"inside the border", bordered, box(10, 60, 36, 36), true},
      {"outside the cover's clip", clipped, box(90, 60, 36, 36), false},
      {"too small to look for", quad(box(0, 0, 200, 200), 0.5f), box(50, 50, 30, 30), false},
  };
  for (const Case& c : cases) {
    Scene scene;
    Quad under = quad(c.under, 0.25f);
    scene.insert(under);
    scene.insert(c.cover);
    scene.finish();
    trim_hidden(scene);
    bool dropped = std::none_of(scene.quads.begin(), scene.quads.end(),
                                [](const Quad& q) { return q.background.solid.h == 0.25f; });
    EXPECT_EQ(dropped, c.hidden) << c.what;
  }
}

TEST(Overdraw, AQuadDrawnOverTheCoverIsKept) {
  Scene scene;
  scene.insert(quad(box(0, 0, 100, 100), 0.5f));
  scene.insert(quad(box(10, 10, 40, 40), 0.25f));
  scene.finish();
  Scene trimmed = scene;
  trim_hidden(trimmed);
  // The card on top stays whole; the one under it is shaded only around it.
  ASSERT_EQ(trimmed.quads.size(), 5u);
  EXPECT_EQ(trimmed.quads.back().background.solid.h, 0.25f);
  EXPECT_EQ(trimmed.quads.back().content_mask, everything);
  EXPECT_LT(shaded_pixels(trimmed), shaded_pixels(scene));
}

TEST(Overdraw, AShadowUnderItsCardIsShadedOnlyAroundIt) {
  Scene scene;
  scene.insert(shadow(box(100, 100, 200, 100), 10, 0.1f));
  scene.insert(quad(box(100, 100, 200, 100), 0.2f));
  scene.finish();
  trim_hidden(scene);
  ASSERT_EQ(scene.shadows.size(), 4u) << "bands above and below, sides between";
  double shadow_pixels = 0;
  for (const Shadow& s : scene.shadows) {
    EXPECT_EQ(s.bounds, box(100, 100, 200, 100)) << "the shader still sees the whole shadow";
    EXPECT_TRUE(s.content_mask.intersect(box(100, 100, 200, 100)).empty()) << "nothing under the card";
    shadow_pixels += static_cast<double>(s.content_mask.size.width) * s.content_mask.size.height;
  }
  // The ring round the card, as far out as the shadow moves a byte (less than its three blur radii).
  EXPECT_LT(shadow_pixels, 260.0 * 160.0 - 200.0 * 100.0);
  EXPECT_GT(shadow_pixels, 240.0 * 140.0 - 200.0 * 100.0);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST(Overdraw, AnUnblurredInsetShadowIsShadedOnlyWhereItsRectangleLeavesItsElement) {
  struct Case {
    const char* what;
    Shadow shadow;
    bool trimmed;
  };
  Shadow clipped = inset_shadow(box(0, 0, 200, 100), box(0, 1, 200, 100), 0, 0.1f);
  clipped.content_mask = box(0, 50, 200, 60);
  Case cases[] = {
      {"a highlight along the top edge", inset_shadow(box(0, 0, 200, 100), box(0, 1, 200, 100), 0, 0.1f), true},
      {"a rounded highlight", inset_shadow(box(0, 0, 200, 100), box(0, 1, 200, 100), 0, 0.1f, 24), true},
      {"a clipped highlight", clipped, true},
      {"a blurred inner shadow shows everywhere", inset_shadow(box(0, 0, 200, 100), box(0, 1, 200, 100), 2, 0.1f),
       false},
      {"an outer shadow without blur is its own rectangle", shadow(box(0, 0, 200, 100), 0, 0.1f), false},
      {"corners too round to leave a middle", inset_shadow(box(0, 0, 60, 60), box(0, 1, 60, 60), 0, 0.1f, 30), false},
  };
  for (const Case& c : cases) {
    auto [scene, trimmed] = alone_and_trimmed(c.shadow);
    EXPECT_EQ(shaded_pixels(trimmed) < shaded_pixels(scene), c.trimmed) << c.what;
    for (int y = -10; y < 120; ++y) {
      for (int x = -10; x < 220; ++x) {
        ASSERT_EQ(pixel_layers(trimmed, x, y), pixel_layers(scene, x, y)) << c.what << " at " << x << "," << y;
      }
    }
  }
  // What is left of a square highlight is its top row and a rim of one pixel and a half; of a
  // rounded one, the corners as well.
  for (float radius : {0.0f, 24.0f}) {
    Scene scene;
    scene.insert(inset_shadow(box(0, 0, 200, 100), box(0, 1, 200, 100), 0, 0.1f, radius));
    scene.finish();
    trim_hidden(scene);
    EXPECT_LE(shaded_pixels(scene), 4 * (radius + 2) * (radius + 2) + 2 * 2 * (200 + 100)) << radius;
  }
}

TEST(Overdraw, AnOutlineIsShadedOnlyAlongItsRimAndRoundCorners) {
  for (float radius : {0.0f, 8.0f, 30.0f}) {
    Scene scene;
    scene.insert(quad(box(10, 10, 260, 180), 0.1f));
    Quad outline = quad(box(20.5f, 20, 240, 160), 0.2f, 0);
    outline.border_widths = {1, 2, 1, 1};
    outline.corner_radii = {radius, radius / 2, 0, radius};
    scene.insert(outline);
    scene.finish();
    Scene trimmed = scene;
    trim_hidden(trimmed);
    float corner = radius + 3;
    EXPECT_LE(shaded_pixels(trimmed) - 260 * 180, 4 * corner * corner + 2 * 4 * (240 + 160)) << radius;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 280; ++x) {
        ASSERT_EQ(pixel_layers(trimmed, x, y), pixel_layers(scene, x, y)) << radius << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST(Overdraw, AnOpaquePlainQuadUnderEverythingBecomesTheClear) {
  const SizeF target{320, 200};
  struct Case {
    const char* what;
    Quad backdrop;
    bool taken;
    bool shadow_first = false;
  };
  Quad rounded = quad(box(0, 0, 320, 200), 0.5f);
  rounded.corner_radii = {0, 0, 0, 1};
  Quad bordered = quad(box(0, 0, 320, 200), 0.5f);
  bordered.border_widths = {0, 1, 0, 0};
  Quad gradient = quad(box(0, 0, 320, 200), 0.5f);
  gradient.background = Background::linear_gradient(90, {Hsla{0, 0, 0.2f, 1}, 0}, {Hsla{0, 0, 0.2f, 1}, 1});
  Quad clipped = quad(box(0, 0, 320, 200), 0.5f);
  clipped.content_mask = box(0, 0, 320, 199);
  // 127.5 / 255: halfway between two bytes, where a clear and a shader may round apart.
  Quad halfway = quad(box(0, 0, 320, 200), 0.5f);
  halfway.background.solid = Hsla{0, 0, 0.5f, 1};
  Case cases[] = {
      {"a window-sized background", quad(box(0, 0, 320, 200), 0.5f), true},
      {"a background larger than the window", quad(box(-10, -10, 400, 300), 0.5f), true},
      {"a translucent background", quad(box(0, 0, 320, 200), 0.5f, 0.99f), false},
      {"a gradient", gradient, false},
      {"one rounded corner", rounded, false},
      {"a border", bordered, false},
      {"a pixel column short", quad(box(0, 0, 319, 200), 0.5f), false},
      {"half a pixel in from the edge", quad(box(0.5f, 0, 320, 200), 0.5f), false},
      {"a pixel row clipped", clipped, false},
      {"a colour halfway between two bytes", halfway, false},
      {"a shadow of the same draw order, drawn before it or after", quad(box(0, 0, 320, 200), 0.5f), false, true},
  };
  for (const Case& c : cases) {
    // A shadowed card under the background, hidden by it, and a card over it; the draw orders are
    // set by hand.
    auto ordered = [](auto primitive, DrawOrder order) {
      primitive.order = order;
      return primitive;
    };
    Scene scene;
    scene.quads.push_back(ordered(quad(box(10, 10, 100, 50), 0.75f, 0.5f), 2));
    scene.shadows.push_back(ordered(shadow(box(10, 10, 100, 50), 4, 0.1f), 1));
    scene.quads.push_back(ordered(c.backdrop, 5));
    if (c.shadow_first) scene.shadows.push_back(ordered(shadow(box(10, 10, 50, 50), 2, 0.1f), 5));
    scene.quads.push_back(ordered(quad(box(10, 10, 100, 50), 0.25f, 0.5f), 6));
    scene.finish();
    auto color = take_backdrop(scene, target);
    EXPECT_EQ(color.has_value(), c.taken) << c.what;
    EXPECT_EQ(scene.quads.size(), c.taken ? 1u : 3u) << c.what;
    EXPECT_EQ(scene.quads.back().background.solid.h, 0.25f) << c.what;
    EXPECT_EQ(scene.shadows.empty(), c.taken) << c.what;
  }
}

TEST(Overdraw, TheBackdropIsTheColourTheQuadShaderComputes) {
  // The shader's conversion: hue in sixths, chroma from lightness and saturation.
  struct Case {
    Hsla hsla;
    Rgba rgba;
  };
  Case cases[] = {
      {{0, 0, 0.031f, 1}, {0.031f, 0.031f, 0.031f, 1}},
      {{0, 1, 0.2f, 1}, {0.4f, 0, 0, 1}},
      {{0.4f, 1, 0.2f, 1}, {0, 0.4f, 0.16f, 1}},
      {{0.6f, 1, 0.7f, 1}, {0.4f, 0.64f, 1, 1}},
      {{0.75f, 0.6f, 0.2f, 1}, {0.2f, 0.08f, 0.32f, 1}},
  };
  for (const Case& c : cases) {
    Scene scene;
    Quad backdrop = quad(box(0, 0, 10, 10), 0);
    backdrop.background.solid = c.hsla;
    scene.insert(backdrop);
    scene.finish();
    auto color = take_backdrop(scene, {10, 10});
    ASSERT_TRUE(color) << c.hsla.h;
    EXPECT_NEAR(color->r, c.rgba.r, 1e-6f) << c.hsla.h;
    EXPECT_NEAR(color->g, c.rgba.g, 1e-6f) << c.hsla.h;
    EXPECT_NEAR(color->b, c.rgba.b, 1e-6f) << c.hsla.h;
    EXPECT_EQ(color->a, 1);
  }
}

TEST(Overdraw, TheLastWindowBackgroundBecomesTheClear) {
  // Two window backgrounds, a translucent tint, and an opaque side panel.
  Scene scene;
  scene.insert(quad(box(0, 0, 320, 200), 0.1f));
  scene.insert(quad(box(0, 0, 320, 200), 0.2f));
  scene.insert(quad(box(0, 0, 320, 200), 0.3f, 0.13f));
  scene.insert(quad(box(200, 0, 120, 200), 0.4f));
  scene.finish();
  auto color = take_backdrop(scene, {320, 200});
  trim_hidden(scene);
  ASSERT_TRUE(color);
  // hsla(0.2, 0.5, 0.5) as the shader converts it.
  EXPECT_NEAR(color->r, 0.65f, 1e-6f);
  EXPECT_NEAR(color->g, 0.75f, 1e-6f);
  EXPECT_NEAR(color->b, 0.25f, 1e-6f);
  ASSERT_EQ(scene.quads.size(), 2u);
  EXPECT_EQ(scene.quads[0].background.solid.h, 0.3f);
  EXPECT_DOUBLE_EQ(shaded_pixels(scene), 320.0 * 200);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST(Overdraw, ABlurredShadowIsShadedOnlyAsFarAsItMovesAByte) {
  struct Case {
    const char* what;
    Shadow shadow;
    bool trimmed;
  };
  auto with_alpha = [](Shadow s, float alpha, float radius = 0) {
    s.color.a = alpha;
    s.corner_radii = {radius, radius, radius, radius};
    return s;
  };
  Shadow lopsided = with_alpha(shadow(box(100, 100, 200, 120), 20, 0.1f), 0.5f);
  lopsided.corner_radii = {0, 30, 0, 0};
  Shadow inner = with_alpha(inset_shadow(box(100, 100, 200, 120), box(90, 90, 220, 140), 8, 0.1f), 0.3f);
  Case cases[] = {
      {"a panel's drop shadow", with_alpha(shadow(box(100, 100, 300, 400), 40, 0.1f), 0.5f, 10), true},
      {"a faint wide shadow", with_alpha(shadow(box(100, 100, 300, 60), 15, 0.1f), 0.1f, 9), true},
      {"a glow round a disc", with_alpha(shadow(box(100, 100, 108, 108), 30, 0.1f), 0.35f, 54), true},
      {"a dark shadow under a thin bar", with_alpha(shadow(box(100, 100, 340, 28), 28, 0.1f), 0.6f, 4), true},
      {"one rounded corner", lopsided, true},
      {"an opaque black shadow", with_alpha(shadow(box(100, 100, 200, 100), 12, 0.1f), 1), true},
      {"corners rounder than the rectangle", with_alpha(shadow(box(100, 100, 60, 60), 20, 0.1f), 0.5f, 40), false},
      {"an inner shadow", inner, false},
      {"no blur", with_alpha(shadow(box(100, 100, 200, 100), 0, 0.1f), 0.5f), false},
  };
  for (const Case& c : cases) {
    auto [scene, trimmed] = alone_and_trimmed(c.shadow);
    EXPECT_EQ(shaded_pixels(trimmed) < shaded_pixels(scene), c.trimmed) << c.what;
    int differing = 0;
    for (int y = -40; y < 640 && differing < 3; ++y) {
      for (int x = -40; x < 640 && differing < 3; ++x) {
        if (pixel_layers(trimmed, x, y) != pixel_layers(scene, x, y)) {
          ++differing;
          ADD_FAILURE() << c.what << ": the shadow moves a byte at " << x << "," << y << " and is not drawn there";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexa

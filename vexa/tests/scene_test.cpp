// Scene sorting and batching, and the records' GPU layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vexa/geometry.h"
#include "vexa/scene.h"

namespace vexa {
namespace {

// Builds bounds with origin (x, y) and a default 10 by 10 size, so quad_at(0) spans x 0 to 10 and
// quad_at(10) spans x 10 to 20 on the same row.
ScaledBounds box(float x, float y, float w = 10, float h = 10) { return {{x, y}, {w, h}}; }
// A mask two million units wide centred on the origin: every test primitive lies inside it, so
// none is dropped for being clipped away.
const ScaledBounds everything{{-1e6f, -1e6f}, {2e6f, 2e6f}};

// A solid red 10 by 10 quad at x; only its bounds and mask matter to the ordering tests.
Quad quad_at(float x) {
  Quad q;
  q.bounds = box(x, 0);
  q.content_mask = everything;
  q.background = Background::solid_color(rgb(0xFF0000));
  return q;
}

// The texture index is what splits sprite batches, so tests vary it while the kind stays
// monochrome.
MonochromeSprite sprite_on(uint32_t texture, float x) {
  MonochromeSprite s;
  s.bounds = box(x, 0);
  s.content_mask = everything;
  s.tile.texture_id = {texture, AtlasTextureKind::monochrome};
  return s;
}

// Each batch names a kind, a half-open index range into that kind's sorted vector, and a texture;
// the third quad overlaps the sprites and so is drawn after them in a batch of its own.
TEST(Scene, BatchesFollowPaintOrderAndSplitSpritesByTexture) {
  Scene scene;
  scene.insert(quad_at(0));
  scene.insert(quad_at(10));
  scene.insert(sprite_on(0, 0));
  scene.insert(sprite_on(0, 5));
  scene.insert(sprite_on(1, 10));
  scene.insert(quad_at(20));
  Shadow sh;
  sh.bounds = box(0, 0);
  sh.content_mask = everything;
  scene.insert(sh);
  scene.finish();
  // A change of texture ends a sprite batch even though the kind stays the same, giving two sprite
  // batches of sizes 2 and 1.
  std::vector<PrimitiveBatch> want = {
      {PrimitiveKind::quad, 0, 2, {}},
      {PrimitiveKind::monochrome_sprite, 0, 2, {0, AtlasTextureKind::monochrome}},
      {PrimitiveKind::monochrome_sprite, 2, 3, {1, AtlasTextureKind::monochrome}},
      {PrimitiveKind::quad, 2, 3, {}},
      {PrimitiveKind::shadow, 0, 1, {}},
  };
  EXPECT_EQ(scene.batches(), want);
  EXPECT_EQ(scene.describe(want[1]), "monochrome sprites ×2 (texture 0/monochrome)");
}

// Orders come from what a rectangle overlaps, not from insertion count, so unrelated primitives
// can share an order and then a batch.
TEST(Scene, PrimitivesThatDoNotOverlapShareOrdersAndBatches) {
  Scene scene;
  scene.insert(quad_at(0));       // a card
  scene.insert(sprite_on(0, 0));  // its label
  scene.insert(quad_at(500));     // another card, elsewhere
  scene.insert(sprite_on(0, 500));
  scene.insert(quad_at(2));  // over the first label: must stay above it
  scene.finish();
  // Traced: card at 0 gets 1, its label 2, the far card 1 again because nothing lies under it, and
  // the quad at 2 sits on the label (order 2), so it gets 3.
  EXPECT_EQ(scene.quads[0].order, 1u);
  EXPECT_EQ(scene.quads[1].order, 1u);
  EXPECT_EQ(scene.quads[2].order, 3u);
  std::vector<PrimitiveBatch> want = {
      {PrimitiveKind::quad, 0, 2, {}},
      {PrimitiveKind::monochrome_sprite, 0, 2, {0, AtlasTextureKind::monochrome}},
      {PrimitiveKind::quad, 2, 3, {}},
  };
  EXPECT_EQ(scene.batches(), want);
}

TEST(Scene, OrdersAreThoseOfAPlainGridOfCells) {
  // The grid sets and reads whole blocks of cells at once; the orders it hands out must be those
  // of one cell at a time: rectangles small and large, on and off cell borders, growing the grid.
  struct PlainGrid {
    // A reference grid of 128 by 128 cells, each holding the highest order drawn on it so far.
    std::vector<DrawOrder> cells = std::vector<DrawOrder>(128 * 128, 0);
    DrawOrder take(const ScaledBounds& b) {
      // Cell index of a coordinate, clamped to 0..127, so anything left of or above the window
      // lands in cell 0 and anything past the grid in cell 127.
      auto cell = [](float v) { return std::clamp(static_cast<int32_t>(std::floor(v / scene_grid_cell)), 0, 127); };
      int32_t x0 = cell(b.left()), y0 = cell(b.top());
      // The right edge is nudged just below its value so a rectangle ending exactly on a cell
      // border does not claim the next cell; the max with x0 keeps at least one cell for zero or
      // tiny widths.
      int32_t x1 = std::max(x0, cell(std::nextafter(b.right(), -1e30f)));
      int32_t y1 = std::max(y0, cell(std::nextafter(b.bottom(), -1e30f)));
      // The new order is one more than the highest order under the rectangle, and every covered
      // cell is raised to it.
      DrawOrder below = 0;
      for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) below = std::max(below, cells[y * 128 + x]);
      }
      for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) cells[y * 128 + x] = below + 1;
      }
      return below + 1;
    }
  } plain;
  Scene scene;
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so every run draws the same rectangles; it
  // drops the low eight bits and returns a whole number in [0, below).
  auto next = [&](uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>((seed >> 8) % below);
  };
  std::vector<DrawOrder> want;
  for (int i = 0; i < 2000; ++i) {
    // Sizes from a glyph to most of the window; every fifth on cell borders.
    float limit = i < 1000 ? 1280 : 2000;  // later ones grow the grid
    // Every seventh rectangle is large (64 to 1263 by 64 to 763), the rest glyph-sized (2 to 41).
    float w = i % 7 == 0 ? 64 + next(1200) : 2 + next(40), h = i % 7 == 0 ? 64 + next(700) : 2 + next(40);
    float x = next(static_cast<uint32_t>(limit)), y = next(static_cast<uint32_t>(limit * 0.6f));
    // Snapping x down and w up to whole cells puts both edges exactly on cell borders, the case
    // the right-edge nudge handles.
    if (i % 5 == 0) {
      x = std::floor(x / scene_grid_cell) * scene_grid_cell;
      w = std::ceil(w / scene_grid_cell) * scene_grid_cell;
    } else if (i % 3 == 0) {
      // Glyphs sit on fractions of a pixel; some begin above or left of the window.
      x -= 40.25f;
      y -= 20.75f;
      w += 0.5f;
    }
    Quad q = quad_at(0);
    q.bounds = box(x, y, w, h);
    scene.insert(q);
    // The reference is fed the same bounds in lockstep, so each scene order can be checked against
    // it.
    want.push_back(plain.take(q.bounds));
  }
  ASSERT_EQ(scene.quads.size(), want.size());
  // ASSERT stops at the first mismatch and names its index instead of flooding the log.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(scene.quads[i].order, want[i]) << "rectangle " << i;
}

// A 10 by 10 shadow at the origin and a quad at x 40 to 50.
TEST(Scene, ABlurredShadowCountsAsLargerThanItsRectangle) {
  Scene scene;
  scene.insert(quad_at(40));
  Shadow sh;
  sh.bounds = box(0, 0);
  sh.blur_radius = 10;  // reaches 30 px past the rectangle
  sh.content_mask = everything;
  scene.insert(sh);
  // Order 2 puts the shadow above the quad, so the scene has to count the blur's reach when it
  // looks for what lies beneath.
  EXPECT_EQ(scene.shadows[0].order, 2u);
}

// Orders are set by hand and pushed straight into the vectors, skipping insert, to test only the
// sorting and batching done by finish.
TEST(Scene, EqualOrdersBatchInKindOrderAndSpritesSortByTexture) {
  Scene scene;
  Shadow sh;
  sh.order = 1;
  scene.shadows.push_back(sh);
  Quad q1 = quad_at(0), q2 = quad_at(10);
  q1.order = 2;
  q2.order = 1;
  scene.quads = {q1, q2};
  MonochromeSprite a = sprite_on(1, 0), b = sprite_on(0, 0);
  a.order = b.order = 2;
  scene.monochrome_sprites = {a, b};
  scene.finish();
  // finish sorts each kind by order: the quad set to order 1 moves to the front.
  EXPECT_EQ(scene.quads[0].order, 1u);
  EXPECT_EQ(scene.monochrome_sprites[0].tile.texture_id.index, 0u);
  // At order 1 the shadow goes before the quads, and at order 2 the quads before the sprites; one
  // quad batch spans orders 1 and 2 because no other kind is drawn between them.
  std::vector<PrimitiveBatch> want = {
      {PrimitiveKind::shadow, 0, 1, {}},
      {PrimitiveKind::quad, 0, 2, {}},
      {PrimitiveKind::monochrome_sprite, 0, 1, {0, AtlasTextureKind::monochrome}},
      {PrimitiveKind::monochrome_sprite, 1, 2, {1, AtlasTextureKind::monochrome}},
  };
  EXPECT_EQ(scene.batches(), want);
}

// The quad spans 0 to 10 while its mask spans 100 to 110, so their intersection is empty; a path
// with no vertices is likewise dropped.
TEST(Scene, PrimitivesOutsideTheirMaskAreDropped) {
  Scene scene;
  Quad q = quad_at(0);
  q.content_mask = box(100, 100);
  scene.insert(q);
  Path empty;
  empty.bounds = box(0, 0);
  empty.content_mask = everything;
  scene.insert(empty);  // no vertices
  scene.finish();
  EXPECT_EQ(scene.primitive_count(), 0u);
  EXPECT_TRUE(scene.batches().empty());
  scene.insert(quad_at(0));
  scene.insert(quad_at(0));
  // Two quads at the same place overlap, so the second is stacked above the first with order 2.
  EXPECT_EQ(scene.quads.back().order, 2u);
  scene.clear();
  // clear resets the order counter as well as the primitives, so the next insert starts again at
  // 1.
  EXPECT_EQ(scene.next_order(), 1u);
  scene.insert(quad_at(0));
  EXPECT_EQ(scene.quads.back().order, 1u);
}

TEST(Scene, QuadBytesSitWhereTheShaderReadsThem) {
  Quad q = quad_at(3);
  q.border_widths = {1, 2, 3, 4};
  q.corner_radii = {5, 6, 7, 8};
  // The quad is copied to raw bytes and floats are read at fixed offsets, the positions the shader
  // expects them at.
  unsigned char raw[sizeof(Quad)];
  std::memcpy(raw, &q, sizeof q);
  auto f = [&](size_t offset) {
    float v;
    std::memcpy(&v, raw + offset, 4);
    return v;
  };
  EXPECT_EQ(f(8), 3.0f);      // bounds.origin.x
  EXPECT_EQ(f(16), 10.0f);    // bounds.size.width
  // The background starts at byte 48 and a solid colour's alpha is its fourth float; rgb() gives
  // full alpha, 1.0.
  EXPECT_EQ(f(48 + 12), 1.0f);  // background.solid.a
  EXPECT_EQ(f(128), 5.0f);    // corner_radii.top_left
  // Border widths start at 144, and left is their fourth float, set to 4 above.
  EXPECT_EQ(f(144 + 12), 4.0f);  // border_widths.left
}

// Device pixels are logical times scale, rounded half away from zero: 1.25 × 1.5 = 1.875 gives 2,
// 0.3 × 1.25 = 0.375 gives 0, and results past the int32 range saturate.
TEST(Geometry, DevicePixelRounding) {
  struct Case {
    float logical, scale;
    int32_t device;
  } cases[] = {{10.5f, 1, 11}, {-10.5f, 1, -11}, {1.25f, 1.5f, 2}, {0.3f, 1.25f, 0}, {1e12f, 2, INT32_MAX},
               {-1e12f, 2, INT32_MIN}};
  for (auto c : cases) EXPECT_EQ(to_device_pixels(c.logical, c.scale), c.device) << c.logical << " × " << c.scale;
  // Truncation goes toward zero (-2.9 gives -2), NaN gives 0, and too-large values saturate.
  EXPECT_EQ(truncate_to_i32(-2.9f), -2);
  EXPECT_EQ(truncate_to_i32(std::nanf("")), 0);
  EXPECT_EQ(truncate_to_i32(3e10f), INT32_MAX);
}

TEST(Geometry, ClipAndUnion) {
  BoundsF a{{0, 0}, {10, 10}}, b{{5, 5}, {10, 10}}, far{{20, 20}, {5, 5}};
  EXPECT_EQ(a.intersect(b), (BoundsF{{5, 5}, {5, 5}}));
  // Disjoint boxes intersect to a zero-size box at the far box's origin rather than to a negative
  // size.
  EXPECT_EQ(a.intersect(far), (BoundsF{{20, 20}, {0, 0}}));  // never negative
  EXPECT_EQ(a.union_with(far), (BoundsF{{0, 0}, {25, 25}}));
  EXPECT_TRUE(a.contains({0, 0}));
  // contains is half-open: the right edge x = 10 lies outside.
  EXPECT_FALSE(a.contains({10, 5}));
}

}  // namespace
}  // namespace vexa

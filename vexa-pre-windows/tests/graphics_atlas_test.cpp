// The sprite atlas on a real device (texture sizing, slot reuse, upload checks, keyed tiles and the
// reset after a device loss) and its rectangle allocator alone.
#include <set>

#include "vexa-pre-windows/atlas_allocator.h"
#include "vexa-pre-windows/directx_atlas.h"
#include "graphics_support.h"

namespace vexa::windows::graphics_test {
namespace {

// Each test gets a fresh atlas on the shared device from SetUp; tests that need an atlas of their
// own with nothing else in it build one beside it.
class Atlas : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test stops here if no device exists, because the atlas cannot be built without one.
    ASSERT_TRUE(shared_devices().device);
    atlas = std::make_unique<DirectXAtlas>(shared_devices().device, shared_devices().device_context);
  }
  Result<AtlasTile> allocate(AtlasTextureKind kind, SizeI size) {
    // The byte count is width × height × bytes per pixel, 1 for monochrome and 4 otherwise. A 4×3
    // subpixel sprite so gets the 48 bytes the upload check below asks for.
    std::vector<uint8_t> bytes(static_cast<size_t>(size.width) * size.height * (kind == AtlasTextureKind::monochrome ? 1 : 4));
    return atlas->allocate(kind, size, bytes);
  }
  std::unique_ptr<DirectXAtlas> atlas;
};

// Keys an SVG icon by path and size, 16×16 unless given.
AtlasKey icon_key(std::string path, SizeI size = {16, 16}) { return AtlasKey{RenderSvgParams{std::move(path), size}}; }

// A successful build result of `size` with every byte 0x80: 1 byte per pixel suits the monochrome
// icons, 4 the polychrome image.
Result<std::optional<AtlasPixels>> pixels(SizeI size, size_t bytes_per_pixel = 1) {
  AtlasPixels p;
  p.size = size;
  p.owned.assign(static_cast<size_t>(size.width) * size.height * bytes_per_pixel, 0x80);
  return std::optional<AtlasPixels>(std::move(p));
}

// Each texture edge is the larger of 1024 and the sprite's edge on that axis, so a 2000×10 sprite
// gets a 2000×1024 texture.
TEST_F(Atlas, SizesTexturesToTheLargerOf1024AndTheSprite) {
  struct Case {
    SizeI sprite;
    SizeI texture;
  } cases[] = {{{10, 10}, {1024, 1024}}, {{2000, 10}, {2000, 1024}}, {{10, 3000}, {1024, 3000}}};
  for (const Case& c : cases) {
    // A new atlas for each case, so the texture measured is the one made for this sprite and not
    // one left by an earlier case.
    DirectXAtlas fresh(shared_devices().device, shared_devices().device_context);
    std::vector<uint8_t> bytes(static_cast<size_t>(c.sprite.width) * c.sprite.height);
    auto tile = fresh.allocate(AtlasTextureKind::monochrome, c.sprite, bytes);
    ASSERT_TRUE(tile) << tile.error().to_string();
    EXPECT_EQ(fresh.texture_size(tile->texture_id), c.texture);
    EXPECT_EQ(tile->bounds.size, c.sprite);
  }
}

TEST_F(Atlas, RefusesSizesNoTextureCanHoldWithoutMakingOne) {
  SizeI cases[] = {{20000, 4}, {4, 20000}, {0, 0}, {0, 10}, {10, 0}, {-3, 5}, {5, -3}};
  for (SizeI size : cases) {
    // Asked again and again, as a frame that paints the sprite would.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::vector<uint8_t> bytes(16);
      auto tile = atlas->allocate(AtlasTextureKind::monochrome, size, bytes);
      ASSERT_FALSE(tile) << size.width << "x" << size.height;
      EXPECT_EQ(tile.error().to_string(), "failed to allocate");
    }
    // This is checked after three refused attempts, so a refusal must never leave a texture
    // behind, however often it is repeated.
    EXPECT_EQ(atlas->texture_count(AtlasTextureKind::monochrome), 0u) << size.width << "x" << size.height;
  }
}

// A 1024×1024 sprite fills a whole texture, so two of them get texture indices 0 and 1.
TEST_F(Atlas, FreesEmptyTexturesAndReusesTheirSlots) {
  auto a = allocate(AtlasTextureKind::polychrome, {1024, 1024});
  auto b = allocate(AtlasTextureKind::polychrome, {1024, 1024});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->texture_id, (AtlasTextureId{0, AtlasTextureKind::polychrome}));
  EXPECT_EQ(b->texture_id, (AtlasTextureId{1, AtlasTextureKind::polychrome}));

  // Removing the only tile of texture 0 frees that texture. The count drops to 1 and its view is
  // gone, while b's texture stays.
  atlas->remove_tile(*a);
  EXPECT_EQ(atlas->texture_count(AtlasTextureKind::polychrome), 1u);
  EXPECT_FALSE(atlas->texture_view(a->texture_id));
  EXPECT_TRUE(atlas->texture_view(b->texture_id));

  // The next full-size sprite takes the freed slot 0 instead of opening index 2.
  auto c = allocate(AtlasTextureKind::polychrome, {1024, 1024});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->texture_id.index, 0u);
  // Kinds keep separate lists.
  auto mono = allocate(AtlasTextureKind::monochrome, {8, 8});
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->texture_id, (AtlasTextureId{0, AtlasTextureKind::monochrome}));
  // A tile of a texture that is gone is ignored.
  atlas->remove_tile(AtlasTile{{7, AtlasTextureKind::subpixel}, 0, 0, {}});
}

TEST_F(Atlas, KeepsTexturesWithLiveTiles) {
  // Two 8×8 sprites share texture 0 at different origins; removing one must keep the texture alive
  // for the other.
  auto a = allocate(AtlasTextureKind::monochrome, {8, 8});
  auto b = allocate(AtlasTextureKind::monochrome, {8, 8});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->texture_id, b->texture_id);
  EXPECT_NE(a->bounds.origin, b->bounds.origin);
  atlas->remove_tile(*a);
  EXPECT_TRUE(atlas->texture_view(b->texture_id));
}

// A 4×3 subpixel region needs 4 × 3 × 4 = 48 bytes. Given only 10, the tile is still handed out,
// but the upload is skipped and an error is logged.
TEST_F(Atlas, LogsAndSkipsUploadsWithTooFewBytes) {
  LogCapture capture;
  std::vector<uint8_t> bytes(10);
  auto tile = atlas->allocate(AtlasTextureKind::subpixel, {4, 3}, bytes);
  ASSERT_TRUE(tile);
  EXPECT_TRUE(capture.contains(log::Level::error, directx_atlas_target,
                               "DirectXAtlasTexture::upload: source slice is 10 bytes but the 4x3 region requires 48 "
                               "bytes; skipping upload to avoid a driver over-read"));
}

// get_or_insert_with runs the builder only on a miss: the second lookup of check.svg returns the
// same tile, and builds stays 1.
TEST_F(Atlas, BuildsEachKeyOnceAndStoresNothingForFailures) {
  int builds = 0;
  auto build = [&] {
    ++builds;
    return pixels({16, 16});
  };
  auto first = atlas->get_or_insert_with(icon_key("icons/check.svg"), build);
  auto second = atlas->get_or_insert_with(icon_key("icons/check.svg"), build);
  ASSERT_TRUE(first && second && *first && *second);
  EXPECT_EQ(**first, **second);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ((*first)->texture_id.kind, AtlasTextureKind::monochrome);

  int empty_builds = 0;
  auto nothing = [&]() -> Result<std::optional<AtlasPixels>> {
    ++empty_builds;
    return std::optional<AtlasPixels>{};
  };
  // A build that answers "no pixels" is not stored. Both lookups run the builder (empty_builds
  // ends at 2), and each returns an empty optional.
  for (int i = 0; i < 2; ++i) {
    auto r = atlas->get_or_insert_with(icon_key("icons/empty.svg"), nothing);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_EQ(empty_builds, 2);

  // A builder's error comes back unchanged as the lookup's error, and nothing is kept for the key.
  auto failed = atlas->get_or_insert_with(icon_key("icons/bad.svg"), []() -> Result<std::optional<AtlasPixels>> {
    return std::unexpected(Error("no such icon"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "no such icon");

  // Images go to the polychrome textures.
  auto image = atlas->get_or_insert_with(AtlasKey{RenderImageParams{42, 0}}, [] { return pixels({4, 4}, 4); });
  ASSERT_TRUE(image && *image);
  EXPECT_EQ((*image)->texture_id.kind, AtlasTextureKind::polychrome);
}

// generation changes only when a tile goes away; adding a tile or removing an absent key leaves it
// as it was.
TEST_F(Atlas, RemovingKeysFreesTheirTextures) {
  uint64_t generation = atlas->generation();
  auto tile = atlas->get_or_insert_with(icon_key("icons/a.svg"), [] { return pixels({16, 16}); });
  ASSERT_TRUE(tile && *tile);
  atlas->remove(icon_key("icons/never.svg"));
  EXPECT_TRUE(atlas->texture_view((*tile)->texture_id));
  EXPECT_EQ(atlas->generation(), generation) << "adding a tile or removing none keeps every tile handed out";
  // Removing the key's only tile frees its texture, just as remove_tile does for a bare tile.
  atlas->remove(icon_key("icons/a.svg"));
  EXPECT_FALSE(atlas->texture_view((*tile)->texture_id));
  EXPECT_NE(atlas->generation(), generation) << "a tile went: holders must ask again";
}

// After a device loss the atlas drops every texture and every stored key, so the same key is built
// anew and builds reaches 2.
TEST_F(Atlas, StartsOverAfterADeviceLoss) {
  int builds = 0;
  auto build = [&] {
    ++builds;
    return pixels({16, 16});
  };
  ASSERT_TRUE(atlas->get_or_insert_with(icon_key("icons/a.svg"), build));
  uint64_t generation = atlas->generation();
  atlas->reset_after_device_lost(shared_devices().device, shared_devices().device_context);
  EXPECT_EQ(atlas->texture_count(AtlasTextureKind::monochrome), 0u);
  EXPECT_NE(atlas->generation(), generation) << "every tile went: holders must ask again";
  ASSERT_TRUE(atlas->get_or_insert_with(icon_key("icons/a.svg"), build));
  EXPECT_EQ(builds, 2);
}

// ---- allocator --------------------------------------------------------------------------------------

bool overlaps(const BoundsI& a, const BoundsI& b) {
  // Rectangles overlap only when they overlap on both axes. Right and bottom edges are exclusive,
  // so rectangles that merely touch do not count.
  return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

// Sizes cycle from 5 to 21 wide and from 6 to 16 tall until allocate fails. Each placement is
// checked to lie inside 256×256 and to be clear of every earlier one.
TEST(AtlasAllocator, PacksWithoutOverlapUntilFull) {
  AtlasAllocator allocator({256, 256});
  std::vector<BoundsI> placed;
  int64_t area = 0;
  for (int i = 0;; ++i) {
    SizeI size{5 + i % 17, 6 + i % 11};
    auto a = allocator.allocate(size);
    if (!a) break;
    BoundsI b{a->origin, size};
    EXPECT_GE(b.left(), 0);
    EXPECT_GE(b.top(), 0);
    EXPECT_LE(b.right(), 256);
    EXPECT_LE(b.bottom(), 256);
    for (const BoundsI& other : placed) ASSERT_FALSE(overlaps(b, other)) << i;
    placed.push_back(b);
    // The area is summed in 64 bits, and the total must pass 60% of 256×256, that is 39321 pixels.
    area += int64_t{size.width} * size.height;
  }
  // Glyph-sized sprites fill most of the texture before it runs out.
  EXPECT_GT(area, 256 * 256 * 6 / 10);
}

// A 64×64 texture holds exactly 16 sprites of 16×16 in a 4×4 grid. Freeing the sixth lets the next
// request take back its origin.
TEST(AtlasAllocator, ReusesFreedSpace) {
  AtlasAllocator allocator({64, 64});
  std::vector<AtlasAllocator::Allocation> all;
  while (auto a = allocator.allocate({16, 16})) all.push_back(*a);
  EXPECT_EQ(all.size(), 16u);
  EXPECT_FALSE(allocator.allocate({16, 16}));
  allocator.deallocate(all[5].id);
  auto again = allocator.allocate({16, 16});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->origin, all[5].origin);

  // Once every handed-out id is freed the allocator reports empty; an unknown id such as 12345
  // changes nothing. An empty allocator can again give the full 64×64.
  for (const auto& a : all) allocator.deallocate(a.id);
  allocator.deallocate(again->id);
  allocator.deallocate(12345);  // unknown ids are ignored
  EXPECT_TRUE(allocator.is_empty());
  EXPECT_TRUE(allocator.allocate({64, 64}));
}

// A size wider than the texture, or with a zero or negative edge, is refused, while an exact 32×32
// fit succeeds.
TEST(AtlasAllocator, RefusesImpossibleSizes) {
  AtlasAllocator allocator({32, 32});
  EXPECT_FALSE(allocator.allocate({33, 1}));
  EXPECT_FALSE(allocator.allocate({0, 4}));
  EXPECT_FALSE(allocator.allocate({4, -1}));
  EXPECT_TRUE(allocator.allocate({32, 32}));
}

}  // namespace
}  // namespace vexa::windows::graphics_test

// Atlas textures on demand, tile allocation and upload, slot reuse, and the reset after a device
// loss.
#include "vexa-pre-windows/directx_atlas.h"

#include <algorithm>

#include "vexa/log.h"

namespace vexa::windows {

namespace {

// The Direct3D format a kind's textures are created with, and the byte size of one of its pixels;
// the same size sets both the required source length and the row pitch in `upload`.
struct KindFormat {
  DXGI_FORMAT format;
  uint32_t bytes_per_pixel;
};

// Each kind maps to one format. The trailing return covers a value outside the enum, which gets
// the monochrome format.
KindFormat kind_format(AtlasTextureKind kind) {
  switch (kind) {
    case AtlasTextureKind::monochrome: return {DXGI_FORMAT_R8_UNORM, 1};
    case AtlasTextureKind::polychrome: return {DXGI_FORMAT_B8G8R8A8_UNORM, 4};
    case AtlasTextureKind::subpixel: return {DXGI_FORMAT_R8G8B8A8_UNORM, 4};
  }
  return {DXGI_FORMAT_R8_UNORM, 1};
}

// Clamps a wanted side to [1024, 16384]. For example, a 300-pixel side gives a 1024 texture side,
// and a 2000-pixel side gives 2000.
int32_t texture_side(int32_t requested) { return std::min(std::max(atlas_texture_min_side, requested), atlas_texture_max_side); }

}  // namespace

DirectXAtlas::DirectXAtlas(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> device_context)
    : device_(std::move(device)), device_context_(std::move(device_context)) {}

// The lock stays held across `build`, so a second caller asking for the same key waits and then
// finds the tile the first one inserted, rather than rasterising it again.
Result<std::optional<AtlasTile>> DirectXAtlas::get_or_insert_with(
    const AtlasKey& key, const std::function<Result<std::optional<AtlasPixels>>()>& build) {
  std::lock_guard lock(mutex_);
  return atlas_get_or_insert(key, build);
}

// A hit answers the cached tile without calling `build`. A build error is passed on. A build that
// answers no pixels gives no tile and caches nothing, so the next request builds again.
Result<std::optional<AtlasTile>> DirectXAtlas::atlas_get_or_insert(
    const AtlasKey& key, const std::function<Result<std::optional<AtlasPixels>>()>& build) {
  if (auto it = tiles_.find(key); it != tiles_.end()) return it->second;
  Result<std::optional<AtlasPixels>> pixels = build();
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  if (!*pixels) return std::optional<AtlasTile>{};
  auto tile = allocate_locked(key.texture_kind(), (*pixels)->size, (*pixels)->bytes());
  if (!tile) return std::unexpected(std::move(tile.error()));
  // Only a successfully allocated tile is cached; a failed allocation leaves the map unchanged.
  tiles_.emplace(key, *tile);
  return std::optional<AtlasTile>(*tile);
}

void DirectXAtlas::remove(const AtlasKey& key) {
  std::lock_guard lock(mutex_);
  auto it = tiles_.find(key);
  if (it == tiles_.end()) return;
  // The tile is copied before `erase`, which destroys the map's entry.
  AtlasTile tile = it->second;
  tiles_.erase(it);
  remove_tile_locked(tile);
}

Result<AtlasTile> DirectXAtlas::allocate(AtlasTextureKind kind, SizeI size, std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  return allocate_locked(kind, size, bytes);
}

Result<AtlasTile> DirectXAtlas::allocate_locked(AtlasTextureKind kind, SizeI size, std::span<const uint8_t> bytes) {
  // A side no texture can hold would only leave an unusable texture behind, and an empty sprite a
  // fresh texture per request: the allocator finds no room for nothing.
  if (size.width <= 0 || size.height <= 0 || size.width > atlas_texture_max_side ||
      size.height > atlas_texture_max_side) {
    return std::unexpected(Error("failed to allocate"));
  }
  TextureList& textures = list(kind);
  std::optional<AtlasTextureId> texture_id;
  // Both stay empty until some texture's allocator finds room for `size`.
  std::optional<AtlasAllocator::Allocation> allocation;
  // The newest texture first: that is where free room is most likely.
  for (size_t i = textures.textures.size(); i-- > 0;) {
    // Freed slots hold empty optionals and are skipped. Counting `i` down from the size with `i--
    // > 0` visits, for three slots, 2, 1, 0 without unsigned wrap-around.
    auto& slot = textures.textures[i];
    if (!slot) continue;
    if ((allocation = slot->allocator.allocate(size))) {
      texture_id = slot->id;
      break;
    }
  }
  if (!texture_id) {
    // The new texture is at least as large as the sprite on each side, since `texture_side` never
    // goes below the request and larger sides were rejected above.
    auto created = create_texture(kind, size);
    if (!created) return std::unexpected(std::move(created.error()));
    texture_id = (*created)->id;
    allocation = (*created)->allocator.allocate(size);
    if (!allocation) return std::unexpected(Error("failed to allocate"));
  }
  // The tile is answered by its texture id, so the id must name a texture that is there.
  auto* target = const_cast<DirectXAtlasTexture*>(find(*texture_id));
  if (!target) return std::unexpected(Error("allocated tile refers to a missing texture"));
  // `live_tiles` is what `remove_tile_locked` counts down to decide when the whole texture can go.
  target->live_tiles += 1;
  upload(*target, allocation->origin, size, bytes);
  return AtlasTile{*texture_id, allocation->id, 0, BoundsI{allocation->origin, size}};
}

// Example: a polychrome request of 40×2000 gives a 1024×2000 B8G8R8A8 texture. Default usage with
// no initial data means its contents come only from `upload`.
Result<DirectXAtlasTexture*> DirectXAtlas::create_texture(AtlasTextureKind kind, SizeI min_size) {
  KindFormat format = kind_format(kind);
  SizeI size{texture_side(min_size.width), texture_side(min_size.height)};
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(size.width);
  desc.Height = static_cast<UINT>(size.height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format.format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ComPtr<ID3D11Texture2D> texture;
  if (FAILED(device_->CreateTexture2D(&desc, nullptr, texture.put()))) return std::unexpected(Error("failed to allocate"));
  ComPtr<ID3D11ShaderResourceView> view;
  if (FAILED(device_->CreateShaderResourceView(texture.get(), nullptr, view.put()))) {
    return std::unexpected(Error("failed to allocate"));
  }

  TextureList& textures = list(kind);
  uint32_t index;
  // A freed index is reused before the list grows, so indices of live textures never move.
  if (!textures.free_slots.empty()) {
    index = textures.free_slots.back();
    textures.free_slots.pop_back();
  } else {
    index = static_cast<uint32_t>(textures.textures.size());
    textures.textures.emplace_back();
  }
  textures.textures[index] = DirectXAtlasTexture{AtlasAllocator(size), AtlasTextureId{index, kind}, std::move(texture),
                                                 std::move(view), format.bytes_per_pixel, 0};
  // The pointer stays valid only until the list's vector grows again; callers use it at once under
  // the same lock.
  return &*textures.textures[index];
}

void DirectXAtlas::upload(const DirectXAtlasTexture& texture, PointI origin, SizeI size, std::span<const uint8_t> bytes) {
  // Rows are tightly packed. For example, a 20×10 monochrome region needs 200 bytes, and an RGBA
  // one needs 800.
  size_t required = static_cast<size_t>(std::max(size.height, 0)) * texture.bytes_per_pixel *
                    static_cast<size_t>(std::max(size.width, 0));
  if (bytes.size() < required) {
    // A short source is logged and nothing is written; the tile remains allocated with whatever
    // the texture held there.
    log::error(directx_atlas_target,
               "DirectXAtlasTexture::upload: source slice is {} bytes but the {}x{} region requires {} bytes; skipping "
               "upload to avoid a driver over-read",
               bytes.size(), size.width, size.height, required);
    return;
  }
  if (required == 0) return;
  // The box's right and bottom are exclusive: origin (16, 32) with size 20×10 covers x 16…35 and y
  // 32…41.
  D3D11_BOX box{static_cast<UINT>(origin.x), static_cast<UINT>(origin.y), 0, static_cast<UINT>(origin.x + size.width),
                static_cast<UINT>(origin.y + size.height), 1};
  // The row pitch is width × pixel size; the depth pitch is ignored for a 2D texture.
  device_context_->UpdateSubresource(texture.texture.get(), 0, &box, bytes.data(),
                                     texture.bytes_per_pixel * static_cast<UINT>(size.width), 0);
}

void DirectXAtlas::remove_tile(const AtlasTile& tile) {
  std::lock_guard lock(mutex_);
  remove_tile_locked(tile);
}

void DirectXAtlas::remove_tile_locked(const AtlasTile& tile) {
  // The generation moves before the checks, so even a tile whose texture is already gone tells the
  // framework to drop its cached tiles. Release pairs with the acquire in `generation()`.
  generation_.fetch_add(1, std::memory_order_release);
  TextureList& textures = list(tile.texture_id.kind);
  uint32_t index = tile.texture_id.index;
  // A stale tile whose slot is past the list or already free, as after `reset_after_device_lost`,
  // changes nothing.
  if (index >= textures.textures.size() || !textures.textures[index]) return;
  DirectXAtlasTexture& texture = *textures.textures[index];
  texture.allocator.deallocate(tile.tile_id);
  // The guard keeps the count from wrapping below zero.
  if (texture.live_tiles > 0) texture.live_tiles -= 1;
  if (texture.live_tiles == 0) {
    // Emptying the slot drops the texture and its view; the index is handed to the next
    // `create_texture` of this kind.
    textures.textures[index].reset();
    textures.free_slots.push_back(index);
  }
}

// The caller holds the mutex. An index past the list or a free slot answers null.
const DirectXAtlasTexture* DirectXAtlas::find(AtlasTextureId id) const {
  const TextureList& textures = list(id.kind);
  if (id.index >= textures.textures.size() || !textures.textures[id.index]) return nullptr;
  return &*textures.textures[id.index];
}

ComPtr<ID3D11ShaderResourceView> DirectXAtlas::texture_view(AtlasTextureId id) const {
  std::lock_guard lock(mutex_);
  const DirectXAtlasTexture* texture = find(id);
  return texture ? texture->view : nullptr;
}

void DirectXAtlas::reset_after_device_lost(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> device_context) {
  std::lock_guard lock(mutex_);
  // Cached tiles, every texture and every free slot go, so texture indices restart at 0 on the new
  // device. The generation bump makes the framework give up its tiles.
  tiles_.clear();
  generation_.fetch_add(1, std::memory_order_release);
  device_ = std::move(device);
  device_context_ = std::move(device_context);
  for (TextureList& textures : lists_) textures = TextureList{};
}

size_t DirectXAtlas::texture_count(AtlasTextureKind kind) const {
  std::lock_guard lock(mutex_);
  const TextureList& textures = list(kind);
  // Counts occupied slots only; freed slots still in the vector are not counted.
  return static_cast<size_t>(std::count_if(textures.textures.begin(), textures.textures.end(),
                                           [](const auto& t) { return t.has_value(); }));
}

std::optional<SizeI> DirectXAtlas::texture_size(AtlasTextureId id) const {
  std::lock_guard lock(mutex_);
  const DirectXAtlasTexture* texture = find(id);
  if (!texture) return std::nullopt;
  // The allocator was built with the texture's clamped size, so this is the texture's size.
  return texture->allocator.size();
}

}  // namespace vexa::windows

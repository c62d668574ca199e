// The window's sprite atlas: glyphs, icons and images packed into a few Direct3D textures per kind
// (R8 monochrome, BGRA polychrome, RGBA subpixel). Shared by the renderer, which samples the
// textures, and the framework, which asks for tiles and removes them; one mutex guards it all.
#pragma once

#include <d3d11.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexa-pre-windows/atlas_allocator.h"
#include "win32/com_ptr.h"
#include "vexa/error.h"
#include "vexa/platform.h"
#include "vexa/scene.h"

namespace vexa::windows {

using win32::ComPtr;

inline constexpr std::string_view directx_atlas_target = "vexa_windows::directx_atlas";
inline constexpr int32_t atlas_texture_min_side = 1024;
inline constexpr int32_t atlas_texture_max_side = 16384;

struct DirectXAtlasTexture {
  AtlasAllocator allocator;
  AtlasTextureId id;
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11ShaderResourceView> view;
  uint32_t bytes_per_pixel = 0;
  uint32_t live_tiles = 0;
};

class DirectXAtlas final : public PlatformAtlas {
 public:
  DirectXAtlas(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> device_context);

  // The mutex is held while `build` runs (it may rasterise under the text system's lock).
  Result<std::optional<AtlasTile>> get_or_insert_with(
      const AtlasKey& key, const std::function<Result<std::optional<AtlasPixels>>()>& build) override;
  void remove(const AtlasKey& key) override;
  uint64_t generation() const override { return generation_.load(std::memory_order_acquire); }

  // Packs `size` pixels of `kind` into a texture (creating one when none has room) and uploads
  // `bytes`, tightly packed rows of the kind's pixel size.
  Result<AtlasTile> allocate(AtlasTextureKind kind, SizeI size, std::span<const uint8_t> bytes);
  // Frees the tile's space; a texture whose last tile goes is released and its slot reused.
  void remove_tile(const AtlasTile& tile);
  // The view of a live texture; empty when the slot is past the list or free.
  ComPtr<ID3D11ShaderResourceView> texture_view(AtlasTextureId id) const;
  // Every texture is dropped; tiles handed out before are invalid afterwards.
  void reset_after_device_lost(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> device_context);

  // Live textures of one kind (tests and diagnostics).
  size_t texture_count(AtlasTextureKind kind) const;
  std::optional<SizeI> texture_size(AtlasTextureId id) const;

 private:
  struct TextureList {
    std::vector<std::optional<DirectXAtlasTexture>> textures;
    std::vector<uint32_t> free_slots;
  };

  // The look-up and insertion of get_or_insert_with, with the mutex held.
  Result<std::optional<AtlasTile>> atlas_get_or_insert(const AtlasKey& key,
                                                       const std::function<Result<std::optional<AtlasPixels>>()>& build);
  Result<AtlasTile> allocate_locked(AtlasTextureKind kind, SizeI size, std::span<const uint8_t> bytes);
  void remove_tile_locked(const AtlasTile& tile);
  TextureList& list(AtlasTextureKind kind) { return lists_[static_cast<size_t>(kind)]; }
  const TextureList& list(AtlasTextureKind kind) const { return lists_[static_cast<size_t>(kind)]; }
  const DirectXAtlasTexture* find(AtlasTextureId id) const;
  Result<DirectXAtlasTexture*> create_texture(AtlasTextureKind kind, SizeI min_size);
  void upload(const DirectXAtlasTexture& texture, PointI origin, SizeI size, std::span<const uint8_t> bytes);

  mutable std::mutex mutex_;
  TextureList lists_[3];
  std::unordered_map<AtlasKey, AtlasTile, AtlasKeyHash> tiles_;
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> device_context_;
  // Moves with every tile freed or dropped: the framework keeps its glyphs' tiles until it does.
  std::atomic<uint64_t> generation_ = 0;
};

}  // namespace vexa::windows

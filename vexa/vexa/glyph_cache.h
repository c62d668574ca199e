// The window's glyphs by their raster parameters: the raster bounds the text system gave and the
// atlas tile with the atlas generation it came from. A frame looks each glyph it draws up here once;
// the atlas is asked again only when its generation says that a tile may have gone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "vexa/geometry.h"
#include "vexa/scene.h"
#include "vexa/text_system.h"

namespace vexa {

// No atlas generation: the tile was never asked for.
inline constexpr uint64_t no_atlas_generation = std::numeric_limits<uint64_t>::max();
inline constexpr size_t glyph_cache_min_slots = 256;

struct GlyphEntry {
  BoundsI raster;  // empty: nothing to draw (a blank glyph, or one whose failure was reported)
  AtlasTile tile;
  uint64_t tile_generation = no_atlas_generation;
};

class GlyphCache {
 public:
  // The entry of `params`; a new one (true) is empty and has no tile.
  std::pair<GlyphEntry&, bool> find_or_insert(const RenderGlyphParams& params);
  bool contains(const RenderGlyphParams& params) const;
  void clear();
  size_t size() const { return size_; }

 private:
  // The parameters packed into words and compared bit for bit; an empty slot's words are all zero,
  // which no packed key is.
  using Key = std::array<uint64_t, 3>;
  struct Slot {
    Key key{};
    GlyphEntry entry;
  };
  static Key pack(const RenderGlyphParams& params);
  // Open addressing over a power-of-two table kept at most a quarter full; entries leave only all
  // at once.
  size_t find_slot(const Key& key) const;
  void grow();

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace vexa

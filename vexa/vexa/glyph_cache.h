// The window's glyphs by their raster parameters: the raster bounds the text system gave and the
// atlas tile with the atlas generation it came from. The atlas is asked again only when its
// generation says that a tile may have gone. A shaped line drawn again where it was drawn before
// (the same subpixel variants) takes its glyphs' entries from the line's own list, without a look-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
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
  // The atlas generation the tile came from or, for an empty raster, the one its failure happened
  // in (none for a blank glyph).
  uint64_t tile_generation = no_atlas_generation;
};

// A shaped line's glyphs as drawn with its pen at one x and scale: their entries in the table while
// the table keeps its slots (`table_epoch`).
struct LineGlyphs {
  std::shared_ptr<const LineLayout> layout;  // held, so that no other line takes its address meanwhile
  std::vector<GlyphEntry*> entries;          // per glyph, runs in order; null: not looked up yet
  float scale = 0;
  uint64_t table_epoch = 0;
  uint64_t used_frame = 0;
};

class GlyphCache {
 public:
  // The entry of `params`; a new one (true) is empty and has no tile.
  std::pair<GlyphEntry&, bool> find_or_insert(const RenderGlyphParams& params);
  // The entry of `params`, or null.
  const GlyphEntry* find(const RenderGlyphParams& params) const;
  // Forgets every glyph and line.
  void clear();
  size_t size() const { return size_; }
  // Moves whenever entries move (the table grew or was cleared): remembered entries are then stale.
  uint64_t epoch() const { return epoch_; }

  // The remembered glyphs of `layout` drawn with its pen at `x` (logical pixels) at `scale`, emptied
  // when stale; used in `frame`.
  LineGlyphs& line(const std::shared_ptr<const LineLayout>& layout, float x, float scale, uint64_t frame);
  // Forgets the lines that `frame` did not draw.
  void keep_lines_of(uint64_t frame);
  size_t line_count() const { return lines_.size(); }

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

  struct LineKey {
    const LineLayout* layout;
    uint32_t x_bits;
    friend bool operator==(const LineKey&, const LineKey&) = default;
  };
  struct LineKeyHash {
    size_t operator()(const LineKey& k) const;
  };

  std::vector<Slot> slots_;
  size_t size_ = 0;
  uint64_t epoch_ = 0;
  std::unordered_map<LineKey, LineGlyphs, LineKeyHash> lines_;
};

}  // namespace vexa

// The window's glyph table: linear probing, no single removals.
#include "vexa/glyph_cache.h"

#include <algorithm>
#include <bit>

namespace vexa {

// The top bit of the third word is always set, so no packed key is all zero and `find_slot` can
// treat a zero third word as an empty slot. Fields are packed by their bit patterns, so 0.0 and
// −0.0 as font size or scale make different keys.
GlyphCache::Key GlyphCache::pack(const RenderGlyphParams& p) {
  constexpr uint64_t used = uint64_t{1} << 63;
  return {static_cast<uint64_t>(p.font_id.value) << 32 | p.glyph_id,
          static_cast<uint64_t>(std::bit_cast<uint32_t>(p.font_size)) << 32 | std::bit_cast<uint32_t>(p.scale_factor),
          used | static_cast<uint64_t>(p.subpixel_variant_x) | static_cast<uint64_t>(p.subpixel_variant_y) << 8 |
              static_cast<uint64_t>(p.is_emoji) << 16 | static_cast<uint64_t>(p.subpixel_rendering) << 24};
}

// The table must not be empty and its size must be a power of two for `mask` to work. The loop
// ends because `find_or_insert` keeps at least three quarters of the slots free.
size_t GlyphCache::find_slot(const Key& key) const {
  uint64_t h = (key[0] * 0x9e3779b97f4a7c15ull) ^ (key[1] * 0xbf58476d1ce4e5b9ull) ^ (key[2] * 0x94d049bb133111ebull);
  size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(h ^ (h >> 29)) & mask;
  while (true) {
    const Key& k = slots_[i].key;
    if (k[2] == 0 || (k[0] == key[0] && k[1] == key[1] && k[2] == key[2])) return i;
    i = (i + 1) & mask;
  }
}

std::pair<GlyphEntry&, bool> GlyphCache::find_or_insert(const RenderGlyphParams& params) {
  // Growth is checked before the look-up, so it can happen even when the key is already present.
  // With 256 slots, it grows at the 65th insert, since 65 × 4 = 260 > 256. The first call on an
  // empty table grows it to `glyph_cache_min_slots`.
  if ((size_ + 1) * 4 > slots_.size()) grow();
  Key key = pack(params);
  Slot& slot = slots_[find_slot(key)];
  if (slot.key[2] != 0) return {slot.entry, false};
  slot.key = key;
  ++size_;
  return {slot.entry, true};
}

const GlyphEntry* GlyphCache::find(const RenderGlyphParams& params) const {
  // An empty table would make `mask` wrap around.
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[find_slot(pack(params))];
  return slot.key[2] != 0 ? &slot.entry : nullptr;
}

void GlyphCache::clear() {
  slots_.clear();
  size_ = 0;
  // Moving the epoch makes every remembered `LineGlyphs` pointer stale.
  ++epoch_;
  lines_.clear();
}

void GlyphCache::grow() {
  // Every entry moves to a new slot, so pointers held in lines become stale.
  ++epoch_;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max(glyph_cache_min_slots, old.size() * 2), Slot{});
  for (const Slot& s : old) {
    // The new table starts empty and keys are distinct, so each probe lands on a free slot.
    if (s.key[2] != 0) slots_[find_slot(s.key)] = s;
  }
}

size_t GlyphCache::LineKeyHash::operator()(const LineKey& k) const {
  uint64_t h = (reinterpret_cast<uintptr_t>(k.layout) ^ static_cast<uint64_t>(k.x_bits) << 32) * 0x9e3779b97f4a7c15ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

LineGlyphs& GlyphCache::line(const std::shared_ptr<const LineLayout>& layout, float x, float scale, uint64_t frame) {
  // The pen x is keyed by its bit pattern, as packed keys are.
  auto [it, is_new] = lines_.try_emplace(LineKey{layout.get(), std::bit_cast<uint32_t>(x)});
  LineGlyphs& line = it->second;
  // A new line gets one null pointer per glyph, so each glyph is looked up on first draw.
  if (is_new) {
    line.layout = layout;
    size_t count = 0;
    for (const auto& run : layout->runs) count += run.glyphs.size();
    line.entries.resize(count);
  } else if (line.table_epoch != epoch_ || line.scale != scale) {
    // The pointers are reset to null, not freed, so the vector keeps its length; the layout is the
    // same one, held since creation.
    std::fill(line.entries.begin(), line.entries.end(), nullptr);
  }
  line.table_epoch = epoch_;
  line.scale = scale;
  line.used_frame = frame;
  return line;
}

void GlyphCache::keep_lines_of(uint64_t frame) {
  // Only lines drawn in exactly `frame` survive, so a caller passes the frame it just drew.
  std::erase_if(lines_, [frame](const auto& entry) { return entry.second.used_frame != frame; });
}

}  // namespace vexa

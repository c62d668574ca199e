// Shelf packing with bucketed shelf heights and first-fit spans within a shelf.
#include "vexa-pre-windows/atlas_allocator.h"

#include <algorithm>

namespace vexa::windows {

namespace {

// Small sprites (glyphs) round to 8 pixels so a line of text shares a few shelves; large ones
// (images) to 32 to keep the waste per shelf proportional.
int32_t bucket_height(int32_t height) {
  if (height <= 64) return std::max(8, (height + 7) / 8 * 8);
  return (height + 31) / 32 * 32;
}

int32_t round_width(int32_t width) { return std::max(4, (width + 3) / 4 * 4); }

}  // namespace

std::optional<AtlasAllocator::Allocation> AtlasAllocator::allocate(SizeI size) {
  if (size.width <= 0 || size.height <= 0 || size.width > size_.width || size.height > size_.height) {
    return std::nullopt;
  }
  int32_t height = std::min(bucket_height(size.height), size_.height);
  int32_t width = std::min(round_width(size.width), size_.width);

  auto place = [&](size_t index) -> std::optional<Allocation> {
    auto x = take_span(shelves_[index], width);
    if (!x) return std::nullopt;
    uint32_t id = next_id_++;
    allocations_[id] = Placed{index, Span{*x, width}};
    return Allocation{id, PointI{*x, shelves_[index].y}};
  };

  // A shelf of exactly this bucket first, then an empty shelf that is tall enough.
  for (size_t i = 0; i < shelves_.size(); ++i) {
    if (shelves_[i].height == height) {
      if (auto a = place(i)) return a;
    }
  }
  for (size_t i = 0; i < shelves_.size(); ++i) {
    Shelf& shelf = shelves_[i];
    bool empty = shelf.free.size() == 1 && shelf.free[0].width == size_.width;
    if (empty && shelf.height >= height && shelf.height <= height * 2) {
      if (auto a = place(i)) return a;
    }
  }
  if (next_shelf_y_ + height > size_.height) {
    // The last rows may still fit an unbucketed shelf.
    height = size.height;
    if (next_shelf_y_ + height > size_.height) return std::nullopt;
  }
  shelves_.push_back(Shelf{next_shelf_y_, height, {Span{0, size_.width}}});
  next_shelf_y_ += height;
  return place(shelves_.size() - 1);
}

void AtlasAllocator::deallocate(uint32_t id) {
  auto it = allocations_.find(id);
  if (it == allocations_.end()) return;
  Placed placed = it->second;
  allocations_.erase(it);
  give_back(shelves_[placed.shelf], placed.span);
  // Empty shelves at the top of the stack go back to the free height.
  while (!shelves_.empty()) {
    const Shelf& last = shelves_.back();
    if (last.free.size() != 1 || last.free[0].width != size_.width) break;
    next_shelf_y_ = last.y;
    shelves_.pop_back();
  }
}

void AtlasAllocator::clear() {
  shelves_.clear();
  allocations_.clear();
  next_shelf_y_ = 0;
}

std::optional<int32_t> AtlasAllocator::take_span(Shelf& shelf, int32_t width) {
  for (auto it = shelf.free.begin(); it != shelf.free.end(); ++it) {
    if (it->width < width) continue;
    int32_t x = it->x;
    it->x += width;
    it->width -= width;
    if (it->width == 0) shelf.free.erase(it);
    return x;
  }
  return std::nullopt;
}

void AtlasAllocator::give_back(Shelf& shelf, Span span) {
  auto it = std::lower_bound(shelf.free.begin(), shelf.free.end(), span.x,
                             [](const Span& s, int32_t x) { return s.x < x; });
  it = shelf.free.insert(it, span);
  // Merge with the neighbour after, then the one before.
  if (auto next = it + 1; next != shelf.free.end() && it->x + it->width == next->x) {
    it->width += next->width;
    shelf.free.erase(next);
  }
  if (it != shelf.free.begin()) {
    auto prev = it - 1;
    if (prev->x + prev->width == it->x) {
      prev->width += it->width;
      shelf.free.erase(it);
    }
  }
}

}  // namespace vexa::windows

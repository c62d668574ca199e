// The atlas textures' rectangle allocator: shelves whose heights come in buckets, so sprites of
// similar height share a shelf and freed space is found again by the next sprite of that height.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vexa/geometry.h"

namespace vexa::windows {

class AtlasAllocator {
 public:
  struct Allocation {
    uint32_t id = 0;
    PointI origin;
  };

  explicit AtlasAllocator(SizeI size) : size_(size) {}

  // Room for `size` (rounded up to the shelf grid), or nothing when the texture is full.
  std::optional<Allocation> allocate(SizeI size);
  // Unknown ids are ignored.
  void deallocate(uint32_t id);
  void clear();

  SizeI size() const { return size_; }
  bool is_empty() const { return allocations_.empty(); }

 private:
  struct Span {
    int32_t x;
    int32_t width;
  };
  struct Shelf {
    int32_t y;
    int32_t height;
    std::vector<Span> free;  // sorted by x, never adjacent
  };
  struct Placed {
    size_t shelf;
    Span span;
  };

  std::optional<int32_t> take_span(Shelf& shelf, int32_t width);
  void give_back(Shelf& shelf, Span span);

  SizeI size_;
  std::vector<Shelf> shelves_;
  int32_t next_shelf_y_ = 0;
  uint32_t next_id_ = 0;
  std::unordered_map<uint32_t, Placed> allocations_;
};

}  // namespace vexa::windows

// Scene assembly, sorting and batching.
#include "vexa/scene.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <limits>

#include <fmt/format.h>

namespace vexa {

Background Background::linear_gradient(float angle_degrees, ColorStop from, ColorStop to) {
  Background b;
  b.tag = BackgroundTag::linear_gradient;
  b.gradient_angle_or_pattern_height = angle_degrees;
  b.colors[0] = from;
  b.colors[1] = to;
  b.solid = from.color;
  return b;
}

bool Background::is_transparent() const {
  if (tag == BackgroundTag::linear_gradient) return colors[0].color.is_transparent() && colors[1].color.is_transparent();
  return solid.is_transparent();
}

namespace {

bool clipped_away(const ScaledBounds& bounds, const ScaledBounds& mask) { return bounds.intersect(mask).empty(); }

// Primitives come in paint order, and their draw orders mostly rise with it: a list in order is
// left as it is; otherwise a stable counting pass over the draw orders (small, dense numbers) puts
// it in order without comparing primitives, and sprites of one draw order are then grouped by
// texture (one batch instead of several).
template <class T>
void sort_by_order(std::vector<T>& v) {
  auto less = [](const T& a, const T& b) {
    if (a.order != b.order) return a.order < b.order;
    if constexpr (requires { a.tile; }) return a.tile.texture_id < b.tile.texture_id;
    return false;
  };
  if (std::is_sorted(v.begin(), v.end(), less)) return;
  DrawOrder highest = 0;
  for (const T& p : v) highest = std::max(highest, p.order);
  // Orders handed out by `insert` never pass the primitive count; a list filled by hand may.
  if (highest / 4 > v.size()) {
    std::stable_sort(v.begin(), v.end(), less);
    return;
  }
  // Counted into place as indexes, then gathered: no record is made empty first.
  std::vector<uint32_t> starts(static_cast<size_t>(highest) + 2, 0);
  for (const T& p : v) ++starts[p.order + 1];
  for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<uint32_t> at(v.size());
  for (uint32_t i = 0; i < v.size(); ++i) at[starts[v[i].order]++] = i;
  std::vector<T> sorted;
  sorted.reserve(v.size());
  for (uint32_t i : at) sorted.push_back(std::move(v[i]));
  v = std::move(sorted);
  if constexpr (requires(T p) { p.tile; }) {
    for (auto group = v.begin(); group != v.end();) {
      auto end = std::find_if(group, v.end(), [&](const T& p) { return p.order != group->order; });
      if (!std::is_sorted(group, end, less)) std::stable_sort(group, end, less);
      group = end;
    }
  }
}

constexpr size_t kind_count = 8;

// Below this a quotient's floor is found through an integer: exact, and much cheaper than floor().
constexpr float exact_cell_quotient = 4194304.0f;  // 2^22

int32_t clamp_cell(float c) { return std::clamp(static_cast<int32_t>(c), 0, scene_grid_max_cells - 1); }

// The cell of `v` (device pixels), or with `before` the cell of the last pixel before `v`: an edge
// on a cell's border does not reach into it. (Dividing by the cell size is exact, so the edge lies
// on a border exactly when the quotient is whole.)
[[gnu::always_inline]] inline int32_t cell_of(float v, bool before) {
  float q = v * (1.0f / scene_grid_cell);
  if (!(std::fabs(q) < exact_cell_quotient)) {
    float c = std::floor(q);
    return clamp_cell(before && c == q ? c - 1 : c);
  }
  auto c = static_cast<int32_t>(q);
  if (static_cast<float>(c) > q) --c;
  if (before && static_cast<float>(c) == q) --c;
  return std::clamp(c, 0, scene_grid_max_cells - 1);
}

// The first and last column and row of the cells `drawn` covers (device pixels).
struct CellSpan {
  int32_t x0, y0, x1, y1;
};

CellSpan cells_of(const ScaledBounds& drawn) {
  const float left = drawn.left(), top = drawn.top(), right = drawn.right(), bottom = drawn.bottom();
  // Nearly every primitive lies within the grid's reach, where truncation is the floor and nothing
  // needs clamping: a frame's thousand glyphs take their cells at a third of the cost.
  constexpr float reach = static_cast<float>(scene_grid_cell) * scene_grid_max_cells;
  if (0 <= left && left <= right && right < reach && 0 <= top && top <= bottom && bottom < reach) {
    auto first = [](float v) { return static_cast<int32_t>(v * (1.0f / scene_grid_cell)); };
    auto last = [](float v) {
      const float q = v * (1.0f / scene_grid_cell);
      const auto c = static_cast<int32_t>(q);
      return static_cast<float>(c) == q ? std::max(c - 1, 0) : c;
    };
    return {first(left), first(top), last(right), last(bottom)};
  }
  return {cell_of(left, false), cell_of(top, false), cell_of(right, true), cell_of(bottom, true)};
}

}  // namespace

DrawOrder Scene::take_order(const ScaledBounds& drawn) {
  auto [x0, y0, x1, y1] = cells_of(drawn);
  x1 = std::max(x1, x0);
  y1 = std::max(y1, y0);
  if (x1 >= grid_columns_ || y1 >= grid_rows_) {
    int32_t columns = std::max(grid_columns_, x1 + 1), rows = std::max(grid_rows_, y1 + 1);
    std::vector<DrawOrder> grown(static_cast<size_t>(columns) * rows, 0);
    for (int32_t y = 0; y < grid_rows_; ++y) {
      for (int32_t x = 0; x < grid_columns_; ++x) grown[y * columns + x] = cells_[y * grid_columns_ + x];
    }
    cells_ = std::move(grown);
    grid_columns_ = columns;
    grid_rows_ = rows;
  }
  DrawOrder* first = cells_.data() + static_cast<size_t>(y0) * grid_columns_ + x0;
  // Most primitives are glyphs within one cell.
  if (x0 == x1 && y0 == y1) {
    DrawOrder order = *first + 1;
    *first = order;
    next_order_ = std::max(next_order_, order + 1);
    return order;
  }
  int32_t width = x1 - x0 + 1, height = y1 - y0 + 1;
  // The rest of the glyphs straddle a border: two or four cells.
  if (width <= 2 && height <= 2) {
    DrawOrder* cells[4] = {first, first + (width - 1), first + (height - 1) * grid_columns_,
                           first + (height - 1) * grid_columns_ + (width - 1)};
    DrawOrder order = std::max(std::max(*cells[0], *cells[1]), std::max(*cells[2], *cells[3])) + 1;
    for (DrawOrder* c : cells) *c = order;
    next_order_ = std::max(next_order_, order + 1);
    return order;
  }
  DrawOrder below = 0;
  // Backgrounds and shadows cover hundreds of cells: the rows are walked unrolled.
  for (int32_t y = 0; y < height; ++y) {
    const DrawOrder* row = first + static_cast<size_t>(y) * grid_columns_;
#pragma GCC unroll 8
    for (int32_t x = 0; x < width; ++x) below = std::max(below, row[x]);
  }
  DrawOrder order = below + 1;
  for (int32_t y = 0; y < height; ++y) {
    DrawOrder* row = first + static_cast<size_t>(y) * grid_columns_;
#pragma GCC unroll 8
    for (int32_t x = 0; x < width; ++x) row[x] = order;
  }
  next_order_ = std::max(next_order_, order + 1);
  return order;
}

void Scene::clear() {
  shadows.clear();
  quads.clear();
  paths.clear();
  underlines.clear();
  monochrome_sprites.clear();
  subpixel_sprites.clear();
  polychrome_sprites.clear();
  surfaces.clear();
  next_order_ = 1;
  std::fill(cells_.begin(), cells_.end(), 0);
}

template <class P>
void Scene::insert_clipped(const P& primitive, std::vector<P>& list) {
  ScaledBounds drawn = primitive.bounds.intersect(primitive.content_mask);
  if (drawn.empty()) return;
  DrawOrder order = take_order(drawn);
  list.push_back(primitive);
  list.back().order = order;
}

void Scene::insert(const Shadow& s) {
  if (clipped_away(s.bounds, s.content_mask)) return;
  // A blurred shadow reaches well past its rectangle.
  float reach = s.blur_radius * 3;
  ScaledBounds drawn{{s.bounds.origin.x - reach, s.bounds.origin.y - reach},
                     {s.bounds.size.width + 2 * reach, s.bounds.size.height + 2 * reach}};
  DrawOrder order = take_order(drawn.intersect(s.content_mask));
  shadows.push_back(s);
  shadows.back().order = order;
}

void Scene::insert(const Quad& q) { insert_clipped(q, quads); }

void Scene::insert(Path p) {
  if (p.vertices.empty()) return;
  ScaledBounds drawn = p.bounds.intersect(p.content_mask);
  if (drawn.empty()) return;
  p.order = take_order(drawn);
  paths.push_back(std::move(p));
}

void Scene::insert(const Underline& u) { insert_clipped(u, underlines); }

void Scene::insert(const MonochromeSprite& s) { insert_clipped(s, monochrome_sprites); }

void Scene::insert(const SubpixelSprite& s) { insert_clipped(s, subpixel_sprites); }

void Scene::insert(const PolychromeSprite& s) { insert_clipped(s, polychrome_sprites); }

void Scene::insert(const Surface& s) { insert_clipped(s, surfaces); }

void Scene::finish() {
  sort_by_order(shadows);
  sort_by_order(quads);
  sort_by_order(paths);
  sort_by_order(underlines);
  sort_by_order(monochrome_sprites);
  sort_by_order(subpixel_sprites);
  sort_by_order(polychrome_sprites);
  sort_by_order(surfaces);
}

std::vector<PrimitiveBatch> Scene::batches() const {
  std::array<size_t, kind_count> sizes = {shadows.size(),           quads.size(),
                                          paths.size(),             underlines.size(),
                                          monochrome_sprites.size(), subpixel_sprites.size(),
                                          polychrome_sprites.size(), surfaces.size()};
  std::array<size_t, kind_count> next{};
  auto order_at = [this](size_t kind, size_t i) -> DrawOrder {
    switch (kind) {
      case 0: return shadows[i].order;
      case 1: return quads[i].order;
      case 2: return paths[i].order;
      case 3: return underlines[i].order;
      case 4: return monochrome_sprites[i].order;
      case 5: return subpixel_sprites[i].order;
      case 6: return polychrome_sprites[i].order;
      default: return surfaces[i].order;
    }
  };
  auto texture_at = [this](size_t kind, size_t i) -> AtlasTextureId {
    switch (kind) {
      case 4: return monochrome_sprites[i].tile.texture_id;
      case 5: return subpixel_sprites[i].tile.texture_id;
      case 6: return polychrome_sprites[i].tile.texture_id;
      default: return {};
    }
  };
  // (order, kind) pairs compare lexicographically, so equal orders fall back to the kind order.
  using Key = std::pair<DrawOrder, size_t>;
  constexpr Key none{std::numeric_limits<DrawOrder>::max(), kind_count};

  std::vector<PrimitiveBatch> out;
  while (true) {
    Key first = none, second = none;
    for (size_t k = 0; k < kind_count; ++k) {
      if (next[k] >= sizes[k]) continue;
      Key key{order_at(k, next[k]), k};
      if (key < first) {
        second = first;
        first = key;
      } else if (key < second) {
        second = key;
      }
    }
    if (first == none) break;
    size_t kind = first.second;
    size_t start = next[kind];
    size_t end = start;
    bool sprite = kind >= 4 && kind <= 6;
    AtlasTextureId texture = texture_at(kind, start);
    while (end < sizes[kind] && Key{order_at(kind, end), kind} < second &&
           (!sprite || texture_at(kind, end) == texture)) {
      ++end;
    }
    next[kind] = end;
    out.push_back({static_cast<PrimitiveKind>(kind), start, end, sprite ? texture : AtlasTextureId{}});
  }
  return out;
}

std::string Scene::describe(const PrimitiveBatch& b) const {
  static constexpr const char* names[] = {"shadows",           "quads",           "paths",
                                          "underlines",        "monochrome sprites", "subpixel sprites",
                                          "polychrome sprites", "surfaces"};
  static constexpr const char* kinds[] = {"monochrome", "polychrome", "subpixel"};
  size_t k = static_cast<size_t>(b.kind);
  std::string text = fmt::format("{} ×{}", names[k], b.end - b.start);
  if (k >= 4 && k <= 6) {
    text += fmt::format(" (texture {}/{})", b.texture_id.index, kinds[static_cast<uint32_t>(b.texture_id.kind) % 3]);
  }
  return text;
}

size_t Scene::primitive_count() const {
  return shadows.size() + quads.size() + paths.size() + underlines.size() + monochrome_sprites.size() +
         subpixel_sprites.size() + polychrome_sprites.size() + surfaces.size();
}

}  // namespace vexa

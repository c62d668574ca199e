// The flexbox engine. One recursive function computes a node's border-box size for what is known
// of it and the room around it; with `place` it also places the children. Measurements (the flex
// basis, the automatic minimum, the hypothetical cross size) are cached per node, so each level
// measures its children a bounded number of times.
#include "vexa/layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace vexa {

// ---- what is kept from frame to frame -------------------------------------------------------------

// One subtree as the layout sees it: equal shapes are laid out alike in the same room. Children
// are the shapes kept for them (none for a child not displayed); a shape is used in every frame
// its parent is, so it is never dropped before a parent that points at it.
struct LayoutShape {
  // Which of the containing block's sizes the box's own lengths in percent take (padding, borders
  // and margins take its width on every side).
  struct ParentUse {
    bool width = false, height = false;
  };

  uint64_t hash = 0;
  BoxStyle style;
  float rem = 0;
  bool leaf = false;
  bool reads_height = true;
  std::string measure_key;
  std::vector<const LayoutShape*> children;
  ParentUse uses_parent;  // lengths in percent: answers hold for one containing block
  uint64_t last_used = 0;

  LayoutNode::Cache cache;
  std::optional<float> floor;  // of its width (see `LayoutNode::floor_width`), once worked out
  // The last placement of the children: for these inputs, where each child went.
  struct Placed {
    std::optional<float> known_w, known_h, parent_w, parent_h;
    AvailableSpace avail_w, avail_h;
    SizeF size, content_size;
    struct Child {
      PointF location;
      SizeF size;
      std::optional<LayoutNode::Placement> pending;
    };
    std::vector<Child> children;
  };
  std::optional<Placed> placed;
};

struct LayoutMemory::State {
  uint64_t frame = 1;
  std::unordered_multimap<uint64_t, std::unique_ptr<LayoutShape>> shapes;
};

LayoutMemory::LayoutMemory() : state_(std::make_unique<State>()) {}
LayoutMemory::~LayoutMemory() = default;
LayoutMemory::LayoutMemory(LayoutMemory&&) noexcept = default;
LayoutMemory& LayoutMemory::operator=(LayoutMemory&&) noexcept = default;

void LayoutMemory::start_frame() {
  State& st = *state_;
  // Kept: what the last frame used (this one is likely to be like it).
  std::erase_if(st.shapes, [&](const auto& entry) { return entry.second->last_used < st.frame; });
  ++st.frame;
}

size_t LayoutMemory::size() const { return state_->shapes.size(); }

namespace {

// ---- types ----------------------------------------------------------------------------------------

constexpr float infinity = std::numeric_limits<float>::infinity();

struct Inputs {
  std::optional<float> known_w, known_h;
  AvailableSpace avail_w, avail_h;
  std::optional<float> parent_w, parent_h;  // the containing block's inner size, for percentages
  bool place = false;
  // Only the width is asked (a row's basis and minimum, a column's item width, a grid's widest
  // item): a box whose width reads no height then works out nothing across it.
  bool width_only = false;
};

using Resolved = LayoutNode::Resolved;

// A vector lent from a per-thread pool: a layout pass nests one flex or grid call per level, and
// each level reuses the storage of the frames before instead of allocating its own.
template <class T>
class Scratch {
 public:
  Scratch() {
    auto& pool = spare();
    if (!pool.empty()) {
      items_ = std::move(pool.back());
      pool.pop_back();
    }
  }
  ~Scratch() {
    items_.clear();
    spare().push_back(std::move(items_));
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::vector<T>& operator*() { return items_; }

 private:
  static std::vector<std::vector<T>>& spare() {
    thread_local std::vector<std::vector<T>> pool;
    return pool;
  }
  std::vector<T> items_;
};

float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

float floor_of(LayoutNode& n);

Resolved resolve(LayoutNode& n, std::optional<float> pw, std::optional<float> ph) {
  if (n.resolved && (!n.resolved->uses_parent || (n.resolved->parent_w == pw && n.resolved->parent_h == ph))) {
    return n.resolved->resolved;
  }
  const Style& s = n.style;
  float rem = n.rem;
  auto r0 = [&](Length l, std::optional<float> parent) { return l.resolve(rem, parent).value_or(0.0f); };
  Resolved r;
  // Percent padding and margins take the containing block's width on every side, as in CSS.
  r.padding = {r0(s.padding.top, pw), r0(s.padding.right, pw), r0(s.padding.bottom, pw), r0(s.padding.left, pw)};
  r.border = {r0(s.border_widths.top, pw), r0(s.border_widths.right, pw), r0(s.border_widths.bottom, pw),
              r0(s.border_widths.left, pw)};
  r.margin = {r0(s.margin.top, pw), r0(s.margin.right, pw), r0(s.margin.bottom, pw), r0(s.margin.left, pw)};
  r.pb_w = r.padding.left + r.padding.right + r.border.left + r.border.right;
  r.pb_h = r.padding.top + r.padding.bottom + r.border.top + r.border.bottom;
  r.width = s.size.width.resolve(rem, pw);
  r.height = s.size.height.resolve(rem, ph);
  if (auto v = s.min_size.width.resolve(rem, pw)) {
    r.min_w = *v;
    r.min_w_auto = false;
  }
  if (auto v = s.min_size.height.resolve(rem, ph)) {
    r.min_h = *v;
    r.min_h_auto = false;
  }
  if (auto v = s.max_size.width.resolve(rem, pw)) r.max_w = *v;
  if (auto v = s.max_size.height.resolve(rem, ph)) r.max_h = *v;
  r.floor = floor_of(n);
  r.min_w = std::max({r.min_w, r.pb_w, r.floor});
  r.min_h = std::max(r.min_h, r.pb_h);
  if (r.width) r.width = clampf(*r.width, r.min_w, r.max_w);
  if (r.height) r.height = clampf(*r.height, r.min_h, r.max_h);
  auto relative = [](Length l) { return l.kind == Length::Kind::relative; };
  auto any_relative = [&](const Edges<Length>& e) {
    return relative(e.top) || relative(e.right) || relative(e.bottom) || relative(e.left);
  };
  bool uses_parent = any_relative(s.padding) || any_relative(s.border_widths) || any_relative(s.margin) ||
                     relative(s.size.width) || relative(s.size.height) || relative(s.min_size.width) ||
                     relative(s.min_size.height) || relative(s.max_size.width) || relative(s.max_size.height);
  n.resolved = LayoutNode::ResolvedFor{pw, ph, uses_parent, r};
  return r;
}

AvailableSpace shrink_space(AvailableSpace a, float by) {
  if (!a.is_definite()) return a;
  return AvailableSpace::definite(std::max(0.0f, a.value - by));
}

// ---- what a measurement made of the height room ---------------------------------------------------

// The room on the vertical axis matters to a measurement only where content overflows it (a column
// shrinks its items to fit) or a leaf reads it. While a node is measured this gathers the least
// room that keeps its answer, and whether the answer holds for this exact room only; a measured
// child whose room was the node's own less its padding and border passes its needs up.
struct HeightUse {
  float fits = -infinity;
  bool exact = false;
};
thread_local HeightUse height_use;        // of the measurement under way
thread_local HeightUse last_height_use;   // of the last child measurement that returned

// The least room R whose inside, R less `edges` as the layout works it out in floats, holds
// `content`: every room from R up gives the same answer, rounding included.
float least_room(float content, float edges) {
  if (content <= 0) return -infinity;
  float room = content + edges;
  while (std::max(0.0f, room - edges) < content) room = std::nextafter(room, infinity);
  return room;
}

// The content of the node's inside (its room less `edges`) must fit.
void needs_height(float content, float edges) {
  height_use.fits = std::max(height_use.fits, least_room(content, edges));
}
void needs_exact_height() { height_use.exact = true; }

// The child just measured was offered the node's own room less `edges`.
void inherit_height_use(float edges) {
  height_use.fits = std::max(height_use.fits, least_room(last_height_use.fits, edges));
  height_use.exact = height_use.exact || last_height_use.exact;
}

SizeF compute(LayoutNode& n, const Inputs& in);
bool width_ignores_height(LayoutNode& n);

SizeF measure(LayoutNode& n, const Inputs& in) {
  Inputs m = in;
  m.place = false;
  return compute(n, m);
}

void ensure_children(LayoutNode& n) {
  if (LazyChildren* lazy = n.lazy) {
    n.lazy = nullptr;
    lazy->prepare_children();
  }
  for (LayoutNode* c : n.children) c->memory = n.memory;
}

// ---- a node's shape -------------------------------------------------------------------------------

class Hasher {
 public:
  void add(uint64_t v) { h_ = (h_ ^ v) * 0x100000001b3ull + (h_ >> 29); }
  void add(float v) { add(static_cast<uint64_t>(std::bit_cast<uint32_t>(v))); }
  // A box style holds some twenty-five lengths: one step each, not two.
  void add(Length l) { add(static_cast<uint64_t>(l.kind) << 32 | std::bit_cast<uint32_t>(l.value)); }
  void add(const Edges<Length>& e) {
    add(e.top);
    add(e.right);
    add(e.bottom);
    add(e.left);
  }
  void add(const Size<Length>& s) {
    add(s.width);
    add(s.height);
  }
  void add(std::string_view text) {
    add(static_cast<uint64_t>(text.size()));
    add(static_cast<uint64_t>(std::hash<std::string_view>{}(text)));
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

// Equal box styles hash alike: every field is taken (a field left out only makes more of them
// share a bucket, where they are told apart by comparing).
uint64_t hash_of(const BoxStyle& s) {
  Hasher h;
  h.add(static_cast<uint64_t>(s.display) | static_cast<uint64_t>(s.position) << 8 |
        static_cast<uint64_t>(s.overflow_x) << 16 | static_cast<uint64_t>(s.overflow_y) << 24 |
        static_cast<uint64_t>(s.flex_direction) << 32 | static_cast<uint64_t>(s.flex_wrap) << 40 |
        static_cast<uint64_t>(s.align_items) << 48 | static_cast<uint64_t>(s.justify_content) << 56);
  h.add(static_cast<uint64_t>(s.align_self ? 1 + static_cast<int>(*s.align_self) : 0) |
        static_cast<uint64_t>(s.align_content) << 8 | static_cast<uint64_t>(s.grid_columns) << 16);
  h.add(s.flex_grow);
  h.add(s.flex_shrink);
  h.add(s.flex_basis);
  h.add(s.size);
  h.add(s.min_size);
  h.add(s.max_size);
  h.add(s.margin);
  h.add(s.padding);
  h.add(s.inset);
  h.add(s.gap);
  h.add(s.border_widths);
  return h.value();
}

using ParentUse = LayoutShape::ParentUse;
ParentUse uses_parent(const BoxStyle& s) {
  auto relative = [](Length l) { return l.kind == Length::Kind::relative; };
  auto any_relative = [&](const Edges<Length>& e) {
    return relative(e.top) || relative(e.right) || relative(e.bottom) || relative(e.left);
  };
  return {any_relative(s.padding) || any_relative(s.border_widths) || any_relative(s.margin) ||
              relative(s.size.width) || relative(s.min_size.width) || relative(s.max_size.width),
          relative(s.size.height) || relative(s.min_size.height) || relative(s.max_size.height)};
}

// The node's entry in its layout memory, found or made: what it is laid out from, compared in
// full. None without a memory, for a leaf without a key, or a box holding one.
LayoutShape* shape_of(LayoutNode& n) {
  if (n.shape || n.unkeyed || !n.memory) return n.shape;
  bool leaf = static_cast<bool>(n.measure);
  if (leaf && !n.measure_key) {
    n.unkeyed = true;
    return nullptr;
  }
  Hasher h;
  h.add(hash_of(n.style));
  h.add(n.rem);
  h.add(static_cast<uint64_t>(leaf) | static_cast<uint64_t>(n.measure_reads_height) << 1);
  Scratch<const LayoutShape*> child_storage;
  std::vector<const LayoutShape*>& children = *child_storage;
  if (leaf) {
    h.add(*n.measure_key);
  } else {
    ensure_children(n);
    for (LayoutNode* c : n.children) {
      // A child not displayed is laid out as nothing whatever it holds.
      const LayoutShape* cs = nullptr;
      if (c->style.display != Display::none) {
        cs = shape_of(*c);
        if (!cs) {
          n.unkeyed = true;
          return nullptr;
        }
      }
      children.push_back(cs);
      h.add(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cs)));
    }
  }
  LayoutMemory::State& memory = n.memory->state();
  auto [begin, end] = memory.shapes.equal_range(h.value());
  for (auto it = begin; it != end; ++it) {
    LayoutShape& shape = *it->second;
    const BoxStyle& style = n.style;
    if (shape.rem == n.rem && shape.leaf == leaf && shape.reads_height == n.measure_reads_height &&
        shape.style == style && shape.children == children && (!leaf || shape.measure_key == *n.measure_key)) {
      shape.last_used = memory.frame;
      n.shape = &shape;
      return n.shape;
    }
  }
  auto shape = std::make_unique<LayoutShape>();
  shape->hash = h.value();
  shape->style = n.style;
  shape->rem = n.rem;
  shape->leaf = leaf;
  shape->reads_height = n.measure_reads_height;
  if (leaf) shape->measure_key = *n.measure_key;
  shape->children = children;
  shape->uses_parent = uses_parent(n.style);
  shape->last_used = memory.frame;
  n.shape = shape.get();
  memory.shapes.emplace(h.value(), std::move(shape));
  return n.shape;
}

// ---- the floor of a width ------------------------------------------------------------------------

// A length that needs no containing block (a length in percent counts as nothing here).
float own_length(Length l, float rem) { return l.kind == Length::Kind::relative ? 0 : l.resolve(rem, std::nullopt).value_or(0); }

// The least width the node is ever given: its leaf's floor, or, for a box holding fitted figures,
// what their floors need side by side (a row that cannot wrap, a grid's fixed columns) or one above
// another, with the box's edges and the children's margins. Zero where nothing holds a floor, so
// boxes without fitted figures are laid out as before. A function of the node's shape: kept there.
float floor_of(LayoutNode& n) {
  if (n.floor) return *n.floor;
  const Style& s = n.style;
  if (s.display == Display::none) return *(n.floor = 0.0f);
  LayoutShape* shape = shape_of(n);
  if (shape && shape->floor) return *(n.floor = shape->floor);
  float floor = 0;
  if (n.measure) {
    if (n.floor_width) floor = n.floor_width();
  } else {
    ensure_children(n);
    const float rem = n.rem;
    const bool grid = s.display == Display::grid;
    const bool fixed_columns = grid && s.grid_columns > 1 && s.flex_wrap != FlexWrap::wrap;
    const bool side_by_side = s.display == Display::flex && s.flex_direction == FlexDirection::row && s.flex_wrap == FlexWrap::no_wrap;
    size_t count = 0;
    float widest = 0;
    float sum = 0;
    for (LayoutNode* c : n.children) {
      if (c->style.display == Display::none || c->style.position == Position::absolute) continue;
      ++count;
      float f = floor_of(*c);
      if (f <= 0) continue;
      f += own_length(c->style.margin.left, c->rem) + own_length(c->style.margin.right, c->rem);
      widest = std::max(widest, f);
      sum += f;
    }
    const float gap = own_length(s.gap.width, rem);
    if (widest > 0 && side_by_side) {
      floor = sum + gap * static_cast<float>(count - 1);
    } else if (widest > 0 && fixed_columns) {
      const auto columns = static_cast<float>(s.grid_columns);
      floor = widest * columns + gap * (columns - 1);
    } else {
      floor = widest;
    }
    if (floor > 0) {
      floor += own_length(s.padding.left, rem) + own_length(s.padding.right, rem) + own_length(s.border_widths.left, rem) +
               own_length(s.border_widths.right, rem);
    }
  }
  if (shape) shape->floor = floor;
  return *(n.floor = floor);
}

// The child's size now; its insides when it is drawn.
SizeF place_later(LayoutNode& child, const Inputs& p) {
  SizeF size = measure(child, p);
  child.pending = LayoutNode::Placement{size.width, size.height, p.parent_w, p.parent_h};
  return size;
}

// ---- flex and block -------------------------------------------------------------------------------

struct Item {
  LayoutNode* node;
  Resolved r;
  float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
  float base = 0;
  float min_main = 0, max_main = infinity, min_cross = 0, max_cross = infinity;
  float hypothetical = 0;
  float target = 0;
  bool frozen = false;
  float grow = 0, shrink = 0;
  std::optional<float> style_cross;
  float cross = 0;
  Align align = Align::stretch;
  float main_pos = 0, cross_pos = 0;
  // The automatic minimum, when it is left until a line must shrink: what is known of the cross
  // size to measure it with.
  bool min_deferred = false;
  std::optional<float> cross_known;
  float outer_main() const { return target + margin_main_start + margin_main_end; }
  float outer_cross() const { return cross + margin_cross_start + margin_cross_end; }
};

struct Line {
  size_t begin = 0, end = 0;
  float cross = 0;
  float cross_pos = 0;
};

SizeF layout_flex(LayoutNode& n, const Resolved& cr, std::optional<float> kw, std::optional<float> kh,
                  const Inputs& in, bool block) {
  ensure_children(n);
  const Style& s = n.style;
  bool row = !block && s.flex_direction == FlexDirection::row;
  auto main_of = [&](float w, float h) { return row ? w : h; };
  auto cross_of = [&](float w, float h) { return row ? h : w; };

  // Inner (content-box) sizes where known.
  std::optional<float> inner_w = kw ? std::optional<float>(std::max(0.0f, *kw - cr.pb_w)) : std::nullopt;
  std::optional<float> inner_h = kh ? std::optional<float>(std::max(0.0f, *kh - cr.pb_h)) : std::nullopt;
  AvailableSpace avail_w = inner_w ? AvailableSpace::definite(*inner_w) : shrink_space(in.avail_w, cr.pb_w);
  AvailableSpace avail_h = inner_h ? AvailableSpace::definite(*inner_h) : shrink_space(in.avail_h, cr.pb_h);
  std::optional<float> inner_main = row ? inner_w : inner_h;
  std::optional<float> inner_cross = row ? inner_h : inner_w;
  AvailableSpace avail_main = row ? avail_w : avail_h;
  AvailableSpace avail_cross = row ? avail_h : avail_w;

  float gap_w = s.gap.width.resolve(n.rem, inner_w).value_or(0);
  float gap_h = s.gap.height.resolve(n.rem, inner_h).value_or(0);
  float gap_main = block ? 0 : (row ? gap_w : gap_h);
  float gap_cross = row ? gap_h : gap_w;

  // The children's height room is this node's own less its edges unless its height is known.
  bool room_from_own = !inner_h && in.avail_h.is_definite();
  auto measured = [&](LayoutNode& c, const Inputs& m) {
    SizeF size = measure(c, m);
    if (room_from_own && m.avail_h == avail_h) inherit_height_use(cr.pb_h);
    return size;
  };
  // The child's main size for `main_space`, with what is known of its cross size.
  auto measure_main = [&](LayoutNode& c, std::optional<float> cross_known, AvailableSpace main_space) {
    Inputs m;
    m.parent_w = inner_w;
    m.parent_h = inner_h;
    if (row) {
      m.known_h = cross_known;
      m.avail_w = main_space;
      m.avail_h = cross_known ? AvailableSpace::definite(*cross_known) : avail_cross;
      m.width_only = true;
      return measured(c, m).width;
    }
    m.known_w = cross_known;
    m.avail_w = cross_known ? AvailableSpace::definite(*cross_known) : avail_cross;
    m.avail_h = main_space;
    return measured(c, m).height;
  };
  // The content's min-content size (capped by the item's maximum), zero for items that clip
  // their overflow on the main axis.
  auto automatic_minimum = [&](const Item& it) {
    Overflow ov = row ? it.node->style.overflow_x : it.node->style.overflow_y;
    if (ov != Overflow::visible) return 0.0f;
    return std::min(measure_main(*it.node, it.cross_known, AvailableSpace::min_content()), it.max_main);
  };

  // Only its width asked (never known then) of a column whose items' widths read no height: its
  // widest item's, each item's own width or measured for its width alone, none of their heights.
  if (in.width_only && !row) {
    float widest = 0;
    for (LayoutNode* c : n.children) {
      if (c->style.display == Display::none || c->style.position == Position::absolute) continue;
      Resolved r = resolve(*c, inner_w, inner_h);
      float cross;
      if (r.width) {
        cross = *r.width;
      } else {
        Inputs m;
        m.parent_w = inner_w;
        m.parent_h = inner_h;
        m.avail_w = avail_cross;
        m.avail_h = AvailableSpace::max_content();
        m.width_only = true;
        cross = clampf(measure(*c, m).width, r.min_w, r.max_w);
      }
      widest = std::max(widest, cross + r.margin.left + r.margin.right);
    }
    return {clampf(widest + cr.pb_w, cr.min_w, cr.max_w), 0};
  }

  // ---- items and their flex base sizes ----
  Scratch<Item> item_storage;
  std::vector<Item>& items = *item_storage;
  items.reserve(n.children.size());
  for (LayoutNode* c : n.children) {
    if (c->style.display == Display::none || c->style.position == Position::absolute) continue;
    Item it;
    it.node = c;
    it.r = resolve(*c, inner_w, inner_h);
    const Resolved& r = it.r;
    it.margin_main_start = row ? r.margin.left : r.margin.top;
    it.margin_main_end = row ? r.margin.right : r.margin.bottom;
    it.margin_cross_start = row ? r.margin.top : r.margin.left;
    it.margin_cross_end = row ? r.margin.bottom : r.margin.right;
    it.grow = block ? 0 : c->style.flex_grow;
    it.shrink = block ? 0 : c->style.flex_shrink;
    it.align = block ? Align::stretch : c->style.align_self.value_or(s.align_items);
    it.min_cross = row ? r.min_h : r.min_w;
    it.max_cross = row ? r.max_h : r.max_w;
    it.max_main = row ? r.max_w : r.max_h;
    std::optional<float> style_main = row ? r.width : r.height;
    it.style_cross = row ? r.height : r.width;

    // What is known of the cross size before flexing: its own, or the stretched line of a
    // single-line container whose cross size is known.
    std::optional<float> cross_known = it.style_cross;
    if (!cross_known && it.align == Align::stretch && inner_cross && (block || s.flex_wrap == FlexWrap::no_wrap)) {
      cross_known = clampf(*inner_cross - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
    }
    it.cross_known = cross_known;
    std::optional<float> basis = c->style.flex_basis.resolve(c->rem, inner_main);
    // Asked its least width, a row is as wide as its items' least widths, whatever their bases (as
    // in CSS).
    const bool least_row = row && avail_main.kind == AvailableSpace::Kind::min_content;
    if (block || least_row) basis = std::nullopt;
    if (!basis) basis = style_main;
    bool content_basis = !basis;
    if (basis) {
      it.base = *basis;
    } else if (row) {
      it.base = measure_main(*c, cross_known, least_row ? AvailableSpace::min_content() : AvailableSpace::max_content());
    } else {
      it.base = measure_main(*c, cross_known, avail_main);
    }
    it.base = std::max(it.base, row ? r.pb_w : r.pb_h);

    // The automatic minimum size. A basis measured from the content at its widest (a row's
    // max-content width, a column's height without a definite room to fit) is never below the
    // content's minimum, so the minimum matters only once a line must shrink: it is measured then.
    bool min_auto = row ? r.min_w_auto : r.min_h_auto;
    float explicit_min = row ? r.min_w : r.min_h;
    it.min_main = explicit_min;
    if (min_auto && !block && it.shrink > 0) {
      if (content_basis && (row || !avail_main.is_definite())) {
        it.min_deferred = true;
      } else {
        float auto_min = automatic_minimum(it);
        if (style_main) auto_min = std::min(auto_min, *style_main);
        it.min_main = std::max(explicit_min, auto_min);
      }
    }
    it.hypothetical = clampf(it.base, it.min_main, it.max_main);
    it.target = it.hypothetical;
    items.push_back(std::move(it));
  }

  // ---- lines ----
  Scratch<Line> line_storage;
  std::vector<Line>& lines = *line_storage;
  bool wrap = !block && s.flex_wrap == FlexWrap::wrap;
  bool beside_or_under = !block && row && s.flex_wrap == FlexWrap::beside_or_under;
  float line_limit = inner_main ? *inner_main : (avail_main.is_definite() ? avail_main.value : infinity);
  if (wrap && !row && room_from_own) needs_exact_height();
  if (!wrap || items.empty()) {
    lines.push_back({0, items.size()});
  } else {
    size_t begin = 0;
    float used = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      float outer = items[i].hypothetical + items[i].margin_main_start + items[i].margin_main_end;
      if (i > begin && used + gap_main + outer > line_limit + 0.01f) {
        lines.push_back({begin, i});
        begin = i;
        used = outer;
      } else {
        used += (i > begin ? gap_main : 0) + outer;
      }
    }
    lines.push_back({begin, items.size()});
  }

  // ---- flexible lengths ----
  float content_main = 0;
  auto flex_lines = [&] {
    content_main = 0;
    for (auto& line : lines) {
      size_t count = line.end - line.begin;
      float gaps = count > 1 ? gap_main * static_cast<float>(count - 1) : 0;
      float hyp_sum = 0;
      for (size_t i = line.begin; i < line.end; ++i) {
        hyp_sum += items[i].hypothetical + items[i].margin_main_start + items[i].margin_main_end;
      }
      std::optional<float> space = inner_main;
      if (!space && avail_main.is_definite() && hyp_sum + gaps > avail_main.value) space = avail_main.value;
      if (!row && room_from_own) {
        if (space) needs_exact_height();
        else needs_height(hyp_sum + gaps, cr.pb_h);
      }
      if (space && count > 0) {
        bool growing = hyp_sum + gaps < *space;
        if (!growing) {
          for (size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            if (!it.min_deferred) continue;
            it.min_deferred = false;
            it.min_main = std::max(it.min_main, automatic_minimum(it));
          }
        }
        for (size_t i = line.begin; i < line.end; ++i) {
          Item& it = items[i];
          it.target = it.hypothetical;
          float factor = growing ? it.grow : it.shrink;
          it.frozen = factor == 0 || (growing && it.base > it.hypothetical) || (!growing && it.base < it.hypothetical);
        }
        for (int round = 0; round < 32; ++round) {
          float used = gaps;
          float factors = 0, scaled = 0;
          bool any = false;
          for (size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            if (it.frozen) {
              used += it.target + it.margin_main_start + it.margin_main_end;
            } else {
              any = true;
              used += it.base + it.margin_main_start + it.margin_main_end;
              factors += growing ? it.grow : it.shrink;
              scaled += it.shrink * it.base;
            }
          }
          if (!any) break;
          float free = *space - used;
          float violation = 0;
          for (size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            if (it.frozen) continue;
            float t;
            if (growing) {
              float share = factors < 1 ? free * it.grow : free * it.grow / factors;
              t = it.base + share;
            } else {
              t = scaled > 0 ? it.base + free * (it.shrink * it.base) / scaled : it.base;
            }
            float c = clampf(t, it.min_main, it.max_main);
            violation += c - t;
            it.target = c;
          }
          bool done = true;
          for (size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            if (it.frozen) continue;
            float t = it.target;
            bool at_min = t <= it.min_main + 1e-4f;
            bool at_max = t >= it.max_main - 1e-4f;
            if (std::abs(violation) < 1e-4f || (violation > 0 && at_min) || (violation < 0 && at_max)) {
              it.frozen = true;
            } else {
              done = false;
            }
          }
          if (done) break;
        }
      }
      float line_main = gaps;
      for (size_t i = line.begin; i < line.end; ++i) line_main += items[i].outer_main();
      content_main = std::max(content_main, line_main);
    }
  };
  flex_lines();
  if (beside_or_under && lines.size() == 1 && items.size() > 1) {
    // Beside while every item keeps at least its least size on the line and the line fits; else
    // each on a line of its own (as when asked for the content's least width).
    bool beside = avail_main.kind != AvailableSpace::Kind::min_content && content_main <= line_limit + 0.01f;
    for (size_t i = 0; i < items.size() && beside; ++i) {
      const Item& it = items[i];
      float least = std::min(measure_main(*it.node, it.cross_known, AvailableSpace::min_content()), it.max_main);
      beside = it.target + 0.01f >= least;
    }
    if (!beside) {
      lines.clear();
      for (size_t i = 0; i < items.size(); ++i) {
        lines.push_back({i, i + 1});
        // On a line of its own an item takes no more than the line: what it holds gives way there.
        Item& it = items[i];
        if (it.min_deferred) {
          it.min_deferred = false;
          it.min_main = std::max(it.min_main, automatic_minimum(it));
        }
        if (line_limit < infinity) {
          it.min_main = std::min(it.min_main, std::max(0.0f, line_limit - it.margin_main_start - it.margin_main_end));
          it.hypothetical = clampf(it.base, it.min_main, it.max_main);
        }
      }
      flex_lines();
    }
  }
  if (in.width_only) return {clampf(content_main + cr.pb_w, cr.min_w, cr.max_w), 0};

  // ---- cross sizes ----
  for (auto& it : items) {
    if (it.style_cross) {
      it.cross = *it.style_cross;
      continue;
    }
    Inputs m;
    m.parent_w = inner_w;
    m.parent_h = inner_h;
    if (row) {
      m.known_w = it.target;
      m.avail_w = AvailableSpace::definite(it.target);
      m.avail_h = avail_cross;
      it.cross = clampf(measured(*it.node, m).height, it.min_cross, it.max_cross);
    } else {
      m.known_h = it.target;
      m.avail_h = AvailableSpace::definite(it.target);
      m.avail_w = avail_cross;
      if (it.align == Align::stretch && inner_cross && (block || !wrap)) {
        it.cross = clampf(*inner_cross - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
      } else {
        m.width_only = true;
        it.cross = clampf(measured(*it.node, m).width, it.min_cross, it.max_cross);
      }
    }
  }
  float content_cross = 0;
  for (size_t li = 0; li < lines.size(); ++li) {
    Line& line = lines[li];
    float c = 0;
    for (size_t i = line.begin; i < line.end; ++i) c = std::max(c, items[i].outer_cross());
    if (lines.size() == 1 && inner_cross) c = *inner_cross;
    line.cross = c;
    content_cross += c + (li > 0 ? gap_cross : 0);
  }
  for (auto& line : lines) {
    for (size_t i = line.begin; i < line.end; ++i) {
      Item& it = items[i];
      if (it.align == Align::stretch && !it.style_cross) {
        it.cross = clampf(line.cross - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
      }
    }
  }

  // ---- container size ----
  float w = kw ? *kw : 0, h = kh ? *kh : 0;
  float final_main_inner, final_cross_inner;
  if (row) {
    if (!kw) w = clampf(content_main + cr.pb_w, cr.min_w, cr.max_w);
    if (!kh) h = clampf(content_cross + cr.pb_h, cr.min_h, cr.max_h);
  } else {
    if (!kh) h = clampf(content_main + cr.pb_h, cr.min_h, cr.max_h);
    if (!kw) w = clampf(content_cross + cr.pb_w, cr.min_w, cr.max_w);
  }
  final_main_inner = std::max(0.0f, main_of(w - cr.pb_w, h - cr.pb_h));
  final_cross_inner = std::max(0.0f, cross_of(w - cr.pb_w, h - cr.pb_h));
  if (!in.place) return {w, h};

  // ---- positions ----
  float line_offset = 0;
  float cross_free = final_cross_inner - content_cross;
  if (lines.size() > 1 && cross_free > 0) {
    if (s.align_content == Align::center) line_offset = cross_free / 2;
    else if (s.align_content == Align::end) line_offset = cross_free;
  }
  if (lines.size() == 1) lines[0].cross = final_cross_inner;
  float cross_cursor = line_offset;
  for (auto& line : lines) {
    line.cross_pos = cross_cursor;
    cross_cursor += line.cross + gap_cross;
    size_t count = line.end - line.begin;
    float used = count > 1 ? gap_main * static_cast<float>(count - 1) : 0;
    for (size_t i = line.begin; i < line.end; ++i) used += items[i].outer_main();
    float free = final_main_inner - used;
    float start = 0, between = gap_main;
    switch (block ? Justify::start : s.justify_content) {
      case Justify::end: start = free; break;
      case Justify::center: start = free / 2; break;
      case Justify::space_between:
        if (count > 1 && free > 0) between += free / static_cast<float>(count - 1);
        break;
      case Justify::space_around:
        if (count > 0 && free > 0) {
          start = free / static_cast<float>(count) / 2;
          between += free / static_cast<float>(count);
        }
        break;
      default: break;
    }
    float cursor = start;
    for (size_t i = line.begin; i < line.end; ++i) {
      Item& it = items[i];
      it.main_pos = cursor + it.margin_main_start;
      cursor += it.outer_main() + between;
      float slack = line.cross - it.outer_cross();
      float off = 0;
      if (it.align == Align::center) off = slack / 2;
      else if (it.align == Align::end) off = slack;
      it.cross_pos = line.cross_pos + off + it.margin_cross_start;
    }
  }

  float origin_x = cr.border.left + cr.padding.left;
  float origin_y = cr.border.top + cr.padding.top;
  SizeF extent{0, 0};
  for (auto& it : items) {
    float iw = row ? it.target : it.cross;
    float ih = row ? it.cross : it.target;
    Inputs p;
    p.known_w = iw;
    p.known_h = ih;
    p.avail_w = AvailableSpace::definite(iw);
    p.avail_h = AvailableSpace::definite(ih);
    p.parent_w = w - cr.pb_w;
    p.parent_h = h - cr.pb_h;
    SizeF got = place_later(*it.node, p);
    float x = row ? it.main_pos : it.cross_pos;
    float y = row ? it.cross_pos : it.main_pos;
    it.node->location = {origin_x + x, origin_y + y};
    it.node->size = got;
    extent.width = std::max(extent.width, x + got.width + it.r.margin.right);
    extent.height = std::max(extent.height, y + got.height + it.r.margin.bottom);
  }
  n.content_size = {extent.width + cr.padding.left + cr.padding.right,
                    extent.height + cr.padding.top + cr.padding.bottom};
  return {w, h};
}

// ---- grid -----------------------------------------------------------------------------------------

SizeF layout_grid(LayoutNode& n, const Resolved& cr, std::optional<float> kw, std::optional<float> kh,
                  const Inputs& in) {
  ensure_children(n);
  const Style& s = n.style;
  size_t columns = std::max<size_t>(1, s.grid_columns);
  // A wrapping grid takes fewer columns when its items do not fit them.
  const bool wraps = s.flex_wrap == FlexWrap::wrap;
  std::optional<float> inner_w = kw ? std::optional<float>(std::max(0.0f, *kw - cr.pb_w)) : std::nullopt;
  std::optional<float> inner_h = kh ? std::optional<float>(std::max(0.0f, *kh - cr.pb_h)) : std::nullopt;
  float gap_x = s.gap.width.resolve(n.rem, inner_w).value_or(0);
  float gap_y = s.gap.height.resolve(n.rem, inner_h).value_or(0);

  Scratch<LayoutNode*> item_storage;
  std::vector<LayoutNode*>& items = *item_storage;
  for (LayoutNode* c : n.children) {
    if (c->style.display != Display::none && c->style.position != Position::absolute) items.push_back(c);
  }
  float width_for_columns;
  if (inner_w) {
    width_for_columns = *inner_w;
  } else if (in.avail_w.is_definite()) {
    width_for_columns = std::max(0.0f, in.avail_w.value - cr.pb_w);
  } else {
    float widest = 0;
    for (auto* c : items) {
      Inputs m;
      m.avail_w = in.avail_w;
      m.avail_h = AvailableSpace::max_content();
      m.width_only = true;
      widest = std::max(widest, measure(*c, m).width);
    }
    // A wrapping grid's least width is one column's.
    if (wraps && in.avail_w.kind == AvailableSpace::Kind::min_content) columns = 1;
    width_for_columns = widest * static_cast<float>(columns) + gap_x * static_cast<float>(columns - 1);
  }
  if (wraps && columns > 1 && (inner_w || in.avail_w.is_definite())) {
    // Fewer columns, in rows as even as they go, until the widest item's least width fits one.
    float least = 0;
    for (auto* c : items) {
      Inputs m;
      m.avail_w = AvailableSpace::min_content();
      m.avail_h = AvailableSpace::max_content();
      m.width_only = true;
      least = std::max(least, measure(*c, m).width);
    }
    auto column_width = [&](size_t count) {
      return (width_for_columns - gap_x * static_cast<float>(count - 1)) / static_cast<float>(count);
    };
    for (size_t rows = 2; columns > 1 && column_width(columns) + 0.01f < least; ++rows) {
      columns = std::max<size_t>(1, (items.size() + rows - 1) / rows);
    }
  }
  if (in.width_only) return {clampf(width_for_columns + cr.pb_w, cr.min_w, cr.max_w), 0};
  float col_w = std::max(0.0f, (width_for_columns - gap_x * static_cast<float>(columns - 1)) / static_cast<float>(columns));

  Scratch<float> row_storage;
  std::vector<float>& row_heights = *row_storage;
  Scratch<Resolved> resolved_storage;
  std::vector<Resolved>& rs = *resolved_storage;
  rs.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    LayoutNode* c = items[i];
    rs.push_back(resolve(*c, col_w, inner_h));
    const Resolved& r = rs.back();
    float w = std::max(0.0f, col_w - r.margin.left - r.margin.right);
    Inputs m;
    m.known_w = r.width.value_or(w);
    m.avail_w = AvailableSpace::definite(w);
    m.avail_h = AvailableSpace::max_content();
    m.parent_w = col_w;
    float h = measure(*c, m).height + r.margin.top + r.margin.bottom;
    size_t row = i / columns;
    if (row_heights.size() <= row) row_heights.push_back(0);
    row_heights[row] = std::max(row_heights[row], h);
  }
  float content_h = 0;
  for (size_t r = 0; r < row_heights.size(); ++r) content_h += row_heights[r] + (r > 0 ? gap_y : 0);
  float w = kw ? *kw : clampf(width_for_columns + cr.pb_w, cr.min_w, cr.max_w);
  float h = kh ? *kh : clampf(content_h + cr.pb_h, cr.min_h, cr.max_h);
  if (!in.place) return {w, h};

  float origin_x = cr.border.left + cr.padding.left;
  float origin_y = cr.border.top + cr.padding.top;
  float y = 0;
  for (size_t row = 0; row < row_heights.size(); ++row) {
    for (size_t col = 0; col < columns; ++col) {
      size_t i = row * columns + col;
      if (i >= items.size()) break;
      LayoutNode* c = items[i];
      const Resolved& r = rs[i];
      float iw = r.width.value_or(std::max(0.0f, col_w - r.margin.left - r.margin.right));
      float ih = r.height.value_or(std::max(0.0f, row_heights[row] - r.margin.top - r.margin.bottom));
      Inputs p;
      p.known_w = iw;
      p.known_h = ih;
      p.avail_w = AvailableSpace::definite(iw);
      p.avail_h = AvailableSpace::definite(ih);
      p.parent_w = col_w;
      p.parent_h = row_heights[row];
      c->size = place_later(*c, p);
      c->location = {origin_x + static_cast<float>(col) * (col_w + gap_x) + r.margin.left, origin_y + y + r.margin.top};
    }
    y += row_heights[row] + gap_y;
  }
  n.content_size = {width_for_columns + cr.padding.left + cr.padding.right,
                    content_h + cr.padding.top + cr.padding.bottom};
  return {w, h};
}

// ---- absolute children ----------------------------------------------------------------------------

void place_absolute(LayoutNode& n, const Resolved& cr, SizeF size) {
  ensure_children(n);
  float pad_w = std::max(0.0f, size.width - cr.border.left - cr.border.right);
  float pad_h = std::max(0.0f, size.height - cr.border.top - cr.border.bottom);
  for (LayoutNode* c : n.children) {
    if (c->style.display == Display::none || c->style.position != Position::absolute) continue;
    Resolved r = resolve(*c, pad_w, pad_h);
    auto inset = [&](Length l, float parent) { return l.resolve(c->rem, parent); };
    auto l = inset(c->style.inset.left, pad_w), rt = inset(c->style.inset.right, pad_w);
    auto t = inset(c->style.inset.top, pad_h), b = inset(c->style.inset.bottom, pad_h);
    std::optional<float> w = r.width, h = r.height;
    if (!w && l && rt) w = std::max(0.0f, pad_w - *l - *rt - r.margin.left - r.margin.right);
    if (!h && t && b) h = std::max(0.0f, pad_h - *t - *b - r.margin.top - r.margin.bottom);
    if (w) w = clampf(*w, r.min_w, r.max_w);
    if (h) h = clampf(*h, r.min_h, r.max_h);
    Inputs p;
    p.known_w = w;
    p.known_h = h;
    p.avail_w = AvailableSpace::definite(std::max(0.0f, pad_w - l.value_or(0) - rt.value_or(0)));
    p.avail_h = AvailableSpace::definite(std::max(0.0f, pad_h - t.value_or(0) - b.value_or(0)));
    p.parent_w = pad_w;
    p.parent_h = pad_h;
    SizeF got = measure(*c, p);
    p.known_w = got.width;
    p.known_h = got.height;
    got = place_later(*c, p);
    float x = l ? *l + r.margin.left
                : (rt ? pad_w - *rt - got.width - r.margin.right : cr.padding.left + r.margin.left);
    float y = t ? *t + r.margin.top : (b ? pad_h - *b - got.height - r.margin.bottom : cr.padding.top + r.margin.top);
    c->location = {cr.border.left + x, cr.border.top + y};
    c->size = got;
  }
}

// ---- one node -------------------------------------------------------------------------------------

SizeF compute_uncached(LayoutNode& n, const Inputs& in) {
  if (n.style.display == Display::none) return {0, 0};
  Resolved r = resolve(n, in.parent_w, in.parent_h);
  std::optional<float> kw = in.known_w ? in.known_w : r.width;
  std::optional<float> kh = in.known_h ? in.known_h : r.height;
  // Its floor holds whatever width it is given (a grid's column, an absolute box's insets).
  if (kw) kw = std::max({*kw, r.pb_w, r.floor});
  if (kh) kh = std::max(*kh, r.pb_h);

  SizeF size;
  if (n.measure) {
    if (kw && kh) {
      size = {*kw, *kh};
    } else {
      std::optional<float> cw = kw ? std::optional<float>(*kw - r.pb_w) : std::nullopt;
      std::optional<float> ch = kh ? std::optional<float>(*kh - r.pb_h) : std::nullopt;
      AvailableSpace aw = cw ? AvailableSpace::definite(*cw) : shrink_space(in.avail_w, r.pb_w);
      AvailableSpace ah = ch ? AvailableSpace::definite(*ch) : shrink_space(in.avail_h, r.pb_h);
      if (n.measure_reads_height && !ch && in.avail_h.is_definite()) needs_exact_height();
      n.measured_at_own_width = false;
      SizeF content = n.measure(cw, ch, aw, ah);
      size = {kw ? *kw : clampf(content.width + r.pb_w, r.min_w, r.max_w),
              kh ? *kh : clampf(content.height + r.pb_h, r.min_h, r.max_h)};
    }
    n.content_size = size;
  } else if (kw && (kh || in.width_only) && !in.place) {
    // Known, or all that is asked: a width only is asked of layouts without one.
    return {*kw, kh.value_or(0)};
  } else if (n.style.display == Display::grid) {
    size = layout_grid(n, r, kw, kh, in);
  } else {
    size = layout_flex(n, r, kw, kh, in, n.style.display == Display::block);
  }
  if (in.place) place_absolute(n, r, size);
  return size;
}

SizeF place(LayoutNode& n, const Inputs& in);

// Whether the node's border-box width is the same whatever height it is given or offered: no leaf
// in its flow reads its height, and no column breaks into lines by height (a grid's columns take
// the room across only). Its width then never follows from its height, nor its items' widths from
// theirs.
bool width_ignores_height(LayoutNode& n) {
  if (n.width_ignores_height) return *n.width_ignores_height;
  bool ignores = true;
  if (n.measure) {
    ignores = !n.measure_reads_height;
  } else if (n.style.display == Display::flex && n.style.flex_direction == FlexDirection::column &&
             n.style.flex_wrap == FlexWrap::wrap) {
    ignores = false;
  } else if (n.style.display != Display::grid && n.style.display != Display::none) {
    ensure_children(n);
    for (LayoutNode* c : n.children) {
      if (c->style.display == Display::none || c->style.position == Position::absolute) continue;
      if (!width_ignores_height(*c)) {
        ignores = false;
        break;
      }
    }
  }
  n.width_ignores_height = ignores;
  return ignores;
}

// A leaf blind to its height asked again in other words: given as its width the width an answer
// was laid out at, or offered a room at least as wide as its answer for the widest room, where the
// leaf says it answers the same. Its box adds nothing across (no padding, border or width limits),
// so the leaf is asked exactly what it answered before.
std::optional<SizeF> leaf_answer_in_other_words(LayoutNode& n, const Inputs& in, const LayoutNode::Cache& cache,
                                                std::optional<float> parent_w, std::optional<float> parent_h) {
  bool wider_room = !in.known_w && in.avail_w.is_definite() && n.measure_same_in_wider_room;
  if (!in.known_w && !wider_room) return std::nullopt;
  const Resolved& r = resolve(n, in.parent_w, in.parent_h);
  // A floor alone changes nothing here: every answer kept already holds it.
  if (r.pb_w != 0 || r.min_w != r.floor || r.max_w != infinity) return std::nullopt;
  for (size_t i = 0; i < cache.size; ++i) {
    const auto& e = cache.entries[i];
    if (e.known_w || e.known_h != in.known_h || e.parent_w != parent_w || e.parent_h != parent_h) continue;
    if (in.known_w && e.at_own_width && *in.known_w == e.result.width) return SizeF{*in.known_w, e.result.height};
    if (wider_room && e.avail_w.kind == AvailableSpace::Kind::max_content && in.avail_w.value >= e.result.width) {
      return e.result;
    }
  }
  return std::nullopt;
}

SizeF compute(LayoutNode& n, const Inputs& in) {
  if (in.place) {
    last_height_use = {};
    return place(n, in);
  }
  // A size known on both axes is answered without measuring: it need not take a cache entry.
  if (in.known_w && in.known_h) {
    last_height_use = {};
    return compute_uncached(n, in);
  }
  if (in.width_only && (n.measure || !width_ignores_height(n))) {
    // Laid out whole: a leaf measures at once, and a box whose width reads a height needs it.
    Inputs whole = in;
    whole.width_only = false;
    return compute(n, whole);
  }
  bool height_blind = n.measure && !n.measure_reads_height;
  if (height_blind && in.known_h) {
    // A leaf blind to its height is as wide whatever height it is given: measured once for its width.
    Inputs width_only = in;
    width_only.known_h.reset();
    SizeF size = compute(n, width_only);
    float edges = resolve(n, in.parent_w, in.parent_h).pb_h;
    return {size.width, std::max(*in.known_h, edges)};
  }
  if (n.style.display == Display::none) {
    last_height_use = {};
    return {0, 0};
  }
  // A leaf blind to its height answers the same for every room on that axis.
  AvailableSpace avail_h = height_blind ? AvailableSpace::max_content() : in.avail_h;
  LayoutShape* shape = shape_of(n);
  if (!shape && !n.cache) n.cache = std::make_unique<LayoutNode::Cache>();
  LayoutNode::Cache& cache = shape ? shape->cache : *n.cache;
  // Lengths in percent make the answer one for its containing block only.
  ParentUse by_parent = shape ? shape->uses_parent : uses_parent(n.style);
  std::optional<float> parent_w = by_parent.width ? in.parent_w : std::nullopt;
  std::optional<float> parent_h = by_parent.height ? in.parent_h : std::nullopt;
  for (size_t i = 0; i < cache.size && !in.width_only; ++i) {
    const auto& e = cache.entries[i];
    if (e.known_w != in.known_w || e.known_h != in.known_h || e.avail_w != in.avail_w) continue;
    if (e.parent_w != parent_w || e.parent_h != parent_h || e.width_only) continue;
    // A room as high as the content allows never makes it overflow either.
    bool room_fits = !e.needs_exact_height && e.avail_h.is_definite() &&
                     (!avail_h.is_definite() || avail_h.value >= e.fits_height);
    if (e.avail_h == avail_h || room_fits) {
      last_height_use = {e.fits_height, e.needs_exact_height};
      return e.result;
    }
  }
  // A box whose width reads no height, asked only its width or given its height (a column asks
  // its item's width for the height the item answered): as wide as any answer for the same width
  // inputs, as high as given.
  if ((in.width_only || in.known_h) && !n.measure && width_ignores_height(n)) {
    for (size_t i = 0; i < cache.size; ++i) {
      const auto& e = cache.entries[i];
      if (e.known_w != in.known_w || e.avail_w != in.avail_w || e.parent_w != parent_w) continue;
      last_height_use = {};
      if (in.width_only) return {e.result.width, 0};
      return {e.result.width, std::max(*in.known_h, resolve(n, in.parent_w, in.parent_h).pb_h)};
    }
  }
  if (height_blind) {
    if (auto same = leaf_answer_in_other_words(n, in, cache, parent_w, parent_h)) {
      last_height_use = {};
      return *same;
    }
  }
  HeightUse outer = std::exchange(height_use, HeightUse{});
  n.measured_at_own_width = false;
  SizeF result = compute_uncached(n, in);
  HeightUse own = std::exchange(height_use, outer);
  // An answer of its width alone holds for every height room.
  if (in.width_only) own = {};
  last_height_use = own;
  if (n.measurements < UINT16_MAX) ++n.measurements;
  cache.entries[cache.next] = {in.known_w, in.known_h, in.avail_w, avail_h,
                               parent_w,  parent_h,   result,    own.fits,
                               own.exact, n.measured_at_own_width, in.width_only};
  cache.next = static_cast<uint8_t>((cache.next + 1) % LayoutNode::cache_capacity);
  if (cache.size < LayoutNode::cache_capacity) ++cache.size;
  return result;
}

// Places the node's children: as the last time this shape was placed with the same inputs, or
// worked out and kept for the next time.
SizeF place(LayoutNode& n, const Inputs& in) {
  LayoutShape* shape = n.measure ? nullptr : shape_of(n);
  if (!shape) return compute_uncached(n, in);
  if (auto& p = shape->placed; p && p->known_w == in.known_w && p->known_h == in.known_h && p->parent_w == in.parent_w &&
                               p->parent_h == in.parent_h && p->avail_w == in.avail_w && p->avail_h == in.avail_h) {
    for (size_t i = 0; i < n.children.size(); ++i) {
      LayoutNode& c = *n.children[i];
      c.location = p->children[i].location;
      c.size = p->children[i].size;
      c.pending = p->children[i].pending;
    }
    n.content_size = p->content_size;
    return p->size;
  }
  SizeF size = compute_uncached(n, in);
  LayoutShape::Placed p{in.known_w, in.known_h, in.parent_w, in.parent_h, in.avail_w, in.avail_h, size, n.content_size, {}};
  p.children.reserve(n.children.size());
  for (LayoutNode* c : n.children) p.children.push_back({c->location, c->size, c->pending});
  shape->placed = std::move(p);
  return size;
}

}  // namespace

void place_children(LayoutNode& node) {
  if (!node.pending) return;
  Inputs in;
  in.known_w = node.pending->known_w;
  in.known_h = node.pending->known_h;
  in.parent_w = node.pending->parent_w;
  in.parent_h = node.pending->parent_h;
  in.avail_w = AvailableSpace::definite(node.pending->known_w.value_or(0));
  in.avail_h = AvailableSpace::definite(node.pending->known_h.value_or(0));
  in.place = true;
  node.pending.reset();
  node.size = place(node, in);
}

void compute_layout_sized(LayoutNode& node, SizeF size) {
  Inputs in;
  in.known_w = size.width;
  in.known_h = size.height;
  in.parent_w = size.width;
  in.parent_h = size.height;
  in.avail_w = AvailableSpace::definite(size.width);
  in.avail_h = AvailableSpace::definite(size.height);
  in.place = true;
  node.pending.reset();
  node.size = compute(node, in);
}

void compute_layout(LayoutNode& root, SizeF available, LayoutMemory* memory) {
  root.memory = memory;
  Inputs in;
  in.parent_w = available.width;
  in.parent_h = available.height;
  in.avail_w = AvailableSpace::definite(available.width);
  in.avail_h = AvailableSpace::definite(available.height);
  Resolved r = resolve(root, available.width, available.height);
  // The root fills the room unless its style says otherwise.
  in.known_w = r.width.value_or(available.width);
  in.known_h = r.height;
  if (!in.known_h) {
    SizeF m = measure(root, in);
    in.known_h = m.height;
  }
  in.place = true;
  root.pending.reset();
  root.size = compute(root, in);
  root.location = {0, 0};
}

SizeF measure_node(LayoutNode& node, std::optional<float> known_width, std::optional<float> known_height,
                   AvailableSpace available_width, AvailableSpace available_height) {
  Inputs in;
  in.known_w = known_width;
  in.known_h = known_height;
  in.avail_w = available_width;
  in.avail_h = available_height;
  return measure(node, in);
}

}  // namespace vexa

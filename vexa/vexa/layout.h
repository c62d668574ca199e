// Layout: our own flexbox over a tree of nodes. Border-box sizing; items stretch on the cross
// axis unless told otherwise; flex items get the CSS automatic minimum size (their min-content
// size, or zero when they clip their overflow); a grid of n equal columns; block containers stack
// their children; absolute children are placed against the padding box with their insets. Leaves
// (text, images, icons, foreign elements) answer their size through `LayoutNode::measure`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "vexa/geometry.h"
#include "vexa/style.h"

namespace vexa {

class Window;
class App;

// The room a node may take on one axis: a definite length, or as narrow or as wide as its content
// allows.
struct AvailableSpace {
  enum class Kind : uint8_t { definite, min_content, max_content } kind = Kind::max_content;
  float value = 0;
  static AvailableSpace definite(float v) { return {Kind::definite, v}; }
  static AvailableSpace min_content() { return {Kind::min_content, 0}; }
  static AvailableSpace max_content() { return {Kind::max_content, 0}; }
  bool is_definite() const { return kind == Kind::definite; }
  friend bool operator==(const AvailableSpace&, const AvailableSpace&) = default;
};

// Leaf measure: given what is known of its own border-box size and the room around it, the size
// of the leaf's content box.
using MeasureFn = std::function<SizeF(std::optional<float> known_width, std::optional<float> known_height,
                                      AvailableSpace available_width, AvailableSpace available_height)>;

// Made on first need: an element whose children the layout engine has not needed yet.
class LazyChildren {
 public:
  virtual void prepare_children() = 0;

 protected:
  ~LazyChildren() = default;
};

struct LayoutNode {
  // Input: the node's resolved style (lengths in px or relative) and its children.
  Style style;
  float rem = default_rem_size;
  std::vector<LayoutNode*> children;
  MeasureFn measure;        // leaves only
  // False when `measure` reads neither the known nor the available height (text, pictures, icons):
  // its answers then hold whatever room the leaf is offered on that axis.
  bool measure_reads_height = true;
  LazyChildren* lazy = nullptr;  // children not yet made

  // What the parent decided for this node; its own children are placed when someone asks
  // (`place_children`), so subtrees nobody draws are never laid out inside.
  struct Placement {
    std::optional<float> known_w, known_h;
    std::optional<float> parent_w, parent_h;
  };
  std::optional<Placement> pending;

  // Output, after compute_layout: border box relative to the parent's border box.
  PointF location;
  SizeF size;
  // Extent of the children (for scroll containers), relative to the content box origin.
  SizeF content_size;

  // The style resolved against a containing block: the layout asks it for the same block many
  // times a pass, so the last answer is kept (the node is made anew with its style every frame).
  struct Resolved {
    Edges<float> padding, border, margin;
    float pb_w = 0, pb_h = 0;
    std::optional<float> width, height;  // style sizes
    float min_w = 0, min_h = 0;          // explicit minimums (auto: 0)
    bool min_w_auto = true, min_h_auto = true;
    float max_w = std::numeric_limits<float>::infinity(), max_h = std::numeric_limits<float>::infinity();
  };
  struct ResolvedFor {
    std::optional<float> parent_w, parent_h;
    bool uses_parent = false;  // a length in percent: the answer holds for this block only
    Resolved resolved;
  };
  std::optional<ResolvedFor> resolved;

  // Per-pass cache of measurements (a flex item is measured several times); when full, a new
  // measurement takes the place of the oldest.
  // An answer measured with a definite height room holds for any definite room of at least
  // `fits_height` unless `needs_exact_height`: the room only decided whether content overflows.
  struct CacheEntry {
    std::optional<float> known_w, known_h;
    AvailableSpace avail_w, avail_h;
    SizeF result;
    float fits_height = 0;
    bool needs_exact_height = false;
  };
  static constexpr size_t cache_capacity = 8;
  std::array<CacheEntry, cache_capacity> cache;
  uint8_t cache_size = 0;
  uint8_t cache_next = 0;
  // Measurements made in this pass (the cache did not have them): a layout fact for tests.
  uint16_t measurements = 0;
};

// Lays out the tree in `available` (the root takes its style's size, else the whole room) and
// fills location, size and content_size of every node.
void compute_layout(LayoutNode& root, SizeF available);

// Lays out a node at exactly `size` (items of a grid that builds them itself).
void compute_layout_sized(LayoutNode& node, SizeF size);

// Places the node's children if that was left for later (call before reading their locations).
void place_children(LayoutNode& node);

// Measures without placing (the root of a nested framework element).
SizeF measure_node(LayoutNode& node, std::optional<float> known_width, std::optional<float> known_height,
                   AvailableSpace available_width, AvailableSpace available_height);

}  // namespace vexa

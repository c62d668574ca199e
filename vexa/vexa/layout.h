// Layout: our own flexbox over a tree of nodes. Border-box sizing; items stretch on the cross
// axis unless told otherwise; flex items get the CSS automatic minimum size (their min-content
// size, or zero when they clip their overflow); a row that puts its items under each other when they
// do not fit beside; a grid of n equal columns, or fewer when its items do not fit; block containers
// stack their children; absolute children are placed against the padding box with their insets. Leaves
// (text, images, icons, foreign elements) answer their size through `LayoutNode::measure`. A leaf
// may set a floor to its width (the kept part of a fitted figure) that no box around it goes below.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// Appends a value to a leaf's measure key (see `LayoutNode::measure_key`).
template <class T>
  requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
void add_to_key(std::string& key, T value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}
inline void add_to_key(std::string& key, std::string_view text) {
  add_to_key(key, text.size());
  key.append(text);
}

// What the layout keeps from frame to frame (a window keeps one): each subtree's answers under
// the key of everything they depend on besides the room offered (its nodes' box styles, rem
// sizes, leaf keys and shape), so an unchanged subtree is neither measured nor placed again.
// What a frame does not use is dropped at the start of the next.
class LayoutMemory {
 public:
  LayoutMemory();
  ~LayoutMemory();
  LayoutMemory(LayoutMemory&&) noexcept;
  LayoutMemory& operator=(LayoutMemory&&) noexcept;

  // Called once a frame, before its layout.
  void start_frame();
  // Subtrees kept.
  size_t size() const;

  struct State;  // the layout engine's own
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};
struct LayoutShape;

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
  // What a leaf tells of its answers, so that a question asked again in other words is answered
  // without measuring (only for leaves that read no height, without padding, border or width
  // limits). Set when offered a definite room at least as wide as its answer for a room as wide as
  // its content allows, it answers as for that room (text lays out at its widest line then).
  bool measure_same_in_wider_room = false;
  // Set by `measure` with an answer exactly as wide as the width it laid its content out at: given
  // that width, it answers the same. The layout clears it before each call.
  bool measured_at_own_width = false;
  LazyChildren* lazy = nullptr;  // children not yet made
  // The least width a leaf may ever be given (a fitted text's kept part): the layout never gives
  // it less, nor a box holding it less than it and the box's own edges need, whatever that box's
  // own minimum, maximum or width says. None: no such floor.
  std::function<float()> floor_width;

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
    float min_w = 0, min_h = 0;          // explicit minimums (auto: 0), the floor of its width included
    float floor = 0;                     // of its width (see `floor_width`)
    bool min_w_auto = true, min_h_auto = true;
    float max_w = std::numeric_limits<float>::infinity(), max_h = std::numeric_limits<float>::infinity();
  };
  struct ResolvedFor {
    std::optional<float> parent_w, parent_h;
    bool uses_parent = false;  // a length in percent: the answer holds for this block only
    Resolved resolved;
  };
  std::optional<ResolvedFor> resolved;

  // What a leaf's answers depend on besides the room offered it (its text and text style, its
  // pixel size), written with `add_to_key`: leaves with equal keys answer alike, so their answers
  // are kept from frame to frame. A leaf without one is measured anew every frame, and so is
  // every box that holds it.
  std::optional<std::string> measure_key;

  // Measurements of a pass (a flex item is measured several times); when full, a new measurement
  // takes the place of the oldest. Kept in the node's subtree entry of the window's layout memory
  // when it has one, else here for the pass (made when first needed).
  // An answer measured with a definite height room holds for any definite room of at least
  // `fits_height`, and for a room as high as the content allows, unless `needs_exact_height`: the
  // room only decided whether content overflows.
  struct CacheEntry {
    std::optional<float> known_w, known_h;
    AvailableSpace avail_w, avail_h;
    std::optional<float> parent_w, parent_h;  // for a node sized in percent only
    SizeF result;
    float fits_height = 0;
    bool needs_exact_height = false;
    bool at_own_width = false;  // the leaf laid its content out at the answer's width
    bool width_only = false;    // only the width was worked out
  };
  static constexpr size_t cache_capacity = 8;
  struct Cache {
    std::array<CacheEntry, cache_capacity> entries;
    uint8_t size = 0;
    uint8_t next = 0;
  };
  std::unique_ptr<Cache> cache;
  // Whether its width is the same whatever height it is given or offered, once worked out.
  std::optional<bool> width_ignores_height;
  // The floor of its width, once worked out: its leaf's, or what its children's floors need.
  std::optional<float> floor;
  // Measurements made in this pass (the cache did not have them): a layout fact for tests.
  uint16_t measurements = 0;

  // The layout memory the node's answers are kept in (its parent's), and its entry there once
  // looked up; `unkeyed` when it has none (a leaf without a key, or a box holding one).
  LayoutMemory* memory = nullptr;
  LayoutShape* shape = nullptr;
  bool unkeyed = false;
};

// Lays out the tree in `available` (the root takes its style's size, else the whole room) and
// fills location, size and content_size of every node; with a memory, keeps answers there for
// the next frames and takes those kept.
void compute_layout(LayoutNode& root, SizeF available, LayoutMemory* memory = nullptr);

// Lays out a node at exactly `size` (items of a grid that builds them itself), in the node's
// memory.
void compute_layout_sized(LayoutNode& node, SizeF size);

// Places the node's children if that was left for later (call before reading their locations).
void place_children(LayoutNode& node);

// Measures without placing (the root of a nested framework element).
SizeF measure_node(LayoutNode& node, std::optional<float> known_width, std::optional<float> known_height,
                   AvailableSpace available_width, AvailableSpace available_height);

}  // namespace vexa

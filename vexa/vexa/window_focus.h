// A window's keyboard navigation: the stops a frame places (inputs, buttons, the members of groups
// of choices, the rows a virtualised grid left unbuilt), where the focused stop was last placed,
// and the navigation key waiting to be settled.
//
// A Tab, Shift+Tab or arrow key is a request. The next frame places its stops (a grid builds the
// row the request needs, a group of choices places every member) and the request is settled
// against them, where they are then. The focus itself is an element's id, so it outlives the
// frames that do not build its element.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vexa/geometry.h"
#include "vexa/input.h"

namespace vexa {

class App;
class Window;
struct ScrollState;

using FocusId = uint64_t;

// The ring round the focused element, drawn outside it with a gap between: the ring's colour is
// often the fill of the very button it marks (a primary button), and without the gap it would
// only make that button look 2 px larger.
inline constexpr float focus_ring_width = 2;
inline constexpr float focus_ring_gap = 2;
// How far the ring's outer edge lies outside the element.
inline constexpr float focus_ring_outset = focus_ring_gap + focus_ring_width;


// The focus of an element known by its global id: the same in every frame, whether or not the
// frame builds the element. Apart from the focus handles a window hands out one by one.
FocusId focus_id_of(std::string_view global_id);

// Keys that move the focus: Tab and Shift+Tab from stop to stop; the arrows, Home and End from
// member to member of a group of choices.
enum class Navigation : uint8_t { next, previous, left, right, up, down, home, end };

// What a keystroke asks of the focus, if anything: with Control, Alt or the Windows key it belongs
// to a shortcut or the system.
std::optional<Navigation> navigation_of(const Keystroke& keystroke);

// A stop as one frame placed it.
struct TabStop {
  FocusId focus = 0;  // 0: a gap, the items [item, gap_end) of `grid` the frame did not build
  BoundsF bounds;     // window coordinates, as placed
  std::shared_ptr<ScrollState> scroll;        // the innermost scroll container it lies in
  uint32_t group = 0;                         // the group of choices it belongs to; 0: none
  bool selected = false;                      // the group's present choice
  std::function<void(Window&, App&)> press;   // a member's: chooses it
  uint64_t grid = 0;                          // the virtualised grid whose item holds it; 0: none
  size_t item = 0;
  size_t gap_end = 0;

  bool is_gap() const { return focus == 0; }
};

// What a virtualised grid builds for the request waiting, besides the rows in view.
struct GridNeeds {
  std::optional<size_t> focused_item;  // the focused stop's item, which Tab moves on from
  std::optional<size_t> wanted_item;   // the item whose row the request has reached
};

class WindowFocus {
 public:
  // ---- one frame's placing ----
  void begin_frame();
  void add_stop(FocusId focus, BoundsF bounds);
  // A choice: a member of the group of choices being placed (else an ordinary stop).
  void add_choice(FocusId focus, BoundsF bounds, bool selected, std::function<void(Window&, App&)> press);
  bool placing_choice_group() const { return !groups_.empty(); }
  void enter_choice_group() { groups_.push_back(++last_group_); }
  void leave_choice_group() { groups_.pop_back(); }
  void enter_scroll_container(std::shared_ptr<ScrollState> scroll) { scrolls_.push_back(std::move(scroll)); }
  void leave_scroll_container() { scrolls_.pop_back(); }
  void enter_grid_item(uint64_t grid, size_t item) { grid_items_.push_back({grid, item}); }
  void leave_grid_item() { grid_items_.pop_back(); }
  void add_grid_gap(uint64_t grid, size_t begin, size_t end);
  GridNeeds grid_needs(uint64_t grid, std::optional<FocusId> focused) const;

  // ---- requests ----
  // Takes the key as a request: Tab when the last frame placed a stop, an arrow, Home or End when
  // the focused stop is a member of a group. Answers whether it did.
  bool request(Navigation key, std::optional<FocusId> focused);
  bool pending() const { return request_.has_value(); }
  // A click, or the program moving the focus, overrides the request waiting.
  void cancel() { request_.reset(); }

  // ---- settling ----
  struct Landing {
    const TabStop* stop;  // one of this frame's
    bool press;           // a member reached with an arrow is chosen as well
  };
  // Settles the request waiting against this frame's stops; answers where the focus goes, if it
  // moves. A request that reached rows a grid did not build waits for the next frame.
  std::optional<Landing> settle(std::optional<FocusId> focused);
  // The frame is placed: its stops are the ones later keys are judged by.
  void end_frame(std::optional<FocusId> focused);
  const std::vector<TabStop>& last_stops() const { return last_; }

 private:
  static constexpr size_t none = SIZE_MAX;
  struct Request {
    Navigation key;
    // Set once it reached a grid's unbuilt items: it looks for the first stop of `grid` at or after
    // `item` (forward) or the last before it (backward).
    uint64_t grid = 0;
    size_t item = 0;
  };
  // Where the focused stop was last placed: its grid and item.
  struct Place {
    FocusId focus = 0;
    uint64_t grid = 0;
    size_t item = 0;
  };
  TabStop& add(FocusId focus, BoundsF bounds);
  static size_t find(const std::vector<TabStop>& stops, std::optional<FocusId> focus);
  // Tab's step from `from` (none: from outside every stop), round the ends.
  std::optional<Landing> step(size_t from, bool forward);
  // Arriving at entry `at`: a stop, a group's choice, or a gap that the next frame builds.
  std::optional<Landing> arrive(size_t at, bool forward);
  std::optional<Landing> seek_in_grid(uint64_t grid, size_t item, bool forward);
  std::optional<Landing> move_in_group(size_t at, Navigation key);
  std::optional<Landing> land(size_t at, bool press);

  std::vector<TabStop> placed_;
  std::vector<TabStop> last_;
  std::vector<uint32_t> groups_;
  uint32_t last_group_ = 0;
  std::vector<std::shared_ptr<ScrollState>> scrolls_;
  struct GridItem {
    uint64_t grid;
    size_t item;
  };
  std::vector<GridItem> grid_items_;
  std::optional<Request> request_;
  bool wrapped_ = false;  // the request's walk went round the end of the stops
  Place place_;
};

}  // namespace vexa

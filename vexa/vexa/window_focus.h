// A window's keyboard navigation: the stops a frame places (inputs, buttons, the members of groups
// of choices), the items a virtualised grid left unbuilt, where the focused stop was last placed,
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
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexa/geometry.h"
#include "vexa/input.h"
#include "vexa/platform.h"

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

// Whether a virtualised grid's item holds a stop, answered without building it.
using ItemHoldsStop = std::function<bool(size_t item)>;
// A virtualised grid's item's key: what the item shows (a ticket, a dish), the same while items come
// and go before it, and unique within its grid.
using ItemKeyOf = std::function<uint64_t(size_t item)>;
// The first item of [begin, end) that holds a stop (forward), or the last (backward).
std::optional<size_t> item_with_stop(const ItemHoldsStop& holds, size_t begin, size_t end, bool forward);

// Text the platform hands the focused element: typed by a key-down just before it, or without one
// (a touch keyboard's or a scanner's characters, the IME's composition and its result).
struct TypedText {
  enum class Kind : uint8_t { replace, mark, unmark };
  Kind kind = Kind::replace;
  std::optional<Utf16Range> range;
  std::string text;
  std::optional<Utf16Range> selected;  // mark: the selection within the marked text
  bool of_key = false;                 // typed by the key-down waiting before it
};

// What waits for a navigation to settle: everything that acts on the focus, in the order it came.
using WaitingInput = std::variant<PlatformInput, TypedText>;

// Keys that belong to the system, not the focus (Alt+F4 closes the window, Alt+Space and F10 open
// its menu): they never wait.
bool is_system_key(const Keystroke& keystroke);
// Alt with another key: the application's shortcut, which waits in order with the other keys.
bool is_alt_shortcut(const Keystroke& keystroke);

// A stop as one frame placed it.
struct TabStop {
  FocusId focus = 0;
  std::string_view path;                 // its element's path of ids, while its frame is drawn
  BoundsF bounds;                        // window coordinates, as placed
  std::optional<BoundsF> card;           // the grid item it lies in, as placed: shown whole with it
  std::shared_ptr<ScrollState> scroll;   // the innermost scroll container it lies in
  uint32_t group = 0;                    // the group of choices it belongs to; 0: none
  bool selected = false;                 // the group's present choice
  std::function<void(Window&, App&)> press;  // a member's: chooses it
  uint64_t grid = 0;                     // the virtualised grid whose item holds it; 0: none
  size_t item = 0;
  std::optional<uint64_t> key;           // the item's key, when the grid tells it
  FocusId scope = 0;                     // the innermost container that takes the focus on opening
  uint32_t trap = 0;                     // the innermost container that keeps Tab inside; 0: none
};

// Items [begin, end) of a virtualised grid that a frame did not build, lying before its stop
// `before` (the count of stops placed ahead of them).
struct GridGap {
  uint64_t grid = 0;
  std::string_view path;  // the grid's path of ids, while its frame is drawn
  size_t begin = 0;
  size_t end = 0;
  size_t before = 0;
  std::shared_ptr<const ItemHoldsStop> holds_stop;  // none: the grid cannot tell
  uint32_t trap = 0;                                // as a stop's
};

// What a virtualised grid builds for the request waiting, besides the rows in view.
struct GridNeeds {
  std::optional<size_t> focused_item;  // the focused stop's item, which Tab moves on from
  std::optional<size_t> wanted_item;   // the item whose row the request has reached
  // A Tab waiting that has reached no grid yet: a grid that knows its stops builds the row of the
  // one the Tab comes to (its first after the focused item, or after its start).
  std::optional<Navigation> tab;
};

class WindowFocus {
 public:
  // A stretch of one frame's placing (a group of choices, a scroll container's children, a grid
  // item, a container that takes the focus, everything placed): it ends with the scope.
  class [[nodiscard]] Scope {
   public:
    Scope() = default;
    Scope(WindowFocus& focus, void (WindowFocus::*leave)()) : focus_(&focus), leave_(leave) {}
    Scope(Scope&& other) noexcept : focus_(std::exchange(other.focus_, nullptr)), leave_(other.leave_) {}
    Scope& operator=(Scope&&) = delete;
    ~Scope() {
      if (focus_) (focus_->*leave_)();
    }

   private:
    WindowFocus* focus_ = nullptr;
    void (WindowFocus::*leave_)() = nullptr;
  };

  // ---- the focus ----
  std::optional<FocusId> focused() const { return focused_; }
  // Answers the focus it had.
  std::optional<FocusId> move_to(std::optional<FocusId> to) { return std::exchange(focused_, to); }
  // The program moves the focus (a handler, a client): it overrides the navigation waiting, and a
  // container opened meanwhile leaves the focus where the program put it. Answers the focus it had.
  std::optional<FocusId> set_by_program(std::optional<FocusId> to);
  // A press of the pointer gives the focus: it overrides the navigation waiting, and the program's
  // moves before it in the same press (a text input that lets the focus go as the pointer goes
  // down elsewhere): a container the click opens gives the focus back to the stop pressed. Answers
  // the focus it had.
  std::optional<FocusId> set_by_pointer(FocusId to) {
    request_.reset();
    set_by_program_ = false;
    before_program_.reset();
    return move_to(to);
  }
  // The path of ids of the focused stop where it was last placed; empty when it never was. Its
  // containers place it though it lies out of their view, so that a frame that does not place it
  // shows it gone.
  std::string_view focused_path() const;
  // An element with an id placed around the focused stop's path, the stop itself left out: where
  // the stop in its place is looked for once it has gone.
  void add_focus_container(std::string_view path) { containers_.push_back(path); }

  // ---- one frame's placing ----
  void begin_frame();
  // A stop of the element at `path` (its ids from the root, "/" between), whose focus is `focus`.
  void add_stop(FocusId focus, std::string_view path, BoundsF bounds);
  // A choice: a member of the group of choices being placed (else an ordinary stop).
  void add_choice(FocusId focus, std::string_view path, BoundsF bounds, bool selected,
                  std::function<void(Window&, App&)> press);
  bool placing_choice_group() const { return !groups_.empty(); }
  // Around the placing of a group of choices: Tab reaches it as one stop, the arrows move in it.
  Scope choice_group() {
    groups_.push_back(++last_group_);
    return Scope(*this, &WindowFocus::leave_choice_group);
  }
  // Around the placing of a scroll container's children: the stops placed inside it scroll with it.
  Scope scroll_container(std::shared_ptr<ScrollState> scroll) {
    scrolls_.push_back(std::move(scroll));
    return Scope(*this, &WindowFocus::leave_scroll_container);
  }
  // Around the building of a virtualised grid's item, placed at `bounds`.
  Scope grid_item(uint64_t grid, size_t item, std::optional<uint64_t> key, BoundsF bounds) {
    grid_items_.push_back({grid, item, key, bounds});
    return Scope(*this, &WindowFocus::leave_grid_item);
  }
  // Items a virtualised grid at `path` leaves unbuilt, with how to tell which of them hold a stop,
  // when it can.
  void add_grid_gap(uint64_t grid, std::string_view path, size_t begin, size_t end,
                    std::shared_ptr<const ItemHoldsStop> holds_stop);
  // Around the placing of a container whose first stop takes the focus when it opens after a key,
  // and gives it back when it goes.
  Scope focus_scope(FocusId scope);
  // Around the placing of a container that keeps Tab and Shift+Tab going round its own stops while
  // it is open (a panel to finish or cancel), wherever the focus was when it opened.
  Scope tab_trap() {
    trap_stack_.push_back(++last_trap_);
    return Scope(*this, &WindowFocus::leave_tab_trap);
  }
  // The items a grid of `count` items builds for the navigation waiting, besides those in view. With
  // its items' keys, the focused item is found where it is now.
  GridNeeds grid_needs(uint64_t grid, const ItemKeyOf* keys, size_t count);
  // While placing everything, containers place every child, in view or not (a grid row built for
  // the keyboard, a group's members out of sight), so that their stops are known.
  bool placing_everything() const { return placing_everything_ > 0; }
  Scope everything_placed() {
    ++placing_everything_;
    return Scope(*this, &WindowFocus::leave_everything_placed);
  }

  // An element floating over the scroll areas under it (a notice), as placed.
  void add_floating(BoundsF bounds) { floating_.push_back(bounds); }
  // What floats over `view` (a scroll area's), as padding at its top and bottom.
  Edges<float> floating_over(BoundsF view) const;
  // What floats came, went, grew or moved since the last frame.
  bool floating_changed() const { return floating_ != last_floating_; }
  // The distinct scroll areas of this frame's stops that keep room past their content's end.
  std::vector<std::shared_ptr<ScrollState>> scrolls_with_room() const;

  // ---- requests ----
  // Takes the key as a request: Tab when the last frame placed a stop, an arrow, Home or End when
  // the focused stop is a member of a group. Answers whether it did.
  bool request(Navigation key);
  // A navigation key waits for the next frame: groups of choices place every member meanwhile.
  bool pending() const { return request_.has_value(); }
  // A Tab or Shift+Tab waiting: scroll containers place every child, so that it reaches them.
  bool tab_pending() const { return request_ && is_tab(request_->key); }

  // A click overrides a walk still going after the frame in hand (see input_queue.h).
  void cancel_walk() { request_.reset(); }
  // A navigation or activation key acted: a container that opens before the next frame takes the
  // focus.
  void key_acted() { key_acted_ = true; }

  // ---- settling ----
  // Where the focus goes as containers open and close: into one that opened after a key (its first
  // stop), back to the stop it came from once such a container has gone with the focus.
  struct ScopeMove {
    std::optional<size_t> stop;  // among this frame's stops
    FocusId back = 0;            // the opener it goes back to, placed (`stop`) or not
  };
  std::optional<ScopeMove> settle_scopes();
  struct Landing {
    size_t stop;  // among this frame's stops
    bool press;   // a member reached with an arrow is chosen as well
  };
  // Settles the request waiting against this frame's stops; answers where the focus goes, if it
  // moves. A request that reached rows a grid did not build waits for the next frame. With none
  // waiting, a focused stop the last frame placed and this one did not (an action removed or
  // disabled it) gives the focus to the stop in its place.
  std::optional<Landing> settle();
  // The focused stop among this frame's stops.
  std::optional<size_t> focused_stop() const;
  const TabStop& stop(size_t at) const { return placed_[at]; }
  // The frame is placed: its stops are the ones later keys are judged by.
  void end_frame();
  // The frame is drawn: what the keys and the program did before it is done.
  void frame_drawn();

  static bool is_tab(Navigation key) { return key == Navigation::next || key == Navigation::previous; }

 private:
  static constexpr size_t none = SIZE_MAX;
  struct Request {
    Navigation key;
    // Set once it reached a grid's unbuilt items: it looks for the first stop of `grid` at or after
    // `item` (forward) or the last before it (backward).
    uint64_t grid = 0;
    size_t item = 0;
    // Back to the focused stop, or, gone, on to what followed its place (a container closed).
    bool back = false;
  };
  // A stop or a grid of the frame the focused stop was last placed in.
  struct Anchor {
    uint64_t id;    // a stop's focus, or a gap's grid
    uint64_t grid;  // the grid it lies in; 0: none
    bool gap;
  };
  // Where a stop was last placed: its grid, item and key, whether it was a group's member, and the
  // stops and grids of that frame around it (where Tab goes on from once it is gone). The item of
  // a grid that tells its items' keys follows its key (`follow_key`).
  struct Place {
    FocusId focus = 0;
    uint64_t grid = 0;
    size_t item = 0;
    std::optional<uint64_t> key;
    bool member = false;
    std::string path;
    // Its panel: the innermost element around it that held another stop (or a grid's unbuilt
    // items), as the length of its path within `path`; 0: the window.
    size_t panel = 0;
    size_t index = 0;  // in `anchors`
    std::vector<Anchor> anchors;
  };
  // One entry of the walk: a stop or a gap, in the order the frame placed them.
  struct Entry {
    bool gap;
    size_t index;  // into placed_ or gaps_
  };
  struct GridItem {
    uint64_t grid;
    size_t item;
    std::optional<uint64_t> key;
    BoundsF bounds;
  };
  // The entry of this frame where `anchor` stands: its stop, or its grid's last entry (`last`) or
  // first; none when this frame has neither.
  size_t entry_of(const Anchor& anchor, bool last) const;
  TabStop& add(FocusId focus, std::string_view path, BoundsF bounds);
  // The first of this frame's stops in the innermost element around the place's that still holds
  // one; none outside every element with an id.
  size_t first_in_place_container() const;
  void remember_place(size_t at);
  Place place_of(size_t at) const;
  // Into `place`, whose lists keep their room.
  void fill_place(Place& place, size_t at) const;
  // Items of `grid` that came or went before a place's item: it is found by its key where it is now.
  static void follow_key(Place& place, uint64_t grid, const ItemKeyOf& keys, size_t count);
  // The stop or the walk that stands where the focused stop stood once it has gone: what follows
  // its place in its panel, else what precedes it there, else what follows the panel.
  std::optional<Landing> in_place_of_gone();
  // The path of the innermost element around the place's that still holds a stop, with its "/".
  std::string_view place_container() const;
  bool entry_in(size_t entry, std::string_view container) const;
  static size_t find(const std::vector<TabStop>& stops, std::optional<FocusId> focus);
  void order_entries();
  // Tab's step from entry `from` (none: from outside every stop), round the ends.
  std::optional<Landing> step(size_t from, bool forward);
  // Arriving at entry `at`: a stop, a group's choice, or a gap.
  std::optional<Landing> arrive(size_t at, bool forward);
  // A gap, from `bound` on (forward) or before it (backward): passed over when it is known to hold
  // no stop; else the next frame builds the row the walk goes on in. `asked`: the item the request
  // asked the grid to build.
  enum class GapVerdict : uint8_t { passed, waits, ends };
  GapVerdict enter_gap(const GridGap& gap, size_t bound, bool forward, std::optional<size_t> asked);
  // The first stop of `grid` at or after `item` (forward) or the last before it; `asked`: the
  // request asked the grid for that item's row.
  std::optional<Landing> seek_in_grid(uint64_t grid, size_t item, bool forward, bool asked);
  // Tab from a focused stop this frame did not place.
  std::optional<Landing> from_missing(std::optional<FocusId> focused, bool forward);
  std::optional<Landing> move_in_group(size_t at, Navigation key);
  std::optional<Landing> land(size_t at, bool press);
  void leave_choice_group() { groups_.pop_back(); }
  void leave_scroll_container() { scrolls_.pop_back(); }
  void leave_grid_item() { grid_items_.pop_back(); }
  void leave_focus_scope() { scope_stack_.pop_back(); }
  void leave_tab_trap() { trap_stack_.pop_back(); }
  void leave_everything_placed() { --placing_everything_; }

  std::optional<FocusId> focused_;
  bool key_acted_ = false;  // a navigation or activation key acted since the last frame
  std::vector<std::string_view> containers_;  // this frame's, while it is placed
  // The program set the focus since the last frame, moving it from `before_program_`.
  bool set_by_program_ = false;
  std::optional<FocusId> before_program_;

  std::vector<TabStop> placed_;
  std::vector<BoundsF> floating_;
  std::vector<BoundsF> last_floating_;
  std::vector<TabStop> last_;
  std::vector<GridGap> gaps_;
  size_t last_gaps_ = 0;  // the last frame's count of gaps
  std::vector<Entry> entries_;  // while settling
  std::vector<size_t> entry_of_stop_;
  std::vector<uint32_t> groups_;
  uint32_t last_group_ = 0;
  std::vector<std::shared_ptr<ScrollState>> scrolls_;
  std::vector<GridItem> grid_items_;
  int placing_everything_ = 0;
  std::vector<FocusId> scope_stack_;
  std::vector<uint32_t> trap_stack_;
  uint32_t last_trap_ = 0;
  uint32_t trap_ = 0;  // the container Tab goes round in, while settling; 0: none
  std::vector<FocusId> scopes_;       // placed this frame
  std::vector<FocusId> last_scopes_;  // placed the last frame
  // Containers that opened, with the stop the focus was on then.
  struct Opened {
    FocusId scope;
    FocusId opener;
    Place place;  // the opener's
  };
  std::vector<Opened> opened_;
  std::optional<Request> request_;
  bool wrapped_ = false;  // the request's walk went round the end of the stops
  Place place_;
};

}  // namespace vexa

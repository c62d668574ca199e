// Keyboard navigation: the stops of a frame, Tab's walk through them (into a group at its choice,
// over a grid's unbuilt rows that hold no stop, into those that do by asking the next frame for
// them), and the arrows within a group.
#include "vexa/window_focus.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "vexa/div.h"

namespace vexa {

namespace {

// Rows of a group of choices are told apart by this much, in px: chips of one row share their top.
constexpr float same_row_tolerance = 0.5f;

uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

std::optional<size_t> item_with_stop(const ItemHoldsStop& holds, size_t begin, size_t end, bool forward) {
  if (forward) {
    for (size_t i = begin; i < end; ++i) {
      if (holds(i)) return i;
    }
  } else {
    for (size_t i = end; i-- > begin;) {
      if (holds(i)) return i;
    }
  }
  return std::nullopt;
}

FocusId focus_id_of(std::string_view global_id) {
  // The handles a window hands out count up from 1: an id's focus has the top bit set.
  return fnv1a(global_id) | (uint64_t{1} << 63);
}

bool is_system_key(const Keystroke& k) {
  // Control with Alt is AltGr, which types.
  const bool alt = k.modifiers.alt && !k.modifiers.control;
  return (alt && (k.key == "f4" || k.key == "space")) || k.key == "f10";
}

bool is_alt_shortcut(const Keystroke& k) { return k.modifiers.alt && !k.modifiers.control && !is_system_key(k); }

std::optional<Navigation> navigation_of(const Keystroke& k) {
  const Modifiers& m = k.modifiers;
  if (m.control || m.alt || m.platform) return std::nullopt;
  if (k.key == "tab") return m.shift ? Navigation::previous : Navigation::next;
  if (m.shift) return std::nullopt;
  if (k.key == "left") return Navigation::left;
  if (k.key == "right") return Navigation::right;
  if (k.key == "up") return Navigation::up;
  if (k.key == "down") return Navigation::down;
  if (k.key == "home") return Navigation::home;
  if (k.key == "end") return Navigation::end;
  return std::nullopt;
}

// ---- the focus ------------------------------------------------------------------------------------

std::optional<FocusId> WindowFocus::set_by_program(std::optional<FocusId> to) {
  request_.reset();
  if (!set_by_program_) before_program_ = focused_;
  set_by_program_ = true;
  return move_to(to);
}

std::string_view WindowFocus::focused_path() const {
  if (!focused_ || place_.focus != *focused_) return {};
  return place_.path;
}

// ---- one frame's placing --------------------------------------------------------------------------

void WindowFocus::begin_frame() {
  placed_.clear();
  placed_.reserve(last_.size());
  std::swap(floating_, last_floating_);
  floating_.clear();
  gaps_.clear();
  groups_.clear();
  last_group_ = 0;
  scrolls_.clear();
  grid_items_.clear();
  placing_everything_ = 0;
  scope_stack_.clear();
  scopes_.clear();
  trap_stack_.clear();
  last_trap_ = 0;
  containers_.clear();
}

TabStop& WindowFocus::add(FocusId focus, std::string_view path, BoundsF bounds) {
  TabStop& stop = placed_.emplace_back();
  stop.focus = focus;
  stop.path = path;
  stop.bounds = bounds;
  if (!scrolls_.empty()) stop.scroll = scrolls_.back();
  if (!grid_items_.empty()) {
    stop.grid = grid_items_.back().grid;
    stop.item = grid_items_.back().item;
    stop.key = grid_items_.back().key;
    stop.card = grid_items_.back().bounds;
  }
  if (!scope_stack_.empty()) stop.scope = scope_stack_.back();
  if (!trap_stack_.empty()) stop.trap = trap_stack_.back();
  return stop;
}

WindowFocus::Scope WindowFocus::focus_scope(FocusId scope) {
  scope_stack_.push_back(scope);
  scopes_.push_back(scope);
  return Scope(*this, &WindowFocus::leave_focus_scope);
}

void WindowFocus::add_stop(FocusId focus, std::string_view path, BoundsF bounds) { add(focus, path, bounds); }

void WindowFocus::add_choice(FocusId focus, std::string_view path, BoundsF bounds, bool selected,
                             std::function<void(Window&, App&)> press) {
  TabStop& stop = add(focus, path, bounds);
  if (groups_.empty()) return;
  stop.group = groups_.back();
  stop.selected = selected;
  stop.press = std::move(press);
}

void WindowFocus::add_grid_gap(uint64_t grid, std::string_view path, size_t begin, size_t end,
                               std::shared_ptr<const ItemHoldsStop> holds_stop) {
  if (begin >= end) return;
  gaps_.push_back({grid, path, begin, end, placed_.size(), std::move(holds_stop), trap_stack_.empty() ? 0 : trap_stack_.back()});
}

void WindowFocus::follow_key(Place& place, uint64_t grid, const ItemKeyOf& keys, size_t count) {
  if (place.grid != grid || !place.key) return;
  if (place.item < count && keys(place.item) == *place.key) return;
  // Items before it may have come or gone: it is looked for from the grid's start.
  for (size_t i = 0; i < count; ++i) {
    if (keys(i) == *place.key) {
      place.item = i;
      return;
    }
  }
  // Gone: it stays where it stood.
}

GridNeeds WindowFocus::grid_needs(uint64_t grid, const ItemKeyOf* keys, size_t count) {
  const std::optional<FocusId>& focused = focused_;
  GridNeeds needs;
  // Every place known in the grid follows its item, the focus's and the openers' of containers
  // that took the focus alike.
  if (keys) {
    follow_key(place_, grid, *keys, count);
    for (Opened& opened : opened_) follow_key(opened.place, grid, *keys, count);
  }
  if (focused && place_.focus == *focused && place_.grid == grid) needs.focused_item = place_.item;
  if (!request_) return needs;
  if (request_->grid == grid) {
    // Backward, the item before the one it stopped at.
    if (request_->key == Navigation::next) {
      needs.wanted_item = request_->item;
    } else if (request_->item > 0) {
      needs.wanted_item = request_->item - 1;
    }
  } else if (request_->grid == 0 && is_tab(request_->key)) {
    needs.tab = request_->key;
  }
  return needs;
}

Edges<float> WindowFocus::floating_over(BoundsF view) const {
  Edges<float> padding;
  for (const BoundsF& floating : floating_) {
    const BoundsF over = floating.intersect(view);
    if (over.empty()) continue;
    // At the end of the area it lies nearer to.
    if (over.center().y >= view.center().y) {
      padding.bottom = std::max(padding.bottom, view.bottom() - over.top());
    } else {
      padding.top = std::max(padding.top, over.bottom() - view.top());
    }
  }
  return padding;
}

// ---- requests -------------------------------------------------------------------------------------

bool WindowFocus::request(Navigation key) {
  const std::optional<FocusId>& focused = focused_;
  if (is_tab(key)) {
    if (last_.empty() && last_gaps_ == 0) return false;
  } else {
    // A member scrolled out of its group's view is not placed, but still a member.
    const size_t at = find(last_, focused);
    const bool member = at != none ? last_[at].group != 0 : focused && place_.focus == *focused && place_.member;
    if (!member) return false;
  }
  request_ = Request{key};
  wrapped_ = false;
  return true;
}

size_t WindowFocus::find(const std::vector<TabStop>& stops, std::optional<FocusId> focus) {
  if (!focus) return none;
  auto it = std::ranges::find(stops, *focus, &TabStop::focus);
  return it == stops.end() ? none : static_cast<size_t>(it - stops.begin());
}

// ---- settling -------------------------------------------------------------------------------------

void WindowFocus::order_entries() {
  // A container that keeps Tab inside: the focus's, else the last placed (drawn over the others),
  // whether or not it holds a stop now (its controls all disabled: Tab has nowhere to go).
  trap_ = 0;
  if (last_trap_ > 0) {
    const size_t at = find(placed_, focused_);
    if (at != none) trap_ = placed_[at].trap;
    if (trap_ == 0) trap_ = last_trap_;
  }
  entries_.clear();
  entries_.reserve(placed_.size() + gaps_.size());
  entry_of_stop_.assign(placed_.size(), none);
  size_t g = 0;
  for (size_t s = 0; s <= placed_.size(); ++s) {
    for (; g < gaps_.size() && gaps_[g].before == s; ++g) {
      if (trap_ == 0 || gaps_[g].trap == trap_) entries_.push_back({true, g});
    }
    if (s == placed_.size()) break;
    if (trap_ != 0 && placed_[s].trap != trap_) continue;
    entry_of_stop_[s] = entries_.size();
    entries_.push_back({false, s});
  }
}

std::optional<WindowFocus::ScopeMove> WindowFocus::settle_scopes() {
  std::optional<FocusId> focused = focused_;
  // A focus the program set stands over the container's first stop.
  const bool after_key = key_acted_ && !set_by_program_;
  auto placed = [this](FocusId scope) { return std::ranges::find(scopes_, scope) != scopes_.end(); };
  std::optional<ScopeMove> move;
  // Gone: the focus goes back where it came from, unless it has since gone to a stop still here.
  for (size_t i = opened_.size(); i-- > 0;) {
    if (placed(opened_[i].scope)) continue;
    if (find(placed_, focused) == none) {
      focused = opened_[i].opener;
      const size_t at = find(placed_, focused);
      move = ScopeMove{at == none ? std::nullopt : std::optional<size_t>(at), opened_[i].opener};
      if (at == none) {
        // The opener is not placed: back to it once it is (a grid builds its row), or, gone, on to
        // what followed its place.
        place_ = std::move(opened_[i].place);
        request_ = Request{Navigation::next, 0, 0, true};
        wrapped_ = false;
      }
    }
    opened_.erase(opened_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Opened: the focus goes back to the stop it came from when the container goes (the one pressed
  // to open it, by a key or a click, or the one the program moved it from). After a key, the key's
  // work goes on there, in the container's first stop.
  for (FocusId scope : scopes_) {
    if (std::ranges::find(last_scopes_, scope) != last_scopes_.end()) continue;
    auto first = std::ranges::find(placed_, scope, &TabStop::scope);
    if (first == placed_.end()) continue;
    const size_t at = static_cast<size_t>(first - placed_.begin());
    const std::optional<FocusId> opener = set_by_program_ ? before_program_ : focused;
    if (opener && *opener != first->focus) {
      const size_t opener_at = find(placed_, opener);
      opened_.push_back({scope, *opener, opener_at != none ? place_of(opener_at) : place_.focus == *opener ? place_ : Place{}});
    }
    if (!after_key) continue;
    remember_place(at);
    request_.reset();
    return ScopeMove{at, 0};
  }
  return move;
}

std::optional<size_t> WindowFocus::focused_stop() const {
  const size_t at = find(placed_, focused_);
  return at == none ? std::nullopt : std::optional<size_t>(at);
}

std::optional<WindowFocus::Landing> WindowFocus::settle() {
  const std::optional<FocusId>& focused = focused_;
  if (!request_) {
    // Placed by the last frame and not by this one: gone, or disabled, since its containers place
    // it wherever it lies.
    if (!focused || place_.focus != *focused || find(placed_, focused) != none) return std::nullopt;
    if (find(last_, focused) == none) return std::nullopt;
    return in_place_of_gone();
  }
  const Request r = *request_;
  request_.reset();
  if (r.back) {
    order_entries();
    const size_t at = find(placed_, focused);
    return at != none ? land(at, false) : from_missing(focused, true);
  }
  if (!is_tab(r.key)) {
    const size_t at = find(placed_, focused);
    return at == none ? std::nullopt : move_in_group(at, r.key);
  }
  order_entries();
  const bool forward = r.key == Navigation::next;
  if (r.grid != 0) return seek_in_grid(r.grid, r.item, forward, true);
  size_t at = find(placed_, focused);
  if (at == none) return from_missing(focused, forward);
  // A group is one stop: Tab leaves it from its last member, Shift+Tab from its first.
  if (const uint32_t group = placed_[at].group) {
    while (forward && at + 1 < placed_.size() && placed_[at + 1].group == group) ++at;
    while (!forward && at > 0 && placed_[at - 1].group == group) --at;
  }
  return step(entry_of_stop_[at], forward);
}

std::optional<WindowFocus::Landing> WindowFocus::from_missing(std::optional<FocusId> focused, bool forward) {
  if (!focused || place_.focus != *focused) return step(none, forward);
  // Its grid item holds another now (it was removed): Tab goes on from that item, Shift+Tab from
  // the one before.
  if (place_.grid != 0 && (std::ranges::find(placed_, place_.grid, &TabStop::grid) != placed_.end() ||
                           std::ranges::find(gaps_, place_.grid, &GridGap::grid) != gaps_.end())) {
    return seek_in_grid(place_.grid, place_.item, forward, false);
  }
  // Elsewhere, from where it stood, among the stops and grids of its last frame that this frame
  // still has: Tab to what follows the nearest before it, Shift+Tab to that one; whatever stands in
  // its place now follows it. When nothing before it in its element is left (a panel whose controls
  // all gave way to others), its place is that element's start: stops come elsewhere meanwhile
  // (a notice) are not in its place.
  const size_t first_in = first_in_place_container();
  const size_t first_entry = first_in == none ? none : entry_of_stop_[first_in];
  const std::vector<Anchor>& anchors = place_.anchors;
  for (size_t j = std::min(place_.index, anchors.size()); j-- > 0;) {
    size_t at = entry_of(anchors[j], true);
    if (at == none) continue;
    if (first_entry != none && at < first_entry) return forward ? arrive(first_entry, true) : step(first_entry, false);
    if (!forward) return arrive(at, false);
    // A group is one stop: on from its last member.
    if (!entries_[at].gap) {
      size_t s = entries_[at].index;
      if (const uint32_t group = placed_[s].group) {
        while (s + 1 < placed_.size() && placed_[s + 1].group == group) ++s;
        at = entry_of_stop_[s];
      }
    }
    return step(at, true);
  }
  // Nothing before it is left: the first after it.
  for (size_t j = place_.index + 1; j < anchors.size(); ++j) {
    const size_t at = entry_of(anchors[j], false);
    if (at == none) continue;
    return forward ? arrive(at, true) : step(at, false);
  }
  return step(none, forward);
}

std::optional<WindowFocus::Landing> WindowFocus::in_place_of_gone() {
  order_entries();
  // Its panel, or the innermost element around that is still placed when the panel went too.
  std::string_view found;
  for (std::string_view c : containers_) {
    if (c.size() <= place_.panel && c.size() > found.size()) found = c;
  }
  const std::string container(found);
  auto in_panel = [&](std::string_view path) { return path_within(path, container); };
  const Place gone = place_;
  // In its panel: a stop there, or a walk waiting for the row of one of its grids.
  auto within = [&](const std::optional<Landing>& landing) {
    if (wrapped_) return false;  // round the end: nothing follows, or nothing precedes
    if (landing) return entry_in(entry_of_stop_[landing->stop], container);
    return request_ && request_->grid != 0 && std::ranges::any_of(gaps_, [&](const GridGap& gap) {
             return gap.grid == request_->grid && in_panel(gap.path);
           });
  };
  // What follows its place there, as Tab would find it.
  wrapped_ = false;
  const std::optional<Landing> next = from_missing(focused_, true);
  if (within(next)) return next;
  // Else the last before it there.
  const std::optional<Request> walk = std::exchange(request_, std::nullopt);
  const bool walk_wrapped = std::exchange(wrapped_, false);
  Place after = std::exchange(place_, gone);
  const std::optional<Landing> before = from_missing(focused_, false);
  if (within(before)) return before;
  // Else where Tab goes.
  request_ = walk;
  wrapped_ = walk_wrapped;
  place_ = std::move(after);
  return next;
}

std::string_view WindowFocus::place_container() const {
  const std::string_view path = place_.path;
  for (size_t end = path.rfind('/'); end != std::string_view::npos && end > 0; end = path.rfind('/', end - 1)) {
    const std::string_view container = path.substr(0, end + 1);  // with its "/"
    for (const TabStop& stop : placed_) {
      if (stop.path.starts_with(container)) return container;
    }
  }
  return {};
}

bool WindowFocus::entry_in(size_t entry, std::string_view container) const {
  if (entry == none) return false;
  const Entry& e = entries_[entry];
  return path_within(e.gap ? gaps_[e.index].path : placed_[e.index].path, container);
}

size_t WindowFocus::first_in_place_container() const {
  const std::string_view container = place_container();
  if (container.empty()) return none;
  for (size_t i = 0; i < placed_.size(); ++i) {
    if (placed_[i].path.starts_with(container)) return i;
  }
  return none;
}

size_t WindowFocus::entry_of(const Anchor& anchor, bool last) const {
  if (!anchor.gap) {
    if (const size_t at = find(placed_, anchor.id); at != none) return entry_of_stop_[at];
    if (anchor.grid == 0) return none;
  }
  // A grid's unbuilt items, or a stop of a grid that no longer builds it: where the grid is.
  size_t found = none;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if ((e.gap ? gaps_[e.index].grid : placed_[e.index].grid) != anchor.grid) continue;
    found = i;
    if (!last) break;
  }
  return found;
}

std::optional<WindowFocus::Landing> WindowFocus::step(size_t from, bool forward) {
  const size_t count = entries_.size();
  if (count == 0) return std::nullopt;
  const bool wraps = from != none && (forward ? from + 1 >= count : from == 0);
  // A walk round the end a second time found nothing but rows without a stop: it ends there.
  if (wraps && std::exchange(wrapped_, true)) return std::nullopt;
  size_t next;
  if (forward) {
    next = from == none || wraps ? 0 : from + 1;
  } else {
    next = from == none || wraps ? count - 1 : from - 1;
  }
  return arrive(next, forward);
}

std::optional<WindowFocus::Landing> WindowFocus::arrive(size_t at, bool forward) {
  const Entry entry = entries_[at];
  if (entry.gap) {
    const GridGap& gap = gaps_[entry.index];
    switch (enter_gap(gap, forward ? gap.begin : gap.end, forward, std::nullopt)) {
      case GapVerdict::passed: return step(at, forward);
      case GapVerdict::waits:
      case GapVerdict::ends: return std::nullopt;
    }
  }
  const TabStop& stop = placed_[entry.index];
  if (const uint32_t group = stop.group) {
    // Into a group at its present choice, else at its first member.
    size_t first = entry.index;
    while (first > 0 && placed_[first - 1].group == group) --first;
    size_t chosen = first;
    for (size_t i = first; i < placed_.size() && placed_[i].group == group; ++i) {
      if (placed_[i].selected) {
        chosen = i;
        break;
      }
    }
    return land(chosen, false);
  }
  return land(entry.index, false);
}

WindowFocus::GapVerdict WindowFocus::enter_gap(const GridGap& gap, size_t bound, bool forward,
                                               std::optional<size_t> asked) {
  std::optional<size_t> target;
  if (gap.holds_stop) {
    target = forward ? item_with_stop(*gap.holds_stop, bound, gap.end, true)
                     : item_with_stop(*gap.holds_stop, gap.begin, bound, false);
    if (!target) return GapVerdict::passed;
  } else {
    // The grid cannot tell: the walk goes on in the row at the gap's edge.
    target = forward ? bound : bound - 1;
  }
  // The grid left unbuilt the very row asked of it: the walk ends rather than asking again.
  if (asked && *target == (forward ? *asked : *asked - 1)) return GapVerdict::ends;
  request_ = Request{forward ? Navigation::next : Navigation::previous, gap.grid, forward ? *target : *target + 1};
  return GapVerdict::waits;
}

std::optional<WindowFocus::Landing> WindowFocus::seek_in_grid(uint64_t grid, size_t item, bool forward, bool asked) {
  const std::optional<size_t> asked_item = asked ? std::optional<size_t>(item) : std::nullopt;
  const size_t count = entries_.size();
  auto in_grid = [&](const Entry& e) { return e.gap ? gaps_[e.index].grid == grid : placed_[e.index].grid == grid; };
  size_t first = none, last = none;
  for (size_t i = 0; i < count; ++i) {
    if (!in_grid(entries_[i])) continue;
    if (first == none) first = i;
    last = i;
  }
  if (first == none) return step(none, forward);  // the grid is gone
  if (forward) {
    for (size_t i = first; i <= last; ++i) {
      const Entry& e = entries_[i];
      if (!in_grid(e)) continue;
      if (!e.gap) {
        if (placed_[e.index].item < item) continue;
        return arrive(i, true);
      }
      const GridGap& gap = gaps_[e.index];
      if (gap.end <= item) continue;
      switch (enter_gap(gap, std::max(item, gap.begin), true, asked_item)) {
        case GapVerdict::passed: continue;
        case GapVerdict::waits:
        case GapVerdict::ends: return std::nullopt;
      }
    }
    return step(last, true);
  }
  for (size_t i = last + 1; i-- > first;) {
    const Entry& e = entries_[i];
    if (!in_grid(e)) continue;
    if (!e.gap) {
      if (placed_[e.index].item >= item) continue;
      return arrive(i, false);
    }
    const GridGap& gap = gaps_[e.index];
    if (gap.begin >= item) continue;
    switch (enter_gap(gap, std::min(item, gap.end), false, asked_item)) {
      case GapVerdict::passed: continue;
      case GapVerdict::waits:
      case GapVerdict::ends: return std::nullopt;
    }
  }
  return step(first, false);
}

std::optional<WindowFocus::Landing> WindowFocus::move_in_group(size_t at, Navigation key) {
  const uint32_t group = placed_[at].group;
  if (group == 0) return std::nullopt;
  std::vector<size_t> members;
  size_t index = 0;
  for (size_t i = 0; i < placed_.size(); ++i) {
    if (placed_[i].group != group) continue;
    if (i == at) index = members.size();
    members.push_back(i);
  }
  const size_t n = members.size();
  const size_t previous = members[index == 0 ? n - 1 : index - 1], next = members[index + 1 == n ? 0 : index + 1];
  size_t to = at;
  switch (key) {
    case Navigation::left: to = previous; break;
    case Navigation::right: to = next; break;
    case Navigation::home: to = members.front(); break;
    case Navigation::end: to = members.back(); break;
    case Navigation::up:
    case Navigation::down: {
      // The member at the same place in the row above or below (the row's last when it is
      // shorter), as in a grid: chips of unequal widths would carry a walk by nearest centre
      // sideways, a column a row. A group of one row is walked by Up and Down as by Left and
      // Right, as a row of radio buttons is.
      std::vector<size_t> row_starts;  // indices into `members`
      for (size_t m = 0; m < n; ++m) {
        if (m == 0 || std::abs(placed_[members[m]].bounds.top() - placed_[members[m - 1]].bounds.top()) > same_row_tolerance) {
          row_starts.push_back(m);
        }
      }
      const bool down = key == Navigation::down;
      if (row_starts.size() == 1) {
        to = down ? next : previous;
        break;
      }
      size_t row = 0;
      while (row + 1 < row_starts.size() && row_starts[row + 1] <= index) ++row;
      if (down ? row + 1 >= row_starts.size() : row == 0) break;
      const size_t target = down ? row + 1 : row - 1;
      const size_t begin = row_starts[target];
      const size_t end = target + 1 < row_starts.size() ? row_starts[target + 1] : n;
      to = members[std::min(begin + (index - row_starts[row]), end - 1)];
      break;
    }
    default: break;
  }
  if (to == at) return std::nullopt;
  return land(to, true);
}

std::optional<WindowFocus::Landing> WindowFocus::land(size_t at, bool press) {
  remember_place(at);
  return Landing{at, press};
}

void WindowFocus::remember_place(size_t at) { fill_place(place_, at); }

WindowFocus::Place WindowFocus::place_of(size_t at) const {
  Place place;
  fill_place(place, at);
  return place;
}

void WindowFocus::fill_place(Place& place, size_t at) const {
  const TabStop& stop = placed_[at];
  place.focus = stop.focus;
  place.grid = stop.grid;
  place.item = stop.item;
  place.key = stop.key;
  place.member = stop.group != 0;
  place.path.assign(stop.path);
  // Its panel: the longest path, up to a "/", that it shares with another stop or a grid.
  const std::string_view path = stop.path;
  place.panel = 0;
  auto share = [&](std::string_view other) {
    const size_t n = static_cast<size_t>(std::ranges::mismatch(path, other).in1 - path.begin());
    size_t length;
    if (n == other.size() && (n == path.size() || path[n] == '/')) {
      length = n;  // `other` holds it
    } else if (n == path.size() && other[n] == '/') {
      length = n;  // it holds `other`
    } else {
      const size_t slash = n == 0 ? std::string_view::npos : path.rfind('/', n - 1);
      length = slash == std::string_view::npos ? 0 : slash;
    }
    place.panel = std::max(place.panel, length);
  };
  for (size_t s = 0; s < placed_.size(); ++s) {
    if (s != at) share(placed_[s].path);
  }
  for (const GridGap& gap : gaps_) share(gap.path);
  place.anchors.clear();
  place.anchors.reserve(placed_.size() + gaps_.size());
  size_t g = 0;
  for (size_t s = 0;; ++s) {
    for (; g < gaps_.size() && gaps_[g].before == s; ++g) place.anchors.push_back({gaps_[g].grid, gaps_[g].grid, true});
    if (s == placed_.size()) break;
    if (s == at) place.index = place.anchors.size();
    place.anchors.push_back({placed_[s].focus, placed_[s].grid, false});
  }
}

void WindowFocus::end_frame() {
  if (const size_t at = find(placed_, focused_); at != none) remember_place(at);
  std::swap(placed_, last_);
  placed_.clear();
  last_gaps_ = gaps_.size();
  std::swap(scopes_, last_scopes_);
}

void WindowFocus::frame_drawn() {
  key_acted_ = false;
  set_by_program_ = false;
  before_program_.reset();
}

std::vector<std::shared_ptr<ScrollState>> WindowFocus::scrolls_with_room() const {
  std::vector<std::shared_ptr<ScrollState>> out;
  for (const TabStop& stop : placed_) {
    if (!stop.scroll || stop.scroll->overscroll_y <= 0) continue;
    if (std::ranges::find(out, stop.scroll) == out.end()) out.push_back(stop.scroll);
  }
  return out;
}

}  // namespace vexa

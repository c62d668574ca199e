// Keyboard navigation: the stops of a frame, Tab's walk through them (into a group at its choice,
// into a grid's unbuilt rows by asking the next frame for them), and the arrows within a group.
#include "vexa/window_focus.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

bool is_tab(Navigation key) { return key == Navigation::next || key == Navigation::previous; }

}  // namespace

FocusId focus_id_of(std::string_view global_id) {
  // The handles a window hands out count up from 1: an id's focus has the top bit set.
  return fnv1a(global_id) | (uint64_t{1} << 63);
}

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

// ---- one frame's placing --------------------------------------------------------------------------

void WindowFocus::begin_frame() {
  placed_.clear();
  placed_.reserve(last_.size());
  groups_.clear();
  last_group_ = 0;
  scrolls_.clear();
  grid_items_.clear();
}

TabStop& WindowFocus::add(FocusId focus, BoundsF bounds) {
  TabStop& stop = placed_.emplace_back();
  stop.focus = focus;
  stop.bounds = bounds;
  if (!scrolls_.empty()) stop.scroll = scrolls_.back();
  if (!grid_items_.empty()) {
    stop.grid = grid_items_.back().grid;
    stop.item = grid_items_.back().item;
  }
  return stop;
}

void WindowFocus::add_stop(FocusId focus, BoundsF bounds) { add(focus, bounds); }

void WindowFocus::add_choice(FocusId focus, BoundsF bounds, bool selected, std::function<void(Window&, App&)> press) {
  TabStop& stop = add(focus, bounds);
  if (groups_.empty()) return;
  stop.group = groups_.back();
  stop.selected = selected;
  stop.press = std::move(press);
}

void WindowFocus::add_grid_gap(uint64_t grid, size_t begin, size_t end) {
  if (begin >= end) return;
  TabStop& gap = placed_.emplace_back();
  gap.grid = grid;
  gap.item = begin;
  gap.gap_end = end;
}

GridNeeds WindowFocus::grid_needs(uint64_t grid, std::optional<FocusId> focused) const {
  GridNeeds needs;
  if (!request_) return needs;
  if (request_->grid == grid) {
    // Backward, the item before the one it stopped at.
    if (request_->key == Navigation::next) {
      needs.wanted_item = request_->item;
    } else if (request_->item > 0) {
      needs.wanted_item = request_->item - 1;
    }
  }
  if (focused && place_.focus == *focused && place_.grid == grid) needs.focused_item = place_.item;
  return needs;
}

// ---- requests -------------------------------------------------------------------------------------

bool WindowFocus::request(Navigation key, std::optional<FocusId> focused) {
  if (is_tab(key)) {
    if (last_.empty()) return false;
  } else {
    size_t at = find(last_, focused);
    if (at == none || last_[at].group == 0) return false;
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

std::optional<WindowFocus::Landing> WindowFocus::settle(std::optional<FocusId> focused) {
  if (!request_) return std::nullopt;
  const Request r = *request_;
  request_.reset();
  if (!is_tab(r.key)) {
    const size_t at = find(placed_, focused);
    return at == none ? std::nullopt : move_in_group(at, r.key);
  }
  const bool forward = r.key == Navigation::next;
  if (r.grid != 0) return seek_in_grid(r.grid, r.item, forward);
  size_t at = find(placed_, focused);
  if (at == none) {
    // A focused stop the frame did not place: Tab goes on from its item when it lay in a grid (one
    // settled meanwhile is gone), else from outside every stop.
    if (focused && place_.focus == *focused && place_.grid != 0 &&
        std::ranges::find(placed_, place_.grid, &TabStop::grid) != placed_.end()) {
      return seek_in_grid(place_.grid, forward ? place_.item + 1 : place_.item, forward);
    }
    return step(none, forward);
  }
  // A group is one stop: Tab leaves it from its last member, Shift+Tab from its first.
  if (const uint32_t group = placed_[at].group) {
    while (forward && at + 1 < placed_.size() && placed_[at + 1].group == group) ++at;
    while (!forward && at > 0 && placed_[at - 1].group == group) --at;
  }
  return step(at, forward);
}

std::optional<WindowFocus::Landing> WindowFocus::step(size_t from, bool forward) {
  const size_t count = placed_.size();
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
  const TabStop& entry = placed_[at];
  if (entry.is_gap()) {
    // The next frame builds the row the walk goes on in.
    request_ = Request{forward ? Navigation::next : Navigation::previous, entry.grid, forward ? entry.item : entry.gap_end};
    return std::nullopt;
  }
  if (const uint32_t group = entry.group) {
    // Into a group at its present choice, else at its first member.
    size_t first = at;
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
  return land(at, false);
}

std::optional<WindowFocus::Landing> WindowFocus::seek_in_grid(uint64_t grid, size_t item, bool forward) {
  const size_t count = placed_.size();
  size_t first = none, last = none;
  for (size_t i = 0; i < count; ++i) {
    if (placed_[i].grid != grid) continue;
    if (first == none) first = i;
    last = i;
  }
  if (first == none) return std::nullopt;  // the grid is gone
  if (forward) {
    for (size_t i = first; i <= last; ++i) {
      const TabStop& e = placed_[i];
      if (e.grid != grid) continue;
      if (e.is_gap() ? e.gap_end <= item : e.item < item) continue;
      if (!e.is_gap()) return arrive(i, true);
      // The frame did not build the row asked for: the walk ends rather than asking again.
      if (e.item <= item) return std::nullopt;
      request_ = Request{Navigation::next, grid, e.item};
      return std::nullopt;
    }
    return step(last, true);
  }
  for (size_t i = last + 1; i-- > first;) {
    const TabStop& e = placed_[i];
    if (e.grid != grid || e.item >= item) continue;
    if (!e.is_gap()) return arrive(i, false);
    if (e.gap_end >= item) return std::nullopt;
    request_ = Request{Navigation::previous, grid, e.gap_end};
    return std::nullopt;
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
  size_t to = at;
  switch (key) {
    case Navigation::left: to = members[index == 0 ? n - 1 : index - 1]; break;
    case Navigation::right: to = members[index + 1 == n ? 0 : index + 1]; break;
    case Navigation::home: to = members.front(); break;
    case Navigation::end: to = members.back(); break;
    case Navigation::up:
    case Navigation::down: {
      // The member at the same place in the row above or below (the row's last when it is
      // shorter), as in a grid: chips of unequal widths would carry a walk by nearest centre
      // sideways, a column a row.
      std::vector<size_t> row_starts;  // indices into `members`
      for (size_t m = 0; m < n; ++m) {
        if (m == 0 || std::abs(placed_[members[m]].bounds.top() - placed_[members[m - 1]].bounds.top()) > same_row_tolerance) {
          row_starts.push_back(m);
        }
      }
      size_t row = 0;
      while (row + 1 < row_starts.size() && row_starts[row + 1] <= index) ++row;
      const bool down = key == Navigation::down;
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
  const TabStop& stop = placed_[at];
  place_ = {stop.focus, stop.grid, stop.item};
  return Landing{&stop, press};
}

void WindowFocus::end_frame(std::optional<FocusId> focused) {
  if (const size_t at = find(placed_, focused); at != none) place_ = {*focused, placed_[at].grid, placed_[at].item};
  std::swap(placed_, last_);
  placed_.clear();
}

}  // namespace vexa

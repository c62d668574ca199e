// The uniform grid: its height from the item count, its items built for the visible rows only.
#include "vexa/uniform_grid.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "vexa/window_accessibility.h"

namespace vexa {

LayoutNode* UniformGrid::prepare(const TextStyle& inherited, Window& window, App&) {
  f_ = std::make_unique<Frame>();
  f_->text_style = &inherited;
  const std::string& parent = element_scope();
  f_->scope = parent.empty() ? id_ : parent + "/" + id_;
  f_->node.rem = window.rem_size();
  style_.apply_to(f_->node.style);
  float rem = window.rem_size();
  f_->item_h = item_height_.resolve(rem, std::nullopt).value_or(0);
  f_->gap_x = f_->node.style.gap.width.resolve(rem, std::nullopt).value_or(0);
  f_->gap_y = f_->node.style.gap.height.resolve(rem, std::nullopt).value_or(0);
  size_t rows = (count_ + columns_ - 1) / columns_;
  float height = rows == 0 ? 0 : static_cast<float>(rows) * f_->item_h + static_cast<float>(rows - 1) * f_->gap_y;
  f_->node.measure_reads_height = false;
  f_->node.measure_key.emplace();
  add_to_key(*f_->node.measure_key, height);
  f_->node.measure = [height](std::optional<float> kw, std::optional<float>, AvailableSpace aw, AvailableSpace) -> SizeF {
    return {kw ? *kw : (aw.is_definite() ? aw.value : 0), height};
  };
  return &f_->node;
}

void UniformGrid::prepaint(PointF origin, Window& window, App& app) {
  if (!f_) return;
  Frame& f = *f_;
  f.bounds = {origin, f.node.size};
  f.col_w = std::max(0.0f, (f.bounds.size.width - f.gap_x * static_cast<float>(columns_ - 1)) / columns_);
  if (window.records_elements()) {
    window.record_element({id_, "grid", f.bounds, "", window.element_depth(), std::nullopt, false});
  }
  if (count_ == 0 || f.item_h <= 0) return;
  const float pitch = f.item_h + f.gap_y;
  const size_t rows = (count_ + columns_ - 1) / columns_;
  // The rows in view, and those the keyboard needs out of view: the focused item's, which Tab
  // moves on from, and the one a Tab has reached or, told which items hold a stop, comes to. Built
  // in order, so that their stops are in the order Tab takes them.
  std::array<std::pair<size_t, size_t>, 3> runs;
  size_t run_count = 0;
  BoundsF seen = f.bounds.intersect(window.content_mask());
  if (!seen.empty()) {
    auto first_row = static_cast<size_t>(std::max(0.0f, std::floor((seen.top() - origin.y) / pitch)));
    auto last_row = std::min(rows - 1, static_cast<size_t>(std::max(0.0f, std::floor((seen.bottom() - origin.y) / pitch))));
    first_row = std::min(first_row, last_row);
    f.range = {first_row * columns_, std::min(count_, (last_row + 1) * columns_)};
    runs[run_count++] = {first_row, last_row};
  }
  const uint64_t key = focus_id_of(f.scope);
  WindowFocus& focus = window.focus_unit();
  if (const std::string_view focused = focus.focused_path(); focused.size() > f.scope.size() && path_within(focused, f.scope)) {
    focus.add_focus_container(f.scope);
  }
  GridNeeds needs = focus.grid_needs(key, key_of_ ? &key_of_ : nullptr, count_);
  if (needs.tab && holds_stop_ && !needs.wanted_item) {
    // The row a Tab waiting comes to: its first stop after the focused item (or the grid's start),
    // Shift+Tab its last before.
    if (*needs.tab == Navigation::next) {
      needs.wanted_item = item_with_stop(*holds_stop_, needs.focused_item ? *needs.focused_item + 1 : 0, count_, true);
    } else {
      needs.wanted_item = item_with_stop(*holds_stop_, 0, needs.focused_item ? std::min(*needs.focused_item, count_) : count_, false);
    }
  }
  for (std::optional<size_t> item : {needs.focused_item, needs.wanted_item}) {
    if (!item || *item >= count_) continue;
    // In order as they come: three at most.
    size_t at = run_count++;
    for (; at > 0 && runs[at - 1].first > *item / columns_; --at) runs[at] = runs[at - 1];
    runs[at] = {*item / columns_, *item / columns_};
  }

  // A client hears how many items the list holds, and each item's place, though few are built.
  WindowAccessibility* tree = window.accessibility_building();
  if (tree) tree->set_list_item_count(count_);
  ElementScope scope(f.scope);
  f.items.reserve(f.range.second - f.range.first);
  size_t next_row = 0;  // the first row neither built nor passed over
  auto build = [&] {
    for (size_t r = 0; r < run_count; ++r) {
      const size_t first = std::max(runs[r].first, next_row), last = runs[r].second;
      if (first > last) continue;
      // Rows left unbuilt: Tab reaching them asks the next frame for them.
      focus.add_grid_gap(key, f.scope, next_row * columns_, first * columns_, holds_stop_);
      for (size_t i = first * columns_, end = std::min(count_, (last + 1) * columns_); i < end; ++i) {
        ChildSlot& slot = f.items.emplace_back(render_(i, window, app));
        LayoutNode* node = slot.prepare(*f.text_style, window, app);
        if (!node) continue;
        size_t row = i / columns_, col = i % columns_;
        node->memory = f.node.memory;
        compute_layout_sized(*node, {f.col_w, f.item_h});
        node->location = {static_cast<float>(col) * (f.col_w + f.gap_x), static_cast<float>(row) * pitch};
        const WindowFocus::Scope in_item = focus.grid_item(
            key, i, key_of_ ? std::optional<uint64_t>(key_of_(i)) : std::nullopt, {origin + node->location, node->size});
        if (tree) tree->enter_list_item(i);
        slot.prepaint(origin, window, app);
        if (tree) tree->leave_list_item();
      }
      next_row = last + 1;
    }
    focus.add_grid_gap(key, f.scope, next_row * columns_, count_, holds_stop_);
  };
  window.with_child_depth([&] {
    // While a key waits, the rows built are placed whole: a card cut by the view's edge, or a row
    // out of view, still has its buttons placed, where Tab finds them.
    const WindowFocus::Scope all = focus.pending() ? focus.everything_placed() : WindowFocus::Scope();
    build();
  });
}

void UniformGrid::paint(Window& window, App& app) {
  if (!f_) return;
  for (auto& item : f_->items) {
    if (item.node()) item.paint(window, app);
  }
}

}  // namespace vexa

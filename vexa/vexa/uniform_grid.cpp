// The uniform grid: its height from the item count, its items built for the visible rows only.
#include "vexa/uniform_grid.h"

#include <algorithm>
#include <cmath>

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
  BoundsF seen = f.bounds.intersect(window.content_mask());
  if (seen.empty() || count_ == 0 || f.item_h <= 0) return;
  float pitch = f.item_h + f.gap_y;
  size_t rows = (count_ + columns_ - 1) / columns_;
  auto first_row = static_cast<size_t>(std::max(0.0f, std::floor((seen.top() - origin.y) / pitch)));
  auto last_row = std::min(rows - 1, static_cast<size_t>(std::max(0.0f, std::floor((seen.bottom() - origin.y) / pitch))));
  size_t begin = first_row * columns_;
  size_t end = std::min(count_, (last_row + 1) * columns_);
  f.range = {begin, end};
  ElementScope scope(f.scope);
  f.items.reserve(end - begin);
  window.with_child_depth([&] {
    for (size_t i = begin; i < end; ++i) {
      ChildSlot& slot = f.items.emplace_back(render_(i, window, app));
      LayoutNode* node = slot.prepare(*f.text_style, window, app);
      if (!node) continue;
      size_t row = i / columns_, col = i % columns_;
      node->memory = f.node.memory;
      compute_layout_sized(*node, {f.col_w, f.item_h});
      node->location = {static_cast<float>(col) * (f.col_w + f.gap_x), static_cast<float>(row) * pitch};
      slot.prepaint(origin, window, app);
    }
  });
}

void UniformGrid::paint(Window& window, App& app) {
  if (!f_) return;
  for (auto& item : f_->items) {
    if (item.node()) item.paint(window, app);
  }
}

}  // namespace vexa

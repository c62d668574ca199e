// A grid of n equal columns whose items all have one height, built only where it is seen: the
// grid's height counts every item, but `render(index)` runs only for the rows inside the visible
// part of the window (its clipping containers), so a menu of hundreds of dishes costs a frame what
// the dozen on screen cost.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vexa/element.h"
#include "vexa/styled.h"

namespace vexa {

using ItemRenderFn = std::function<AnyElement(size_t index, Window& window, App& app)>;

class UniformGrid final : public LayoutElement, public Styled<UniformGrid> {
 public:
  UniformGrid(std::string id, size_t count, ItemRenderFn render)
      : id_(std::move(id)), count_(count), render_(std::move(render)) {}

  StyleRefinement& style_ref() { return style_; }
  UniformGrid&& columns(uint16_t n) && { columns_ = std::max<uint16_t>(1, n); return std::move(*this); }
  UniformGrid&& item_height(Length h) && { item_height_ = h; return std::move(*this); }
  // Which items hold a stop, told without building them: a Tab crosses any number of rows without
  // one in a frame, and builds only the row it lands in. It must agree with what the items build.
  UniformGrid&& item_holds_stop(ItemHoldsStop holds) && {
    holds_stop_ = std::make_shared<const ItemHoldsStop>(std::move(holds));
    return std::move(*this);
  }
  // Each item's key (a ticket's id): the focused item is known by it, found where it is now after
  // items came or went before it while it was out of view. Keys are unique within the grid: of two
  // items with one key, the focus follows the first.
  UniformGrid&& item_key(ItemKeyOf key) && {
    key_of_ = std::move(key);
    return std::move(*this);
  }

  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override;
  void prepaint(PointF origin, Window& window, App& app) override;
  void paint(Window& window, App& app) override;
  const std::string* own_path() const override { return f_ ? &f_->scope : nullptr; }

  // The items built in the last prepaint (tests).
  std::pair<size_t, size_t> built_range() const { return f_ ? f_->range : std::pair<size_t, size_t>{0, 0}; }

 private:
  std::string id_;
  size_t count_ = 0;
  ItemRenderFn render_;
  StyleRefinement style_;
  uint16_t columns_ = 1;
  Length item_height_ = px(0);
  std::shared_ptr<const ItemHoldsStop> holds_stop_;  // none: Tab builds the rows it crosses, one a frame
  ItemKeyOf key_of_;                                 // none: items are known by their place

  struct Frame {
    LayoutNode node;
    const TextStyle* text_style = nullptr;
    std::string scope;
    BoundsF bounds;
    float item_h = 0, gap_x = 0, gap_y = 0, col_w = 0;
    std::vector<ChildSlot> items;
    std::vector<std::unique_ptr<LayoutNode>> unused;
    std::pair<size_t, size_t> range{0, 0};
  };
  std::unique_ptr<Frame> f_;
};

inline UniformGrid uniform_grid(std::string id, size_t count, ItemRenderFn render) {
  return UniformGrid(std::move(id), count, std::move(render));
}

}  // namespace vexa

// The text element: measured for the layout engine, shaped for its final width, painted as
// glyph sprites.
#include "vexa/text.h"

#include <algorithm>

namespace vexa {

// Copies the inherited style, resolves font size and line height against the window's rem, and
// clears shaped_for_ so the next prepaint shapes again. The measure closure captures this, so the
// layout engine reads text_, font_ and params_ through the element each time it measures.
LayoutNode* Text::prepare(const TextStyle& inherited, Window& window, App& app) {
  style_ = inherited;
  float rem = window.rem_size();
  params_.font_size = style_.font_size_px(rem);
  params_.line_height = style_.line_height_px(rem);
  params_.white_space = style_.white_space;
  params_.ellipsis = style_.ellipsis;
  params_.line_clamp = style_.line_clamp;
  font_ = style_.font();
  cache_ = &TextLayoutCache::of(app);
  shaped_for_.reset();
  node_ = LayoutNode{};
  node_.rem = rem;
  node_.style.display = Display::block;
  // The width to shape at is picked from the constraint. A known width wins. Under a min-content
  // probe the width is 0 when an ellipsis may cut the text, the natural width for nowrap, and
  // otherwise the cache's min-content width. Under a max-content probe it is the natural width. A
  // definite space is clamped between those: natural 120, min 40 and available 80 gives 80;
  // available 200 gives 120; available 10 gives 40.
  node_.measure = [this](std::optional<float> kw, std::optional<float>, AvailableSpace aw, AvailableSpace) -> SizeF {
    bool cuts = params_.ellipsis;
    float natural = cache_->max_content_width(text_, font_, params_.font_size);
    float width;
    if (kw) {
      width = *kw;
    } else if (aw.kind == AvailableSpace::Kind::min_content) {
      if (cuts) width = 0;
      else if (params_.white_space == WhiteSpace::nowrap) width = natural;
      else width = cache_->min_content_width(text_, font_, params_.font_size);
    } else if (aw.kind == AvailableSpace::Kind::max_content) {
      width = natural;
    } else {
      float min_w = cuts ? 0
                         : (params_.white_space == WhiteSpace::nowrap
                                ? natural
                                : cache_->min_content_width(text_, font_, params_.font_size));
      width = std::min(natural, std::max(min_w, aw.value));
    }
    ShapedText shaped = cache_->shape(text_, font_, params_, width);
    // With an ellipsis this always equals width. Otherwise it grows to the shaped width whenever a
    // line could not break within width, so the layout sees the overflow.
    float w = kw ? *kw : std::max(width, cuts ? std::min(width, shaped.width) : shaped.width);
    return {w, shaped.size().height};
  };
  return &node_;
}

void Text::prepaint(PointF origin, Window& window, App&) {
  bounds_ = {origin, node_.size};
  // Reshapes only when the laid-out width differs from the last width shaped for. The reset in
  // prepare forces one shaping after every prepare.
  if (!shaped_for_ || *shaped_for_ != bounds_.size.width) {
    shaped_ = cache_->shape(text_, font_, params_, bounds_.size.width);
    shaped_for_ = bounds_.size.width;
  }
  // Text wholly outside the content mask is not recorded, and paint skips it on the same test.
  if (!bounds_.intersect(window.content_mask()).empty()) {
    window.record_element({"", "text", bounds_, text_, 0, std::nullopt, false});
  }
}

void Text::paint(Window& window, App&) {
  if (bounds_.intersect(window.content_mask()).empty()) return;
  paint_text(window, shaped_, bounds_.origin, bounds_.size.width, style_.align, style_.color);
}

}  // namespace vexa

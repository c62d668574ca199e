// The text element: measured for the layout engine, shaped for its final width, painted as
// glyph sprites.
#include "vexa/text.h"

#include <algorithm>

namespace vexa {

LayoutNode* Text::prepare(const TextStyle& inherited, Window& window, App& app) {
  f_ = std::make_unique<Frame>();
  f_->style = &inherited;
  float rem = window.rem_size();
  f_->params.font_size = f_->style->font_size_px(rem);
  f_->params.line_height = f_->style->line_height_px(rem);
  f_->params.white_space = f_->style->white_space;
  f_->params.ellipsis = f_->style->ellipsis;
  f_->params.line_clamp = f_->style->line_clamp;
  f_->font = f_->style->font();
  f_->cache = &TextLayoutCache::of(app);
  f_->shaped_for.reset();
  f_->node = LayoutNode{};
  f_->node.rem = rem;
  f_->node.style.display = Display::block;
  f_->node.measure = [this](std::optional<float> kw, std::optional<float>, AvailableSpace aw, AvailableSpace) -> SizeF {
    bool cuts = f_->params.ellipsis;
    float natural = f_->cache->max_content_width(text_, f_->font, f_->params.font_size);
    float width;
    if (kw) {
      width = *kw;
    } else if (aw.kind == AvailableSpace::Kind::min_content) {
      if (cuts) width = 0;
      else if (f_->params.white_space == WhiteSpace::nowrap) width = natural;
      else width = f_->cache->min_content_width(text_, f_->font, f_->params.font_size);
    } else if (aw.kind == AvailableSpace::Kind::max_content) {
      width = natural;
    } else {
      float min_w = cuts ? 0
                         : (f_->params.white_space == WhiteSpace::nowrap
                                ? natural
                                : f_->cache->min_content_width(text_, f_->font, f_->params.font_size));
      width = std::min(natural, std::max(min_w, aw.value));
    }
    ShapedText shaped = f_->cache->shape(text_, f_->font, f_->params, width);
    float w = kw ? *kw : std::max(width, cuts ? std::min(width, shaped.width) : shaped.width);
    return {w, shaped.size().height};
  };
  return &f_->node;
}

void Text::prepaint(PointF origin, Window& window, App&) {
  if (!f_) return;
  f_->bounds = {origin, f_->node.size};
  if (!f_->shaped_for || *f_->shaped_for != f_->bounds.size.width) {
    f_->shaped = f_->cache->shape(text_, f_->font, f_->params, f_->bounds.size.width);
    f_->shaped_for = f_->bounds.size.width;
  }
  if (!f_->bounds.intersect(window.content_mask()).empty()) {
    window.record_element({"", "text", f_->bounds, text_, 0, std::nullopt, false});
  }
}

void Text::paint(Window& window, App&) {
  if (!f_) return;
  if (f_->bounds.intersect(window.content_mask()).empty()) return;
  paint_text(window, f_->shaped, f_->bounds.origin, f_->bounds.size.width, f_->style->align, f_->style->color);
}

}  // namespace vexa

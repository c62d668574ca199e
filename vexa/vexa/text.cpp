// The text element: measured for the layout engine, shaped for its final width, painted as
// glyph sprites.
#include "vexa/text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "vexa/window_accessibility.h"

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
  f_->node.rem = rem;
  f_->node.style.display = Display::block;
  // Text whose lines fit its height reads the height it is given or offered.
  f_->node.measure_reads_height = f_->style->lines_fit_height;
  // Any room at least as wide as its widest line lays it out at that line's width.
  f_->node.measure_same_in_wider_room = !f_->style->lines_fit_height;
  f_->node.measure_key = measure_key();
  f_->node.measure = [this](std::optional<float> kw, std::optional<float> kh, AvailableSpace aw,
                            AvailableSpace ah) -> SizeF {
    bool cuts = f_->params.ellipsis;
    float natural = natural_width();
    float width;
    if (kw) {
      width = *kw;
    } else if (aw.kind == AvailableSpace::Kind::min_content) {
      if (cuts) width = 0;
      else if (f_->params.white_space == WhiteSpace::nowrap) width = natural;
      else width = min_content_width();
    } else if (aw.kind == AvailableSpace::Kind::max_content) {
      width = natural;
    } else {
      float min_w = cuts ? 0 : (f_->params.white_space == WhiteSpace::nowrap ? natural : min_content_width());
      width = std::min(natural, std::max(min_w, aw.value));
    }
    std::optional<float> room;
    if (kh) room = kh;
    else if (ah.is_definite()) room = ah.value;
    const ShapedText& shaped = *shaped_for(width, lines_in(room));
    float w = kw ? *kw : std::max(width, cuts ? std::min(width, shaped.width) : shaped.width);
    f_->node.measured_at_own_width = w == width;
    return {w, shaped.size().height};
  };
  return &f_->node;
}

std::string text_measure_key(std::span<const uint64_t> numbers, std::string_view text, const Font& font) {
  std::string key;
  key.reserve(numbers.size_bytes() + text.size() + font.family.size());
  key.append(reinterpret_cast<const char*>(numbers.data()), numbers.size_bytes());
  key.append(text);
  key.append(font.family);
  for (const auto& feature : font.features) {
    add_to_key(key, std::string_view(feature.tag));
    add_to_key(key, feature.value);
  }
  if (font.fallbacks) {
    for (const auto& family : *font.fallbacks) add_to_key(key, std::string_view(family));
  }
  return key;
}

// Everything `measure` reads: the text, its font and how it is set. Built for every text each
// frame, so the fixed-size part goes in as one block; it holds the lengths of what follows, so two
// different texts never make the same key.
std::string Text::measure_key() const {
  const Font& font = f_->font;
  const auto word = [](auto value) { return static_cast<uint64_t>(value); };
  const uint64_t numbers[] = {
      word(text_.size()),
      word(font.family.size()),
      word(font.features.size()),
      font.fallbacks ? word(font.fallbacks->size() + 1) : 0,
      word(std::bit_cast<uint32_t>(font.weight)),
      word(font.style),
      word(std::bit_cast<uint32_t>(f_->params.font_size)),
      word(std::bit_cast<uint32_t>(f_->params.line_height)),
      word(f_->params.white_space),
      word(f_->params.ellipsis),
      f_->params.line_clamp ? word(*f_->params.line_clamp) + 1 : 0,  // 0 for none
      word(f_->style->lines_fit_height),
  };
  return text_measure_key(numbers, text_, font);
}

// The layout asks the same text several times a frame; what does not change within the frame is
// kept in the frame.
float Text::natural_width() {
  if (!f_->natural) f_->natural = f_->cache->max_content_width(text_, f_->font, f_->params.font_size);
  return *f_->natural;
}

float Text::min_content_width() {
  if (!f_->min_content) f_->min_content = f_->cache->min_content_width(text_, f_->font, f_->params.font_size);
  return *f_->min_content;
}

std::optional<uint32_t> Text::lines_in(std::optional<float> height) const {
  const std::optional<uint32_t> clamp = f_->params.line_clamp;
  if (!f_->style->lines_fit_height || !height || f_->params.line_height <= 0) return clamp;
  // A hundredth of a pixel short still holds the line: heights come from sums of floats.
  const float whole = std::floor((*height + 0.01f) / f_->params.line_height);
  const auto fit = static_cast<uint32_t>(std::clamp(whole, 0.0f, 65535.0f));
  return clamp ? std::min(*clamp, fit) : fit;
}

const std::shared_ptr<const ShapedText>& Text::shaped_for(float width, std::optional<uint32_t> lines) {
  size_t kept = std::min(f_->shaped_count, Frame::kept_widths);
  for (size_t i = 0; i < kept; ++i) {
    if (f_->shaped[i].width == width && f_->shaped[i].lines == lines) return f_->shaped[i].shaped;
  }
  auto& slot = f_->shaped[f_->shaped_count++ % Frame::kept_widths];
  TextParams params = f_->params;
  params.line_clamp = lines;
  slot = {width, lines, f_->cache->shaped(text_, f_->font, params, width)};
  return slot.shaped;
}

void Text::prepaint(PointF origin, Window& window, App&) {
  if (!f_) return;
  f_->bounds = {origin, f_->node.size};
  f_->shown = shaped_for(f_->bounds.size.width, lines_in(f_->bounds.size.height));
  if (window.records_elements() && !f_->bounds.intersect(window.content_mask()).empty()) {
    ElementRecord record{"", "text", f_->bounds, text_};
    if (f_->shown) record.ink = text_ink(*f_->shown, f_->bounds.origin, f_->bounds.size.width, f_->style->align);
    record.clip = window.content_mask();
    window.record_element(std::move(record));
  }
  if (WindowAccessibility* tree = window.accessibility_building()) tree->add_text(text_);
}

void Text::paint(Window& window, App&) {
  if (!f_ || !f_->shown) return;
  if (f_->bounds.intersect(window.content_mask()).empty()) return;
  paint_text(window, *f_->shown, f_->bounds.origin, f_->bounds.size.width, f_->style->align, f_->style->color);
}

}  // namespace vexa

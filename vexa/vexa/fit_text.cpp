// The fitted text: measured for the layout engine at the size its room allows, shaped at that
// size, painted as glyph sprites; and the row of two that puts its second child under its first.
#include "vexa/fit_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "vexa/text.h"
#include "vexa/window_accessibility.h"

namespace vexa {

LayoutNode* FitText::prepare(const TextStyle& inherited, Window& window, App& app) {
  f_ = std::make_unique<Frame>();
  f_->style = &inherited;
  const float rem = window.rem_size();
  f_->full_size = inherited.font_size_px(rem);
  f_->line_height = inherited.line_height_px(rem);
  f_->font = inherited.font();
  f_->cache = &TextLayoutCache::of(app);
  f_->node.rem = rem;
  f_->node.style.display = Display::block;
  f_->node.measure_reads_height = false;
  // Any room at least as wide as the text at its full size sets it at that size.
  f_->node.measure_same_in_wider_room = true;
  f_->node.measure_key = measure_key();
  // Its kept part is never cut: no box around it is laid out narrower than that part needs.
  f_->node.floor_width = [this] { return text_.empty() ? 0.0f : kept_width(); };
  f_->node.measure = [this](std::optional<float> kw, std::optional<float>, AvailableSpace aw, AvailableSpace) -> SizeF {
    const float widest = width_at(f_->full_size) + fit_text_slack;
    float width;
    if (kw) {
      width = *kw;
    } else if (aw.kind == AvailableSpace::Kind::min_content) {
      width = least_width();
    } else if (aw.kind == AvailableSpace::Kind::max_content) {
      width = widest;
    } else {
      width = std::min(widest, std::max(least_width(), aw.value));
    }
    f_->node.measured_at_own_width = true;
    return {width, f_->line_height * (on_two_lines(width) ? 2.0f : 1.0f)};
  };
  return &f_->node;
}

std::string FitText::measure_key() const {
  const Font& font = f_->font;
  const auto word = [](auto value) { return static_cast<uint64_t>(value); };
  const uint64_t numbers[] = {
      word(text_.size()),
      word(kept_),
      word(gives_way_),
      word(font.family.size()),
      word(font.features.size()),
      font.fallbacks ? word(font.fallbacks->size() + 1) : 0,
      word(std::bit_cast<uint32_t>(font.weight)),
      word(font.style),
      word(std::bit_cast<uint32_t>(f_->full_size)),
      word(std::bit_cast<uint32_t>(least_size_)),
      word(std::bit_cast<uint32_t>(f_->line_height)),
      word(break_),
      word(kept_after_),
  };
  return text_measure_key(numbers, text_, font);
}

std::string_view FitText::line(size_t index) const {
  const std::string_view text = text_;
  if (break_ == no_break) return text;
  return index == 0 ? text.substr(0, break_) : text.substr(break_ + 1);
}

float FitText::width_of(std::string_view text, float size) { return f_->cache->max_content_width(text, f_->font, size); }

float FitText::width_at(float size) {
  if (size == f_->full_size && f_->full_width) return *f_->full_width;
  const float width = width_of(text_, size);
  if (size == f_->full_size) f_->full_width = width;
  return width;
}

float FitText::kept_width() {
  if (!f_->kept) {
    const float size = std::min(least_size_, f_->full_size);
    // A line's kept part and the ellipsis after it, or the whole line where it keeps all of it.
    const auto kept_of = [&](std::string_view text, size_t kept) {
      if (kept >= text.size()) return width_of(text, size);
      return width_of(text.substr(0, kept), size) + width_of(ellipsis_text, size);
    };
    f_->kept = break_ == no_break ? kept_of(text_, kept_) + fit_text_slack
                                  : std::max(kept_of(line(0), kept_), kept_of(line(1), kept_after_)) + fit_text_slack;
  }
  return *f_->kept;
}

float FitText::least_width() {
  if (!f_->least) f_->least = gives_way_ ? kept_width() : width_at(std::min(least_size_, f_->full_size)) + fit_text_slack;
  return *f_->least;
}

bool FitText::on_two_lines(float width) { return break_ != no_break && width + 0.01f < least_width(); }

float FitText::size_for(std::string_view text, float width) {
  const float full = f_->full_size;
  const float least = std::min(least_size_, full);
  const float natural = text.size() == text_.size() ? width_at(full) : width_of(text, full);
  if (natural + fit_text_slack <= width || natural <= 0) return full;
  // Widths follow the size, give or take the rounding of each glyph: start from the proportional
  // size and step down until the text is measured to fit.
  float size = std::clamp(std::floor(full * (width - fit_text_slack) / natural / fit_text_step) * fit_text_step, least, full);
  while (size > least && width_of(text, size) + fit_text_slack > width) size = std::max(least, size - fit_text_step);
  return size;
}

const FitText::Frame::Set& FitText::set_for(float width) {
  const size_t kept = std::min(f_->set_count, Frame::kept_widths);
  for (size_t i = 0; i < kept; ++i) {
    if (f_->sets[i].width == width) return f_->sets[i];
  }
  Frame::Set& set = f_->sets[f_->set_count++ % Frame::kept_widths];
  set.width = width;
  set.lines = on_two_lines(width) ? 2 : 1;
  // Two lines take one size, the larger that both fit.
  set.size = set.lines == 1 ? size_for(text_, width) : std::min(size_for(line(0), width), size_for(line(1), width));
  TextParams params;
  params.font_size = set.size;
  params.line_height = f_->line_height;
  params.white_space = WhiteSpace::nowrap;
  params.ellipsis = true;
  // Given less than its kept part needs, it overflows rather than cut it.
  const float room = std::max(width, kept_width()) - fit_text_slack;
  set.shaped[0] = f_->cache->shaped(set.lines == 1 ? std::string_view(text_) : line(0), f_->font, params, room);
  set.shaped[1] = set.lines == 2 ? f_->cache->shaped(line(1), f_->font, params, room) : nullptr;
  return set;
}

float FitText::drawn_size() const { return f_ && f_->shown ? f_->shown->size : 0; }

void FitText::prepaint(PointF origin, Window& window, App&) {
  if (!f_) return;
  f_->bounds = {origin, f_->node.size};
  f_->shown = &set_for(f_->bounds.size.width);
  if (window.records_elements() && !f_->bounds.intersect(window.content_mask()).empty()) {
    // Each line's box at the size drawn, in the middle of the line it keeps.
    const float scale = f_->full_size > 0 ? f_->shown->size / f_->full_size : 1;
    const float height = f_->line_height * scale;
    for (size_t i = 0; i < f_->shown->lines; ++i) {
      const float top = origin.y + f_->line_height * static_cast<float>(i);
      const BoundsF drawn{{origin.x, top + (f_->line_height - height) / 2}, {f_->bounds.size.width, height}};
      ElementRecord record{"", "text", drawn, std::string(f_->shown->lines == 1 ? std::string_view(text_) : line(i))};
      if (const auto& shaped = f_->shown->shaped[i]) {
        record.ink = text_ink(*shaped, {origin.x, top}, f_->bounds.size.width, f_->style->align);
      }
      record.clip = window.content_mask();
      window.record_element(std::move(record));
    }
  }
  if (WindowAccessibility* tree = window.accessibility_building()) tree->add_text(text_);
}

void FitText::paint(Window& window, App&) {
  if (!f_ || !f_->shown) return;
  if (f_->bounds.intersect(window.content_mask()).empty()) return;
  for (size_t i = 0; i < f_->shown->lines; ++i) {
    if (const auto& shaped = f_->shown->shaped[i]) {
      const PointF at{f_->bounds.origin.x, f_->bounds.origin.y + f_->line_height * static_cast<float>(i)};
      paint_text(window, *shaped, at, f_->bounds.size.width, f_->style->align, f_->style->color);
    }
  }
}

Div beside_or_under(AnyElement first, AnyElement second) {
  return div().flex_row().flex_wrap_under().items_center().justify_between().child(std::move(first)).child(std::move(second));
}

}  // namespace vexa

// Text that fits the room the layout gives it: a figure set smaller where its room is short,
// down to a least size it is told, and never cut in its kept part; and the row that puts its
// second child under its first when the two do not fit beside each other. The layout measures
// both, so no screen works out a width by hand.
#pragma once

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vexa/div.h"
#include "vexa/element.h"
#include "vexa/recycled.h"
#include "vexa/text_layout.h"

namespace vexa {

// Glyph positions are rounded where they are drawn: a fitted text takes this many pixels beyond
// its measured width, so its last glyph is never cut.
inline constexpr float fit_text_slack = 1;
// The steps, in px, by which a fitted text's size gives way.
inline constexpr float fit_text_step = 0.25f;

// One line of text at its container's text size where that fits, else at the largest size down to
// `least_size` px that fits, keeping the line height of its full size. Its least width is the whole
// text at its least size, so a row short of room moves it under rather than cut it; given less,
// what follows its kept part is cut with an ellipsis, and the kept part never is (it overflows
// first). Recorded at the size it is drawn (its line box scaled with its text), a record a line.
class FitText : public LayoutElement {
 public:
  FitText(std::string text, float least_size) : text_(std::move(text)), least_size_(least_size), kept_(text_.size()) {}

  // Only the first `bytes` are kept whole; what follows may be cut at the least size.
  FitText&& keep(size_t bytes) && {
    kept_ = std::min(bytes, text_.size());
    return std::move(*this);
  }
  // Cut down to its kept part to make room for its neighbours: its least width is then the kept
  // part and the ellipsis.
  FitText&& gives_way() && {
    gives_way_ = true;
    return std::move(*this);
  }
  // Given less than its least width, it takes two lines: broken at the blank at byte `at` (which
  // is not drawn), each line fitted as one text, the second keeping its first `kept` bytes whole.
  FitText&& or_two_lines(size_t at, size_t kept) && {
    if (at < text_.size()) {
      break_ = at;
      kept_after_ = std::min(kept, text_.size() - at - 1);
      kept_ = std::min(kept_, at);
    }
    return std::move(*this);
  }

  const std::string& content() const { return text_; }
  const std::string* text_run() const override { return &text_; }
  // The size it is drawn at this frame (after layout).
  float drawn_size() const;

  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override;
  void prepaint(PointF origin, Window& window, App& app) override;
  void paint(Window& window, App& app) override;

 private:
  static constexpr size_t no_break = std::numeric_limits<size_t>::max();
  std::string measure_key() const;
  std::string_view line(size_t index) const;
  float width_of(std::string_view text, float size);
  float width_at(float size);
  float least_width();
  float kept_width();
  float size_for(std::string_view text, float width);
  bool on_two_lines(float width);

  std::string text_;
  float least_size_;
  size_t kept_;
  bool gives_way_ = false;
  size_t break_ = no_break;
  size_t kept_after_ = 0;
  struct Frame : Recycled<Frame> {
    const TextStyle* style = nullptr;
    Font font;
    float full_size = 0;
    float line_height = 0;
    TextLayoutCache* cache = nullptr;
    LayoutNode node;
    std::optional<float> full_width, least, kept;
    // The last widths it was set for: the size chosen and the text shaped at it.
    static constexpr size_t kept_widths = 4;
    struct Set {
      float width = -1;
      float size = 0;
      // One line, or the two it is broken into.
      std::array<std::shared_ptr<const ShapedText>, 2> shaped;
      size_t lines = 1;
    };
    std::array<Set, kept_widths> sets;
    size_t set_count = 0;
    const Set* shown = nullptr;
    BoundsF bounds;
  };
  const Frame::Set& set_for(float width);
  std::unique_ptr<Frame> f_;
};

inline FitText fit_text(std::string text, float least_size) { return FitText(std::move(text), least_size); }

// A row of two: `first` and `second` beside each other, ends apart, while each keeps at least its
// least width; else `second` on a line of its own under `first`. The children's own flex styles
// share the row (give the one that should take the free width a grow).
Div beside_or_under(AnyElement first, AnyElement second);

}  // namespace vexa

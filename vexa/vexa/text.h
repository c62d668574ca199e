// A run of text in the text style its containers give it: wrapped to its box, clamped to a number
// of lines, cut with an ellipsis; measured and shaped through the app's text layout cache.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "vexa/element.h"
#include "vexa/recycled.h"
#include "vexa/text_layout.h"

namespace vexa {

// The measure key of a text element: its fixed-size `numbers` as one block (they hold the lengths of
// what follows, so two different texts never make the same key), then the text and its font.
std::string text_measure_key(std::span<const uint64_t> numbers, std::string_view text, const Font& font);

class Text : public LayoutElement {
 public:
  explicit Text(std::string text) : text_(std::move(text)) {}

  const std::string& content() const { return text_; }
  const std::string* text_run() const override { return &text_; }

  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override;
  void prepaint(PointF origin, Window& window, App& app) override;
  void paint(Window& window, App& app) override;

 private:
  std::string measure_key() const;
  float natural_width();
  float min_content_width();
  // The lines it may show in a box `height` tall (none known: its clamp alone).
  std::optional<uint32_t> lines_in(std::optional<float> height) const;
  const std::shared_ptr<const ShapedText>& shaped_for(float width, std::optional<uint32_t> lines);

  std::string text_;
  // Made when the text is prepared; text out of view never is.
  struct Frame : Recycled<Frame> {
    const TextStyle* style = nullptr;
    TextParams params;
    Font font;
    TextLayoutCache* cache = nullptr;
    LayoutNode node;
    std::optional<float> natural, min_content;
    // The last widths (and line counts) it was shaped for; `shown` is one of them.
    static constexpr size_t kept_widths = 4;
    struct Shaped {
      float width = -1;
      std::optional<uint32_t> lines;
      std::shared_ptr<const ShapedText> shaped;
    };
    std::array<Shaped, kept_widths> shaped;
    size_t shaped_count = 0;
    std::shared_ptr<const ShapedText> shown;
    BoundsF bounds;
  };
  std::unique_ptr<Frame> f_;
};

inline Text text(std::string s) { return Text(std::move(s)); }

}  // namespace vexa

// A run of text in the text style its containers give it: wrapped to its box, clamped to a number
// of lines, cut with an ellipsis; measured and shaped through the app's text layout cache.
#pragma once

#include <string>

#include "vexa/element.h"
#include "vexa/text_layout.h"

namespace vexa {

class Text : public LayoutElement {
 public:
  explicit Text(std::string text) : text_(std::move(text)) {}

  const std::string& content() const { return text_; }

  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override;
  void prepaint(PointF origin, Window& window, App& app) override;
  void paint(Window& window, App& app) override;

 private:
  std::string text_;
  // Made when the text is prepared; text out of view never is.
  struct Frame {
    const TextStyle* style = nullptr;
    TextParams params;
    Font font;
    TextLayoutCache* cache = nullptr;
    LayoutNode node;
    ShapedText shaped;
    std::optional<float> shaped_for;
    BoundsF bounds;
  };
  std::unique_ptr<Frame> f_;
};

inline Text text(std::string s) { return Text(std::move(s)); }

}  // namespace vexa

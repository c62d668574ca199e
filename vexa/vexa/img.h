// Pictures: `img` draws a photo scaled to cover its box (cropped to the box's aspect before it
// reaches the atlas, so the atlas holds only what is shown), with rounded corners and optionally
// in grey scale; `svg` draws a monochrome icon asset tinted with its text colour (its own, else
// the inherited one).
#pragma once

#include <memory>
#include <string>

#include "vexa/element.h"
#include "vexa/image.h"
#include "vexa/styled.h"

namespace vexa {

class Img : public LayoutElement, public Styled<Img> {
 public:
  explicit Img(Image image) : image_(std::move(image)) {}
  explicit Img(std::shared_ptr<RenderImage> decoded) : decoded_(std::move(decoded)) {}

  StyleRefinement& style_ref() { return style_; }
  Img&& grayscale(bool on = true) && { grayscale_ = on; return std::move(*this); }

  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override;
  void prepaint(PointF origin, Window& window, App& app) override;
  void paint(Window& window, App& app) override;

 private:
  std::optional<Image> image_;
  std::shared_ptr<RenderImage> decoded_;
  StyleRefinement style_;
  bool grayscale_ = false;
  struct Frame {
    LayoutNode node;
    BoundsF bounds;
  };
  std::unique_ptr<Frame> f_;
};

inline Img img(Image image) { return Img(std::move(image)); }
inline Img img(std::shared_ptr<RenderImage> decoded) { return Img(std::move(decoded)); }

// The part of an image of `source` size that covers a box of `box` size: centred, aspect kept.
BoundsI cover_crop(SizeI source, SizeF box);
// The cover crop of a decoded image for `box` device pixels (cropped once per size and kept while
// frames show it). Photos are decoded by the app's image cache, off the UI thread.
std::shared_ptr<RenderImage> cover_cropped(App& app, const std::shared_ptr<RenderImage>& image, SizeF box);
// Drops crops that no frame showed for a while, and lets the image cache drop the decoded pixels
// of images not drawn lately (once per frame).
void finish_image_frame(App& app);

class Svg : public LayoutElement, public Styled<Svg> {
 public:
  Svg() = default;
  StyleRefinement& style_ref() { return style_; }
  Svg&& path(std::string path) && { path_ = std::move(path); return std::move(*this); }
  Svg& path(std::string path) & { path_ = std::move(path); return *this; }

  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override;
  void prepaint(PointF origin, Window& window, App& app) override;
  void paint(Window& window, App& app) override;

 private:
  std::string path_;
  StyleRefinement style_;
  struct Frame {
    Hsla color;
    LayoutNode node;
    BoundsF bounds;
  };
  std::unique_ptr<Frame> f_;
};

inline Svg svg() { return Svg(); }

}  // namespace vexa

// Photos and icons: cover crops (made once per shown size and kept by the image cache under its
// budget), and the two leaf elements.
#include "vexa/img.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "vexa/app.h"
#include "vexa/image_cache.h"
#include "vexa/log.h"

namespace vexa {

namespace {

// Area-averaged copy of `src` (BGRA, straight alpha) region `crop` at `out` size.
ImageFrame resample(const ImageFrame& src, BoundsI crop, SizeI out) {
  // Each output pixel averages the source block from floor(x*sx) to floor((x+1)*sx), offset by the
  // crop origin. For example, a 300-wide crop shown 100 wide has sx = 3, so x = 2 reads columns 6,
  // 7 and 8.
  ImageFrame f;
  f.size = out;
  f.bgra.resize(static_cast<size_t>(out.width) * out.height * 4);
  double sx = static_cast<double>(crop.size.width) / out.width;
  double sy = static_cast<double>(crop.size.height) / out.height;
  for (int32_t y = 0; y < out.height; ++y) {
    int32_t y0 = crop.origin.y + static_cast<int32_t>(std::floor(y * sy));
    // When the picture is enlarged, sy is below 1 and the floor can give an empty span. The max
    // keeps at least one row, so 50 rows shown as 100 read row 1 for both y = 2 and y = 3.
    int32_t y1 = std::max(y0 + 1, crop.origin.y + static_cast<int32_t>(std::floor((y + 1) * sy)));
    for (int32_t x = 0; x < out.width; ++x) {
      int32_t x0 = crop.origin.x + static_cast<int32_t>(std::floor(x * sx));
      int32_t x1 = std::max(x0 + 1, crop.origin.x + static_cast<int32_t>(std::floor((x + 1) * sx)));
      uint64_t acc[4] = {0, 0, 0, 0};
      uint64_t n = 0;
      // Rows and columns past the source's edge are skipped, so a crop that reaches the edge never
      // reads outside the pixel buffer.
      for (int32_t yy = y0; yy < y1 && yy < src.size.height; ++yy) {
        const uint8_t* row = src.bgra.data() + (static_cast<size_t>(yy) * src.size.width) * 4;
        for (int32_t xx = x0; xx < x1 && xx < src.size.width; ++xx) {
          const uint8_t* p = row + static_cast<size_t>(xx) * 4;
          uint64_t a = p[3];
          // Colour weighted by alpha so transparent pixels do not darken the edges.
          acc[0] += p[0] * a;
          acc[1] += p[1] * a;
          acc[2] += p[2] * a;
          acc[3] += a;
          ++n;
        }
      }
      uint8_t* o = f.bgra.data() + (static_cast<size_t>(y) * out.width + x) * 4;
      // A block that is wholly transparent, or that covers no source pixels, becomes transparent
      // black instead of dividing by zero.
      if (n == 0 || acc[3] == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      // The colour is divided by the summed alpha, not by the pixel count. Being a weighted mean,
      // the result stays within 0..255.
      o[0] = static_cast<uint8_t>(acc[0] / acc[3]);
      o[1] = static_cast<uint8_t>(acc[1] / acc[3]);
      o[2] = static_cast<uint8_t>(acc[2] / acc[3]);
      // Alpha alone is a plain mean over the block's pixels.
      o[3] = static_cast<uint8_t>(acc[3] / n);
    }
  }
  return f;
}

}  // namespace

// ---- crops and caches -----------------------------------------------------------------------------

BoundsI cover_crop(SizeI source, SizeF box) {
  // With an empty source or a box that is not positive, the whole source is returned. The negated
  // comparisons also turn away a NaN box.
  if (source.width <= 0 || source.height <= 0 || !(box.width > 0) || !(box.height > 0)) return {{0, 0}, source};
  double box_aspect = static_cast<double>(box.width) / box.height;
  double src_aspect = static_cast<double>(source.width) / source.height;
  // A source wider than the box keeps its full height and loses width equally on both sides. For
  // example, 400x200 into a square box gives w = 200 and the crop {100, 0, 200, 200}.
  if (src_aspect > box_aspect) {
    int32_t w = std::max(1, static_cast<int32_t>(std::lround(source.height * box_aspect)));
    // The rounded width is clamped to the source, so the centring offset is never negative.
    w = std::min(w, source.width);
    return {{(source.width - w) / 2, 0}, {w, source.height}};
  }
  // Otherwise the full width is kept and the height is trimmed around the centre.
  int32_t h = std::max(1, static_cast<int32_t>(std::lround(source.width / box_aspect)));
  h = std::min(h, source.height);
  return {{0, (source.height - h) / 2}, {source.width, h}};
}

namespace {

// Fractional sizes round up and are at least one pixel, so 10.2 x 0.3 becomes 11 x 1.
SizeI device_size(SizeF box) {
  return {std::max(1, static_cast<int32_t>(std::ceil(box.width))), std::max(1, static_cast<int32_t>(std::ceil(box.height)))};
}

}  // namespace

std::shared_ptr<RenderImage> cover_cropped(App& app, const std::shared_ptr<RenderImage>& image, SizeF box) {
  if (!image || image->frames.empty()) return image;
  ImageCache& cache = app.image_cache();
  SizeI want = device_size(box);
  // Crops are looked up by the source's id and this device size, the same pair that keep_crop
  // stores them under below.
  if (auto kept = cache.crop(image->id, want)) return kept;
  const ImageFrame& src = image->frames.front();
  BoundsI crop = cover_crop(src.size, box);
  // Shown no larger than the box: a crop larger than the box is averaged down to it.
  SizeI out = crop.size;
  // A crop larger than the box in either direction is scaled to the box. A smaller crop keeps its
  // own size and is not enlarged here.
  if (crop.size.width > want.width || crop.size.height > want.height) out = want;
  auto result = std::make_shared<RenderImage>();
  const int32_t key[] = {want.width, want.height};
  // The wanted size is mixed into the source id, so crops of one picture at different sizes get
  // different ids.
  result->id = hash_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key), sizeof(key))) ^ image->id;
  result->frames.push_back(resample(src, crop, out));
  cache.keep_crop(image->id, want, result);
  return result;
}

void finish_image_frame(App& app) { app.image_cache().finish_frame(); }

// ---- img ------------------------------------------------------------------------------------------

LayoutNode* Img::prepare(const TextStyle&, Window& window, App&) {
  // A fresh frame is made on each prepare. prepaint and paint do nothing until one exists.
  f_ = std::make_unique<Frame>();
  f_->node.rem = window.rem_size();
  style_.apply_to(f_->node.style);
  // The picture counts as sized when either width or height is set.
  bool sized = style_.size.width || style_.size.height;
  SizeI natural = decoded_ ? decoded_->size() : SizeI{};
  f_->node.measure_reads_height = false;
  // The measure key holds exactly the values the measure closure captures.
  f_->node.measure_key.emplace();
  add_to_key(*f_->node.measure_key, sized);
  add_to_key(*f_->node.measure_key, natural.width);
  add_to_key(*f_->node.measure_key, natural.height);
  f_->node.measure = [sized, natural](std::optional<float>, std::optional<float>, AvailableSpace, AvailableSpace) -> SizeF {
    // Sized pictures take no room of their own; unsized ones their pixel size.
    if (sized) return {0, 0};
    return {static_cast<float>(natural.width), static_cast<float>(natural.height)};
  };
  return &f_->node;
}

void Img::prepaint(PointF origin, Window& window, App&) {
  if (!f_) return;
  f_->bounds = {origin, f_->node.size};
  if (!window.records_elements() || f_->bounds.intersect(window.content_mask()).empty()) return;
  ElementRecord record{"", "img", f_->bounds, "", 0, std::nullopt, false};
  // The decoded picture's id comes first, then the source image's id, and 0 when there is neither.
  record.image = decoded_ ? decoded_->id : (image_ ? image_->id : 0);
  window.record_element(std::move(record));
}

void Img::paint(Window& window, App& app) {
  if (!f_) return;
  if (f_->bounds.empty() || f_->bounds.intersect(window.content_mask()).empty()) return;
  float s = window.scale_factor();
  // The box is in device pixels. For example, 100x50 at scale 2 becomes 200x100.
  SizeF box{f_->bounds.size.width * s, f_->bounds.size.height * s};
  SizeI want = device_size(box);
  uint64_t id = decoded_ ? decoded_->id : (image_ ? image_->id : 0);
  // This lookup uses the same id and device size that cover_cropped stores under, so a repeated
  // paint at an unchanged size finds its crop here.
  std::shared_ptr<RenderImage> shown = app.image_cache().crop(id, want);
  // A crop already made needs no decoding.
  if (!shown) {
    std::shared_ptr<RenderImage> source = decoded_;
    if (!source && image_) {
      auto lookup = app.image_cache().get(*image_, app);
      if (std::holds_alternative<Error>(lookup)) return;  // the image cache logged it
      auto* decoded = std::get_if<std::shared_ptr<RenderImage>>(&lookup);
      if (!decoded) return;  // still decoding; the windows redraw when it is ready
      source = *decoded;
    }
    if (!source || source->frames.empty()) return;
    // Without this copy, the crop would be kept under the decoded picture's id. The lookup above
    // would then miss on every paint, and the crop would be made again each time.
    if (source->id != id) {
      // Crops are kept under the id the element knows the picture by.
      auto alias = std::make_shared<RenderImage>(*source);
      alias->id = id;
      source = std::move(alias);
    }
    shown = cover_cropped(app, source, box);
  }
  float rem = f_->node.rem;
  // Each radius is clamped to half the shorter side, and lengths resolve against that whole side.
  // For example, 80x40 allows at most 20.
  float limit = std::min(f_->bounds.size.width, f_->bounds.size.height) / 2;
  auto r = [&](Length l) { return std::clamp(l.resolve(rem, limit * 2).value_or(0.0f), 0.0f, limit); };
  const auto& c = f_->node.style.corner_radii;
  Corners<float> radii{r(c.top_left), r(c.top_right), r(c.bottom_right), r(c.bottom_left)};
  auto draw = [&] {
    auto result = window.paint_image(f_->bounds, radii, shown, 0, grayscale_);
    if (!result) log::error(log::image_target, "painting an image: {}", result.error().to_string());
  };
  // Below full opacity, the drawing is wrapped in the element's opacity.
  if (f_->node.style.opacity < 1) {
    window.with_element_opacity(f_->node.style.opacity, draw);
  } else {
    draw();
  }
}

// ---- svg ------------------------------------------------------------------------------------------

LayoutNode* Svg::prepare(const TextStyle& inherited, Window& window, App&) {
  f_ = std::make_unique<Frame>();
  f_->node.rem = window.rem_size();
  style_.apply_to(f_->node.style);
  // The fill colour is the element's own text colour, or else the inherited one.
  f_->color = style_.text.color.value_or(inherited.color);
  f_->node.measure_reads_height = false;
  f_->node.measure_key.emplace();  // always none of its own
  f_->node.measure = [](std::optional<float>, std::optional<float>, AvailableSpace, AvailableSpace) -> SizeF {
    return {0, 0};
  };
  return &f_->node;
}

void Svg::prepaint(PointF origin, Window& window, App&) {
  if (!f_) return;
  f_->bounds = {origin, f_->node.size};
  if (!window.records_elements() || f_->bounds.intersect(window.content_mask()).empty()) return;
  ElementRecord record{"", "svg", f_->bounds, "", 0, std::nullopt, false};
  record.path = path_;
  window.record_element(std::move(record));
}

void Svg::paint(Window& window, App&) {
  if (!f_) return;
  // Without a path, nothing is drawn.
  if (path_.empty() || f_->bounds.empty() || f_->bounds.intersect(window.content_mask()).empty()) return;
  auto draw = [&] {
    auto result = window.paint_svg(f_->bounds, path_, f_->color);
    if (!result) log::error(log::image_target, "painting {}: {}", path_, result.error().to_string());
  };
  if (f_->node.style.opacity < 1) {
    window.with_element_opacity(f_->node.style.opacity, draw);
  } else {
    draw();
  }
}

}  // namespace vexa

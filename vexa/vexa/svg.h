// A small SVG rasteriser for icon drawings: path (all commands, arcs included), circle, ellipse,
// rect (with rounded corners), line, polyline and polygon inside nested groups; fill (non-zero or
// even-odd) and stroke with butt, round or square caps and round, bevel or miter joins; colours as
// hex, a few names, none and currentColor; opacity; translate/scale/rotate/matrix transforms.
// Anything else (gradients, text, filters, CSS) is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vexa/color.h"
#include "vexa/error.h"
#include "vexa/geometry.h"

namespace vexa {

// Largest SVG text accepted and largest element count, so a hostile file cannot eat the memory.
inline constexpr size_t max_svg_bytes = 1 << 20;
inline constexpr size_t max_svg_elements = 10000;
// Most points all shapes of a drawing flatten to: a curve with wild control points splits into
// 65,536 of them.
inline constexpr size_t max_svg_points = 1 << 20;
// Bytes the rasteriser holds a pixel while it draws in colour: the pixels being composited (16),
// one shape's fill and stroke coverage (8), and the outline being filled with its coverage (8).
inline constexpr int64_t svg_raster_bytes_per_pixel = 32;
// Most pixel visits one rasterising may make, a few seconds of work: each shape visits every
// pixel a few times, so a large drawing of many shapes is refused instead of drawn for minutes.
inline constexpr int64_t max_svg_raster_work = int64_t{1} << 27;

struct SvgPaint {
  enum class Kind : uint8_t { none, color, current_color } kind = Kind::none;
  Rgba color;
};

enum class LineCap : uint8_t { butt, round, square };
enum class LineJoin : uint8_t { miter, round, bevel };
enum class FillRule : uint8_t { nonzero, evenodd };

// One drawn shape, flattened to polylines in user units (after transforms).
struct SvgShape {
  std::vector<std::vector<PointF>> subpaths;
  std::vector<bool> closed;  // per subpath
  SvgPaint fill;
  SvgPaint stroke;
  float stroke_width = 1;
  float opacity = 1;  // fill and stroke together
  float fill_opacity = 1;
  float stroke_opacity = 1;
  LineCap cap = LineCap::butt;
  LineJoin join = LineJoin::miter;
  float miter_limit = 4;
  FillRule fill_rule = FillRule::nonzero;
  float scale = 1;  // of the transform, for stroke widths
};

struct SvgDocument {
  BoundsF view_box;
  SizeF size;  // width and height attributes, else the view box size
  std::vector<SvgShape> shapes;
};

Result<SvgDocument> parse_svg(std::string_view text);

// Coverage 0…255, one byte a pixel, of everything drawn (colours ignored), scaled to `size`. Empty
// when the size is past the image caps or the drawing needs more than `max_svg_raster_work`.
std::vector<uint8_t> rasterize_svg_mask(const SvgDocument& doc, SizeI size);
// BGRA with straight alpha; currentColor paints in `current_color`. Empty as above.
std::vector<uint8_t> rasterize_svg_bgra(const SvgDocument& doc, SizeI size, Rgba current_color);

}  // namespace vexa

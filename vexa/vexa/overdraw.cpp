// Counting shaded pixels and trimming what opaque quads hide. Pixels are judged by their centres,
// as the rasteriser and the clip distances judge them: a clip on whole-pixel lines never splits a
// pixel, so each pixel is kept or left out whole.
#include "vexa/overdraw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace vexa {

namespace {

// ---- types ----------------------------------------------------------------------------------------

// Whole pixels, half-open.
struct PixelRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return left >= right || top >= bottom; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// An opaque quad: from its draw order on, the pixels of `opaque` show it and nothing under it.
struct Cover {
  DrawOrder order;
  PixelRect opaque;
};

// Beyond this a float no longer holds every whole pixel; clips past it are as good as endless.
constexpr float pixel_limit = 16777216.0f;

float whole(float v) { return std::clamp(v, -pixel_limit, pixel_limit); }

// Every pixel whose centre the rectangle may reach.
PixelRect outer_pixels(const ScaledBounds& b) {
  return {whole(std::floor(b.left())), whole(std::floor(b.top())), whole(std::ceil(b.right())),
          whole(std::ceil(b.bottom()))};
}

// Only pixels whose centres lie inside the rectangle.
PixelRect inner_pixels(const ScaledBounds& b) {
  return {whole(std::ceil(b.left())), whole(std::ceil(b.top())), whole(std::floor(b.right())),
          whole(std::floor(b.bottom()))};
}

ScaledBounds to_bounds(const PixelRect& r) { return {{r.left, r.top}, {r.right - r.left, r.bottom - r.top}}; }

PixelRect overlap(const PixelRect& a, const PixelRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

float largest(const ScaledCorners& r) { return std::max({r.top_left, r.top_right, r.bottom_right, r.bottom_left, 0.0f}); }

// The rectangle the vertex shader emits for the primitive, before its clip.
ScaledBounds drawn_rect(const Shadow& s) {
  if (s.inset != 0) return s.element_bounds;
  float reach = 3 * s.blur_radius;
  return {{s.bounds.origin.x - reach, s.bounds.origin.y - reach},
          {s.bounds.size.width + 2 * reach, s.bounds.size.height + 2 * reach}};
}
template <class P>
ScaledBounds drawn_rect(const P& p) {
  return p.bounds;
}

// ---- shadow reach ---------------------------------------------------------------------------------
// The shadow shader's alpha (a blurred shadow, outside its rectangle) has two factors: the blur
// across, half the shader's erf approximation's tail, 1 / (2 P(a)^4) with
// P(a) = 1 + 0.278393 a + 0.230389 a² + 0.078108 a⁴ at a = distance · 0.7071068 / σ (the corner's
// curve only moves the edge inwards, so the straight edge bounds it); and the four-sample midpoint
// sum of the Gaussian down, which over any part of ±3σ stays under `shadow_gaussian_sum_max`, and
// past the rectangle's top or bottom by d under (3σ − d) times the Gaussian at d (every sample
// lies further out). Each factor is at most 1. Where either bound times the colour's alpha is
// under `shadow_unseen_alpha`, the shadow moves no byte.

// The midpoint sum's error over ±3σ with samples 1.5σ apart is at most 6σ · (1.5σ)² · max|g''| / 24
// = 0.5625 / √(2π) ≈ 0.22 over the Gaussian's integral of 1; rounded up.
constexpr double shadow_gaussian_sum_max = 1.25;

double erf_tail(double a) {
  double p = 1 + (0.278393 + (0.230389 + 0.078108 * a * a) * a) * a;
  return 0.5 / (p * p * p * p);
}

double gaussian(double y, double sigma) { return std::exp(-(y * y) / (2 * sigma * sigma)) / (sigma * 2.506628); }

// The least distance past the rectangle (within 3σ, to a quarter pixel, one pixel more for the
// GPU's rounding of positions) from which `bound` stays under the unseen alpha; `bound` falls
// with the distance.
template <class Bound>
float unseen_from(double sigma, Bound bound) {
  double seen = 0, unseen = 3 * sigma;
  if (bound(seen) < shadow_unseen_alpha) return 0;
  while (unseen - seen > 0.25) {
    double middle = (seen + unseen) / 2;
    (bound(middle) < shadow_unseen_alpha ? unseen : seen) = middle;
  }
  return static_cast<float>(std::min(unseen + 1, 3 * sigma));
}

// The reaches found for a blur and a colour's alpha: a screen's shadows share a few of each.
struct Reach {
  float blur, alpha, across, down;
};
using Reaches = std::vector<Reach>;

// Where a shadow can change a pixel: for an outer blurred shadow whose corners fit its rectangle,
// its rectangle grown by the reach of the alpha that still moves a byte; else all it draws.
ScaledBounds shown_rect(const Shadow& s, Reaches& known) {
  float half_w = s.bounds.size.width / 2, half_h = s.bounds.size.height / 2;
  const ScaledCorners& r = s.corner_radii;
  float smallest = std::min({r.top_left, r.top_right, r.bottom_right, r.bottom_left});
  bool fits = smallest >= 0 && largest(r) <= std::min(half_w, half_h);
  double color_alpha = std::abs(static_cast<double>(s.color.a));
  if (s.inset != 0 || !(s.blur_radius > 0) || !fits || !std::isfinite(color_alpha)) return drawn_rect(s);
  auto reach = std::find_if(known.begin(), known.end(),
                            [&](const Reach& k) { return k.blur == s.blur_radius && k.alpha == s.color.a; });
  if (reach == known.end()) {
    double sigma = s.blur_radius;
    float across = unseen_from(sigma, [&](double d) {
      return color_alpha * shadow_gaussian_sum_max * erf_tail(d * 0.7071068 / sigma);
    });
    float down = unseen_from(sigma, [&](double d) { return color_alpha * (3 * sigma - d) * gaussian(d, sigma); });
    reach = known.insert(known.end(), {s.blur_radius, s.color.a, across, down});
  }
  return {{s.bounds.origin.x - reach->across, s.bounds.origin.y - reach->down},
          {s.bounds.size.width + 2 * reach->across, s.bounds.size.height + 2 * reach->down}};
}
template <class P>
ScaledBounds shown_rect(const P& p, Reaches&) {
  return drawn_rect(p);
}

template <class P>
double shaded(const std::vector<P>& list) {
  double sum = 0;
  for (const P& p : list) {
    ScaledBounds b = drawn_rect(p).intersect(p.content_mask);
    if (!b.empty()) sum += static_cast<double>(b.size.width) * b.size.height;
  }
  return sum;
}

// ---- covers ---------------------------------------------------------------------------------------

// Up to two rectangles of whole pixels.
struct Middle {
  std::array<PixelRect, 2> rects;
  size_t count = 0;
  const PixelRect* begin() const { return rects.data(); }
  const PixelRect* end() const { return rects.data() + count; }
};

// The whole pixels of `bounds` less `inset_x` at the left and right and `inset_y` at the top and
// bottom, within `mask`.
std::optional<PixelRect> inset_pixels(const ScaledBounds& bounds, float inset_x, float inset_y,
                                      const ScaledBounds& mask) {
  ScaledBounds middle{{bounds.origin.x + inset_x, bounds.origin.y + inset_y},
                      {bounds.size.width - 2 * inset_x, bounds.size.height - 2 * inset_y}};
  if (middle.empty()) return std::nullopt;
  PixelRect pixels = inner_pixels(middle.intersect(mask));
  if (pixels.empty()) return std::nullopt;
  return pixels;
}

// The whole pixels of `bounds` away from its rim (`rim` wide) and its rounded corners (`radius`):
// a cross of the rectangle that stops `radius` short of the left and right sides and the one that
// stops it short of the top and bottom; a corner's arc lies outside both.
Middle middle_pixels(const ScaledBounds& bounds, float rim, float radius, const ScaledBounds& mask) {
  Middle m;
  if (auto across = inset_pixels(bounds, rim + radius, rim, mask)) m.rects[m.count++] = *across;
  if (radius <= 0) return m;
  if (auto down = inset_pixels(bounds, rim, rim + radius, mask)) m.rects[m.count++] = *down;
  return m;
}

// Where the quad shader writes the quad's fill unblended: all of it for a plain quad, the middle
// away from the rim and the corners otherwise.
Middle fill_pixels(const Quad& q) {
  const ScaledEdges& w = q.border_widths;
  float radius = largest(q.corner_radii);
  float border = std::max({w.top, w.right, w.bottom, w.left, 0.0f});
  // A plain quad is its fill right to its rasterised edge; otherwise the shader blends the rim.
  float rim = radius > 0 || border > 0 ? border + opaque_rim : 0;
  return middle_pixels(q.bounds, rim, radius, q.content_mask);
}

Middle opaque_pixels(const Quad& q) {
  if (q.background.tag != BackgroundTag::solid || q.background.solid.a < 1.0f) return {};
  return fill_pixels(q);
}

// A fill of zero alpha blends to nothing: only the rim of such a quad (its border) changes pixels.
Middle blank_pixels(const Quad& q) {
  if (q.background.tag != BackgroundTag::solid || q.background.solid.a != 0.0f) return {};
  return fill_pixels(q);
}
// An inset shadow without blur shows only where its element is and its own rectangle is not:
// inside that rectangle, away from the rounded corners and the antialiased edge, the shader's
// coverage is 1 and the shadow's alpha exactly 0, which blends to nothing.
Middle blank_pixels(const Shadow& s) {
  if (s.inset == 0 || s.blur_radius != 0) return {};
  return middle_pixels(s.bounds, opaque_rim, largest(s.corner_radii), s.content_mask);
}
template <class P>
Middle blank_pixels(const P&) {
  return {};
}

std::vector<Cover> covers_of(const std::vector<Quad>& quads) {
  std::vector<Cover> covers;
  for (const Quad& q : quads) {
    for (const PixelRect& pixels : opaque_pixels(q)) covers.push_back({q.order, pixels});
  }
  // Quads are already in draw order.
  return covers;
}

// ---- trimming -------------------------------------------------------------------------------------

using Pieces = std::vector<PixelRect>;

// What of `piece` shows around `hidden`: the band above and the band below at full width, the
// parts left and right of the hidden part between them.
size_t showing_parts(const PixelRect& piece, const PixelRect& hidden, std::array<PixelRect, 4>& parts) {
  std::array<PixelRect, 4> all = {PixelRect{piece.left, piece.top, piece.right, hidden.top},
                                  PixelRect{piece.left, hidden.bottom, piece.right, piece.bottom},
                                  PixelRect{piece.left, hidden.top, hidden.left, hidden.bottom},
                                  PixelRect{hidden.right, hidden.top, piece.right, hidden.bottom}};
  size_t count = 0;
  for (const PixelRect& p : all) {
    if (!p.empty()) parts[count++] = p;
  }
  return count;
}

// Takes what `cover` hides out of the pieces; a piece is split only when `split` allows it and the
// hidden part is large.
void cut(Pieces& pieces, const PixelRect& cover, bool split) {
  for (size_t i = 0; i < pieces.size();) {
    PixelRect hidden = overlap(pieces[i], cover);
    if (hidden.empty()) {
      ++i;
      continue;
    }
    std::array<PixelRect, 4> parts;
    size_t count = showing_parts(pieces[i], hidden, parts);
    bool large = (hidden.right - hidden.left) * (hidden.bottom - hidden.top) >= hidden_split_min_pixels;
    if (count > 1 && !(split && large && pieces.size() - 1 + count <= hidden_split_max_pieces)) {
      ++i;
      continue;
    }
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.begin() + count);
    i += count;
  }
}

template <class P>
void trim(std::vector<P>& list, const std::vector<Cover>& covers, bool split) {
  std::vector<P> out;
  out.reserve(list.size());
  Pieces pieces;
  Reaches reaches;
  for (P& p : list) {
    auto first = std::upper_bound(covers.begin(), covers.end(), p.order,
                                  [](DrawOrder order, const Cover& c) { return order < c.order; });
    PixelRect whole_piece = outer_pixels(drawn_rect(p).intersect(p.content_mask));
    if ((whole_piece.right - whole_piece.left) * (whole_piece.bottom - whole_piece.top) < trim_min_pixels) {
      out.push_back(std::move(p));
      continue;
    }
    PixelRect shown = overlap(whole_piece, outer_pixels(shown_rect(p, reaches)));
    pieces.clear();
    if (!shown.empty()) pieces.push_back(shown);
    for (const PixelRect& blank : blank_pixels(p)) cut(pieces, blank, split);
    for (auto c = first; c != covers.end() && !pieces.empty(); ++c) cut(pieces, c->opaque, split);
    if (pieces.size() == 1 && pieces[0] == whole_piece) {
      out.push_back(std::move(p));
      continue;
    }
    for (const PixelRect& piece : pieces) {
      P copy = p;
      copy.content_mask = p.content_mask.intersect(to_bounds(piece));
      out.push_back(std::move(copy));
    }
  }
  list = std::move(out);
}

// ---- backdrop ---------------------------------------------------------------------------------------

// The quad shader's own conversion (`hsla_to_rgba`), step for step, so that a clear to its result
// writes the bytes the quad's fill would.
Rgba shader_rgba(const Hsla& hsla) {
  float h = hsla.h, s = hsla.s, l = hsla.l;
  float c = (1 - std::abs(2 * l - 1)) * s;
  float f = 2 * (3 * h - std::trunc(3 * h));
  float x = c * (1 - std::abs(f - 1));
  float m = l - c / 2;
  float r = c, g = 0, b = x;
  if (h >= 0 && h < 1.0f / 6) r = c, g = x, b = 0;
  else if (h >= 1.0f / 6 && h < 2.0f / 6) r = x, g = c, b = 0;
  else if (h >= 2.0f / 6 && h < 3.0f / 6) r = 0, g = c, b = x;
  else if (h >= 3.0f / 6 && h < 4.0f / 6) r = 0, g = x, b = c;
  else if (h >= 4.0f / 6 && h < 5.0f / 6) r = x, g = 0, b = c;
  return {r + m, g + m, b + m, hsla.a};
}

// A channel the target stores as the same byte however the conversion rounds: inside 0…1 and
// clear of the halfway points between two bytes.
bool stored_alike(float channel) {
  if (!(channel >= 0 && channel <= 1)) return false;
  float steps = channel * 255;
  return std::abs(steps - std::floor(steps) - 0.5f) > backdrop_rounding_margin;
}

// Whether the quad shader writes `q`'s fill unblended over every pixel of the target, in a colour
// the target stores alike however the conversion rounds it.
bool backdrop_over(const Quad& q, const PixelRect& whole_target) {
  // Only the shader's plain path returns the fill as it is; rounded and bordered quads blend a rim.
  bool plain = q.corner_radii == ScaledCorners{} && q.border_widths == ScaledEdges{};
  if (!plain || q.background.tag != BackgroundTag::solid || q.background.solid.a != 1) return false;
  if (overlap(inner_pixels(q.bounds.intersect(q.content_mask)), whole_target) != whole_target) return false;
  Rgba color = shader_rgba(q.background.solid);
  return stored_alike(color.r) && stored_alike(color.g) && stored_alike(color.b);
}

template <class P>
bool has_order(const std::vector<P>& list, DrawOrder order) {
  auto at = std::lower_bound(list.begin(), list.end(), order, [](const P& p, DrawOrder o) { return p.order < o; });
  return at != list.end() && at->order == order;
}

// Leaves out what is drawn before `order`.
template <class P>
void drop_before(std::vector<P>& list, DrawOrder order) {
  auto end = std::lower_bound(list.begin(), list.end(), order, [](const P& p, DrawOrder o) { return p.order < o; });
  list.erase(list.begin(), end);
}

}  // namespace

std::optional<Rgba> take_backdrop(Scene& scene, SizeF target) {
  PixelRect whole_target{0, 0, std::ceil(target.width), std::ceil(target.height)};
  if (whole_target.empty()) return std::nullopt;
  // The last such quad: everything drawn before it is overwritten by it.
  auto backdrop = std::find_if(scene.quads.rbegin(), scene.quads.rend(),
                               [&](const Quad& q) { return backdrop_over(q, whole_target); });
  if (backdrop == scene.quads.rend()) return std::nullopt;
  DrawOrder order = backdrop->order;
  // Another kind of primitive at the same draw order may be drawn before the quad or after it.
  if (has_order(scene.shadows, order) || has_order(scene.paths, order) || has_order(scene.underlines, order) ||
      has_order(scene.monochrome_sprites, order) || has_order(scene.subpixel_sprites, order) ||
      has_order(scene.polychrome_sprites, order) || has_order(scene.surfaces, order)) {
    return std::nullopt;
  }
  Rgba color = shader_rgba(backdrop->background.solid);
  scene.quads.erase(scene.quads.begin(), backdrop.base());
  drop_before(scene.shadows, order);
  drop_before(scene.paths, order);
  drop_before(scene.underlines, order);
  drop_before(scene.monochrome_sprites, order);
  drop_before(scene.subpixel_sprites, order);
  drop_before(scene.polychrome_sprites, order);
  drop_before(scene.surfaces, order);
  return color;
}

double shaded_pixels(const Scene& scene) {
  return shaded(scene.shadows) + shaded(scene.quads) + shaded(scene.paths) + shaded(scene.underlines) +
         shaded(scene.monochrome_sprites) + shaded(scene.subpixel_sprites) + shaded(scene.polychrome_sprites) +
         shaded(scene.surfaces);
}

void trim_hidden(Scene& scene) {
  std::vector<Cover> covers = covers_of(scene.quads);
  // Shadows and quads have dear shaders and large areas; pictures and underlines are only dropped
  // or narrowed; glyphs are too small to be worth the search.
  trim(scene.shadows, covers, true);
  trim(scene.quads, covers, true);
  trim(scene.polychrome_sprites, covers, false);
  trim(scene.underlines, covers, false);
}

}  // namespace vexa

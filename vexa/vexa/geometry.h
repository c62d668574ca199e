// Points, sizes, rectangles, edges and corners, in logical pixels (f32), device pixels (i32) or
// scaled pixels (f32 device units). Logical pixels are device pixels divided by the window's scale
// factor; the conversions here are the only place where the rounding rules live.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vexa {

// ---- types ----------------------------------------------------------------------------------------

template <class T>
struct Point {
  T x{};
  T y{};
  friend constexpr bool operator==(const Point&, const Point&) = default;
  constexpr Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  constexpr Point operator-(Point o) const { return {x - o.x, y - o.y}; }
  constexpr Point operator*(T s) const { return {x * s, y * s}; }
};

template <class T>
struct Size {
  T width{};
  T height{};
  friend constexpr bool operator==(const Size&, const Size&) = default;
  constexpr Size operator*(T s) const { return {width * s, height * s}; }
};

template <class T>
struct Bounds {
  Point<T> origin{};
  Size<T> size{};
  friend constexpr bool operator==(const Bounds&, const Bounds&) = default;

  constexpr T left() const { return origin.x; }
  constexpr T top() const { return origin.y; }
  constexpr T right() const { return origin.x + size.width; }
  constexpr T bottom() const { return origin.y + size.height; }
  constexpr Point<T> center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
  constexpr bool empty() const { return !(size.width > T{}) || !(size.height > T{}); }

  // Half-open: the right and bottom edges belong to the neighbour.
  constexpr bool contains(Point<T> p) const {
    return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom();
  }

  // Clipped to `mask`: the far corner never lies left of or above the new origin.
  constexpr Bounds intersect(const Bounds& mask) const {
    Point<T> o{std::max(left(), mask.left()), std::max(top(), mask.top())};
    T r = std::max(std::min(right(), mask.right()), o.x);
    T b = std::max(std::min(bottom(), mask.bottom()), o.y);
    return {o, {r - o.x, b - o.y}};
  }

  constexpr Bounds union_with(const Bounds& other) const {
    Point<T> o{std::min(left(), other.left()), std::min(top(), other.top())};
    return {o, {std::max(right(), other.right()) - o.x, std::max(bottom(), other.bottom()) - o.y}};
  }

  constexpr Bounds scale(T s) const { return {origin * s, size * s}; }
  // Grown by `by` on every side.
  constexpr Bounds dilate(T by) const {
    return {{origin.x - by, origin.y - by}, {size.width + 2 * by, size.height + 2 * by}};
  }
};

template <class T>
struct Edges {
  T top{};
  T right{};
  T bottom{};
  T left{};
  friend constexpr bool operator==(const Edges&, const Edges&) = default;
  static constexpr Edges all(T v) { return {v, v, v, v}; }
};

template <class T>
struct Corners {
  T top_left{};
  T top_right{};
  T bottom_right{};
  T bottom_left{};
  friend constexpr bool operator==(const Corners&, const Corners&) = default;
  static constexpr Corners all(T v) { return {v, v, v, v}; }
};

using PointF = Point<float>;
using SizeF = Size<float>;
using BoundsF = Bounds<float>;
using PointI = Point<int32_t>;
using SizeI = Size<int32_t>;
using BoundsI = Bounds<int32_t>;

// ---- pixel conversions ----------------------------------------------------------------------------

// Float to i32 saturating; NaN gives 0. `std::lround` alone is undefined past the i32 range.
constexpr int32_t saturate_to_i32(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Logical → device: scale, round halves away from zero, saturate.
inline int32_t to_device_pixels(float logical, float scale_factor) {
  return saturate_to_i32(std::round(static_cast<double>(logical * scale_factor)));
}

inline PointI to_device_pixels(PointF p, float s) {
  return {to_device_pixels(p.x, s), to_device_pixels(p.y, s)};
}

inline SizeI to_device_pixels(SizeF v, float s) {
  return {to_device_pixels(v.width, s), to_device_pixels(v.height, s)};
}

// Pixel coordinates coming back (f32 → i32) truncate toward zero; NaN gives 0.
inline int32_t truncate_to_i32(float v) { return saturate_to_i32(std::trunc(static_cast<double>(v))); }

// Device → logical.
constexpr float to_logical_pixels(int32_t device, float scale_factor) {
  return static_cast<float>(device) / scale_factor;
}

}  // namespace vexa

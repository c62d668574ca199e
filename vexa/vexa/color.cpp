// Colour conversions and mixing.
#include "vexa/color.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace vexa {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Gives 0–15 for a hex digit in either case and -1 for any other character; a single -1 makes
// parse_hex_rgba reject the whole text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The six characters that parse_hex_rgba trims from both ends.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `t` arrives as the hue shifted by up to a third either way, so one wrap brings it into 0…1. The
// channel then rises from p to q over the first sixth, holds q until one half, and falls back to p
// by two thirds. For red (hue 0), red gets t = 1/3 → q, green gets t = 0 → p, and blue gets t =
// 2/3 → p.
float hue_to_channel(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0f / 6) return p + (q - p) * 6 * t;
  if (t < 1.0f / 2) return q;
  if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
  return p;
}

}  // namespace

// Lightness is the midpoint of the largest and smallest channel. Saturation stays 0 for black and
// white, which avoids a division by zero, and hue stays 0 for greys. Pure red (1, 0, 0) gives d =
// 1, l = 0.5, s = 1, h = 0.
Hsla Hsla::from_rgba(Rgba c) {
  float r = c.r, g = c.g, b = c.b;
  float max = std::max({r, g, b});
  float min = std::min({r, g, b});
  float d = max - min;
  float l = (max + min) / 2;
  float s = 0;
  if (l != 0 && l != 1) s = l < 0.5f ? d / (2 * l) : d / (2 - 2 * l);
  float h = 0;
  if (d != 0) {
    // On a tie, red is tested first, then green.
    if (max == r) {
      // fmod keeps the sign, so g < b comes out negative: magenta (1, 0, 1) gives -1 → 5 → 5/6.
      h = std::fmod((g - b) / d, 6.0f);
      if (h < 0) h += 6;
      h /= 6;
    } else if (max == g) {
      h = ((b - r) / d + 2) / 6;
    } else {
      h = ((r - g) / d + 4) / 6;
    }
  }
  return {h, s, l, c.a};
}

Rgba Hsla::to_rgba() const {
  // Any hue wraps into [0, 1), so 1 gives 0 and -0.25 gives 0.75; alpha is passed through
  // unclamped.
  float hue = h - std::floor(h);
  float sat = clamp01(s), light = clamp01(l);
  if (sat == 0) return {light, light, light, a};
  // q is the upper channel value and p the lower one: l = 0.5 with s = 1 gives q = 1 and p = 0.
  float q = light < 0.5f ? light * (1 + sat) : light + sat - light * sat;
  float p = 2 * light - q;
  return {hue_to_channel(p, q, hue + 1.0f / 3), hue_to_channel(p, q, hue),
          hue_to_channel(p, q, hue - 1.0f / 3), a};
}

Hsla Hsla::opacity(float factor) const { return {h, s, l, clamp01(a * factor)}; }

Hsla Hsla::blend(Hsla over) const {
  float alpha = over.a;
  if (alpha >= 1) return over;
  if (alpha <= 0) return *this;
  // Mixing is done on clamped RGB channels; 25 % white over black gives 0.25 grey.
  Rgba b = to_rgba(), o = over.to_rgba();
  auto mix = [alpha](float top, float bottom) { return clamp01(top) * alpha + clamp01(bottom) * (1 - alpha); };
  return from_rgba({mix(o.r, b.r), mix(o.g, b.g), mix(o.b, b.b), a});
}

std::optional<Rgba> parse_hex_rgba(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty() || text.front() != '#') return std::nullopt;
  text.remove_prefix(1);
  size_t n = text.size();
  if (n != 3 && n != 4 && n != 6 && n != 8) return std::nullopt;
  int digits[8];
  for (size_t i = 0; i < n; ++i) {
    digits[i] = hex_digit(text[i]);
    if (digits[i] < 0) return std::nullopt;
  }
  uint8_t bytes[4] = {0, 0, 0, 255};
  // A single digit is repeated (× 17), so f → 255 and 8 → 136; bytes[3] keeps 255 when alpha is
  // absent.
  if (n <= 4) {
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(digits[i] * 17);
  } else {
    // Each pair is read high nibble first.
    for (size_t i = 0; i < n / 2; ++i) bytes[i] = static_cast<uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
  }
  return Rgba{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
}

std::optional<Hsla> parse_hex_color(std::string_view text) {
  auto c = parse_hex_rgba(text);
  if (!c) return std::nullopt;
  return Hsla::from_rgba(*c);
}

Hsla rgb(uint32_t v) {
  return Hsla::from_rgba({((v >> 16) & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, (v & 0xFF) / 255.0f, 1.0f});
}

Hsla rgba(uint32_t v) {
  return Hsla::from_rgba({((v >> 24) & 0xFF) / 255.0f, ((v >> 16) & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f,
                          (v & 0xFF) / 255.0f});
}

std::string to_hex(Hsla c) {
  Rgba r = c.to_rgba();
  // lround rounds half away from zero, so 0.5 → 127.5 → 128 (80).
  auto byte = [](float v) { return static_cast<unsigned>(std::lround(clamp01(v) * 255.0f)); };
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", byte(r.r), byte(r.g), byte(r.b), byte(r.a));
}

// Below the threshold the curve is a straight line and above it a power of 2.4; to_linear and
// to_srgb leave alpha unchanged.
float srgb_to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float c) {
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

Rgba to_linear(Rgba c) { return {srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b), c.a}; }
Rgba to_srgb(Rgba c) { return {linear_to_srgb(c.r), linear_to_srgb(c.g), linear_to_srgb(c.b), c.a}; }

}  // namespace vexa

// Colours: `Hsla` is the framework's colour form (each component 0…1, hue in turns, 0 and 1 both
// red) and the layout the GPU reads; `Rgba` is the conversion partner. Hex parsing, opacity and
// blending live here so that every screen mixes colours the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

struct Hsla {
  float h = 0, s = 0, l = 0, a = 0;
  friend constexpr bool operator==(const Hsla&, const Hsla&) = default;

  static Hsla from_rgba(Rgba c);
  Rgba to_rgba() const;

  // Alpha multiplied by `factor`, clamped to 0…1.
  Hsla opacity(float factor) const;
  // `over` painted on `this` with over's alpha; the result keeps this colour's alpha.
  Hsla blend(Hsla over) const;
  bool is_transparent() const { return a <= 0; }

  static constexpr Hsla transparent_black() { return {0, 0, 0, 0}; }
  static constexpr Hsla black() { return {0, 0, 0, 1}; }
  static constexpr Hsla white() { return {0, 0, 1, 1}; }
};

// "#" and 3, 4, 6 or 8 hex digits (RGB, RGBA, RRGGBB, RRGGBBAA), either case, white space around
// it trimmed. One digit d stands for the byte d × 17; a missing alpha is FF.
std::optional<Rgba> parse_hex_rgba(std::string_view text);
std::optional<Hsla> parse_hex_color(std::string_view text);

// 0xRRGGBB (opaque) and 0xRRGGBBAA.
Hsla rgb(uint32_t rrggbb);
Hsla rgba(uint32_t rrggbbaa);

// "#RRGGBBAA" of the colour rounded to bytes (tests and logs).
std::string to_hex(Hsla c);

// Transfer functions of sRGB, per channel.
float srgb_to_linear(float c);
float linear_to_srgb(float c);
Rgba to_linear(Rgba c);
Rgba to_srgb(Rgba linear);

}  // namespace vexa

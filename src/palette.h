// The restaurant's palette put to use: reading it out of the bootstrap's free-form theme, turning
// its colour texts into framework colours, and writing it into the widget kit's global theme (the
// mode first, then 33 named colours and the two corner radii).
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "settings.h"
#include "vexa/color.h"

namespace vexa {
class App;
}

namespace sorvane {

// The kit's corner radii follow the palette's radius within these bounds.
inline constexpr float kit_min_radius = 4.0f;
inline constexpr float kit_max_radius = 12.0f;
inline constexpr float kit_max_radius_large = 18.0f;

// How much of the background is mixed into primary for hovered and pressed kit controls.
inline constexpr float palette_hover_mix = 0.12f;
inline constexpr float palette_pressed_mix = 0.22f;

// The nine colours of a palette in its field order, and its dark flag.
struct ResolvedPalette {
  vexa::Hsla primary;
  vexa::Hsla primary_contrast;
  vexa::Hsla background;
  vexa::Hsla surface;
  vexa::Hsla surface_alt;
  vexa::Hsla text;
  vexa::Hsla text_muted;
  vexa::Hsla border;
  vexa::Hsla accent;
  bool dark = true;
  friend bool operator==(const ResolvedPalette&, const ResolvedPalette&) = default;
};

// The colour of `text`, else of `fallback`, else all components 0.
vexa::Hsla parse_palette_color(std::string_view text, std::string_view fallback);

// One colour key of a theme object: the key's text when it is a valid colour text, else `field`
// keeps what it holds.
void palette_color_field(const JsonValue& theme, std::string_view key, std::string& field);

// The kit colours a palette sets, by the kit's theme keys, in a fixed order.
inline constexpr size_t kit_palette_color_count = 33;
using KitPaletteColors = std::array<std::pair<std::string_view, vexa::Hsla>, kit_palette_color_count>;
KitPaletteColors kit_palette_colors(const ResolvedPalette& resolved);

struct KitRadii {
  float radius = 0;
  float radius_large = 0;
  friend bool operator==(const KitRadii&, const KitRadii&) = default;
};
KitRadii kit_palette_radii(const Palette& palette);

// Switches the kit's global theme (made first when missing) to the dark or light mode and resets
// every kit colour to that mode's built-in value, in one update.
void apply_theme_mode(bool dark, vexa::App& app);
// Writes the palette's colours and radii into the kit's global theme, keeping its mode.
void apply_palette_to_theme(vexa::App& app, const ResolvedPalette& resolved, const Palette& palette);

}  // namespace sorvane

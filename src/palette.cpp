// The restaurant's palette: theme reading, colour resolution and the kit theme it writes.
#include "palette.h"

#include <algorithm>
#include <cmath>

#include "vexa-kit/theme.h"

namespace sorvane {

namespace {

using vexa::Hsla;

}  // namespace

// ---- reading a theme ------------------------------------------------------------------------------

Hsla parse_palette_color(std::string_view text, std::string_view fallback) {
  // The theme's own text wins; when it does not parse, the default's text is tried, and when
  // neither parses the colour is all zero, alpha included.
  auto rgba = vexa::parse_hex_rgba(text);
  if (!rgba) rgba = vexa::parse_hex_rgba(fallback);
  if (!rgba) return Hsla{0, 0, 0, 0};
  return Hsla::from_rgba(*rgba);
}

// A missing key, a value that is not a string, or a string that does not parse as a hex colour all
// leave `field` as it was, so the caller's default survives.
void palette_color_field(const JsonValue& theme, std::string_view key, std::string& field) {
  const JsonValue* value = theme.find(key);
  if (!value) return;
  const std::string* text = value->as_string();
  // The text is kept exactly as the theme has it (blanks and letter case) once it parses.
  if (text && vexa::parse_hex_rgba(*text)) field = *text;
}

// Starts from the defaults and overwrites only what the theme supplies validly: an absent theme or
// one that is not an object gives the defaults unchanged, and unknown keys are ignored.
Palette Palette::from_theme_json(const std::optional<JsonValue>& theme) {
  Palette palette = Palette::defaults();
  if (!theme || !theme->is_object()) return palette;
  const JsonValue& object = *theme;
  palette_color_field(object, "primary", palette.primary);
  palette_color_field(object, "primary_contrast", palette.primary_contrast);
  palette_color_field(object, "background", palette.background);
  palette_color_field(object, "surface", palette.surface);
  palette_color_field(object, "surface_alt", palette.surface_alt);
  palette_color_field(object, "text", palette.text);
  palette_color_field(object, "text_muted", palette.text_muted);
  palette_color_field(object, "border", palette.border);
  palette_color_field(object, "accent", palette.accent);
  // Only a number counts for the radius, and it goes through clamp_palette_radius before being
  // stored; any other type keeps the default.
  if (const JsonValue* radius = object.find("radius")) {
    double value = 0;
    if (radius->get_number(value)) palette.radius = clamp_palette_radius(value);
  }
  // Only a JSON boolean sets the mode; a string such as "true" or a number keeps the default.
  if (const JsonValue* dark = object.find("dark")) {
    if (const bool* flag = dark->as_bool()) palette.dark = *flag;
  }
  return palette;
}

// Each field is parsed on its own, so one bad text falls back to that field's default colour
// without touching the others; texts read through from_theme_json already parse.
ResolvedPalette Palette::resolve() const {
  // The defaults are spelled out once, as the member initialisers of Palette.
  static const Palette fallback = Palette::defaults();
  return ResolvedPalette{
      .primary = parse_palette_color(primary, fallback.primary),
      .primary_contrast = parse_palette_color(primary_contrast, fallback.primary_contrast),
      .background = parse_palette_color(background, fallback.background),
      .surface = parse_palette_color(surface, fallback.surface),
      .surface_alt = parse_palette_color(surface_alt, fallback.surface_alt),
      .text = parse_palette_color(text, fallback.text),
      .text_muted = parse_palette_color(text_muted, fallback.text_muted),
      .border = parse_palette_color(border, fallback.border),
      .accent = parse_palette_color(accent, fallback.accent),
      .dark = dark,
  };
}

// ---- what the kit's theme takes ---------------------------------------------------------------------

KitPaletteColors kit_palette_colors(const ResolvedPalette& p) {
  // Hover and pressed are primary blended with the background at 12% and 22% opacity, so pressing
  // moves further toward the background; both are reused for the primary and button.primary keys.
  const Hsla hover = p.primary.blend(p.background.opacity(palette_hover_mix));
  const Hsla pressed = p.primary.blend(p.background.opacity(palette_pressed_mix));
  // The entry count must match kit_palette_color_count (33), and an entry beyond it fails to
  // compile. The palette's accent colour and dark flag are written to no key here.
  return KitPaletteColors{{
      {"background", p.background},
      {"foreground", p.text},
      {"border", p.border},
      {"input.border", p.border},
      {"window.border", p.border},
      {"ring", p.primary},
      {"caret", p.primary},
      {"selection.background", p.primary.opacity(0.3f)},
      {"overlay", p.background.opacity(0.6f)},
      {"accent.background", p.surface_alt},
      {"accent.foreground", p.text},
      {"muted.background", p.surface_alt},
      {"muted.foreground", p.text_muted},
      {"popover.background", p.surface},
      {"popover.foreground", p.text},
      {"primary.background", p.primary},
      {"primary.hover.background", hover},
      {"primary.active.background", pressed},
      {"primary.foreground", p.primary_contrast},
      {"button.primary.background", p.primary},
      {"button.primary.hover.background", hover},
      {"button.primary.active.background", pressed},
      {"button.primary.foreground", p.primary_contrast},
      {"secondary.background", p.surface},
      {"secondary.hover.background", p.surface_alt},
      {"secondary.active.background", p.surface_alt},
      {"secondary.foreground", p.text},
      {"list.hover.background", p.surface_alt},
      {"list.active.background", p.primary.opacity(0.16f)},
      {"list.active.border", p.primary},
      {"scrollbar.thumb.background", p.border},
      {"scrollbar.thumb.hover.background", p.text_muted},
      {"skeleton.background", p.surface_alt},
  }};
}

// Both radii come from one value with different ceilings: a radius of 15 gives 12 and 15, 20 gives
// 12 and 18, and 2 gives 4 and 4.
KitRadii kit_palette_radii(const Palette& palette) {
  // A NaN radius (only possible from a hand-edited settings file) takes the kit's smallest.
  float radius = std::isnan(palette.radius) ? kit_min_radius : palette.radius;
  return KitRadii{std::clamp(radius, kit_min_radius, kit_max_radius),
                  std::clamp(radius, kit_min_radius, kit_max_radius_large)};
}

// ---- the kit's global theme --------------------------------------------------------------------------

void apply_theme_mode(bool dark, vexa::App& app) {
  // Init runs first so that change has the kit's global theme to act on.
  vexa::kit::Theme::init(app);
  // Applied also when the mode is unchanged: it resets every colour the previous palette wrote.
  vexa::kit::Theme::change(dark ? vexa::kit::ThemeMode::dark : vexa::kit::ThemeMode::light, app);
}

// Colours and radii are worked out first, then written in a single update. Call apply_theme_mode
// before this, not after, since a mode change resets every colour written here.
void apply_palette_to_theme(vexa::App& app, const ResolvedPalette& resolved, const Palette& palette) {
  const KitPaletteColors colors = kit_palette_colors(resolved);
  const KitRadii radii = kit_palette_radii(palette);
  app.update_global<vexa::kit::Theme>([&](vexa::kit::Theme& theme, vexa::App&) {
    for (const auto& [key, color] : colors) theme.set_color(key, color);
    theme.radius = radii.radius;
    theme.radius_lg = radii.radius_large;
  });
}

}  // namespace sorvane

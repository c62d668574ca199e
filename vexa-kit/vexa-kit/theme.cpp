// The kit's theme: built-in light and dark configurations, keys, mode switching, shadow presets.
#include "vexa-kit/theme.h"

#include <array>
#include <utility>

namespace vexa::kit {

// ---- keys -----------------------------------------------------------------------------------------

namespace {

using Member = Hsla ThemeColors::*;

// Maps each theme key to its `ThemeColors` member. The declared size must equal the entry count.
// The order here is the order `keys()` reports. A new colour needs an entry here as well as a
// field, or `find`, `set_color` and `color` will not see it.
const std::array<std::pair<std::string_view, Member>, 36>& key_table() {
  static const std::array<std::pair<std::string_view, Member>, 36> table{{
      {"background", &ThemeColors::background},
      {"foreground", &ThemeColors::foreground},
      {"border", &ThemeColors::border},
      {"input.border", &ThemeColors::input_border},
      {"window.border", &ThemeColors::window_border},
      {"ring", &ThemeColors::ring},
      {"caret", &ThemeColors::caret},
      {"selection.background", &ThemeColors::selection_background},
      {"overlay", &ThemeColors::overlay},
      {"accent.background", &ThemeColors::accent_background},
      {"accent.foreground", &ThemeColors::accent_foreground},
      {"muted.background", &ThemeColors::muted_background},
      {"muted.foreground", &ThemeColors::muted_foreground},
      {"popover.background", &ThemeColors::popover_background},
      {"popover.foreground", &ThemeColors::popover_foreground},
      {"primary.background", &ThemeColors::primary_background},
      {"primary.hover.background", &ThemeColors::primary_hover_background},
      {"primary.active.background", &ThemeColors::primary_active_background},
      {"primary.foreground", &ThemeColors::primary_foreground},
      {"button.primary.background", &ThemeColors::button_primary_background},
      {"button.primary.hover.background", &ThemeColors::button_primary_hover_background},
      {"button.primary.active.background", &ThemeColors::button_primary_active_background},
      {"button.primary.foreground", &ThemeColors::button_primary_foreground},
      {"secondary.background", &ThemeColors::secondary_background},
      {"secondary.hover.background", &ThemeColors::secondary_hover_background},
      {"secondary.active.background", &ThemeColors::secondary_active_background},
      {"secondary.foreground", &ThemeColors::secondary_foreground},
      {"list.hover.background", &ThemeColors::list_hover_background},
      {"list.active.background", &ThemeColors::list_active_background},
      {"list.active.border", &ThemeColors::list_active_border},
      {"scrollbar.thumb.background", &ThemeColors::scrollbar_thumb_background},
      {"scrollbar.thumb.hover.background", &ThemeColors::scrollbar_thumb_hover_background},
      {"skeleton.background", &ThemeColors::skeleton_background},
      {"success", &ThemeColors::success},
      {"warning", &ThemeColors::warning},
      {"danger", &ThemeColors::danger},
  }};
  return table;
}

// Keeps the tables below readable as plain `0xRRGGBB` literals. Colours that need transparency
// call `rgba` directly instead.
Hsla hex(uint32_t rrggbb) { return rgb(rrggbb); }

// Builds the light mode's built-in look. Radii are left at `ThemeConfig`'s defaults.
ThemeConfig make_light() {
  ThemeConfig c;
  c.mode = ThemeMode::light;
  ThemeColors& k = c.colors;
  k.background = hex(0xFFFFFF);
  k.foreground = hex(0x09090B);
  k.border = hex(0xE4E4E7);
  k.input_border = hex(0xE4E4E7);
  k.window_border = hex(0xE4E4E7);
  k.ring = hex(0x18181B);
  k.caret = hex(0x09090B);
  k.selection_background = rgba(0x3B82F640);
  k.overlay = rgba(0x09090B66);
  k.accent_background = hex(0xF4F4F5);
  k.accent_foreground = hex(0x18181B);
  k.muted_background = hex(0xF4F4F5);
  k.muted_foreground = hex(0x71717A);
  k.popover_background = hex(0xFFFFFF);
  k.popover_foreground = hex(0x09090B);
  k.primary_background = hex(0x18181B);
  k.primary_hover_background = hex(0x27272A);
  k.primary_active_background = hex(0x3F3F46);
  k.primary_foreground = hex(0xFAFAFA);
  // The primary-button colours are copied from the primary ones, so they start out equal. Each can
  // still be overwritten on its own through its own key.
  k.button_primary_background = k.primary_background;
  k.button_primary_hover_background = k.primary_hover_background;
  k.button_primary_active_background = k.primary_active_background;
  k.button_primary_foreground = k.primary_foreground;
  k.secondary_background = hex(0xF4F4F5);
  k.secondary_hover_background = hex(0xE4E4E7);
  k.secondary_active_background = hex(0xD4D4D8);
  k.secondary_foreground = hex(0x18181B);
  k.list_hover_background = hex(0xF4F4F5);
  k.list_active_background = rgba(0x3B82F626);
  k.list_active_border = hex(0x3B82F6);
  k.scrollbar_thumb_background = rgba(0x0000004D);
  k.scrollbar_thumb_hover_background = rgba(0x00000080);
  k.skeleton_background = hex(0xF4F4F5);
  k.success = hex(0x16A34A);
  k.warning = hex(0xD97706);
  k.danger = hex(0xDC2626);
  return c;
}

// Builds the dark mode's built-in look. It fills the same members as `make_light`, so switching
// modes replaces every colour.
ThemeConfig make_dark() {
  ThemeConfig c;
  c.mode = ThemeMode::dark;
  ThemeColors& k = c.colors;
  k.background = hex(0x09090B);
  k.foreground = hex(0xFAFAFA);
  k.border = hex(0x27272A);
  k.input_border = hex(0x27272A);
  k.window_border = hex(0x27272A);
  k.ring = hex(0xD4D4D8);
  k.caret = hex(0xFAFAFA);
  k.selection_background = rgba(0x3B82F659);
  k.overlay = rgba(0x00000099);
  k.accent_background = hex(0x27272A);
  k.accent_foreground = hex(0xFAFAFA);
  k.muted_background = hex(0x27272A);
  k.muted_foreground = hex(0xA1A1AA);
  k.popover_background = hex(0x09090B);
  k.popover_foreground = hex(0xFAFAFA);
  k.primary_background = hex(0xFAFAFA);
  k.primary_hover_background = hex(0xE4E4E7);
  k.primary_active_background = hex(0xD4D4D8);
  k.primary_foreground = hex(0x18181B);
  k.button_primary_background = k.primary_background;
  k.button_primary_hover_background = k.primary_hover_background;
  k.button_primary_active_background = k.primary_active_background;
  k.button_primary_foreground = k.primary_foreground;
  k.secondary_background = hex(0x27272A);
  k.secondary_hover_background = hex(0x3F3F46);
  k.secondary_active_background = hex(0x52525B);
  k.secondary_foreground = hex(0xFAFAFA);
  k.list_hover_background = hex(0x27272A);
  k.list_active_background = rgba(0x3B82F633);
  k.list_active_border = hex(0x3B82F6);
  k.scrollbar_thumb_background = rgba(0xFFFFFF4D);
  k.scrollbar_thumb_hover_background = rgba(0xFFFFFF80);
  k.skeleton_background = hex(0x27272A);
  k.success = hex(0x22C55E);
  k.warning = hex(0xF59E0B);
  k.danger = hex(0xEF4444);
  return c;
}

}  // namespace

// Scans the table linearly and needs an exact, case-sensitive match, so "Background" finds
// nothing. The pointer aims into this object and lives only as long as it does.
Hsla* ThemeColors::find(std::string_view key) {
  for (const auto& [name, member] : key_table()) {
    if (name == key) return &(this->*member);
  }
  return nullptr;
}

// Reuses the mutable lookup and hands the slot back as read-only.
const Hsla* ThemeColors::find(std::string_view key) const { return const_cast<ThemeColors*>(this)->find(key); }

// Built once, on the first call, from the table's names.
const std::vector<std::string_view>& ThemeColors::keys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    for (const auto& [name, member] : key_table()) out.push_back(name);
    return out;
  }();
  return keys;
}

// ---- configurations -------------------------------------------------------------------------------

const ThemeConfig& default_light_config() {
  // Built on first use and shared by every caller afterwards.
  static const ThemeConfig config = make_light();
  return config;
}

const ThemeConfig& default_dark_config() {
  static const ThemeConfig config = make_dark();
  return config;
}

// ---- the theme ------------------------------------------------------------------------------------

Theme Theme::make_default() {
  Theme t;
  // The theme holds its own copies of the built-in configs, so a host may later swap either
  // pointer without touching the shared statics.
  t.light_theme = std::make_shared<const ThemeConfig>(default_light_config());
  t.dark_theme = std::make_shared<const ThemeConfig>(default_dark_config());
  // Starts in light mode. `apply_config` also sets `mode` from the config.
  t.apply_config(*t.light_theme);
  return t;
}

// Does nothing when a theme is already installed, so a host's theme set before any kit call is
// kept.
void Theme::init(App& app) {
  if (!app.has_global<Theme>()) app.set_global(make_default());
}

// Installs the default on first use, so callers never see a missing global.
Theme& Theme::global(App& app) {
  init(app);
  return app.global<Theme>();
}

// Unlike the overload above, this one cannot install a theme. It needs `init` to have run before.
const Theme& Theme::global(const App& app) { return const_cast<App&>(app).global<Theme>(); }

// Runs as a single global update. Every colour, both radii and the mode are replaced together, so
// no half-switched theme is ever observable.
void Theme::change(ThemeMode mode, App& app) {
  init(app);
  app.update_global<Theme>([&](Theme& theme, App&) {
    theme.mode = mode;
    const auto& config = mode == ThemeMode::dark ? theme.dark_theme : theme.light_theme;
    // A null config for the mode falls back to the built-in one. `apply_config` then sets `mode`
    // to the config's own mode, which wins over the argument if the two differ.
    theme.apply_config(config ? *config : (mode == ThemeMode::dark ? default_dark_config() : default_light_config()));
  });
}

// Copies only mode, colours and radii. `light_theme` and `dark_theme` are left untouched.
void Theme::apply_config(const ThemeConfig& config) {
  mode = config.mode;
  colors = config.colors;
  radius = config.radius;
  radius_lg = config.radius_lg;
}

// For an unknown key it returns false and changes nothing.
bool Theme::set_color(std::string_view key, Hsla color) {
  Hsla* slot = colors.find(key);
  if (!slot) return false;
  *slot = color;
  return true;
}

// Returns a copy, so a later `set_color` or mode change does not alter a value already read.
std::optional<Hsla> Theme::color(std::string_view key) const {
  if (const Hsla* c = colors.find(key)) return *c;
  return std::nullopt;
}

// Two layers share one colour. The second layer is smaller and tighter than the first.
std::vector<BoxShadow> shadow_md() {
  Hsla c = Hsla::black().opacity(0.1f);
  return {{c, {0, 4}, 6, -1, false}, {c, {0, 2}, 4, -2, false}};
}

// Built the same way as `shadow_md`, with larger numbers in each of its two layers.
std::vector<BoxShadow> shadow_lg() {
  Hsla c = Hsla::black().opacity(0.1f);
  return {{c, {0, 10}, 15, -3, false}, {c, {0, 4}, 6, -4, false}};
}

}  // namespace vexa::kit

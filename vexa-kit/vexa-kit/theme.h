// The kit's global theme: a mode (light or dark), the built-in configuration of each mode, the
// named colours every kit control is drawn with (addressed by their theme keys, such as
// "primary.hover.background"), the two corner radii and the shadow presets. Switching the mode
// applies that mode's configuration again, so no colour written over the previous one survives.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vexa/app.h"
#include "vexa/color.h"
#include "vexa/window.h"

namespace vexa::kit {

enum class ThemeMode : uint8_t { light, dark };

// Every named colour of the kit. The first 33 are the keys a host application may overwrite.
struct ThemeColors {
  Hsla background;                        // "background"
  Hsla foreground;                        // "foreground"
  Hsla border;                            // "border"
  Hsla input_border;                      // "input.border"
  Hsla window_border;                     // "window.border"
  Hsla ring;                              // "ring"
  Hsla caret;                             // "caret"
  Hsla selection_background;              // "selection.background"
  Hsla overlay;                           // "overlay"
  Hsla accent_background;                 // "accent.background"
  Hsla accent_foreground;                 // "accent.foreground"
  Hsla muted_background;                  // "muted.background"
  Hsla muted_foreground;                  // "muted.foreground"
  Hsla popover_background;                // "popover.background"
  Hsla popover_foreground;                // "popover.foreground"
  Hsla primary_background;                // "primary.background"
  Hsla primary_hover_background;          // "primary.hover.background"
  Hsla primary_active_background;         // "primary.active.background"
  Hsla primary_foreground;                // "primary.foreground"
  Hsla button_primary_background;         // "button.primary.background"
  Hsla button_primary_hover_background;   // "button.primary.hover.background"
  Hsla button_primary_active_background;  // "button.primary.active.background"
  Hsla button_primary_foreground;         // "button.primary.foreground"
  Hsla secondary_background;              // "secondary.background"
  Hsla secondary_hover_background;        // "secondary.hover.background"
  Hsla secondary_active_background;       // "secondary.active.background"
  Hsla secondary_foreground;              // "secondary.foreground"
  Hsla list_hover_background;             // "list.hover.background"
  Hsla list_active_background;            // "list.active.background"
  Hsla list_active_border;                // "list.active.border"
  Hsla scrollbar_thumb_background;        // "scrollbar.thumb.background"
  Hsla scrollbar_thumb_hover_background;  // "scrollbar.thumb.hover.background"
  Hsla skeleton_background;               // "skeleton.background"
  // Status colours; a host application reads them and leaves them alone.
  Hsla success;                           // "success"
  Hsla warning;                           // "warning"
  Hsla danger;                            // "danger"

  // The colour behind a theme key; none for a key the kit does not have.
  Hsla* find(std::string_view key);
  const Hsla* find(std::string_view key) const;
  // Every key, in the order above.
  static const std::vector<std::string_view>& keys();
};

// A mode's built-in look: its colours and radii.
struct ThemeConfig {
  ThemeMode mode = ThemeMode::light;
  ThemeColors colors;
  float radius = 6;
  float radius_lg = 8;
};

const ThemeConfig& default_light_config();
const ThemeConfig& default_dark_config();

class Theme {
 public:
  ThemeMode mode = ThemeMode::light;
  ThemeColors colors;
  float radius = 6;     // "radius": controls
  float radius_lg = 8;  // "radius.lg": larger surfaces
  std::shared_ptr<const ThemeConfig> light_theme;
  std::shared_ptr<const ThemeConfig> dark_theme;

  // The kit's defaults: light mode with the built-in configurations.
  static Theme make_default();
  // Installs the default theme as the app's global when there is none yet.
  static void init(App& app);
  static Theme& global(App& app);
  static const Theme& global(const App& app);
  // Sets the mode and applies that mode's configuration, as one update of the global theme.
  static void change(ThemeMode mode, App& app);

  bool is_dark() const { return mode == ThemeMode::dark; }
  // Colours and radii of `config` (the mode too).
  void apply_config(const ThemeConfig& config);
  // Sets one named colour; false for a key the kit does not have.
  bool set_color(std::string_view key, Hsla color);
  std::optional<Hsla> color(std::string_view key) const;
};

// Shadow presets: medium (cards) and large (floating notices, tiles); black layers at 0.1.
std::vector<BoxShadow> shadow_md();
std::vector<BoxShadow> shadow_lg();

}  // namespace vexa::kit

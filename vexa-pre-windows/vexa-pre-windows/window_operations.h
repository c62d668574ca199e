// Rules of the window operations that stand apart from any window: the background appearance by
// Windows build, the rectangle a resize asks for, and the keyboard's modifier state.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "vexa-pre-windows/window.h"
#include "vexa/platform.h"

namespace vexa::windows {

// Accent states need this Windows build or later; system backdrops this one.
inline constexpr uint32_t first_accent_build = 17763;
inline constexpr uint32_t first_backdrop_build = 22621;

// What a background appearance asks of the system: an accent state (0 disabled, 2 transparent
// gradient, 4 acrylic blur) or a system backdrop type (2 main window, 4 tabbed window), or nothing
// on a build too old for it.
struct BackgroundAction {
  std::optional<uint32_t> accent_state;
  std::optional<uint32_t> system_backdrop;
  friend bool operator==(const BackgroundAction&, const BackgroundAction&) = default;
};
BackgroundAction background_action(WindowBackgroundAppearance appearance, uint32_t build);

// The window rectangle for a new content size, keeping the client origin.
RECT resized_window_rect(PointF origin, SizeF size, float scale_factor, FrameInsets insets);

// Control, Alt, Shift and the Windows key from the keyboard state; caps lock's toggle.
Modifiers current_modifiers();
bool current_capslock();

}  // namespace vexa::windows

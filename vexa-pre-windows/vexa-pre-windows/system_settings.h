// What the system says about the user's preferences: the light or dark appearance and the
// scroll-bar preference from the Windows Runtime UI settings, and the mouse wheel's lines and
// characters per notch. Every query answers its error instead of a guess; callers pick the fallback.
#pragma once

#include <cstdint>
#include <string_view>

#include "vexa/error.h"
#include "vexa/platform.h"

namespace vexa::windows {

inline constexpr std::string_view system_settings_target = "vexa_windows::system_settings";

// Dark when 5 × G + 2 × R + B of the system's foreground text colour exceeds 1024.
WindowAppearance appearance_for_foreground(uint8_t r, uint8_t g, uint8_t b);

// The system appearance from the foreground text colour of the UI settings.
Result<WindowAppearance> system_appearance();
// Whether the system hides scroll bars until they are used.
Result<bool> auto_hide_scrollbars();

// Refreshes the wheels' characters (horizontal) and lines (vertical) per notch; a failed read is
// logged and keeps the value it had.
void wheel_scroll_settings(uint32_t& wheel_scroll_chars, uint32_t& wheel_scroll_lines);

}  // namespace vexa::windows

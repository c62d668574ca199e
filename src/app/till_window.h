// The till window's fixed options: 1280 by 800 in the middle of the primary display, at least
// 1024 by 680, titled "Sorvane POS", drawn at most 30 times a second.
#pragma once

#include <chrono>
#include <string_view>

#include "vexa/app.h"
#include "vexa/platform.h"

namespace sorvane {

inline constexpr vexa::SizeF till_window_size{1280, 800};
inline constexpr vexa::SizeF till_window_min_size{1024, 680};
inline constexpr std::chrono::nanoseconds till_min_frame_interval{33'333'000};  // 1/30 s
inline constexpr std::string_view till_window_title = "Sorvane POS";
// The till's identity towards the desktop (taskbar grouping, notifications).
inline constexpr std::string_view till_app_id = "com.sorvane.pos";

vexa::WindowOptions till_window_options(vexa::App& app);

}  // namespace sorvane

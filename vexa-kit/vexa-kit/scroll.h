// The kit's vertical scroll area: a container with `id` that scrolls its content vertically and
// draws the kit's scrollbar thumb in the theme's scrollbar colours; clients read it as a scroll area.
#pragma once

#include <string>

#include "vexa/div.h"

namespace vexa::kit {

inline constexpr float scrollbar_width = 6;

ScrollbarLook scrollbar_look(App& app);
Div v_scroll_area(App& app, std::string id);

}  // namespace vexa::kit

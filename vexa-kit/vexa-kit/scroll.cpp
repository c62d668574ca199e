// The kit's vertical scroll area.
#include "vexa-kit/scroll.h"

#include "vexa-kit/theme.h"

namespace vexa::kit {

// Reads the theme's thumb colours, resting and hovered, at call time, so a look built before a
// mode switch keeps the old colours until rebuilt.
ScrollbarLook scrollbar_look(App& app) {
  const Theme& theme = Theme::global(app);
  return {theme.colors.scrollbar_thumb_background, theme.colors.scrollbar_thumb_hover_background, scrollbar_width, 2};
}

Div v_scroll_area(App& app, std::string id) {
  return div().id(std::move(id)).overflow_y_scroll().scrollbar(scrollbar_look(app)).accessible(AccessibilityRole::scroll_area);
}

}  // namespace vexa::kit

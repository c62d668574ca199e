// The Menu tab's centre pane (a placeholder until the menu pane is built).
#include "app/screens/screens.h"

namespace sorvane {

vexa::AnyElement render_menu_pane(const ScreenFrame&) {
  return vexa::div().id("menu-pane").flex_col().flex_1().min_h(vexa::px(0)).w_full();
}

}  // namespace sorvane

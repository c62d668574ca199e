// The right column's order panel (a placeholder until the order panel is built).
#include "app/screens/screens.h"

namespace sorvane {

vexa::AnyElement render_order_panel(const ScreenFrame& frame) {
  return panel_surface(frame.palette).id("order-panel").w(vexa::px(frame.panel_width));
}

}  // namespace sorvane

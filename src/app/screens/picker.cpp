// The modifier picker and the notice (placeholders until they are built).
#include "app/screens/screens.h"

namespace sorvane {

vexa::AnyElement render_modifier_picker(const ScreenFrame& frame, const PickerState&) {
  return panel_surface(frame.palette).id("picker").w(vexa::px(frame.panel_width));
}

vexa::AnyElement render_notice(const ScreenFrame&, const Toast& toast) {
  return vexa::div()
      .id("toast")
      .absolute()
      .left(vexa::px(0))
      .right(vexa::px(0))
      .bottom(vexa::px(16))
      .child(shown_text(toast.text));
}

}  // namespace sorvane

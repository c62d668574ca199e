// The till window's options.
#include "app/till_window.h"

namespace sorvane {

// The window starts at the origin at its fixed size; when the platform reports a primary display
// it is centred there instead.
vexa::WindowOptions till_window_options(vexa::App& app) {
  vexa::BoundsF bounds{{0, 0}, till_window_size};
  if (auto display = app.platform().primary_display()) {
    bounds = vexa::centered_bounds(display->bounds(), till_window_size);
  }
  vexa::WindowOptions options;
  options.window_bounds = vexa::WindowBounds::windowed(bounds);
  options.titlebar = vexa::TitlebarOptions{.title = std::string(till_window_title)};
  // The window is shown and focused as soon as it opens, as an ordinary movable, resizable and
  // minimizable window.
  options.focus = true;
  options.show = true;
  options.kind = vexa::WindowKind::normal;
  options.is_movable = true;
  options.is_resizable = true;
  options.is_minimizable = true;
  options.window_background = vexa::WindowBackgroundAppearance::opaque;
  options.app_id = std::string(till_app_id);
  options.window_min_size = till_window_min_size;
  options.min_frame_interval = till_min_frame_interval;
  return options;
}

}  // namespace sorvane

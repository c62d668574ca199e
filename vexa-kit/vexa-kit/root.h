// The kit's root view: it wraps the application's view, fills the window with the theme's
// background and text colour, gives the window's focus ring the theme's ring colour, and is what
// the kit's window opener installs as the window's root.
#pragma once

#include <functional>

#include "vexa/app.h"
#include "vexa/window.h"

namespace vexa::kit {

class Root {
 public:
  Root(AnyView view, Window& window, Context<Root>& cx);
  AnyElement render(Window& window, Context<Root>& cx);
  const AnyView& view() const { return view_; }

 private:
  AnyView view_;
};

// Opens a window whose root view is a `Root` around what `build` answers.
Result<WindowId> open_window_in_root(App& app, WindowOptions options,
                                     const std::function<AnyView(Window&, App&)>& build);

}  // namespace vexa::kit

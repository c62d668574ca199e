// The kit's root view and window opener.
#include "vexa-kit/root.h"

#include "vexa-kit/kit.h"
#include "vexa/div.h"

namespace vexa::kit {

Root::Root(AnyView view, Window&, Context<Root>&) : view_(std::move(view)) {}

AnyElement Root::render(Window& window, Context<Root>& cx) {
  const Theme& theme = Theme::global(cx.app());
  // Every control's focus ring wears the theme's ring colour, which a host may overwrite.
  window.set_focus_ring_color(theme.colors.ring);
  return div()
      .size_full()
      .bg(theme.colors.background)
      .text_color(theme.colors.foreground)
      .child(view_.render(window, cx.app()));
}

Result<WindowId> open_window_in_root(App& app, WindowOptions options, const std::function<AnyView(Window&, App&)>& build) {
  init(app);
  return app.open_window(std::move(options), [&](Window& window, App& a) {
    AnyView inner = build(window, a);
    auto root = a.new_entity<Root>([&](Context<Root>& cx) { return Root(std::move(inner), window, cx); });
    return AnyView::from(root);
  });
}

void init(App& app) { Theme::init(app); }

}  // namespace vexa::kit

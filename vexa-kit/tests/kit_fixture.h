// A kit window on the headless platform whose content is a function.
#pragma once

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "vexa-kit/kit.h"
#include "vexa/headless/test_app.h"

namespace vexa::kit::testing {

using BuildFn = std::function<AnyElement(Window&, App&)>;

struct FnView {
  std::shared_ptr<BuildFn> build;
  AnyElement render(Window& window, Context<FnView>& cx) { return (*build)(window, cx.app()); }
};

class KitTest : public ::testing::Test {
 protected:
  headless::TestApp test;
  WindowId window{};
  std::shared_ptr<BuildFn> build = std::make_shared<BuildFn>();

  // `setup(window, app)` runs once inside the window's opening (where input states are made).
  void open(SizeF size, std::function<void(Window&, App&)> setup, BuildFn fn) {
    *build = std::move(fn);
    WindowOptions options;
    options.window_bounds = WindowBounds::windowed({{0, 0}, size});
    auto shared = build;
    auto id = open_window_in_root(test.app(), options, [&, shared](Window& w, App& app) {
      if (setup) setup(w, app);
      return AnyView::from(app.new_entity_from(FnView{shared}));
    });
    ASSERT_TRUE(id.has_value());
    window = *id;
    test.run_until_parked();
  }
  void redraw() {
    test.app().refresh_windows();
    test.run_until_parked();
  }
};

}  // namespace vexa::kit::testing

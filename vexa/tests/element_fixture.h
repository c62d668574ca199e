// A window on the headless platform whose content is a function, for element tests.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "vexa/div.h"
#include "vexa/headless/test_app.h"
#include "vexa/text.h"

namespace vexa::testing {

using BuildFn = std::function<AnyElement(Window&, App&)>;

// A view whose render calls the shared build function each time. Replacing the function's contents
// changes what the next render draws, without a new view.
struct FnView {
  std::shared_ptr<BuildFn> build;
  AnyElement render(Window& window, Context<FnView>& cx) { return (*build)(window, cx.app()); }
};

class ElementTest : public ::testing::Test {
 protected:
  headless::TestApp test;
  WindowId window{};
  std::shared_ptr<BuildFn> build = std::make_shared<BuildFn>();

  // The function is stored in the shared slot before the window opens. The view holds the same
  // shared pointer, so the first frame and every later one use the current function. Each call
  // opens a new window and replaces `window`.
  void open(SizeF size, BuildFn fn) {
    *build = std::move(fn);
    WindowOptions options;
    options.window_bounds = WindowBounds::windowed({{0, 0}, size});
    auto shared = build;
    auto id = test.open_window(options, [shared](Window&, App& app) {
      return AnyView::from(app.new_entity_from(FnView{shared}));
    });
    ASSERT_TRUE(id.has_value());
    window = *id;
  }
  // Marks windows for refresh, then runs pending work so the new frame is laid out before the test
  // reads it.
  void redraw() {
    test.app().refresh_windows();
    test.run_until_parked();
  }
  // A missing id records a failure that prints the whole element tree, and returns empty bounds so
  // the test can continue.
  BoundsF bounds(std::string_view id) {
    auto e = test.find_element(window, id);
    EXPECT_TRUE(e.has_value()) << "no element " << id << "\n" << test.element_tree(window);
    return e ? e->bounds : BoundsF{};
  }
  std::vector<ElementRecord> texts() {
    std::vector<ElementRecord> out;
    for (const auto& e : test.window(window)->rendered_elements()) {
      if (e.kind == "text") out.push_back(e);
    }
    return out;
  }
};

}  // namespace vexa::testing

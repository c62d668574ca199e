// The till's screens under test: PosApp inside the kit's root with the till's icons, on the headless
// platform, against the demo restaurant (which a test may steer). Staff's side only: clicks and
// typing on element ids, and what the frame's element records show.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/icon_assets.h"
#include "app/screens/screens.h"
#include "app_fixture.h"

namespace sorvane::testing {

using vexa::ElementRecord;

inline ::testing::AssertionResult contains(const std::vector<std::string>& texts, std::string_view text) {
  if (std::ranges::find(texts, text) != texts.end()) return ::testing::AssertionSuccess();
  std::string all;
  for (const auto& t : texts) all += " [" + t + "]";
  return ::testing::AssertionFailure() << "\"" << text << "\" not among" << all;
}

class ScreenTest : public AppTest {
 protected:
  ScreenTest() : demo_(std::make_shared<fake::DemoRestaurant>(fake::DemoAccount{demo_email, demo_password})) {}

  void SetUp() override {
    server_.serve_demo(demo_);
    app().set_asset_source(std::make_shared<IconAssets>());
  }

  void open_screen(vexa::SizeF size = {1280, 800}) {
    vexa::WindowOptions options;
    options.window_bounds = vexa::WindowBounds::windowed({{0, 0}, size});
    auto window = vexa::kit::open_window_in_root(app(), options, [&](vexa::Window& w, vexa::App& a) {
      pos_ = a.new_entity<PosApp>([&](vexa::Context<PosApp>& cx) { return PosApp::create(w, cx); });
      return vexa::AnyView::from(pos_);
    });
    ASSERT_TRUE(window.has_value());
    window_ = *window;
    run();
  }

  void resize(vexa::SizeF size) {
    test_.platform_window(window_)->resize(size);
    redraw();
  }
  void redraw() {
    app().refresh_windows();
    run();
  }
  // Changes PosApp as an action would, and draws the next frame.
  template <class F>
  void change(F&& fn) {
    act([&](PosApp& p, vexa::Context<PosApp>& cx) {
      fn(p);
      p.menu_changed();  // the change may have touched the menu in place
      cx.notify();
    });
    run();
  }
  void show_tab(Tab tab) {
    change([&](PosApp& p) { p.tab = tab; });
  }
  void click(std::string_view id) {
    ASSERT_TRUE(test_.click(window_, id)) << "no element " << id << "\n" << test_.element_tree(window_);
    run();
  }
  void type(std::string_view id, std::string_view text) {
    ASSERT_TRUE(test_.type_into(window_, id, text)) << "no input " << id;
    run();
  }

  // Selects whatever the input holds and types `text` over it.
  void retype(std::string_view id, std::string_view text) {
    click(id);
    test_.press_keys(window_, "ctrl-a backspace");
    ASSERT_TRUE(test_.type_text(window_, text)) << "no input has focus after a click on " << id;
    run();
  }
  // A click whose work is left waiting: the frame after it is drawn while the request it started
  // has not run yet (the deterministic dispatcher runs pool work only when asked).
  void click_and_hold(std::string_view id) {
    auto element = find(id);
    ASSERT_TRUE(element) << "no element " << id << "\n" << test_.element_tree(window_);
    vexa::headless::HeadlessWindow* w = test_.platform_window(window_);
    const vexa::PointF at = element->bounds.center();
    w->simulate_input(vexa::MouseMoveEvent{std::nullopt, at, {}});
    w->simulate_input(vexa::MouseDownEvent{vexa::MouseButton::left, at, {}, 1, false});
    w->simulate_input(vexa::MouseUpEvent{vexa::MouseButton::left, at, {}, 1});
    w->simulate_frame(true);
  }

  const std::vector<ElementRecord>& records() { return test_.window(window_)->rendered_elements(); }
  std::optional<ElementRecord> find(std::string_view id) { return test_.find_element(window_, id); }
  ElementRecord get(std::string_view id) {
    auto found = find(id);
    if (!found) {
      ADD_FAILURE() << "no element " << id << "\n" << test_.element_tree(window_);
      return {};
    }
    return *found;
  }
  // Every record drawn inside the element with `id`, in paint order.
  std::vector<ElementRecord> inside(std::string_view id) {
    const vexa::BoundsF outer = get(id).bounds;
    std::vector<ElementRecord> out;
    for (const ElementRecord& r : records()) {
      if (outer.contains(r.bounds.origin) && r.bounds.origin.x + r.bounds.size.width <= outer.origin.x + outer.size.width + 0.5f &&
          r.bounds.origin.y + r.bounds.size.height <= outer.origin.y + outer.size.height + 0.5f) {
        out.push_back(r);
      }
    }
    return out;
  }
  // The texts drawn inside the element with `id`; a dish card's name drawn in two pieces to keep
  // its numbered end in view ("Grilled lamb" and " no. 2", on one line) counts as one text.
  std::vector<std::string> texts_inside(std::string_view id) {
    std::vector<std::string> out;
    float last_y = 0;
    for (const ElementRecord& r : inside(id)) {
      if (r.kind != "text") continue;
      if (!out.empty() && r.text.starts_with(' ') && r.bounds.origin.y == last_y) {
        out.back() += r.text;
      } else {
        out.push_back(r.text);
      }
      last_y = r.bounds.origin.y;
    }
    return out;
  }
  bool shows_text(std::string_view text) {
    return std::ranges::any_of(records(), [&](const ElementRecord& r) { return r.kind == "text" && r.text == text; });
  }
  bool draws_icon(std::string_view name) {
    const std::string path = fmt::format("icons/{}.svg", name);
    return std::ranges::any_of(records(), [&](const ElementRecord& r) { return r.kind == "svg" && r.path == path; });
  }
  bool draws_icon_inside(std::string_view id, std::string_view name) {
    const std::string path = fmt::format("icons/{}.svg", name);
    return std::ranges::any_of(inside(id), [&](const ElementRecord& r) { return r.kind == "svg" && r.path == path; });
  }
  std::vector<std::string> settle_ids() {
    std::vector<std::string> out;
    for (const ElementRecord& r : records()) {
      if (r.id.starts_with("settle-")) out.push_back(r.id);
    }
    return out;
  }
  void sign_in_here() {
    fill_sign_in(server_.origin());
    click("sign-in");
    ASSERT_TRUE(pos().bootstrap.has_value()) << (pos().toast ? pos().toast->text : "no notice");
  }
  const Order& open_ticket(std::string_view code) {
    for (const Order& o : pos().open_tickets) {
      if (o.code == code) return o;
    }
    throw std::runtime_error("no open ticket");
  }

  // The demo restaurant behind the server, for a test that steers it (a cash limit).
  std::shared_ptr<fake::DemoRestaurant> demo_;
};

}  // namespace sorvane::testing

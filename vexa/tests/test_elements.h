// A minimal element for framework tests: a fixed-size box that paints a quad, records itself,
// takes clicks and stacks its children in a column.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vexa/window.h"

namespace vexa::testing {

// Framework test element whose calls must run in the order layout, prepaint, paint, since each
// step reads what the previous one stored.
class Box final : public Element {
 public:
  Box(std::string id, SizeF size, Hsla color) : id_(std::move(id)), size_(size), color_(color) {}

  // Rvalue-qualified so calls chain on a temporary and the built Box moves out.
  Box&& on_click(std::function<void(Window&, App&)> fn) && {
    click_ = std::move(fn);
    return std::move(*this);
  }
  Box&& child(Box b) && {
    children_.push_back(std::move(b));
    return std::move(*this);
  }

  // Ignores the offered size: height is its own plus every child's laid-out height, e.g. 20 with
  // children of 10 and 30 gives 60.
  SizeF layout(SizeF, Window& w, App& a) override {
    float h = size_.height;
    for (auto& c : children_) h += c.layout(size_, w, a).height;
    total_ = {size_.width, h};
    return total_;
  }

  void prepaint(PointF origin, Window& w, App& a) override {
    bounds_ = {origin, total_};
    hitbox_ = w.insert_hitbox(bounds_);
    w.record_element({id_, "box", bounds_, "", 0, hitbox_.id});
    // Children stack below the box's own height, each shifted by the child's full total.
    float y = origin.y + size_.height;
    w.with_child_depth([&] {
      for (auto& c : children_) {
        c.prepaint({origin.x, y}, w, a);
        y += c.total_.height;
      }
    });
  }

  void paint(Window& w, App& a) override {
    PaintQuad q;
    q.bounds = bounds_;
    q.background = Background::solid_color(color_);
    w.paint_quad(q);
    if (click_) {
      // Local copies keep the handler from capturing this, so it does not depend on the Box
      // staying alive.
      auto hitbox = hitbox_;
      auto click = click_;
      // Shared so the mouse-down and mouse-up calls of the handler see one flag.
      auto pressed = std::make_shared<bool>(false);
      w.on_mouse_event([=](const PlatformInput& e, DispatchPhase phase, Window& win, App& app) {
        if (phase != DispatchPhase::bubble) return;
        if (std::holds_alternative<MouseDownEvent>(e)) {
          *pressed = hitbox.is_hovered(win);
        } else if (auto* up = std::get_if<MouseUpEvent>(&e)) {
          if (*pressed && hitbox.bounds.contains(up->position)) {
            click(win, app);
            win.stop_propagation();
          }
          *pressed = false;
        }
      });
    }
    for (auto& c : children_) c.paint(w, a);
  }

 private:
  std::string id_;
  SizeF size_;
  Hsla color_;
  std::function<void(Window&, App&)> click_;
  std::vector<Box> children_;
  // Set by layout and read by prepaint for bounds and child offsets.
  SizeF total_;
  BoundsF bounds_;
  Hitbox hitbox_;
};

}  // namespace vexa::testing

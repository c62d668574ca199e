// Animations keyed by id: the first frame that shows an id starts its clock; every frame hands the
// animator the eased progress 0…1 and asks for the next frame until the duration has passed; a
// finished animation keeps its end value, and a new id starts a fresh one.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "vexa/element.h"

namespace vexa {

float linear(float t);
float quadratic(float t);
float ease_in_out(float t);
// 1 − (1 − t)⁵: fast start, gentle end.
float ease_out_quint(float t);

struct Animation {
  std::chrono::nanoseconds duration{0};
  bool repeat = false;
  std::function<float(float)> easing = linear;

  explicit Animation(std::chrono::nanoseconds d) : duration(d) {}
  Animation&& with_easing(std::function<float(float)> e) && { easing = std::move(e); return std::move(*this); }
  Animation&& repeating() && { repeat = true; return std::move(*this); }
};

// The eased progress of the animation `id` for this frame (asks for another frame while it runs).
float animation_progress(Window& window, App& app, std::string_view id, const Animation& animation);

// An element rebuilt every frame by `animator(element, progress)`.
template <class E>
class AnimationElement final : public LayoutElement {
 public:
  AnimationElement(E element, std::string id, Animation animation, std::function<E(E, float)> animator)
      : element_(std::move(element)), id_(std::move(id)), animation_(std::move(animation)), animator_(std::move(animator)) {}

  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override {
    if (element_) {
      float t = animation_progress(window, app, id_, animation_);
      built_.emplace(animator_(std::move(*element_), t));
      element_.reset();
    }
    return built_->prepare(inherited, window, app);
  }
  void prepaint(PointF origin, Window& window, App& app) override { built_->prepaint(origin, window, app); }
  void paint(Window& window, App& app) override { built_->paint(window, app); }

 private:
  std::optional<E> element_;
  std::optional<E> built_;
  std::string id_;
  Animation animation_;
  std::function<E(E, float)> animator_;
};

template <class E, class F>
AnimationElement<E> with_animation(E element, std::string id, Animation animation, F&& animator) {
  return AnimationElement<E>(std::move(element), std::move(id), std::move(animation),
                             std::function<E(E, float)>(std::forward<F>(animator)));
}

}  // namespace vexa

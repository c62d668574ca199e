// Animation clocks kept per id in the window's element state.
#include "vexa/animation.h"

#include <algorithm>
#include <cmath>

#include "vexa/app.h"
#include "vexa/element.h"

namespace vexa {

namespace {
struct AnimationClock {
  std::chrono::steady_clock::time_point start;
};

// Frames of a running animation come this often.
constexpr std::chrono::milliseconds animation_frame_interval{8};

// Asks for the window's next frame after one frame interval (the platform's clock, so tests move
// it by hand); at most one request is outstanding per window. The timer sits in the dispatcher's
// own queue, so it holds nothing strongly: the ticker lives in the window's state.
struct AnimationTicker {
  bool pending = false;
  AsyncApp app;
};

void schedule_animation_frame(Window& window, App& app) {
  auto& ticker = window.element_state_for<std::shared_ptr<AnimationTicker>>(
      "\x01vexa-animation-tick", [&] { return std::make_shared<AnimationTicker>(AnimationTicker{false, app.to_async()}); });
  if (ticker->pending) return;
  ticker->pending = true;
  std::weak_ptr<AnimationTicker> weak_ticker = ticker;
  std::weak_ptr<PlatformDispatcher> weak_dispatcher = app.foreground_executor().dispatcher();
  WindowId id = window.id();
  app.foreground_executor().dispatcher()->dispatch_after(animation_frame_interval, [weak_ticker, weak_dispatcher, id] {
    auto dispatcher = weak_dispatcher.lock();
    if (!dispatcher) return;
    dispatcher->dispatch_on_main_thread(
        [weak_ticker, id] {
          auto ticker = weak_ticker.lock();
          if (!ticker) return;
          ticker->pending = false;
          (void)ticker->app.update([&](App& a) {
            if (Window* w = a.window(id)) w->refresh();
          });
        },
        Priority::high);
  });
}

}  // namespace

float linear(float t) { return t; }
float quadratic(float t) { return t * t; }
float ease_in_out(float t) { return t < 0.5f ? 2 * t * t : -1 + (4 - 2 * t) * t; }
float ease_out_quint(float t) {
  float u = 1 - t;
  return 1 - (u * u) * (u * u) * u;
}

float animation_progress(Window& window, App& app, std::string_view id, const Animation& animation) {
  auto now = app.foreground_executor().dispatcher()->now();
  std::string key = element_scope();
  key += key.empty() ? "" : "/";
  key += "\x01animation:";
  key += id;
  auto& clock = window.element_state_for<AnimationClock>(key, [&] { return AnimationClock{now}; });
  if (animation.duration.count() <= 0) return animation.easing ? animation.easing(1) : 1;
  double elapsed = std::chrono::duration<double>(now - clock.start).count();
  double total = std::chrono::duration<double>(animation.duration).count();
  double t = elapsed / total;
  if (animation.repeat) {
    t = std::fmod(t, 1.0);
    schedule_animation_frame(window, app);
  } else if (t >= 1) {
    t = 1;
  } else {
    schedule_animation_frame(window, app);
  }
  float p = static_cast<float>(std::clamp(t, 0.0, 1.0));
  return animation.easing ? animation.easing(p) : p;
}

}  // namespace vexa

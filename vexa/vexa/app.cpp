// The application: entity storage and release, effects, globals, quit and windows.
#include "vexa/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vexa/log.h"
#include "vexa/window.h"

namespace vexa {

// ---- handles --------------------------------------------------------------------------------------

namespace detail {

// Runs when the last strong handle drops. The id is only queued, under the mutex, and the entity
// is freed at the app's next flush; once the app and its shared block are gone, nothing is queued.
EntityRef::~EntityRef() {
  if (auto shared = app.lock()) {
    std::lock_guard lock(shared->release_mutex);
    shared->pending_releases.push_back(id);
  }
}

void entity_conflict(EntityId id, const char* what) {
  std::fprintf(stderr, "vexa: entity %llu %s\n", static_cast<unsigned long long>(id), what);
  std::abort();
}

void global_missing(const char* name) {
  std::fprintf(stderr, "vexa: no global of type %s\n", name);
  std::abort();
}

Error entity_released_error() { return Error("entity released"); }
Error app_gone_error() { return Error("app was released"); }

}  // namespace detail

App* AsyncApp::app() const {
  auto s = shared_.lock();
  return s ? s->app : nullptr;
}

// ---- construction ---------------------------------------------------------------------------------

App::App(std::shared_ptr<Platform> platform)
    : platform_(std::move(platform)),
      shared_(std::make_shared<detail::AppShared>()),
      foreground_(platform_->foreground_executor()),
      background_(platform_->background_executor()),
      text_system_(platform_->text_system()) {
  // AsyncApp::app reads this pointer; the destructor clears it, so foreground tasks that outlive
  // the app get app_gone_error instead of a dangling pointer.
  shared_->app = this;
}

App::~App() {
  // Usually a no-op, since the platform's quit callback set up in run has already shut down.
  shutdown();
  shared_->app = nullptr;
}

// ---- running --------------------------------------------------------------------------------------

void App::run(std::function<void(App&)> on_launch) {
  platform_->on_quit([this] {
    shutdown();
    return true;
  });
  // on_launch runs inside an update, so the notifications, events and releases it causes are
  // flushed before the loop goes on.
  platform_->run([this, on_launch = std::move(on_launch)] { update([&](App& app) { on_launch(app); }); });
}

void App::quit() { platform_->quit(); }

void App::shutdown() {
  // Guards against the second call that the destructor makes after the quit callback.
  if (shut_down_) return;
  shut_down_ = true;
  // The hooks run together; whatever has not finished when the time is up is dropped.
  std::vector<Task<void>> running;
  // Iterates over a copy, so a hook that registers or drops hooks cannot invalidate the loop;
  // hooks whose Subscription was dropped are inactive and skipped.
  for (auto& hook : std::vector(quit_hooks_)) {
    if (hook->active) running.push_back(hook->hook(*this));
  }
  quit_hooks_.clear();
  if (!running.empty()) {
    if (!block_with_timeout(std::move(running), quit_hooks_timeout)) {
      log::warn(log::app_target, "quit hooks did not finish within {} ms", quit_hooks_timeout.count());
    }
  }
  // Done inside an update so the releases that dropping windows and globals causes are flushed at
  // its end.
  update([](App& app) {
    app.windows_.clear();
    app.globals_.clear();
  });
  // Entities holding each other go in rounds until none is left to release.
  for (int round = 0; round < 64 && !entities_.empty(); ++round) {
    // Every slot is moved out and the map emptied before any is destroyed, so destructors that
    // reach back into the app find no entity. Deferred work run by flush_effects may create new
    // entities, which the next round destroys; rounds stop after 64.
    std::vector<std::unique_ptr<detail::EntitySlotBase>> doomed;
    for (auto& [id, slot] : entities_) doomed.push_back(std::move(slot));
    entities_.clear();
    subscribers_.clear();
    observers_.clear();
    doomed.clear();
    flush_effects();
  }
}

// ---- effects --------------------------------------------------------------------------------------

void App::defer(std::function<void(App&)> fn) { deferred_.push_back(std::move(fn)); }

void App::notify(EntityId id) {
  pending_notifies_.push_back(id);
  // Every window redraws, not only the ones showing this entity.
  refresh_windows();
}

void App::emit_event(EntityId emitter, std::type_index type, std::shared_ptr<const void> event) {
  pending_events_.push_back({emitter, type, std::move(event)});
}

void App::flush_effects() {
  // flushing_ stops re-entry, and the raised update_depth_ keeps the updates that callbacks run
  // from flushing when they end.
  if (flushing_) return;
  flushing_ = true;
  ++update_depth_;  // effects' own updates must not flush recursively
  while (true) {
    // Releases are drained at the top of each pass. Each branch handles one queue and starts over,
    // so notifies go before events, and events before deferred work. The loop ends only when all
    // four queues are empty.
    release_entities();
    if (!pending_notifies_.empty()) {
      auto ids = std::exchange(pending_notifies_, {});
      std::sort(ids.begin(), ids.end());
      // Duplicates collapse: notifying id 5 three times in one update runs its observers once.
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      for (EntityId id : ids) {
        auto it = observers_.find(id);
        if (it == observers_.end()) continue;
        // A copy, because a callback that observes the same entity would grow this vector while it
        // is being walked.
        auto list = it->second;
        for (auto& o : list) {
          // A callback answers false when its entity is gone; the observer is deactivated and
          // removed after the loop.
          if (o->active && !o->callback(*this)) o->active = false;
        }
      }
      continue;
    }
    if (!pending_events_.empty()) {
      auto events = std::exchange(pending_events_, {});
      for (auto& e : events) {
        auto it = subscribers_.find(e.emitter);
        if (it == subscribers_.end()) continue;
        auto list = it->second;
        for (auto& s : list) {
          // Only subscribers for this event's type run; other types emitted by the same entity
          // pass them by.
          if (s->active && s->event_type == e.type && !s->callback(*this, e.event.get())) s->active = false;
        }
      }
      continue;
    }
    if (!deferred_.empty()) {
      auto fns = std::exchange(deferred_, {});
      for (auto& fn : fns) fn(*this);
      continue;
    }
    break;
  }
  // Drop ended subscriptions.
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    std::erase_if(it->second, [](const auto& s) { return !s->active; });
    it = it->second.empty() ? subscribers_.erase(it) : std::next(it);
  }
  for (auto it = observers_.begin(); it != observers_.end();) {
    std::erase_if(it->second, [](const auto& o) { return !o->active; });
    it = it->second.empty() ? observers_.erase(it) : std::next(it);
  }
  --update_depth_;
  flushing_ = false;
}

void App::release_entities() {
  while (true) {
    std::vector<EntityId> ids;
    {
      std::lock_guard lock(shared_->release_mutex);
      // The queue is swapped out so the lock is not held while entities are destroyed. Their
      // handles' destructors take the same non-recursive mutex to queue further releases.
      ids.swap(shared_->pending_releases);
    }
    if (ids.empty()) return;
    for (EntityId id : ids) {
      auto node = entities_.extract(id);
      subscribers_.erase(id);
      observers_.erase(id);
      // Destroyed here; its fields may drop further handles, which queue more releases.
      node = {};
    }
  }
}

Subscription App::on_app_quit(std::function<Task<void>(App&)> hook) {
  auto entry = std::make_shared<detail::QuitHook>();
  entry->hook = std::move(hook);
  quit_hooks_.push_back(entry);
  // Dropping the Subscription only marks the hook inactive; shutdown skips inactive hooks.
  return Subscription([weak = std::weak_ptr<detail::QuitHook>(entry)] {
    if (auto e = weak.lock()) e->active = false;
  });
}

// ---- windows --------------------------------------------------------------------------------------

Result<WindowId> App::open_window(WindowOptions options, const std::function<AnyView(Window&, App&)>& build) {
  // Ids start at 1 and are never reused.
  WindowId id{next_window_id_++};
  // A requested display that is not found falls back to the primary one. Bounds come from
  // window_bounds, else that display's default, else default_window_size at the origin.
  auto display = options.display_id ? std::shared_ptr<PlatformDisplay>() : platform_->primary_display();
  if (options.display_id) {
    for (auto& d : platform_->displays()) {
      if (d->id() == *options.display_id) display = d;
    }
    if (!display) display = platform_->primary_display();
  }
  WindowParams params;
  if (options.window_bounds) {
    params.bounds = options.window_bounds->bounds;
  } else if (display) {
    params.bounds = display->default_bounds();
  } else {
    params.bounds = {{0, 0}, default_window_size};
  }
  params.titlebar = options.titlebar;
  params.kind = options.kind;
  params.is_movable = options.is_movable;
  params.is_resizable = options.is_resizable;
  params.is_minimizable = options.is_minimizable;
  params.focus = options.focus;
  params.show = options.show;
  params.display_id = options.display_id;
  params.window_min_size = options.window_min_size;

  auto platform_window = platform_->open_window(id, params);
  if (!platform_window) return std::unexpected(std::move(platform_window.error()).context("Opening window"));
  // The window is stored before build runs, so build and the first draw can already find it
  // through window(id).
  return update([&](App& app) -> Result<WindowId> {
    auto window = std::make_unique<Window>(app, id, std::move(*platform_window), std::move(options));
    Window& w = *window;
    windows_.push_back(std::move(window));
    w.set_root(build(w, app));
    w.draw(app);
    return id;
  });
}

std::vector<Window*> App::windows() const {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

Window* App::window(WindowId id) const {
  for (auto& w : windows_) {
    if (w->id() == id) return w.get();
  }
  return nullptr;
}

void App::refresh_windows() {
  for (auto& w : windows_) w->refresh();
}

void App::close_window(WindowId id) {
  update([&](App& app) {
    auto it = std::find_if(app.windows_.begin(), app.windows_.end(), [&](auto& w) { return w->id() == id; });
    if (it == app.windows_.end()) return;
    // Taken out of windows_ before it is destroyed, so code running during the close sequence no
    // longer finds it.
    std::unique_ptr<Window> doomed = std::move(*it);
    app.windows_.erase(it);
    doomed.reset();  // drops the platform window: its close sequence starts
    app.on_window_closed(id);
  });
}

void App::on_window_closed(WindowId) {
  // After shutdown, closing the last window does not call quit again.
  if (windows_.empty() && quit_when_last_window_closes && !shut_down_) quit();
}

}  // namespace vexa

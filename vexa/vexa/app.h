// The application: owner of every entity, the globals, the executors, the windows and the quit
// hooks. `Entity<T>` is a strong handle, `WeakEntity<T>` a weak one whose `update` reports that the
// entity is gone. Inside `entity.update(app, fn)` the code gets `T&` and a `Context<T>`. All of it
// lives on the UI thread; jobs on the pool never touch an entity.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "vexa/assets.h"
#include "vexa/error.h"
#include "vexa/executor.h"
#include "vexa/image_cache.h"
#include "vexa/platform.h"

namespace vexa {

class App;
class AsyncApp;
class Window;
class AnyView;
template <class T>
class Context;
template <class T>
class Entity;
template <class T>
class WeakEntity;

// ---- limits ---------------------------------------------------------------------------------------

// Quit hooks get this long, together, before the process goes on quitting.
inline constexpr std::chrono::milliseconds quit_hooks_timeout{200};

// ---- handles --------------------------------------------------------------------------------------

using EntityId = uint64_t;

namespace detail {

struct AppShared;

// One per entity, shared by its strong handles. When the last strong handle goes, the entity is
// queued for release; the app frees it at its next flush.
struct EntityRef {
  EntityRef(EntityId i, std::weak_ptr<AppShared> a) : id(i), app(std::move(a)) {}
  EntityRef(const EntityRef&) = delete;
  EntityRef& operator=(const EntityRef&) = delete;
  ~EntityRef();
  EntityId id;
  std::weak_ptr<AppShared> app;
};

}  // namespace detail

// Unsubscribes (or unregisters a hook) when dropped; `detach()` keeps it for the app's life.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
  Subscription(Subscription&& o) noexcept : unsubscribe_(std::exchange(o.unsubscribe_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      unsubscribe_ = std::exchange(o.unsubscribe_, nullptr);
    }
    return *this;
  }
  ~Subscription() { reset(); }
  void detach() && { unsubscribe_ = nullptr; }
  void reset() {
    if (unsubscribe_) std::exchange(unsubscribe_, nullptr)();
  }

 private:
  std::function<void()> unsubscribe_;
};

class AnyEntity {
 public:
  AnyEntity() = default;
  explicit AnyEntity(std::shared_ptr<detail::EntityRef> ref) : ref_(std::move(ref)) {}
  EntityId entity_id() const { return ref_ ? ref_->id : 0; }
  explicit operator bool() const { return static_cast<bool>(ref_); }
  friend bool operator==(const AnyEntity& a, const AnyEntity& b) { return a.entity_id() == b.entity_id(); }

 protected:
  std::shared_ptr<detail::EntityRef> ref_;
};

template <class T>
class Entity : public AnyEntity {
 public:
  Entity() = default;
  explicit Entity(std::shared_ptr<detail::EntityRef> ref) : AnyEntity(std::move(ref)) {}

  WeakEntity<T> downgrade() const { return WeakEntity<T>(ref_); }

  // fn(T&, Context<T>&) or fn(T&); answers what fn answers. Updating an entity that is already
  // being updated is a programming error and aborts.
  template <class F>
  decltype(auto) update(App& app, F&& fn) const;
  const T& read(const App& app) const;

  const std::shared_ptr<detail::EntityRef>& ref() const { return ref_; }
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(const std::shared_ptr<detail::EntityRef>& ref) : ref_(ref), id_(ref ? ref->id : 0) {}

  std::optional<Entity<T>> upgrade() const {
    if (auto r = ref_.lock()) return Entity<T>(std::move(r));
    return std::nullopt;
  }
  EntityId entity_id() const { return id_; }

  // Like Entity::update; answers an error when the entity has been released.
  template <class F>
  auto update(App& app, F&& fn) const;
  // From a foreground task: also an error when the application is gone.
  template <class F>
  auto update(AsyncApp& app, F&& fn) const;

 private:
  std::weak_ptr<detail::EntityRef> ref_;
  EntityId id_ = 0;
};

// ---- the application's internals ------------------------------------------------------------------

namespace detail {

struct EntitySlotBase {
  virtual ~EntitySlotBase() = default;
};

template <class T>
struct EntitySlot final : EntitySlotBase {
  template <class... A>
  explicit EntitySlot(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
};

struct Subscriber {
  std::type_index event_type = typeid(void);
  // Answers false when the subscriber's own entity is gone (the subscription then ends).
  std::function<bool(App&, const void* event)> callback;
  bool active = true;
};

struct Observer {
  std::function<bool(App&)> callback;
  bool active = true;
};

struct QuitHook {
  std::function<Task<void>(App&)> hook;
  bool active = true;
};

struct AppShared {
  std::mutex release_mutex;
  std::vector<EntityId> pending_releases;
  App* app = nullptr;  // null once the application is gone
};

}  // namespace detail

// A handle for foreground tasks: reaches the application if it still exists.
class AsyncApp {
 public:
  AsyncApp() = default;
  AsyncApp(std::weak_ptr<detail::AppShared> shared, ForegroundExecutor fg, BackgroundExecutor bg)
      : shared_(std::move(shared)), foreground_(std::move(fg)), background_(std::move(bg)) {}

  // fn(App&); an error when the application is gone.
  template <class F>
  auto update(F&& fn) const -> Result<std::invoke_result_t<F&, App&>>;
  App* app() const;
  const ForegroundExecutor& foreground_executor() const { return foreground_; }
  const BackgroundExecutor& background_executor() const { return background_; }

 private:
  std::weak_ptr<detail::AppShared> shared_;
  ForegroundExecutor foreground_;
  BackgroundExecutor background_;
};

class App {
 public:
  explicit App(std::shared_ptr<Platform> platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- running ----
  // Installs the quit handling, calls `on_launch` inside an update, then runs the platform's loop.
  void run(std::function<void(App&)> on_launch);
  void quit();
  // Runs the quit hooks (at most quit_hooks_timeout together), closes the windows and releases
  // every entity. Called by the platform's quit callback; safe to call twice.
  void shutdown();
  bool quit_when_last_window_closes = true;

  // Runs fn and then the effects it caused (notifications, events, releases).
  template <class F>
  decltype(auto) update(F&& fn) {
    ++update_depth_;
    struct Done {
      App& app;
      ~Done() {
        if (--app.update_depth_ == 0) app.flush_effects();
      }
    } done{*this};
    return fn(*this);
  }
  void flush_effects();
  // Runs fn(App&) once the current update has finished.
  void defer(std::function<void(App&)> fn);

  // ---- entities ----
  // build(Context<T>&) -> T, or a ready value.
  template <class T, class F>
  Entity<T> new_entity(F&& build);
  template <class T>
  Entity<T> new_entity_from(T value) {
    return new_entity<T>([&](Context<T>&) { return std::move(value); });
  }
  void notify(EntityId id);
  bool entity_exists(EntityId id) const { return entities_.contains(id) || leased_.contains(id); }
  size_t entity_count() const { return entities_.size() + leased_.size(); }

  // fn(Entity<U> emitter, const E& event, App&): called for every E the emitter emits.
  template <class E, class U, class F>
  Subscription subscribe(const Entity<U>& emitter, F&& fn);
  // fn(Entity<U>, App&) after every notify of the entity.
  template <class U, class F>
  Subscription observe(const Entity<U>& entity, F&& fn);
  // fn(App&) -> Task<void>, run when the application quits.
  Subscription on_app_quit(std::function<Task<void>(App&)> hook);

  // ---- globals ----
  template <class G>
  void set_global(G value);
  template <class G>
  G& global();
  template <class G>
  G* try_global();
  template <class G>
  bool has_global() const {
    return globals_.contains(global_key<G>());
  }
  // fn(G&, App&); every window redraws afterwards.
  template <class G, class F>
  decltype(auto) update_global(F&& fn);

  // ---- tasks ----
  const ForegroundExecutor& foreground_executor() const { return foreground_; }
  const BackgroundExecutor& background_executor() const { return background_; }
  AsyncApp to_async() const { return AsyncApp(shared_, foreground_, background_); }
  // fn(AsyncApp) -> Task<R>, on the UI thread.
  template <class F>
  auto spawn(F&& fn) {
    return foreground_.spawn([fn = std::forward<F>(fn), cx = to_async()]() mutable { return fn(cx); });
  }

  // ---- windows, platform, assets ----
  // build(Window&, App&) answers the root view; it runs once the native window exists, and the
  // first frame is drawn before open_window returns.
  Result<WindowId> open_window(WindowOptions options, const std::function<AnyView(Window&, App&)>& build);
  std::vector<Window*> windows() const;
  Window* window(WindowId id) const;
  void refresh_windows();
  void close_window(WindowId id);

  Platform& platform() const { return *platform_; }
  const std::shared_ptr<Platform>& platform_ptr() const { return platform_; }
  const std::shared_ptr<PlatformTextSystem>& text_system() const { return text_system_; }
  void set_asset_source(std::shared_ptr<AssetSource> source) { assets_.set_source(std::move(source)); }
  Assets& assets() { return assets_; }
  // Decoded images for drawing (decoded in the background on first use).
  ImageCache& image_cache() { return image_cache_; }

  // Whether windows keep a record of each element they draw (id, kind, bounds, text) for tests to
  // find them by; off unless asked for, since it copies every drawn text each frame.
  void set_records_elements(bool on) { records_elements_ = on; }
  bool records_elements() const { return records_elements_; }

  // For handles and contexts.
  template <class T>
  T& entity_value(EntityId id);
  template <class T>
  const T& entity_value(EntityId id) const;
  template <class T, class F>
  decltype(auto) update_entity(const Entity<T>& entity, F&& fn);
  void emit_event(EntityId emitter, std::type_index type, std::shared_ptr<const void> event);

 private:
  friend class Window;
  struct WindowEntry;
  struct PendingEvent {
    EntityId emitter;
    std::type_index type;
    std::shared_ptr<const void> event;
  };
  struct GlobalSlot {
    std::shared_ptr<void> value;
  };
  // Globals are asked for by the hundred a frame (the theme, the palette): a type's hash is taken
  // once, not from its name at every look-up.
  struct GlobalKey {
    std::type_index type;
    size_t hash;
    friend bool operator==(const GlobalKey& a, const GlobalKey& b) { return a.type == b.type; }
  };
  struct GlobalKeyHash {
    size_t operator()(const GlobalKey& k) const { return k.hash; }
  };
  template <class G>
  static const GlobalKey& global_key() {
    static const GlobalKey key{typeid(G), typeid(G).hash_code()};
    return key;
  }

  void release_entities();
  void on_window_closed(WindowId id);

  std::shared_ptr<Platform> platform_;
  std::shared_ptr<detail::AppShared> shared_;
  ForegroundExecutor foreground_;
  BackgroundExecutor background_;
  std::shared_ptr<PlatformTextSystem> text_system_;
  Assets assets_;
  ImageCache image_cache_;
  bool records_elements_ = false;

  EntityId next_entity_id_ = 1;
  std::unordered_map<EntityId, std::unique_ptr<detail::EntitySlotBase>> entities_;
  std::unordered_map<EntityId, bool> leased_;
  std::unordered_map<EntityId, std::vector<std::shared_ptr<detail::Subscriber>>> subscribers_;
  std::unordered_map<EntityId, std::vector<std::shared_ptr<detail::Observer>>> observers_;
  std::vector<std::shared_ptr<detail::QuitHook>> quit_hooks_;
  std::unordered_map<GlobalKey, GlobalSlot, GlobalKeyHash> globals_;
  std::vector<std::type_index> leased_globals_;

  std::vector<EntityId> pending_notifies_;
  std::vector<PendingEvent> pending_events_;
  std::vector<std::function<void(App&)>> deferred_;
  int update_depth_ = 0;
  bool flushing_ = false;
  bool shut_down_ = false;

  uint64_t next_window_id_ = 1;
  std::vector<std::unique_ptr<Window>> windows_;
};

// ---- context --------------------------------------------------------------------------------------

template <class T>
class Context {
 public:
  Context(App& app, Entity<T> entity) : app_(app), entity_(std::move(entity)) {}

  App& app() const { return app_; }
  operator App&() const { return app_; }
  App* operator->() const { return &app_; }

  const Entity<T>& entity() const { return entity_; }
  WeakEntity<T> weak_entity() const { return entity_.downgrade(); }
  EntityId entity_id() const { return entity_.entity_id(); }

  // Redraw at the next frame (and tell observers).
  void notify() const { app_.notify(entity_.entity_id()); }
  // Subscribers of this entity for E get the event after the current update.
  template <class E>
  void emit(E event) const {
    app_.emit_event(entity_.entity_id(), typeid(E), std::make_shared<const E>(std::move(event)));
  }

  // fn(T& self, const Entity<U>& emitter, const E& event, Context<T>&); ends when either entity
  // goes or the subscription is dropped.
  template <class E, class U, class F>
  Subscription subscribe(const Entity<U>& emitter, F&& fn) const;
  // fn(T& self, const Entity<U>&, Context<T>&) after every notify of `entity`.
  template <class U, class F>
  Subscription observe(const Entity<U>& entity, F&& fn) const;

  // Wraps fn(T&, const E&, Window&, Context<T>&) as an element's handler; it does nothing once the
  // entity is gone.
  template <class E, class F>
  std::function<void(const E&, Window&, App&)> listener(F&& fn) const {
    return [weak = weak_entity(), fn = std::forward<F>(fn)](const E& event, Window& window, App& app) mutable {
      (void)weak.update(app, [&](T& self, Context<T>& cx) { fn(self, event, window, cx); });
    };
  }

  // fn(WeakEntity<T>, AsyncApp) -> Task<R>, on the UI thread.
  template <class F>
  auto spawn(F&& fn) const {
    return app_.foreground_executor().spawn(
        [fn = std::forward<F>(fn), weak = weak_entity(), cx = app_.to_async()]() mutable { return fn(weak, cx); });
  }

  // fn(T&, Context<T>&) -> Task<void> when the application quits.
  template <class F>
  Subscription on_app_quit(F&& fn) const {
    return app_.on_app_quit([weak = weak_entity(), fn = std::forward<F>(fn)](App& app) mutable -> Task<void> {
      auto task = weak.update(app, [&](T& self, Context<T>& cx) { return fn(self, cx); });
      if (task) co_await std::move(*task);
    });
  }

  template <class U, class F>
  Entity<U> new_entity(F&& build) const {
    return app_.template new_entity<U>(std::forward<F>(build));
  }

 private:
  App& app_;
  Entity<T> entity_;
};

// ---- template definitions -------------------------------------------------------------------------

namespace detail {
[[noreturn]] void entity_conflict(EntityId id, const char* what);
[[noreturn]] void global_missing(const char* name);
Error entity_released_error();
Error app_gone_error();
}  // namespace detail

template <class T>
T& App::entity_value(EntityId id) {
  auto it = entities_.find(id);
  if (it == entities_.end()) detail::entity_conflict(id, leased_.contains(id) ? "is being updated" : "was released");
  return static_cast<detail::EntitySlot<T>&>(*it->second).value;
}

template <class T>
const T& App::entity_value(EntityId id) const {
  return const_cast<App*>(this)->entity_value<T>(id);
}

template <class T, class F>
Entity<T> App::new_entity(F&& build) {
  return update([&](App&) {
    EntityId id = next_entity_id_++;
    auto ref = std::make_shared<detail::EntityRef>(id, shared_);
    Entity<T> handle(ref);
    leased_[id] = true;
    struct Unlease {
      App& app;
      EntityId id;
      ~Unlease() { app.leased_.erase(id); }
    } unlease{*this, id};
    if constexpr (std::is_invocable_v<F&, Context<T>&>) {
      Context<T> cx(*this, handle);
      entities_.emplace(id, std::make_unique<detail::EntitySlot<T>>(build(cx)));
    } else {
      entities_.emplace(id, std::make_unique<detail::EntitySlot<T>>(build()));
    }
    return handle;
  });
}

template <class T, class F>
decltype(auto) App::update_entity(const Entity<T>& entity, F&& fn) {
  return update([&](App&) -> decltype(auto) {
    EntityId id = entity.entity_id();
    auto node = entities_.extract(id);
    if (node.empty()) detail::entity_conflict(id, leased_.contains(id) ? "is already being updated" : "was released");
    leased_[id] = true;
    struct PutBack {
      App& app;
      decltype(node)& n;
      EntityId id;
      ~PutBack() {
        app.leased_.erase(id);
        app.entities_.insert(std::move(n));
      }
    } put_back{*this, node, id};
    T& value = static_cast<detail::EntitySlot<T>&>(*node.mapped()).value;
    if constexpr (std::is_invocable_v<F&, T&, Context<T>&>) {
      Context<T> cx(*this, entity);
      return fn(value, cx);
    } else {
      return fn(value);
    }
  });
}

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& fn) const {
  return app.update_entity(*this, std::forward<F>(fn));
}

template <class T>
const T& Entity<T>::read(const App& app) const {
  return app.entity_value<T>(entity_id());
}

template <class T>
template <class F>
auto WeakEntity<T>::update(App& app, F&& fn) const {
  using R = decltype(std::declval<Entity<T>&>().update(app, std::forward<F>(fn)));
  using Out = Result<std::conditional_t<std::is_void_v<R>, void, std::decay_t<R>>>;
  auto strong = upgrade();
  if (!strong || !app.entity_exists(id_)) return Out(std::unexpected(detail::entity_released_error()));
  if constexpr (std::is_void_v<R>) {
    strong->update(app, std::forward<F>(fn));
    return Out();
  } else {
    return Out(strong->update(app, std::forward<F>(fn)));
  }
}

template <class T>
template <class F>
auto WeakEntity<T>::update(AsyncApp& cx, F&& fn) const {
  App* app = cx.app();
  using Out = decltype(update(*app, std::forward<F>(fn)));
  if (!app) return Out(std::unexpected(detail::app_gone_error()));
  return update(*app, std::forward<F>(fn));
}

template <class F>
auto AsyncApp::update(F&& fn) const -> Result<std::invoke_result_t<F&, App&>> {
  using R = std::invoke_result_t<F&, App&>;
  App* a = app();
  if (!a) return std::unexpected(detail::app_gone_error());
  if constexpr (std::is_void_v<R>) {
    a->update(std::forward<F>(fn));
    return {};
  } else {
    return a->update(std::forward<F>(fn));
  }
}

template <class E, class U, class F>
Subscription App::subscribe(const Entity<U>& emitter, F&& fn) {
  auto sub = std::make_shared<detail::Subscriber>();
  sub->event_type = typeid(E);
  sub->callback = [weak = emitter.downgrade(), fn = std::forward<F>(fn)](App& app, const void* event) mutable {
    auto strong = weak.upgrade();
    if (!strong) return false;
    fn(*strong, *static_cast<const E*>(event), app);
    return true;
  };
  subscribers_[emitter.entity_id()].push_back(sub);
  return Subscription([weak = std::weak_ptr<detail::Subscriber>(sub)] {
    if (auto s = weak.lock()) s->active = false;
  });
}

template <class U, class F>
Subscription App::observe(const Entity<U>& entity, F&& fn) {
  auto obs = std::make_shared<detail::Observer>();
  obs->callback = [weak = entity.downgrade(), fn = std::forward<F>(fn)](App& app) mutable {
    auto strong = weak.upgrade();
    if (!strong) return false;
    fn(*strong, app);
    return true;
  };
  observers_[entity.entity_id()].push_back(obs);
  return Subscription([weak = std::weak_ptr<detail::Observer>(obs)] {
    if (auto o = weak.lock()) o->active = false;
  });
}

template <class T>
template <class E, class U, class F>
Subscription Context<T>::subscribe(const Entity<U>& emitter, F&& fn) const {
  return app_.template subscribe<E>(
      emitter, [self = weak_entity(), fn = std::forward<F>(fn)](const Entity<U>& from, const E& event, App& app) mutable {
        (void)self.update(app, [&](T& value, Context<T>& cx) { fn(value, from, event, cx); });
      });
}

template <class T>
template <class U, class F>
Subscription Context<T>::observe(const Entity<U>& entity, F&& fn) const {
  return app_.observe(entity, [self = weak_entity(), fn = std::forward<F>(fn)](const Entity<U>& e, App& app) mutable {
    (void)self.update(app, [&](T& value, Context<T>& cx) { fn(value, e, cx); });
  });
}

template <class G>
void App::set_global(G value) {
  globals_[global_key<G>()] = GlobalSlot{std::make_shared<G>(std::move(value))};
  refresh_windows();
}

template <class G>
G* App::try_global() {
  auto it = globals_.find(global_key<G>());
  if (it == globals_.end() || !it->second.value) return nullptr;
  return static_cast<G*>(it->second.value.get());
}

template <class G>
G& App::global() {
  G* g = try_global<G>();
  if (!g) detail::global_missing(typeid(G).name());
  return *g;
}

template <class G, class F>
decltype(auto) App::update_global(F&& fn) {
  return update([&](App&) -> decltype(auto) {
    // The global stays reachable during the update (shared ownership), so nested reads work.
    std::shared_ptr<void> keep = globals_.at(global_key<G>()).value;
    if (!keep) detail::global_missing(typeid(G).name());
    struct Refresh {
      App& app;
      ~Refresh() { app.refresh_windows(); }
    } refresh{*this};
    return fn(*static_cast<G*>(keep.get()), *this);
  });
}

}  // namespace vexa

// Entities, contexts, subscriptions, globals, quit hooks and the window's frame cycle, on the
// headless platform.
#include <gtest/gtest.h>

#include <thread>

#include "test_elements.h"
#include "vexa/app.h"
#include "vexa/headless/test_app.h"
#include "vexa/window.h"

namespace vexa {
namespace {

using headless::TestApp;
using headless::TestDispatcher;
using namespace std::chrono_literals;

// Entity state for the tests below. `destroyed` counts destructions; `held` lets one Counter own a
// strong handle to another. Declaring the destructor removes the implicit move constructor, so it
// is defaulted here. Declaring that removes the implicit default constructor, so it is defaulted
// too.
struct Counter {
  int value = 0;
  std::shared_ptr<int> destroyed;
  std::optional<Entity<Counter>> held;
  // A moved-from Counter has a null `destroyed`, so the temporaries moved out of the build lambdas
  // are not counted. Only the instance the app keeps adds one.
  ~Counter() {
    if (destroyed) ++*destroyed;
  }
  Counter() = default;
  Counter(Counter&&) = default;
};

struct Changed {
  int value;
};

// Traces a weak handle across the strong handles' lifetime. The update reports the closure's
// result (0 incremented to 1) while any strong copy lives, and "entity released" once the last one
// is gone. Destruction and the entity count are checked after flush_effects.
TEST(Entities, WeakUpdateReportsARelease) {
  TestApp t;
  App& app = t.app();
  auto destroyed = std::make_shared<int>(0);
  auto strong = std::optional(app.new_entity<Counter>([&](Context<Counter>&) {
    Counter c;
    c.destroyed = destroyed;
    return c;
  }));
  WeakEntity<Counter> weak = strong->downgrade();
  auto r = weak.update(app, [](Counter& c) { return ++c.value; });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 1);

  // The copy keeps the entity alive after `strong` is reset, so the next weak update still
  // succeeds.
  auto copy = *strong;
  strong.reset();
  EXPECT_TRUE(weak.update(app, [](Counter& c) { ++c.value; }));  // a copy still holds it
  { auto gone = std::move(copy); }
  // The last strong handle was dropped in the block above, so the weak update fails even before
  // any flush.
  auto after = weak.update(app, [](Counter& c) { return c.value; });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().to_string(), "entity released");
  app.flush_effects();
  EXPECT_EQ(*destroyed, 1);
  EXPECT_EQ(app.entity_count(), 0u);
}

// Moving `inner` into the outer Counter leaves outer the only owner. Releasing outer must then
// destroy both, giving a count of 2 after one flush, and leave inner's weak handle unable to
// upgrade.
TEST(Entities, ReleasingAnEntityReleasesWhatItHeld) {
  TestApp t;
  App& app = t.app();
  auto destroyed = std::make_shared<int>(0);
  auto make = [&] {
    return app.new_entity<Counter>([&](Context<Counter>&) {
      Counter c;
      c.destroyed = destroyed;
      return c;
    });
  };
  auto inner = make();
  auto weak_inner = inner.downgrade();
  auto outer = std::optional(make());
  outer->update(app, [&](Counter& c) { c.held = std::move(inner); });
  outer.reset();
  app.flush_effects();
  EXPECT_EQ(*destroyed, 2);
  EXPECT_FALSE(weak_inner.upgrade());
}

// An update may update a different entity through its own context. b reads a's value already set
// to 1 and becomes 2.
TEST(Entities, NestedUpdatesOfDifferentEntities) {
  TestApp t;
  App& app = t.app();
  auto a = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  auto b = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  a.update(app, [&](Counter& ca, Context<Counter>& cx) {
    ca.value = 1;
    b.update(cx, [&](Counter& cb) { cb.value = ca.value + 1; });
  });
  EXPECT_EQ(b.read(app).value, 2);
}

#ifndef _WIN32
// Updating an entity from inside its own update aborts with a message containing "being updated".
// The threadsafe style makes gtest re-execute the binary for the dying child. The test is compiled
// out on Windows.
TEST(EntitiesDeathTest, UpdatingAnEntityInsideItsOwnUpdateAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TestApp t;
        App& app = t.app();
        auto a = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
        a.update(app, [&](Counter&, Context<Counter>& cx) { a.update(cx, [](Counter& c) { ++c.value; }); });
      },
      "being updated");
}
#endif

// Events emitted during an update are delivered only after the update returns. Dropping the
// subscription, held in an optional so it can be reset, stops further delivery: Changed{6} is
// never seen.
TEST(Subscriptions, EventsArriveAfterTheUpdateAndStopWhenDropped) {
  TestApp t;
  App& app = t.app();
  auto emitter = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  std::vector<int> seen;
  auto sub = std::optional(app.subscribe<Changed>(emitter, [&](const Entity<Counter>&, const Changed& e, App&) {
    seen.push_back(e.value);
  }));
  emitter.update(app, [&](Counter& c, Context<Counter>& cx) {
    c.value = 5;
    cx.emit(Changed{5});
    EXPECT_TRUE(seen.empty());  // not inside the update
  });
  EXPECT_EQ(seen, std::vector<int>{5});
  sub.reset();
  emitter.update(app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{6}); });
  EXPECT_EQ(seen, std::vector<int>{5});
}

// The Subscription is a field of the listener entity, so the subscription lives as long as the
// listener. After the listener is released and flushed, emitting has no listener to reach and must
// not fail.
TEST(Subscriptions, AnEntitySubscriptionEndsWithTheSubscriber) {
  TestApp t;
  App& app = t.app();
  auto emitter = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  struct Listener {
    int heard = 0;
    Subscription sub;
  };
  auto listener = std::optional(app.new_entity<Listener>([&](Context<Listener>& cx) {
    Listener l;
    // An entity-side subscription hands the callback the subscriber's own state as `self`, plus
    // its context.
    l.sub = cx.subscribe<Changed>(emitter, [](Listener& self, const Entity<Counter>&, const Changed& e, Context<Listener>&) {
      self.heard += e.value;
    });
    return l;
  }));
  auto weak = listener->downgrade();
  emitter.update(app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{2}); });
  EXPECT_EQ(listener->read(app).heard, 2);
  listener.reset();
  app.flush_effects();
  // The emitter goes on emitting into nothing.
  emitter.update(app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{3}); });
  EXPECT_FALSE(weak.upgrade());
}

// Two notify calls in one update produce a single observer call.
TEST(Subscriptions, ObserversSeeNotifies) {
  TestApp t;
  App& app = t.app();
  auto e = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  int notified = 0;
  auto sub = app.observe(e, [&](const Entity<Counter>&, App&) { ++notified; });
  e.update(app, [](Counter&, Context<Counter>& cx) {
    cx.notify();
    cx.notify();  // one notification per flush
  });
  EXPECT_EQ(notified, 1);
}

TEST(Globals, SetReadUpdate) {
  TestApp t;
  App& app = t.app();
  struct Theme {
    std::string mode = "dark";
  };
  EXPECT_FALSE(app.has_global<Theme>());
  app.set_global(Theme{});
  // The global can still be read through the App passed to its own update, and the read shows the
  // value just written.
  app.update_global<Theme>([](Theme& th, App& a) {
    th.mode = "light";
    EXPECT_EQ(a.global<Theme>().mode, "light");  // still readable during its own update
  });
  EXPECT_EQ(app.global<Theme>().mode, "light");
  // try_global on a type never set returns nullptr, where global would need the value to exist.
  EXPECT_EQ(app.try_global<int>(), nullptr);
}

// The spawned task holds only a weak handle. The entity is dropped before the dispatcher runs the
// task. After the background step yields 41, the weak update fails, so the outcome is the error
// text, not "updated".
TEST(Tasks, ContextSpawnFindsTheEntityGoneAfterDrop) {
  TestApp t;
  App& app = t.app();
  auto e = std::optional(app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; }));
  std::vector<std::string> outcome;
  auto task = e->update(app, [&](Counter&, Context<Counter>& cx) {
    return cx.spawn([&](WeakEntity<Counter> weak, AsyncApp cx) -> Task<void> {
      int v = co_await cx.background_executor().spawn([] { return 41; });
      auto r = weak.update(cx, [&](Counter& c) { c.value = v + 1; });
      outcome.push_back(r ? "updated" : r.error().to_string());
    });
  });
  // Detaching lets the task run on after its handle is discarded.
  std::move(task).detach();
  e.reset();
  t.run_until_parked();
  EXPECT_EQ(outcome, std::vector<std::string>{"entity released"});
}

// Shutdown runs the registered quit hooks on a threaded dispatcher. The 5 ms hook finishes. The 60
// s one is abandoned once quit_hooks_timeout passes, so the elapsed time is at least that timeout
// and well under the minute.
TEST(Quit, HooksRunAndASlowOneIsAbandoned) {
  TestApp t(TestDispatcher::Mode::threaded);
  App& app = t.app();
  bool quick_done = false;
  auto s1 = app.on_app_quit([&](App& a) -> Task<void> {
    co_await a.background_executor().spawn([] { std::this_thread::sleep_for(5ms); });
    quick_done = true;
  });
  auto s2 = app.on_app_quit([](App& a) -> Task<void> { co_await a.background_executor().timer(60s); });
  bool dropped_ran = false;
  { auto dropped = app.on_app_quit([&](App&) -> Task<void> { dropped_ran = true; co_return; }); }
  auto start = std::chrono::steady_clock::now();
  app.shutdown();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(quick_done);
  EXPECT_FALSE(dropped_ran);
  EXPECT_GE(took, quit_hooks_timeout);
  EXPECT_LT(took, 30s) << "the slow hook's minute was not waited for";
}

// ---- windows --------------------------------------------------------------------------------------

struct Screen {
  int clicks = 0;
  int renders = 0;
  // Each call counts a render. The root box is 200 × 20 with two 100 × 30 children. "plus" is
  // green when `clicks` is odd and red when even, so a click shows up in the next scene.
  AnyElement render(Window&, Context<Screen>& cx) {
    ++renders;
    auto weak = cx.weak_entity();
    return testing::Box("root", {200, 20}, rgb(0x101010))
        .child(testing::Box("plus", {100, 30}, clicks % 2 ? rgb(0x00FF00) : rgb(0xFF0000)).on_click([weak](Window&, App& app) {
          (void)weak.update(app, [](Screen& s, Context<Screen>& cx) {
            ++s.clicks;
            cx.notify();
          });
        }))
        .child(testing::Box("other", {100, 30}, rgb(0x0000FF)));
  }
};

struct WindowFixture : ::testing::Test {
  TestApp t;
  std::optional<Entity<Screen>> screen;
  // Any caller-supplied bounds are replaced with a 400 × 300 window. The builder stores the new
  // Screen entity in `screen` so tests can read its counters.
  WindowId open(WindowOptions options = {}) {
    options.window_bounds = WindowBounds::windowed({{0, 0}, {400, 300}});
    auto id = t.open_window(options, [&](Window&, App& app) {
      screen = app.new_entity<Screen>([](Context<Screen>&) { return Screen{}; });
      return AnyView::from(*screen);
    });
    EXPECT_TRUE(id);
    return *id;
  }
};

// Opening draws exactly once, with one quad per box. The root's 20 px is followed by the children
// at y 20 and y 50, so the tree reports the root as 200 × 80.
TEST_F(WindowFixture, FirstFrameIsDrawnOnOpenAndHandedToThePlatform) {
  WindowId id = open();
  auto* pw = t.platform_window(id);
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(pw->draw_count(), 1u);
  EXPECT_EQ(pw->last_scene().quads.size(), 3u);
  EXPECT_EQ(t.element_tree(id),
            "box#root (0, 0, 200 × 80)\n"
            "  box#plus (0, 20, 100 × 30)\n"
            "  box#other (0, 50, 100 × 30)\n");
}

TEST_F(WindowFixture, ClickByIdRunsTheHandlerAndRedraws) {
  WindowId id = open();
  // After one click, `clicks` is 1 (odd), so the redrawn "plus" quad, the second of three, is
  // green.
  ASSERT_TRUE(t.click(id, "plus"));
  EXPECT_EQ(screen->read(t.app()).clicks, 1);
  const Scene& scene = t.scene(id);
  ASSERT_EQ(scene.quads.size(), 3u);
  EXPECT_EQ(scene.quads[1].background.solid, rgb(0x00FF00));
  // An unknown id makes click return false. "other" is found but has no handler, so `clicks` stays
  // at 1.
  EXPECT_FALSE(t.click(id, "missing"));
  ASSERT_TRUE(t.click(id, "other"));
  EXPECT_EQ(screen->read(t.app()).clicks, 1);
}

// Frames without a notify re-render nothing; only a forced frame renders again.
TEST_F(WindowFixture, NothingChangedMeansNoRedraw) {
  WindowId id = open();
  auto* pw = t.platform_window(id);
  int renders = screen->read(t.app()).renders;
  pw->simulate_frame();
  pw->simulate_frame();
  EXPECT_EQ(screen->read(t.app()).renders, renders);
  pw->simulate_frame(true);  // forced
  EXPECT_EQ(screen->read(t.app()).renders, renders + 1);
}

// With a 33.333 ms minimum interval, a notify followed by an immediate frame draws nothing. After
// advancing the test clock 34 ms, past the interval, the next frame draws once.
TEST_F(WindowFixture, MinimumFrameIntervalPacesRedraws) {
  WindowOptions options;
  options.min_frame_interval = std::chrono::nanoseconds(33'333'000);
  WindowId id = open(options);
  auto* pw = t.platform_window(id);
  uint64_t draws = pw->draw_count();
  screen->update(t.app(), [](Screen&, Context<Screen>& cx) { cx.notify(); });
  pw->simulate_frame();
  EXPECT_EQ(pw->draw_count(), draws);  // too soon after the first frame
  t.dispatcher().advance_clock(34ms);
  pw->simulate_frame();
  EXPECT_EQ(pw->draw_count(), draws + 1);
}

// Closing the only window removes it from the app and asks the platform to quit, once pending work
// has run.
TEST_F(WindowFixture, ClosingTheLastWindowQuits) {
  WindowId id = open();
  ASSERT_TRUE(t.platform_window(id)->simulate_close());
  t.run_until_parked();
  EXPECT_EQ(t.app().window(id), nullptr);
  EXPECT_TRUE(t.platform().quit_requested());
}

// The viewport is reported in logical units at the new scale. "plus" at (0, 20) and 100 × 30
// scales by 1.5 to (0, 30) and 150 × 45 in the scene.
TEST_F(WindowFixture, ViewportAndScaleFollowResize) {
  WindowId id = open();
  t.platform_window(id)->simulate_resize({640, 480}, 1.5f);
  t.run_until_parked();
  Window* w = t.window(id);
  EXPECT_EQ(w->viewport_size(), (SizeF{640, 480}));
  EXPECT_EQ(w->scale_factor(), 1.5f);
  // Quads are in device pixels.
  EXPECT_EQ(t.scene(id).quads[1].bounds, (ScaledBounds{{0, 30}, {150, 45}}));
}

// run calls the launch callback, which opens a window and queues its close. run then returns after
// the app quits: the quit hook has run and no windows remain.
TEST(AppRun, LaunchesThenQuitsWhenTheLastWindowCloses) {
  auto platform = std::make_shared<headless::HeadlessPlatform>();
  App app(platform);
  bool launched = false, hook_ran = false;
  auto hook = app.on_app_quit([&](App&) -> Task<void> {
    hook_ran = true;
    co_return;
  });
  app.run([&](App& a) {
    launched = true;
    auto id = a.open_window({}, [](Window&, App& app) {
      return AnyView::from(app.new_entity<Screen>([](Context<Screen>&) { return Screen{}; }));
    });
    ASSERT_TRUE(id);
    // The close is queued on the foreground executor, so it runs after the launch callback has
    // returned.
    a.foreground_executor().spawn([&a, id = *id] { a.close_window(id); }).detach();
  });
  EXPECT_TRUE(launched);
  EXPECT_TRUE(platform->quit_requested());
  EXPECT_TRUE(hook_ran);
  EXPECT_TRUE(app.windows().empty());
}

// A platform failure on opening is returned with an "Opening window" context prepended to the
// platform's message.
TEST(WindowOpen, PlatformFailureIsReturnedWithContext) {
  TestApp t;
  t.platform().fail_next_window(Error("Creating DirectX renderer"));
  auto r = t.app().open_window({}, [](Window&, App&) { return AnyView(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Opening window: Creating DirectX renderer");
}

}  // namespace
}  // namespace vexa

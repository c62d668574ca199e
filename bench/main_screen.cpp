// One frame of the till's real main screen on the headless platform: `PosApp` inside the kit's
// root, signed in to a menu of 500 or 5,000 dishes (no photos downloaded, so every card draws its
// lettered disc), with a cart of six lines and an open drawer. Each iteration renders the whole
// screen from `PosApp`, lays it out and paints it into the scene, as every frame of the till does;
// with an accessibility client listening, it also builds the accessibility tree.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "app/icon_assets.h"
#include "app/pos_app.h"
#include "vexa-kit/input.h"
#include "vexa-kit/kit.h"
#include "vexa/headless/test_app.h"

namespace {

using namespace sorvane;

constexpr size_t category_count = 12;

Bootstrap menu_of(size_t dishes) {
  Bootstrap b;
  b.restaurant = Restaurant{.name = "Harbour Kitchen", .currency = "EUR", .currency_decimals = 2,
                            .tagline = "Food worth waiting for", .logo = "/photos/logo.png", .cover = "/photos/cover.jpg"};
  b.branch = Branch{.name = "Main street"};
  b.user = StaffUser{.name = "Ana Costa", .role_label = "Cashier", .avatar = std::nullopt, .abilities = {}};
  b.shift = Shift{.status = "open", .opening_cash = 10000, .expected_cash = 12000};
  for (uint64_t c = 1; c <= category_count; ++c) {
    b.categories.push_back(Category{.id = c, .name = fmt::format("Category {}", c), .items_count = 42});
  }
  b.modifier_groups.push_back(ModifierGroup{.id = 1, .name = "Size", .min_select = 1, .max_select = 1,
                                            .modifiers = {Modifier{.id = 11, .name = "Regular", .is_default = true},
                                                          Modifier{.id = 12, .name = "Large", .price_delta = 250}}});
  for (size_t i = 0; i < dishes; ++i) {
    MenuItem dish;
    dish.id = i + 1;
    dish.category_id = i % category_count + 1;
    dish.name = fmt::format("Dish number {} with a long and tasty name", i);
    dish.price = static_cast<int64_t>(550 + 100 * (i % 20));
    dish.is_available = i % 11 != 0;
    if (i % 3 == 0) dish.modifier_group_ids = {1};
    dish.image = fmt::format("/photos/dish-{}.jpg", i);
    dish.description = "Slow-cooked with herbs from the garden, served with bread and a small salad on the side.";
    if (i % 5 == 0) dish.tags = {"popular"};
    b.items.push_back(std::move(dish));
  }
  for (uint64_t t = 1; t <= 6; ++t) b.tables.push_back(Table{.id = t, .label = fmt::format("T{}", t)});
  return b;
}

struct Fixture {
  vexa::headless::TestApp test;
  vexa::Window* window = nullptr;
  vexa::Entity<PosApp> pos;
};

std::unique_ptr<Fixture> open_till(size_t dishes) {
  // No remembered restaurant: a settings folder that does not exist.
  ::setenv("APPDATA", (std::filesystem::temp_directory_path() / "sorvane-bench-no-settings").c_str(), 1);
  auto f = std::make_unique<Fixture>();
  vexa::App& app = f->test.app();
  app.set_asset_source(std::make_shared<IconAssets>());
  vexa::kit::init(app);
  vexa::WindowOptions options;
  options.window_bounds = vexa::WindowBounds::windowed({{0, 0}, {1280, 800}});
  auto id = vexa::kit::open_window_in_root(app, options, [&](vexa::Window& window, vexa::App& a) {
    f->pos = a.new_entity<PosApp>([&](vexa::Context<PosApp>& cx) { return PosApp::create(window, cx); });
    return vexa::AnyView::from(f->pos);
  });
  if (!id) return nullptr;
  f->pos.update(app, [&](PosApp& p, vexa::Context<PosApp>& cx) {
    p.session.emplace("http://127.0.0.1:9");
    p.bootstrap = menu_of(dishes);
    for (size_t i = 0; i < 6; ++i) p.cart.add_line(OrderLine::from_dish(p.bootstrap->items[i * 7 + 1]));
    cx.notify();
  });
  f->test.run_until_parked();
  f->window = f->test.window(*id);
  return f;
}

void type_search(Fixture& f, std::string text) {
  f.pos.read(f.test.app()).search_input.update(
      f.test.app(), [&](vexa::kit::TextInputState& input, vexa::Context<vexa::kit::TextInputState>& cx) {
        input.set_value(std::move(text), cx);
      });
  f.test.run_until_parked();
}

// The frame the goal is about: render, layout and paint of the whole main screen.
void BM_MainScreenFrame(benchmark::State& state) {
  auto f = open_till(static_cast<size_t>(state.range(0)));
  if (!f || !f->window) {
    state.SkipWithError("the till window did not open");
    return;
  }
  for (auto _ : state) {
    f->window->draw(f->test.app());
    benchmark::DoNotOptimize(f->window->rendered_scene().primitive_count());
  }
  state.counters["primitives"] = static_cast<double>(f->window->rendered_scene().primitive_count());
}
BENCHMARK(BM_MainScreenFrame)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same frame while an accessibility client listens: every frame also builds the tree of the
// screen's controls and compares it with the one last sent.
void BM_MainScreenFrameWithClient(benchmark::State& state) {
  auto f = open_till(static_cast<size_t>(state.range(0)));
  if (!f || !f->window) {
    state.SkipWithError("the till window did not open");
    return;
  }
  vexa::headless::HeadlessWindow* client = f->test.platform_window(f->window->id());
  if (!client->simulate_accessibility_client()) {
    state.SkipWithError("the window has no accessibility adapter");
    return;
  }
  f->test.run_until_parked();
  for (auto _ : state) {
    f->window->draw(f->test.app());
    benchmark::DoNotOptimize(f->window->rendered_scene().primitive_count());
  }
  state.counters["nodes"] = static_cast<double>(client->accessibility_tree().size());
}
BENCHMARK(BM_MainScreenFrameWithClient)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same frame while a search runs over the whole menu (the frame after a keystroke).
void BM_MainScreenFrameSearching(benchmark::State& state) {
  auto f = open_till(static_cast<size_t>(state.range(0)));
  if (!f || !f->window) {
    state.SkipWithError("the till window did not open");
    return;
  }
  type_search(*f, "tasty 1");
  for (auto _ : state) {
    f->window->draw(f->test.app());
    benchmark::DoNotOptimize(f->window->rendered_scene().primitive_count());
  }
}
BENCHMARK(BM_MainScreenFrameSearching)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

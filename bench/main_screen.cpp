// One frame of the till's real main screen on the headless platform: `PosApp` inside the kit's
// root, signed in to a menu of 500 or 5,000 dishes (no photos downloaded, so every card draws its
// lettered disc), with a cart of six lines and an open drawer. Each iteration renders the whole
// screen from `PosApp`, lays it out and paints it into the scene, as every frame of the till does;
// with an accessibility client listening, it also builds the accessibility tree; after a keystroke
// in the dish search, it searches the whole menu; with the Tickets tab open, it draws 100 or 1,000
// open tickets instead of the menu.
#include <benchmark/benchmark.h>

#include "till_fixture.h"

namespace {

using namespace sorvane::bench;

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

// The frame after a keystroke in the dish search: a new query each frame ("t", "ta", … "tasty 12",
// then again), so each frame searches the whole menu and shows other dishes than the frame before.
void BM_MainScreenFrameKeystroke(benchmark::State& state) {
  auto f = open_till(static_cast<size_t>(state.range(0)));
  if (!f || !f->window) {
    state.SkipWithError("the till window did not open");
    return;
  }
  size_t keystroke = 0;
  for (auto _ : state) {
    state.PauseTiming();
    set_search(*f, next_keystroke_query(keystroke++));
    state.ResumeTiming();
    f->window->draw(f->test.app());
    benchmark::DoNotOptimize(f->window->rendered_scene().primitive_count());
  }
}
BENCHMARK(BM_MainScreenFrameKeystroke)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The first search after the menu arrives: each iteration the menu arrives again (its names folded
// with it, as the job that reads it does) and is drawn without a search, then the first letter is
// typed; only the frame after that letter is timed.
void BM_MainScreenFrameFirstSearch(benchmark::State& state) {
  auto f = open_till(static_cast<size_t>(state.range(0)));
  if (!f || !f->window) {
    state.SkipWithError("the till window did not open");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    prepare_first_search(*f);
    state.ResumeTiming();
    f->window->draw(f->test.app());
    benchmark::DoNotOptimize(f->window->rendered_scene().primitive_count());
  }
}
// A fixed count: each untimed arrival folds the whole menu again, some 10 ms at 5,000 dishes.
BENCHMARK(BM_MainScreenFrameFirstSearch)->Arg(500)->Arg(5000)->Iterations(100)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same frame with the Tickets tab open on 100 and 1,000 open tickets (menu of 500 dishes):
// the pane builds cards only for the rows in view, so the count should hardly show.
void BM_MainScreenFrameTickets(benchmark::State& state) {
  auto f = open_till(500);
  if (!f || !f->window) {
    state.SkipWithError("the till window did not open");
    return;
  }
  open_tickets_pane(*f, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    f->window->draw(f->test.app());
    benchmark::DoNotOptimize(f->window->rendered_scene().primitive_count());
  }
  state.counters["primitives"] = static_cast<double>(f->window->rendered_scene().primitive_count());
}
BENCHMARK(BM_MainScreenFrameTickets)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

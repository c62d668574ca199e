// Overdraw of the till's screens: the pixels the scene makes the GPU shade divided by the window's
// pixels, as painted and after the renderer leaves out what opaque quads hide, for the main
// screen, the modifier picker and the sign-in screen at 1280 × 800 and 1920 × 1080. The figures
// are the counters `overdraw_painted` and `overdraw_drawn` (what the renderer shades after the trim
// and after clearing to the window's background instead of drawing it), the latter split by kind
// of primitive (`drawn_…`); the time is that of the trim.
#include <benchmark/benchmark.h>

#include "app/handlers.h"
#include "till_fixture.h"
#include "vexa/overdraw.h"

namespace {

using namespace sorvane;
using namespace sorvane::bench;

enum class Screen { main, picker, sign_in };

constexpr size_t dishes = 500;

void BM_Overdraw(benchmark::State& state) {
  auto screen = static_cast<Screen>(state.range(0));
  vexa::SizeF size{static_cast<float>(state.range(1)), static_cast<float>(state.range(2))};
  auto f = open_till(screen == Screen::sign_in ? 0 : dishes, size);
  if (!f || !f->window) {
    state.SkipWithError("the till window did not open");
    return;
  }
  if (screen == Screen::picker) {
    f->pos.update(f->test.app(), [](PosApp& p, vexa::Context<PosApp>& cx) {
      // Every third dish has modifiers; the first of them opens the picker.
      controls::dish_tapped(p, p.bootstrap->items[0], cx);
    });
    f->test.run_until_parked();
  }
  f->window->draw(f->test.app());
  const vexa::Scene& painted = f->window->rendered_scene();
  vexa::Scene drawn;
  for (auto _ : state) {
    drawn = painted;
    benchmark::DoNotOptimize(vexa::take_backdrop(drawn, size));
    vexa::trim_hidden(drawn);
    benchmark::DoNotOptimize(drawn.quads.data());
  }
  double window_pixels = static_cast<double>(size.width) * size.height;
  state.counters["overdraw_painted"] = vexa::shaded_pixels(painted) / window_pixels;
  state.counters["overdraw_drawn"] = vexa::shaded_pixels(drawn) / window_pixels;
  // Where the drawn figure goes, by kind of primitive.
  auto part = [&](auto member) {
    vexa::Scene only;
    only.*member = drawn.*member;
    return vexa::shaded_pixels(only) / window_pixels;
  };
  state.counters["drawn_shadows"] = part(&vexa::Scene::shadows);
  state.counters["drawn_quads"] = part(&vexa::Scene::quads);
  state.counters["drawn_glyphs"] = part(&vexa::Scene::monochrome_sprites) + part(&vexa::Scene::subpixel_sprites);
  state.counters["drawn_pictures"] = part(&vexa::Scene::polychrome_sprites);
  state.counters["drawn_other"] = part(&vexa::Scene::paths) + part(&vexa::Scene::underlines) +
                                  part(&vexa::Scene::surfaces);
}

void screens_and_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"screen", "w", "h"});
  for (Screen s : {Screen::main, Screen::picker, Screen::sign_in}) {
    b->Args({static_cast<int64_t>(s), 1280, 800});
    b->Args({static_cast<int64_t>(s), 1920, 1080});
  }
}
BENCHMARK(BM_Overdraw)->Apply(screens_and_sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

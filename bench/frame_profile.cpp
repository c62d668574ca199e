// Frames of the till's main screen for profiling: opens the till as the benchmarks do, draws a few
// frames to warm its caches, then draws `frames` more with callgrind's collection switched on only
// around them (run under `valgrind --tool=callgrind --collect-atstart=no`), and prints the median
// wall time of a frame. Modes: quiet, client (an accessibility client listens), searching.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "till_fixture.h"

int main(int argc, char** argv) {
  using namespace sorvane::bench;
  size_t dishes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  std::string mode = argc > 2 ? argv[2] : "quiet";
  int frames = argc > 3 ? std::atoi(argv[3]) : 10;
  auto f = open_till(dishes);
  if (!f || !f->window) {
    std::fprintf(stderr, "the till window did not open\n");
    return 1;
  }
  if (mode == "client") {
    vexa::headless::HeadlessWindow* client = f->test.platform_window(f->window->id());
    if (!client->simulate_accessibility_client()) {
      std::fprintf(stderr, "the window has no accessibility adapter\n");
      return 1;
    }
    f->test.run_until_parked();
  } else if (mode == "searching") {
    type_search(*f, "tasty 1");
  }
  for (int i = 0; i < 5; ++i) f->window->draw(f->test.app());
  std::vector<double> ms;
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < frames; ++i) {
    auto start = std::chrono::steady_clock::now();
    f->window->draw(f->test.app());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  CALLGRIND_TOGGLE_COLLECT;
  std::sort(ms.begin(), ms.end());
  std::printf("%zu dishes, %s: median %.3f ms a frame over %d frames, %zu primitives\n", dishes, mode.c_str(),
              ms[ms.size() / 2], frames, f->window->rendered_scene().primitive_count());
  return 0;
}

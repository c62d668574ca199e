// Frames of the till's main screen for profiling: opens the till as the benchmarks do, draws a few
// frames to warm its caches, then draws `frames` more with callgrind's collection switched on only
// around them (run under `valgrind --tool=callgrind --collect-atstart=no`), and prints the median
// wall time of a frame. Usage: frame_profile [dishes [mode [frames]]]. Modes: quiet (a settled
// screen), client (an accessibility client listens), tickets (the Tickets tab on 1,000 open
// tickets), keystroke (a new query in the dish search before each frame), first-search (before
// each frame the menu arrives again and is drawn, then the first query is typed) and tab (on the
// Tickets tab of 1,000 tickets that the cart's lines keep from being settled, Tab and Shift+Tab by
// turns between the tickets' Refresh and the order's "Clear": each frame settles one across them all)
// and held (a dish's add button keeps the focus while the order is being sent, which holds every
// dish back).
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "till_fixture.h"

int main(int argc, char** argv) {
  using namespace sorvane::bench;
  size_t dishes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  std::string mode = argc > 2 ? argv[2] : "quiet";
  int frames = argc > 3 ? std::atoi(argv[3]) : 10;
  if (frames < 1) {
    std::fprintf(stderr, "at least one frame is measured\n");
    return 2;
  }
  const bool known = mode == "quiet" || mode == "client" || mode == "tickets" || mode == "keystroke" ||
                     mode == "first-search" || mode == "tab" || mode == "held";
  if (!known) {
    std::fprintf(stderr, "unknown mode \"%s\": quiet, client, tickets, keystroke, first-search, tab or held\n", mode.c_str());
    return 2;
  }
  auto f = open_till(dishes);
  if (!f || !f->window) {
    std::fprintf(stderr, "the till window did not open\n");
    return 1;
  }
  vexa::App& app = f->test.app();
  // What changes before a frame, outside the measurement; `frame` counts every frame drawn.
  std::function<void(size_t frame)> before_frame = [](size_t) {};
  if (mode == "client") {
    vexa::headless::HeadlessWindow* client = f->test.platform_window(f->window->id());
    if (!client->simulate_accessibility_client()) {
      std::fprintf(stderr, "the window has no accessibility adapter\n");
      return 1;
    }
    f->test.run_until_parked();
  } else if (mode == "tickets") {
    open_tickets_pane(*f, 1000);
  } else if (mode == "keystroke") {
    before_frame = [&](size_t frame) { set_search(*f, next_keystroke_query(frame)); };
  } else if (mode == "first-search") {
    before_frame = [&](size_t) { prepare_first_search(*f); };
  } else if (mode == "tab") {
    open_tickets_pane(*f, 1000);
    if (!focus_tickets_refresh(*f)) {
      std::fprintf(stderr, "Tab did not reach the tickets' Refresh\n");
      return 1;
    }
    before_frame = [&](size_t frame) { press_key(*f, frame % 2 == 0 ? "tab" : "shift-tab"); };
  } else if (mode == "held") {
    if (!focus_held_back_dish(*f)) {
      std::fprintf(stderr, "the focus is not on a held-back dish\n");
      return 1;
    }
  }
  size_t frame = 0;
  for (int i = 0; i < 5; ++i) {
    before_frame(frame++);
    f->window->draw(app);
  }
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    before_frame(frame++);
    CALLGRIND_TOGGLE_COLLECT;
    auto start = std::chrono::steady_clock::now();
    f->window->draw(app);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    CALLGRIND_TOGGLE_COLLECT;
  }
  if (f->window->focus_unit().pending()) {
    std::fprintf(stderr, "a navigation still waits after its frame\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%zu dishes, %s: median %.3f ms a frame over %d frames, %zu primitives\n", dishes, mode.c_str(),
              ms[ms.size() / 2], frames, f->window->rendered_scene().primitive_count());
  return 0;
}

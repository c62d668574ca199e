// The till's main screen on the headless platform for the benchmarks: `PosApp` inside the kit's
// root, signed in to a menu of `dishes` dishes (no photos downloaded, so every card draws its
// lettered disc), with a cart of six lines and an open drawer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/pos_app.h"
#include "vexa/headless/test_app.h"

namespace sorvane::bench {

struct Fixture {
  vexa::headless::TestApp test;
  vexa::Window* window = nullptr;
  vexa::Entity<PosApp> pos;
};

// Opens the till at `size`; signed in when `dishes` is not zero, else on the sign-in screen.
// Answers null when the window did not open.
std::unique_ptr<Fixture> open_till(size_t dishes, vexa::SizeF size = {1280, 800});

// Types `text` into the dish search and lets the till settle.
void type_search(Fixture& f, std::string text);

// Fills the open tickets with `tickets` orders of a few dishes each (at a table or for a named
// customer, of every age up to an hour), opens the Tickets tab and lets the till settle.
void open_tickets_pane(Fixture& f, size_t tickets);

}  // namespace sorvane::bench

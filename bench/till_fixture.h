// The till's main screen on the headless platform for the benchmarks: `PosApp` inside the kit's
// root, signed in to a menu of `dishes` dishes (no photos downloaded, so every card draws its
// lettered disc), with a cart of six lines and an open drawer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "app/pos_app.h"
#include "vexa/headless/test_app.h"

namespace sorvane::bench {

struct Fixture {
  vexa::headless::TestApp test;
  vexa::Window* window = nullptr;
  vexa::Entity<PosApp> pos;
  size_t menu_edition = 0;  // how often the menu arrived again (`reload_menu`)
};

// Opens the till at `size`; signed in when `dishes` is not zero, else on the sign-in screen.
// Answers null when the window did not open.
std::unique_ptr<Fixture> open_till(size_t dishes, vexa::SizeF size = {1280, 800});

// Puts `text` into the dish search as a keystroke does, without drawing: the next frame searches.
void set_search(Fixture& f, std::string text);
// Types `text` into the dish search and lets the till settle.
void type_search(Fixture& f, std::string text);

// The next keystroke of a cashier typing a dish's name over and over: each call gives a query other
// than the one before ("t", "ta", … "tasty 12", then "t" again), so each frame searches anew.
std::string next_keystroke_query(size_t keystroke);

// The menu arrives again as a refresh brings it, every dish renamed (its names folded with it, off
// the frame), without drawing.
void reload_menu(Fixture& f);

// Sets up a first search: the menu arrives again and is drawn without a search, then the first
// letter is typed; the next frame is the first search after the menu arrived.
void prepare_first_search(Fixture& f);

// Fills the open tickets with `tickets` orders of a few dishes each (at a table or for a named
// customer, of every age up to an hour), opens the Tickets tab and lets the till settle.
void open_tickets_pane(Fixture& f, size_t tickets);

// Sends a key down ("tab", "shift-tab") to the window, without drawing.
void press_key(Fixture& f, std::string_view key);
// Tabs to the tickets' Refresh, drawing as it goes; answers whether the focus got there.
bool focus_tickets_refresh(Fixture& f);
// Clicks the add button of the first shown dish without options, then starts sending the order: the
// button keeps the focus while it is held back. Answers whether the focus is on it.
bool focus_held_back_dish(Fixture& f);

}  // namespace sorvane::bench

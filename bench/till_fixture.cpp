// The benchmarks' till: a generated menu and the real `PosApp` on the headless platform.
#include "till_fixture.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "app/icon_assets.h"
#include "vexa-kit/input.h"
#include "vexa-kit/kit.h"

namespace sorvane::bench {

namespace {

// Dish `i` goes into category `i % 12 + 1`, so category ids run from 1 to 12.
constexpr size_t category_count = 12;

// A dish's name in one edition of the menu: each edition names every dish anew, as a menu whose
// names no search has folded yet.
std::string dish_name(size_t dish, size_t edition) {
  // The edition's parity picks "Dish" or "Plate". Consecutive editions therefore differ in every
  // name, while editions of the same parity give equal strings. Example: dish 3 in edition 1 is
  // "Plate number 3 with a long and tasty name".
  return fmt::format("{} number {} with a long and tasty name", edition % 2 == 0 ? "Dish" : "Plate", dish);
}

// Builds a menu in which `i` decides every property of a dish. Its id is i + 1, and its price is
// 550 + 100·(i % 20) in hundredths (currency decimals 2). It is unavailable when `i % 11 == 0`,
// offers modifier group 1 when `i % 3 == 0`, and is tagged popular every fifth dish. Example: i =
// 12 gives id 13, category 1, price 1750, available, with modifiers and no tag.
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
  // The only modifier group. Exactly one choice is required (min = max = 1), and Large adds 250.
  b.modifier_groups.push_back(ModifierGroup{.id = 1, .name = "Size", .min_select = 1, .max_select = 1,
                                            .modifiers = {Modifier{.id = 11, .name = "Regular", .is_default = true},
                                                          Modifier{.id = 12, .name = "Large", .price_delta = 250}}});
  for (size_t i = 0; i < dishes; ++i) {
    MenuItem dish;
    dish.id = i + 1;
    dish.category_id = i % category_count + 1;
    dish.name = dish_name(i, 0);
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

// An open ticket of two to seven dishes, some with their choices; every other one at a table.
Order ticket_of(size_t i) {
  // Ticket `i` gets code "A-%04d" of i + 1 and an elapsed time of `i % 61` minutes. It has 2 + i %
  // 6 dishes, from two to seven. Each dish `d` has quantity 1 + d % 3, a line total of 1250 per
  // unit, and "Large" when `d % 3 == 0`. Example: ticket 0 is dine-in at T1 with two dishes, 1250
  // + 2500 = 3750, and the amount due equals the total.
  Order o;
  o.id = i + 1;
  o.code = fmt::format("A-{:04}", i + 1);
  o.type_label = i % 2 == 0 ? "Dine in" : "Takeaway";
  if (i % 2 == 0) o.table = OrderTable{.label = fmt::format("T{}", i % 60 + 1)};
  else o.customer_name = fmt::format("Customer {}", i);
  o.elapsed_minutes = static_cast<int64_t>(i % 61);
  for (size_t d = 0; d < 2 + i % 6; ++d) {
    OrderItem item{.name = fmt::format("Dish number {} with a long and tasty name", i * 7 + d),
                   .image = fmt::format("/photos/dish-{}.jpg", i * 7 + d),
                   .quantity = static_cast<uint32_t>(1 + d % 3),
                   .line_total = static_cast<int64_t>(1250 * (1 + d % 3)),
                   .modifiers = {}};
    if (d % 3 == 0) item.modifiers = {OrderItemModifier{.name = "Large"}};
    o.total += item.line_total;
    o.items.push_back(std::move(item));
  }
  o.amount_due = o.total;
  return o;
}

}  // namespace

// Opens the real till at the given size with element records off, as the till runs. With `dishes
// == 0` it stays signed out. Otherwise it opens a session, hands over the menu with its names
// already folded, and fills the cart from dishes 1, 8, 15, 22, 29 and 36, which needs a menu of at
// least 37 dishes. It then settles, so the first timed frame finds no start-up work.
std::unique_ptr<Fixture> open_till(size_t dishes, vexa::SizeF size) {
  // No remembered restaurant: a settings folder that does not exist.
  ::setenv("APPDATA", (std::filesystem::temp_directory_path() / "sorvane-bench-no-settings").c_str(), 1);
  auto f = std::make_unique<Fixture>();
  vexa::App& app = f->test.app();
  app.set_records_elements(false);  // as the till runs: nobody reads element records
  app.set_asset_source(std::make_shared<IconAssets>());
  vexa::kit::init(app);
  vexa::WindowOptions options;
  options.window_bounds = vexa::WindowBounds::windowed({{0, 0}, size});
  // The `PosApp` entity is stored in `f->pos` inside the callback, before it is returned as the
  // root view, so later calls can reach it.
  auto id = vexa::kit::open_window_in_root(app, options, [&](vexa::Window& window, vexa::App& a) {
    f->pos = a.new_entity<PosApp>([&](vexa::Context<PosApp>& cx) { return PosApp::create(window, cx); });
    return vexa::AnyView::from(f->pos);
  });
  if (!id) return nullptr;
  if (dishes > 0) {
    f->pos.update(app, [&](PosApp& p, vexa::Context<PosApp>& cx) {
      p.session.emplace("http://127.0.0.1:9");
      Bootstrap menu = menu_of(dishes);
      // The folded names are built from `menu.items` before the menu is moved into `menu_arrived`.
      FoldedDishNames folded(menu.items);
      p.menu_arrived(std::move(menu), std::move(folded));
      for (size_t i = 0; i < 6; ++i) p.cart.add_line(OrderLine::from_dish(p.bootstrap->items[i * 7 + 1]));
      cx.notify();
    });
  }
  f->test.run_until_parked();
  f->window = f->test.window(*id);
  return f;
}

// Only sets the input's value and does not settle. The work the new text causes lands in the next
// draw, which is the frame the keystroke benchmark times.
void set_search(Fixture& f, std::string text) {
  f.pos.read(f.test.app()).search_input.update(
      f.test.app(), [&](vexa::kit::TextInputState& input, vexa::Context<vexa::kit::TextInputState>& cx) {
        input.set_value(std::move(text), cx);
      });
}

// Same as `set_search`, but lets everything the new text causes finish before returning.
void type_search(Fixture& f, std::string text) {
  set_search(f, std::move(text));
  f.test.run_until_parked();
}

// Returns a prefix of "tasty 12" that is one character longer each call and wraps after eight.
// Keystroke 0 gives "t", 7 gives "tasty 12", and 8 gives "t" again.
std::string next_keystroke_query(size_t keystroke) {
  constexpr std::string_view typed = "tasty 12";
  return std::string(typed.substr(0, 1 + keystroke % typed.size()));
}

// Bumps the edition first so every name differs from the current one. It then copies the current
// menu, renames it, folds it again and hands it over as a newly arrived menu.
void reload_menu(Fixture& f) {
  ++f.menu_edition;
  f.pos.update(f.test.app(), [&](PosApp& p, vexa::Context<PosApp>& cx) {
    Bootstrap menu = *p.bootstrap;
    for (size_t i = 0; i < menu.items.size(); ++i) menu.items[i].name = dish_name(i, f.menu_edition);
    FoldedDishNames folded(menu.items);
    p.menu_arrived(std::move(menu), std::move(folded));
    cx.notify();
  });
}

// Clears the search, reloads the menu and draws once with no query, so the reload's own frame is
// spent here. It then types the first letter without settling, so the caller's next draw is the
// first search over the new names.
void prepare_first_search(Fixture& f) {
  set_search(f, "");
  reload_menu(f);
  f.window->draw(f.test.app());
  set_search(f, next_keystroke_query(0));
}

// Replaces the open tickets with `tickets` generated ones, switches to the Tickets tab, and
// settles so the pane is ready before timing.
void open_tickets_pane(Fixture& f, size_t tickets) {
  f.pos.update(f.test.app(), [&](PosApp& p, vexa::Context<PosApp>& cx) {
    p.open_tickets.clear();
    for (size_t i = 0; i < tickets; ++i) p.open_tickets.push_back(ticket_of(i));
    p.tab = Tab::tickets;
    cx.notify();
  });
  f.test.run_until_parked();
}

// A key string that does not parse sends nothing.
void press_key(Fixture& f, std::string_view key) {
  if (auto stroke = vexa::Keystroke::parse(key)) {
    f.test.platform_window(f.window->id())->simulate_input(vexa::KeyDownEvent{*stroke, false, false});
  }
}

// Presses Tab up to 20 times until the tickets-refresh button shows its focus ring. The ring is
// detected as a scene quad in the ring colour whose bounds equal the element's recorded bounds,
// widened by the ring outset and scaled to device pixels. It stops early if the element is not
// found. Recording is switched off again before returning.
bool focus_tickets_refresh(Fixture& f) {
  // Told by the ring drawn round it: elements are recorded meanwhile.
  vexa::App& app = f.test.app();
  app.set_records_elements(true);
  bool there = false;
  for (int i = 0; i < 20 && !there; ++i) {
    press_key(f, "tab");
    f.test.run_until_parked();
    auto refresh = f.test.find_element(f.window->id(), "tickets-refresh");
    if (!refresh) break;
    const vexa::BoundsF ring = refresh->bounds.dilate(vexa::focus_ring_outset);
    for (const vexa::Quad& q : f.window->rendered_scene().quads) {
      if (q.border_color == f.window->focus_ring_color() && q.bounds == ring.scale(f.window->scale_factor())) there = true;
    }
  }
  app.set_records_elements(false);
  f.test.run_until_parked();
  return there;
}

// Clicks the add button of the first available dish without modifiers. With the generated menu
// that is dish id 2, since index 0 is unavailable. It then marks an order as sending and the till
// as busy, and reports whether focus stayed where the click left it. Recording is on only around
// the refresh and the click.
bool focus_held_back_dish(Fixture& f) {
  vexa::App& app = f.test.app();
  const PosApp& pos = f.pos.read(app);
  std::string button;
  for (const MenuItem& dish : pos.bootstrap->items) {
    if (dish.is_available && dish.modifier_group_ids.empty()) {
      button = fmt::format("add-{}", dish.id);
      break;
    }
  }
  // Recorded from the next frame on.
  app.set_records_elements(true);
  // Forces a new frame, so the add buttons are recorded before `click` looks for them.
  app.refresh_windows();
  f.test.run_until_parked();
  const bool clicked = f.test.click(f.window->id(), button);
  f.test.run_until_parked();
  app.set_records_elements(false);
  const std::optional<vexa::FocusId> focused = f.window->focused();
  if (!clicked || !focused) return false;
  f.pos.update(app, [](PosApp& p, vexa::Context<PosApp>& cx) {
    // As Send does: the order is on its way, the cart takes no dish until it is answered.
    p.guards.order_sending_in = p.session_life;
    p.busy = true;
    cx.notify();
  });
  f.test.run_until_parked();
  return f.window->focused() == focused;
}

}  // namespace sorvane::bench

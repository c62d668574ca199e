// Sign-in, refresh and sign-out, and the restaurant's palette put into effect.
#include "app/session_actions.h"

#include "app/orders.h"
#include "app/photo_queue.h"
#include "app/request_runner.h"
#include "app/shift.h"
#include "palette.h"
#include "photos.h"
#include "tickets.h"
#include "unicode/unicode.h"
#include "vexa-kit/input.h"

namespace sorvane {

namespace {

// Overwrites a secret before its memory goes back to the allocator.
void wipe(std::string& secret) {
  // The writes go through a volatile pointer so the compiler cannot drop the zeroing as dead
  // stores before the clear.
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  // clear only sets the size to zero; the zeroed bytes stay in the buffer.
  secret.clear();
}

// Takes the orders by value and keeps only those retain_open_tickets leaves, so callers can pass
// either a copy or a moved vector.
std::vector<Order> owing_orders(std::vector<Order> orders) {
  retain_open_tickets(orders);
  return orders;
}

}  // namespace

// ---- sign-in ----------------------------------------------------------------------------------------

RememberedRestaurant remember_restaurant(const Restaurant& restaurant, std::string_view server) {
  RememberedRestaurant remembered;
  remembered.name = restaurant.name;
  // A tagline of only white space is left out.
  if (restaurant.tagline && !unicode::trim_white_space(*restaurant.tagline).empty()) {
    remembered.tagline = restaurant.tagline;
  }
  remembered.palette = Palette::from_theme_json(restaurant.theme);
  // Photo paths are resolved against the server the session signed in to, not against the text as
  // typed.
  if (restaurant.cover) remembered.cover = resolve_photo_url(server, *restaurant.cover);
  if (restaurant.logo) remembered.logo = resolve_photo_url(server, *restaurant.logo);
  return remembered;
}

std::expected<FetchedMenu, ApiError> fetch_menu(const ApiSession& session) {
  auto bootstrap = session.fetch_bootstrap();
  if (!bootstrap) return std::unexpected(std::move(bootstrap.error()));
  // The names are folded from bootstrap->items before the bootstrap is moved into the result.
  FoldedDishNames folded(bootstrap->items);
  return FetchedMenu{std::move(*bootstrap), std::move(folded)};
}

// Sign in, wipe the password, load the menu, then remember the restaurant and save the settings. A
// failure at either request returns before anything is written to disk.
std::expected<SignedIn, ApiError> sign_in_job(ApiSession session, std::string email, std::string password,
                                              std::string server_text) {
  auto signed_in = session.sign_in(email, password);
  // Wiped right after the call, before the result is checked, so no exit path keeps it.
  wipe(password);
  if (!signed_in) return std::unexpected(std::move(signed_in.error()));
  auto menu = fetch_menu(session);
  if (!menu) return std::unexpected(std::move(menu.error()));

  RememberedRestaurant restaurant = remember_restaurant(menu->bootstrap.restaurant, session.server());
  prune_photo_cache_counted(remembered_photo_urls(restaurant.cover, restaurant.logo));
  // A fresh Settings holds only the server, the email and the restaurant; the password is never
  // put in it.
  Settings settings;
  settings.server = std::move(server_text);
  settings.email = std::move(email);
  settings.restaurant = restaurant;
  save_settings(settings);
  return SignedIn{std::move(*menu), std::move(session), std::move(restaurant)};
}

void PosApp::submit_sign_in(vexa::Context<PosApp>& cx) {
  // Server and email are trimmed, while the password is taken exactly as typed.
  std::string server(unicode::trim_white_space(server_input.read(cx.app()).value()));
  std::string email(unicode::trim_white_space(email_input.read(cx.app()).value()));
  std::string password = password_input.read(cx.app()).value();
  // Any empty field stops here with an error toast, and the password copy is wiped before
  // returning.
  if (server.empty() || email.empty() || password.empty()) {
    wipe(password);
    toast = Toast::error(std::string(empty_sign_in_text));
    cx.notify();
    return;
  }
  ApiSession new_session(server);
  // If begin_busy_request refuses, the sign-in is dropped and the password wiped.
  if (!begin_busy_request(*this, cx)) {
    wipe(password);
    return;
  }
  // The job takes the session, email, password and server by move, and on_signed_in receives its
  // result.
  run_request(*this, cx,
              [session = std::move(new_session), email = std::move(email), password = std::move(password),
               server = std::move(server)]() mutable {
                return sign_in_job(std::move(session), std::move(email), std::move(password), std::move(server));
              },
              on_signed_in);
}

void on_signed_in(PosApp& app, std::expected<SignedIn, ApiError> result, vexa::Context<PosApp>& cx) {
  apply_standard_result(app, std::move(result), cx, [&](SignedIn signed_in) {
    // Whatever the previous session still had running belongs to it, not to this one.
    app.end_session_life();
    app.session = std::move(signed_in.session);
    app.remembered_restaurant = std::move(signed_in.restaurant);
    app.category_filter.reset();
    // Tickets are taken from the bootstrap before it is moved into menu_arrived.
    app.open_tickets = owing_orders(signed_in.menu.bootstrap.orders);
    app.tab = Tab::menu;
    app.menu_arrived(std::move(signed_in.menu.bootstrap), std::move(signed_in.menu.folded_names));
    app.toast.reset();
    // Only flags the password input for clearing; nothing here clears it.
    app.clear_password_input = true;
    leave_counter(app);
    // apply_restaurant_theme reads app.bootstrap, so it is called after menu_arrived is handed the
    // new one.
    app.apply_restaurant_theme(cx.app());
    app.queue_photos(cx);
  });
}

// ---- refreshes --------------------------------------------------------------------------------------

void rail_refresh(PosApp& app, vexa::Context<PosApp>& cx) {
  auto session = session_for_request(app);
  // Without a session, or when begin_busy_request refuses, the refresh does nothing.
  if (!session || !begin_busy_request(app, cx)) return;
  run_request(app, cx, [session = std::move(*session)] { return fetch_menu(session); }, on_refreshed);
}

void on_refreshed(PosApp& app, std::expected<FetchedMenu, ApiError> result, vexa::Context<PosApp>& cx) {
  apply_standard_result(app, std::move(result), cx, [&](FetchedMenu menu) {
    app.open_tickets = owing_orders(menu.bootstrap.orders);
    // The fresh bootstrap carries the drawer's shift: a quiet reload begun before it must not undo it.
    note_drawer_replaced(app);
    app.menu_arrived(std::move(menu.bootstrap), std::move(menu.folded_names));
    app.apply_restaurant_theme(cx.app());
    app.queue_photos(cx);
    app.toast = Toast::success(std::string(refreshed_text));
  });
}

void PosApp::refresh_tickets(vexa::Context<PosApp>& cx) {
  auto clone = session_for_request(*this);
  if (!clone || !begin_busy_request(*this, cx)) return;
  // Fetches only the open orders, not the whole bootstrap, and sets no toast on success.
  run_request(*this, cx, [session = std::move(*clone)] { return session.fetch_open_orders(); }, on_open_orders);
}

void on_open_orders(PosApp& app, std::expected<std::vector<Order>, ApiError> result, vexa::Context<PosApp>& cx) {
  apply_standard_result(app, std::move(result), cx, [&](std::vector<Order> orders) {
    app.open_tickets = owing_orders(std::move(orders));
    app.queue_photos(cx);
  });
}

// ---- sign-out and theme -----------------------------------------------------------------------------

void rail_sign_out(PosApp& app, vexa::Context<PosApp>& cx) {
  // std::exchange empties app.session at once, so only the detached task holds the old session
  // while its logout runs.
  if (auto session = std::exchange(app.session, std::nullopt)) {
    // The server's logout is a courtesy: its outcome, whatever it is, changes nothing here.
    cx->background_executor()
        .spawn_with_priority(request_priority,
                             [session = std::move(*session)] {
                               // Any exception is swallowed: the detached task has no one to
                               // report to.
                               try {
                                 session.sign_out();
                               } catch (...) {
                               }
                             })
        .detach();
  }
  // Runs whether or not there was a session to sign out.
  app.end_session(std::nullopt);
  cx.notify();
}

void PosApp::apply_restaurant_theme(vexa::App& app) {
  if (!bootstrap) return;
  Palette palette = Palette::from_theme_json(bootstrap->restaurant.theme);
  // An unchanged palette returns early, so a refresh with the same theme touches nothing.
  if (palette == applied_palette) return;
  apply_theme_mode(palette.dark, app);
  apply_palette_to_theme(app, palette.resolve(), palette);
  // Stored last, so the next comparison sees the palette now in effect.
  applied_palette = std::move(palette);
}

}  // namespace sorvane

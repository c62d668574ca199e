// `PosApp`'s constructor, the end of a session and the money display.
#include "app/pos_app.h"

#include <cstdlib>

#include "money.h"
#include "palette.h"
#include "unicode/unicode.h"
#include "uuid.h"
#include "vexa-kit/input.h"
#include "vexa/window.h"

#ifdef _WIN32
#include "win32/text.h"
#endif

namespace sorvane {

namespace {

// Before any bootstrap, prices show with three decimals and no currency code.
constexpr uint32_t signed_out_decimals = 3;

// SORVANE_URL exactly as set (even empty); none when unset or not valid Unicode.
std::optional<std::string> server_from_environment() {
#ifdef _WIN32
  // On Windows the lookup, including what counts as unset, is left wholly to
  // win32::environment_variable, which takes the name as a wide string.
  return win32::environment_variable(L"SORVANE_URL");
#else
  const char* value = std::getenv("SORVANE_URL");
  // An unset variable gives a null pointer and yields none; bytes that are not valid UTF-8 are
  // refused rather than used as a server address; an empty value passes both checks and is
  // returned as an empty string.
  if (!value || !unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
#endif
}

// Every text input of the till is made here: a TextInputState entity of `cx`, built for `window`,
// with the placeholder shown while empty, an optional starting text and masking for the password
// field.
InputHandle make_input(vexa::Window& window, vexa::Context<PosApp>& cx, std::string placeholder,
                       std::string text = {}, bool masked = false) {
  return cx.new_entity<vexa::kit::TextInputState>(
      [&](vexa::Context<vexa::kit::TextInputState>& icx) -> vexa::kit::TextInputState {
        return vexa::kit::TextInputState(window, icx)
            .placeholder(std::move(placeholder))
            .masked(masked)
            .default_value(std::move(text));
      });
}

}  // namespace

PosApp PosApp::create(vexa::Window& window, vexa::Context<PosApp>& cx) {
  // When load_settings gives nothing, default Settings stand in, so there is no remembered
  // restaurant, e-mail or server.
  Settings settings = load_settings().value_or(Settings{});

  std::string server_text = server_from_environment()
                                .or_else([&] { return settings.server; })
                                .value_or(std::string(builtin_server));

  // The remembered restaurant's palette, or the defaults, is put into effect before any screen
  // draws, so the sign-in screen already wears the remembered colours; dark or light mode first,
  // then the resolved colours.
  Palette palette = settings.restaurant ? settings.restaurant->palette : Palette::defaults();
  apply_theme_mode(palette.dark, cx.app());
  apply_palette_to_theme(cx.app(), palette.resolve(), palette);

  PhotoCache photos;
  // Only the remembered cover and logo are read from the disk cache; one missing from it or
  // failing to decode is skipped, so the sign-in screen can show them before any network call.
  if (settings.restaurant) {
    for (const std::string& address : remembered_photo_urls(settings.restaurant->cover, settings.restaurant->logo)) {
      auto bytes = load_cached_photo(address);
      if (!bytes) continue;
      if (auto image = decode_photo(std::move(*bytes), std::nullopt)) photos.insert(address, std::move(*image));
    }
  }

  PosApp app;
  app.email_input = make_input(window, cx, "you@restaurant.com", settings.email.value_or(std::string()));
  app.password_input = make_input(window, cx, "Your password", {}, true);
  app.search_input = make_input(window, cx, "Find a dish");
  // Both the e-mail and the password input submit on Enter; the subscriptions are held in
  // input_subscriptions for as long as PosApp keeps them.
  app.input_subscriptions.push_back(cx.template subscribe<vexa::kit::InputEvent>(
      app.email_input, [](PosApp& self, const InputHandle&, const vexa::kit::InputEvent& event,
                          vexa::Context<PosApp>& ucx) { sign_in_on_enter(self, event, ucx); }));
  app.input_subscriptions.push_back(cx.template subscribe<vexa::kit::InputEvent>(
      app.password_input, [](PosApp& self, const InputHandle&, const vexa::kit::InputEvent& event,
                             vexa::Context<PosApp>& ucx) { sign_in_on_enter(self, event, ucx); }));
  app.input_subscriptions.push_back(cx.template subscribe<vexa::kit::InputEvent>(
      app.search_input, [](PosApp& self, const InputHandle&, const vexa::kit::InputEvent& event,
                           vexa::Context<PosApp>& ucx) {
        // Only a change of the search text counts: the dish grid goes back to the top, where the
        // new first hits are, and a redraw is asked for.
        if (event.kind != vexa::kit::InputEvent::Kind::change) return;
        self.dish_grid_scroll.set_offset_y(0);
        ucx.notify();
      }));
  app.server_input = make_input(window, cx, "https://pos.restaurant.com", std::move(server_text));
  app.opening_float_input = make_input(window, cx, "Cash in the drawer now");
  app.counted_cash_input = make_input(window, cx, "Cash counted");
  app.cash_input = make_input(window, cx, "Cash handed over");

  // A fresh id every start: "desktop-" followed by a new version 4 UUID; it is not read from the
  // settings.
  app.device_id = "desktop-" + new_uuid_v4();
  app.remembered_restaurant = std::move(settings.restaurant);
  app.applied_palette = std::move(palette);
  app.photos = std::move(photos);
  return app;
}

// Only the new pointer's identity matters: requests that captured the old one compare unequal in
// run_request and from then on only take busy down.
void PosApp::end_session_life() { session_life = std::make_shared<SessionLife>(); }

void PosApp::menu_arrived(Bootstrap menu, FoldedDishNames folded_names) {
  bootstrap = std::move(menu);
  // Bumping menu_version before keep_folded_names files the folded names under the version that
  // belongs to the new bootstrap.
  menu_changed();
  shown_dishes.keep_folded_names(std::move(folded_names), menu_version);
}

void PosApp::end_session(std::optional<Toast> notice) {
  // The life ends first, so a request still in flight finds a different life when it lands and
  // restores none of this session's data.
  end_session_life();
  session.reset();
  bootstrap.reset();
  // bootstrap was just dropped, so the menu pane's shown dishes must be invalidated as well.
  menu_changed();
  open_tickets.clear();
  tab = Tab::menu;
  // The menu pane leaves the screen with the session: the next one starts at its first dishes.
  dish_grid_scroll.set_offset_y(0);
  toast = std::move(notice);
  cart.clear();
  picker.reset();
  ticket_on_counter.reset();
  table_id.reset();
  // Only a flag is set here; the cash input's own text is not touched in this method.
  clear_cash_input = true;
}

std::string PosApp::format_price(int64_t amount) const {
  // Signed out: three decimals and a trailing space where the code would go, so
  // price_figures_length still finds the figures' end at that space.
  if (!bootstrap) return format_money(amount, signed_out_decimals) + " ";
  const Restaurant& restaurant = bootstrap->restaurant;
  // Signed in, e.g. 2 decimals and currency "EUR" give format_money(amount, 2) + " EUR".
  return format_money(amount, restaurant.currency_decimals) + " " + restaurant.currency;
}

void sign_in_on_enter(PosApp& app, const vexa::kit::InputEvent& event, vexa::Context<PosApp>& cx) {
  if (event.kind != vexa::kit::InputEvent::Kind::press_enter) return;
  // Enter only signs in while no bootstrap is held; once signed in, Enter in these inputs does
  // nothing.
  if (app.bootstrap) return;
  app.submit_sign_in(cx);
}

}  // namespace sorvane

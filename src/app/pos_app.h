// `PosApp`: the till's one application state, a single entity that lives as long as the till
// window. Every screen renders from it; every action, result handler and control handler changes
// it on the UI thread and then asks for a redraw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "api/session.h"
#include "app/action_guards.h"
#include "order_lines.h"
#include "photos.h"
#include "search.h"
#include "settings.h"
#include "vexa/app.h"
#include "vexa/div.h"

namespace vexa {
class Window;
class AnyElement;
}
namespace vexa::kit {
class TextInputState;
struct InputEvent;
}

namespace sorvane {

// ---- small records --------------------------------------------------------------------------------

enum class Tab : uint8_t { menu = 0, tickets = 1, drawer = 2 };

enum class ToastKind : uint8_t { success = 0, error = 1 };

struct Toast {
  ToastKind kind = ToastKind::success;
  std::string text;

  static Toast success(std::string text) { return Toast{ToastKind::success, std::move(text)}; }
  static Toast error(std::string text) { return Toast{ToastKind::error, std::move(text)}; }
  friend bool operator==(const Toast&, const Toast&) = default;
};

inline constexpr std::string_view order_type_takeaway = "takeaway";
inline constexpr std::string_view order_type_dine_in = "dine_in";

inline constexpr std::string_view session_ended_text = "Your session ended. Sign in again.";
inline constexpr std::string_view empty_sign_in_text = "Enter the server address, your email and your password.";
inline constexpr std::string_view refreshed_text = "Menu, drawer and open tickets refreshed.";

// Where the till looks for its server when neither SORVANE_URL nor the settings file names one.
inline constexpr std::string_view builtin_server = "http://localhost:8000";

// One signed-in session's lifetime as the UI thread's requests see it. Every request carries the
// life it started in; once `PosApp` holds another (sign-out, a session that ended, a new sign-in)
// its result changes nothing. Only its identity counts.
struct SessionLife {};

// The photo workers still downloading (see photo_queue.h); each one counts itself out when its
// share is done.
struct PhotoQueueState {
  size_t running_workers = 0;
};

using InputHandle = vexa::Entity<vexa::kit::TextInputState>;

// ---- the state ------------------------------------------------------------------------------------

struct PosApp {
  std::optional<ApiSession> session;
  // The menu and the rest of the signed-in restaurant. Whoever replaces it or changes its dishes
  // or categories calls `menu_changed`, or the menu pane goes on showing the old dishes.
  std::optional<Bootstrap> bootstrap;
  // Bumped by `menu_changed`; the menu pane's shown dishes are kept until it changes.
  uint64_t menu_version = 0;
  std::vector<Order> open_tickets;
  std::optional<Order> ticket_on_counter;
  Cart cart;
  std::optional<PickerState> picker;
  std::string order_type = std::string(order_type_takeaway);
  std::optional<uint64_t> table_id;
  std::optional<uint64_t> category_filter;
  std::optional<Toast> toast;
  bool busy = false;
  Tab tab = Tab::menu;
  bool clear_cash_input = false;
  bool clear_password_input = false;
  std::optional<RememberedRestaurant> remembered_restaurant;
  Palette applied_palette;
  std::string device_id;
  PhotoCache photos;
  // The dishes the menu pane shows (with the dish names folded for the search), kept between
  // frames and keystrokes. A cache that the screens (which see PosApp read-only) refresh as they
  // draw.
  mutable ShownDishes shown_dishes;
  // Where the dish grid is scrolled to, kept only while the menu pane stays on screen: another tab,
  // a sign-out or an ended session forgets it. A new search or category starts at the top too: the
  // first hits would otherwise sit above a grid still scrolled to where the last list was read.
  vexa::ScrollHandle dish_grid_scroll;
  InputHandle server_input;
  InputHandle email_input;
  InputHandle password_input;
  InputHandle search_input;
  InputHandle opening_float_input;
  InputHandle counted_cash_input;
  InputHandle cash_input;
  std::vector<vexa::Subscription> input_subscriptions;

  // The life of the current session (or of the signed-out state before it).
  std::shared_ptr<SessionLife> session_life = std::make_shared<SessionLife>();
  PhotoQueueState photo_queue;
  // Payment keys awaiting confirmation, the order being sent and the drawer's history
  // (orders.cpp, shift.cpp).
  ActionGuards guards;

  // Reads the settings file, presets the server, applies the remembered or default palette, loads
  // the remembered cover and logo from the disk cache, makes the inputs and a device id.
  static PosApp create(vexa::Window& window, vexa::Context<PosApp>& cx);

  // The root render of the till window: the sign-in screen or the main screen (defined with the
  // screens).
  vexa::AnyElement render(vexa::Window& window, vexa::Context<PosApp>& cx);

  // Back to the sign-in screen with an optional notice. Does not redraw.
  void end_session(std::optional<Toast> notice);
  // Ends the life of the current session: its late results are dropped from now on (a running
  // request's arrival still takes `busy` down). Photo downloads are not among them.
  void end_session_life();

  // The dishes or categories of `bootstrap` changed, or it was replaced or dropped.
  void menu_changed() { ++menu_version; }
  // A menu from the server replaces `bootstrap`, with its dish names folded by the job that read it.
  void menu_arrived(Bootstrap menu, FoldedDishNames folded_names);

  // "{money} {currency}" with the restaurant's decimals; 3 decimals and no code before sign-in.
  std::string format_price(int64_t amount) const;

  // ---- sign-in, refresh, theme, photos (session_actions.cpp, photo_queue.cpp) ----
  void submit_sign_in(vexa::Context<PosApp>& cx);
  void refresh_tickets(vexa::Context<PosApp>& cx);
  // Puts the bootstrap restaurant's palette into effect when it differs from the applied one.
  void apply_restaurant_theme(vexa::App& app);
  void queue_photos(vexa::Context<PosApp>& cx);

  // ---- orders, payments and the drawer shift (defined with those actions) ----
  void send_to_kitchen(vexa::Context<PosApp>& cx);
  void pay(std::string method, std::optional<int64_t> tendered, vexa::Context<PosApp>& cx);
  void settle_with_cash(vexa::Context<PosApp>& cx);
  void settle_ticket(Order order, vexa::Context<PosApp>& cx);
  void start_open_shift(vexa::Context<PosApp>& cx);
  void start_close_shift(vexa::Context<PosApp>& cx);
  void load_current_shift(vexa::Context<PosApp>& cx);
  void apply_current_shift(std::optional<Shift> shift);
};

// The Enter subscription of the e-mail and password inputs.
void sign_in_on_enter(PosApp& app, const vexa::kit::InputEvent& event, vexa::Context<PosApp>& cx);

}  // namespace sorvane

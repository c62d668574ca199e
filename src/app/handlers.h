// The handlers behind the screens' controls. A screen attaches, when it builds an element, the
// click listener that one of the functions below returns: it holds a weak handle of `PosApp` and
// the values captured at build time, and once the till window is gone a click does nothing.
// What each click does lives in `controls`, so it can be run without a click.
//
// Handlers hold no logic of their own beyond choosing a rule or an action; none checks `busy`
// (the actions do). A handler that changes `PosApp` itself asks for the redraw; one that only
// starts an action leaves that to the action.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "api/records.h"
#include "app/pos_app.h"
#include "vexa/div.h"

namespace sorvane {

using PosHandle = vexa::WeakEntity<PosApp>;

// A click listener that runs fn(PosApp&, Context<PosApp>&) inside an update of `PosApp`, or
// nothing once the till window is gone. Also for the rail's refresh and sign-out.
template <class F>
vexa::ClickHandler on_pos(PosHandle pos, F fn) {
  return [pos = std::move(pos), fn = std::move(fn)](const vexa::ClickEvent&, vexa::Window&, vexa::App& app) mutable {
    (void)pos.update(app, [&](PosApp& self, vexa::Context<PosApp>& cx) { fn(self, cx); });
  };
}

namespace controls {

// Opens the modifier picker for a dish with modifier groups, else adds a line of one. Refused
// while the cart is frozen (an order on its way to the kitchen, or a ticket on the counter).
void dish_tapped(PosApp& app, const MenuItem& dish, vexa::Context<PosApp>& cx);
void close_picker(PosApp& app, vexa::Context<PosApp>& cx);
// Takes the picker out and adds its line; while the cart is frozen the picker stays open.
void add_picked_line(PosApp& app, vexa::Context<PosApp>& cx);
void toggle_modifier_clicked(PosApp& app, uint64_t group_id, uint64_t modifier_id, vexa::Context<PosApp>& cx);
// Menu only switches; Tickets also refreshes the open tickets, Drawer reloads the shift quietly.
void rail_tab(PosApp& app, Tab tab, vexa::Context<PosApp>& cx);
void select_category(PosApp& app, uint64_t category_id, vexa::Context<PosApp>& cx);
void reset_menu_filter(PosApp& app, vexa::Context<PosApp>& cx);
void set_order_type(PosApp& app, std::string_view order_type, vexa::Context<PosApp>& cx);
void select_table(PosApp& app, uint64_t table_id, vexa::Context<PosApp>& cx);
// The line steppers and "Clear", refused while the cart is frozen.
void decrement_line_clicked(PosApp& app, std::string_view key, vexa::Context<PosApp>& cx);
void increment_line_clicked(PosApp& app, std::string_view key, vexa::Context<PosApp>& cx);
void clear_cart(PosApp& app, vexa::Context<PosApp>& cx);
// Leaves the order on the counter unpaid (it stays open on the server and in the ticket list).
void start_new_sale(PosApp& app, vexa::Context<PosApp>& cx);
void dismiss_toast(PosApp& app, vexa::Context<PosApp>& cx);

}  // namespace controls

// ---- the menu pane and the modifier picker ----
vexa::ClickHandler dish_tapped(PosHandle pos, MenuItem dish);
vexa::ClickHandler close_picker(PosHandle pos);   // "pick-close"
vexa::ClickHandler cancel_picker(PosHandle pos);  // "pick-cancel"
vexa::ClickHandler add_picked_line(PosHandle pos);  // "pick-add"
vexa::ClickHandler toggle_modifier_clicked(PosHandle pos, uint64_t group_id, uint64_t modifier_id);
vexa::ClickHandler select_category(PosHandle pos, uint64_t category_id);
vexa::ClickHandler reset_menu_filter(PosHandle pos);  // "category-all"

// ---- the rail and top bar ----
vexa::ClickHandler rail_tab(PosHandle pos, Tab tab);  // "rail-menu", "rail-tickets", "rail-drawer", "drawer-chip"

// ---- the order panel ----
vexa::ClickHandler set_order_type(PosHandle pos, std::string order_type);  // "type-takeaway", "type-dine-in"
vexa::ClickHandler select_table(PosHandle pos, uint64_t table_id);
vexa::ClickHandler decrement_line_clicked(PosHandle pos, std::string key);
vexa::ClickHandler increment_line_clicked(PosHandle pos, std::string key);
vexa::ClickHandler clear_cart(PosHandle pos);               // "clear-order"
vexa::ClickHandler send_to_kitchen_clicked(PosHandle pos);  // "place-order"
vexa::ClickHandler pay_quick_cash(PosHandle pos, int64_t amount);
vexa::ClickHandler pay_exact_cash(PosHandle pos);    // "cash-exact"
vexa::ClickHandler pay_cash_clicked(PosHandle pos);  // "pay-cash"
vexa::ClickHandler pay_card_clicked(PosHandle pos);  // "pay-card"
vexa::ClickHandler start_new_sale(PosHandle pos);    // "new-sale"

// ---- the tickets and drawer panes, notices, sign-in ----
vexa::ClickHandler settle_clicked(PosHandle pos, Order order);
vexa::ClickHandler tickets_refresh_clicked(PosHandle pos);  // "tickets-refresh"
vexa::ClickHandler open_shift_clicked(PosHandle pos);       // "open-shift"
vexa::ClickHandler close_shift_clicked(PosHandle pos);      // "close-shift"
vexa::ClickHandler dismiss_toast(PosHandle pos);            // "toast-close"
vexa::ClickHandler sign_in_clicked(PosHandle pos);          // "sign-in"

// The dish card's easing: 1 - (1 - t)^5, fast at first and settling gently.
float ease_out_quint(float t);

}  // namespace sorvane

// The till's screens: the sign-in screen, and the main screen with its rail, header, panes, order
// panel, modifier picker and notice. Every screen is a pure function of `PosApp` rebuilt whole
// each frame; the only thing a screen does to the state is attach the handlers of handlers.h.
#pragma once

#include <string>

#include "app/handlers.h"
#include "app/pos_app.h"
#include "app/screens/builders.h"
#include "palette.h"
#include "vexa/div.h"

namespace sorvane {

// ---- widths of the main screen ----------------------------------------------------------------------

inline constexpr float rail_width = 88;
// The outer padding and the two gaps between the three columns (4 × 12 px).
inline constexpr float main_screen_spacing = 48;
inline constexpr float main_screen_gap = 12;
// Windows at least this wide get the wide right column.
inline constexpr float wide_panel_from = 1200;
inline constexpr float narrow_panel_width = 340;
inline constexpr float wide_panel_width = 400;
// Pane widths from which the header shows the staff member's name and the long drawer text.
inline constexpr float staff_name_from = 700;
inline constexpr float long_drawer_text_from = 900;
// A ticket card's width with its share of the grid's 16 px gap.
inline constexpr float ticket_column_width = 316;
// The ticket grid's gap, and the pane's padding that the grid does not get (4 px each side).
inline constexpr float ticket_grid_gap = 16;
inline constexpr float ticket_grid_padding = 8;
// Every ticket card has this height, so the grid builds only the rows in view.
inline constexpr float ticket_card_height = 236;
// The staff chip's widest size: the name and role from the account are cut inside it.
inline constexpr float staff_chip_max_width = 240;
// The drawer chip's status dot.
inline constexpr float drawer_chip_dot = 8;

float panel_width_for(float window_width);
float pane_width_for(float window_width);

// ---- one frame ----------------------------------------------------------------------------------------

// What every piece of the main screen reads in one frame: the state, the signed-in bootstrap, the
// palette resolved once for the frame, the theme's status colours, the widths, and the handle
// and context through which pieces attach handlers.
struct ScreenFrame {
  const PosApp& app;
  const Bootstrap& bootstrap;
  const ResolvedPalette& palette;
  StatusColors status;
  float window_width = 0;
  float panel_width = 0;
  float pane_width = 0;
  PosHandle handle;
  vexa::Window& window;
  vexa::Context<PosApp>& cx;
};

// ---- screens --------------------------------------------------------------------------------------------

// The sign-in screen: the brand or the remembered restaurant beside the sign-in form.
vexa::AnyElement render_sign_in(const PosApp& app, const ResolvedPalette& palette, vexa::Window& window,
                                vexa::Context<PosApp>& cx);

// The main screen: rail, centre column (header, chosen pane, notice) and the right column.
vexa::AnyElement render_main_screen(const PosApp& app, const Bootstrap& bootstrap, const ResolvedPalette& palette,
                                    float window_width, vexa::Window& window, vexa::Context<PosApp>& cx);

// The centre panes of the Tickets and Drawer tabs.
vexa::AnyElement render_tickets_pane(const ScreenFrame& frame);
vexa::AnyElement render_drawer_pane(const ScreenFrame& frame);

// Whether an unsent order on the counter (no ticket on it, the cart has lines) holds back settling
// any ticket.
bool must_clear_counter(const PosApp& app);
// Whether a ticket's card offers its settle button: not while the counter must be cleared (the
// pane's `must_clear_counter` of this frame), while busy, nor for the ticket already on the counter.
// The button and the grid's stops both ask it.
bool ticket_settles(const PosApp& app, const Order& order, bool must_clear_counter);
// One open ticket's card, `ticket_card_height` high, with "settle-{id}", given the pane's
// `must_clear_counter`. Built for the rows of the grid in view, after the pane's frame: it resolves
// what it draws with.
vexa::AnyElement render_ticket_card(const PosApp& app, const Order& order, bool must_clear_counter, float card_width,
                                    const PosHandle& handle, vexa::App& cx);

// From this many minutes of waiting a ticket's age chip takes the warning colours.
inline constexpr int64_t long_wait_minutes = 20;
// floor((pane + 8) / 316) equal columns of ticket cards, at least 1; and a card's width in them.
uint16_t ticket_columns(float pane_width);
float ticket_card_width(float pane_width);
// How many of `items` thumbnails a card `card_width` wide shows: at most five, fewer when they
// and the "+n" tile for the rest would not fit.
size_t ticket_thumbs_shown(size_t items, float card_width);
// Appends to `row` a 44 px thumbnail for each of the first `shown` items.
void render_ticket_thumbs(vexa::Div& row, const std::vector<OrderItem>& items, const PosApp& app,
                          const ResolvedPalette& palette, size_t shown, vexa::App& cx);
// "ticket-age-{id}": the clock chip with the item count and age, in the warning colours from
// `long_wait_minutes` on.
vexa::Div ticket_age_chip(const Order& order, const ResolvedPalette& palette, const StatusColors& status);
// The card's "{quantity} × {name}" list of the ticket's dishes: two lines at most, a cut list
// ending with an ellipsis.
vexa::Div ticket_item_previews(const Order& order, const ResolvedPalette& palette);

// ---- the menu, the right column and the notice --------------------------------------------------------
// Built in menu_pane.cpp, order_panel.cpp and picker.cpp.

// The Menu tab's centre pane: heading with the dish count, search box, category chips and the dish
// grid, laid out for `frame.pane_width`.
vexa::AnyElement render_menu_pane(const ScreenFrame& frame);
// The right column while no picker is open: the cart or the ticket on the counter with its
// payment controls; sizes itself from `frame.panel_width`.
vexa::AnyElement render_order_panel(const ScreenFrame& frame);
// The right column while a dish's modifiers are being chosen, `frame.panel_width` wide.
vexa::AnyElement render_modifier_picker(const ScreenFrame& frame, const PickerState& picker);
// The notice over the bottom of the centre column (absolutely placed by itself); the text it
// shows goes through `shown_text`.
vexa::AnyElement render_notice(const ScreenFrame& frame, const Toast& toast);

}  // namespace sorvane

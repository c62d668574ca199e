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

// One open ticket's card; "settle-{id}" is held back while `must_clear_counter` (no ticket on the
// counter and the cart has lines), while busy, and for the ticket already on the counter.
vexa::AnyElement render_ticket_card(const ScreenFrame& frame, const Order& order, bool must_clear_counter);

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

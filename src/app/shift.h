// The cash-drawer shift: opening it with the float, closing it with the counted cash, and the quiet
// reload of the current shift. The only drawer state is the shift in `PosApp`'s bootstrap, which
// after any of these holds an open shift or none.
//
// The actions are members of `PosApp` (start_open_shift, start_close_shift, load_current_shift,
// apply_current_shift); they are defined in shift.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_error.h"
#include "api/records.h"
#include "app/pos_app.h"

namespace sorvane {

inline constexpr std::string_view shift_opened_text = "Shift opened. Cash may be taken.";
inline constexpr std::string_view drawer_balances_text = "Shift closed. The drawer balances.";

// The amount typed into `input` as canonical money text (with 2 decimals, a typed 5 gives 5.00).
// Unreadable (blank included): the error notice "Type the amount as a number with up to {}
// decimals.", a redraw, and none; the input keeps its text.
std::optional<std::string> read_amount_input(PosApp& app, const InputHandle& input, vexa::Context<PosApp>& cx);

void on_shift_opened(PosApp& app, std::expected<Shift, ApiError> result, vexa::Context<PosApp>& cx);
void on_shift_closed(PosApp& app, std::expected<Shift, ApiError> result, vexa::Context<PosApp>& cx);

// What a quiet reload knew when it started, so that its answer can tell whether it is still news.
struct ShiftReload {
  std::shared_ptr<SessionLife> life;
  uint64_t started = 0;        // the drawer clock when it started
  std::optional<Shift> seen;   // the drawer state then
};

// Ticks the drawer clock for a reload about to start and notes what it sees.
ShiftReload begin_shift_reload(PosApp& app);

// The answer of a quiet reload. Applied only while the session it started in lasts and nothing
// newer replaced the drawer state since it started: no open or close answer, no reload started
// after it, and no other change (a fresh bootstrap) that the drawer's history cannot explain.
void on_current_shift(PosApp& app, const ShiftReload& reload, std::optional<Shift> shift,
                      vexa::Context<PosApp>& cx);

// Records that the drawer state was replaced from outside this module (a fresh bootstrap), so
// quiet reloads started before it are dropped.
void note_drawer_replaced(PosApp& app);

}  // namespace sorvane

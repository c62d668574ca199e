// The cash-drawer shift: open, close and the quiet reload.
#include "app/shift.h"

#include <fmt/format.h>

#include <utility>

#include "app/orders.h"
#include "app/request_runner.h"
#include "money.h"
#include "vexa-kit/input.h"

namespace sorvane {

namespace {

constexpr std::string_view open_status = "open";

// Unwraps the server's envelope: an error passes through unchanged, otherwise only its shift is
// kept.
std::expected<Shift, ApiError> shift_of(std::expected<ShiftEnvelope, ApiError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->shift);
}

}  // namespace

std::optional<std::string> read_amount_input(PosApp& app, const InputHandle& input, vexa::Context<PosApp>& cx) {
  uint32_t decimals = currency_decimals(app);
  if (auto amount = parse_money(input.read(cx.app()).value(), decimals)) return format_money(*amount, decimals);
  app.toast = Toast::error(fmt::format("Type the amount as a number with up to {} decimals.", decimals));
  cx.notify();
  return std::nullopt;
}

// Takes a fresh clock tick, later than the start stamp of every reload already begun, so
// on_current_shift drops their answers.
void note_drawer_replaced(PosApp& app) {
  DrawerWatch& watch = app.guards.drawer;
  watch.last_replaced = ++watch.clock;
}

// ---- open and close ---------------------------------------------------------------------------------

void PosApp::start_open_shift(vexa::Context<PosApp>& cx) {
  auto clone = session_for_request(*this);
  if (!clone) return;
  // The amount is read before the busy state begins, so a typing mistake leaves only the error
  // notice and no request.
  auto amount = read_amount_input(*this, opening_float_input, cx);
  if (!amount || !begin_busy_request(*this, cx)) return;
  // The closure owns its session copy and the amount text, so it needs nothing from PosApp while
  // the call runs.
  run_request(*this, cx,
              [session = std::move(*clone), amount = std::move(*amount)] { return shift_of(session.open_shift(amount)); },
              on_shift_opened);
}

void PosApp::start_close_shift(vexa::Context<PosApp>& cx) {
  auto clone = session_for_request(*this);
  if (!clone) return;
  auto amount = read_amount_input(*this, counted_cash_input, cx);
  if (!amount || !begin_busy_request(*this, cx)) return;
  run_request(*this, cx,
              [session = std::move(*clone), amount = std::move(*amount)] { return shift_of(session.close_shift(amount)); },
              on_shift_closed);
}

void on_shift_opened(PosApp& app, std::expected<Shift, ApiError> result, vexa::Context<PosApp>& cx) {
  apply_standard_result(app, std::move(result), cx, [&](Shift shift) {
    app.toast = Toast::success(std::string(shift_opened_text));
    // The drawer is stamped as replaced before the new shift is stored, so a quiet reload that
    // began earlier cannot overwrite it.
    note_drawer_replaced(app);
    app.apply_current_shift(std::move(shift));
    app.tab = Tab::menu;
  });
}

void on_shift_closed(PosApp& app, std::expected<Shift, ApiError> result, vexa::Context<PosApp>& cx) {
  apply_standard_result(app, std::move(result), cx, [&](Shift shift) {
    // A close answer without a difference counts as balanced.
    int64_t difference = shift.cash_difference.value_or(0);
    if (difference != 0) {
      // The difference without its sign; the most negative amount has no positive twin, so it
      // is shown one unit smaller rather than wrapping round.
      int64_t size = difference < 0 ? saturating_mul(difference, -1) : difference;
      // A negative difference means short: -500 gives "short" with a size of 500 passed to
      // format_price.
      app.toast = Toast::error(fmt::format("Shift closed. The drawer is {} by {}.", difference < 0 ? "short" : "over",
                                           app.format_price(size)));
    } else {
      app.toast = Toast::success(std::string(drawer_balances_text));
    }
    note_drawer_replaced(app);
    app.apply_current_shift(std::nullopt);
  });
}

// ---- the quiet reload -------------------------------------------------------------------------------

void PosApp::load_current_shift(vexa::Context<PosApp>& cx) {
  auto clone = session_for_request(*this);
  if (!clone) return;
  // The stamp and snapshot are taken before the request is spawned, so later drawer changes are
  // measured against this moment.
  ShiftReload reload = begin_shift_reload(*this);
  cx.spawn([session = std::move(*clone), reload = std::move(reload)](
               vexa::WeakEntity<PosApp> weak, vexa::AsyncApp acx) mutable -> vexa::Task<void> {
      // Named locals, not temporaries of the co_await expression: GCC 12 may destroy those twice.
      auto fetch = [session = std::move(session)]() mutable {
        auto job = [&] { return session.fetch_current_shift(); };
        return run_guarded(job);
      };
      auto task = acx.background_executor().spawn_with_priority(request_priority, std::move(fetch));
      std::expected<CurrentShift, ApiError> answer = co_await std::move(task);
      // Nobody asked for this reload: a failure, an ended session included, is no news.
      if (!answer) co_return;
      (void)weak.update(acx, [&](PosApp& self, vexa::Context<PosApp>& ucx) {
        on_current_shift(self, reload, std::move(answer->shift), ucx);
      });
    }).detach();
}

ShiftReload begin_shift_reload(PosApp& app) {
  DrawerWatch& watch = app.guards.drawer;
  // The pre-increment makes each start stamp unique and larger than all earlier stamps; without a
  // bootstrap the snapshot is no shift.
  return ShiftReload{app.session_life, ++watch.clock, app.bootstrap ? app.bootstrap->shift : std::nullopt};
}

void on_current_shift(PosApp& app, const ShiftReload& reload, std::optional<Shift> shift,
                      vexa::Context<PosApp>& cx) {
  // An answer from an ended or replaced session, or one arriving with no bootstrap to write into,
  // is dropped.
  if (app.session_life != reload.life || !app.bootstrap) return;
  DrawerWatch& watch = app.guards.drawer;
  // An open or close answer landed after this reload began, so this answer may be older than it.
  if (watch.last_replaced > reload.started) return;
  // A later-started reload was already applied; for example, with reloads started at stamps 3 and
  // 5 and 5 applied first, the answer of 3 is dropped.
  if (watch.last_reload_started > reload.started) return;
  // Since it started, only earlier reloads may have changed the drawer; anything else means a
  // fresh bootstrap brought a state this answer may be older than.
  const std::optional<Shift>& expected = watch.last_reload_applied > reload.started ? watch.last_reload_value : reload.seen;
  // The drawer differs from what the reload history predicts, so something else changed it since
  // this reload began.
  if (app.bootstrap->shift != expected) return;

  app.apply_current_shift(std::move(shift));
  watch.last_reload_applied = ++watch.clock;
  watch.last_reload_started = reload.started;
  // Stored after apply_current_shift, so it is the filtered value: an answer whose shift is not
  // open is recorded as no shift.
  watch.last_reload_value = app.bootstrap->shift;
  cx.notify();
}

void PosApp::apply_current_shift(std::optional<Shift> shift) {
  if (!bootstrap) return;
  // Any status other than open, or no shift at all, clears the drawer; without a bootstrap nothing
  // changes.
  if (shift && shift->status == open_status) {
    bootstrap->shift = std::move(shift);
  } else {
    bootstrap->shift.reset();
  }
}

}  // namespace sorvane

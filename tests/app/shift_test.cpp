// The cash-drawer shift: what each open and close answer does to the notice, the drawer and the
// pane; how typed amounts are read; and when a quiet reload of the current shift may change the
// drawer.
#include <gtest/gtest.h>

#include <limits>

#include "till_fixture.h"

namespace sorvane {
namespace {

using testing::TillTest;

// Builds a Shift that differs only in status and difference, so rows can compare whole Shift
// values. The fixed 2000 matches the cents read from a typed 20.00 float, as the check further
// down expects.
Shift shift(std::string status, std::optional<int64_t> difference = std::nullopt) {
  return Shift{std::move(status), 2000, 2500, difference};
}

// ---- answers ------------------------------------------------------------------------------------------

struct AnswerRow {
  const char* name;
  bool close;  // on_shift_closed, else on_shift_opened
  // Either the Shift the server returned or the ApiError the call failed with, passed unchanged to
  // the handler.
  std::expected<Shift, ApiError> answer;
  // The notice expected after the answer. Every close row sets it from the difference: negative is
  // short, positive is over, and zero or absent balances.
  Toast notice;
  std::optional<Shift> drawer;  // the drawer afterwards
  // The pane expected afterwards. Only a successful open moves to the menu; every other row stays
  // on the drawer.
  Tab tab;
};

// An open keeps the returned shift only when its status is exactly "open". "Open" and "open "
// still show success and go to the menu, but leave no drawer. A successful close always empties
// the drawer, whatever status it carries. Failures keep the earlier drawer.
TEST_F(TillTest, ShiftAnswersSetTheNoticeTheDrawerAndThePane) {
  sign_in();
  // Restored before every row, so the failing rows can expect the drawer to be left exactly as it
  // was.
  const std::optional<Shift> before = shift("open");
  // The expected notice shows 9223372036854775807 cents, the int64 maximum, which is one cent
  // under this value's magnitude because the minimum has no positive counterpart.
  const int64_t most_negative = std::numeric_limits<int64_t>::min();
  const std::vector<AnswerRow> rows = {
      {"opened", false, shift("open"), Toast::success("Shift opened. Cash may be taken."), shift("open"), Tab::menu},
      {"opened, another status", false, shift("Open"), Toast::success("Shift opened. Cash may be taken."),
       std::nullopt, Tab::menu},
      {"opened, padded status", false, shift("open "), Toast::success("Shift opened. Cash may be taken."),
       std::nullopt, Tab::menu},
      {"open refused", false, std::unexpected(ApiError::refused("A shift is already open.")),
       Toast::error("A shift is already open."), before, Tab::drawer},
      {"short", true, shift("closed", -1250), Toast::error("Shift closed. The drawer is short by 12.50 EUR."),
       std::nullopt, Tab::drawer},
      {"over", true, shift("closed", 300), Toast::error("Shift closed. The drawer is over by 3.00 EUR."),
       std::nullopt, Tab::drawer},
      {"balanced", true, shift("closed", 0), Toast::success("Shift closed. The drawer balances."), std::nullopt,
       Tab::drawer},
      {"no difference", true, shift("closed"), Toast::success("Shift closed. The drawer balances."), std::nullopt,
       Tab::drawer},
      {"closed but still open", true, shift("open", 0), Toast::success("Shift closed. The drawer balances."),
       std::nullopt, Tab::drawer},
      {"short by the most an amount can be", true, shift("closed", most_negative),
       Toast::error("Shift closed. The drawer is short by 92233720368547758.07 EUR."), std::nullopt, Tab::drawer},
      {"close failed", true, std::unexpected(ApiError::failed("The server could not be reached.")),
       Toast::error("The server could not be reached."), before, Tab::drawer},
  };
  // Each row starts from the same drawer, pane, busy flag and empty notice, so no row's result
  // leaks into the next.
  for (const AnswerRow& row : rows) {
    SCOPED_TRACE(row.name);
    act([&](PosApp& p, vexa::Context<PosApp>& cx) {
      p.bootstrap->shift = before;
      p.tab = Tab::drawer;
      // Set so the check below proves that every answer, success or failure, clears the busy flag.
      p.busy = true;
      p.toast.reset();
      if (row.close) {
        on_shift_closed(p, row.answer, cx);
      } else {
        on_shift_opened(p, row.answer, cx);
      }
    });
    EXPECT_FALSE(pos().busy);
    EXPECT_EQ(pos().toast, row.notice);
    EXPECT_EQ(pos().bootstrap->shift, row.drawer);
    EXPECT_EQ(pos().tab, row.tab);
  }

  // An ended session differs from the other failures: it drops the whole bootstrap, which signs
  // the till out, rather than keeping the drawer.
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { on_shift_closed(p, std::unexpected(ApiError::session_ended()), cx); });
  EXPECT_FALSE(pos().bootstrap.has_value());
  EXPECT_EQ(pos().toast, Toast::error("Your session ended. Sign in again."));

  // Signed out, an answer still shows its notice but has no drawer to change.
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { on_shift_opened(p, shift("open"), cx); });
  // The bootstrap stays absent, so the answer only sets the notice and has no drawer to update.
  EXPECT_EQ(pos().toast, Toast::success("Shift opened. Cash may be taken."));
  EXPECT_FALSE(pos().bootstrap.has_value());
}

// ---- typed amounts ------------------------------------------------------------------------------------

TEST_F(TillTest, OpeningAndClosingSendTheTypedAmountAsMoneyText) {
  sign_in();
  ASSERT_FALSE(pos().bootstrap->shift.has_value());
  // Three decimals are refused when clicked, and no request goes out.
  set_text(pos().opening_float_input, "20.005");
  click(open_shift_clicked(handle()));
  run();
  EXPECT_EQ(pos().toast, Toast::error("Type the amount as a number with up to 2 decimals."));
  EXPECT_TRUE(received("POST", "/staff/api/shifts").empty());

  // Surrounding spaces are accepted, and the amount is sent reformatted as "20.00".
  set_text(pos().opening_float_input, " 20 ");
  // Starts on the drawer pane, so the move to the menu checked below comes from the open answer.
  click(rail_tab(handle(), Tab::drawer));
  click(open_shift_clicked(handle()));
  // Busy is set and the old notice is cleared on the click itself, before any request runs.
  EXPECT_TRUE(pos().busy);
  EXPECT_FALSE(pos().toast.has_value());
  run();
  auto opened = received("POST", "/staff/api/shifts");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(body_text(opened[0].body, "opening_cash"), "20.00");
  EXPECT_EQ(pos().toast, Toast::success("Shift opened. Cash may be taken."));
  EXPECT_EQ(pos().bootstrap->shift, (Shift{"open", 2000, 2000, std::nullopt}));
  EXPECT_EQ(pos().tab, Tab::menu);
  // The input keeps what was typed. Only the sent copy is normalised.
  EXPECT_EQ(text_of(pos().opening_float_input), " 20 ");

  // While busy: a good count starts nothing and says nothing, a bad one still shows its notice.
  act([](PosApp& p, vexa::Context<PosApp>&) { p.busy = true; });
  // A valid count, so any missing request below comes from the busy flag, not from validation.
  set_text(pos().counted_cash_input, "19.5");
  int before = notifies_;
  click(close_shift_clicked(handle()));
  run();
  // No redraw at all: the earlier success notice is still shown.
  EXPECT_EQ(notifies_, before);
  EXPECT_EQ(pos().toast, Toast::success("Shift opened. Cash may be taken."));
  EXPECT_TRUE(received("POST", "/staff/api/shifts/close").empty());
  // A blank count is checked on the click, even while busy, and its notice appears without running
  // anything.
  set_text(pos().counted_cash_input, "   ");
  click(close_shift_clicked(handle()));
  EXPECT_EQ(pos().toast, Toast::error("Type the amount as a number with up to 2 decimals."));
  act([](PosApp& p, vexa::Context<PosApp>&) { p.busy = false; });

  // "19.5" is sent as "19.50". Against the 20.00 float that leaves the 0.50 shortfall shown next.
  set_text(pos().counted_cash_input, "19.5");
  click(close_shift_clicked(handle()));
  run();
  auto closed = received("POST", "/staff/api/shifts/close");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(body_text(closed[0].body, "counted_cash"), "19.50");
  EXPECT_EQ(pos().toast, Toast::error("Shift closed. The drawer is short by 0.50 EUR."));
  EXPECT_FALSE(pos().bootstrap->shift.has_value());
  EXPECT_EQ(text_of(pos().counted_cash_input), "19.5");
}

// With no session, the open and close clicks do nothing, and the tab change neither reloads nor
// sends any request.
TEST_F(TillTest, AmountsWithoutASessionAreNotRead) {
  set_text(pos().opening_float_input, "abc");
  int before = notifies_;
  click(open_shift_clicked(handle()));
  click(close_shift_clicked(handle()));
  click(rail_tab(handle(), Tab::drawer));
  run();
  EXPECT_FALSE(pos().toast.has_value());
  // Exactly one redraw is expected, from the tab change alone.
  EXPECT_EQ(notifies_, before + 1) << "only the tab change redraws";
  EXPECT_TRUE(server_.requests().empty());
}

// ---- the quiet reload ---------------------------------------------------------------------------------

TEST_F(TillTest, ChoosingTheDrawerReloadsTheShiftQuietly) {
  sign_in();
  set_text(pos().opening_float_input, "50");
  click(open_shift_clicked(handle()));
  run();
  act([](PosApp& p, vexa::Context<PosApp>&) {
    p.bootstrap->shift.reset();  // as if another till's close had been seen
    p.toast = Toast::error("kept");
  });

  // Choosing the drawer starts a GET of the current shift without setting busy and without
  // touching the notice.
  click(rail_tab(handle(), Tab::drawer));
  EXPECT_FALSE(pos().busy);
  run();
  // Restored from the server, with the 50 float read back as 5000.
  EXPECT_EQ(pos().bootstrap->shift, (Shift{"open", 5000, 5000, std::nullopt}));
  EXPECT_EQ(pos().toast, Toast::error("kept"));
  EXPECT_EQ(pos().tab, Tab::drawer);

  // Failures are no news, an ended session included.
  server_.reset();
  // A server error and an unauthorised answer are handled the same way here. Even the 401 keeps
  // the session, the bootstrap and the notice.
  for (int status : {500, 401}) {
    server_.script("GET", "/staff/api/shifts/current", fake::Reply{.status = status, .body = "{}"});
    act([](PosApp& p, vexa::Context<PosApp>&) { p.bootstrap->shift.reset(); });
    click(rail_tab(handle(), Tab::drawer));
    run();
    EXPECT_TRUE(pos().session.has_value());
    ASSERT_TRUE(pos().bootstrap.has_value());
    EXPECT_FALSE(pos().bootstrap->shift.has_value());
    EXPECT_EQ(pos().toast, Toast::error("kept"));
    EXPECT_EQ(received("GET", "/staff/api/shifts/current").size(), 1u);
    // Clears the recorded requests, so each status is checked for exactly one GET.
    server_.reset();
  }
}

// The GET starts before the open answer arrives and is answered after it, and its empty result
// must not replace the opened shift.
TEST_F(TillTest, AReloadStartedBeforeAnOpenAnswerDoesNotUndoIt) {
  sign_in();
  ASSERT_FALSE(pos().bootstrap->shift.has_value());
  click(rail_tab(handle(), Tab::drawer));  // the restaurant has no shift yet
  act([](PosApp& p, vexa::Context<PosApp>& cx) { on_shift_opened(p, shift("open"), cx); });
  run();
  EXPECT_EQ(received("GET", "/staff/api/shifts/current").size(), 1u);
  EXPECT_EQ(pos().bootstrap->shift, shift("open"));
}

// begin_shift_reload returns a ShiftReload that on_current_shift checks before applying its value.
// An answer is dropped once a close answer, a new drawer value, a later reload's answer or another
// session has come in since it started.
TEST_F(TillTest, AReloadAnswerIsAppliedOnlyWhenNothingNewerCameIn) {
  sign_in();
  const std::optional<Shift> open = shift("open");
  const std::optional<Shift> later = Shift{"open", 2000, 9000, std::nullopt};
  auto reset = [&](std::optional<Shift> drawer) {
    act([&](PosApp& p, vexa::Context<PosApp>&) { p.bootstrap->shift = drawer; });
  };
  // act passes the lambda's result back, so each call yields a separate ShiftReload.
  auto start = [&] { return act([](PosApp& p, vexa::Context<PosApp>&) { return begin_shift_reload(p); }); };
  auto answer = [&](const ShiftReload& reload, std::optional<Shift> value) {
    act([&](PosApp& p, vexa::Context<PosApp>& cx) { on_current_shift(p, reload, value, cx); });
  };

  {
    SCOPED_TRACE("nothing in between");
    reset(std::nullopt);
    auto reload = start();
    answer(reload, open);
    EXPECT_EQ(pos().bootstrap->shift, open);
  }
  {
    SCOPED_TRACE("a close answer in between");
    reset(open);
    auto reload = start();
    act([](PosApp& p, vexa::Context<PosApp>& cx) { on_shift_closed(p, shift("closed", 0), cx); });
    answer(reload, open);
    EXPECT_FALSE(pos().bootstrap->shift.has_value());
  }
  {
    SCOPED_TRACE("a fresh bootstrap in between");
    reset(std::nullopt);
    auto reload = start();
    reset(later);
    answer(reload, std::nullopt);
    EXPECT_EQ(pos().bootstrap->shift, later);
  }
  {
    SCOPED_TRACE("a later reload answered first");
    reset(std::nullopt);
    auto first = start();
    auto second = start();
    answer(second, later);
    // The first reload is answered after the second, so it is dropped and the later value stays.
    answer(first, open);
    EXPECT_EQ(pos().bootstrap->shift, later);
  }
  {
    SCOPED_TRACE("an earlier reload answered first");
    reset(std::nullopt);
    auto first = start();
    auto second = start();
    answer(first, open);
    answer(second, later);
    // In order, both answers apply, and the second's value is what remains.
    EXPECT_EQ(pos().bootstrap->shift, later);
  }
  {
    SCOPED_TRACE("an answer that closes the drawer");
    reset(open);
    // A status other than "open" in a reload answer empties the drawer, just as it does for an
    // open answer.
    answer(start(), Shift{"closing", 0, 0, std::nullopt});
    EXPECT_FALSE(pos().bootstrap->shift.has_value());
  }
  {
    SCOPED_TRACE("another session");
    reset(std::nullopt);
    auto reload = start();
    // Signing out and back in makes the earlier reload stale, so its answer is ignored.
    click(on_pos(handle(), rail_sign_out));
    sign_in();
    reset(std::nullopt);
    answer(reload, open);
    EXPECT_FALSE(pos().bootstrap->shift.has_value());
  }
}

}  // namespace
}  // namespace sorvane

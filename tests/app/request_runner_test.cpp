// The request runner's start and result rules, seen through the open-tickets reload, and the
// guards the till adds: late results of an ended session and jobs that throw.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/request_runner.h"
#include "app/session_actions.h"
#include "app_fixture.h"
#include "vexa/log.h"

namespace sorvane {
namespace {

using testing::AppTest;

constexpr const char* two_orders =
    R"({"data":[{"id":7,"code":"A-7","total":900,"paid_amount":0,"amount_due":900},)"
    R"({"id":8,"code":"A-8","total":500,"paid_amount":500,"amount_due":0}]})";

class RequestRunnerTest : public AppTest {
 protected:
  void SetUp() override {
    serve_demo();
    open_till();
  }
  void refresh_tickets() {
    act([](PosApp& p, vexa::Context<PosApp>& cx) { p.refresh_tickets(cx); });
  }
  size_t order_requests() {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target == "/staff/api/orders";
    return n;
  }
};

TEST_F(RequestRunnerTest, OutcomesOfOneRequest) {
  enum class Start { signed_out, busy, normal };
  struct Case {
    const char* name;
    Start start;
    std::optional<fake::Reply> reply;
    bool signed_in_after;
    std::optional<Toast> toast;  // after the result
    int notifies;                // start and result together
    size_t open_tickets;
  };
  const Toast earlier = Toast::success("Earlier notice");
  const Case cases[] = {
      {"no session", Start::signed_out, std::nullopt, false, earlier, 0, 0},
      {"busy", Start::busy, std::nullopt, true, earlier, 0, 2},
      {"refused", Start::normal, fake::Reply{.status = 422, .body = R"({"message":"Kitchen closed."})"}, true,
       Toast::error("Kitchen closed."), 2, 2},
      {"failed", Start::normal, fake::Reply{.body = "{\"data\":"}, true, std::nullopt, 2, 2},
      {"session ended", Start::normal, fake::Reply{.status = 419}, false,
       Toast::error(std::string(session_ended_text)), 2, 0},
      {"success", Start::normal, fake::Reply{.body = two_orders}, true, std::nullopt, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    ASSERT_NO_FATAL_FAILURE(sign_in());
    // Two open tickets in the demo; something on the cart that no outcome may touch.
    ASSERT_EQ(pos().open_tickets.size(), 2u);
    act([&](PosApp& p, vexa::Context<PosApp>&) {
      p.cart.add_line(OrderLine::from_dish(p.bootstrap->items.front()));
      p.tab = Tab::tickets;
    });
    const std::string client_id = pos().cart.client_id;
    if (c.start == Start::signed_out) act([](PosApp& p, vexa::Context<PosApp>& cx) { rail_sign_out(p, cx); });
    if (c.start == Start::busy) act([](PosApp& p, vexa::Context<PosApp>&) { p.busy = true; });
    act([&](PosApp& p, vexa::Context<PosApp>&) { p.toast = earlier; });
    if (c.reply) server_.script("GET", "/staff/api/orders", *c.reply);
    const size_t requests_before = order_requests();
    notifies_ = 0;

    refresh_tickets();
    if (c.start == Start::normal) {
      EXPECT_TRUE(pos().busy);
      EXPECT_EQ(pos().toast, std::nullopt) << "the start clears the notice";
    }
    run();

    EXPECT_EQ(pos().busy, c.start == Start::busy);
    EXPECT_EQ(pos().bootstrap.has_value(), c.signed_in_after);
    if (std::string_view(c.name) != "failed") {
      EXPECT_EQ(pos().toast, c.toast);
    }
    EXPECT_EQ(notifies_, c.notifies);
    EXPECT_EQ(pos().open_tickets.size(), c.open_tickets);
    EXPECT_EQ(order_requests() - requests_before, c.start == Start::normal ? 1u : 0u);
    if (c.signed_in_after) {
      EXPECT_EQ(pos().cart.lines.size(), 1u);
      EXPECT_EQ(pos().cart.client_id, client_id);
      EXPECT_EQ(pos().tab, Tab::tickets);
    } else {
      EXPECT_TRUE(pos().cart.lines.empty());
      EXPECT_EQ(pos().tab, Tab::menu);
    }
    if (std::string_view(c.name) == "failed") {
      ASSERT_TRUE(pos().toast);
      EXPECT_EQ(pos().toast->kind, ToastKind::error);
      EXPECT_TRUE(pos().toast->text.starts_with("Unreadable answer from the server: ")) << pos().toast->text;
    }
    // The busy case's busy belongs to no request: nothing would take it down for the next case.
    act([](PosApp& p, vexa::Context<PosApp>& cx) {
      p.busy = false;
      rail_sign_out(p, cx);
    });
    run();
  }
}

TEST_F(RequestRunnerTest, AFailureIsShownAndNeverLogged) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // A secure connection to a server that speaks plain HTTP: the transport knows which check
  // failed, staff see one sentence, and the log is told nothing.
  act([&](PosApp& p, vexa::Context<PosApp>&) { p.session = ApiSession("https://127.0.0.1:" + std::to_string(server_.port())); });
  std::vector<std::string> logged;
  auto old_sink = vexa::log::set_sink([&](const vexa::log::Record& r) {
    logged.push_back(fmt::format("{} {}: {}", vexa::log::level_name(r.level), r.target, r.message));
  });
  const vexa::log::Level old_level = vexa::log::max_level();
  vexa::log::set_max_level(vexa::log::Level::trace);
  refresh_tickets();
  run();
  vexa::log::set_max_level(old_level);
  vexa::log::set_sink(std::move(old_sink));
  ASSERT_TRUE(pos().toast);
  EXPECT_EQ(pos().toast->kind, ToastKind::error);
  EXPECT_FALSE(pos().toast->text.empty());
  EXPECT_FALSE(pos().busy);
  EXPECT_TRUE(logged.empty()) << logged.front();
}

TEST_F(RequestRunnerTest, AThrowingJobBecomesAFailureAndBusyGoesDown) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  std::optional<std::expected<int, ApiError>> seen;
  act([&](PosApp& p, vexa::Context<PosApp>& cx) {
    ASSERT_TRUE(begin_busy_request(p, cx));
    run_request(
        p, cx, []() -> std::expected<int, ApiError> { throw std::runtime_error("disk on fire"); },
        [&](PosApp& app, std::expected<int, ApiError> result, vexa::Context<PosApp>& ucx) {
          seen = result;
          apply_standard_result(app, std::move(result), ucx, [](int) {});
        });
  });
  run();
  ASSERT_TRUE(seen);
  ASSERT_FALSE(*seen);
  EXPECT_EQ(seen->error().kind(), ApiError::Kind::Failed);
  EXPECT_EQ(seen->error().text(), "The till could not finish the request: disk on fire");
  EXPECT_FALSE(pos().busy);
  EXPECT_EQ(pos().toast, Toast::error("The till could not finish the request: disk on fire"));
  EXPECT_TRUE(pos().bootstrap);
}

TEST_F(RequestRunnerTest, LateResultsOfAnEndedSessionOnlyTakeBusyDown) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  server_.script("GET", "/staff/api/orders", fake::Reply{.body = two_orders});

  // Sign-out while a reload runs: busy stays up until the reload's answer arrives, so a sign-in with
  // every field filled does nothing meanwhile.
  refresh_tickets();
  act([](PosApp& p, vexa::Context<PosApp>& cx) { rail_sign_out(p, cx); });
  EXPECT_TRUE(pos().busy);
  fill_sign_in(server_.origin());
  act([](PosApp& p, vexa::Context<PosApp>& cx) { p.submit_sign_in(cx); });
  EXPECT_EQ(pos().toast, std::nullopt);

  // The answer takes busy down and changes nothing else: no session, no tickets, no notice.
  run();
  EXPECT_FALSE(pos().busy);
  EXPECT_FALSE(pos().session);
  EXPECT_FALSE(pos().bootstrap);
  EXPECT_TRUE(pos().open_tickets.empty());
  EXPECT_EQ(pos().toast, std::nullopt);
  size_t sign_ins = 0;
  for (const auto& r : server_.requests()) sign_ins += r.method == "POST" && r.target == "/staff/login";
  EXPECT_EQ(sign_ins, 1u) << "only the first sign-in reached the server";
}

// Real worker threads: a reload that outlives a sign-out.
class LateResultTest : public AppTest {
 protected:
  LateResultTest() : AppTest(vexa::headless::TestDispatcher::Mode::threaded) {}
};

TEST_F(LateResultTest, AReloadFromTheEndedSessionHoldsTheNextSignInUntilItLands) {
  serve_demo();
  open_till();
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_EQ(pos().open_tickets.size(), 2u);
  server_.script("GET", "/staff/api/orders",
                 fake::Reply{.body = two_orders, .stall_before_headers = std::chrono::milliseconds(400)});
  act([](PosApp& p, vexa::Context<PosApp>& cx) { p.refresh_tickets(cx); });
  act([](PosApp& p, vexa::Context<PosApp>& cx) { rail_sign_out(p, cx); });
  fill_sign_in(server_.origin());
  act([](PosApp& p, vexa::Context<PosApp>& cx) { p.submit_sign_in(cx); });
  run();
  EXPECT_FALSE(pos().busy);
  EXPECT_FALSE(pos().bootstrap) << "the late reload must not sign the till back in";
  EXPECT_TRUE(pos().open_tickets.empty()) << "the late reload (one owing order) must not land";

  // Once it has landed, the next sign-in goes through with the server's own tickets.
  act([](PosApp& p, vexa::Context<PosApp>& cx) { p.submit_sign_in(cx); });
  run();
  ASSERT_TRUE(pos().bootstrap);
  EXPECT_EQ(pos().open_tickets.size(), 2u);
  EXPECT_EQ(pos().toast, std::nullopt);
}

}  // namespace
}  // namespace sorvane

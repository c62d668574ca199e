// A signed-in till for the order, payment, drawer and handler tests: the application fixture with
// a demo restaurant the test can steer (cash limit, late payment answers), clicks through the
// screens' handlers, and readers of what the restaurant received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app_fixture.h"
#include "app/handlers.h"
#include "app/orders.h"
#include "app/session_actions.h"
#include "app/shift.h"

namespace sorvane::testing {

class TillTest : public AppTest {
 protected:
  TillTest() : demo_(std::make_shared<fake::DemoRestaurant>(fake::DemoAccount{demo_email, demo_password})) {
    server_.serve_demo(demo_);
  }

  void SetUp() override { open_till(); }

  // Signs in with a session whose calls give up after `timeout`, for answers that come too late.
  void sign_in_with_timeout(std::chrono::milliseconds timeout) {
    http::AgentConfig config;
    config.timeout = timeout;
    // The short timeouts the payment tests need can be too short for the sign-in's requests on a
    // machine that is busy with other builds: the set-up is tried a few times before it fails.
    auto signed_in = sign_in_job(ApiSession(server_.origin(), config), demo_email, demo_password, server_.origin());
    for (int again = 0; again < 4 && !signed_in; ++again) {
      signed_in = sign_in_job(ApiSession(server_.origin(), config), demo_email, demo_password, server_.origin());
    }
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error().text();
    act([&](PosApp& p, vexa::Context<PosApp>& cx) { on_signed_in(p, std::move(signed_in), cx); });
    run();
    ASSERT_TRUE(pos().bootstrap.has_value());
  }

  PosHandle handle() { return pos_.downgrade(); }
  // What a click on the control does, outside any update (as the framework calls it).
  void click(const vexa::ClickHandler& handler) { handler(vexa::ClickEvent{}, *test_.window(window_), app()); }

  // The open ticket with `code`, as the tickets pane would show it.
  Order ticket(std::string_view code) {
    for (const Order& order : pos().open_tickets) {
      if (order.code == code) return order;
    }
    ADD_FAILURE() << "no open ticket " << code;
    return Order{};
  }
  // Settles the open ticket with `code` as its card would.
  void settle(std::string_view code) { click(settle_clicked(handle(), ticket(code))); }
  const MenuItem& dish(uint64_t id) {
    for (const MenuItem& item : pos().bootstrap->items) {
      if (item.id == id) return item;
    }
    throw std::runtime_error("no such dish");
  }

  // Requests the restaurant received whose path starts with `prefix`, in order.
  std::vector<fake::LoggedRequest> received(std::string_view method, std::string_view prefix) {
    std::vector<fake::LoggedRequest> out;
    for (auto& request : server_.requests()) {
      if (request.method == method && request.target.starts_with(prefix)) out.push_back(request);
    }
    return out;
  }
  std::vector<fake::LoggedRequest> payments() { return received("POST", "/staff/api/orders/A-"); }

  // A string member of a request body written by the till, or none when the key is absent.
  static std::optional<std::string> body_text(const std::string& body, std::string_view key) {
    std::regex pattern("\"" + std::string(key) + "\": \"([^\"]*)\"");
    std::smatch match;
    if (!std::regex_search(body, match, pattern)) return std::nullopt;
    return match[1].str();
  }
  static bool body_has(const std::string& body, std::string_view key) {
    return body.find("\"" + std::string(key) + "\":") != std::string::npos;
  }

  // The order as the restaurant has it now (none when it no longer owes anything).
  std::optional<Order> server_order(std::string_view code) {
    auto open = pos().session->clone().fetch_open_orders();
    if (!open) ADD_FAILURE() << open.error().text();
    for (Order& order : open.value_or(std::vector<Order>{})) {
      if (order.code == code) return order;
    }
    return std::nullopt;
  }
  std::optional<Shift> server_shift() {
    auto current = pos().session->clone().fetch_current_shift();
    if (!current) ADD_FAILURE() << current.error().text();
    return current ? current->shift : std::nullopt;
  }

  std::shared_ptr<fake::DemoRestaurant> demo_;
};

}  // namespace sorvane::testing

// The main road through WinHTTP: sign in, bootstrap (gzip from the server), send an order, pay,
// open and close a shift and fetch photos, against the demo restaurant started by the CTest
// fixture. The fixture writes the server's port into the file this variable names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "http/agent.h"
#include "api/session.h"

namespace sorvane {
namespace {

// Gives back an empty string when the variable is unset, the file cannot be read, or its first
// value is not a positive number. SetUp then skips the test instead of failing it.
std::string demo_origin() {
  const char* file = std::getenv("SORVANE_FAKE_RESTAURANT_PORT_FILE");
  if (file == nullptr) return {};
  std::ifstream in(file);
  int port = 0;
  if (!(in >> port) || port <= 0) return {};
  return "http://127.0.0.1:" + std::to_string(port);
}

class WindowsMainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_ = demo_origin();
    if (origin_.empty()) GTEST_SKIP() << "no fake restaurant: run through CTest";
  }
  std::string origin_;
};

// The calls run in the order the server needs: sign in, then bootstrap, then a shift open before
// the order and its payments, then the shift closed, and sign-out last.
TEST_F(WindowsMainRoad, SignInOrderPayShiftAndPhotos) {
  ApiSession session(origin_);
  // The wrong password is tried on a separate session, so the session used below is left
  // untouched.
  auto wrong = ApiSession(origin_).sign_in("staff@demo.test", "nope");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), ApiError::refused("These credentials do not match our records."));

  auto signed_in = session.sign_in("staff@demo.test", "demo");
  ASSERT_TRUE(signed_in) << signed_in.error().text();
  auto boot = session.fetch_bootstrap();
  ASSERT_TRUE(boot) << boot.error().text();
  EXPECT_EQ(boot->restaurant.currency, "EUR");
  ASSERT_FALSE(boot->tables.empty());

  auto current = session.fetch_current_shift();
  ASSERT_TRUE(current);
  if (current->shift) {
    ASSERT_TRUE(session.close_shift("0.00"));  // a rerun against the same server
  }
  auto opened = session.open_shift("50.00");
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->shift.status, "open");

  OrderRequest request{"win-client-" + std::to_string(boot->orders.size()), "desktop-win", "dine_in",
                       boot->tables.front().id, {{101, 1, {}}, {402, 2, {12, 41}}}};
  auto order = session.send_order(request);
  ASSERT_TRUE(order) << order.error().text();
  // Amounts are in cents: 650 + (380 + 250 + 40) × 2 = 1,990.
  EXPECT_EQ(order->total, 650 + (380 + 250 + 40) * 2);

  auto paid = session.pay_order(*order, PaymentRequest{"cash", "win-pay-" + order->code, "50.00"});
  ASSERT_TRUE(paid) << paid.error().text();
  // "50.00" tendered is 5,000 cents, so the change due is 5,000 − 1,990 = 3,010.
  EXPECT_EQ(paid->change_due, 5000 - order->total);
  auto card = session.pay_order(boot->orders.back(), PaymentRequest{"card", "win-card-" + order->code, std::nullopt});
  ASSERT_TRUE(card) << card.error().text();

  auto closed = session.close_shift("60.00");
  ASSERT_TRUE(closed) << closed.error().text();
  // The expected difference counts 60.00 against the 50.00 float plus the cash order only, leaving
  // out the card payment: 6,000 − (5,000 + 1,990) = −990.
  EXPECT_EQ(closed->shift.cash_difference, 6000 - (5000 + order->total));

  for (const char* path : {"/photos/dish-101.jpg", "/photos/dish-102.png", "/photos/dish-103.webp",
                           "/photos/dish-104.gif", "/photos/dish-204.svg"}) {
    auto photo = session.fetch_photo(origin_ + path);
    ASSERT_TRUE(photo) << path << ": " << photo.error().text();
    EXPECT_FALSE(photo->bytes.empty());
    EXPECT_TRUE(photo->content_type && photo->content_type->starts_with("image/")) << path;
  }
  auto missing = session.fetch_photo(origin_ + "/photos/none.bmpx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ApiError::failed("Photo unavailable (404)."));

  session.sign_out();
  // After sign_out, a call that needs the session fails with session_ended instead of reaching the
  // server.
  auto after = session.fetch_bootstrap();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), ApiError::session_ended());
}

TEST_F(WindowsMainRoad, TransportFailuresAreTheAgentsOwnTexts) {
  http::Agent agent;
  http::Request refused;
  refused.url = "http://127.0.0.1:1/";
  auto answer = agent.send(refused);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, http::ErrorKind::connection_refused) << answer.error().text();

  http::Request injected;
  injected.url = origin_ + "/staff/login";
  // A CR LF inside a header value is refused as unsafe_request.
  injected.headers = {{"X-XSRF-TOKEN", "a\r\nX-Evil: 1"}};
  auto refused_header = agent.send(injected);
  ASSERT_FALSE(refused_header);
  EXPECT_EQ(refused_header.error().kind, http::ErrorKind::unsafe_request);
}

}  // namespace
}  // namespace sorvane

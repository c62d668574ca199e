// The demo face of the fake restaurant: a small, deterministic restaurant in memory speaking the
// staff API — session and XSRF cookies, bootstrap, orders, idempotent payments, shifts and photos.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace fake {

struct DemoAccount {
  std::string email = "staff@demo.test";
  std::string password = "demo";
};

// The standard face is the small restaurant the tests know; the large one has 60 tables, 40
// categories, 2,000 dishes and 300 open tickets, as a big restaurant's till meets them. The banquet
// face is the standard one with a third open ticket of the largest amounts a till shows (999999.99
// in all, partly paid) and a dish of that price, to see that their figures read whole.
enum class DemoFace { standard, large, banquet };

class DemoRestaurant {
 public:
  explicit DemoRestaurant(DemoAccount account = {}, DemoFace face = DemoFace::standard);
  ~DemoRestaurant();

  // Answers one request of the staff API; unknown paths get 404.
  void handle(const httplib::Request& req, httplib::Response& res);

  // The most one cash payment may take, as a legal cash limit would; the rest of the order stays
  // due and the change is counted from what was taken. None (the default): no limit.
  void set_cash_limit(std::optional<std::int64_t> limit);
  // Payments are booked at once but answered only after `delay`, so a till can give up waiting on
  // a payment the restaurant took.
  void delay_payment_answers(std::chrono::milliseconds delay);
  // Photos are answered only after `delay`, so a till can be closed with downloads in flight.
  void delay_photo_answers(std::chrono::milliseconds delay);
  // The restaurant's name in the bootstrap ("Harbour Kitchen" unless set), to see how a long one
  // is drawn.
  void set_name(std::string name);

  // The value of the XSRF-TOKEN cookie the demo hands out, as it appears in Set-Cookie.
  static std::string raw_xsrf_cookie_value();

 private:
  void answer(const httplib::Request& req, httplib::Response& res);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fake

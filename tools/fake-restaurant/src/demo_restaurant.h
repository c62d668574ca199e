// The demo face of the fake restaurant: a small, deterministic restaurant in memory speaking the
// staff API — session and XSRF cookies, bootstrap, orders, idempotent payments, shifts and photos.
#pragma once

#include <memory>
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

class DemoRestaurant {
 public:
  explicit DemoRestaurant(DemoAccount account = {});
  ~DemoRestaurant();

  // Answers one request of the staff API; unknown paths get 404.
  void handle(const httplib::Request& req, httplib::Response& res);

  // The value of the XSRF-TOKEN cookie the demo hands out, as it appears in Set-Cookie.
  static std::string raw_xsrf_cookie_value();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fake

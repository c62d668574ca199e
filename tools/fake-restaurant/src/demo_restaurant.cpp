/*
 * Gives DemoRestaurant an empty State held through state_, and its handle answers every request
 * with status 404.
 */
#include "demo_restaurant.h"

#include <httplib.h>

namespace fake {
struct DemoRestaurant::State {};
DemoRestaurant::DemoRestaurant(DemoAccount) : state_(std::make_unique<State>()) {}
DemoRestaurant::~DemoRestaurant() = default;
void DemoRestaurant::handle(const httplib::Request&, httplib::Response& res) { res.status = 404; }
std::string DemoRestaurant::raw_xsrf_cookie_value() { return ""; }
}  // namespace fake

// The cookie jar over Set-Cookie values a server chooses: each input line is stored as received
// from one of a few addresses, and the jar must never hand a request a cookie that breaks its
// framing, that has expired, that belongs to another host or path, or a header past its cap.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/agent.h"
#include "http/cookie_jar.h"

namespace {

const http::Url& address(std::size_t i) {
  static const http::Url addresses[] = {
      *http::parse_url("http://pos.example.test/staff/login"),
      *http::parse_url("https://a.b.example.co.uk/x/y?z"),
      *http::parse_url("http://127.0.0.1:8080/staff/api/orders"),
      *http::parse_url("http://[::1]/p/"),
      *http::parse_url("http://localhost/"),
      *http::parse_url("https://pos.example.test/"),
  };
  return addresses[i % std::size(addresses)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto start = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'800'000'000);
  auto now = start;
  http::CookieJar jar{[&] { return now; }};
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t from = data[0];
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    (void)http::parse_cookie_date(line);
    jar.store(address(from++), line);
  }
  // A day later some cookies have expired; none of those may be sent.
  for (auto later : {std::chrono::seconds(0), std::chrono::seconds(86'400)}) {
    now = start + later;
    for (std::size_t i = 0; i < 6; ++i) {
      const http::Url& to = address(i);
      for (const http::Cookie& c : jar.cookies_for(to)) {
        fuzz::check(!jar.expired(c), "an expired cookie sent", c.name);
        fuzz::check(c.host_only ? c.domain == to.host : http::domain_matches(to.host, c.domain),
                    "a cookie sent to another host", c.domain + " to " + to.host);
        fuzz::check(http::path_matches(to.path(), c.path), "a cookie sent to another path", c.path);
        fuzz::check(!c.secure || to.secure(), "a secure cookie sent over http", c.name);
      }
      std::string header = jar.header_for(to);
      fuzz::check(header.size() <= http::max_cookie_header_bytes, "a Cookie header past its cap");
      fuzz::check(http::header_is_safe("Cookie", header), "a Cookie header that breaks the framing", header);
    }
  }
  return 0;
}

// Address parsing and redirect resolution.
#include <gtest/gtest.h>

#include "http/agent.h"
#include "http/url.h"

namespace {

// Each text goes through parse_url and, when accepted, back out through to_string, so the table
// shows the normalising: scheme and host are lowercased, https's default port 443 and the fragment
// are dropped, an empty path becomes "/", and a space or the UTF-8 bytes of "é" in the path are
// percent-encoded in uppercase hex while an existing "%2F" stays as it is. Refused are schemes
// such as ftp, text with no scheme or no host, user information, ports 0 and 65536, a port with
// letters, a space in the host, and CR, LF or tab anywhere.
TEST(Url, ParsesAndNormalises) {
  struct Case {
    const char* text;
    const char* expected;  // to_string(), or nullptr when refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/staff/login", "http://127.0.0.1:8080/staff/login"},
      {"HTTPS://Example.TEST", "https://example.test/"},
      {"https://example.test:443/a?b=c#frag", "https://example.test/a?b=c"},
      {"http://example.test?q=1", "http://example.test/?q=1"},
      {"http://[::1]:9000/x", "http://[::1]:9000/x"},
      {"http://example.test/a b/é", "http://example.test/a%20b/%C3%A9"},
      {"http://example.test/%2F", "http://example.test/%2F"},
      {"ftp://example.test/", nullptr},
      {"example.test/staff", nullptr},
      {"http://", nullptr},
      {"http://user@example.test/", nullptr},
      {"http://example.test:0/", nullptr},
      {"http://example.test:65536/", nullptr},
      {"http://example.test:80x/", nullptr},
      {"http://exa mple.test/", nullptr},
      {"http://example.test/\r\nX-Evil: 1", nullptr},
      {"http://example.test/a\tb", nullptr},
  };
  for (const auto& c : cases) {
    auto url = http::parse_url(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.text;
    } else {
      // ASSERT rather than EXPECT, so a refused address stops the test before url-> reads an empty
      // optional.
      ASSERT_TRUE(url.has_value()) << c.text;
      EXPECT_EQ(url->to_string(), c.expected) << c.text;
    }
  }
  // The explicit length of 21 keeps the trailing NUL inside the string; built from a plain char
  // pointer, the text would end at the NUL and parse as a valid address.
  EXPECT_FALSE(http::parse_url(std::string("http://example.test/\0", 21)));
}

// The base's directory is /staff/api/, so "next" replaces only the last segment and "../" climbs
// to /staff/. Extra "../" segments stop at the root instead of failing. "//host" takes the base's
// https scheme, "?page=2" keeps the path but replaces the query, and an empty location gives back
// the base with its query.
TEST(Url, ResolvesLocations) {
  auto base = http::parse_url("https://pos.example.test/staff/api/orders?x=1");
  ASSERT_TRUE(base);
  struct Case {
    const char* location;
    const char* expected;
  };
  const Case cases[] = {
      {"http://other.test/x", "http://other.test/x"},
      {"//cdn.example.test/p.png", "https://cdn.example.test/p.png"},
      {"/staff/login", "https://pos.example.test/staff/login"},
      {"next", "https://pos.example.test/staff/api/next"},
      {"../login?a=b", "https://pos.example.test/staff/login?a=b"},
      {"./../../../../up", "https://pos.example.test/up"},
      {"?page=2", "https://pos.example.test/staff/api/orders?page=2"},
      {"", "https://pos.example.test/staff/api/orders?x=1"},
      {"/a/./b/../c/", "https://pos.example.test/a/c/"},
  };
  for (const auto& c : cases) {
    auto url = http::resolve_location(*base, c.location);
    ASSERT_TRUE(url.has_value()) << c.location;
    EXPECT_EQ(url->to_string(), c.expected) << c.location;
  }
  // CR LF in a location is refused, as is an embedded NUL (given its length of 4 explicitly) and a
  // scheme other than http or https.
  EXPECT_FALSE(http::resolve_location(*base, "/a\r\nSet-Cookie: x=1"));
  EXPECT_FALSE(http::resolve_location(*base, std::string("/a\0b", 4)));
  EXPECT_FALSE(http::resolve_location(*base, "javascript:alert(1)"));
}

// Origins compare scheme, host and port: an explicit :80 on http equals the default, so a and b
// match, while https or another host gives a different origin.
TEST(Url, OriginsDifferByHostPortAndScheme) {
  auto a = http::parse_url("http://127.0.0.1:80/x");
  auto b = http::parse_url("http://127.0.0.1/y");
  auto c = http::parse_url("https://127.0.0.1/x");
  auto d = http::parse_url("http://127.0.0.2/x");
  EXPECT_EQ(a->origin(), b->origin());
  EXPECT_NE(a->origin(), c->origin());
  EXPECT_NE(a->origin(), d->origin());
}

}  // namespace

namespace {

// home is the origin of the call's first address, passed apart from the hop's own address. 301,
// 302 and 303 turn the request into a GET, 307 keeps the method, and drops_token is set whenever
// the target leaves home. A 307 or 308 that would carry a POST to another origin is refused, with
// or without a body. Leaving https for http is refused as insecure. The refusal field is read only
// in rows whose to is nullptr.
TEST(Redirect, PlansEachHop) {
  const auto from = *http::parse_url("https://pos.test/staff/api/orders");
  const std::string home = from.origin();
  struct Case {
    int status;
    const char* location;
    const char* method;
    bool has_body;
    const char* to;  // nullptr: refused with `refusal`
    bool becomes_get;
    bool drops_token;
    http::ErrorKind refusal;
  };
  using K = http::ErrorKind;
  const Case cases[] = {
      {302, "/staff/login", "POST", true, "https://pos.test/staff/login", true, false, K::failed},
      {307, "next", "POST", true, "https://pos.test/staff/api/next", false, false, K::failed},
      {303, "https://cdn.test/x", "POST", true, "https://cdn.test/x", true, true, K::failed},
      {301, "//cdn.test/p.png", "GET", false, "https://cdn.test/p.png", true, true, K::failed},
      {307, "https://cdn.test/x", "GET", false, "https://cdn.test/x", false, true, K::failed},
      {307, "https://cdn.test/x", "POST", true, nullptr, false, false, K::cross_origin_redirect},
      {308, "https://pos.test:8443/x", "POST", false, nullptr, false, false, K::cross_origin_redirect},
      {302, "http://pos.test/staff/login", "GET", false, nullptr, false, false, K::insecure_redirect},
      {307, "http://pos.test/x", "POST", true, nullptr, false, false, K::insecure_redirect},
      {302, "ftp://pos.test/", "GET", false, nullptr, false, false, K::malformed_address},
  };
  for (const auto& c : cases) {
    auto step = http::plan_redirect(from, home, c.status, c.location, c.method, c.has_body);
    if (c.to == nullptr) {
      ASSERT_FALSE(step) << c.location;
      EXPECT_EQ(step.error(), c.refusal) << c.location;
      continue;
    }
    ASSERT_TRUE(step) << c.location;
    EXPECT_EQ(step->to.to_string(), c.to);
    EXPECT_EQ(step->becomes_get, c.becomes_get) << c.location;
    EXPECT_EQ(step->drops_token, c.drops_token) << c.location;
  }
  // From plain http, going secure is fine.
  const auto plain = *http::parse_url("http://pos.test/");
  // The opposite direction, from http up to https, is allowed.
  EXPECT_TRUE(http::plan_redirect(plain, plain.origin(), 301, "https://pos.test/", "GET", false));
}

// From plain http, an https target on the same host is an upgrade whatever its port or the case of
// its host name, and it keeps the token. Only 302 turns the POST into a GET here. Any other host,
// even a subdomain, or another port still on http, is refused as cross-origin.
TEST(Redirect, UpgradesToHttpsOnTheSameHost) {
  const auto from = *http::parse_url("http://pos.test/staff/api/orders");
  struct Case {
    const char* location;
    int status;
    bool allowed;
    bool upgrades;
  };
  const Case cases[] = {
      {"https://pos.test/staff/api/orders", 308, true, true},
      {"https://pos.test/staff/api/orders", 307, true, true},
      {"https://pos.test:8443/staff/api/orders", 307, true, true},
      {"https://POS.test/x", 302, true, true},
      {"https://cdn.pos.test/x", 307, false, false},  // another host, even one under this name
      {"https://other.test/x", 308, false, false},
      {"http://pos.test:8080/x", 307, false, false},  // another port, still plain http
  };
  for (const auto& c : cases) {
    auto step = http::plan_redirect(from, from.origin(), c.status, c.location, "POST", true);
    if (!c.allowed) {
      ASSERT_FALSE(step) << c.location;
      EXPECT_EQ(step.error(), http::ErrorKind::cross_origin_redirect) << c.location;
      continue;
    }
    ASSERT_TRUE(step) << c.location;
    EXPECT_EQ(step->upgrades, c.upgrades) << c.location;
    EXPECT_FALSE(step->drops_token) << c.location;
    EXPECT_EQ(step->becomes_get, c.status == 302) << c.location;
  }
  // Only the call's own server upgrades: a hop already away from it is judged as before.
  const auto away = *http::parse_url("http://cdn.test/p.png");
  // The hop starts at cdn.test while home stays pos.test, so going to https there is no upgrade,
  // and the token stays dropped.
  auto step = http::plan_redirect(away, from.origin(), 307, "https://cdn.test/p.png", "GET", false);
  ASSERT_TRUE(step);
  EXPECT_FALSE(step->upgrades);
  EXPECT_TRUE(step->drops_token);
  // And never back down to http.
  const auto secure = *http::parse_url("https://pos.test/x");
  auto down = http::plan_redirect(secure, secure.origin(), 307, "http://pos.test/x", "POST", true);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), http::ErrorKind::insecure_redirect);
}

}  // namespace

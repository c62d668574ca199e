// Address parsing and redirect resolution.
#include <gtest/gtest.h>

#include "url.h"

namespace {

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
      ASSERT_TRUE(url.has_value()) << c.text;
      EXPECT_EQ(url->to_string(), c.expected) << c.text;
    }
  }
  EXPECT_FALSE(http::parse_url(std::string("http://example.test/\0", 21)));
}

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
  EXPECT_FALSE(http::resolve_location(*base, "/a\r\nSet-Cookie: x=1"));
  EXPECT_FALSE(http::resolve_location(*base, std::string("/a\0b", 4)));
  EXPECT_FALSE(http::resolve_location(*base, "javascript:alert(1)"));
}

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

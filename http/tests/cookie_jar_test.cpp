// The cookie jar's storage, matching, expiry and order rules.
#include <gtest/gtest.h>

#include <optional>

#include "http/agent.h"
#include "http/cookie_jar.h"
#include "http/public_suffix.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

struct JarFixture : ::testing::Test {
  Clock::time_point now = Clock::time_point{} + std::chrono::seconds(1'800'000'000);
  http::CookieJar jar{[this] { return now; }};

  static http::Url url(const char* text) { return *http::parse_url(text); }
  std::vector<std::string> visit_names() const {
    std::vector<std::string> names;
    jar.visit([&](const http::Cookie& c) {
      names.push_back(c.domain + c.path + ":" + c.name + "=" + c.value);
      return true;
    });
    return names;
  }
};

TEST_F(JarFixture, MatchesHostDomainPathAndScheme) {
  const auto from = url("http://pos.example.test/staff/login");
  jar.store(from, "host=1");
  jar.store(from, "dom=2; Domain=.example.test; Path=/");
  jar.store(from, "api=3; Path=/staff/api");
  jar.store(from, "sec=4; Secure; Path=/");
  jar.store(from, "foreign=5; Domain=other.test");
  jar.store(from, "sibling=6; Domain=cdn.example.test");

  struct Case {
    const char* to;
    const char* header;
  };
  const Case cases[] = {
      {"http://pos.example.test/staff/login", "host=1; dom=2"},
      {"http://pos.example.test/staff/api/orders", "host=1; api=3; dom=2"},
      {"http://pos.example.test/staffroom", "dom=2"},
      {"http://pos.example.test/staff/apix", "host=1; dom=2"},
      {"https://pos.example.test/", "sec=4; dom=2"},
      {"http://example.test/staff/x", "dom=2"},
      {"http://a.pos.example.test/staff/x", "dom=2"},
      {"http://badexample.test/", ""},
      {"http://other.test/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(jar.header_for(url(c.to)), c.header) << c.to;
}

TEST_F(JarFixture, RefusesDomainsForIpAddressesAndControlBytes) {
  jar.store(url("http://127.0.0.1/"), "a=1; Domain=0.0.1");
  jar.store(url("http://127.0.0.1/"), "b=1; Domain=127.0.0.1");
  jar.store(url("http://127.0.0.1/"), "c=x\x01y");
  jar.store(url("http://127.0.0.1/"), "novalue");
  jar.store(url("http://127.0.0.1/"), "=empty-name");
  EXPECT_EQ(jar.header_for(url("http://127.0.0.1/")), "b=1");
  EXPECT_EQ(jar.header_for(url("http://10.0.0.1/")), "");
}

TEST_F(JarFixture, MaxAgeWinsOverExpiresAndPastExpiryDeletes) {
  const auto from = url("http://pos.test/");
  jar.store(from, "a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60");
  jar.store(from, "b=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT");
  jar.store(from, "c=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT");
  jar.store(from, "d=1");
  EXPECT_EQ(jar.header_for(from), "a=1; b=1; c=1; d=1");

  jar.store(from, "a=gone; Max-Age=0");
  jar.store(from, "c=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(jar.header_for(from), "b=1; d=1");
  EXPECT_EQ(visit_names().size(), 2u);
  // A date before the clock's first year deletes as surely as one in 1970.
  jar.store(from, "session=live; Path=/");
  jar.store(from, "session=gone; Path=/; Expires=Sat, 01 Jan 1620 00:00:00 GMT");
  EXPECT_EQ(jar.header_for(from), "b=1; d=1");
  EXPECT_EQ(visit_names().size(), 2u);

  now += 61s;
  EXPECT_EQ(jar.header_for(from), "d=1");
  std::vector<bool> expired;
  jar.visit([&](const http::Cookie& c) {
    expired.push_back(jar.expired(c));
    return true;
  });
  EXPECT_EQ(expired, (std::vector<bool>{true, false}));  // b stays stored, but expired
}

TEST_F(JarFixture, OrderIsDomainThenPathThenFirstStored) {
  jar.store(url("http://a.test/"), "x=1");
  jar.store(url("http://b.test/"), "y=1");
  jar.store(url("http://a.test/p/q"), "z=1");
  jar.store(url("http://a.test/"), "w=1");
  jar.store(url("http://a.test/"), "x=2");  // replaced in place
  EXPECT_EQ(visit_names(), (std::vector<std::string>{"a.test/:x=2", "a.test/:w=1", "a.test/p:z=1", "b.test/:y=1"}));
}

TEST_F(JarFixture, DefaultPathIsTheRequestDirectory) {
  jar.store(url("http://a.test/staff/login"), "s=1");
  jar.store(url("http://a.test/login"), "t=1");
  jar.store(url("http://a.test/staff/login"), "u=1; Path=relative");
  EXPECT_EQ(visit_names(), (std::vector<std::string>{"a.test/staff:s=1", "a.test/staff:u=1", "a.test/:t=1"}));
}

TEST_F(JarFixture, RefusesPublicSuffixDomains) {
  struct Case {
    const char* from;
    const char* set_cookie;
    const char* to;      // where the cookie would be sent
    const char* header;  // what that request carries
  };
  const Case cases[] = {
      {"http://a.example.com/", "n=1; Domain=com", "http://other.com/", ""},
      {"http://a.example.com/", "n=1; Domain=.COM", "http://a.example.com/", ""},
      {"http://a.example.com/", "n=1; Domain=example.com", "http://b.example.com/", "n=1"},
      {"http://shop.example.co.uk/", "n=1; Domain=co.uk", "http://bank.co.uk/", ""},
      {"http://shop.example.co.uk/", "n=1; Domain=example.co.uk", "http://www.example.co.uk/", "n=1"},
      // A wildcard rule makes every name directly under it a suffix; an exception frees one.
      {"http://a.foo.ck/", "n=1; Domain=foo.ck", "http://b.foo.ck/", ""},
      {"http://a.www.ck/", "n=1; Domain=www.ck", "http://b.www.ck/", "n=1"},
      // A suffix from the list's private section: one user's pages must not reach another's.
      {"http://alice.github.io/", "n=1; Domain=github.io", "http://bob.github.io/", ""},
      // A host that is itself a suffix keeps the cookie for itself alone.
      {"http://co.uk/", "n=1; Domain=co.uk", "http://co.uk/", "n=1"},
      {"http://co.uk/", "n=1; Domain=co.uk", "http://www.co.uk/", ""},
      {"http://localhost/", "n=1; Domain=localhost", "http://localhost/", "n=1"},
  };
  for (const auto& c : cases) {
    jar.clear();
    jar.store(url(c.from), c.set_cookie);
    EXPECT_EQ(jar.header_for(url(c.to)), c.header) << c.from << " " << c.set_cookie << " → " << c.to;
  }
  // Names outside ASCII are listed in their xn-- form ("公司.cn").
  EXPECT_TRUE(http::is_public_suffix("xn--55qx5d.cn"));
  EXPECT_FALSE(http::is_public_suffix("example.xn--55qx5d.cn"));
}

TEST_F(JarFixture, RefusesCookiesOverFourKibibytes) {
  const auto from = url("http://pos.test/");
  // Name and value together: 4,097 bytes are refused, 4,096 kept.
  jar.store(from, "big=" + std::string(http::max_cookie_size - 3 + 1, 'x'));
  jar.store(from, "fit=" + std::string(http::max_cookie_size - 3, 'x'));
  auto cookies = jar.cookies_for(from);
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].name, "fit");
}

TEST_F(JarFixture, KeepsFiftyCookiesPerDomainOldestOut) {
  const auto from = url("http://pos.test/staff/login");
  jar.store(from, "session=s; Path=/");
  jar.store(from, "XSRF-TOKEN=t; Path=/staff");
  for (int i = 0; i < 200; ++i) jar.store(url("http://pos.test/"), "flood" + std::to_string(i) + "=1");
  auto sent = jar.cookies_for(url("http://pos.test/staff/x"));
  ASSERT_EQ(sent.size(), http::max_cookies_per_domain);
  EXPECT_EQ(sent.front().name, "flood150");
  EXPECT_EQ(sent.back().name, "flood199");
  // Replacing a cookie keeps its age: it goes when its turn comes, not later.
  jar.store(url("http://pos.test/"), "flood150=again");
  jar.store(url("http://pos.test/"), "late=1");
  sent = jar.cookies_for(url("http://pos.test/"));
  ASSERT_EQ(sent.size(), http::max_cookies_per_domain);
  EXPECT_EQ(sent.front().name, "flood151");
  // Another server's cookies are not pushed out by this one's.
  jar.store(url("http://other.test/"), "mine=1");
  for (int i = 0; i < 100; ++i) jar.store(url("http://pos.test/"), "more" + std::to_string(i) + "=1");
  EXPECT_EQ(jar.header_for(url("http://other.test/")), "mine=1");
}

TEST_F(JarFixture, KeepsThreeThousandCookiesInAllOldestOut) {
  // Hosts that each set a few cookies: the jar as a whole drops its oldest.
  const int hosts = 1000;
  for (int h = 0; h < hosts; ++h) {
    const auto from = url(("http://h" + std::to_string(h) + ".test/").c_str());
    for (int i = 0; i < 4; ++i) jar.store(from, "c" + std::to_string(i) + "=1");
  }
  EXPECT_EQ(visit_names().size(), http::max_cookies);
  EXPECT_EQ(jar.header_for(url("http://h0.test/")), "");
  EXPECT_EQ(jar.header_for(url("http://h249.test/")), "") << "the first thousand cookies are gone";
  EXPECT_EQ(jar.header_for(url("http://h250.test/")), "c0=1; c1=1; c2=1; c3=1");
  EXPECT_EQ(visit_names().front(), "h250.test/:c0=1");
  // Deleting frees room for new cookies without losing more old ones.
  jar.store(url("http://h999.test/"), "c3=gone; Max-Age=0");
  jar.store(url("http://new.test/"), "n=1");
  EXPECT_EQ(jar.header_for(url("http://h250.test/")), "c0=1; c1=1; c2=1; c3=1");
  EXPECT_EQ(visit_names().size(), http::max_cookies);
}

TEST_F(JarFixture, OneRequestCarriesAtMostEightKibibytesClosestFirst) {
  // Sibling hosts under one restaurant chain each fill a parent domain with large cookies; the till
  // at the bottom would send every one of them with each call.
  const std::string big(3900, 'v');
  for (const char* parent : {"example.test", "chain.example.test", "branch.chain.example.test"}) {
    auto sibling = url((std::string("https://cdn.") + parent + "/").c_str());
    for (int i = 0; i < 50; ++i) {
      jar.store(sibling, std::string(parent).substr(0, 5) + std::to_string(i) + "=" + big + "; Domain=" + parent);
    }
  }
  const auto till = url("https://pos.branch.chain.example.test/staff/api/orders");
  jar.store(till, "session=s1; Path=/");
  jar.store(till, "XSRF-TOKEN=t1; Path=/");
  jar.store(till, "api=a1; Path=/staff/api");
  size_t all = 0;
  for (const auto& c : jar.cookies_for(till)) all += c.name.size() + c.value.size() + 3;
  ASSERT_GT(all, 500'000u) << "the flood reaches the request";

  std::string header = jar.header_for(till);
  EXPECT_LE(header.size(), http::max_cookie_header_bytes);
  // The till's own cookies come first, then the closest parent's newest: two of its large ones fit.
  std::vector<std::string> names;
  for (size_t at = 0; at < header.size();) {
    size_t eq = header.find('=', at);
    names.push_back(header.substr(at, eq - at));
    size_t end = header.find("; ", eq);
    at = end == std::string::npos ? header.size() : end + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"branc48", "branc49", "session", "XSRF-TOKEN", "api"}))
      << "on the wire in the jar's order";

  // Under the cap nothing is left out.
  const auto small = url("https://pos.other.test/");
  for (int i = 0; i < 20; ++i) jar.store(small, "c" + std::to_string(i) + "=" + std::string(300, 'x'));
  EXPECT_EQ(jar.header_for(small).size(), 20 * (3 + 300) + 19 * 2 + 10);
}

TEST_F(JarFixture, TheHeaderCapHoldsToTheByte) {
  // "near=<4,092>; far=<n>": 11 + 4,092 + n bytes. The closer path claims its room first.
  const auto till = url("https://pos.test/staff/orders");
  jar.store(till, "near=" + std::string(4092, 'n') + "; Path=/staff");
  struct Row {
    std::size_t far_value;
    std::size_t header;  // its size
    bool far_sent;
  };
  for (const Row& row : {Row{4089, 8192, true}, Row{4090, 4097, false}}) {
    jar.store(till, "far=" + std::string(row.far_value, 'f') + "; Path=/");
    const std::string header = jar.header_for(till);
    EXPECT_EQ(header.size(), row.header) << "with far at " << row.far_value;
    EXPECT_TRUE(header.starts_with("near=")) << "with far at " << row.far_value;
    EXPECT_EQ(header.find("; far=") != std::string::npos, row.far_sent) << "with far at " << row.far_value;
  }
}

TEST(CookieDate, ParsesTheCommonForms) {
  struct Case {
    const char* text;
    std::optional<long long> seconds;  // none: refused
  };
  const Case cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Thu, 01 Jan 1920 00:00:00 GMT", -1577923200},
      {"not a date", std::nullopt},
      {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
      {"Fri, 31 Dec 1600 23:59:59 GMT", std::nullopt},
      // Beyond the clock's years (1677 to 2262) a date is clamped, on either side of 1970.
      {"Sat, 01 Jan 1620 00:00:00 GMT", -8'000'000'000},
      {"Mon, 01 Jan 1601 00:00:00 GMT", -8'000'000'000},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 8'000'000'000},
  };
  for (const auto& c : cases) {
    auto date = http::parse_cookie_date(c.text);
    if (!c.seconds) {
      EXPECT_FALSE(date) << c.text;
    } else {
      ASSERT_TRUE(date) << c.text;
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count(), *c.seconds) << c.text;
    }
  }
}

}  // namespace

namespace {

// The parsers take whatever a server sends: none may crash, hang or store a cookie that could
// break a later request's framing.
TEST(HttpParsers, SurviveArbitraryInput) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::string alphabet = "aZ09=;:/?#%.-_ \t\r\n\x01\x7f\xc3\xa9[]@,\"Max-AgeDomainPathSecureExpires";
  auto random_text = [&] {
    std::string text;
    std::size_t length = next() % 80;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[next() % alphabet.size()];
    return text;
  };
  http::CookieJar jar;
  const auto base = *http::parse_url("https://pos.example.test/staff/api/orders");
  for (int i = 0; i < 20000; ++i) {
    std::string text = random_text();
    (void)http::parse_url("http://" + text);
    (void)http::resolve_location(base, text);
    (void)http::parse_cookie_date(text);
    jar.store(base, text);
  }
  jar.visit([](const http::Cookie& c) {
    EXPECT_TRUE(http::header_is_safe("Cookie", c.name + "=" + c.value));
    return true;
  });
}

}  // namespace

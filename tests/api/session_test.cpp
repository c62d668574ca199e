// The server session: address normalisation, status mapping, the XSRF rule, headers and bodies on
// the wire, and the main road against the demo restaurant — all over real HTTP on loopback.
#include <gtest/gtest.h>

#include "api/session.h"

#if !defined(_WIN32)
#include "fake-restaurant/demo_restaurant.h"
#include "fake-restaurant/fake_server.h"
#endif

namespace sorvane {
namespace {

using namespace std::chrono_literals;

TEST(ApiSessionServer, TrimsWhiteSpaceThenTrailingSlashes) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {
      {"  http://pos.test///  ", "http://pos.test"},
      {"http://pos.test/ /", "http://pos.test/ "},
      {"\u00a0\u3000https://pos.test/\u2003\n", "https://pos.test"},
      {"http://pos.test/staff", "http://pos.test/staff"},
      {"///", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ApiSession(c.typed).server(), c.stored) << c.typed;
}

// 401 and 419 end the session whatever the body says. For 422, the first entry of the first errors
// list is used; an empty list, a non-list or a non-string entry falls back to message. Other
// bodies, and an empty message, give the text built from the status.
TEST(ApiErrorFromStatus, PicksTheServersMessageOrItsOwn) {
  struct Case {
    int status;
    const char* body;
    ApiError expected;
  };
  const Case cases[] = {
      {401, R"({"message":"Unauthenticated."})", ApiError::session_ended()},
      {419, R"({"errors":{"a":["x"]},"message":"m"})", ApiError::session_ended()},
      {422, R"({"message":"m","errors":{"email":["First."],"password":["Second."]}})", ApiError::refused("First.")},
      {422, R"({"errors":{"email":[],"password":["Second."]},"message":"Fallback."})", ApiError::refused("Fallback.")},
      {422, R"({"errors":{"email":"not a list"},"message":"Fallback."})", ApiError::refused("Fallback.")},
      {422, R"({"errors":{"email":[""]},"message":"Fallback."})", ApiError::refused("The server refused the request (422).")},
      {422, R"({"errors":{"email":[7]},"message":"Fallback."})", ApiError::refused("Fallback.")},
      {422, R"({"errors":{},"message":"Fallback."})", ApiError::refused("Fallback.")},
      {422, R"({"message":""})", ApiError::refused("The server refused the request (422).")},
      {500, "<html><body>Server Error</body></html>", ApiError::refused("The server refused the request (500).")},
      {503, "", ApiError::refused("The server refused the request (503).")},
      {404, R"(["message"])", ApiError::refused("The server refused the request (404).")},
  };
  for (const auto& c : cases) EXPECT_EQ(ApiError::from_status(c.status, c.body), c.expected) << c.body;
}

// Path segments keep "-._~" and alphanumerics, and encode everything else as UTF-8 bytes. Decoding
// leaves "+" as it is, accepts lowercase hex, and keeps malformed escapes such as "%2" and "%zz"
// verbatim. utf8_fault names the first bad sequence and its byte index; a UTF-16 surrogate encoded
// as UTF-8 counts as bad.
TEST(ApiSessionText, EncodesAndDecodes) {
  EXPECT_EQ(percent_encode_path_segment("A-1/2 b~_.é"), "A-1%2F2%20b~_.%C3%A9");
  EXPECT_EQ(percent_decode("ab%3Dcd%3d+x%2"), "ab=cd=+x%2");
  EXPECT_EQ(percent_decode("%zz%"), "%zz%");
  EXPECT_FALSE(utf8_fault("caf\xc3\xa9"));
  EXPECT_EQ(utf8_fault("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(utf8_fault("\xe2\x82"), "incomplete utf-8 byte sequence from index 0");
  EXPECT_EQ(utf8_fault("\xed\xa0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
}

// The token comes from any cookie that the server's host would be sent, whatever its path or
// Secure flag, including a Domain cookie set by a sibling host. Host-only cookies of other hosts,
// the parent domain included, are ignored, and the cookie name must match in case.
TEST(XsrfCookie, AnyPathOrSchemeOfTheServersOwnHost) {
  struct Case {
    const char* from;
    const char* set_cookie;
    std::optional<std::string> token;  // found for http://pos.example.test/staff/api/orders
  };
  const Case cases[] = {
      {"http://pos.example.test/staff/login", "XSRF-TOKEN=login; Path=/staff/login", "login"},
      {"https://pos.example.test/", "XSRF-TOKEN=secure; Secure; Path=/", "secure"},
      {"http://pos.example.test/staff/login", "XSRF-TOKEN=other; Path=/elsewhere", "other"},
      {"http://cdn.example.test/", "XSRF-TOKEN=shared; Domain=example.test; Path=/x", "shared"},
      {"http://cdn.example.test/", "XSRF-TOKEN=planted; Path=/", std::nullopt},  // another host's own
      {"http://example.test/", "XSRF-TOKEN=parent; Path=/", std::nullopt},
      {"http://pos.example.test/", "xsrf-token=case; Path=/", std::nullopt},
  };
  const http::Url server = *http::parse_url("http://pos.example.test/staff/api/orders");
  for (const auto& c : cases) {
    http::CookieJar jar;
    jar.store(*http::parse_url(c.from), c.set_cookie);
    EXPECT_EQ(find_xsrf_cookie(jar, server), c.token) << c.from << " " << c.set_cookie;
  }
  // The first in the jar's order wins, expired ones passed over.
  auto now = std::chrono::system_clock::now();
  // The jar reads the time from now, so moving now forward expires the Max-Age cookie.
  http::CookieJar jar([&] { return now; });
  const http::Url from = *http::parse_url("http://pos.example.test/staff/login");
  jar.store(*http::parse_url("http://cdn.example.test/"), "XSRF-TOKEN=foreign; Path=/");
  jar.store(from, "XSRF-TOKEN=first; Path=/staff/login; Max-Age=10");
  jar.store(from, "XSRF-TOKEN=second; Path=/");
  // "first" was stored before "second" and wins while it lives; the foreign host's cookie is never
  // a candidate.
  EXPECT_EQ(find_xsrf_cookie(jar, server), "first");
  now += 11s;
  EXPECT_EQ(find_xsrf_cookie(jar, server), "second");
}

#if !defined(_WIN32)

using fake::Reply;

// Both fake servers live for the whole suite, on two loopback addresses, so a host-only cookie
// from one never belongs to the other. SetUp resets both before each test.
class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new fake::FakeServer("127.0.0.1");
    photos_ = new fake::FakeServer("127.0.0.2");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete photos_;
  }
  void SetUp() override {
    server_->reset();
    photos_->reset();
  }

  // A session whose jar already holds the cookies the login page sets.
  ApiSession signed_in_session(std::string raw_token = "tok%253Den+x") {  // logged as "tok=en+x"
    // The login page sets a session cookie and the token. The default token is encoded twice
    // because the fake server's log decodes header values once more.
    Reply page{.body = "<html></html>", .content_type = "text/html"};
    page.headers = {{"Set-Cookie", "session=s1; Path=/; HttpOnly"}, {"Set-Cookie", "XSRF-TOKEN=" + raw_token + "; Path=/"}};
    server_->script("GET", "/staff/login", page);
    server_->script("POST", "/staff/login", Reply{.status = 204, .content_type = ""});
    // The session trims the trailing slash from the address. The clock reads now_, so a test can
    // expire cookies by moving now_.
    ApiSession session(server_->origin() + "/", http::AgentConfig{.timeout = 5s, .clock = [this] { return now_; }});
    EXPECT_TRUE(session.sign_in("ada@pos.test", "pw"));
    // Clears the sign-in requests, so each test's log holds only its own calls.
    server_->reset();
    return session;
  }

  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  static inline fake::FakeServer* server_ = nullptr;
  static inline fake::FakeServer* photos_ = nullptr;
};

TEST_F(SessionTest, SignInSendsTheLoginPageCookiesAndTheDecodedToken) {
  Reply page{.status = 404, .body = "nope", .content_type = "text/html"};  // the page's status does not matter
  // The fake server's log shows header values percent-decoded once more, so the token is encoded
  // twice here: a till that decodes it sends "ab%3Dcd+ef==", logged as "ab=cd+ef=="; one that sent
  // the raw value would be logged as "ab%3Dcd+ef==".
  page.headers = {{"Set-Cookie", "session=s1; Path=/; HttpOnly"}, {"Set-Cookie", "XSRF-TOKEN=ab%253Dcd+ef%3D%3D; Path=/"}};
  server_->script("GET", "/staff/login", page);
  server_->script("POST", "/staff/login", Reply{.status = 204, .content_type = ""});
  ApiSession session(server_->origin());
  // The quote and the é in the password check the JSON escaping of the body.
  ASSERT_TRUE(session.sign_in("ada@pos.test", "p\"w é"));

  auto log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].header("Accept"), "text/html");
  // The page GET carries no X-Requested-With; the POST carries the JSON headers and the token.
  EXPECT_FALSE(log[0].header("X-Requested-With"));
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].target, "/staff/login");
  EXPECT_EQ(log[1].header("Accept"), "application/json");
  EXPECT_EQ(log[1].header("X-Requested-With"), "XMLHttpRequest");
  EXPECT_EQ(log[1].header("X-XSRF-TOKEN"), "ab=cd+ef==");
  EXPECT_EQ(log[1].header("Content-Type"), "application/json; charset=utf-8");
  // Both values pass through the log's one extra decoding: the Cookie header keeps the raw value,
  // while X-XSRF-TOKEN carries it decoded once by the session, so the two differ by exactly one
  // decoding.
  EXPECT_EQ(log[1].header("Cookie"), "session=s1; XSRF-TOKEN=ab%3Dcd+ef==");
  EXPECT_EQ(log[1].body, "{\n  \"email\": \"ada@pos.test\",\n  \"password\": \"p\\\"w é\"\n}");
}

// Any 2xx or 3xx answer to the login POST counts as signed in, including a 302 without Location
// and a 304. 401 and 419 end the session, and 422 gives the server's first error.
TEST_F(SessionTest, SignInOutcomeByStatus) {
  struct Case {
    int status;
    const char* body;
    std::optional<ApiError> error;
  };
  const Case cases[] = {
      {200, "", std::nullopt},
      {204, "", std::nullopt},
      {302, "", std::nullopt},  // a redirect without Location is the answer
      {304, "", std::nullopt},
      {401, "", ApiError::session_ended()},
      {419, "", ApiError::session_ended()},
      {422, R"({"errors":{"email":["These credentials do not match our records."]}})",
       ApiError::refused("These credentials do not match our records.")},
      {500, "<h1>oops</h1>", ApiError::refused("The server refused the request (500).")},
  };
  for (const auto& c : cases) {
    Reply page{.body = "<html></html>", .content_type = "text/html"};
    page.headers = {{"Set-Cookie", "XSRF-TOKEN=t; Path=/"}};
    server_->script("GET", "/staff/login", page);
    server_->script("POST", "/staff/login", Reply{.status = c.status, .body = c.body});
    // A fresh session for each row, so no cookie from an earlier row carries over.
    auto result = ApiSession(server_->origin()).sign_in("a", "b");
    if (c.error) {
      ASSERT_FALSE(result) << c.status;
      EXPECT_EQ(result.error(), *c.error) << c.status;
    } else {
      // The message is built only when the expectation fails, so error() is read only when there
      // is one.
      EXPECT_TRUE(result) << c.status << " " << result.error().text();
    }
  }
}

// Without an XSRF-TOKEN cookie, sign-in stops after the GET, and later posting calls fail the same
// way without sending anything.
TEST_F(SessionTest, WithoutATokenNothingIsPosted) {
  server_->script("GET", "/staff/login", Reply{.body = "<html></html>", .content_type = "text/html"});
  ApiSession session(server_->origin());
  auto signed_in = session.sign_in("a", "b");
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error(), ApiError::failed("The server did not open a session. Check the address."));
  EXPECT_EQ(server_->requests().size(), 1u);  // the GET only

  server_->reset();
  auto sent = session.send_order(OrderRequest{});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), ApiError::failed("The server did not open a session. Check the address."));
  EXPECT_FALSE(session.open_shift("10.00"));
  session.sign_out();
  // sign_out sends no logout either when there is no token.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(SessionTest, TokenComesOnlyFromCookiesThisServerWouldReceive) {
  // A photo host on another address plants an XSRF-TOKEN of its own while a photo loads.
  Reply photo{.body = "GIF89a", .content_type = "image/gif"};
  photo.headers = {{"Set-Cookie", "XSRF-TOKEN=planted; Path=/"}};
  photos_->script("GET", "/p.gif", photo);
  ApiSession session(server_->origin());
  ASSERT_TRUE(session.fetch_photo(photos_->origin() + "/p.gif"));
  auto token = session.xsrf_token(server_->origin() + "/staff/api/orders");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "The server did not open a session. Check the address.");
}

// A token scoped to /staff/login still serves as the header for posts to /staff/api. The cookie
// itself goes only to paths in its scope, so the Cookie header holds only the session cookie.
TEST_F(SessionTest, ATokenScopedToTheLoginPageServesEveryPost) {
  Reply page{.body = "<html></html>", .content_type = "text/html"};
  page.headers = {{"Set-Cookie", "session=s1; Path=/; HttpOnly"}, {"Set-Cookie", "XSRF-TOKEN=scoped; Path=/staff/login"}};
  server_->script("GET", "/staff/login", page);
  server_->script("POST", "/staff/login", Reply{.status = 204, .content_type = ""});
  server_->script("POST", "/staff/api/shifts",
                  Reply{.body = R"({"shift":{"status":"open","opening_cash":1000,"expected_cash":1000,"cash_difference":null}})"});
  ApiSession session(server_->origin());
  ASSERT_TRUE(session.sign_in("ada@pos.test", "pw"));
  auto opened = session.open_shift("10.00");
  ASSERT_TRUE(opened) << opened.error().text();
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].header("X-XSRF-TOKEN"), "scoped");
  EXPECT_EQ(log[2].header("Cookie"), "session=s1") << "the cookie itself still goes only where it is scoped";
}

TEST_F(SessionTest, ExpiredTokensArePassedOverAndBadOnesRefused) {
  auto session = signed_in_session();
  const http::Url from = *http::parse_url(server_->origin() + "/staff/login");
  // In the jar's order, "old" comes before "new%2Bone". Max-Age=10 lets it expire when now_ moves
  // 11 seconds.
  session.agent().jar().store(from, "XSRF-TOKEN=old; Path=/staff; Max-Age=10");
  session.agent().jar().store(from, "XSRF-TOKEN=new%2Bone; Path=/staff/api");
  // The jar visits "/" (holding the login token) first: drop it so the order of the other two decides.
  session.agent().jar().store(from, "XSRF-TOKEN=x; Path=/; Max-Age=0");
  // Once "old" has expired, the next token is returned percent-decoded, with %2B turned into "+".
  EXPECT_EQ(session.xsrf_token(server_->origin() + "/staff/api/orders"), "old");
  now_ += 11s;
  EXPECT_EQ(session.xsrf_token(server_->origin() + "/staff/api/orders"), "new+one");

  session.agent().jar().clear();
  // %FF%FE decodes to bytes that are not UTF-8, so the order fails before it is sent and reports
  // the decoder's fault text.
  session.agent().jar().store(from, "XSRF-TOKEN=%FF%FE; Path=/");
  auto bad = session.send_order(OrderRequest{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), ApiError::failed("invalid utf-8 sequence of 1 bytes from index 0"));

  // A token that decodes to CR LF is refused, and the error text does not repeat it.
  session.agent().jar().store(from, "XSRF-TOKEN=a%0D%0AX-Injected:%201; Path=/");
  auto injected = session.close_shift("1.00");
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().kind(), ApiError::Kind::Failed);
  EXPECT_EQ(injected.error().text().find("X-Injected"), std::string::npos);
  session.sign_out();
  // None of the three calls reached the server, sign-out included.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(SessionTest, JsonCallsSendTheirHeadersPathsAndBodies) {
  auto session = signed_in_session();
  // The order code holds a slash, a space and an é, and all three must be encoded in the payment
  // path.
  const std::string order = R"({"id":7,"code":"T/7 é","total":1200,"paid_amount":0,"amount_due":1200})";
  server_->script("POST", "/staff/api/orders", Reply{.status = 201, .body = "{\"data\":" + order + "}"});
  server_->script("POST", "/staff/api/orders/T%2F7%20%C3%A9/payments",
                  Reply{.body = "{\"order\":" + order + ",\"change_due\":300}"});
  server_->script("GET", "/staff/api/orders", Reply{.body = "{\"data\":[" + order + "," + order + "]}"});
  server_->script("GET", "/staff/api/shifts/current", Reply{.body = "{\"shift\":null}"});
  server_->script("POST", "/staff/api/shifts",
                  Reply{.body = R"({"shift":{"status":"open","opening_cash":1000,"expected_cash":1000,"cash_difference":null}})"});

  OrderRequest request{"c1", "desktop-d1", "takeaway", std::nullopt, {{5, 2, {}}}};
  auto sent = session.send_order(request);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(sent->code, "T/7 é");
  auto paid = session.pay_order(*sent, PaymentRequest{"cash", "k1", std::nullopt});
  ASSERT_TRUE(paid) << paid.error().text();
  EXPECT_EQ(paid->change_due, 300);
  auto open = session.fetch_open_orders();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->size(), 2u);
  auto current = session.fetch_current_shift();
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->shift);
  auto opened = session.open_shift("10.00");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->shift.opening_cash, 1000);

  auto log = server_->requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].body, "{\n  \"client_id\": \"c1\",\n  \"device_id\": \"desktop-d1\",\n  \"type\": \"takeaway\",\n"
                         "  \"table_id\": null,\n  \"items\": [\n    {\n      \"menu_item_id\": 5,\n      \"quantity\": 2,\n"
                         "      \"modifier_ids\": []\n    }\n  ]\n}");
  EXPECT_EQ(log[1].target, "/staff/api/orders/T%2F7%20%C3%A9/payments");
  EXPECT_EQ(log[1].body, "{\n  \"method\": \"cash\",\n  \"idempotency_key\": \"k1\"\n}");
  EXPECT_EQ(log[4].body, "{\n  \"opening_cash\": \"10.00\"\n}");
  // The three posts carry the decoded token and the JSON headers. The two GETs carry neither the
  // token nor a Content-Type, but still send X-Requested-With.
  for (std::size_t i : {0u, 1u, 4u}) {
    EXPECT_EQ(log[i].method, "POST");
    EXPECT_EQ(log[i].header("X-XSRF-TOKEN"), "tok=en+x");
    EXPECT_EQ(log[i].header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(log[i].header("Accept"), "application/json");
  }
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(log[i].method, "GET");
    EXPECT_FALSE(log[i].header("X-XSRF-TOKEN"));
    EXPECT_FALSE(log[i].header("Content-Type"));
    EXPECT_EQ(log[i].header("X-Requested-With"), "XMLHttpRequest");
  }
}

// Each reply is served to the current-shift fetch. The prefix pins the start of the error text,
// and an empty prefix checks only the kind.
TEST_F(SessionTest, AnswersMapToErrors) {
  auto session = signed_in_session();
  struct Case {
    Reply reply;
    ApiError::Kind kind;
    std::string text_prefix;
  };
  std::vector<Case> cases = {
      {Reply{.body = "<!doctype html><p>Welcome</p>", .content_type = "text/html"}, ApiError::Kind::Failed,
       "Unreadable answer from the server: "},
      {Reply{.body = ""}, ApiError::Kind::Failed, "Unreadable answer from the server: EOF while parsing a value"},
      {Reply{.body = "{\"shift\":null} x"}, ApiError::Kind::Failed, "Unreadable answer from the server: trailing characters"},
      {Reply{.body = "{\"shift\":\"\xff\"}"}, ApiError::Kind::Failed, "Unreadable answer from the server: EOF while parsing a value"},
      {Reply{.body = "{\"shift\":null}", .cut_mid_body = true}, ApiError::Kind::Failed, "Unreadable answer from the server: EOF"},
      {Reply{.body = std::string(json_answer_limit + 1, ' ')}, ApiError::Kind::Failed, "Unreadable answer from the server: EOF"},
      {Reply{.status = 419, .body = "{\"message\":\"CSRF token mismatch.\"}"}, ApiError::Kind::SessionEnded, ""},
      {Reply{.status = 500, .body = "<h1>Server Error</h1>", .content_type = "text/html"}, ApiError::Kind::Refused,
       "The server refused the request (500)."},
      {Reply{.status = 409, .body = "{\"message\":\"Shift already open.\"}", .gzip = true}, ApiError::Kind::Refused,
       "Shift already open."},
  };
  // A body larger than json_answer_limit is reported as an unreadable answer that starts with EOF,
  // not as a size error, unlike photos below. The gzip reply is unpacked before its message is
  // found.
  for (const auto& c : cases) {
    server_->script("GET", "/staff/api/shifts/current", c.reply);
    auto result = session.fetch_current_shift();
    ASSERT_FALSE(result) << c.text_prefix;
    EXPECT_EQ(result.error().kind(), c.kind) << c.text_prefix;
    EXPECT_TRUE(result.error().text().starts_with(c.text_prefix)) << result.error().text();
  }

  // A 300 ms timeout against a 5 s stall before the headers.
  ApiSession quick(server_->origin(), http::AgentConfig{.timeout = 300ms});
  server_->script("GET", "/staff/api/bootstrap", Reply{.body = "{}", .stall_before_headers = 5s});
  auto late = quick.fetch_bootstrap();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), ApiError::failed("The server did not answer in time."));

  // An address without a scheme is refused before any request is made.
  auto nowhere = ApiSession("pos.test").fetch_bootstrap();
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), ApiError::failed("The server address is not valid."));
}

TEST_F(SessionTest, PhotosKeepTheirOwnRules) {
  auto session = signed_in_session();
  Reply png{.body = "\x89PNG\r\n\x1a\n....", .content_type = "image/png"};
  photos_->script("GET", "/a.png", png);
  Reply odd{.body = "bytes", .content_type = "image/p\xc3\xa9ng"};
  photos_->script("GET", "/odd", odd);
  photos_->script("GET", "/secret.png", Reply{.status = 401, .body = "{}"});
  photos_->script("GET", "/huge.jpg", Reply{.body = std::string(photo_answer_limit + 1, 'x'), .content_type = "image/jpeg"});
  photos_->script("GET", "/moved.png", fake::redirect(302, "/a.png"));

  auto photo = session.fetch_photo(photos_->origin() + "/a.png?v=2");
  ASSERT_TRUE(photo);
  EXPECT_EQ(std::string(photo->bytes.begin(), photo->bytes.end()), png.body);
  EXPECT_EQ(photo->content_type, "image/png");
  EXPECT_EQ(photos_->requests().back().header("Accept"), "image/*");
  EXPECT_EQ(photos_->requests().back().target, "/a.png?v=2");
  EXPECT_FALSE(photos_->requests().back().header("X-Requested-With"));

  auto unlabelled = session.fetch_photo(photos_->origin() + "/odd");
  ASSERT_TRUE(unlabelled);
  // A content type that is not plain ASCII is dropped rather than passed on.
  EXPECT_FALSE(unlabelled->content_type);

  auto secret = session.fetch_photo(photos_->origin() + "/secret.png");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), ApiError::failed("Photo unavailable (401)."));
  // A photo's 401 leaves the session as it was, token included.
  EXPECT_TRUE(session.xsrf_token(server_->origin() + "/staff/api/orders"));  // the session lives on

  auto huge = session.fetch_photo(photos_->origin() + "/huge.jpg");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), ApiError::failed("The server's answer is too large."));

  // The 302 to /a.png is followed to the photo.
  EXPECT_TRUE(session.fetch_photo(photos_->origin() + "/moved.png"));
}

TEST_F(SessionTest, ClonesShareTheJarAndNewSessionsStartEmpty) {
  auto session = signed_in_session();
  // A clone shares the jar, so it finds the token; a new session starts with its own empty jar.
  ApiSession copy = session.clone();
  EXPECT_TRUE(copy.xsrf_token(server_->origin() + "/staff/api/orders"));
  ApiSession fresh(server_->origin());
  EXPECT_FALSE(fresh.xsrf_token(server_->origin() + "/staff/api/orders"));
}

TEST(SessionWire, HeadersGoInTheirOrderWithTheDecodedToken) {
  // The recorder gives every request this one reply: a 200 with an empty body and a token cookie.
  // Only the recorded requests are checked.
  fake::RawRecorder server(
      "HTTP/1.1 200 OK\r\nSet-Cookie: XSRF-TOKEN=ab%3Dcd+ef; Path=/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ApiSession session(server.origin());
  ASSERT_TRUE(session.sign_in("a@b.test", "pw"));
  EXPECT_FALSE(session.send_order(OrderRequest{}));  // an empty answer is no order; the request is what counts
  session.sign_out();
  EXPECT_FALSE(session.fetch_bootstrap());
  EXPECT_TRUE(session.fetch_photo(server.origin() + "/p.png?v=1"));

  struct Expected {
    const char* request_line;
    std::vector<std::string> names;  // the till's own headers, in the order they must go
  };
  // Only the session's own four headers are compared, in wire order. The filter below ignores
  // whatever else the HTTP layer adds.
  const Expected expected[] = {
      {"GET /staff/login HTTP/1.1", {"Accept"}},
      {"POST /staff/login HTTP/1.1", {"Accept", "X-Requested-With", "X-XSRF-TOKEN", "Content-Type"}},
      {"POST /staff/api/orders HTTP/1.1", {"Accept", "X-Requested-With", "X-XSRF-TOKEN", "Content-Type"}},
      {"POST /staff/logout HTTP/1.1", {"Accept", "X-XSRF-TOKEN"}},
      {"GET /staff/api/bootstrap HTTP/1.1", {"Accept", "X-Requested-With"}},
      {"GET /p.png?v=1 HTTP/1.1", {"Accept"}},
  };
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& [head, body] = requests[i];
    EXPECT_TRUE(head.starts_with(expected[i].request_line)) << head;
    std::vector<std::string> names;
    // header_lines splits the raw head into name and value pairs, in the order they were sent.
    for (const auto& [name, value] : fake::RawRecorder::header_lines(head)) {
      if (name == "Accept" || name == "X-Requested-With" || name == "X-XSRF-TOKEN" || name == "Content-Type") {
        names.push_back(name);
      }
      if (name == "X-XSRF-TOKEN") {
        EXPECT_EQ(value, "ab=cd+ef");
      }
      // The Cookie header keeps the raw value, while X-XSRF-TOKEN carries it decoded.
      if (name == "Cookie") {
        EXPECT_EQ(value, "XSRF-TOKEN=ab%3Dcd+ef");
      }
    }
    EXPECT_EQ(names, expected[i].names) << expected[i].request_line;
  }
  // requests[3] is the logout POST.
  EXPECT_EQ(requests[3].second, "");  // sign-out posts nothing
}

// ---- the main road against the demo restaurant ------------------------------------------------

class DemoRoadTest : public ::testing::Test {
 protected:
  // A new demo restaurant for each test, so orders and shifts from one test do not carry into the
  // next.
  void SetUp() override { server_.serve_demo(std::make_shared<fake::DemoRestaurant>()); }
  fake::FakeServer server_{"127.0.0.1"};
};

TEST_F(DemoRoadTest, SignInOrderPayShiftAndPhotos) {
  ApiSession session(server_.origin());
  // A separate session tries the wrong password, so the main session's jar is untouched.
  auto wrong = ApiSession(server_.origin()).sign_in("staff@demo.test", "nope");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), ApiError::refused("These credentials do not match our records."));

  ASSERT_TRUE(session.sign_in("staff@demo.test", "demo"));
  auto boot = session.fetch_bootstrap();
  ASSERT_TRUE(boot) << boot.error().text();
  EXPECT_EQ(boot->restaurant.currency_decimals, 2u);
  EXPECT_FALSE(boot->shift);
  EXPECT_FALSE(boot->items.empty());
  // The demo starts with no open shift and two open orders.
  EXPECT_EQ(boot->orders.size(), 2u);

  auto opened = session.open_shift("100.00");
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->shift.status, "open");
  // Money is in minor units: "100.00" at 2 decimals becomes 10000.
  EXPECT_EQ(opened->shift.expected_cash, 10000);

  const MenuItem& burger = *std::find_if(boot->items.begin(), boot->items.end(), [](const MenuItem& m) { return m.id == 201; });
  OrderRequest request{"client-1", "desktop-1", "dine_in", boot->tables.front().id, {{burger.id, 2, {12, 22}}}};
  auto order = session.send_order(request);
  ASSERT_TRUE(order) << order.error().text();
  // 1880 per burger with its modifiers, times a quantity of 2, gives 3760.
  EXPECT_EQ(order->total, (1450 + 250 + 180) * 2);
  EXPECT_EQ(order->table->label, boot->tables.front().label);

  PaymentRequest cash{"cash", "pay-1", "50.00"};
  auto paid = session.pay_order(*order, cash);
  ASSERT_TRUE(paid) << paid.error().text();
  // "50.00" is 5000, so the change is 5000 − 3760 = 1240, and nothing is left due.
  EXPECT_EQ(paid->change_due, 5000 - order->total);
  EXPECT_EQ(paid->order.amount_due, 0);
  // Reusing the idempotency key pay-1 returns the first result instead of charging again.
  auto again = session.pay_order(*order, cash);  // a retried payment is the same payment
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *paid);

  auto short_cash = session.pay_order(boot->orders.front(), PaymentRequest{"cash", "pay-2", "1.00"});
  ASSERT_FALSE(short_cash);
  // Another order, paid with a new key, is refused by the server's own rule.
  EXPECT_EQ(short_cash.error(), ApiError::refused("The amount tendered is less than the amount due."));

  auto closed = session.close_shift("130.00");
  ASSERT_TRUE(closed) << closed.error().text();
  EXPECT_EQ(closed->shift.expected_cash, 10000 + order->total);
  // The expected cash is 10000 + 3760 = 13760, so a count of "130.00" (13000) leaves a difference
  // of −760.
  EXPECT_EQ(closed->shift.cash_difference, 13000 - (10000 + order->total));
  auto current = session.fetch_current_shift();
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->shift);

  int formats = 0;
  for (const auto& item : boot->items) {
    if (!item.image) continue;
    auto photo = session.fetch_photo(server_.origin() + *item.image);
    ASSERT_TRUE(photo) << *item.image;
    EXPECT_FALSE(photo->bytes.empty());
    ++formats;
  }
  // More than five items have photos, and each of them must load with some bytes.
  EXPECT_GT(formats, 5);

  session.sign_out();
  auto after = session.fetch_bootstrap();
  ASSERT_FALSE(after);
  // After sign-out, the server treats the session as ended.
  EXPECT_EQ(after.error(), ApiError::session_ended());
}

TEST_F(DemoRoadTest, ForeignTokenOrNoSessionIsTurnedAway) {
  ApiSession session(server_.origin());
  ASSERT_TRUE(session.sign_in("staff@demo.test", "demo"));
  const http::Url from = *http::parse_url(server_.origin() + "/");
  // Overwriting the token at "/" leaves a session cookie that no longer matches the token, which
  // the server refuses with 419. A session with a token but no session cookie gets 401, and both
  // map to session_ended.
  session.agent().jar().store(from, "XSRF-TOKEN=forged; Path=/");
  auto mismatch = session.open_shift("1.00");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), ApiError::session_ended());  // 419

  ApiSession stranger(server_.origin());
  stranger.agent().jar().store(from, "XSRF-TOKEN=forged; Path=/");
  auto no_session = stranger.open_shift("1.00");
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error(), ApiError::session_ended());  // 401
}

#endif

}  // namespace
}  // namespace sorvane

// The agent over real HTTP on loopback, against the scripted fake restaurant.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "http/agent.h"
#include "http/transport.h"
#include "fake-restaurant/fake_server.h"

namespace {

using namespace std::chrono_literals;
using fake::Reply;

// How long a wait for something expected may last: the tests run beside other work, and this limit
// is only there so that a fault fails instead of hanging. Stalls the agent must not wait for last
// longer than that.
constexpr auto patience = 30s;
// With patience at 30 s, a stall lasts 60 s. A call that returned only after a stall ended would
// therefore fail the elapsed-time checks rather than pass by luck.
constexpr auto stall = 2 * patience;

class AgentTest : public ::testing::Test {
 protected:
  // Two servers on different loopback addresses give two origins for the cross-origin redirect
  // tests. They start once for the whole suite and are deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    server_ = new fake::FakeServer("127.0.0.1");
    other_ = new fake::FakeServer("127.0.0.2");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete other_;
  }
  // Every test starts with empty scripts and request logs on both servers. The assertion stops a
  // test at once if the shared server failed to start.
  void SetUp() override {
    ASSERT_TRUE(server_->running());
    server_->reset();
    other_->reset();
  }

  static std::string at(const std::string& path) { return server_->origin() + path; }
  static http::Request get(const std::string& path) {
    http::Request r;
    r.url = at(path);
    r.headers = {{"Accept", "application/json"}};
    return r;
  }
  // The POST carries the XSRF token and the content type that later checks look for, both at the
  // target and after redirects.
  static http::Request post(const std::string& path, std::string body) {
    http::Request r;
    r.method = "POST";
    r.url = at(path);
    r.headers = {{"Accept", "application/json"},
                 {"X-XSRF-TOKEN", "tok+en="},
                 {"Content-Type", "application/json; charset=utf-8"}};
    r.body = std::move(body);
    return r;
  }

  // Each test gets a new agent, and with it an empty cookie jar, with a 5 s deadline per call.
  http::Agent agent{http::AgentConfig{.timeout = 5s}};
  static inline fake::FakeServer* server_ = nullptr;
  static inline fake::FakeServer* other_ = nullptr;
};

TEST_F(AgentTest, DeliversEveryStatusWithHeadersInOrder) {
  // The 4xx and 5xx statuses must come back as answers, not errors. 204 gets an empty body.
  for (int status : {200, 204, 400, 401, 404, 419, 422, 500, 503}) {
    Reply reply;
    reply.status = status;
    reply.body = status == 204 ? "" : "{\"status\":" + std::to_string(status) + "}";
    // Two Set-Cookie lines with another header between them check that repeated headers arrive
    // separately and in order, and the lower-case lookup of X-Trace checks that header() ignores
    // case.
    reply.headers = {{"Set-Cookie", "a=1"}, {"X-Trace", "one"}, {"Set-Cookie", "b=2"}};
    server_->script("GET", "/s", reply);
    auto answer = agent.send(get("/s"));
    ASSERT_TRUE(answer) << status << " " << answer.error().text();
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, reply.body);
    EXPECT_EQ(answer->header("x-trace"), "one");
    std::vector<std::string> cookies;
    for (const auto& h : answer->headers) {
      if (h.name == "Set-Cookie") cookies.push_back(h.value);
    }
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
  }
}

TEST_F(AgentTest, SendsExactlyTheRequestItWasGiven) {
  server_->script("POST", "/p", Reply{.body = "{}"});
  // The accented characters check that the body goes out byte for byte as UTF-8. The server log
  // must also show no Expect header for this size.
  std::string body = "{\n  \"name\": \"Crème brûlée\"\n}" + std::string(3000, ' ');  // past curl's Expect size
  // The percent-encoded %2F must reach the server unchanged, not decoded into a slash.
  auto answer = agent.send(post("/p?x=%2F", body));
  ASSERT_TRUE(answer);
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/p?x=%2F");
  EXPECT_EQ(log[0].body, body);
  EXPECT_EQ(log[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(log[0].header("X-XSRF-TOKEN"), "tok+en=");
  // The agent offers gzip on its own, and the fresh jar means no Cookie header is sent.
  EXPECT_EQ(log[0].header("Accept-Encoding"), "gzip");
  EXPECT_TRUE(log[0].header("User-Agent").has_value());
  EXPECT_FALSE(log[0].header("Expect").has_value());
  EXPECT_FALSE(log[0].header("Cookie").has_value());

  // An empty POST carries no content type of the client's invention.
  http::Request empty;
  empty.method = "POST";
  empty.url = at("/p");
  ASSERT_TRUE(agent.send(empty));
  log = server_->requests();
  // The second logged request is the empty POST. It must carry Content-Length 0 but no
  // Content-Type.
  EXPECT_FALSE(log[1].header("Content-Type").has_value());
  EXPECT_EQ(log[1].header("Content-Length"), "0");
}

TEST_F(AgentTest, DecodesGzipAndChunkedBodies) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  struct Case {
    bool gzip, chunked;
  };
  // The three cases are gzip alone, chunked alone, and gzip inside chunked.
  for (auto c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    server_->script("GET", "/b", Reply{.body = text, .gzip = c.gzip, .chunked = c.chunked});
    auto answer = agent.send(get("/b"));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->body_error);
    EXPECT_EQ(answer->body, text) << c.gzip << c.chunked;
  }
  // The codings a server names, over the bytes it sends: one gzip layer is decoded; a body coded
  // twice is refused whole, never handed on half-decoded.
  struct Coded {
    const char* name;
    fake::HeaderList headers;
    std::string body;
    bool decodes;
  };
  const Coded codings[] = {
      {"not gzip at all", {{"Content-Encoding", "gzip"}}, "not gzip at all", false},
      {"gzip, identity", {{"Content-Encoding", "gzip, identity"}}, fake::gzip(text), true},
      {"two gzip headers", {{"Content-Encoding", "gzip"}, {"Content-Encoding", "gzip"}}, fake::gzip(fake::gzip(text)), false},
      {"two gzip headers over one layer", {{"Content-Encoding", "gzip"}, {"Content-Encoding", "gzip"}}, fake::gzip(text), false},
      {"gzip twice in one header", {{"Content-Encoding", "gzip, gzip"}}, fake::gzip(fake::gzip(text)), false},
      {"another coding over gzip", {{"Content-Encoding", "gzip, br"}}, fake::gzip(text), false},
  };
  // Every case is still an answer with status 200. Only body_error and an empty body mark a
  // refused coding.
  for (const auto& c : codings) {
    server_->script("GET", "/coded", Reply{.headers = c.headers, .body = c.body});
    auto answer = agent.send(get("/coded"));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, 200) << c.name;
    if (c.decodes) {
      EXPECT_FALSE(answer->body_error) << c.name;
      EXPECT_TRUE(answer->body == text) << c.name << ": " << answer->body.size() << " bytes";
    } else {
      ASSERT_TRUE(answer->body_error) << c.name << ": " << answer->body.size() << " bytes handed on";
      EXPECT_EQ(answer->body_error->kind, http::ErrorKind::undecodable_body) << c.name;
      EXPECT_TRUE(answer->body.empty()) << c.name;
    }
  }
}

TEST_F(AgentTest, LimitsTheDecodedBody) {
  // The limit counts decoded bytes, not bytes on the wire.
  const std::size_t limit = 64 * 1024;
  struct Case {
    std::size_t size;
    bool gzip, chunked, fits;
  };
  // Sizes sit on either side of the limit, so the boundary is exact: 65536 bytes fit and 65537 do
  // not, whether plain, gzip or chunked.
  const Case cases[] = {
      {limit, false, false, true},     {limit + 1, false, false, false}, {limit, true, false, true},
      {limit + 1, true, false, false}, {limit + 1, false, true, false},
      // A small gzip body that inflates far past the limit is stopped at the limit.
      {limit * 200, true, true, false},
  };
  for (const auto& c : cases) {
    // A run of 'x' compresses very well, so the 200× case (13,107,200 decoded bytes) arrives as a
    // small gzip stream.
    server_->script("GET", "/big", Reply{.body = std::string(c.size, 'x'), .gzip = c.gzip, .chunked = c.chunked});
    auto request = get("/big");
    request.body_limit = limit;
    auto answer = agent.send(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    if (c.fits) {
      EXPECT_FALSE(answer->body_error);
      EXPECT_EQ(answer->body.size(), c.size);
    } else {
      ASSERT_TRUE(answer->body_error) << c.size << " " << c.gzip;
      EXPECT_EQ(answer->body_error->kind, http::ErrorKind::too_large);
      // A body over the limit is not handed on in part: the answer carries an empty body.
      EXPECT_TRUE(answer->body.empty());
    }
  }
}

TEST_F(AgentTest, OneDeadlineCoversHeadersBodyAndEveryHop) {
  // Long enough for the head of an answer sent at once, however busy the machine.
  http::Agent quick{http::AgentConfig{.timeout = 3s}};
  // Times a callable on the steady clock.
  auto elapsed = [&](auto&& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::steady_clock::now() - start;
  };

  // The head never arrives inside the 3 s deadline, so send itself fails as timed_out.
  server_->script("GET", "/stall-head", Reply{.body = "{}", .stall_before_headers = stall});
  auto took = elapsed([&] {
    auto answer = quick.send(get("/stall-head"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, http::ErrorKind::timed_out);
  });
  EXPECT_LT(took, patience);

  // Here the head arrives, so send succeeds and the deadline shows up as the body's error instead.
  server_->script("GET", "/stall-body", Reply{.body = std::string(1000, 'x'), .stall_mid_body = stall});
  took = elapsed([&] {
    auto answer = quick.send(get("/stall-body"));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->body_error);
    EXPECT_EQ(answer->body_error->kind, http::ErrorKind::timed_out);
  });
  EXPECT_LT(took, patience);

  // Each hop alone is well inside the deadline; together they are not.
  for (int i = 0; i < 4; ++i) {
    Reply hop = fake::redirect(302, "/hop" + std::to_string(i + 1));
    hop.stall_before_headers = 1s;
    server_->script("GET", "/hop" + std::to_string(i), hop);
  }
  server_->script("GET", "/hop4", Reply{.body = "{}"});
  auto answer = quick.send(get("/hop0"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, http::ErrorKind::timed_out);
}

TEST_F(AgentTest, ReportsTransportFailuresAsItsOwnTexts) {
  // The cut comes after the headers, so the answer exists and the failure is its body_error.
  server_->script("GET", "/cut", Reply{.body = std::string(4000, 'x'), .cut_mid_body = true});
  auto cut = agent.send(get("/cut"));
  ASSERT_TRUE(cut);
  ASSERT_TRUE(cut->body_error);
  EXPECT_EQ(cut->body_error->kind, http::ErrorKind::connection_cut);

  // A server created and destroyed inside a block leaves a port that nothing listens on, which
  // gives connection_refused.
  int closed_port = 0;
  {
    fake::FakeServer gone("127.0.0.1");
    closed_port = gone.port();
  }
  struct Case {
    std::string url;
    http::ErrorKind kind;
  };
  // The https case speaks TLS to the plain-HTTP fake server, so the handshake fails. The last
  // three addresses are refused before sending: a foreign scheme, a missing scheme, and CR LF in
  // the target.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", http::ErrorKind::connection_refused},
      {"http://no-such-host.invalid/", http::ErrorKind::lookup_failed},
      {"https://127.0.0.1:" + std::to_string(server_->port()) + "/", http::ErrorKind::tls_failure},
      {"ftp://127.0.0.1/", http::ErrorKind::malformed_address},
      {"127.0.0.1/staff", http::ErrorKind::malformed_address},
      {at("/x\r\nX-Injected: 1"), http::ErrorKind::malformed_address},
  };
  for (const auto& c : cases) {
    http::Request request;
    request.url = c.url;
    auto answer = agent.send(request);
    ASSERT_FALSE(answer) << c.url;
    EXPECT_EQ(answer.error().kind, c.kind) << c.url << ": " << answer.error().text();
    // Every error kind must have a non-empty text.
    EXPECT_FALSE(answer.error().text().empty());
    // Staff see one sentence for every refused secure connection; the log gets the system's words.
    EXPECT_EQ(answer.error().detail.starts_with("curl error 35: "), c.kind == http::ErrorKind::tls_failure)
        << c.url << ": " << answer.error().detail;
  }
}

TEST_F(AgentTest, RefusesControlBytesInHeadersBeforeSending) {
  // CR LF, a bare LF, NUL and DEL in a header value must each be refused as unsafe_request.
  const std::string values[] = {"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3), "a\x7f"};
  for (const auto& value : values) {
    auto request = get("/x");
    request.headers.push_back({"X-XSRF-TOKEN", value});
    auto answer = agent.send(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, http::ErrorKind::unsafe_request);
  }
  // A tab is allowed. The server log then holds exactly one request, which shows that none of the
  // four refused requests reached it.
  auto tab = get("/x");
  tab.headers.push_back({"X-Note", "a\tb"});
  EXPECT_TRUE(agent.send(tab));
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(AgentTest, RedirectsRewriteMethodAndBodyByStatus) {
  struct Case {
    int status;
    const char* method;
    bool keeps_body;
  };
  // 301 and 302 turn a POST into a GET, as browsers do, and 303 always does. 307 and 308 keep both
  // the method and the body.
  const Case cases[] = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true},
  };
  for (const auto& c : cases) {
    server_->reset();
    // The relative Location "to" resolves against /from to give /to.
    server_->script("POST", "/from", fake::redirect(c.status, "to"));
    server_->script("GET", "/to", Reply{.body = "{\"got\":\"get\"}"});
    server_->script("POST", "/to", Reply{.body = "{\"got\":\"post\"}"});
    auto answer = agent.send(post("/from", "{\"a\":1}"));
    ASSERT_TRUE(answer) << c.status;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->url, at("/to"));
    auto log = server_->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, c.method) << c.status;
    EXPECT_EQ(log[1].body, c.keeps_body ? "{\"a\":1}" : "") << c.status;
    // Content-Type must go with the body when the body is dropped and stay when it is kept.
    EXPECT_EQ(log[1].header("Content-Type").has_value(), c.keeps_body) << c.status;
    EXPECT_EQ(log[1].header("X-XSRF-TOKEN"), "tok+en=");  // same origin keeps it
  }
}

TEST_F(AgentTest, RedirectHopsStoreAndSendCookies) {
  // A cookie set on a redirect answer must be stored before the next hop so that it rides on the
  // very next request.
  Reply first = fake::redirect(302, "/staff/next");
  first.headers.push_back({"Set-Cookie", "session=abc; Path=/"});
  server_->script("GET", "/staff/login", first);
  Reply second = fake::redirect(303, "/final");
  second.headers.push_back({"Set-Cookie", "step=2; Path=/"});
  server_->script("GET", "/staff/next", second);
  server_->script("GET", "/final", Reply{.body = "{}"});
  ASSERT_TRUE(agent.send(get("/staff/login")));
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_FALSE(log[0].header("Cookie"));
  EXPECT_EQ(log[1].header("Cookie"), "session=abc");
  // By the third request both cookies are sent together, joined with "; ".
  EXPECT_EQ(log[2].header("Cookie"), "session=abc; step=2");
}

// From /loop0 the chain holds eleven redirects. The agent makes eleven requests, the first plus
// ten redirects, and refuses the eleventh redirect without ever asking for /loop11.
TEST_F(AgentTest, FollowsTenRedirectsButNotEleven) {
  for (int i = 0; i < 11; ++i) server_->script("GET", "/loop" + std::to_string(i), fake::redirect(302, "/loop" + std::to_string(i + 1)));
  server_->script("GET", "/loop11", Reply{.body = "{}"});
  auto eleven = agent.send(get("/loop0"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, http::ErrorKind::too_many_redirects);
  EXPECT_EQ(server_->requests().size(), 11u);

  server_->reset();
  for (int i = 0; i < 11; ++i) server_->script("GET", "/loop" + std::to_string(i), fake::redirect(302, "/loop" + std::to_string(i + 1)));
  server_->script("GET", "/loop11", Reply{.body = "{}"});
  // Starting at /loop1 leaves exactly ten redirects. They are followed, and the eleventh request,
  // /loop11, answers 200.
  auto ten = agent.send(get("/loop1"));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(server_->requests().size(), 11u);
}

TEST_F(AgentTest, ARedirectWithoutLocationIsTheAnswer) {
  // A 302 without Location is handed back as the final answer, with its own status and body.
  Reply reply{.status = 302, .body = "<p>moved</p>", .content_type = "text/html"};
  server_->script("GET", "/nowhere", reply);
  auto answer = agent.send(get("/nowhere"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->body, "<p>moved</p>");
}

TEST_F(AgentTest, CrossOriginRedirectsKeepTokenAndBodyHome) {
  other_->script("GET", "/photo", Reply{.body = "png", .content_type = "image/png"});
  other_->script("POST", "/steal", Reply{.body = "{}"});

  // A 303 to the other origin is followed as a GET. The XSRF token is dropped while Accept is
  // kept.
  server_->script("POST", "/see-other", fake::redirect(303, other_->origin() + "/photo"));
  auto moved = agent.send(post("/see-other", "{\"secret\":1}"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->body, "png");
  auto seen = other_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].header("X-XSRF-TOKEN"));
  EXPECT_EQ(seen[0].header("Accept"), "application/json");

  // A 307 or 308 would carry the method and the secret body to another origin, so the agent
  // refuses before any request reaches the other server.
  for (int status : {307, 308}) {
    other_->reset();
    server_->script("POST", "/keep", fake::redirect(status, other_->origin() + "/steal"));
    auto refused = agent.send(post("/keep", "{\"secret\":1}"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, http::ErrorKind::cross_origin_redirect);
    EXPECT_TRUE(other_->requests().empty());
  }
}

TEST_F(AgentTest, CopiesShareOneJarAcrossThreads) {
  Reply login{.body = "{}"};
  login.headers = {{"Set-Cookie", "session=s1; Path=/; HttpOnly"}};
  server_->script("GET", "/login", login);
  server_->script("GET", "/api", Reply{.body = "{}"});
  ASSERT_TRUE(agent.send(get("/login")));

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread captures its own copy of the agent, made after the login cookie was stored.
    threads.emplace_back([copy = agent, &ok] {
      for (int i = 0; i < 10; ++i) {
        if (copy.send(get("/api"))) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads × 10 calls each gives 80 successes.
  EXPECT_EQ(ok.load(), 80);
  for (const auto& r : server_->requests()) {
    if (r.target == "/api") {
      EXPECT_EQ(r.header("Cookie"), "session=s1");
    }
  }
  // A fresh agent starts empty.
  http::Agent fresh;
  ASSERT_TRUE(fresh.send(get("/api")));
  EXPECT_FALSE(server_->requests().back().header("Cookie"));
}

TEST_F(AgentTest, CancelEndsCallsInFlightAndRefusesLaterOnes) {
  server_->script("GET", "/stall-head", Reply{.body = "{}", .stall_before_headers = stall});
  server_->script("GET", "/stall-body", Reply{.body = std::string(1000, 'x'), .stall_mid_body = stall});
  server_->script("GET", "/api", Reply{.body = "{}"});
  // Polls the server's log so that the cancel comes only after both requests have arrived.
  auto asked_for = [&](const std::string& target) {
    auto requests = server_->requests();
    return std::ranges::any_of(requests, [&](const auto& r) { return r.target == target; });
  };

  std::optional<std::expected<http::Response, http::Error>> head, body;
  std::thread head_call([&, copy = agent] { head = copy.send(get("/stall-head")); });
  std::thread body_call([&, copy = agent] { body = copy.send(get("/stall-body")); });
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!(asked_for("/stall-head") && asked_for("/stall-body")) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(asked_for("/stall-head") && asked_for("/stall-body"));

  const auto cancelled = std::chrono::steady_clock::now();
  // The cancel goes to the original agent and must reach the copies blocked in the two threads.
  agent.cancel();
  head_call.join();
  body_call.join();
  // curl looks at the cancel at least once a second while it waits: not for the stalls.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, patience);
  ASSERT_TRUE(head && body);
  // The head call never received a head, so it fails as connection_cut. The body call already had
  // its head, so it is an answer whose body_error is connection_cut.
  ASSERT_FALSE(*head);
  EXPECT_EQ(head->error().kind, http::ErrorKind::connection_cut);
  ASSERT_TRUE(*body) << "the head arrived before the cancel";
  ASSERT_TRUE((*body)->body_error);
  EXPECT_EQ((*body)->body_error->kind, http::ErrorKind::connection_cut);

  // After the cancel, this agent refuses new calls, while a separately built agent still works.
  auto later = agent.send(get("/api"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, http::ErrorKind::connection_cut);
  http::Agent fresh;
  EXPECT_TRUE(fresh.send(get("/api"))) << "another agent is not touched";

  // Cancelling every agent reaches those alive now and leaves later ones alone.
  http::Agent a, b;
  // fresh, which worked just before, is refused as well, because it was alive when the call to
  // cancel every agent was made.
  http::cancel_all_calls();
  EXPECT_FALSE(a.send(get("/api")));
  EXPECT_FALSE(b.send(get("/api")));
  EXPECT_FALSE(fresh.send(get("/api")));
  http::Agent after;
  EXPECT_TRUE(after.send(get("/api")));
}

TEST(AgentStatus, IsTheOneTheTransportParsed) {
  struct Case {
    std::string head;  // status line(s), before the common headers
    int status;
  };
  // The status comes from the last status line, after an interim 100 Continue, and an extra blank
  // before the code is tolerated.
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1  200 OK", 200},  // two blanks before the code
      {"HTTP/1.1 404 Not Found", 404},
      {"HTTP/1.0 503 Busy", 503},
      {"HTTP/1.1 299", 299},  // no reason phrase
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created", 201},
  };
  http::Agent agent{http::AgentConfig{.timeout = 5s}};
  for (const auto& c : cases) {
    // Each raw answer is the case's head followed by a two-byte body and Connection: close.
    fake::RawRecorder server(c.head + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    http::Request request;
    request.url = server.origin() + "/";
    auto answer = agent.send(request);
    ASSERT_TRUE(answer) << c.head << ": " << answer.error().text();
    EXPECT_EQ(answer->status, c.status) << c.head;
    EXPECT_EQ(answer->body, "{}") << c.head;
  }
}

// A status line that is not one, a status outside 100–599 or a broken header: an answer that could
// not be read, never a refusal with a made-up status nor "the server address is not valid".
TEST(AgentStatus, WhatIsNoStatusIsAnAnswerThatCouldNotBeRead) {
  // These heads cover non-digits, out-of-range and wrong-length codes, a lower-case or altered
  // protocol name, a header line without a colon, and a folded line with nothing before it to
  // continue.
  const std::string heads[] = {
      "HTTP/1.1 -20 Negative", "HTTP/1.1 2a0 Letters",   "HTTP/1.1 099 Too low",
      "HTTP/1.1 600 Too high", "HTTP/1.1 20 Two digits", "HTTP/1.1 2000 Four digits",
      "garbage",               "HTTP/1.1 200 OK\r\nNo colon on this line",
      "HTtP/1.1 200 OK",       "HTTP/1.1 100 Continue\r\n\r\nhttp/1.1 200 OK",
      "HTTP/1.1 200 OK\r\n folded: nothing to continue",
  };
  http::Agent agent{http::AgentConfig{.timeout = 5s}};
  // An answer with headers first, as a session has always had one before.
  {
    fake::RawRecorder earlier;
    http::Request request;
    request.url = earlier.origin() + "/";
    ASSERT_TRUE(agent.send(request));
  }
  for (const auto& head : heads) {
    fake::RawRecorder server(head + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    http::Request request;
    request.url = server.origin() + "/";
    auto answer = agent.send(request);
    // answer->status is read only when the assertion fails, which means an answer came back.
    ASSERT_FALSE(answer) << head << " came out as " << answer->status;
    EXPECT_EQ(answer.error().kind, http::ErrorKind::unreadable_answer) << head << ": " << answer.error().text();
    EXPECT_EQ(answer.error().text(), "The server's answer could not be read.") << head;
  }
}

TEST(AgentStatus, StatusLineRule) {
  struct Case {
    const char* line;
    std::optional<int> status;
  };
  // The code must be exactly three digits from 100 to 599 and follow "HTTP/" with a version and at
  // least one blank. HTTP/2 and a trailing CR LF are accepted.
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200},  {"HTTP/1.0 100", 100},       {"HTTP/2 599 \r\n", 599},
      {"HTTP/1.1  204 x", 204},  {"HTTP/1.1 099", std::nullopt}, {"HTTP/1.1 600", std::nullopt},
      {"HTTP/1.1 -20", std::nullopt}, {"HTTP/1.1 2a0", std::nullopt}, {"HTTP/1.1 2000", std::nullopt},
      {"HTTP/1.1 20", std::nullopt},  {"HTTP/1.1200 OK", std::nullopt}, {"HTTP/x.1 200", std::nullopt},
      {"http/1.1 200", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(http::parse_status_line(c.line), c.status) << c.line;
}

TEST_F(AgentTest, ACookieFloodOverRedirectsStaysBounded) {
  // Each hop sets 300 cookies; ten hops would store 3,000 and send them all back.
  for (int hop = 0; hop < 10; ++hop) {
    Reply reply = fake::redirect(302, "/flood" + std::to_string(hop + 1));
    for (int i = 0; i < 300; ++i) {
      reply.headers.push_back({"Set-Cookie", "f" + std::to_string(hop) + "_" + std::to_string(i) + "=" + std::string(20, 'v')});
    }
    server_->script("GET", "/flood" + std::to_string(hop), reply);
  }
  server_->script("GET", "/flood10", Reply{.body = "{}"});
  // The flood must not make the call fail; the chain still ends in a 200.
  auto answer = agent.send(get("/flood0"));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 200);

  std::size_t stored = 0;
  // The visitor counts each cookie it is shown and returns true.
  agent.jar().visit([&](const http::Cookie&) { return ++stored, true; });
  // After 3,000 cookies were set, exactly max_cookies_per_domain remain stored.
  EXPECT_EQ(stored, http::max_cookies_per_domain);
  for (const auto& r : server_->requests()) {
    auto cookie = r.header("Cookie");
    // Counting '=' counts the cookies in the header, since these names and values contain no '='
    // of their own.
    std::size_t count = cookie ? std::count(cookie->begin(), cookie->end(), '=') : 0;
    EXPECT_LE(count, http::max_cookies_per_domain) << r.target;
  }
}

TEST_F(AgentTest, ReusesConnections) {
  server_->script("GET", "/r", Reply{.body = "{}"});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(agent.send(get("/r")));
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 3u);
  // The first and third of three calls in a row use the same connection, which shows that
  // connections are reused.
  EXPECT_EQ(log[0].connection, log[2].connection);
}

}  // namespace

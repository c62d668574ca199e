// WinHTTP under the agent's own rules: the one deadline, the decoded-size limit and a cut body,
// against a bare Winsock listener inside the test that answers exactly what each case scripts.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "http/agent.h"

namespace {

using namespace std::chrono_literals;

// How long a wait for something expected may last: the tests run beside other work, and this limit
// is only there so that a fault fails instead of hanging. Stalls the agent must not wait for last
// longer than that.
constexpr auto patience = 30s;
constexpr auto stall = 2 * patience;

// Accepts one connection, reads the request head (unless told to answer at once), writes `answer`,
// then either holds the connection open for `hold` or closes it at once.
class OneShotServer {
 public:
  OneShotServer(std::string answer, std::chrono::milliseconds hold, bool read_request = true)
      : answer_(std::move(answer)), hold_(hold), read_request_(read_request) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    stop_ = true;
    closesocket(listener_);
    if (thread_.joinable()) thread_.join();
    WSACleanup();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  // Waits until the request's head has been read (at most `patience`); answers whether it was.
  bool wait_for_request() const {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!request_read_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return request_read_;
  }

 private:
  void serve() {
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    std::string request;
    char buffer[2048];
    while (read_request_ && request.find("\r\n\r\n") == std::string::npos) {
      int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    request_read_ = true;
    send(client, answer_.data(), static_cast<int>(answer_.size()), 0);
    auto until = std::chrono::steady_clock::now() + hold_;
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    closesocket(client);
  }

  std::string answer_;
  std::chrono::milliseconds hold_;
  bool read_request_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> request_read_{false};
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

std::chrono::steady_clock::duration time_of(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::steady_clock::now() - start;
}

TEST(WindowsTransport, TheDeadlineCoversHeadersAndBody) {
  // Long enough for the head of an answer sent at once, however busy the machine.
  http::Agent agent{http::AgentConfig{.timeout = 3s}};
  {
    OneShotServer silent("", stall);
    http::Request request;
    request.url = silent.url();
    auto took = time_of([&] {
      auto answer = agent.send(request);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, http::ErrorKind::timed_out) << answer.error().text();
    });
    EXPECT_LT(took, patience);
  }
  {
    OneShotServer half("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", stall);
    http::Request request;
    request.url = half.url();
    auto took = time_of([&] {
      auto answer = agent.send(request);
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(answer->status, 200);
      ASSERT_TRUE(answer->body_error);
      EXPECT_EQ(answer->body_error->kind, http::ErrorKind::timed_out);
    });
    EXPECT_LT(took, patience);
  }
}

TEST(WindowsTransport, CancelClosesCallsInFlightAtOnce) {
  http::Agent agent{http::AgentConfig{.timeout = stall}};
  OneShotServer silent("", stall);
  http::Request request;
  request.url = silent.url();
  std::optional<std::expected<http::Response, http::Error>> answer;
  std::thread call([&, copy = agent] { answer = copy.send(request); });
  EXPECT_TRUE(silent.wait_for_request()) << "the request is out, its answer awaited";
  const auto cancelled = std::chrono::steady_clock::now();
  agent.cancel();
  call.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, patience) << "the call waited for its answer";
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().kind, http::ErrorKind::connection_cut) << answer->error().text();

  OneShotServer ready("HTTP/1.1 204 No Content\r\n\r\n", 0ms);
  request.url = ready.url();
  auto later = agent.send(request);
  ASSERT_FALSE(later) << "a cancelled agent refuses later calls";
  EXPECT_EQ(later.error().kind, http::ErrorKind::connection_cut);
  EXPECT_TRUE(http::Agent{}.send(request)) << "another agent is not touched";
}

TEST(WindowsTransport, LimitsAndCutBodies) {
  http::Agent agent{http::AgentConfig{.timeout = 5s}};
  {
    OneShotServer big("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'x'), 0ms);
    http::Request request;
    request.url = big.url();
    request.body_limit = 1000;
    auto answer = agent.send(request);
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_TRUE(answer->body_error);
    EXPECT_EQ(answer->body_error->kind, http::ErrorKind::too_large);
  }
  {
    OneShotServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", 0ms);
    http::Request request;
    request.url = cut.url();
    auto answer = agent.send(request);
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_TRUE(answer->body_error);
    EXPECT_EQ(answer->body_error->kind, http::ErrorKind::connection_cut) << answer->body_error->text();
  }
  {
    // WinHTTP must not follow this itself: the agent sees the 302 and its cookie.
    OneShotServer moved("HTTP/1.1 302 Found\r\nSet-Cookie: hop=1; Path=/\r\nContent-Length: 0\r\n\r\n", 0ms);
    http::Request request;
    request.url = moved.url();
    auto answer = agent.send(request);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(agent.jar().header_for(*http::parse_url(moved.url())), "hop=1");
  }
}

TEST(WindowsTransport, ARefusedSecureConnectionSaysWhichFailureItWas) {
  // A server that answers a secure connection's greeting with plain HTTP.
  OneShotServer plain("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0ms, false);
  http::Agent agent{http::AgentConfig{.timeout = 5s}};
  http::Request request;
  request.url = "https" + plain.url().substr(4);
  auto answer = agent.send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, http::ErrorKind::tls_failure) << answer.error().text();
  EXPECT_EQ(answer.error().text(), "The secure connection to the server failed.");
  EXPECT_TRUE(answer.error().detail.starts_with("WinHTTP error ")) << answer.error().detail;
}

// Every status a server writes goes through WinHTTP and then the transport's own reading of the
// status line: what is not a status of 100 to 599 is an answer that could not be read, as on the
// other build, never a refusal with a made-up status. (Wine's WinHTTP itself refuses a status line
// without a reason phrase, which the other build reads.)
TEST(WindowsTransport, StatusLinesAreReadAsOnTheOtherBuild) {
  struct Case {
    std::string head;
    std::optional<int> status;  // none: the answer could not be read
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1 404 Not Found", 404},
      {"HTTP/1.0 503 Busy", 503},
      {"HTTP/1.1 599 Odd", 599},
      {"HTTP/1.1 -20 Negative", std::nullopt},
      {"HTTP/1.1 2a0 Letters", std::nullopt},
      {"HTTP/1.1 099 Too low", std::nullopt},
      {"HTTP/1.1 600 Too high", std::nullopt},
      {"HTTP/1.1 20 Two digits", std::nullopt},
      {"HTTP/1.1 2000 Four digits", std::nullopt},
      {"HTTP/1.1 200 OK\r\nNo colon on this line", std::nullopt},
      {"HTtP/1.1 200 OK", std::nullopt},
  };
  http::Agent agent{http::AgentConfig{.timeout = 5s}};
  for (const Case& c : cases) {
    OneShotServer server(c.head + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", 0ms);
    http::Request request;
    request.url = server.url();
    auto answer = agent.send(request);
    if (c.status) {
      ASSERT_TRUE(answer) << c.head << ": " << answer.error().text();
      EXPECT_EQ(answer->status, *c.status) << c.head;
      EXPECT_EQ(answer->body, "{}") << c.head;
    } else {
      ASSERT_FALSE(answer) << c.head << " came out as " << answer->status;
      EXPECT_EQ(answer.error().kind, http::ErrorKind::unreadable_answer) << c.head << ": " << answer.error().text();
      EXPECT_EQ(answer.error().text(), "The server's answer could not be read.");
    }
  }
}

}  // namespace

// The agent over a transport that plays the input as the server's answers: status lines, headers
// (cookies, redirects, codings) and bodies fed in pieces, one answer per hop. Beyond "no crash, no
// undefined behaviour" it checks what a hostile server must never win: a header that breaks the
// request's framing, a secure call redirected to plain http, the session's token or a request
// body carried to another server, more hops than allowed, or a body past its limit.
//
// Input: one byte of choices (request, body limit, piece size), then the answers of successive
// hops separated by NUL bytes; each answer is a head (status line and header lines, ending at the
// first blank line) and the body after it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "http/agent.h"
#include "http/transport.h"

namespace {

using namespace std::chrono_literals;

// What the transport saw of one exchange, for the checks after the call.
struct Sent {
  http::Url url;
  bool has_token = false;
  bool has_body = false;
};

struct Script {
  std::vector<std::string_view> answers;
  std::size_t piece = 1;
  std::vector<Sent> sent;
};

Script* script = nullptr;  // the current input's; the engine runs one input at a time

class ScriptedTransport final : public http::Transport {
 public:
  std::expected<void, http::ErrorKind> perform(const http::Exchange& exchange, http::ExchangeSink& sink) override {
    Sent sent{exchange.url};
    for (const auto& h : exchange.headers) {
      fuzz::check(http::header_is_safe(h.name, h.value), "a header that could change the framing", h.name + ": " + h.value);
      if (h.name == "X-XSRF-TOKEN") sent.has_token = true;
    }
    sent.has_body = !exchange.body.empty();
    const std::size_t hop = script->sent.size();
    script->sent.push_back(sent);
    if (hop >= script->answers.size()) return std::unexpected(http::ErrorKind::connection_cut);
    std::string_view answer = script->answers[hop];

    // Interim 1xx heads come before the final one, as both real transports skip them.
    for (;;) {
      auto blank = answer.find("\r\n\r\n");
      std::size_t skip = 4;
      if (auto lf = answer.find("\n\n"); lf < blank) blank = lf, skip = 2;
      std::string_view head = answer.substr(0, blank);
      answer = blank == std::string_view::npos ? std::string_view{} : answer.substr(blank + skip);
      auto status = http::parse_status_line(head.substr(0, head.find('\n')));
      if (!status) return std::unexpected(http::ErrorKind::unreadable_answer);
      if (*status < 200) continue;
      auto line_end = head.find('\n');
      sink.on_head(*status, http::parse_header_lines(line_end == std::string_view::npos ? std::string_view{}
                                                                                     : head.substr(line_end + 1)));
      break;
    }
    while (!answer.empty()) {
      std::size_t n = std::min(script->piece, answer.size());
      if (!sink.on_data(answer.substr(0, n))) return std::unexpected(http::ErrorKind::too_large);
      answer.remove_prefix(n);
    }
    return {};
  }
  void cancel() override {}
};

}  // namespace

namespace http {
std::unique_ptr<Transport> make_transport(const AgentConfig&) { return std::make_unique<ScriptedTransport>(); }
}  // namespace http

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choices = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  Script current;
  for (std::size_t at = 0;;) {
    auto end = rest.find('\0', at);
    current.answers.push_back(rest.substr(at, end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  static constexpr std::size_t pieces[] = {1, 7, 512, 1 << 20};
  current.piece = pieces[(choices >> 2) & 3];
  script = &current;

  static const auto clock_now = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'800'000'000);
  http::Agent agent{http::AgentConfig{.timeout = 10s, .clock = [] { return clock_now; }}};
  http::Request request;
  const bool secure = choices & 1;
  const bool post = choices & 2;
  request.url = secure ? "https://pos.example.test/staff/api/orders" : "http://pos.example.test/staff/api/orders";
  request.method = post ? "POST" : "GET";
  request.headers = {{"Accept", "application/json"}, {"X-XSRF-TOKEN", "token"}};
  if (post) request.body = "{\"a\": 1}";
  request.body_limit = (choices & 16) ? 64 : http::default_body_limit;
  auto answer = agent.send(request);

  fuzz::check(current.sent.size() <= http::max_redirects + 1, "more hops than allowed");
  const http::Url& first = current.sent.front().url;
  bool left_secure = false;
  for (const Sent& sent : current.sent) {
    left_secure = left_secure || sent.url.secure();
    fuzz::check(!left_secure || sent.url.secure(), "a secure call redirected to plain http", sent.url.to_string());
    // Only the first origin, or its own host upgraded to https, sees the token or the body.
    bool home = sent.url.host == first.host && (sent.url.scheme == first.scheme || sent.url.secure());
    if (sent.has_token) fuzz::check(home, "the token went to another server", sent.url.to_string());
    if (sent.has_body) fuzz::check(home, "the body went to another server", sent.url.to_string());
  }
  if (answer) {
    fuzz::check(answer->status >= 100 && answer->status <= 599, "a status no status line holds");
    fuzz::check(answer->body.size() <= request.body_limit, "a body past its limit");
    fuzz::check(!answer->body_error || answer->body.empty(), "a failed body handed on");
  }
  agent.jar().visit([](const http::Cookie& c) {
    fuzz::check(http::header_is_safe("Cookie", c.name + "=" + c.value), "a stored cookie that breaks the framing", c.name);
    return true;
  });
  fuzz::check(agent.jar().header_for(first).size() <= http::max_cookie_header_bytes, "a Cookie header past its cap");
  script = nullptr;
  return 0;
}

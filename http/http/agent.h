// The HTTP agent the till's server calls go through: one configuration, one connection pool and
// one cookie jar shared by every copy. A call follows redirects itself (cookies stored from and
// recomputed for every hop), runs on one overall deadline, decodes gzip and bounds the decoded
// body. Failures are a small fixed set of readable texts that never quote a body, cookie or token.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cookie_jar.h"
#include "http/url.h"

namespace http {

inline constexpr std::chrono::milliseconds default_timeout{20'000};
inline constexpr std::size_t default_body_limit = 10 * 1024 * 1024;  // decoded bytes
inline constexpr int max_redirects = 10;
inline constexpr std::string_view default_user_agent = "SorvanePOS/1.0";

enum class ErrorKind {
  lookup_failed,
  connection_refused,
  tls_failure,
  timed_out,
  malformed_address,
  too_large,
  too_many_redirects,
  connection_cut,
  unreadable_answer,
  undecodable_body,
  insecure_redirect,
  cross_origin_redirect,
  unsafe_request,
  failed,
};

struct Error {
  ErrorKind kind = ErrorKind::failed;
  // What the system said of the failure where it says more than the kind (which check of a secure
  // connection failed), for the log: IT can tell the failures apart that staff see as one.
  std::string detail;
  // One of the agent's own sentences; never anything the server sent.
  std::string_view text() const;
  bool operator==(const Error&) const = default;
};

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent in this order, before the agent's own
  std::string body;
  std::size_t body_limit = default_body_limit;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // as received, in order
  std::string body;             // decoded; empty when body_error is set
  std::string url;              // the address that gave this answer, after redirects
  // The status and headers arrived but the body did not (too large, cut, timed out, bad gzip).
  std::optional<Error> body_error;

  // The first header of that name (compared without case).
  std::optional<std::string_view> header(std::string_view name) const;
};

class Transport;

struct AgentConfig {
  std::chrono::milliseconds timeout = default_timeout;  // one deadline for the whole call
  std::string user_agent{default_user_agent};
  WallClock clock;  // the cookie jar's clock; none: the system clock
};

class Agent {
 public:
  explicit Agent(AgentConfig config = {});

  // Performs one call, following redirects. Every status is an answer, not a failure.
  std::expected<Response, Error> send(const Request& request) const;

  CookieJar& jar() const;
  const AgentConfig& config() const;

  // Ends every call of this agent and its copies in flight at once, closing its connection, and
  // refuses every later one; both fail as a cut connection.
  void cancel() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Cancels every agent of the process that exists now (as Agent::cancel): for a program that is
// quitting, whose answers have nowhere to go.
void cancel_all_calls();

// One redirect hop: where it goes, whether it turns into a GET without body, and whether the
// X-XSRF-TOKEN header stays behind because the hop leaves the first origin. Refuses https → http
// and a 307/308 that would carry a method or body to another origin. A hop from the first origin
// to https on the same host is an upgrade, not another server: it keeps method, body and token,
// and the https origin becomes the call's first origin.
struct RedirectStep {
  Url to;
  bool becomes_get = false;
  bool drops_token = false;
  bool upgrades = false;
};
std::expected<RedirectStep, ErrorKind> plan_redirect(const Url& from, std::string_view first_origin, int status,
                                                     std::string_view location, std::string_view method, bool has_body);

// Overwrites a secret's bytes before clearing it, so a password does not linger in freed memory.
void wipe(std::string& secret);

// True when a header name or value could change the request's framing (CR, LF, NUL and the other
// control bytes; tabs are allowed in values).
bool header_is_safe(std::string_view name, std::string_view value);

}  // namespace http

// Redirects, cookies, the deadline and body decoding over one build's transport.
#include "http/agent.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>

#include "http/transport.h"

namespace http {

// ---- types ----------------------------------------------------------------------------------------

struct Agent::Shared {
  AgentConfig config;
  CookieJar jar;
  std::unique_ptr<Transport> transport;

  // Members are built in declaration order, so `config` is filled first and `jar` and `transport`
  // read the moved-in copy rather than the moved-from `c`; declaring `config` after either of them
  // would hand it an unbuilt value.
  explicit Shared(AgentConfig c) : config(std::move(c)), jar(config.clock), transport(make_transport(config)) {}
};

namespace {

// Folds only ASCII A–Z, so "Content-Encoding" equals "content-encoding" but other bytes must match
// exactly; strings of different lengths are unequal without comparing.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return l(x) == l(y);
         });
}

// Strips only spaces and tabs at both ends: "  gzip\t" becomes "gzip", and an all-blank value
// becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only these five codes are followed, and `send` also requires a Location header before treating
// an answer as a redirect.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Collects one hop's answer: the head, then the body, decoded from gzip when the server says so
// and cut off as soon as the decoded size passes the limit.
class BodyCollector final : public ExchangeSink {
 public:
  explicit BodyCollector(std::size_t limit) : limit_(limit) {}
  // `inflateEnd` runs only when `inflateInit2` succeeded, the one case in which the stream holds
  // zlib state.
  ~BodyCollector() override {
    if (inflating_) inflateEnd(&stream_);
  }

  // The transport calls this once per hop before any body bytes; `head_` is what tells `send`
  // whether an answer arrived at all.
  void on_head(int status, std::vector<Header> headers) override {
    status_ = status;
    headers_ = std::move(headers);
    head_ = true;
    // Every coding of every Content-Encoding header, in order. We ask for gzip alone: one gzip layer
    // is decoded, a body coded twice (in one header or in two) is refused rather than decoded once,
    // and a single coding we never asked for is handed on as it came.
    std::vector<std::string_view> codings;
    // Example: "gzip, identity" leaves ["gzip"] and is decoded; "gzip, gzip" or two headers of
    // gzip leave two codings and are refused; a lone "br" leaves one coding and the body is kept
    // raw.
    for (const auto& h : headers_) {
      if (!iequals(h.name, "content-encoding")) continue;
      for (std::string_view list = h.value; !list.empty();) {
        auto comma = list.find(',');
        auto coding = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (!coding.empty() && !iequals(coding, "identity")) codings.push_back(coding);
      }
    }
    // With `fault_` set, the first `on_data` returns false, which stops the transfer.
    if (codings.size() > 1) {
      fault_ = ErrorKind::undecodable_body;
    } else if (codings.empty() || !(iequals(codings[0], "gzip") || iequals(codings[0], "x-gzip"))) {
      return;
    } else if (inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK) {
      inflating_ = true;
    } else {
      fault_ = ErrorKind::failed;
    }
  }

  // Returning false asks the transport to stop; every false path has set `fault_` first.
  bool on_data(std::string_view bytes) override {
    if (fault_) return false;
    // A redirect's body is accepted but neither kept nor counted against the limit.
    if (discard_) return true;
    if (!inflating_) {
      // Example: limit 4096 with 4000 bytes held and 200 arriving gives 4200 > 4096, so the call
      // fails and the held body is cleared.
      if (body_.size() + bytes.size() > limit_) return fail(ErrorKind::too_large);
      body_.append(bytes);
      return true;
    }
    if (ended_) return true;  // bytes after the gzip stream's end carry nothing we read
    // zlib's input pointer is not const, but inflate only reads through it.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    char buffer[16384];
    while (stream_.avail_in > 0 && !ended_) {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = sizeof buffer;
      int rc = inflate(&stream_, Z_NO_FLUSH);
      std::size_t produced = sizeof buffer - stream_.avail_out;
      // The decoded size is checked before appending, so a small gzip body that expands to
      // megabytes is stopped at the first 16 KiB chunk that crosses the limit.
      if (body_.size() + produced > limit_) return fail(ErrorKind::too_large);
      body_.append(buffer, produced);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(ErrorKind::undecodable_body);
      }
      // With all input used and no progress, wait for the next piece; otherwise the output buffer
      // was full and another round drains it.
      if (rc == Z_BUF_ERROR && stream_.avail_in == 0) break;
    }
    return true;
  }

  // After a transfer without transport failure: a gzip stream must have reached its end.
  std::optional<ErrorKind> finish() {
    if (fault_) return fault_;
    if (inflating_ && !ended_ && !discard_) return ErrorKind::undecodable_body;
    return std::nullopt;
  }

  void on_failure_detail(std::string detail) override { detail_ = std::move(detail); }

  void discard_body() { discard_ = true; }
  const std::string& failure_detail() const { return detail_; }
  bool head_received() const { return head_; }
  std::optional<ErrorKind> fault() const { return fault_; }
  int status() const { return status_; }
  std::vector<Header>& headers() { return headers_; }
  std::string& body() { return body_; }

 private:
  // Clearing the body keeps a partial body from ever being handed on beside an error.
  bool fail(ErrorKind kind) {
    fault_ = kind;
    body_.clear();
    return false;
  }

  std::size_t limit_;
  int status_ = 0;
  bool head_ = false;
  bool discard_ = false;
  std::vector<Header> headers_;
  std::string body_;
  std::optional<ErrorKind> fault_;
  std::string detail_;
  // Zero-initialised so the allocator fields are null and zlib uses its default allocator.
  z_stream stream_{};
  bool inflating_ = false;
  bool ended_ = false;
};

// A redirect hop's body is never read by anyone; this sink drops it without holding it.
class RedirectAwareCollector final : public ExchangeSink {
 public:
  explicit RedirectAwareCollector(std::size_t limit) : inner(limit) {}
  // The redirect test runs before `headers` is moved into `inner`, and uses the same rule as
  // `send`: a redirect status plus a Location header.
  void on_head(int status, std::vector<Header> headers) override {
    bool redirect = is_redirect(status) && std::any_of(headers.begin(), headers.end(), [](const Header& h) {
                      return iequals(h.name, "location");
                    });
    inner.on_head(status, std::move(headers));
    if (redirect) inner.discard_body();
  }
  bool on_data(std::string_view bytes) override { return inner.on_data(bytes); }
  void on_failure_detail(std::string detail) override { inner.on_failure_detail(std::move(detail)); }
  // Public so `send` reads the hop's result from it after `perform` returns.
  BodyCollector inner;
};

// Removes every header of that name, case-insensitively.
void erase_header(std::vector<Header>& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

}  // namespace

// ---- public operations ----------------------------------------------------------------------------

std::string_view Error::text() const {
  switch (kind) {
    case ErrorKind::lookup_failed: return "The server's name could not be looked up.";
    case ErrorKind::connection_refused: return "The server refused the connection.";
    case ErrorKind::tls_failure: return "The secure connection to the server failed.";
    case ErrorKind::timed_out: return "The server did not answer in time.";
    case ErrorKind::malformed_address: return "The server address is not valid.";
    case ErrorKind::too_large: return "The server's answer is too large.";
    case ErrorKind::too_many_redirects: return "The server redirected too many times.";
    case ErrorKind::connection_cut: return "The connection to the server was cut.";
    case ErrorKind::unreadable_answer: return "The server's answer could not be read.";
    case ErrorKind::undecodable_body: return "The server's answer could not be decoded.";
    case ErrorKind::insecure_redirect: return "The server redirected a secure request to an insecure address.";
    case ErrorKind::cross_origin_redirect: return "The server redirected the request to another server.";
    case ErrorKind::unsafe_request: return "The request holds characters that cannot be sent.";
    case ErrorKind::failed: break;
  }
  return "The request to the server failed.";
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

bool header_is_safe(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

namespace {

// Every agent of the process, for cancel_all_calls; an agent whose last copy went is pruned.
struct AgentRegistry {
  std::mutex mutex;
  // Weak pointers, so the registry never keeps an agent's transport alive.
  std::vector<std::weak_ptr<Transport>> transports;
};

AgentRegistry& agent_registry() {
  static AgentRegistry registry;
  return registry;
}

}  // namespace

Agent::Agent(AgentConfig config) : shared_(std::make_shared<Shared>(std::move(config))) {
  AgentRegistry& registry = agent_registry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.transports, [](const auto& t) { return t.expired(); });
  // The aliasing constructor points at the transport but shares ownership with `Shared`, so the
  // entry expires exactly when the last copy of this agent goes; expired entries are pruned on
  // each construction.
  registry.transports.push_back(std::shared_ptr<Transport>(shared_, shared_->transport.get()));
}

void Agent::cancel() const { shared_->transport->cancel(); }

// Live transports are copied under the lock and cancelled after it; holding the copies keeps each
// agent's state alive until its `cancel` returns.
void cancel_all_calls() {
  std::vector<std::shared_ptr<Transport>> live;
  {
    AgentRegistry& registry = agent_registry();
    std::lock_guard lock(registry.mutex);
    for (const auto& t : registry.transports) {
      if (auto transport = t.lock()) live.push_back(std::move(transport));
    }
  }
  // Outside the lock: the last copy of an agent may go here, and its destructor does not wait.
  for (const auto& transport : live) transport->cancel();
}

// Copies of an agent share one `Shared`, so they share this jar and its cookies.
CookieJar& Agent::jar() const { return shared_->jar; }
const AgentConfig& Agent::config() const { return shared_->config; }

std::expected<Response, Error> Agent::send(const Request& request) const {
  // One deadline on the steady clock covers every hop of the call, measured from the moment `send`
  // starts.
  const Deadline deadline = std::chrono::steady_clock::now() + shared_->config.timeout;
  auto url = parse_url(request.url);
  if (!url) return std::unexpected(Error{ErrorKind::malformed_address});
  // Caller headers are checked before any hop, so an unsafe one fails the call without contacting
  // the server.
  for (const auto& h : request.headers) {
    if (!header_is_safe(h.name, h.value)) return std::unexpected(Error{ErrorKind::unsafe_request});
  }

  std::string method = request.method;
  // The caller's body is sent from where it lies (it may hold a password); a hop that drops it
  // points at an empty one instead of copying.
  static const std::string no_body;
  const std::string* body = &request.body;
  std::vector<Header> headers = request.headers;
  // Only this origin, or its own host upgraded to https, keeps the token and a request body.
  std::string first_origin = url->origin();

  for (int hop = 0;; ++hop) {
    // The wire headers are rebuilt from `headers` on each hop, so cookies match that hop's address
    // and added defaults never pile up.
    std::vector<Header> wire = headers;
    std::string cookies = shared_->jar.header_for(*url);
    if (!cookies.empty()) wire.push_back({"Cookie", std::move(cookies)});
    if (!has_header(wire, "user-agent")) wire.push_back({"User-Agent", shared_->config.user_agent});
    if (!has_header(wire, "accept-encoding")) wire.push_back({"Accept-Encoding", "gzip"});

    // A fresh sink per hop, so no body, fault or gzip state carries over from an earlier hop.
    RedirectAwareCollector sink(request.body_limit);
    auto outcome = shared_->transport->perform(Exchange{method, *url, wire, *body, deadline}, sink);
    BodyCollector& hop_answer = sink.inner;
    // Without a head there is nothing to read: the transport's error when it failed, else
    // connection_cut for a transfer that ended without one.
    if (!hop_answer.head_received()) {
      return std::unexpected(Error{outcome ? ErrorKind::connection_cut : outcome.error(), hop_answer.failure_detail()});
    }
    // Cookies from every hop, redirects included, are stored against that hop's address before the
    // next hop asks the jar for its header.
    for (const auto& h : hop_answer.headers()) {
      if (iequals(h.name, "set-cookie")) shared_->jar.store(*url, h.value);
    }

    const int status = hop_answer.status();
    std::optional<std::string_view> location;
    for (const auto& h : hop_answer.headers()) {
      if (iequals(h.name, "location")) {
        location = h.value;
        break;
      }
    }
    if (is_redirect(status) && location) {
      // `hop` counts from 0, so at most `max_redirects` redirects are followed, which is
      // `max_redirects + 1` exchanges in all.
      if (hop >= max_redirects) return std::unexpected(Error{ErrorKind::too_many_redirects});
      // Example: a POST with a body answered by 303 to another host becomes a GET, so it may go
      // there with its body and token dropped; the same POST answered by 307 is refused as
      // cross_origin_redirect.
      auto step = plan_redirect(*url, first_origin, status, *location, method, !body->empty());
      if (!step) return std::unexpected(Error{step.error()});
      if (step->becomes_get) {
        if (method != "HEAD") method = "GET";
        body = &no_body;
        erase_header(headers, "content-type");
        erase_header(headers, "content-length");
      }
      if (step->drops_token) erase_header(headers, "x-xsrf-token");
      // After an http to https upgrade on the same host, the https origin becomes home for the
      // checks of later hops.
      if (step->upgrades) first_origin = step->to.origin();
      url = std::move(step->to);
      // Storing a hop's cookies takes time too: the next hop starts only inside the deadline.
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(Error{ErrorKind::timed_out});
      continue;
    }

    Response response;
    response.status = status;
    response.headers = std::move(hop_answer.headers());
    response.url = url->to_string();
    // `finish` runs only after a successful transfer; on a failed one the collector's own fault,
    // such as too_large, is reported in preference to the transport's error.
    std::optional<ErrorKind> body_fault = outcome ? hop_answer.finish() : std::optional<ErrorKind>();
    if (!outcome) body_fault = hop_answer.fault() ? hop_answer.fault() : outcome.error();
    // The answer carries a body or a body error, never both; status and headers are returned
    // either way.
    if (body_fault) {
      response.body_error = Error{*body_fault};
    } else {
      response.body = std::move(hop_answer.body());
    }
    return response;
  }
}

std::expected<RedirectStep, ErrorKind> plan_redirect(const Url& from, std::string_view first_origin, int status,
                                                     std::string_view location, std::string_view method, bool has_body) {
  auto next = resolve_location(from, location);
  if (!next) return std::unexpected(ErrorKind::malformed_address);
  // Any https to http step is refused, whatever the host.
  if (from.secure() && !next->secure()) return std::unexpected(ErrorKind::insecure_redirect);
  RedirectStep step{std::move(*next)};
  step.becomes_get = status == 301 || status == 302 || status == 303;
  // An upgrade counts only while the call is still at its first origin on the same host.
  step.upgrades = !from.secure() && step.to.secure() && step.to.host == from.host && from.origin() == first_origin;
  if (step.to.origin() != first_origin && !step.upgrades) {
    // The session's token and a request body are meant for the server the caller named.
    bool keeps_request = !step.becomes_get && (has_body || method != "GET");
    if (keeps_request) return std::unexpected(ErrorKind::cross_origin_redirect);
    step.drops_token = true;
  }
  return step;
}

// ---- helpers shared by the transports -------------------------------------------------------------

long remaining_ms(Deadline deadline) {
  // Answers 0 once the deadline has passed, and a remainder under a millisecond also truncates to
  // 0.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<long>(std::max<std::int64_t>(left.count(), 1));
}

// Examples: "HTTP/1.1 200 OK" gives 200, "HTTP/2 404" gives 404, "HTTP/1.1 2000" fails because the
// code is not followed by a space, and "HTTP/1.1 099" fails the range check.
std::optional<int> parse_status_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // "HTTP/" major "." minor, or a bare major ("HTTP/2").
  if (!line.starts_with("HTTP/") || line.size() < 6 || !digit(line[5])) return std::nullopt;
  std::size_t at = 6;
  if (at < line.size() && line[at] == '.') {
    if (at + 1 >= line.size() || !digit(line[at + 1])) return std::nullopt;
    at += 2;
  }
  if (at >= line.size() || line[at] != ' ') return std::nullopt;
  while (at < line.size() && line[at] == ' ') ++at;
  if (line.size() - at < 3 || !digit(line[at]) || !digit(line[at + 1]) || !digit(line[at + 2])) return std::nullopt;
  if (line.size() - at > 3 && line[at + 3] != ' ') return std::nullopt;
  int status = (line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0');
  if (status < 100 || status > 599) return std::nullopt;
  return status;
}

// Accepts LF or CRLF lines, skips status lines and lines without a colon, trims names and values,
// and keeps duplicates in order, so each Set-Cookie header reaches the jar.
std::vector<Header> parse_header_lines(std::string_view block) {
  std::vector<Header> headers;
  while (!block.empty()) {
    auto end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.starts_with("HTTP/")) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return headers;
}

}  // namespace http

// The till's only road to the restaurant's server: the server address and one HTTP agent (with
// its cookie jar and connection pool) shared by every clone, and one blocking call per endpoint.
// Calls run on background jobs; each job owns a clone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/agent.h"
#include "api/api_error.h"
#include "api/json_value.h"
#include "api/records.h"

namespace sorvane {

inline constexpr std::chrono::milliseconds api_call_timeout{20'000};  // end to end, every hop
inline constexpr std::size_t json_answer_limit = 10 * 1024 * 1024;
inline constexpr std::size_t photo_answer_limit = 8 * 1024 * 1024;

inline constexpr std::string_view no_session_text = "The server did not open a session. Check the address.";

struct PhotoDownload {
  std::vector<uint8_t> bytes;
  std::optional<std::string> content_type;  // only when visible ASCII and tabs
};

class ApiSession {
 public:
  // `server` is trimmed of Unicode white space, then of every trailing "/". Never fails.
  explicit ApiSession(std::string_view server);
  // Tests shorten the deadline or move the cookie clock.
  ApiSession(std::string_view server, http::AgentConfig config);

  // Copies share the agent: the same cookie jar, configuration and connections.
  ApiSession clone() const { return *this; }

  const std::string& server() const { return server_; }
  const http::Agent& agent() const { return agent_; }

  // GET then POST of /staff/login. The password is sent once and wiped from the session's copies.
  std::expected<void, ApiError> sign_in(std::string_view email, std::string_view password) const;
  // POST /staff/logout when a token exists; reports nothing.
  void sign_out() const;
  std::expected<Bootstrap, ApiError> fetch_bootstrap() const;
  std::expected<std::vector<Order>, ApiError> fetch_open_orders() const;
  std::expected<Order, ApiError> send_order(const OrderRequest& request) const;
  std::expected<PaymentResult, ApiError> pay_order(const Order& order, const PaymentRequest& request) const;
  std::expected<CurrentShift, ApiError> fetch_current_shift() const;
  std::expected<ShiftEnvelope, ApiError> open_shift(std::string_view opening_cash) const;
  std::expected<ShiftEnvelope, ApiError> close_shift(std::string_view counted_cash) const;
  std::expected<ShiftEnvelope, ApiError> post_json(std::string_view path, const JsonValue& body) const;
  // GET of an absolute photo address, unchanged. A bad status is no SessionEnded.
  std::expected<PhotoDownload, ApiError> fetch_photo(std::string_view url) const;

  // The decoded "XSRF-TOKEN" cookie of `url`'s host, or Failed.
  std::expected<std::string, ApiError> xsrf_token(std::string_view url) const;

 private:
  template <class T>
  std::expected<T, ApiError> json_call(std::string_view method, std::string_view path, std::string body) const;

  std::string server_;
  http::Agent agent_;
};

// The first unexpired "XSRF-TOKEN" cookie of `url`'s host (host-only for it, or of a domain it
// lies under), any path, Secure or not, in the jar's order (domain, path, first stored); its raw
// value.
std::optional<std::string> find_xsrf_cookie(const http::CookieJar& jar, const http::Url& url);

// "%" and two hexadecimal digits become that byte; everything else, "+" included, stays.
std::string percent_decode(std::string_view text);
// Keeps ASCII letters, digits and "-._~"; every other byte as "%XX" in upper case.
std::string percent_encode_path_segment(std::string_view text);
// The server address as stored: Unicode white space trimmed, then every trailing "/" removed.
std::string normalise_server(std::string_view text);
// Why `text` is not UTF-8, or nothing when it is.
std::optional<std::string> utf8_fault(std::string_view text);

}  // namespace sorvane

// The server calls: URLs, headers in their fixed order, the XSRF rule, body limits and the mapping
// of every outcome to an answer record or an ApiError. Nothing here logs a body, cookie or token.
#include "api/session.h"

#include <fmt/format.h>

#include "api/answers.h"
#include "api/json_writer.h"
#include "api/requests.h"

namespace sorvane {

// ---- helpers ------------------------------------------------------------------------------------

namespace {

// Followed by the reader's own message when a 2xx answer cannot be read as the expected record.
constexpr std::string_view unreadable_prefix = "Unreadable answer from the server: ";
constexpr std::string_view unsendable_token_text = "The server's session token holds characters that cannot be sent.";

// Unicode white-space code points: ASCII tab through carriage return and space, plus the wider
// separators. Only used to trim the server address.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the valid UTF-8 sequence at `pos`, or 0 when it is not one (and how far it got).
std::size_t utf8_sequence(std::string_view text, std::size_t pos, std::size_t& valid_prefix, char32_t& code) {
  // The lead-byte ranges and the narrowed second-byte bounds reject overlong forms, surrogates and
  // code points above U+10FFFF. valid_prefix counts the bytes accepted before a failure, so
  // callers can tell a sequence cut off at the end from a bad byte.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = b(pos);
  valid_prefix = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  valid_prefix = 1;
  for (std::size_t i = 1; i < length; ++i) {
    // Running off the end returns 0, with valid_prefix counting the bytes that were still valid.
    if (pos + i >= text.size()) return 0;
    unsigned char c = b(pos + i);
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return 0;
    // Six bits per continuation byte: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code = (code << 6) | (c & 0x3F);
    valid_prefix = i + 1;
  }
  return length;
}

// Only 2xx counts here; sign_in accepts up to 399 on its own.
bool is_success(int status) { return status >= 200 && status <= 299; }

bool visible_ascii_or_tab(std::string_view text) {
  for (unsigned char c : text) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  return true;
}

// The body as text: empty when it could not be read whole or is not UTF-8.
std::string answer_text(http::Response& response) {
  // A body that failed to arrive whole or is not UTF-8 becomes "", so from_status and read_answer
  // never see partial or invalid bytes.
  if (response.body_error || utf8_fault(response.body)) return {};
  return std::move(response.body);
}

ApiError transport_failure(const http::Error& error) {
  return ApiError::failed(std::string(error.text()));
}

}  // namespace

// Reports only the first fault. "ab" followed by E2 82 is "incomplete … from index 2", while E2
// followed by "(" is "invalid utf-8 sequence of 1 bytes from index 0". A bad lead byte counts as 1
// byte.
std::optional<std::string> utf8_fault(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t prefix = 0;
    char32_t code = 0;
    std::size_t length = utf8_sequence(text, pos, prefix, code);
    if (length == 0) {
      if (prefix > 0 && pos + prefix >= text.size()) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", pos);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", prefix == 0 ? 1 : prefix, pos);
    }
    pos += length;
  }
  return std::nullopt;
}

std::string normalise_server(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  // Trim from the front, one whole character at a time.
  while (start < end) {
    std::size_t prefix = 0;
    char32_t code = 0;
    std::size_t length = utf8_sequence(text, start, prefix, code);
    // Trimming stops at the first invalid byte or non-white character; invalid bytes are kept.
    if (length == 0 || !is_white_space(code)) break;
    start += length;
  }
  // And from the back: find the start of the last character each time.
  while (end > start) {
    // Steps back over at most three continuation bytes to find a lead. If the sequence found does
    // not end exactly at `end`, the bytes are stray and trimming stops. A trailing C2 A0 (no-break
    // space) is removed.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    std::size_t prefix = 0;
    char32_t code = 0;
    std::size_t length = utf8_sequence(text, begin, prefix, code);
    if (length != end - begin || !is_white_space(code)) break;
    end = begin;
  }
  std::string server(text.substr(start, end - start));
  while (!server.empty() && server.back() == '/') server.pop_back();
  return server;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two hex digits must follow: "%41" becomes "A", while "%4" and "%zz" stay as written. Any
    // byte can result, including 0x00.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string percent_encode_path_segment(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Only the unreserved characters stay, so "/" in an order code cannot add a path segment: "A/B
    // 1" becomes "A%2FB%201".
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::optional<std::string> find_xsrf_cookie(const http::CookieJar& jar, const http::Url& url) {
  // Whatever its path or Secure flag (a server may scope the token to its login page), the token
  // must be a cookie of this server's host: a photo host elsewhere must not be able to plant the
  // token the till echoes back.
  std::optional<std::string> found;
  // The callback returns true while no cookie matched and false on a match; found holds the value
  // of the matching cookie.
  jar.visit([&](const http::Cookie& cookie) {
    if (cookie.name != "XSRF-TOKEN" || jar.expired(cookie)) return true;
    // A host-only cookie must name exactly this host; a domain cookie counts when this host lies
    // under its domain.
    bool ours = cookie.host_only ? cookie.domain == url.host : http::domain_matches(url.host, cookie.domain);
    if (ours) found = cookie.value;
    return !ours;
  });
  return found;
}

// ---- construction -------------------------------------------------------------------------------

ApiSession::ApiSession(std::string_view server) : ApiSession(server, http::AgentConfig{.timeout = api_call_timeout}) {}

// Normalised once, so every call URL is server_ plus a path starting with "/".
ApiSession::ApiSession(std::string_view server, http::AgentConfig config)
    : server_(normalise_server(server)), agent_(std::move(config)) {}

// ---- calls --------------------------------------------------------------------------------------

std::expected<std::string, ApiError> ApiSession::xsrf_token(std::string_view url) const {
  // The cookie is looked up for the request's own URL, so its host decides which token is sent.
  auto parsed = http::parse_url(url);
  if (!parsed) return std::unexpected(ApiError::failed(std::string(no_session_text)));
  auto raw = find_xsrf_cookie(agent_.jar(), *parsed);  // the jar's lock is held only for the search
  if (!raw) return std::unexpected(ApiError::failed(std::string(no_session_text)));
  // The raw value is percent-decoded ("abc%3D" becomes "abc="), then must be UTF-8 and acceptable
  // as a header value. Every failure is a Failed error.
  std::string token = percent_decode(*raw);
  if (auto fault = utf8_fault(token)) return std::unexpected(ApiError::failed(std::move(*fault)));
  if (!http::header_is_safe("X-XSRF-TOKEN", token)) {
    return std::unexpected(ApiError::failed(std::string(unsendable_token_text)));
  }
  return token;
}

template <class T>
std::expected<T, ApiError> ApiSession::json_call(std::string_view method, std::string_view path, std::string body) const {
  http::Request request;
  request.method = std::string(method);
  request.url = server_ + std::string(path);
  request.headers = {{"Accept", "application/json"}, {"X-Requested-With", "XMLHttpRequest"}};
  request.body_limit = json_answer_limit;
  if (method == "POST") {
    auto token = xsrf_token(request.url);
    if (!token) return std::unexpected(token.error());
    request.headers.push_back({"X-XSRF-TOKEN", std::move(*token)});
    request.headers.push_back({"Content-Type", std::string(json_content_type)});
    request.body = std::move(body);
  }
  auto response = agent_.send(request);
  if (!response) return std::unexpected(transport_failure(response.error()));
  std::string text = answer_text(*response);
  // The status is checked before parsing, so an error answer is never read as a record;
  // from_status gets the possibly emptied text.
  if (!is_success(response->status)) return std::unexpected(ApiError::from_status(response->status, text));
  auto record = read_answer<T>(text);
  if (!record) return std::unexpected(ApiError::failed(std::string(unreadable_prefix) + record.error()));
  return std::move(*record);
}

std::expected<void, ApiError> ApiSession::sign_in(std::string_view email, std::string_view password) const {
  http::Request page;
  page.url = server_ + "/staff/login";
  page.headers = {{"Accept", "text/html"}};
  // The GET only lets the server set the XSRF cookie in the shared jar. Its status is ignored;
  // only a transport failure stops the sign-in.
  if (auto opened = agent_.send(page); !opened) return std::unexpected(transport_failure(opened.error()));

  http::Request request;
  request.method = "POST";
  request.url = server_ + "/staff/login";
  auto token = xsrf_token(request.url);
  if (!token) return std::unexpected(token.error());
  request.headers = {{"Accept", "application/json"},
                     {"X-Requested-With", "XMLHttpRequest"},
                     {"X-XSRF-TOKEN", std::move(*token)},
                     {"Content-Type", std::string(json_content_type)}};
  SignInBody body{std::string(email), std::string(password)};
  request.body = request_body(body);
  // Wipes the record's copy once it is serialised, and the request body after sending whatever the
  // outcome; the caller's strings are untouched.
  http::wipe(body.password);
  auto response = agent_.send(request);
  http::wipe(request.body);
  if (!response) return std::unexpected(transport_failure(response.error()));
  // 3xx counts as signed in, along with 2xx.
  if (response->status >= 200 && response->status <= 399) return {};
  return std::unexpected(ApiError::from_status(response->status, answer_text(*response)));
}

void ApiSession::sign_out() const {
  http::Request request;
  request.method = "POST";
  request.url = server_ + "/staff/logout";
  auto token = xsrf_token(request.url);
  // Without a token nothing is sent; the answer and any failure are dropped.
  if (!token) return;
  request.headers = {{"Accept", "application/json"}, {"X-XSRF-TOKEN", std::move(*token)}};
  (void)agent_.send(request);
}

std::expected<Bootstrap, ApiError> ApiSession::fetch_bootstrap() const {
  return json_call<Bootstrap>("GET", "/staff/api/bootstrap", {});
}

std::expected<std::vector<Order>, ApiError> ApiSession::fetch_open_orders() const {
  auto envelope = json_call<OrderListEnvelope>("GET", "/staff/api/orders", {});
  if (!envelope) return std::unexpected(envelope.error());
  // Only the envelope's data reaches the caller.
  return std::move(envelope->data);
}

std::expected<Order, ApiError> ApiSession::send_order(const OrderRequest& request) const {
  auto envelope = json_call<OrderEnvelope>("POST", "/staff/api/orders", request_body(request));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->data);
}

std::expected<PaymentResult, ApiError> ApiSession::pay_order(const Order& order, const PaymentRequest& request) const {
  // The code is encoded as one segment: "A 1" gives "/staff/api/orders/A%201/payments".
  std::string path = "/staff/api/orders/" + percent_encode_path_segment(order.code) + "/payments";
  return json_call<PaymentResult>("POST", path, request_body(request));
}

std::expected<CurrentShift, ApiError> ApiSession::fetch_current_shift() const {
  return json_call<CurrentShift>("GET", "/staff/api/shifts/current", {});
}

std::expected<ShiftEnvelope, ApiError> ApiSession::post_json(std::string_view path, const JsonValue& body) const {
  // The body goes through the generic JsonValue writer, and the answer is always read as a
  // ShiftEnvelope, whatever the path.
  return json_call<ShiftEnvelope>("POST", path, write_json(body));
}

std::expected<ShiftEnvelope, ApiError> ApiSession::open_shift(std::string_view opening_cash) const {
  // Gives {"opening_cash": "<text>"}, with the amount sent as a string.
  return post_json("/staff/api/shifts", JsonValue(JsonValue::Object{{"opening_cash", JsonValue(opening_cash)}}));
}

std::expected<ShiftEnvelope, ApiError> ApiSession::close_shift(std::string_view counted_cash) const {
  return post_json("/staff/api/shifts/close", JsonValue(JsonValue::Object{{"counted_cash", JsonValue(counted_cash)}}));
}

std::expected<PhotoDownload, ApiError> ApiSession::fetch_photo(std::string_view url) const {
  http::Request request;
  // The address is used as given: no server prefix and no XSRF token.
  request.url = std::string(url);
  request.headers = {{"Accept", "image/*"}};
  request.body_limit = photo_answer_limit;
  auto response = agent_.send(request);
  if (!response) return std::unexpected(transport_failure(response.error()));
  if (!is_success(response->status)) {
    // A bad status gives a plain Failed text such as "Photo unavailable (404).", not from_status.
    return std::unexpected(ApiError::failed(fmt::format("Photo unavailable ({}).", response->status)));
  }
  PhotoDownload photo;
  if (auto type = response->header("content-type"); type && visible_ascii_or_tab(*type)) {
    photo.content_type = std::string(*type);
  }
  // The status is checked before the body, so a bad status is reported even when the body also
  // failed.
  if (response->body_error) return std::unexpected(transport_failure(*response->body_error));
  photo.bytes.assign(response->body.begin(), response->body.end());
  return photo;
}

}  // namespace sorvane

// The Windows transport: synchronous WinHTTP on one session handle, whose connection pool every
// copy of the agent shares. WinHTTP's own cookies and redirects are switched off, and its own
// decompression is never asked for (Wine refuses the option; the agent decodes gzip itself).
// WinHTTP has no overall time-out, so each blocking step gets whatever is left of the deadline.
#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <string>

#include "transport.h"

namespace http {
namespace {

// Converts UTF-8 to UTF-16 in two passes. The first call, with a null buffer, returns how many
// wide characters are needed, and the second fills a string of exactly that length. Empty input
// returns at once, so the call is never given a zero length.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The reverse conversion, UTF-16 to UTF-8, sized the same two-pass way. It turns the raw header
// block that WinHTTP returns into bytes for parse_header_lines.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Owns one WinHTTP handle and closes it on destruction, so every early return in perform releases
// whatever was opened. Copying is deleted so no handle is closed twice.
class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) noexcept : h_(h) {}
  ~Handle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// Maps the code WinHTTP leaves in GetLastError to the agent's own error kinds. Every certificate,
// channel and client-certificate error becomes tls_failure, and a code not listed becomes failed.
ErrorKind classify(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return ErrorKind::lookup_failed;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return ErrorKind::connection_refused;
    case ERROR_WINHTTP_TIMEOUT:
      return ErrorKind::timed_out;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return ErrorKind::malformed_address;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return ErrorKind::tls_failure;
    // A cancelled operation is reported as a cut connection, not as a failure of its own.
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return ErrorKind::connection_cut;
    default:
      return ErrorKind::failed;
  }
}

// Reads the thread's last error, so it must run straight after the failing WinHTTP call, before
// any other call can overwrite that error.
std::unexpected<ErrorKind> last_failure() { return std::unexpected(classify(GetLastError())); }

// Gives every phase what is left of the deadline; false once it has passed.
bool apply_deadline(HINTERNET request, Deadline deadline) {
  // Zero milliseconds left is taken as an expired deadline.
  long left = remaining_ms(deadline);
  if (left == 0) return false;
  // WinHttpSetTimeouts takes int milliseconds, so the remainder is clamped to the largest int. The
  // same value serves resolve, connect, send and receive, which is why this is reapplied before
  // each blocking step with a smaller remainder each time.
  int ms = static_cast<int>(std::min<long>(left, 0x7FFFFFFF));
  WinHttpSetTimeouts(request, ms, ms, ms, ms);
  return true;
}

class WinHttpTransport final : public Transport {
 public:
  // The session uses the system's default proxy settings. If WinHttpOpen fails, session_ stays
  // null and every perform reports failed.
  explicit WinHttpTransport(const AgentConfig& config) : user_agent_(config.user_agent) {
    session_ = WinHttpOpen(widen(config.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
  }
  ~WinHttpTransport() override {
    if (session_) WinHttpCloseHandle(session_);
  }

  std::expected<void, ErrorKind> perform(const Exchange& exchange, ExchangeSink& sink) override {
    if (!session_) return std::unexpected(ErrorKind::failed);
    // An already expired deadline is refused before any connection is opened.
    if (remaining_ms(exchange.deadline) == 0) return std::unexpected(ErrorKind::timed_out);
    const Url& url = exchange.url;
    std::string host = url.host;
    // WinHttpConnect wants an IPv6 literal without the brackets that Url::host keeps, so "[::1]"
    // becomes "::1".
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    Handle connection(WinHttpConnect(session_, widen(host).c_str(), url.port, 0));
    if (!connection) return last_failure();
    // request is declared after connection, so its handle is closed first when both go out of
    // scope.
    Handle request(WinHttpOpenRequest(connection.get(), widen(exchange.method).c_str(), widen(url.target).c_str(),
                                      nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      url.secure() ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return last_failure();

    // The agent keeps its own jar and follows Location itself. The feature switch and the
    // never-redirect policy both keep WinHTTP from storing Set-Cookie or following a 3xx. A
    // failure to set either option is not checked.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

    // All headers except User-Agent are joined as "Name: value\r\n" lines and handed to
    // WinHttpSendRequest as one block.
    std::wstring header_block;
    for (const auto& h : exchange.headers) {
      // The comparison is ordinal and ignores case, so "user-agent" is caught as well.
      if (CompareStringOrdinal(widen(h.name).c_str(), -1, L"User-Agent", -1, TRUE) == CSTR_EQUAL) {
        // The session handle sends the agent's own; any other value replaces it rather than
        // travelling as a second header.
        if (h.value != user_agent_) {
          std::wstring line = L"User-Agent: " + widen(h.value);
          WinHttpAddRequestHeaders(request.get(), line.c_str(), static_cast<DWORD>(-1L),
                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
        }
        continue;
      }
      header_block += widen(h.name);
      header_block += L": ";
      header_block += widen(h.value);
      header_block += L"\r\n";
    }
    if (!apply_deadline(request.get(), exchange.deadline)) return std::unexpected(ErrorKind::timed_out);
    DWORD body_size = static_cast<DWORD>(exchange.body.size());
    // A length of -1 tells WinHTTP the header block is null-terminated. The body size is given as
    // both the optional data length and the total length, so the whole body goes in this one call.
    // An empty body passes no data pointer.
    if (!WinHttpSendRequest(request.get(), header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
                            header_block.empty() ? 0 : static_cast<DWORD>(-1L),
                            body_size ? const_cast<char*>(exchange.body.data()) : WINHTTP_NO_REQUEST_DATA, body_size,
                            body_size, 0)) {
      return last_failure();
    }
    if (!apply_deadline(request.get(), exchange.deadline)) return std::unexpected(ErrorKind::timed_out);
    // The second deadline check above gives the wait for the head only what sending left over.
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return last_failure();

    DWORD status = 0;
    DWORD status_size = sizeof status;
    // With the number flag, the status comes back as a DWORD rather than as text.
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
      return last_failure();
    }
    // This first query, with a null buffer, only learns the size in bytes that the header block
    // needs, so its failure is expected and not checked.
    DWORD raw_size = 0;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &raw_size, WINHTTP_NO_HEADER_INDEX);
    // One wide character is added beyond the reported size.
    std::wstring raw(raw_size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                             &raw_size, WINHTTP_NO_HEADER_INDEX)) {
      return last_failure();
    }
    // raw_size now holds the bytes actually written, and the string is trimmed to that many
    // characters.
    raw.resize(raw_size / sizeof(wchar_t));
    // The head goes to the sink before any body is read, so status and headers reach it even if
    // the body later fails or times out.
    sink.on_head(static_cast<int>(status), parse_header_lines(narrow(raw)));

    // A single 64 KiB buffer is reused for every read.
    std::string buffer(64 * 1024, '\0');
    while (true) {
      if (!apply_deadline(request.get(), exchange.deadline)) return std::unexpected(ErrorKind::timed_out);
      DWORD read = 0;
      if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
        return last_failure();
      }
      // A read of zero bytes marks the end of the body.
      if (read == 0) break;
      // When the sink returns false, the exchange ends as too_large and the rest of the body is
      // not read.
      if (!sink.on_data(std::string_view(buffer.data(), read))) return std::unexpected(ErrorKind::too_large);
    }
    return {};
  }

 private:
  // Kept to tell whether a User-Agent header in an exchange differs from the one the session
  // already sends.
  std::string user_agent_;
  HINTERNET session_ = nullptr;
};

}  // namespace

std::unique_ptr<Transport> make_transport(const AgentConfig& config) {
  return std::make_unique<WinHttpTransport>(config);
}

}  // namespace http

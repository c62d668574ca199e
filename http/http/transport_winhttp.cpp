// The Windows transport: WinHTTP in asynchronous mode on one session handle, whose connection pool
// every copy of the agent shares. WinHTTP's own cookies and redirects are switched off, and its own
// decompression is never asked for (Wine refuses the option; the agent decodes gzip itself).
// WinHTTP has no overall time-out, and a blocking read does not reliably honour its per-phase
// ones, so every step waits for its completion only until the deadline, or until the transport is
// cancelled, and then closes the request.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>
#include <utility>
#include <string>

#include "http/transport.h"
#include "win32/handle.h"
#include "win32/text.h"

namespace http {
namespace {

// A WinHTTP handle (session, connection or request), closed with WinHttpCloseHandle.
struct InternetTraits {
  using Handle = HINTERNET;
  static constexpr Handle empty = nullptr;
  static bool valid(Handle h) noexcept { return h != nullptr; }
  static bool close(Handle h) noexcept { return WinHttpCloseHandle(h) != FALSE; }
};
using UniqueInternet = win32::Unique<InternetTraits>;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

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
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return ErrorKind::unreadable_answer;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return ErrorKind::connection_cut;
    default:
      return ErrorKind::failed;
  }
}

// What one request's completions report. WinHTTP calls back on its own threads, possibly after the
// waiting side gave up, so the callback owns a reference until the handle's closing notice.
struct Completion {
  win32::UniqueHandle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  DWORD error = 0;
  DWORD secure_failure = 0;  // which checks of the server's certificate failed
  DWORD bytes = 0;
  std::string buffer = std::string(64 * 1024, '\0');
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length) {
  auto* holder = reinterpret_cast<std::shared_ptr<Completion>*>(context);
  if (holder == nullptr) return;
  Completion& c = **holder;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      c.error = 0;
      SetEvent(c.event.get());
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      c.error = 0;
      c.bytes = *static_cast<DWORD*>(info);
      SetEvent(c.event.get());
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      c.error = 0;
      c.bytes = info_length;
      SetEvent(c.event.get());
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      c.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (c.error == 0) c.error = ERROR_WINHTTP_CONNECTION_ERROR;
      SetEvent(c.event.get());
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      // The request's error follows; this says which of the checks failed.
      if (info && info_length >= sizeof(DWORD)) c.secure_failure = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete holder;
      break;
    default:
      break;
  }
}

// One request handle with its completion state; closing it cancels whatever is pending.
class AsyncRequest {
 public:
  // `cancelled`: an event of the transport's, set when every exchange is to end at once.
  AsyncRequest(HINTERNET connection, const Exchange& exchange, HANDLE cancelled)
      : completion_(std::make_shared<Completion>()), cancelled_(cancelled) {
    const Url& url = exchange.url;
    handle_.reset(WinHttpOpenRequest(connection, win32::to_wide(exchange.method).c_str(),
                                     win32::to_wide(url.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure() ? WINHTTP_FLAG_SECURE : 0));
    if (!handle_) return;
    auto* holder = new std::shared_ptr<Completion>(completion_);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
    if (WinHttpSetStatusCallback(handle_.get(), on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK ||
        !WinHttpSetOption(handle_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      delete holder;
      handle_.reset();
    }
  }
  // Closing the handle sends the closing notice, which releases the callback's share.
  ~AsyncRequest() = default;
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  HINTERNET get() const { return handle_.get(); }
  Completion& completion() { return *completion_; }

  // Waits for the completion of the call just started; after the deadline, or once the transport
  // is cancelled, closes the request (which cancels what is pending).
  std::expected<void, ErrorKind> wait(Deadline deadline) {
    long left = remaining_ms(deadline);
    const HANDLE events[] = {completion_->event.get(), cancelled_};
    DWORD outcome = left == 0 ? WAIT_TIMEOUT : WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(left));
    if (outcome == WAIT_OBJECT_0 + 1) {
      handle_.reset();
      return std::unexpected(ErrorKind::connection_cut);
    }
    if (outcome != WAIT_OBJECT_0) {
      handle_.reset();
      return std::unexpected(ErrorKind::timed_out);
    }
    if (completion_->error != 0) return std::unexpected(classify(completion_->error));
    return {};
  }

 private:
  std::shared_ptr<Completion> completion_;
  HANDLE cancelled_;
  UniqueInternet handle_;
};

std::unexpected<ErrorKind> last_failure() { return std::unexpected(classify(GetLastError())); }

// Whether every line after the status line is a "Name: value" header, as the other build demands.
bool header_lines_are_whole(std::string_view head) {
  std::size_t end = head.find('\n');
  while (end != std::string_view::npos) {
    head.remove_prefix(end + 1);
    end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.find(':') == std::string_view::npos) return false;
  }
  return true;
}

// Which secure-connection failure it was, in the system's terms: its error and the failed checks.
std::string secure_failure_detail(DWORD error, DWORD checks) {
  std::string text = "WinHTTP error " + std::to_string(error);
  static constexpr std::pair<DWORD, std::string_view> named[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the certificate's issuer is not trusted"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "the certificate has expired or is not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the certificate names another server"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the certificate is not valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the certificate was revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "the certificate's revocation could not be checked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "the certificate is not meant for a server"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure channel failed"},
  };
  for (const auto& [flag, what] : named) {
    if (checks & flag) text += std::string(", ") + std::string(what);
  }
  return text;
}

class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(const AgentConfig& config) : user_agent_(config.user_agent) {
    session_.reset(WinHttpOpen(win32::to_wide(config.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  }

  std::expected<void, ErrorKind> perform(const Exchange& exchange, ExchangeSink& sink) override {
    if (!session_ || !cancelled_) return std::unexpected(ErrorKind::failed);
    if (WaitForSingleObject(cancelled_.get(), 0) == WAIT_OBJECT_0) return std::unexpected(ErrorKind::connection_cut);
    if (remaining_ms(exchange.deadline) == 0) return std::unexpected(ErrorKind::timed_out);
    const Url& url = exchange.url;
    std::string host = url.host;
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    UniqueInternet connection(WinHttpConnect(session_.get(), win32::to_wide(host).c_str(), url.port, 0));
    if (!connection) return last_failure();
    return run(connection.get(), exchange, sink);
  }

  void cancel() override { SetEvent(cancelled_.get()); }

 private:
  std::expected<void, ErrorKind> run(HINTERNET connection, const Exchange& exchange, ExchangeSink& sink) {
    AsyncRequest request(connection, exchange, cancelled_.get());
    if (!request.get()) return last_failure();
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

    // A refused secure connection is one notice for staff; the log says which failure it was.
    auto wait = [&]() -> std::expected<void, ErrorKind> {
      auto waited = request.wait(exchange.deadline);
      if (!waited && waited.error() == ErrorKind::tls_failure) {
        sink.on_failure_detail(secure_failure_detail(request.completion().error, request.completion().secure_failure));
      }
      return waited;
    };

    std::wstring header_block;
    for (const auto& h : exchange.headers) {
      if (iequals(h.name, "user-agent")) {
        // The session handle sends the agent's own; any other value replaces it rather than
        // travelling as a second header.
        if (h.value != user_agent_) {
          std::wstring line = L"User-Agent: " + win32::to_wide(h.value);
          WinHttpAddRequestHeaders(request.get(), line.c_str(), static_cast<DWORD>(-1L),
                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
        }
        continue;
      }
      header_block += win32::to_wide(h.name) + L": " + win32::to_wide(h.value) + L"\r\n";
    }

    DWORD body_size = static_cast<DWORD>(exchange.body.size());
    if (!WinHttpSendRequest(request.get(), header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
                            header_block.empty() ? 0 : static_cast<DWORD>(-1L),
                            body_size ? const_cast<char*>(exchange.body.data()) : WINHTTP_NO_REQUEST_DATA, body_size,
                            body_size, 0)) {
      return last_failure();
    }
    if (auto sent = wait(); !sent) return sent;
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return last_failure();
    if (auto head = wait(); !head) return head;

    DWORD raw_size = 0;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &raw_size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(raw_size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                             &raw_size, WINHTTP_NO_HEADER_INDEX)) {
      return last_failure();
    }
    raw.resize(raw_size / sizeof(wchar_t));
    // WinHTTP reads a status of "-20", "2a0" or "099" as a number all the same; the status line is
    // read here by the same rule as on the other build, and anything else is no answer at all.
    std::string head = win32::to_utf8(raw);
    std::optional<int> status = parse_status_line(std::string_view(head).substr(0, head.find('\n')));
    if (!status || !header_lines_are_whole(head)) return std::unexpected(ErrorKind::unreadable_answer);
    auto headers = parse_header_lines(head);
    std::optional<std::uint64_t> announced = announced_length(headers);
    sink.on_head(*status, std::move(headers));

    std::uint64_t received = 0;
    Completion& c = request.completion();
    while (true) {
      if (!WinHttpQueryDataAvailable(request.get(), nullptr)) return last_failure();
      if (auto available = request.wait(exchange.deadline); !available) return available;
      if (c.bytes == 0) break;
      DWORD want = std::min<DWORD>(c.bytes, static_cast<DWORD>(c.buffer.size()));
      if (!WinHttpReadData(request.get(), c.buffer.data(), want, nullptr)) return last_failure();
      if (auto read = request.wait(exchange.deadline); !read) return read;
      if (c.bytes == 0) break;
      received += c.bytes;
      if (!sink.on_data(std::string_view(c.buffer.data(), c.bytes))) return std::unexpected(ErrorKind::too_large);
    }
    // WinHTTP ends a body quietly when the server closes early; the announced length tells.
    if (announced && received < *announced) return std::unexpected(ErrorKind::connection_cut);
    return {};
  }

  static std::optional<std::uint64_t> announced_length(const std::vector<Header>& headers) {
    for (const auto& h : headers) {
      if (iequals(h.name, "transfer-encoding")) return std::nullopt;
    }
    for (const auto& h : headers) {
      if (!iequals(h.name, "content-length")) continue;
      std::uint64_t value = 0;
      auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), value);
      if (ec == std::errc{} && end == h.value.data() + h.value.size()) return value;
    }
    return std::nullopt;
  }

  std::string user_agent_;
  UniqueInternet session_;
  // Manual-reset: once set, it stays set.
  win32::UniqueHandle cancelled_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

}  // namespace

std::unique_ptr<Transport> make_transport(const AgentConfig& config) {
  return std::make_unique<WinHttpTransport>(config);
}

}  // namespace http

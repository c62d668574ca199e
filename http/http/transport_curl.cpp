// The Linux transport: a fresh libcurl easy handle for every exchange, over one connection cache
// that the transport's handles share, so connections are reused. curl's own redirects, cookies and
// content decoding stay off; the agent does those itself.
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "http/transport.h"

namespace http {
namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct ExchangeState {
  CURL* handle = nullptr;
  ExchangeSink* sink = nullptr;
  int status = 0;
  std::string head_block;
  bool head_delivered = false;
  bool in_final_head = false;
  bool expect_status_line = true;  // the first line of every head, interim or final
  bool unreadable = false;         // a status line outside the rule both builds read by

  void deliver_head() {
    if (head_delivered) return;
    head_delivered = true;
    sink->on_head(status, parse_header_lines(head_block));
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<ExchangeState*>(user);
  std::string_view line(data, size * count);
  if (state->expect_status_line) {
    // A head's first line: an interim 1xx answer's, or the final one's. libcurl has parsed it
    // before handing it over, but takes "HTtP/1.1" or a status of 600 or more as they come: both
    // builds read the line by one rule.
    if (!parse_status_line(line)) {
      state->unreadable = true;
      return 0;
    }
    long status = 0;
    curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
    state->status = static_cast<int>(status);
    state->head_block.clear();
    state->in_final_head = status >= 200;
    state->expect_status_line = false;
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    if (state->in_final_head) {
      state->deliver_head();
    } else {
      state->expect_status_line = true;  // an interim head ended; another head follows
    }
    return line.size();
  }
  if (state->in_final_head) state->head_block.append(line);
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<ExchangeState*>(user);
  state->deliver_head();
  std::size_t n = size * count;
  return state->sink->on_data(std::string_view(data, n)) ? n : 0;
}

// Aborts the exchange once the transport is cancelled.
int on_progress(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

ErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::lookup_failed;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::connection_refused;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timed_out;
    case CURLE_URL_MALFORMAT:
      return ErrorKind::malformed_address;
    // Only http and https addresses reach the transport: an unsupported protocol is an answer that
    // does not begin with an HTTP status line.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    // The options are always valid: only curl's store of received headers says this, of a folded
    // line with no header before it to continue.
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return ErrorKind::unreadable_answer;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::tls_failure;
    case CURLE_WRITE_ERROR:
      return ErrorKind::too_large;  // only our own sink refuses data
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_ABORTED_BY_CALLBACK:  // only a cancel aborts
      return ErrorKind::connection_cut;
    default:
      return ErrorKind::failed;
  }
}

// libcurl 7.88 keeps a pointer to the last header it stored across the transfers of one easy
// handle, though it frees the headers when the next transfer starts: an answer whose status line
// is followed by a folded line (" x") then appends to freed memory. A handle used once never has
// a last header, and refuses that line instead.
using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// The connection cache the transport's handles share, locked for curl by its own mutex.
class SharedConnections {
 public:
  SharedConnections() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~SharedConnections() { curl_share_cleanup(share_); }
  SharedConnections(const SharedConnections&) = delete;
  SharedConnections& operator=(const SharedConnections&) = delete;

  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data, curl_lock_access, void* self) {
    static_cast<SharedConnections*>(self)->mutex_.lock();
  }
  static void unlock(CURL*, curl_lock_data, void* self) { static_cast<SharedConnections*>(self)->mutex_.unlock(); }

  CURLSH* share_;
  std::mutex mutex_;
};

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(const AgentConfig&) {
    static CurlGlobal global;
  }

  std::expected<void, ErrorKind> perform(const Exchange& exchange, ExchangeSink& sink) override {
    if (cancelled_) return std::unexpected(ErrorKind::connection_cut);
    long timeout = remaining_ms(exchange.deadline);
    if (timeout == 0) return std::unexpected(ErrorKind::timed_out);
    EasyHandle easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return std::unexpected(ErrorKind::failed);
    CURL* handle = easy.get();

    ExchangeState state;
    state.handle = handle;
    state.sink = &sink;
    std::string url = exchange.url.to_string();
    curl_slist* list = nullptr;
    bool has_content_type = false;
    for (const auto& h : exchange.headers) {
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      list = curl_slist_append(list, line.c_str());
      if (curl_strequal(h.name.c_str(), "content-type")) has_content_type = true;
    }
    // curl would add these on its own; the request carries exactly what the agent chose.
    list = curl_slist_append(list, "Expect:");
    if (!has_content_type) list = curl_slist_append(list, "Content-Type:");

    char failure[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, failure);
    curl_easy_setopt(handle, CURLOPT_SHARE, connections_.get());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is no head
    curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    // curl asks at least once a second while it waits, and at every piece of data.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &cancelled_);
    if (exchange.method == "GET") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.body.data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
      if (exchange.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    }

    CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_OK && state.in_final_head) state.deliver_head();
    curl_slist_free_all(list);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);  // the buffer goes with this call
    if (state.unreadable) return std::unexpected(ErrorKind::unreadable_answer);
    if (code != CURLE_OK && classify(code) == ErrorKind::tls_failure) {
      // A refused secure connection is one notice for staff; the log says which failure it was.
      sink.on_failure_detail("curl error " + std::to_string(code) + ": " +
                             (failure[0] ? std::string(failure) : std::string(curl_easy_strerror(code))));
    }
    if (code != CURLE_OK) return std::unexpected(classify(code));
    return {};
  }

  void cancel() override { cancelled_ = true; }

 private:
  SharedConnections connections_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<Transport> make_transport(const AgentConfig& config) {
  return std::make_unique<CurlTransport>(config);
}

}  // namespace http

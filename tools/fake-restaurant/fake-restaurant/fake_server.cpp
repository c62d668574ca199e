// The scripted face of the fake restaurant over cpp-httplib.
#include "fake-restaurant/fake_server.h"

#include <httplib.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "fake-restaurant/demo_restaurant.h"

namespace fake {

namespace {
// Compares two strings ASCII-case-insensitively, so "Content-Length" matches "content-length". The
// cast to unsigned char keeps std::tolower defined for bytes above 127. Strings of different
// lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

// Clears content_type so that play sends no Content-Type header. The body stays empty, so play
// returns right after setting the status and the Location header.
Reply redirect(int status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers.push_back({"Location", std::move(location)});
  reply.content_type.clear();
  return reply;
}

// Returns the first header whose name matches case-insensitively, in the order the log holds them,
// or nullopt if none matches.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Passing 16 + MAX_WBITS as windowBits makes zlib write a gzip wrapper rather than a zlib one. The
// output buffer is deflateBound plus some slack, so one deflate call with Z_FINISH can finish the
// stream. total_out then trims the buffer to the bytes actually written.
std::string gzip(std::string_view bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Two locks with separate jobs. mutex guards routes, log and demo. stop_mutex guards stopping,
// which the destructor sets so that any pause in progress wakes early.
struct FakeServer::Impl {
  std::string host;
  int port = 0;
  httplib::Server server;
  std::thread thread;

  mutable std::mutex mutex;
  // Keyed by (method, path without query). A second script for the same pair replaces the first.
  std::map<std::pair<std::string, std::string>, Reply> routes;
  std::vector<LoggedRequest> log;
  std::shared_ptr<DemoRestaurant> demo;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Sleeps, but wakes at once when the server stops so a stalled reply never delays shutdown.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(stop_mutex);
    return !stop_cv.wait_for(lock, duration, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // The client's remote port serves as the connection identity for LoggedRequest::connection.
    LoggedRequest entry{req.method, req.target, {}, req.body, req.remote_port};
    for (const auto& [key, value] : req.headers) {
      // cpp-httplib files the peer's addresses among the headers; they were never sent.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
      entry.headers.push_back({key, value});
    }
    // The reply is copied and the demo shared_ptr is taken under the lock, so the reply plays and
    // the demo handles the request outside the lock. Another request or serve_demo can change
    // routes meanwhile without affecting this answer.
    std::optional<Reply> reply;
    std::shared_ptr<DemoRestaurant> demo_face;
    {
      std::lock_guard lock(mutex);
      log.push_back(std::move(entry));
      // Routes match the raw target's path, so a test can script "/orders/T%2F7/payments" exactly.
      auto found = routes.find({req.method, req.target.substr(0, req.target.find('?'))});
      if (found != routes.end()) reply = found->second;
      demo_face = demo;
    }
    if (!reply) {
      if (demo_face) {
        demo_face->handle(req, res);
      } else {
        res.status = 404;
        res.set_content("{\"message\":\"Not found.\"}", "application/json");
      }
      return;
    }
    // A scripted body goes out byte for byte: keep cpp-httplib from compressing it again.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    play(*reply, res);
  }

  void play(const Reply& reply, httplib::Response& res) {
    // If the server stops during the stall, res is left as it was and no scripted status or body
    // is set.
    if (reply.stall_before_headers.count() > 0 && !pause(reply.stall_before_headers)) return;
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) res.headers.emplace(key, value);
    // The body is held in a shared_ptr because the content-provider lambdas below run after play
    // returns, and each lambda copy keeps it alive.
    auto body = std::make_shared<std::string>(reply.gzip ? gzip(reply.body) : reply.body);
    if (reply.gzip) res.headers.emplace("Content-Encoding", "gzip");
    const std::string type = reply.content_type;
    // An empty body gets no provider at all. A Content-Type header is set only when one was asked
    // for.
    if (body->empty()) {
      if (!type.empty()) res.set_header("Content-Type", type);
      return;
    }
    const auto stall = reply.stall_mid_body;
    const bool cut = reply.cut_mid_body;
    if (reply.chunked) {
      // cpp-httplib calls this repeatedly with the count of bytes sent so far. Each call writes up
      // to 4096 bytes, and returning false drops the connection.
      res.set_chunked_content_provider(type, [this, body, stall, cut](std::size_t offset, httplib::DataSink& sink) {
        constexpr std::size_t piece = 4096;
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        // The cut or stall fires on the first piece that starts at or past half the body. For a
        // 10000-byte body, pieces start at 0, 4096 and 8192; 8192 lies in [5000, 9096), so the
        // stall comes before the last 1808 bytes.
        if (offset >= body->size() / 2 && offset < body->size() / 2 + piece) {
          if (cut) return false;
          if (stall.count() > 0 && !pause(stall)) return false;
        }
        std::size_t n = std::min(piece, body->size() - offset);
        sink.write(body->data() + offset, n);
        return true;
      });
      return;
    }
    // The full size is announced as Content-Length. The first call writes exactly the first half;
    // for a 10-byte body that is 5 bytes. The next call, at offset 5, cuts the connection or
    // stalls, then writes the rest. A cut therefore leaves the client short of the announced
    // length.
    res.set_content_provider(body->size(), type, [this, body, stall, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      const std::size_t half = body->size() / 2;
      if (offset < half) {
        sink.write(body->data() + offset, half - offset);
        return true;
      }
      if (cut) return false;
      // The offset == half test makes the stall happen once, at the midpoint, rather than on any
      // later call.
      if (stall.count() > 0 && offset == half && !pause(stall)) return false;
      sink.write(body->data() + offset, body->size() - offset);
      return true;
    });
  }
};

// Every GET, POST, PUT and DELETE path goes to Impl::handle, which chooses between the scripted
// routes, the demo and 404.
FakeServer::FakeServer(std::string host, int port) : impl_(std::make_unique<Impl>()) {
  impl_->host = std::move(host);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  // Idle connections stay open a while, as on a real server; each holds a worker, so there are
  // plenty of workers for tests that run many clients at once.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Keep-alive connections close after 5 seconds idle or 100 requests, and a request read times
  // out after 5 seconds.
  impl_->server.set_keep_alive_timeout(5);
  impl_->server.set_keep_alive_max_count(100);
  impl_->server.set_read_timeout(5, 0);
  impl_->server.set_payload_max_length(64 * 1024 * 1024);
  // The head and the body go out in separate writes; with Nagle's rule the body would wait for the
  // client's delayed acknowledgement, some 40 ms on every answer.
  impl_->server.set_tcp_nodelay(true);
  // Port 0 lets bind_to_any_port pick a free port and report it. A failed bind leaves a port of at
  // most 0, so running() is false and no thread starts.
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port(impl_->host);
  } else if (impl_->server.bind_to_port(impl_->host, port)) {
    impl_->port = port;
  } else {
    impl_->port = -1;
  }
  if (impl_->port > 0) {
    // Polls up to 500 times 2 ms (about one second) for is_running, so a test that sends right
    // after construction finds the server already listening.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    for (int i = 0; i < 500 && !impl_->server.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// stopping is set and waiters are notified before server.stop. Handlers paused in a stall wake and
// return, so the worker pool can drain and the join can finish.
FakeServer::~FakeServer() {
  {
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool FakeServer::running() const { return impl_->port > 0; }
int FakeServer::port() const { return impl_->port; }
std::string FakeServer::origin() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port); }

void FakeServer::script(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(reply);
}

// The demo face stays attached; only scripts and the log are dropped.
void FakeServer::reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.clear();
  impl_->log.clear();
}

std::vector<LoggedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, so callers can read it while new requests keep arriving.
  return impl_->log;
}

void FakeServer::serve_demo(std::shared_ptr<DemoRestaurant> demo) {
  std::lock_guard lock(impl_->mutex);
  impl_->demo = std::move(demo);
}

// ---- raw recorder ------------------------------------------------------------------------------

struct RawRecorder::Impl {
  // listener is the bound socket, or -1 if socket() failed. port stays 0 unless bind, listen and
  // getsockname all succeed.
  int listener = -1;
  int port = 0;
  std::string reply;
  std::atomic<bool> stopping{false};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> log;

  // Serves clients one at a time on this thread. The 50 ms poll timeout bounds how long the
  // destructor waits to see stopping.
  void serve() {
    while (!stopping) {
      pollfd pfd{listener, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      int client = accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      serve_one(client);
      close(client);
    }
  }

  // Waits up to 2 seconds for data. Returns false on timeout, on a closed connection or on error,
  // which ends the read loop that called it.
  bool read_more(int client, std::string& data) {
    pollfd pfd{client, POLLIN, 0};
    if (poll(&pfd, 1, 2000) <= 0) return false;
    char buffer[4096];
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Reads until the blank line that ends the head, then until Content-Length body bytes have
  // arrived. If the head never completes, nothing is logged or sent. A body cut short is logged as
  // far as it arrived, because substr clamps to the data size.
  void serve_one(int client) {
    std::string data;
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(client, data)) return;
    }
    std::string head = data.substr(0, end);
    std::size_t length = 0;
    for (const auto& [name, value] : header_lines(head)) {
      if (iequals(name, "content-length")) length = std::stoul(value);
    }
    while (data.size() < end + 4 + length) {
      if (!read_more(client, data)) break;
    }
    {
      std::lock_guard lock(mutex);
      log.emplace_back(head, data.substr(end + 4, length));
    }
    // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in this process.
    send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
};

// Binding to port 0 on loopback lets the system choose a port, which getsockname then reads back.
// If any step fails, no thread starts and origin() reports port 0.
RawRecorder::RawRecorder(std::string reply) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  impl_->listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(impl_->listener, 16) == 0 &&
      getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    impl_->port = ntohs(address.sin_port);
    impl_->thread = std::thread([this] { impl_->serve(); });
  }
}

// Setting stopping ends serve within one poll interval, or after the current client has been
// answered. The listener is closed only after the thread has been joined.
RawRecorder::~RawRecorder() {
  impl_->stopping = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->listener >= 0) close(impl_->listener);
}

std::string RawRecorder::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::pair<std::string, std::string>> RawRecorder::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// Skips the request line and any line without a colon. Only leading spaces are trimmed from
// values, so "Host:  a " gives ("Host", "a ").
HeaderList RawRecorder::header_lines(std::string_view head) {
  HeaderList lines;
  bool first = true;
  while (!head.empty()) {
    auto end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 2);
    if (first) {
      first = false;
      continue;  // the request line
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    lines.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return lines;
}

}  // namespace fake

// A restaurant server on loopback for tests and the demo. The scripted face answers each
// (method, path) with exactly the reply a test set up — status, ordered headers, raw, gzip or
// chunked bodies, stalls and cut connections — and logs every request it received. The demo face
// (demo_restaurant.h) answers whatever is not scripted when it is switched on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake {

class DemoRestaurant;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  HeaderList headers;  // in order; several Set-Cookie allowed
  std::string body;    // raw bytes
  std::string content_type = "application/json";  // empty: no Content-Type
  bool gzip = false;     // the server gzips the body and says Content-Encoding: gzip
  bool chunked = false;  // sent with Transfer-Encoding: chunked, in small pieces
  std::chrono::milliseconds stall_before_headers{0};
  std::chrono::milliseconds stall_mid_body{0};  // after half the body
  bool cut_mid_body = false;  // announces the whole length, sends half, closes the connection
};

Reply redirect(int status, std::string location);

struct LoggedRequest {
  std::string method;
  std::string target;  // raw request target
  // As cpp-httplib hands them: grouped by name, and each value percent-decoded once (so a test
  // that must see whether the client decoded a value sends a doubly encoded one).
  HeaderList headers;
  std::string body;
  int connection = 0;  // the client's port: equal for requests on one connection

  std::optional<std::string> header(std::string_view name) const;
};

class FakeServer {
 public:
  // Listens on host:0 (any free port) and serves on its own threads until destroyed.
  explicit FakeServer(std::string host = "127.0.0.1", int port = 0);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool running() const;
  int port() const;
  std::string origin() const;  // "http://host:port"

  // Answers `method` on `path` (the raw target without its query) with `reply` from now on.
  void script(std::string method, std::string path, Reply reply);
  // Forgets every scripted route and the request log.
  void reset();
  std::vector<LoggedRequest> requests() const;

  // Answers every request no script covers from the demo restaurant.
  void serve_demo(std::shared_ptr<DemoRestaurant> demo);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A bare HTTP/1.1 listener on 127.0.0.1 that keeps every request head exactly as it arrived (header
// order, raw values) and answers each request with one fixed reply, then closes the connection.
// For the checks cpp-httplib cannot make: it groups headers by name and decodes their values.
class RawRecorder {
 public:
  explicit RawRecorder(std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                           "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
  ~RawRecorder();
  RawRecorder(const RawRecorder&) = delete;
  RawRecorder& operator=(const RawRecorder&) = delete;

  std::string origin() const;
  // Each request's head (request line and header lines, without the blank line) and body.
  std::vector<std::pair<std::string, std::string>> requests() const;
  // The header lines of one head, in order, split at the first colon (values trimmed).
  static HeaderList header_lines(std::string_view head);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// gzip-compresses bytes (used by scripts and the demo's photos).
std::string gzip(std::string_view bytes);

}  // namespace fake

// The one piece of the agent that differs between builds: a single exchange (no redirects, no
// cookies, no decoding) over libcurl on Linux or WinHTTP on Windows.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/agent.h"

namespace http {

using Deadline = std::chrono::steady_clock::time_point;

struct Exchange {
  const std::string& method;
  const Url& url;
  const std::vector<Header>& headers;  // complete: the transport adds only Host and Content-Length
  const std::string& body;
  Deadline deadline;
};

class ExchangeSink {
 public:
  virtual ~ExchangeSink() = default;
  // The final status and headers (never a 1xx). Called once, before any body bytes.
  virtual void on_head(int status, std::vector<Header> headers) = 0;
  // A piece of the raw body; false stops the exchange (the sink keeps the reason).
  virtual bool on_data(std::string_view bytes) = 0;
  // What the system said of a failure the transport is about to report, where it says more.
  virtual void on_failure_detail(std::string detail) { (void)detail; }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Runs one exchange. A failure after on_head leaves the head delivered.
  virtual std::expected<void, ErrorKind> perform(const Exchange& exchange, ExchangeSink& sink) = 0;
  // From any thread: exchanges in flight end promptly with their connections closed, and every
  // later one is refused; both fail as connection_cut.
  virtual void cancel() = 0;
};

std::unique_ptr<Transport> make_transport(const AgentConfig& config);

// Milliseconds left before the deadline, at least 1 while time remains; 0 once it has passed.
long remaining_ms(Deadline deadline);

// The status of an HTTP/1 status line ("HTTP/1.1 200 OK"): three digits from 100 to 599, or none
// when the line is not one.
std::optional<int> parse_status_line(std::string_view line);

// Splits "Name: value" header lines after a status line into headers.
std::vector<Header> parse_header_lines(std::string_view block);

}  // namespace http

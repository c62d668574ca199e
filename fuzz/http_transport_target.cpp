// The agent over the real Linux transport: a loopback server answers every connection with the
// input's bytes, whatever they are, and closes it. Whatever libcurl lets through must come out as
// an answer with a status a status line can hold, a body within its limit, or one of the agent's
// failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "check.h"
#include "http/agent.h"

namespace {

using namespace std::chrono_literals;

// One listening socket for the whole run; the answer changes with each input.
class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      fuzz::broken("no loopback socket");
    }
    origin_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::thread([this] { serve(); }).detach();
  }

  const std::string& origin() const { return origin_; }
  void answer_with(std::string bytes) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(bytes);
  }

 private:
  void serve() {
    for (;;) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      // The request's head, then the answer, whatever it is; closing ends every body.
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd pfd{client, POLLIN, 0};
        if (poll(&pfd, 1, 1000) <= 0) break;
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (std::size_t at = 0; at < answer.size();) {
        ssize_t n = send(client, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      shutdown(client, SHUT_WR);
      close(client);
    }
  }

  int listener_ = -1;
  std::string origin_;
  std::mutex mutex_;
  std::string answer_;
};

// Every request goes to the loopback server, whatever host a redirect names: as the proxy of both
// schemes, so no name is ever looked up and nothing leaves the machine.
LoopbackServer& server() {
  static LoopbackServer* instance = [] {
    auto* s = new LoopbackServer;
    for (const char* name : {"http_proxy", "https_proxy"}) setenv(name, s->origin().c_str(), 1);
    for (const char* name : {"no_proxy", "NO_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
    return s;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoopbackServer& loopback = server();
  static http::Agent agent{http::AgentConfig{.timeout = 2s}};
  loopback.answer_with(std::string(reinterpret_cast<const char*>(data), size));
  agent.jar().clear();

  http::Request request;
  request.url = loopback.origin() + "/staff/api/orders";
  request.headers = {{"Accept", "application/json"}};
  request.body_limit = 4096;
  auto answer = agent.send(request);
  if (answer) {
    fuzz::check(answer->status >= 100 && answer->status <= 599, "a status no status line holds",
                std::to_string(answer->status));
    fuzz::check(answer->body.size() <= request.body_limit, "a body past its limit");
    fuzz::check(!answer->body_error || answer->body.empty(), "a failed body handed on");
  }
  return 0;
}

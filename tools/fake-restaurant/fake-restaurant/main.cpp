// fake-restaurant: serves the demo restaurant (and nothing scripted) on loopback until stopped.
//   fake-restaurant [--host 127.0.0.1] [--port N] [--photo-delay-ms N] [--large | --banquet]
//                   [--restaurant-name NAME]
// --photo-delay-ms answers every photo that much later, so a till can be closed mid-download.
// --large serves the demo restaurant's large face (60 tables, 40 categories, 2,000 dishes, 300
// open tickets); --banquet adds to the standard restaurant a partly paid ticket of 999999.99 and a
// dish of that price. --restaurant-name gives the restaurant another name (a long one, to see it
// give way in the header).
// Prints "port N" on its first line once it listens, so a launcher can read where it is, then one
// line "request METHOD TARGET" for every request it received (never a header or a body: those carry
// the password and the session), so a launcher can see what a till asked for.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fake-restaurant/demo_restaurant.h"
#include "fake-restaurant/fake_server.h"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  int photo_delay_ms = 0;
  std::optional<std::string> name;
  fake::DemoFace face = fake::DemoFace::standard;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) {
      face = fake::DemoFace::large;
    } else if (std::strcmp(argv[i], "--banquet") == 0) {
      face = fake::DemoFace::banquet;
    } else if (i + 1 < argc && std::strcmp(argv[i], "--host") == 0) {
      host = argv[++i];
    } else if (i + 1 < argc && std::strcmp(argv[i], "--port") == 0) {
      port = std::atoi(argv[++i]);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--photo-delay-ms") == 0) {
      photo_delay_ms = std::atoi(argv[++i]);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--restaurant-name") == 0) {
      name = argv[++i];
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  fake::FakeServer server(host, port);
  if (!server.running()) {
    std::fprintf(stderr, "fake-restaurant: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  auto demo = std::make_shared<fake::DemoRestaurant>(fake::DemoAccount{}, face);
  demo->delay_photo_answers(std::chrono::milliseconds(std::max(photo_delay_ms, 0)));
  if (name) demo->set_name(std::move(*name));
  server.serve_demo(demo);
  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  size_t printed = 0;
  while (!stop_requested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto requests = server.requests();
    for (; printed < requests.size(); ++printed) {
      std::printf("request %s %s\n", requests[printed].method.c_str(), requests[printed].target.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

// The log facade's sink and level.
#include "vexa/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vexa::log {

namespace {

// Held while the sink is replaced and while each record is written, so a record never reaches a
// sink that is being swapped out.
std::mutex sink_mutex;
Sink current_sink;
// Read with relaxed ordering on every call, so changing the level needs no lock.
std::atomic<Level> current_level{Level::info};

void write_stderr(const Record& r) {
  // One string and one fwrite per record, e.g. "[WARN vexa::app] text".
  std::string line = fmt::format("[{} {}] {}\n", level_name(r.level), r.target, r.message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  Sink old = std::move(current_sink);
  current_sink = std::move(sink);
  return old;
}

void set_max_level(Level level) { current_level.store(level, std::memory_order_relaxed); }
Level max_level() { return current_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message, std::source_location location) {
  Record record{level, target, message, location};
  // The sink runs under the lock, so records reach it one at a time.
  std::lock_guard lock(sink_mutex);
  if (current_sink) {
    current_sink(record);
  } else {
    write_stderr(record);
  }
}

void flush() {
  std::lock_guard lock(sink_mutex);
  // Taking the lock first lets a write in progress finish before stderr is flushed.
  std::fflush(stderr);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "?";
}

}  // namespace vexa::log

// The log facade: one line per record with a level and a target naming the source module
// ("vexa::app", "vexa_windows::window"). Records go to one process-wide sink (stderr by default);
// never hand it a password, cookie, token or request body.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace vexa::log {

enum class Level : uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::source_location location;
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink (nullptr restores stderr); answers the previous one. Thread-safe.
Sink set_sink(Sink sink);
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) { return level <= max_level(); }

void write(Level level, std::string_view target, std::string_view message,
           std::source_location location = std::source_location::current());
void flush();

std::string_view level_name(Level level);

// A format string that remembers where it was written, so every line carries its call site.
template <class... Args>
struct Format {
  fmt::format_string<Args...> text;
  std::source_location location;
  template <class S>
  consteval Format(const S& s, std::source_location loc = std::source_location::current()) : text(s), location(loc) {}
};

template <class... Args>
void log(Level level, std::string_view target, Format<std::type_identity_t<Args>...> f, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(f.text, std::forward<Args>(args)...), f.location);
}

template <class... Args>
void error(std::string_view target, Format<std::type_identity_t<Args>...> f, Args&&... args) {
  log<Args...>(Level::error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, Format<std::type_identity_t<Args>...> f, Args&&... args) {
  log<Args...>(Level::warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, Format<std::type_identity_t<Args>...> f, Args&&... args) {
  log<Args...>(Level::info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, Format<std::type_identity_t<Args>...> f, Args&&... args) {
  log<Args...>(Level::debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, Format<std::type_identity_t<Args>...> f, Args&&... args) {
  log<Args...>(Level::trace, target, f, std::forward<Args>(args)...);
}

// Targets of the framework itself.
inline constexpr std::string_view app_target = "vexa::app";
inline constexpr std::string_view executor_target = "vexa::executor";
inline constexpr std::string_view window_target = "vexa::window";
inline constexpr std::string_view assets_target = "vexa::assets";
inline constexpr std::string_view image_target = "vexa::image";

}  // namespace vexa::log

// The error value of the framework and the Windows layer: a cause (a message, or an operating-system
// code with the system's text for it) under a chain of context texts. Printed outermost context
// first, joined by ": "; an OS cause prints as "<system message> (0xXXXXXXXX)", or the code alone.
// The framework knows the C library's error codes; a platform with codes of its own (Win32 errors,
// HRESULTs) looks up their text itself and hands it to `Error::os(code, text)`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vexa {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A C library error code (errno) with its message looked up now.
  static Error os(uint32_t code);
  // Any operating-system code with its message already at hand; an empty message prints the code
  // alone.
  static Error os(uint32_t code, std::string system_message);

  // Adds an outer context ("Creating DirectX devices").
  Error context(std::string text) const&;
  Error context(std::string text) &&;

  std::string to_string() const;
  // The innermost text: the message or the OS part alone.
  std::string cause() const;
  std::optional<uint32_t> os_code() const { return os_code_; }
  const std::vector<std::string>& contexts() const { return contexts_; }  // outermost first

  friend bool operator==(const Error& a, const Error& b) { return a.to_string() == b.to_string(); }

 private:
  std::string message_;
  std::optional<uint32_t> os_code_;
  std::vector<std::string> contexts_;
};

template <class T>
using Result = std::expected<T, Error>;

// Wraps a failure in one more context; success passes through.
template <class T>
Result<T> with_context(Result<T> r, std::string_view text) {
  if (!r) return std::unexpected(std::move(r.error()).context(std::string(text)));
  return r;
}

// The C library's message for an errno code, trailing white space removed; empty when there is
// none.
std::string system_message(uint32_t code);

}  // namespace vexa

template <>
struct fmt::formatter<vexa::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const vexa::Error& e, Ctx& ctx) const {
    std::string s = e.to_string();
    return fmt::formatter<std::string_view>::format(s, ctx);
  }
};

// Error chains and the C library's messages for its error codes.
#include "vexa/error.h"

#include <system_error>

namespace vexa {

std::string system_message(uint32_t code) {
  std::string text;
  // Codes of zero or 4096 and above get no text, and a reply starting with "Unknown error" is
  // cleared too, so `Error::cause` prints such a code alone.
  if (code != 0 && code < 4096) text = std::generic_category().message(static_cast<int>(code));
  if (text.rfind("Unknown error", 0) == 0) text.clear();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

Error Error::os(uint32_t code) { return os(code, system_message(code)); }

Error Error::os(uint32_t code, std::string msg) {
  Error e(std::move(msg));
  e.os_code_ = code;
  return e;
}

Error Error::context(std::string text) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(text));
}

Error Error::context(std::string text) && {
  // Each new context goes in front, so the last one added prints first: context "B" added over "A"
  // on cause "x" prints "B: A: x".
  contexts_.insert(contexts_.begin(), std::move(text));
  return std::move(*this);
}

std::string Error::cause() const {
  if (!os_code_) return message_;
  // Code 2 with message "No such file or directory" prints "No such file or directory
  // (0x00000002)", and with an empty message just "0x00000002".
  if (message_.empty()) return fmt::format("0x{:08X}", *os_code_);
  return fmt::format("{} (0x{:08X})", message_, *os_code_);
}

std::string Error::to_string() const {
  std::string out;
  for (const auto& c : contexts_) {
    out += c;
    out += ": ";
  }
  out += cause();
  return out;
}

}  // namespace vexa

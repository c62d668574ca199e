// Error chains and the system's messages for OS codes.
#include "vexa/error.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vexa {

std::string system_message(uint32_t code) {
  std::string text;
#ifdef _WIN32
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n != 0 && buffer) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(bytes > 0 ? bytes : 0);
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), bytes, nullptr, nullptr);
  }
  if (buffer) LocalFree(buffer);
#else
  if (code != 0 && code < 4096) text = std::generic_category().message(static_cast<int>(code));
  if (text.rfind("Unknown error", 0) == 0) text.clear();
#endif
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

Error Error::last_os_error() {
#ifdef _WIN32
  return os(static_cast<uint32_t>(GetLastError()));
#else
  return os(static_cast<uint32_t>(errno));
#endif
}

Error Error::context(std::string text) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(text));
}

Error Error::context(std::string text) && {
  contexts_.insert(contexts_.begin(), std::move(text));
  return std::move(*this);
}

std::string Error::cause() const {
  if (!os_code_) return message_;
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

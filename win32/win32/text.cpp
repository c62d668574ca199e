// The conversions go through the system's own converter, so the program and Windows agree on what
// a malformed sequence turns into.
#include "win32/text.h"

#include <windows.h>

namespace win32 {

namespace {

// `flags` 0 replaces unpaired surrogates with U+FFFD; WC_ERR_INVALID_CHARS fails the whole text.
std::optional<std::string> utf16_to_utf8(std::wstring_view utf16, DWORD flags) {
  if (utf16.empty()) return std::string();
  const int length = static_cast<int>(utf16.size());
  int n = WideCharToMultiByte(CP_UTF8, flags, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, flags, utf16.data(), length, out.data(), n, nullptr, nullptr) != n) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view utf16) { return utf16_to_utf8(utf16, 0).value_or(std::string()); }

std::optional<std::string> to_utf8_exact(std::wstring_view utf16) {
  return utf16_to_utf8(utf16, WC_ERR_INVALID_CHARS);
}

std::optional<std::string> environment_variable(const wchar_t* name) {
  std::wstring value;
  while (true) {
    // Sized with room for the terminating NUL; the answer is the length without it on success, the
    // size needed when the room is short (the value may grow between two calls).
    SetLastError(ERROR_SUCCESS);
    DWORD room = static_cast<DWORD>(value.size());
    DWORD answer = GetEnvironmentVariableW(name, room ? value.data() : nullptr, room);
    // Zero is an empty value only when the call left no error behind.
    if (answer == 0) return GetLastError() == ERROR_SUCCESS ? std::optional<std::string>(std::string()) : std::nullopt;
    if (answer < room) {
      value.resize(answer);
      return to_utf8_exact(value);
    }
    value.assign(answer, L'\0');
  }
}

}  // namespace win32

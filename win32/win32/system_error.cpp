/*
 * Asks FormatMessageW for the system's wide text for a code, turns it into UTF-8, frees the buffer
 * the system allocated, and trims the end.
 */
#include "win32/system_error.h"

#include <windows.h>

#include "win32/text.h"

namespace win32 {

std::string system_message(uint32_t code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n != 0 && buffer ? to_utf8(std::wstring_view(buffer, n)) : std::string();
  if (buffer) LocalFree(buffer);
  // Spaces, tabs, CR and LF come off the end in any mix, so a message made only of white space
  // becomes empty.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

}  // namespace win32

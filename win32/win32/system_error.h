// The system's own text for a Win32 error code or an HRESULT, for the error values of the modules
// above (each keeps its own error type; this gives them the words).
#pragma once

#include <cstdint>
#include <string>

namespace win32 {

// FormatMessageW's text for `code` in UTF-8, trailing white space removed; empty when the system
// has none.
std::string system_message(uint32_t code);

}  // namespace win32

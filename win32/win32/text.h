// UTF-8 ↔ UTF-16 for every Win32 call of the program: the one conversion pair of the tree.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view utf16);

}  // namespace win32

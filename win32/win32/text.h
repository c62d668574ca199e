// UTF-8 ↔ UTF-16 for every Win32 call of the program: the one conversion pair of the tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win32 {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view utf16);
// The same, for text that must come through unchanged: none when it holds an unpaired surrogate.
std::optional<std::string> to_utf8_exact(std::wstring_view utf16);

// The process environment's variable `name` as UTF-8, read wide (the narrow environment is in the
// ANSI code page and would garble it). Set to an empty text gives an empty text; none when unset
// or not valid UTF-16.
std::optional<std::string> environment_variable(const wchar_t* name);

}  // namespace win32

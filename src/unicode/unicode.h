// The few Unicode services the till's rules need: UTF-8 decoding and encoding, the White_Space and
// alphanumeric properties, and full (possibly multi-character) lower and upper case. The tables are
// generated at build time from one pinned Unicode version, so both builds answer alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::unicode {

inline constexpr char32_t replacement_character = U'\uFFFD';

struct Decoded {
  char32_t code;
  size_t length;  // bytes taken, at least 1
};

// The character starting at `text[pos]` (pos < size). An ill-formed sequence (overlong, surrogate,
// beyond U+10FFFF, truncated) yields U+FFFD and takes one byte.
Decoded decode_utf8(std::string_view text, size_t pos);
void append_utf8(std::string& out, char32_t code);
bool is_valid_utf8(std::string_view text);

bool is_white_space(char32_t code);
// The Alphabetic property, or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t code);

// Appends the full lower- or upper-case mapping of one character, without context or locale.
void append_lower(std::string& out, char32_t code);
void append_upper(std::string& out, char32_t code);

// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);
// The runs of `text` between White_Space characters; never an empty word.
std::vector<std::string_view> split_white_space(std::string_view text);

// The Unicode version the tables were generated from.
std::string_view tables_version();

}  // namespace sorvane::unicode

// UTF-8 handling and lookups in the generated property and case tables (binary searches over
// sorted arrays; the tables hold a few thousand entries).
#include "unicode/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace sorvane::unicode {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

struct CaseMapping {
  char32_t code;
  char32_t to[3];
  uint8_t length;
};

#include "unicode_tables.inc"

template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t code) {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), code,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  if (it == std::begin(ranges)) return false;
  --it;
  return code <= it->last;
}

// Most text the till handles is ASCII: its properties come from a table made from the same ranges
// when compiling, so the answer cannot differ from the search below.
template <size_t N>
constexpr std::array<bool, 0x80> ascii_in(const CodeRange (&ranges)[N]) {
  std::array<bool, 0x80> in{};
  for (const CodeRange& r : ranges) {
    for (char32_t c = r.first; c <= r.last && c < 0x80; ++c) in[c] = true;
  }
  return in;
}

constexpr std::array<bool, 0x80> ascii_white_space = ascii_in(white_space_ranges);
constexpr std::array<bool, 0x80> ascii_alphanumeric = ascii_in(alphanumeric_ranges);

bool is_ascii_white_space(char byte) {
  const auto b = static_cast<unsigned char>(byte);
  return b < 0x80 && ascii_white_space[b];
}

template <size_t N>
void append_mapped(std::string& out, const CaseMapping (&table)[N], char32_t code) {
  auto it = std::lower_bound(std::begin(table), std::end(table), code,
                             [](const CaseMapping& m, char32_t c) { return m.code < c; });
  if (it == std::end(table) || it->code != code) {
    append_utf8(out, code);
    return;
  }
  for (uint8_t i = 0; i < it->length; ++i) append_utf8(out, it->to[i]);
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Decoded decode_utf8(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const size_t left = text.size() - pos;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, code = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, code = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, code = b0 & 0x07, minimum = 0x10000;
  } else {
    return {replacement_character, 1};
  }
  if (left < length) return {replacement_character, 1};
  for (size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return {replacement_character, 1};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {replacement_character, 1};
  }
  return {code, length};
}

void append_utf8(std::string& out, char32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = replacement_character;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    // A literal U+FFFD in the text is three bytes; a decoding failure takes one.
    if (d.code == replacement_character && d.length == 1) return false;
    pos += d.length;
  }
  return true;
}

bool is_white_space(char32_t code) {
  return code < 0x80 ? ascii_white_space[code] : in_ranges(white_space_ranges, code);
}

bool is_alphanumeric(char32_t code) {
  return code < 0x80 ? ascii_alphanumeric[code] : in_ranges(alphanumeric_ranges, code);
}

void append_lower(std::string& out, char32_t code) { append_mapped(out, lower_case_mappings, code); }

void append_upper(std::string& out, char32_t code) { append_mapped(out, upper_case_mappings, code); }

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_utf8(text, begin);
    if (!is_white_space(d.code)) break;
    begin += d.length;
  }
  // An ASCII byte is a character of its own whatever comes before it, so trailing ASCII is read
  // backwards; the text ends at the first ASCII byte that is not white space.
  size_t end = text.size();
  while (end > begin && is_ascii_white_space(text[end - 1])) --end;
  if (end == begin || static_cast<unsigned char>(text[end - 1]) < 0x80) return text.substr(begin, end - begin);
  // Otherwise scan forward for the end of the last non-space character: UTF-8 cannot be decoded
  // backwards reliably when it may be ill-formed.
  end = begin;
  for (size_t pos = begin; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    pos += d.length;
    if (!is_white_space(d.code)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  bool in_word = false;
  for (size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    if (is_white_space(d.code)) {
      if (in_word) words.push_back(text.substr(start, pos - start));
      in_word = false;
    } else if (!in_word) {
      start = pos;
      in_word = true;
    }
    pos += d.length;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::string_view tables_version() { return unicode_tables_version; }

}  // namespace sorvane::unicode

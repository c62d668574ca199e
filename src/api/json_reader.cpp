// The answer reader: a hand-written pull reader over UTF-8 text. Records are read in one pass
// without a tree; only JSON values (`JsonValue`) build one. Skipping keeps an explicit stack on the
// heap so that no input can exhaust the call stack.
#include "api/json_reader.h"

#include <fmt/format.h>

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvane {

// ---- types -----------------------------------------------------------------------------------

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a plain run inside a string: the closing quote, an escape, a control character.
constexpr std::array<bool, 256> string_stops = [] {
  // Bytes 0x80 and above are not stops, so multi-byte UTF-8 sequences are copied as they stand.
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

// The first byte at or after p that ends a plain run (or end). Most of an answer's bytes are
// inside strings, so sixteen are looked at at once where the processor allows.
inline const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  // These three comparisons mark the same bytes as string_stops: the quote, the backslash and
  // every byte up to 0x1F.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    // A byte is at most 0x1F exactly when the unsigned maximum with 0x1F is 0x1F.
    stops = _mm_or_si128(stops, _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control));
    int mask = _mm_movemask_epi8(stops);
    // Bit i of the mask belongs to byte i, so the lowest set bit is the first stop within the
    // sixteen bytes.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    // Whatever remains, fewer than sixteen bytes or all of them without SSE2, goes through the
    // table loop below.
    p += 16;
  }
#endif
  while (p < end && !string_stops[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

constexpr std::string_view control_in_string = "control character (\\u0000-\\u001F) found while parsing a string";

// A number as written: an exact integer when it has no fraction or exponent and fits 64 bits
// (non-negative up to 2^64-1, negative down to -2^63; minus zero excluded), else a double.
struct Number {
  // When integer is true, negative and magnitude hold the exact value; otherwise only value is
  // meaningful. After an overflow, magnitude holds a wrapped count that is never used.
  bool integer = false;
  bool negative = false;
  uint64_t magnitude = 0;
  double value = 0;
};

// Takes either case of hex digit. The -1 is how the escape reader spots an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Callers pass at most 0x10FFFF and never a lone surrogate, so four bytes always suffice. For
// example, 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Shortest text that reads back to the same double, always marked as a float ("2.0", "-0.0").
std::string float_text(double value) {
  // fmt prints 2.0 as "2", so ".0" is added. Texts already holding a point, an exponent, "inf" or
  // "nan" are left alone.
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

// A found string as failure texts show it: quoted, with quotes, backslashes and control
// characters escaped.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Internals that need the reader's private state but no place in the header.
struct JsonReaderAccess {
  // Reads a string at pos_ (on its opening quote). With `out`, decodes into it (appending);
  // without, only checks it.
  static bool string(JsonReader& r, std::string* out);
  // Scans a number at pos_ (on "-" or a digit); `check_range` refuses doubles beyond the range.
  static bool number(JsonReader& r, Number& number, bool check_range);
  // Consumes the offending value's first token or whole scalar, so a following fault position
  // falls just past it.
  static bool describe_found(JsonReader& r, std::string& found);
};

// ---- construction ----------------------------------------------------------------------------

JsonReader::JsonReader(std::string_view text)
    : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {}

// ---- faults ----------------------------------------------------------------------------------

bool JsonReader::fail_at(std::string_view message, const char* where) {
  // The first fault wins. Later calls keep the original message and place, and every call returns
  // false so a caller can return it directly.
  if (!failed_) {
    failed_ = true;
    message_.assign(message);
    fault_at_ = where;
  }
  return false;
}

bool JsonReader::fail(std::string_view message) { return fail_at(message, pos_); }

std::string JsonReader::error() const {
  if (!failed_) return {};
  size_t line = 1;
  const char* line_start = begin_;
  for (const char* p = begin_; p < fault_at_; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  return fmt::format("{} at line {} column {}", message_, line, fault_at_ - line_start);
}

bool JsonReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  // If the found value is itself malformed, for example "nul", that fault is kept instead of the
  // type text.
  if (!JsonReaderAccess::describe_found(*this, found)) return false;
  return fail_at(fmt::format("invalid type: {}, expected {}", found, expected), pos_);
}

bool JsonReader::fail_invalid_value(std::string_view found, std::string_view expected, const char* where) {
  return fail_at(fmt::format("invalid value: {}, expected {}", found, expected), where);
}

// ---- lexical pieces --------------------------------------------------------------------------



int JsonReader::peek() {
  // Returns -1 both after a fault and at end of input. That is why callers test failed_ before
  // calling fail_invalid_type.
  if (failed_) return -1;
  skip_space();
  return pos_ < end_ ? static_cast<unsigned char>(*pos_) : -1;
}

// pos_ is on the first letter of null, true or false, which the caller has checked.
bool JsonReader::expect_literal(std::string_view word) {
  // The first letter was checked by the caller. "nulx" fails with "expected ident", placed just
  // after the x.
  ++pos_;
  for (char expected : word.substr(1)) {
    if (pos_ == end_) return fail_at("EOF while parsing a value", end_);
    if (*pos_++ != expected) return fail_at("expected ident", pos_);
  }
  return true;
}

bool JsonReaderAccess::string(JsonReader& r, std::string* out) {
  // p is a reference to the reader's position, so each advance here moves the reader.
  const char*& p = r.pos_;
  const char* end = r.end_;
  ++p;  // opening quote
  for (;;) {
    const char* run = p;
    p = plain_run_end(p, end);
    // The plain run is appended before the stop byte is examined, so escapes are decoded in order
    // after the text before them.
    if (out) out->append(run, p);
    if (p == end) return r.fail_at("EOF while parsing a string", end);
    char c = *p++;
    if (c == '"') return true;
    // Only a quote, a backslash or a control byte can stop a run, so this is a raw control
    // character inside the string.
    if (c != '\\') return r.fail_at(control_in_string, p);
    if (p == end) return r.fail_at("EOF while parsing a string", end);
    char e = *p++;
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return r.fail_at("invalid escape", p);
    }
    if (plain) {
      if (out) out->push_back(plain);
      continue;
    }
    // Reads exactly four hex digits, so the value is at most 0xFFFF.
    auto hex4 = [&](uint32_t& value) {
      value = 0;
      for (int i = 0; i < 4; ++i) {
        if (p == end) return r.fail_at("EOF while parsing a string", end);
        int digit = hex_value(*p++);
        if (digit < 0) return r.fail_at("invalid escape", p);
        value = value * 16 + static_cast<uint32_t>(digit);
      }
      return true;
    };
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return r.fail_at("lone leading surrogate in hex escape", p);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p == end) return r.fail_at("EOF while parsing a string", end);
      if (*p != '\\') return r.fail_at("unexpected end of hex escape", p + 1);
      ++p;
      if (p == end) return r.fail_at("EOF while parsing a string", end);
      if (*p != 'u') return r.fail_at("unexpected end of hex escape", p + 1);
      ++p;
      uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return r.fail_at("lone leading surrogate in hex escape", p);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, cp);
  }
}

// Enforces strict JSON grammar: no plus sign, no leading zeros, and at least one digit after a
// point and after an exponent mark.
bool JsonReaderAccess::number(JsonReader& r, Number& n, bool check_range) {
  const char*& p = r.pos_;
  const char* end = r.end_;
  const char* start = p;
  // The fault is placed one past the offending byte, or at the end of input.
  auto bad = [&]() { return p == end ? r.fail_at("invalid number", end) : r.fail_at("invalid number", p + 1); };
  n = Number{};
  if (*p == '-') {
    n.negative = true;
    ++p;
  }
  // A lone "-" or "-x" is refused here.
  if (p == end || !is_digit(*p)) return bad();
  bool overflow = false;
  if (*p == '0') {
    ++p;
    // "0" alone is fine, but "01" is refused.
    if (p < end && is_digit(*p)) return bad();
  } else {
    uint64_t m = 0;
    while (p < end && is_digit(*p)) {
      unsigned digit = static_cast<unsigned>(*p - '0');
      // The test means m * 10 + digit would exceed 2^64-1. 18446744073709551615 passes on its last
      // digit, while 18446744073709551616 sets overflow there.
      if (m > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
      m = m * 10 + digit;
      ++p;
    }
    n.magnitude = m;
  }
  // A point or an exponent makes the value a double even when it is whole, so "1e2" reads as 100.0
  // and a u64 field refuses it.
  bool fraction = false;
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !is_digit(*p)) return bad();
    while (p < end && is_digit(*p)) ++p;
    fraction = true;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return bad();
    while (p < end && is_digit(*p)) ++p;
    fraction = true;
  }
  // Negative integers may reach 2^63, so -9223372036854775808 stays exact and -9223372036854775809
  // becomes a double.
  constexpr uint64_t min_magnitude = uint64_t{1} << 63;
  // "-0" cannot be told apart from 0 as an integer, so it goes the double path and ends as -0.0.
  bool minus_zero = n.negative && n.magnitude == 0;
  if (!fraction && !overflow && !minus_zero && (!n.negative || n.magnitude <= min_magnitude)) {
    n.integer = true;
    return true;
  }
  // The span already matched the grammar, so only a range error can come back. On that error,
  // from_chars leaves n.value untouched, and the branch below sets it.
  auto [last, ec] = std::from_chars(start, p, n.value);
  (void)last;
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both overflow and underflow; only overflow is a fault. Estimate the
    // decimal exponent of the first significant digit to tell them apart.
    const char* q = start + (n.negative ? 1 : 0);
    // leading counts integer digits from the first nonzero one. When the integer part is all
    // zeros, it is minus the zeros right after the point. "0.0001e-400" gives -3 and an exponent
    // of -400, which is an underflow to 0.0. "1e400" gives 1 + 400 > 0, which is an overflow. Huge
    // and tiny values differ by hundreds of decimal places, so this estimate separates them.
    long leading = 0;  // position of the first significant digit relative to the point
    const char* digits = q;
    while (digits < p && is_digit(*digits)) ++digits;
    const char* first_nonzero = q;
    while (first_nonzero < digits && *first_nonzero == '0') ++first_nonzero;
    if (first_nonzero < digits) {
      leading = digits - first_nonzero;
    } else if (digits < p && *digits == '.') {
      const char* f = digits + 1;
      while (f < p && *f == '0') ++f;
      leading = -(f - (digits + 1));
    }
    long exponent = 0;
    const char* e = q;
    while (e < p && *e != 'e' && *e != 'E') ++e;
    if (e < p) {
      ++e;
      bool negative_exponent = *e == '-';
      if (*e == '+' || *e == '-') ++e;
      // The clamp keeps a long exponent from overflowing long.
      for (; e < p; ++e) exponent = std::min(exponent * 10 + (*e - '0'), 100000L);
      if (negative_exponent) exponent = -exponent;
    }
    if (leading + exponent > 0) {
      // Only skipping passes check_range false, so an out-of-range number in an ignored field
      // becomes ±HUGE_VAL instead of a fault.
      if (check_range) return r.fail_at("number out of range", p);
      n.value = n.negative ? -HUGE_VAL : HUGE_VAL;
    } else {
      n.value = n.negative ? -0.0 : 0.0;
    }
  }
  if (minus_zero && !fraction) n.value = -0.0;
  return true;
}

// Names the value at pos_ for an "invalid type" text, taking it from the input (an array or
// object only by its opening bracket).
bool JsonReaderAccess::describe_found(JsonReader& r, std::string& found) {
  r.skip_space();
  if (r.pos_ == r.end_) return r.fail_at("EOF while parsing a value", r.end_);
  switch (*r.pos_) {
    case 'n':
      if (!r.expect_literal("null")) return false;
      found = "null";
      return true;
    case 't':
      if (!r.expect_literal("true")) return false;
      found = "boolean `true`";
      return true;
    case 'f':
      if (!r.expect_literal("false")) return false;
      found = "boolean `false`";
      return true;
    case '"': {
      // Decodes into the reader's shared scratch buffer so the text can be quoted in the message.
      r.scratch_.clear();
      if (!string(r, &r.scratch_)) return false;
      found = "string " + quoted_text(r.scratch_);
      return true;
    }
    // Only the opening bracket is consumed; the container's contents are not named.
    case '[':
      ++r.pos_;
      found = "sequence";
      return true;
    case '{':
      ++r.pos_;
      found = "map";
      return true;
    default:
      break;
  }
  if (*r.pos_ == '-' || is_digit(*r.pos_)) {
    Number n;
    if (!number(r, n, true)) return false;
    if (n.integer) {
      // The sign is printed separately because magnitude is unsigned, which also covers -2^63.
      found = n.negative ? fmt::format("integer `-{}`", n.magnitude) : fmt::format("integer `{}`", n.magnitude);
    } else {
      found = fmt::format("floating point `{}`", float_text(n.value));
    }
    return true;
  }
  // Any other byte cannot start a value; the fault sits just past it.
  ++r.pos_;
  return r.fail_at("expected value", r.pos_);
}

// ---- field kinds -----------------------------------------------------------------------------

bool JsonReader::read(std::string& out) {
  if (peek() != '"') return failed_ ? false : fail_invalid_type("a string");
  // Most texts hold no escape: copy them in one go.
  const char* start = pos_ + 1;
  // The fast path only works when the first stop is the closing quote.
  const char* p = plain_run_end(start, end_);
  if (p < end_ && *p == '"') {
    out.assign(start, p);
    pos_ = p + 1;
    return true;
  }
  // The full decoder starts again from the opening quote, since pos_ has not moved, and appends,
  // hence the clear.
  out.clear();
  return JsonReaderAccess::string(*this, &out);
}

bool JsonReader::read_integer(bool& negative, uint64_t& magnitude, std::string_view expected) {
  int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return failed_ ? false : fail_invalid_type(expected);
  Number n;
  if (!JsonReaderAccess::number(*this, n, true)) return false;
  if (!n.integer) {
    // A float such as 1.0 is refused by type, for example "invalid type: floating point `1.0`,
    // expected u64".
    return fail_at(fmt::format("invalid type: floating point `{}`, expected {}", float_text(n.value), expected), pos_);
  }
  negative = n.negative;
  magnitude = n.magnitude;
  return true;
}

bool JsonReader::read(uint64_t& out) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!read_integer(negative, magnitude, "u64")) return false;
  // For example, -1 gives "invalid value: integer `-1`, expected u64".
  if (negative) return fail_invalid_value(fmt::format("integer `-{}`", magnitude), "u64", pos_);
  out = magnitude;
  return true;
}

bool JsonReader::read(int64_t& out) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!read_integer(negative, magnitude, "i64")) return false;
  if (!negative && magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return fail_invalid_value(fmt::format("integer `{}`", magnitude), "i64", pos_);
  }
  // The magnitude of a negative integer is at most 2^63 here; unsigned negation then a modular
  // conversion gives the value without signed overflow.
  out = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool JsonReader::read(uint32_t& out) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!read_integer(negative, magnitude, "u32")) return false;
  if (negative) return fail_invalid_value(fmt::format("integer `-{}`", magnitude), "u32", pos_);
  // 4294967296 and above are refused.
  if (magnitude > std::numeric_limits<uint32_t>::max()) {
    return fail_invalid_value(fmt::format("integer `{}`", magnitude), "u32", pos_);
  }
  out = static_cast<uint32_t>(magnitude);
  return true;
}

bool JsonReader::read(bool& out) {
  int c = peek();
  if (c == 't') {
    // out is set before the literal is checked, so a broken literal still changes it.
    out = true;
    return expect_literal("true");
  }
  if (c == 'f') {
    out = false;
    return expect_literal("false");
  }
  return failed_ ? false : fail_invalid_type("a boolean");
}

bool JsonReader::read(double& out) {
  int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return failed_ ? false : fail_invalid_type("f64");
  Number n;
  if (!JsonReaderAccess::number(*this, n, true)) return false;
  if (!n.integer) {
    out = n.value;
  } else {
    // Integers above 2^53 take the nearest double in this conversion.
    out = static_cast<double>(n.magnitude);
    if (n.negative) out = -out;
  }
  return true;
}

bool JsonReader::read(float& out) {
  int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return failed_ ? false : fail_invalid_type("f32");
  double value = 0;
  if (!read(value)) return false;
  // Converting a double beyond the float range is undefined; round as IEEE would instead: up to
  // half a unit past the largest float still gives the largest float, beyond that infinity.
  constexpr double largest = std::numeric_limits<float>::max();
  constexpr double rounds_to_largest = 3.4028235677973366e38;
  if (std::fabs(value) <= largest) {
    out = static_cast<float>(value);
  } else if (std::fabs(value) < rounds_to_largest) {
    // A value exactly at the bound goes to infinity, because the test is strict.
    out = std::copysign(std::numeric_limits<float>::max(), static_cast<float>(value > 0 ? 1 : -1));
  } else {
    out = std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0 ? 1 : -1));
  }
  return true;
}

bool JsonReader::read_null() {
  if (peek() != 'n') return failed_ ? false : fail_invalid_type("null");
  return expect_literal("null");
}

bool JsonReader::read(JsonValue& out) {
  if (failed_) return false;
  return read_tree(out);
}

// ---- containers ------------------------------------------------------------------------------

bool JsonReader::enter() {
  // depth_ counts open containers. Each enter must be undone when its container closes:
  // next_element does this on ']', and the object readers do it themselves.
  if (++depth_ > max_json_depth) return fail_at("recursion limit exceeded", pos_);
  return true;
}

bool JsonReader::begin_list() {
  if (peek() != '[') return failed_ ? false : fail_invalid_type("a sequence");
  ++pos_;
  return enter();
}

// Stops on the element's first byte for the caller to read. No comma is expected before the first
// element. For example, "[1 2]" fails with "expected `,` or `]`" and "[1,]" with "trailing comma".
bool JsonReader::next_element(bool first, bool& more) {
  if (failed_) return false;
  skip_space();
  if (pos_ == end_) return fail_at("EOF while parsing a list", end_);
  if (*pos_ == ']') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (!first) {
    if (*pos_ != ',') {
      ++pos_;
      return fail_at("expected `,` or `]`", pos_);
    }
    ++pos_;
    skip_space();
    if (pos_ == end_) return fail_at("EOF while parsing a value", end_);
    if (*pos_ == ']') {
      ++pos_;
      return fail_at("trailing comma", pos_);
    }
  }
  more = true;
  return true;
}

// Inside an object: consumes the separator before the next member (none before the first) and
// stops on its key's opening quote; `more` is false once the closing brace is consumed.
bool JsonReader::next_member(bool first, bool& more) {
  // Unlike next_element, this does not lower depth_ on '}', so its callers do.
  skip_space();
  if (pos_ == end_) return fail_at("EOF while parsing an object", end_);
  if (*pos_ == '}') {
    ++pos_;
    more = false;
    return true;
  }
  if (!first) {
    if (*pos_ != ',') {
      ++pos_;
      return fail_at("expected `,` or `}`", pos_);
    }
    ++pos_;
    skip_space();
    if (pos_ == end_) return fail_at("EOF while parsing a value", end_);
    if (*pos_ == '}') {
      ++pos_;
      return fail_at("trailing comma", pos_);
    }
  }
  if (*pos_ != '"') {
    ++pos_;
    return fail_at("key must be a string", pos_);
  }
  more = true;
  return true;
}

bool JsonReader::expect_colon() {
  skip_space();
  if (pos_ == end_) return fail_at("EOF while parsing an object", end_);
  if (*pos_ != ':') {
    ++pos_;
    return fail_at("expected `:`", pos_);
  }
  ++pos_;
  return true;
}

// The fast path gives a view into the input text itself. The slow path gives a view into scratch,
// valid only until scratch is reused.
bool JsonReader::read_key(std::string_view& key, std::string& scratch) {
  const char* start = pos_ + 1;
  const char* p = plain_run_end(start, end_);
  if (p < end_ && *p == '"') {
    key = std::string_view(start, static_cast<size_t>(p - start));
    pos_ = p + 1;
    return true;
  }
  scratch.clear();
  if (!JsonReaderAccess::string(*this, &scratch)) return false;
  key = scratch;
  return true;
}

bool JsonReader::read_record(void* record, const JsonRecord& description) {
  // One bit per field in a 64-bit seen set bounds the field count.
  assert(description.fields.size() <= max_json_record_fields);
  int c = peek();
  if (c == '{') {
    ++pos_;
    return enter() && read_record_object(record, description);
  }
  if (c == '[') {
    ++pos_;
    return enter() && read_record_array(record, description);
  }
  if (failed_) return false;
  // For example, a string where a Shift belongs gives "invalid type: string "x", expected struct
  // Shift".
  return fail_invalid_type(fmt::format("struct {}", description.name));
}

bool JsonReader::read_record_object(void* record, const JsonRecord& description) {
  const auto fields = description.fields;
  uint64_t seen = 0;
  // The search starts after the last matched field and wraps around. Keys in declaration order
  // therefore match on the first comparison, and any order still works.
  size_t next_guess = 0;  // servers usually send keys in declaration order
  std::string key_scratch;
  for (bool first = true;; first = false) {
    bool more = false;
    if (!next_member(first, more)) return false;
    if (!more) break;
    std::string_view key;
    if (!read_key(key, key_scratch)) return false;
    size_t index = fields.size();
    for (size_t k = 0; k < fields.size(); ++k) {
      size_t i = (next_guess + k) % fields.size();
      if (fields[i].key == key) {
        index = i;
        break;
      }
    }
    // Duplicates are caught before the colon, so the fault sits just after the repeated key.
    if (index < fields.size() && (seen >> index & 1)) {
      return fail_at(fmt::format("duplicate field `{}`", key), pos_);
    }
    if (!expect_colon()) return false;
    // Unknown keys are skipped, but their values must still be well-formed JSON.
    if (index < fields.size()) {
      seen |= uint64_t{1} << index;
      next_guess = index + 1;
      if (!fields[index].read(*this, record)) return false;
    } else if (!skip_value()) {
      return false;
    }
  }
  // next_member consumed the '}' without leaving the container.
  --depth_;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Only required fields are checked. Absent optional and defaulted fields keep whatever the
    // record held. The fault sits just after the closing brace.
    if (fields[i].presence == Presence::required && !(seen >> i & 1)) {
      return fail_at(fmt::format("missing field `{}`", fields[i].key), pos_);
    }
  }
  return true;
}

// Elements fill fields positionally, in declaration order.
bool JsonReader::read_record_array(void* record, const JsonRecord& description) {
  const auto fields = description.fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    bool more = false;
    if (!next_element(i == 0, more)) return false;
    if (!more) {
      // j is the first field that may not be left out, and the length text reports it.
      for (size_t j = i; j < fields.size(); ++j) {
        if (fields[j].presence != Presence::defaulted) {
          return fail_at(fmt::format("invalid length {}, expected struct {} with {} element{}", j, description.name,
                                     fields.size(), fields.size() == 1 ? "" : "s"),
                         pos_);
        }
      }
      return true;
    }
    if (!fields[i].read(*this, record)) return false;
  }
  // Once every field is filled, only ']' may follow. A further element gives "trailing
  // characters", and a lone extra comma gives "trailing comma".
  skip_space();
  if (pos_ == end_) return fail_at("EOF while parsing a list", end_);
  if (*pos_ == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  if (*pos_ != ',') {
    ++pos_;
    return fail_at("expected `,` or `]`", pos_);
  }
  ++pos_;
  skip_space();
  if (pos_ == end_) return fail_at("EOF while parsing a value", end_);
  ++pos_;
  return fail_at(pos_[-1] == ']' ? "trailing comma" : "trailing characters", pos_);
}

// ---- skipping --------------------------------------------------------------------------------

bool JsonReader::skip_value() {
  // A loop with three states: a value is expected, a key and its colon are expected, or a
  // separator or closing bracket is expected. Nesting inside a skipped value is held by open and
  // is not counted against max_json_depth.
  if (failed_) return false;
  // Open containers, innermost last: '[' or '{'. On the heap, so depth costs no stack.
  std::vector<char> open;
  enum class Next { value, key, after_value } next = Next::value;
  for (;;) {
    skip_space();
    switch (next) {
      case Next::value: {
        if (pos_ == end_) return fail_at("EOF while parsing a value", end_);
        char c = *pos_;
        if (c == '[' || c == '{') {
          ++pos_;
          skip_space();
          // Empty containers close at once and are never pushed.
          if (pos_ == end_) return fail_at(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object", end_);
          if (*pos_ == (c == '[' ? ']' : '}')) {
            ++pos_;
            next = Next::after_value;
          } else {
            open.push_back(c);
            next = c == '[' ? Next::value : Next::key;
          }
        } else if (c == '"') {
          if (!JsonReaderAccess::string(*this, nullptr)) return false;
          next = Next::after_value;
        } else if (c == 'n') {
          if (!expect_literal("null")) return false;
          next = Next::after_value;
        } else if (c == 't') {
          if (!expect_literal("true")) return false;
          next = Next::after_value;
        } else if (c == 'f') {
          if (!expect_literal("false")) return false;
          next = Next::after_value;
        } else if (c == '-' || is_digit(c)) {
          Number n;
          // Range is not checked, so a huge number in an ignored field passes.
          if (!JsonReaderAccess::number(*this, n, false)) return false;
          next = Next::after_value;
        } else {
          ++pos_;
          return fail_at("expected value", pos_);
        }
        break;
      }
      case Next::key: {
        if (pos_ == end_) return fail_at("EOF while parsing an object", end_);
        if (*pos_ != '"') {
          ++pos_;
          return fail_at("key must be a string", pos_);
        }
        if (!JsonReaderAccess::string(*this, nullptr)) return false;
        skip_space();
        if (pos_ == end_) return fail_at("EOF while parsing an object", end_);
        if (*pos_ != ':') {
          ++pos_;
          return fail_at("expected `:`", pos_);
        }
        ++pos_;
        next = Next::value;
        break;
      }
      case Next::after_value: {
        // With no container left open, the skipped value is complete and pos_ is just past it.
        if (open.empty()) return true;
        bool list = open.back() == '[';
        if (pos_ == end_) return fail_at(list ? "EOF while parsing a list" : "EOF while parsing an object", end_);
        char c = *pos_++;
        if (c == (list ? ']' : '}')) {
          open.pop_back();
        } else if (c == ',') {
          skip_space();
          if (pos_ == end_) return fail_at("EOF while parsing a value", end_);
          if (*pos_ == (list ? ']' : '}')) {
            ++pos_;
            return fail_at("trailing comma", pos_);
          }
          next = list ? Next::value : Next::key;
        } else {
          // pos_ has already moved past the offending byte, which is where the fault is placed.
          return fail_at(list ? "expected `,` or `]`" : "expected `,` or `}`", pos_);
        }
        break;
      }
    }
  }
}

// ---- trees -----------------------------------------------------------------------------------

// Recursion is bounded by the depth limit.
bool JsonReader::read_tree(JsonValue& out) {
  skip_space();
  if (pos_ == end_) return fail_at("EOF while parsing a value", end_);
  char c = *pos_;
  switch (c) {
    case 'n':
      // The value is set before the literal is checked, as in the boolean read.
      out = JsonValue(nullptr);
      return expect_literal("null");
    case 't':
      out = JsonValue(true);
      return expect_literal("true");
    case 'f':
      out = JsonValue(false);
      return expect_literal("false");
    case '"': {
      std::string text;
      if (!JsonReaderAccess::string(*this, &text)) return false;
      out = JsonValue(std::move(text));
      return true;
    }
    case '[': {
      ++pos_;
      if (!enter()) return false;
      JsonValue::Array elements;
      for (bool first = true;; first = false) {
        bool more = false;
        if (!next_element(first, more)) return false;
        if (!more) break;
        // Elements are built in place. On failure the partial array is dropped, and out keeps its
        // previous value.
        if (!read_tree(elements.emplace_back())) return false;
      }
      out = JsonValue(std::move(elements));
      return true;
    }
    case '{': {
      ++pos_;
      if (!enter()) return false;
      JsonValue::Object members;
      for (bool first = true;; first = false) {
        bool more = false;
        if (!next_member(first, more)) return false;
        if (!more) break;
        // Members stay in input order, and a repeated key is kept as another member.
        JsonMember& member = members.emplace_back();
        if (!JsonReaderAccess::string(*this, &member.key)) return false;
        if (!expect_colon() || !read_tree(member.value)) return false;
      }
      --depth_;
      out = JsonValue(std::move(members));
      return true;
    }
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    Number n;
    if (!JsonReaderAccess::number(*this, n, true)) return false;
    if (!n.integer) {
      out = JsonValue(n.value);
    } else if (n.negative) {
      // The integer flag guarantees a magnitude of at most 2^63, so this wraps to the right int64.
      // Positive values above the int64 range stay unsigned.
      out = JsonValue(static_cast<int64_t>(uint64_t{0} - n.magnitude));
    } else {
      out = JsonValue(n.magnitude);
    }
    return true;
  }
  ++pos_;
  return fail_at("expected value", pos_);
}

// ---- whole texts -----------------------------------------------------------------------------

bool JsonReader::finish() {
  // Only white space may follow the value; "{} x" gives "trailing characters" just past the x.
  if (failed_) return false;
  skip_space();
  if (pos_ != end_) {
    ++pos_;
    return fail_at("trailing characters", pos_);
  }
  return true;
}

// Builds a whole tree from the text, with the same failure texts as record reads.
std::expected<JsonValue, std::string> parse_json(std::string_view text) { return read_json<JsonValue>(text); }

}  // namespace sorvane

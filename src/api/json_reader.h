// The reader of server answers (and of the settings file): one pass over the text straight into
// typed records, with the exact failure texts staff see inside "Unreadable answer from the server".
//
// A record is described once by a `JsonRecord` (its name and its fields in declaration order, each
// with a presence) returned by `json_record_of(std::type_identity<T>)`, found by argument-dependent
// lookup; `JsonReader::read` then accepts it as an object (keys in any order, unknown keys skipped)
// or as an array of its fields in declaration order.
//
// Where a failure points. Lines count from 1; the column is the number of bytes of the line up to
// and including the last byte the reader consumed (0 when it stopped at the start of a line, so an
// empty answer fails at line 1 column 0). Per fault class, the reader stops:
//   - syntax faults: on the offending character (a wrong character, the closing bracket after a
//     trailing comma, the first character after the value for "trailing characters");
//   - end of text: at the end of the text;
//   - "invalid type" / "invalid value": after the whole offending scalar (it is read to be named),
//     or after the opening bracket of an array or object found where something else was expected;
//   - "duplicate field": after the closing quote of the repeated key;
//   - "missing field": after the closing brace of the object;
//   - "invalid length": after the closing bracket of the short array;
//   - "recursion limit exceeded": on the opening bracket of the 128th level.
//   (A malformed number is a syntax fault: it stops on the first character that breaks it, or at
//   the end of the text.)
// Values of unknown keys are skipped without recursion and without counting toward the depth
// limit, so any nesting there costs only a little heap, never stack.
//
// Found values in failure texts: a float in its shortest round-trip form, marked as a float
// ("2.0", "-0.0", "1.8446744073709552e+19"); a string in double quotes with `"` and `\` escaped by a
// backslash, line feed, carriage return and tab as \n \r \t, other control characters as \u{1f}.
//
// The text is taken as UTF-8 (the callers check that); bytes above 0x7F pass through as they are.
// Records are read into default-constructed values: a defaulted field that never comes keeps its
// member initialiser.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "api/json_value.h"

namespace sorvane {

// Arrays and objects nest at most this deep, the outermost counting as the first.
inline constexpr int max_json_depth = 127;
// A record's keys seen so far are one bit each of a 64-bit mask.
inline constexpr size_t max_json_record_fields = 64;

enum class Presence {
  required,   // the key must come; in the array form, the element
  optional,   // a missing key or null gives absent; in the array form the element must be there
  defaulted,  // a missing key or a short array gives the member's default value
};

class JsonReader;

struct JsonField {
  std::string_view key;
  Presence presence;
  bool (*read)(JsonReader& reader, void* record);
};

struct JsonRecord {
  std::string_view name;  // failure texts say "struct {name}"
  std::span<const JsonField> fields;  // at most `max_json_record_fields`
};

template <class T>
concept JsonReadableRecord = requires {
  { json_record_of(std::type_identity<T>{}) } -> std::same_as<const JsonRecord&>;
};

namespace detail {
template <class M>
struct MemberOwner;
template <class C, class V>
struct MemberOwner<V C::*> {
  using type = C;
};
}  // namespace detail

class JsonReader {
 public:
  explicit JsonReader(std::string_view text);

  // Field kinds. Each reads one value at the current place; on a fault it records the failure
  // and returns false, and every later call returns false too.
  bool read(std::string& out);  // text
  bool read(uint64_t& out);     // identifier
  bool read(int64_t& out);      // amount
  bool read(uint32_t& out);     // count
  bool read(bool& out);         // boolean
  bool read(double& out);       // any number, integers included
  bool read(float& out);        // any number, rounded to the nearest float (beyond its range: infinite)
  bool read(JsonValue& out);    // any JSON value, kept as a tree

  template <class T>
  bool read(std::optional<T>& out) {
    if (peek() == 'n') {
      out.reset();
      return read_null();
    }
    if (failed()) return false;
    return read(out.emplace());
  }

  template <class T>
  bool read(std::vector<T>& out) {
    out.clear();
    if (!begin_list()) return false;
    for (bool first = true;; first = false) {
      bool more = false;
      if (!next_element(first, more)) return false;
      if (!more) return true;
      if (!read(out.emplace_back())) return false;
    }
  }

  template <JsonReadableRecord T>
  bool read(T& out) {
    return read_record(&out, json_record_of(std::type_identity<T>{}));
  }

  // Reads a record by its description into `record` (a T for the fields' readers).
  bool read_record(void* record, const JsonRecord& description);

  // The next character that is not white space, without taking it; -1 at the end of the text
  // (and after a fault).
  int peek();
  // Takes the literal null.
  bool read_null();
  // Skips one well-formed value of any depth.
  bool skip_value();
  // A list starts: takes "[" (or fails expecting "a sequence"). Then `next_element` with
  // `first` true for the first call tells whether another element follows.
  bool begin_list();
  bool next_element(bool first, bool& more);
  // Only white space may follow the value.
  bool finish();

  // Records a fault with this message at the current place; returns false.
  bool fail(std::string_view message);
  bool failed() const { return failed_; }
  // The first fault: its message, then " at line {L} column {C}".
  std::string error() const;

 private:
  friend struct JsonReaderAccess;
  bool fail_at(std::string_view message, const char* where);
  bool fail_invalid_type(std::string_view expected);
  bool fail_invalid_value(std::string_view found, std::string_view expected, const char* where);
  // Inline: called before every token, and answers are mostly compact.
  void skip_space() {
    while (pos_ < end_ && (*pos_ == ' ' || *pos_ == '\n' || *pos_ == '\r' || *pos_ == '\t')) ++pos_;
  }
  bool expect_literal(std::string_view word);
  bool read_key(std::string_view& key, std::string& scratch);
  bool next_member(bool first, bool& more);
  bool expect_colon();
  bool read_integer(bool& negative, uint64_t& magnitude, std::string_view expected);
  bool read_record_object(void* record, const JsonRecord& description);
  bool read_record_array(void* record, const JsonRecord& description);
  bool read_tree(JsonValue& out);
  bool enter();

  const char* begin_;
  const char* pos_;
  const char* end_;
  int depth_ = 0;
  bool failed_ = false;
  std::string message_;
  const char* fault_at_ = nullptr;
  std::string scratch_;
};

// A field description reading the member `Member` by its kind.
template <auto Member>
constexpr JsonField json_field(std::string_view key, Presence presence) {
  using Owner = typename detail::MemberOwner<decltype(Member)>::type;
  return JsonField{key, presence, [](JsonReader& reader, void* record) {
                     return reader.read(static_cast<Owner*>(record)->*Member);
                   }};
}

// Reads one whole text as a T: one value, then only white space.
template <class T>
std::expected<T, std::string> read_json(std::string_view text) {
  JsonReader reader(text);
  T value{};
  if (!reader.read(value) || !reader.finish()) return std::unexpected(reader.error());
  return value;
}

// Any JSON text as a tree (error bodies, the settings file).
std::expected<JsonValue, std::string> parse_json(std::string_view text);

}  // namespace sorvane

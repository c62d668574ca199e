// The pretty JSON writer.
#include "api/json_writer.h"

#include <fmt/format.h>

#include <cmath>
#include <variant>

namespace sorvane {

namespace {
// One indentation unit per open container: before_value and close_container repeat it once per
// level, so a value two containers deep starts after four spaces.
constexpr std::string_view indent_unit = "  ";
}

// Writes what must come before a value or a key: nothing right after a key or at top level;
// otherwise a comma if the current container already holds an element, then a line break and one
// indent unit per open container. For example, writing 1 and 2 inside an array gives "[\n  1,\n
// 2\n]".
void JsonWriter::before_value() {
  // key already wrote the separator and ": ", so the value stays on the key's line; the flag is
  // cleared so the next member starts a new line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value gets no separator, so the text never starts with a line break.
  if (open_.empty()) return;
  if (open_.back()) out_ += ',';
  open_.back() = true;
  out_ += '\n';
  for (size_t i = 0; i < open_.size(); ++i) out_ += indent_unit;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  open_.push_back(false);
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  open_.push_back(false);
}

// An empty container closes right after its opening bracket, as [] or {}. Otherwise the line break
// is indented for the enclosing level, counted after the pop. With no open container, only the
// bracket is written.
static void close_container(std::string& out, std::vector<bool>& open, char bracket) {
  bool had_elements = !open.empty() && open.back();
  if (!open.empty()) open.pop_back();
  if (had_elements) {
    out += '\n';
    for (size_t i = 0; i < open.size(); ++i) out += indent_unit;
  }
  out += bracket;
}

void JsonWriter::end_object() { close_container(out_, open_, '}'); }
void JsonWriter::end_array() { close_container(out_, open_, ']'); }

// A key is preceded by the same comma and line break as a value; after_key_ then makes the next
// value skip them.
void JsonWriter::key(std::string_view name) {
  before_value();
  append_quoted(name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::write_string(std::string_view text) {
  before_value();
  append_quoted(text);
}

void JsonWriter::append_quoted(std::string_view text) {
  out_ += '"';
  for (char c : text) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        // The cast keeps bytes from 0x80 up, negative where char is signed, from being taken for
        // control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          out_ += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out_ += c;  // UTF-8 passes through unescaped
        }
    }
  }
  out_ += '"';
}

void JsonWriter::write_unsigned(uint64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void JsonWriter::write_signed(int64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void JsonWriter::write_bool(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::write_null() {
  before_value();
  out_ += "null";
}

void JsonWriter::write_double(double value) {
  // write_null does its own before_value, so the separator is written only once.
  if (!std::isfinite(value)) return write_null();
  before_value();
  std::string text = fmt::format("{}", value);
  // A whole number such as 3.0 formats as "3"; appending ".0" keeps it a floating value in the
  // text, and "-0" becomes "-0.0".
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  out_ += text;
}

void JsonWriter::write_float(float value) {
  if (!std::isfinite(value)) return write_null();
  before_value();
  // Formatting the float itself, not a double, keeps 0.1f as "0.1" rather than the longer digits
  // of its double value.
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  out_ += text;
}

// Dispatches on the held alternative; arrays and objects recurse, so call depth follows nesting
// depth. Members are written in stored order, duplicate keys included.
void JsonWriter::write_value(const JsonValue& value) {
  std::visit(
      [this](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          write_null();
        } else if constexpr (std::is_same_v<V, bool>) {
          write_bool(v);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          write_signed(v);
        } else if constexpr (std::is_same_v<V, uint64_t>) {
          write_unsigned(v);
        } else if constexpr (std::is_same_v<V, double>) {
          write_double(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          write_string(v);
        } else if constexpr (std::is_same_v<V, JsonValue::Array>) {
          begin_array();
          for (const JsonValue& element : v) write_value(element);
          end_array();
        } else {
          begin_object();
          for (const JsonMember& member : v) {
            key(member.key);
            write_value(member.value);
          }
          end_object();
        }
      },
      value.storage());
}

// Uses a fresh writer per call, then moves the finished text out of it.
std::string write_json(const JsonValue& value) {
  JsonWriter writer;
  writer.write_value(value);
  return writer.take();
}

}  // namespace sorvane

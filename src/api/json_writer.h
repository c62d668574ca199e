// The JSON writer of request bodies and the settings file: two-space pretty form, a line break
// after each opening bracket and each comma, ": " after keys, empty containers as [] and {},
// text written as UTF-8 with only the escapes JSON requires, no line break at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_value.h"

namespace sorvane {

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the current object.
  void key(std::string_view name);

  void write_string(std::string_view text);
  void write_unsigned(uint64_t value);
  void write_signed(int64_t value);
  void write_bool(bool value);
  void write_null();
  // Shortest form that reads back to the same double, always with a point or exponent;
  // NaN and infinities, which JSON cannot hold, as null.
  void write_double(double value);
  // As write_double, in the shortest form that reads back to the same float.
  void write_float(float value);
  void write_value(const JsonValue& value);

  // The text written so far.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void append_quoted(std::string_view text);

  std::string out_;
  // One entry per open container: whether it already holds an element.
  std::vector<bool> open_;
  bool after_key_ = false;
};

// A whole value as pretty JSON text.
std::string write_json(const JsonValue& value);

}  // namespace sorvane

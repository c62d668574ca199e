// A JSON document tree for the few places that keep JSON as received (the restaurant's theme,
// error bodies, the settings file). Objects keep their members in the order they were sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorvane {

struct JsonMember;

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;

  // Integers keep their exact value: non-negative ones that fit are `uint64_t`, negative ones
  // `int64_t`; everything else (fraction, exponent, minus zero, beyond 64 bits) is a `double`.
  using Storage = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Array, Object>;

  // Defined below, once JsonMember is complete: a constructor needs the storage's destructor,
  // and clang instantiates it where the constructor stands.
  JsonValue() = default;
  JsonValue(std::nullptr_t);
  JsonValue(bool value);
  JsonValue(int value);
  JsonValue(int64_t value);
  JsonValue(uint64_t value);
  JsonValue(double value);
  JsonValue(std::string value);
  JsonValue(std::string_view value);
  JsonValue(const char* value);
  JsonValue(Array value);
  JsonValue(Object value);

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(storage_); }
  bool is_bool() const { return std::holds_alternative<bool>(storage_); }
  bool is_integer() const { return std::holds_alternative<int64_t>(storage_) || std::holds_alternative<uint64_t>(storage_); }
  bool is_number() const { return is_integer() || std::holds_alternative<double>(storage_); }
  bool is_string() const { return std::holds_alternative<std::string>(storage_); }
  bool is_array() const { return std::holds_alternative<Array>(storage_); }
  bool is_object() const { return std::holds_alternative<Object>(storage_); }

  // Typed access; nullptr when the value holds another type.
  const bool* as_bool() const { return std::get_if<bool>(&storage_); }
  const std::string* as_string() const { return std::get_if<std::string>(&storage_); }
  const Array* as_array() const { return std::get_if<Array>(&storage_); }
  const Object* as_object() const { return std::get_if<Object>(&storage_); }
  Array* as_array() { return std::get_if<Array>(&storage_); }
  Object* as_object() { return std::get_if<Object>(&storage_); }
  // Any number as a double (integers beyond 2^53 round); nullptr-free: false when not a number.
  bool get_number(double& out) const;
  // An integer that fits `int64_t`; false otherwise (floats never convert).
  bool get_int64(int64_t& out) const;

  // First member with this key, or nullptr (also when this is not an object).
  const JsonValue* find(std::string_view key) const;

  const Storage& storage() const { return storage_; }
  Storage& storage() { return storage_; }

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  Storage storage_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool value) : storage_(value) {}
inline JsonValue::JsonValue(int value) : JsonValue(static_cast<int64_t>(value)) {}
inline JsonValue::JsonValue(uint64_t value) : storage_(value) {}
inline JsonValue::JsonValue(double value) : storage_(value) {}
inline JsonValue::JsonValue(std::string value) : storage_(std::move(value)) {}
inline JsonValue::JsonValue(std::string_view value) : storage_(std::string(value)) {}
inline JsonValue::JsonValue(const char* value) : storage_(std::string(value)) {}
inline JsonValue::JsonValue(Array value) : storage_(std::move(value)) {}
inline JsonValue::JsonValue(Object value) : storage_(std::move(value)) {}

}  // namespace sorvane

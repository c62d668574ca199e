// The JSON document tree.
#include "api/json_value.h"

#include <cmath>

namespace sorvane {

JsonValue::JsonValue(int64_t value) {
  // One representation per integer, so equal numbers compare equal whatever made them.
  if (value >= 0) {
    // For example, 5 is stored as uint64_t 5, the same alternative as JsonValue(uint64_t{5}), so
    // operator== finds them equal.
    storage_ = static_cast<uint64_t>(value);
  } else {
    storage_ = value;
  }
}

// Leaves out untouched and returns false when the value holds no number.
bool JsonValue::get_number(double& out) const {
  if (auto* v = std::get_if<double>(&storage_)) {
    out = *v;
  } else if (auto* i = std::get_if<int64_t>(&storage_)) {
    out = static_cast<double>(*i);
  } else if (auto* u = std::get_if<uint64_t>(&storage_)) {
    out = static_cast<double>(*u);
  } else {
    return false;
  }
  return true;
}

bool JsonValue::get_int64(int64_t& out) const {
  if (auto* i = std::get_if<int64_t>(&storage_)) {
    out = *i;
    return true;
  }
  // A uint64_t above INT64_MAX, such as 2^63, is refused rather than wrapped to a negative value.
  if (auto* u = std::get_if<uint64_t>(&storage_); u && *u <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(*u);
    return true;
  }
  return false;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const Object* members = as_object();
  if (!members) return nullptr;
  for (const JsonMember& member : *members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

// The alternative and the value must both match: uint64_t 1 differs from double 1.0, and objects
// whose keys come in another order are unequal.
bool operator==(const JsonValue& a, const JsonValue& b) { return a.storage_ == b.storage_; }

}  // namespace sorvane

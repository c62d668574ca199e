// Mapping an unaccepted status and its body to an ApiError.
#include "api/api_error.h"

#include <fmt/format.h>

#include "api/json_reader.h"

namespace sorvane {

ApiError ApiError::from_status(int status, std::string_view body) {
  // These statuses are answered before the body is looked at, so they never carry the server's
  // text.
  if (status == 401 || status == 419) return session_ended();
  JsonValue value;
  // A body that does not parse leaves value empty. The lookups below then find nothing, and the
  // result is the generic status text.
  if (auto parsed = parse_json(body)) value = std::move(*parsed);

  std::optional<std::string> candidate;
  const JsonValue* errors = value.find("errors");
  const JsonValue::Object* fields = errors ? errors->as_object() : nullptr;
  if (fields && !fields->empty()) {
    // The first member in body order wins. For example, {"errors":{"email":["Taken."]}} gives
    // "Taken.".
    const JsonValue::Array* messages = fields->front().value.as_array();
    if (messages && !messages->empty() && messages->front().as_string()) {
      candidate = *messages->front().as_string();
    }
  }
  // An empty first error message still counts as found, so "message" is not consulted and the
  // generic text follows.
  if (!candidate) {
    const JsonValue* message = value.find("message");
    if (message && message->as_string()) candidate = *message->as_string();
  }
  // An empty candidate falls back to the status text, for example "The server refused the request
  // (422).".
  if (candidate && !candidate->empty()) return refused(std::move(*candidate));
  return refused(fmt::format("The server refused the request ({}).", status));
}

}  // namespace sorvane

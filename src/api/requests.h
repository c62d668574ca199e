// Request bodies as JSON text, keys in their fixed order, in the writer's pretty form. Sent as
// "application/json; charset=utf-8".
#pragma once

#include <string>
#include <string_view>

#include "api/json_writer.h"
#include "api/records.h"

namespace sorvane {

inline constexpr std::string_view json_content_type = "application/json; charset=utf-8";

void write_json(JsonWriter& writer, const OrderLineRequest& line);
void write_json(JsonWriter& writer, const OrderRequest& request);
void write_json(JsonWriter& writer, const PaymentRequest& request);
void write_json(JsonWriter& writer, const SignInBody& body);
void write_json(JsonWriter& writer, const OpenShiftBody& body);
void write_json(JsonWriter& writer, const CloseShiftBody& body);

// The whole body text of a request record.
template <class T>
std::string request_body(const T& body) {
  JsonWriter writer;
  write_json(writer, body);
  return writer.take();
}

}  // namespace sorvane

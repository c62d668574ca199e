// Request bodies, keys in the order the server documents them.
#include "api/requests.h"

namespace sorvane {

// modifier_ids is always written, so a line without modifiers gives "modifier_ids": [].
void write_json(JsonWriter& writer, const OrderLineRequest& line) {
  writer.begin_object();
  writer.key("menu_item_id");
  writer.write_unsigned(line.menu_item_id);
  writer.key("quantity");
  writer.write_unsigned(line.quantity);
  writer.key("modifier_ids");
  writer.begin_array();
  for (uint64_t id : line.modifier_ids) writer.write_unsigned(id);
  writer.end_array();
  writer.end_object();
}

void write_json(JsonWriter& writer, const OrderRequest& request) {
  writer.begin_object();
  writer.key("client_id");
  writer.write_string(request.client_id);
  writer.key("device_id");
  writer.write_string(request.device_id);
  writer.key("type");
  writer.write_string(request.type);
  // The table_id key is always present, with null when there is no table; tendered below is left
  // out instead.
  writer.key("table_id");
  if (request.table_id) {
    writer.write_unsigned(*request.table_id);
  } else {
    writer.write_null();
  }
  writer.key("items");
  writer.begin_array();
  // The lines share this writer, so each object is indented one level inside the items array.
  for (const OrderLineRequest& line : request.items) write_json(writer, line);
  writer.end_array();
  writer.end_object();
}

void write_json(JsonWriter& writer, const PaymentRequest& request) {
  writer.begin_object();
  writer.key("method");
  writer.write_string(request.method);
  writer.key("idempotency_key");
  writer.write_string(request.idempotency_key);
  // With no tendered text, the body holds only method and idempotency_key.
  if (request.tendered) {
    writer.key("tendered");
    writer.write_string(*request.tendered);
  }
  writer.end_object();
}

// The password ends up in the writer's text; sign_in wipes both its record copy and the body after
// use.
void write_json(JsonWriter& writer, const SignInBody& body) {
  writer.begin_object();
  writer.key("email");
  writer.write_string(body.email);
  writer.key("password");
  writer.write_string(body.password);
  writer.end_object();
}

void write_json(JsonWriter& writer, const OpenShiftBody& body) {
  writer.begin_object();
  writer.key("opening_cash");
  writer.write_string(body.opening_cash);
  writer.end_object();
}

void write_json(JsonWriter& writer, const CloseShiftBody& body) {
  writer.begin_object();
  writer.key("counted_cash");
  writer.write_string(body.counted_cash);
  writer.end_object();
}

}  // namespace sorvane

// Reading the server's answers into the records of records.h. `read_answer<T>` reads one whole
// answer body; the `read_*` functions read one record at the reader's current place (the top-level
// value, a field of another record or an element of a list) and are what `JsonReader::read` calls.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "api/json_reader.h"
#include "api/records.h"

namespace sorvane {

// Field descriptions, one per record, in declaration order.
const JsonRecord& json_record_of(std::type_identity<Bootstrap>);
const JsonRecord& json_record_of(std::type_identity<Restaurant>);
const JsonRecord& json_record_of(std::type_identity<Branch>);
const JsonRecord& json_record_of(std::type_identity<StaffUser>);
const JsonRecord& json_record_of(std::type_identity<Abilities>);
const JsonRecord& json_record_of(std::type_identity<Category>);
const JsonRecord& json_record_of(std::type_identity<Table>);
const JsonRecord& json_record_of(std::type_identity<MenuItem>);
const JsonRecord& json_record_of(std::type_identity<ModifierGroup>);
const JsonRecord& json_record_of(std::type_identity<Modifier>);
const JsonRecord& json_record_of(std::type_identity<OrderListEnvelope>);
const JsonRecord& json_record_of(std::type_identity<OrderEnvelope>);
const JsonRecord& json_record_of(std::type_identity<CurrentShift>);
const JsonRecord& json_record_of(std::type_identity<ShiftEnvelope>);
const JsonRecord& json_record_of(std::type_identity<Shift>);
const JsonRecord& json_record_of(std::type_identity<Order>);
const JsonRecord& json_record_of(std::type_identity<OrderTable>);
const JsonRecord& json_record_of(std::type_identity<OrderItem>);
const JsonRecord& json_record_of(std::type_identity<OrderItemModifier>);
const JsonRecord& json_record_of(std::type_identity<PaymentResult>);

// One whole answer body as the record T; the failure is the text staff see after
// "Unreadable answer from the server: ".
template <class T>
std::expected<T, std::string> read_answer(std::string_view text) {
  return read_json<T>(text);
}

// One record at the reader's current place.
bool read_bootstrap(JsonReader& reader, Bootstrap& out);
bool read_restaurant(JsonReader& reader, Restaurant& out);
bool read_branch(JsonReader& reader, Branch& out);
bool read_staff_user(JsonReader& reader, StaffUser& out);
bool read_abilities(JsonReader& reader, Abilities& out);
bool read_category(JsonReader& reader, Category& out);
bool read_table(JsonReader& reader, Table& out);
bool read_menu_item(JsonReader& reader, MenuItem& out);
bool read_modifier_group(JsonReader& reader, ModifierGroup& out);
bool read_modifier(JsonReader& reader, Modifier& out);
bool read_order_list_envelope(JsonReader& reader, OrderListEnvelope& out);
bool read_order_envelope(JsonReader& reader, OrderEnvelope& out);
bool read_current_shift(JsonReader& reader, CurrentShift& out);
bool read_shift_envelope(JsonReader& reader, ShiftEnvelope& out);
bool read_shift(JsonReader& reader, Shift& out);
bool read_order(JsonReader& reader, Order& out);
bool read_order_table(JsonReader& reader, OrderTable& out);
bool read_order_item(JsonReader& reader, OrderItem& out);
bool read_order_item_modifier(JsonReader& reader, OrderItemModifier& out);
bool read_payment_result(JsonReader& reader, PaymentResult& out);

// A whole bootstrap answer.
std::expected<Bootstrap, std::string> read_bootstrap(std::string_view text);

}  // namespace sorvane

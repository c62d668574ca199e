// The field descriptions of every answer record, in declaration order: the order of the array
// form and of the missing-field check.
#include "api/answers.h"

#include <array>

namespace sorvane {

namespace {

using P = Presence;

// A dish's tags also accept null, which gives no tags.
bool read_tags(JsonReader& reader, void* record) {
  // The void pointer is the record handed to each field reader by the record readers, so here it
  // always points at the MenuItem whose "tags" field is being read, whether that record arrived as
  // an object or as an array.
  auto& tags = static_cast<MenuItem*>(record)->tags;
  // peek skips white space and returns the next byte; a leading 'n' takes the null path, and
  // anything else goes to the ordinary list read, which reports the type fault itself.
  if (reader.peek() == 'n') {
    // Clearing drops any tags the record already held, so a null leaves the dish with no tags.
    // read_null still checks the whole literal, so "nul" at the end of the text fails.
    tags.clear();
    return reader.read_null();
  }
  return reader.read(tags);
}

// Builds a description from a name and a fixed field array. The arrays passed in are
// namespace-scope constants that live as long as the program, so a description built over them
// never outlives its fields.
template <size_t N>
constexpr JsonRecord record(std::string_view name, const std::array<JsonField, N>& fields) {
  return JsonRecord{name, fields};
}

// The position of each entry is its index in the array form and its bit in the reader's 64-bit set
// of seen fields. In object form only required fields must be present. In array form, a list may
// end early only where every remaining field is defaulted. For example, [name, currency,
// currency_decimals] fills a Restaurant, while [name, currency] fails with "invalid length 2,
// expected struct Restaurant with 7 elements".
constexpr std::array restaurant_fields{
    json_field<&Restaurant::name>("name", P::required),
    json_field<&Restaurant::currency>("currency", P::required),
    json_field<&Restaurant::currency_decimals>("currency_decimals", P::required),
    json_field<&Restaurant::tagline>("tagline", P::defaulted),
    json_field<&Restaurant::logo>("logo", P::defaulted),
    json_field<&Restaurant::cover>("cover", P::defaulted),
    json_field<&Restaurant::theme>("theme", P::defaulted),
};

// With one field, the array form is a one-element list, and a length failure reads "with 1
// element", without the plural s.
constexpr std::array branch_fields{json_field<&Branch::name>("name", P::required)};

// Its only field is defaulted, so both {} and [] are accepted and leave place_orders as it was.
constexpr std::array abilities_fields{json_field<&Abilities::place_orders>("place_orders", P::defaulted)};

// role_label is optional rather than defaulted. An object may leave it out, but a list such as
// ["A"] stops before it, and the array form refuses any non-defaulted field left at the end.
constexpr std::array staff_user_fields{
    json_field<&StaffUser::name>("name", P::required),
    json_field<&StaffUser::role_label>("role_label", P::optional),
    json_field<&StaffUser::avatar>("avatar", P::defaulted),
    json_field<&StaffUser::abilities>("abilities", P::defaulted),
};

// parent_id and items_count are defaulted, so an object carrying only id and name is accepted.
constexpr std::array category_fields{
    json_field<&Category::id>("id", P::required),
    json_field<&Category::parent_id>("parent_id", P::defaulted),
    json_field<&Category::name>("name", P::required),
    json_field<&Category::items_count>("items_count", P::defaulted),
};

// Both fields are required in either form.
constexpr std::array table_fields{
    json_field<&Table::id>("id", P::required),
    json_field<&Table::label>("label", P::required),
};

// "tags" uses its own reader so that null is accepted. All other entries go through json_field and
// keep the plain type rules. category_id is optional, so an object may omit it, but an array must
// still give it as its second element.
constexpr std::array menu_item_fields{
    json_field<&MenuItem::id>("id", P::required),
    json_field<&MenuItem::category_id>("category_id", P::optional),
    json_field<&MenuItem::name>("name", P::required),
    json_field<&MenuItem::price>("price", P::required),
    json_field<&MenuItem::is_available>("is_available", P::required),
    json_field<&MenuItem::modifier_group_ids>("modifier_group_ids", P::defaulted),
    json_field<&MenuItem::image>("image", P::defaulted),
    json_field<&MenuItem::description>("description", P::defaulted),
    JsonField{"tags", P::defaulted, &read_tags},
    json_field<&MenuItem::is_featured>("is_featured", P::defaulted),
};

// Every field is required, so no key may be missing and a list must have all five elements.
constexpr std::array modifier_group_fields{
    json_field<&ModifierGroup::id>("id", P::required),
    json_field<&ModifierGroup::name>("name", P::required),
    json_field<&ModifierGroup::min_select>("min_select", P::required),
    json_field<&ModifierGroup::max_select>("max_select", P::required),
    json_field<&ModifierGroup::modifiers>("modifiers", P::required),
};

// Only is_default may be absent, and in an array only as the last element.
constexpr std::array modifier_fields{
    json_field<&Modifier::id>("id", P::required),
    json_field<&Modifier::name>("name", P::required),
    json_field<&Modifier::price_delta>("price_delta", P::required),
    json_field<&Modifier::is_default>("is_default", P::defaulted),
};

// cash_difference is optional, not defaulted. An object may omit it, while a three-element list
// fails the length check.
constexpr std::array shift_fields{
    json_field<&Shift::status>("status", P::required),
    json_field<&Shift::opening_cash>("opening_cash", P::required),
    json_field<&Shift::expected_cash>("expected_cash", P::required),
    json_field<&Shift::cash_difference>("cash_difference", P::optional),
};

// An order's table needs only its label.
constexpr std::array order_table_fields{json_field<&OrderTable::label>("label", P::required)};

// A lone defaulted field, so {} is a valid modifier and keeps whatever name the record already
// had.
constexpr std::array order_item_modifier_fields{json_field<&OrderItemModifier::name>("name", P::defaulted)};

// quantity and line_total are the only required keys; name, image and modifiers may all be absent.
constexpr std::array order_item_fields{
    json_field<&OrderItem::name>("name", P::defaulted),
    json_field<&OrderItem::image>("image", P::defaulted),
    json_field<&OrderItem::quantity>("quantity", P::required),
    json_field<&OrderItem::line_total>("line_total", P::required),
    json_field<&OrderItem::modifiers>("modifiers", P::defaulted),
};

// The five money and identity fields must be present. Display fields such as type_label, table and
// items may be absent and keep their prior values.
constexpr std::array order_fields{
    json_field<&Order::id>("id", P::required),
    json_field<&Order::code>("code", P::required),
    json_field<&Order::total>("total", P::required),
    json_field<&Order::paid_amount>("paid_amount", P::required),
    json_field<&Order::amount_due>("amount_due", P::required),
    json_field<&Order::type_label>("type_label", P::defaulted),
    json_field<&Order::table>("table", P::defaulted),
    json_field<&Order::customer_name>("customer_name", P::defaulted),
    json_field<&Order::elapsed_minutes>("elapsed_minutes", P::defaulted),
    json_field<&Order::items>("items", P::defaulted),
};

// Both the updated order and the change due are required.
constexpr std::array payment_result_fields{
    json_field<&PaymentResult::order>("order", P::required),
    json_field<&PaymentResult::change_due>("change_due", P::required),
};

// OrderListEnvelope and OrderEnvelope both describe themselves as "Envelope", so type failures for
// either read "expected struct Envelope".
constexpr std::array order_list_envelope_fields{json_field<&OrderListEnvelope::data>("data", P::required)};
constexpr std::array order_envelope_fields{json_field<&OrderEnvelope::data>("data", P::required)};
// The shift key is optional, so an object without it reads as a valid CurrentShift.
constexpr std::array current_shift_fields{json_field<&CurrentShift::shift>("shift", P::optional)};
constexpr std::array shift_envelope_fields{json_field<&ShiftEnvelope::shift>("shift", P::required)};

// The first eight keys are fixed in the array form: restaurant, branch, user, shift, categories,
// items, modifier_groups and tables. Only orders may be left off the end of such a list.
constexpr std::array bootstrap_fields{
    json_field<&Bootstrap::restaurant>("restaurant", P::required),
    json_field<&Bootstrap::branch>("branch", P::optional),
    json_field<&Bootstrap::user>("user", P::required),
    json_field<&Bootstrap::shift>("shift", P::optional),
    json_field<&Bootstrap::categories>("categories", P::required),
    json_field<&Bootstrap::items>("items", P::required),
    json_field<&Bootstrap::modifier_groups>("modifier_groups", P::required),
    json_field<&Bootstrap::tables>("tables", P::required),
    json_field<&Bootstrap::orders>("orders", P::defaulted),
};

}  // namespace

// ---- descriptions ----------------------------------------------------------------------------

#define SORVANE_JSON_RECORD(Type, name, fields)                   \
  const JsonRecord& json_record_of(std::type_identity<Type>) {    \
    static constexpr JsonRecord description = record(name, fields); \
    return description;                                           \
  }

// Each expansion defines one json_record_of overload whose function-local static constexpr
// description is built at compile time and returned by reference. The name given here is the one
// shown in "struct …" failure texts.
SORVANE_JSON_RECORD(Bootstrap, "Bootstrap", bootstrap_fields)
SORVANE_JSON_RECORD(Restaurant, "Restaurant", restaurant_fields)
SORVANE_JSON_RECORD(Branch, "Branch", branch_fields)
SORVANE_JSON_RECORD(StaffUser, "StaffUser", staff_user_fields)
SORVANE_JSON_RECORD(Abilities, "Abilities", abilities_fields)
SORVANE_JSON_RECORD(Category, "Category", category_fields)
SORVANE_JSON_RECORD(Table, "Table", table_fields)
SORVANE_JSON_RECORD(MenuItem, "MenuItem", menu_item_fields)
SORVANE_JSON_RECORD(ModifierGroup, "ModifierGroup", modifier_group_fields)
SORVANE_JSON_RECORD(Modifier, "Modifier", modifier_fields)
SORVANE_JSON_RECORD(OrderListEnvelope, "Envelope", order_list_envelope_fields)
SORVANE_JSON_RECORD(OrderEnvelope, "Envelope", order_envelope_fields)
SORVANE_JSON_RECORD(CurrentShift, "CurrentShift", current_shift_fields)
SORVANE_JSON_RECORD(ShiftEnvelope, "ShiftEnvelope", shift_envelope_fields)
SORVANE_JSON_RECORD(Shift, "Shift", shift_fields)
SORVANE_JSON_RECORD(Order, "Order", order_fields)
SORVANE_JSON_RECORD(OrderTable, "OrderTable", order_table_fields)
SORVANE_JSON_RECORD(OrderItem, "OrderItem", order_item_fields)
SORVANE_JSON_RECORD(OrderItemModifier, "OrderItemModifier", order_item_modifier_fields)
SORVANE_JSON_RECORD(PaymentResult, "PaymentResult", payment_result_fields)

#undef SORVANE_JSON_RECORD

// ---- record readers --------------------------------------------------------------------------

bool read_bootstrap(JsonReader& reader, Bootstrap& out) { return reader.read(out); }
// Each reader hands the record to the reader's generic read. A false result leaves the reader
// failed with its first fault, and the record may already be partly filled, because fields are
// written in place as they are read.
bool read_restaurant(JsonReader& reader, Restaurant& out) { return reader.read(out); }
bool read_branch(JsonReader& reader, Branch& out) { return reader.read(out); }
bool read_staff_user(JsonReader& reader, StaffUser& out) { return reader.read(out); }
bool read_abilities(JsonReader& reader, Abilities& out) { return reader.read(out); }
bool read_category(JsonReader& reader, Category& out) { return reader.read(out); }
bool read_table(JsonReader& reader, Table& out) { return reader.read(out); }
bool read_menu_item(JsonReader& reader, MenuItem& out) { return reader.read(out); }
bool read_modifier_group(JsonReader& reader, ModifierGroup& out) { return reader.read(out); }
bool read_modifier(JsonReader& reader, Modifier& out) { return reader.read(out); }
bool read_order_list_envelope(JsonReader& reader, OrderListEnvelope& out) { return reader.read(out); }
bool read_order_envelope(JsonReader& reader, OrderEnvelope& out) { return reader.read(out); }
bool read_current_shift(JsonReader& reader, CurrentShift& out) { return reader.read(out); }
bool read_shift_envelope(JsonReader& reader, ShiftEnvelope& out) { return reader.read(out); }
bool read_shift(JsonReader& reader, Shift& out) { return reader.read(out); }
bool read_order(JsonReader& reader, Order& out) { return reader.read(out); }
bool read_order_table(JsonReader& reader, OrderTable& out) { return reader.read(out); }
bool read_order_item(JsonReader& reader, OrderItem& out) { return reader.read(out); }
bool read_order_item_modifier(JsonReader& reader, OrderItemModifier& out) { return reader.read(out); }
bool read_payment_result(JsonReader& reader, PaymentResult& out) { return reader.read(out); }

// The text form reads a whole body, and on failure carries the reader's message with its line and
// column.
std::expected<Bootstrap, std::string> read_bootstrap(std::string_view text) { return read_answer<Bootstrap>(text); }

}  // namespace sorvane

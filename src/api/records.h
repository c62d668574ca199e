// The records of the server's answers and of the till's request bodies. Plain values: read once
// from an answer (answers.h) or written once into a body (requests.h), never shared with the text.
// Identifiers are `uint64_t`, amounts `int64_t` minor units, counts `uint32_t`. Default member
// values are the defaults a missing key takes when an answer is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_value.h"

namespace sorvane {

struct Cart;

// ---- answer records ------------------------------------------------------------------------------

struct Restaurant {
  std::string name;
  std::string currency;
  uint32_t currency_decimals = 0;
  std::optional<std::string> tagline;
  std::optional<std::string> logo;
  std::optional<std::string> cover;
  std::optional<JsonValue> theme;  // held as received; read into a palette elsewhere
  friend bool operator==(const Restaurant&, const Restaurant&) = default;
};

struct Branch {
  std::string name;
  friend bool operator==(const Branch&, const Branch&) = default;
};

struct Abilities {
  bool place_orders = true;
  friend bool operator==(const Abilities&, const Abilities&) = default;
};

struct StaffUser {
  std::string name;
  std::optional<std::string> role_label;
  std::optional<std::string> avatar;
  Abilities abilities;
  friend bool operator==(const StaffUser&, const StaffUser&) = default;
};

struct Shift {
  std::string status;  // only exactly "open" means an open drawer
  int64_t opening_cash = 0;
  int64_t expected_cash = 0;
  std::optional<int64_t> cash_difference;
  friend bool operator==(const Shift&, const Shift&) = default;
};

struct Category {
  uint64_t id = 0;
  std::optional<uint64_t> parent_id;
  std::string name;
  std::optional<uint32_t> items_count;
  friend bool operator==(const Category&, const Category&) = default;
};

struct Modifier {
  uint64_t id = 0;
  std::string name;
  int64_t price_delta = 0;
  bool is_default = false;
  friend bool operator==(const Modifier&, const Modifier&) = default;
};

struct ModifierGroup {
  uint64_t id = 0;
  std::string name;
  uint32_t min_select = 0;
  uint32_t max_select = 0;  // 0: no limit
  std::vector<Modifier> modifiers;
  friend bool operator==(const ModifierGroup&, const ModifierGroup&) = default;
};

struct MenuItem {
  uint64_t id = 0;
  std::optional<uint64_t> category_id;
  std::string name;
  int64_t price = 0;
  bool is_available = false;
  std::vector<uint64_t> modifier_group_ids;
  std::optional<std::string> image;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  bool is_featured = false;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Table {
  uint64_t id = 0;
  std::string label;
  friend bool operator==(const Table&, const Table&) = default;
};

struct OrderTable {
  std::string label;
  friend bool operator==(const OrderTable&, const OrderTable&) = default;
};

struct OrderItemModifier {
  std::optional<std::string> name;
  friend bool operator==(const OrderItemModifier&, const OrderItemModifier&) = default;
};

struct OrderItem {
  std::optional<std::string> name;
  std::optional<std::string> image;
  uint32_t quantity = 0;
  int64_t line_total = 0;
  std::vector<OrderItemModifier> modifiers;
  friend bool operator==(const OrderItem&, const OrderItem&) = default;
};

struct Order {
  uint64_t id = 0;
  std::string code;
  int64_t total = 0;
  int64_t paid_amount = 0;
  int64_t amount_due = 0;
  std::optional<std::string> type_label;
  std::optional<OrderTable> table;
  std::optional<std::string> customer_name;
  std::optional<int64_t> elapsed_minutes;  // minutes, not money; may be negative as sent
  std::vector<OrderItem> items;
  friend bool operator==(const Order&, const Order&) = default;
};

struct Bootstrap {
  Restaurant restaurant;
  std::optional<Branch> branch;
  StaffUser user;
  std::optional<Shift> shift;
  std::vector<Category> categories;
  std::vector<MenuItem> items;
  std::vector<ModifierGroup> modifier_groups;
  std::vector<Table> tables;
  std::vector<Order> orders;
  friend bool operator==(const Bootstrap&, const Bootstrap&) = default;
};

// The two shapes of the envelope answer: the open orders, and the order just sent.
struct OrderListEnvelope {
  std::vector<Order> data;
  friend bool operator==(const OrderListEnvelope&, const OrderListEnvelope&) = default;
};

struct OrderEnvelope {
  Order data;
  friend bool operator==(const OrderEnvelope&, const OrderEnvelope&) = default;
};

struct CurrentShift {
  std::optional<Shift> shift;
  friend bool operator==(const CurrentShift&, const CurrentShift&) = default;
};

struct ShiftEnvelope {
  Shift shift;
  friend bool operator==(const ShiftEnvelope&, const ShiftEnvelope&) = default;
};

struct PaymentResult {
  Order order;
  int64_t change_due = 0;
  friend bool operator==(const PaymentResult&, const PaymentResult&) = default;
};

// ---- request bodies (members in the order their keys are written) -------------------------------

struct OrderLineRequest {
  uint64_t menu_item_id = 0;
  uint32_t quantity = 0;
  std::vector<uint64_t> modifier_ids;
  friend bool operator==(const OrderLineRequest&, const OrderLineRequest&) = default;
};

struct OrderRequest {
  std::string client_id;
  std::string device_id;
  std::string type;  // "takeaway" or "dine_in"
  std::optional<uint64_t> table_id;  // written as null when absent
  std::vector<OrderLineRequest> items;

  // Defined with the order-line rules, beside `Cart`.
  static OrderRequest from_cart(const Cart& cart, std::string_view device_id, std::string_view order_type,
                                std::optional<uint64_t> table_id);

  friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

struct PaymentRequest {
  std::string method;  // "cash" or "card"
  std::string idempotency_key;
  std::optional<std::string> tendered;  // money text; the key is left out when absent
  friend bool operator==(const PaymentRequest&, const PaymentRequest&) = default;
};

struct SignInBody {
  std::string email;
  std::string password;
  friend bool operator==(const SignInBody&, const SignInBody&) = default;
};

struct OpenShiftBody {
  std::string opening_cash;  // money text
  friend bool operator==(const OpenShiftBody&, const OpenShiftBody&) = default;
};

struct CloseShiftBody {
  std::string counted_cash;  // money text
  friend bool operator==(const CloseShiftBody&, const CloseShiftBody&) = default;
};

}  // namespace sorvane

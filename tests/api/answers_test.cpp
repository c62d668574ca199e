// Whole answers read into records: the bootstrap with every record in it, the envelopes, the
// payment and shift answers, and the defaults and refusals that staff would notice.
#include <gtest/gtest.h>

#include <string>

#include "api/answers.h"

namespace sorvane {
namespace {

// Each kind of record appears at least once as an object and once as a positional array. Some
// object fields, such as "opened" and "calories", have no place in the records and must be
// skipped. Others test edges: an empty tagline, a null cover, a theme of arbitrary JSON, a
// negative elapsed_minutes and a modifier object with no name.
const char* const full_bootstrap = R"({
  "restaurant": {"name": "Café Nord", "currency": "EUR", "currency_decimals": 2, "tagline": "",
                 "logo": "/logo.png", "cover": null,
                 "theme": {"primary": "#112233", "radius": 12, "dark": true, "list": [1.5, null]}},
  "branch": {"name": "Harbour", "opened": 2019},
  "user": {"name": "Ann", "role_label": "Cashier", "avatar": "/a.png", "abilities": {"place_orders": false}},
  "shift": {"status": "open", "opening_cash": 10000, "expected_cash": 12550, "cash_difference": null},
  "categories": [{"id": 1, "parent_id": null, "name": "Drinks", "items_count": 2}, [2, 1, "Hot"]],
  "items": [
    {"id": 10, "category_id": 1, "name": "Latte", "price": 350, "is_available": true,
     "modifier_group_ids": [100], "image": "/latte.jpg", "description": "Milk", "tags": ["popular", "hot"],
     "is_featured": false, "calories": {"kcal": 120}},
    [11, null, "Water", 150, false]
  ],
  "modifier_groups": [
    {"id": 100, "name": "Milk", "min_select": 0, "max_select": 1,
     "modifiers": [{"id": 1000, "name": "Oat", "price_delta": 40, "is_default": true}, [1001, "Skim", -50]]}
  ],
  "tables": [{"id": 5, "label": "T5"}, [6, "Terrace"]],
  "orders": [
    {"id": 900, "code": "A-17", "total": 700, "paid_amount": 0, "amount_due": 700, "type_label": "Dine in",
     "table": {"label": "T5"}, "customer_name": null, "elapsed_minutes": -3,
     "items": [{"name": "Latte", "quantity": 2, "line_total": 700, "modifiers": [{"name": "Oat"}, {}]}]},
    [901, "A-18", 150, 150, 0]
  ]
})";

TEST(BootstrapAnswer, ReadsEveryRecordInBothForms) {
  auto read = read_bootstrap(full_bootstrap);
  ASSERT_TRUE(read) << read.error();
  const Bootstrap& b = *read;

  EXPECT_EQ(b.restaurant.name, "Café Nord");
  EXPECT_EQ(b.restaurant.currency_decimals, 2u);
  // An empty string in the answer stays a present, empty value, while the null cover below reads
  // as absent.
  EXPECT_EQ(b.restaurant.tagline, std::optional<std::string>(""));  // empty, not absent
  EXPECT_EQ(b.restaurant.logo, "/logo.png");
  EXPECT_FALSE(b.restaurant.cover);
  ASSERT_TRUE(b.restaurant.theme);
  // The theme is kept as raw JSON. Its object form is a sequence of key/value entries in source
  // order, so indexes 0 to 3 follow the answer's own order, and the null inside the list survives.
  const auto& theme = *b.restaurant.theme->as_object();
  ASSERT_EQ(theme.size(), 4u);
  EXPECT_EQ(theme[0].key, "primary");
  EXPECT_EQ(theme[1].key, "radius");
  EXPECT_EQ(theme[1].value, JsonValue(12));
  EXPECT_EQ(theme[3].value, JsonValue(JsonValue::Array{1.5, nullptr}));

  // Branch holds only the name, so the extra "opened" field is dropped without error.
  EXPECT_EQ(b.branch, Branch{"Harbour"});
  EXPECT_EQ(b.user, (StaffUser{"Ann", "Cashier", "/a.png", Abilities{false}}));
  EXPECT_EQ(b.shift, (Shift{"open", 10000, 12550, std::nullopt}));
  ASSERT_EQ(b.categories.size(), 2u);
  EXPECT_EQ(b.categories[0], (Category{1, std::nullopt, "Drinks", 2}));
  // The array form [2, 1, "Hot"] stops before items_count, so the missing trailing value reads as
  // absent.
  EXPECT_EQ(b.categories[1], (Category{2, 1, "Hot", std::nullopt}));

  ASSERT_EQ(b.items.size(), 2u);
  EXPECT_EQ(b.items[0], (MenuItem{10, 1, "Latte", 350, true, {100}, "/latte.jpg", "Milk", {"popular", "hot"}, false}));
  // Five positional values fill id, category, name, price and availability. The lists default to
  // empty, the texts to absent and is_featured to false.
  EXPECT_EQ(b.items[1], (MenuItem{11, std::nullopt, "Water", 150, false, {}, std::nullopt, std::nullopt, {}, false}));

  ASSERT_EQ(b.modifier_groups.size(), 1u);
  EXPECT_EQ(b.modifier_groups[0], (ModifierGroup{100, "Milk", 0, 1, {{1000, "Oat", 40, true}, {1001, "Skim", -50, false}}}));
  EXPECT_EQ(b.tables, (std::vector<Table>{{5, "T5"}, {6, "Terrace"}}));

  ASSERT_EQ(b.orders.size(), 2u);
  // The second modifier came from an empty object, so its name is absent rather than empty.
  // elapsed_minutes keeps its negative value.
  Order first{900, "A-17", 700, 0, 700, "Dine in", OrderTable{"T5"}, std::nullopt, -3,
              {OrderItem{"Latte", std::nullopt, 2, 700, {{"Oat"}, {std::nullopt}}}}};
  EXPECT_EQ(b.orders[0], first);
  // The five positional values are id, code, total, paid_amount and amount_due, so 150, 150, 0 is
  // a fully paid order.
  EXPECT_EQ(b.orders[1], (Order{901, "A-18", 150, 150, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}));
}

// Only the fields that must be present: branch, shift and orders are left out, and so are the
// restaurant's optional fields.
const char* const minimal_bootstrap =
    R"({"restaurant":{"name":"R","currency":"EUR","currency_decimals":2},"user":{"name":"U"},)"
    R"("categories":[],"items":[],"modifier_groups":[],"tables":[]})";

TEST(BootstrapAnswer, DefaultsAndAbsences) {
  auto b = read_bootstrap(minimal_bootstrap);
  ASSERT_TRUE(b) << b.error();
  EXPECT_FALSE(b->branch);
  EXPECT_FALSE(b->shift);
  EXPECT_TRUE(b->orders.empty());
  // With no abilities object the staff member may place orders; only an explicit false turns this
  // off.
  EXPECT_TRUE(b->user.abilities.place_orders);
  EXPECT_FALSE(b->restaurant.theme);
  EXPECT_FALSE(b->restaurant.tagline);

  // The array form: eight values read with no orders; seven miss the tables.
  auto eight = read_bootstrap(R"([["R","EUR",2],null,["U",null],null,[],[],[],[]])");
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_TRUE(eight->orders.empty());
  // Eight values are accepted although the message asks for 9, so the ninth (orders) may be left
  // off the end. Column 45 is the closing bracket of the outer array, where the reader found the
  // seventh value was the last.
  EXPECT_EQ(read_bootstrap(R"([["R","EUR",2],null,["U",null],null,[],[],[]])").error(),
            "invalid length 7, expected struct Bootstrap with 9 elements at line 1 column 45");

  // A theme that is a string is held as that string; null gives none.
  auto themed = read_bootstrap(std::string(R"({"restaurant":{"name":"R","currency":"EUR","currency_decimals":2,"theme":"dark"},)") +
                               R"("user":{"name":"U"},"categories":[],"items":[],"modifier_groups":[],"tables":[]})");
  ASSERT_TRUE(themed) << themed.error();
  // The theme is stored as whatever JSON value the answer held, here a plain string.
  EXPECT_EQ(themed->restaurant.theme, JsonValue("dark"));
}

// Each refusal names the first problem in reading order, with the position where it was found. For
// example, `{"categories":[{"id":1,"Name":"x"}]}` fails at column 34, the closing brace of the
// category. Field names match exactly, so "Name" does not supply `name`.
TEST(BootstrapAnswer, Refusals) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Some cases show that null is refused where a record or list is expected, and that 2.0 is
  // refused for an integer field even though it is whole. In array form a null in a list slot is
  // refused too, while the object form lets a missing list default to empty.
  const std::vector<Case> cases = {
      {R"({"restaurant":{"name":"R","currency":"EUR","currency_decimals":2},"categories":[],"items":[],"modifier_groups":[]})",
       "missing field `user` at line 1 column 114"},
      {R"({"restaurant":null})", "invalid type: null, expected struct Restaurant at line 1 column 18"},
      {R"({"orders":null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"restaurant":{"name":"R","currency":"EUR","currency_decimals":2.0}})",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 66"},
      {R"({"categories":[{"id":1,"Name":"x"}]})", "missing field `name` at line 1 column 34"},
      {R"({"modifier_groups":[{"id":1,"name":"g","max_select":0,"modifiers":[]}]})",
       "missing field `min_select` at line 1 column 69"},
      {R"({"items":[{"id":1,"name":"S","price":1,"is_available":true},[2,null,"T",1,true,null]]})",
       "invalid type: null, expected a sequence at line 1 column 83"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto result = read_bootstrap(c.input);
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error(), c.expected) << c.input;
  }
}

TEST(OrderAnswers, EnvelopesPaymentsAndShifts) {
  auto list = read_answer<OrderListEnvelope>(R"({"data":[]})");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->data.empty());
  // Column 2 is the closing brace of "{}", where the reader knows `data` never came.
  EXPECT_EQ(read_answer<OrderListEnvelope>("{}").error(), "missing field `data` at line 1 column 2");

  auto sent = read_answer<OrderEnvelope>(R"({"data":{"id":4,"code":"B/1","total":0,"paid_amount":0,"amount_due":0,"items":[]}})");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->data.code, "B/1");

  // The order is given in positional form, a negative change_due is kept, and the unknown receipt
  // is skipped.
  auto paid = read_answer<PaymentResult>(
      R"({"order":[4,"B",500,500,0],"change_due":-20,"receipt":{"lines":[[]]}})");
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_EQ(paid->order.amount_due, 0);
  EXPECT_EQ(paid->change_due, -20);
  // Column 17 is the closing brace of {"id":4}, the first point where `code` is known to be
  // missing.
  EXPECT_EQ(read_answer<PaymentResult>(R"({"order":{"id":4},"change_due":0})").error(),
            "missing field `code` at line 1 column 17");

  // A shift that is absent, null or nested under some other key all read as no shift. Only a
  // top-level "shift" field is looked at.
  for (const char* none : {"{}", R"({"shift":null})", R"({"other":[1,{"shift":{}}]})"}) {
    auto current = read_answer<CurrentShift>(none);
    ASSERT_TRUE(current) << none;
    EXPECT_FALSE(current->shift) << none;
  }
  auto opened = read_answer<ShiftEnvelope>(R"({"shift":{"status":"open","opening_cash":5000,"expected_cash":5000}})");
  ASSERT_TRUE(opened) << opened.error();
  // cash_difference was left out and reads as absent.
  EXPECT_EQ(opened->shift, (Shift{"open", 5000, 5000, std::nullopt}));

  // 4294967295 is the largest u32 and is accepted. The item's name and modifiers may be missing,
  // and modifiers then default to empty.
  auto item = read_answer<OrderItem>(R"({"quantity":4294967295,"line_total":1})");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->modifiers.empty());
  EXPECT_EQ(read_answer<OrderItem>(R"({"quantity":-1,"line_total":1})").error(),
            "invalid value: integer `-1`, expected u32 at line 1 column 14");
  // The value fails at the number itself, before the missing line_total is ever reached.
  EXPECT_EQ(read_answer<OrderItem>(R"({"quantity":4294967296})").error(),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 22");
  EXPECT_EQ(read_answer<OrderItem>(R"({"quantity":2.5})").error(),
            "invalid type: floating point `2.5`, expected u32 at line 1 column 15");
  // Leaving modifiers out gives an empty list, but an explicit null is refused.
  EXPECT_EQ(read_answer<OrderItem>(R"({"quantity":1,"line_total":1,"modifiers":null})").error(),
            "invalid type: null, expected a sequence at line 1 column 45");
}

// read_order_table reads one record and stops after it. finish() then skips white space and
// reports the comma at column 18 as trailing text.
TEST(OrderAnswers, RecordReadersWorkInPlace) {
  // A record reader reads at the current place; what follows is the caller's.
  JsonReader reader(R"(  {"label":"T1"} , [1,"x"] )");
  OrderTable table;
  ASSERT_TRUE(read_order_table(reader, table));
  EXPECT_EQ(table.label, "T1");
  EXPECT_FALSE(reader.finish());
  EXPECT_EQ(reader.error(), "trailing characters at line 1 column 18");
}

}  // namespace
}  // namespace sorvane

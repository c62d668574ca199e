// Failure texts of the answer reader, input → exact text with its position, for every fault class,
// every field kind against every found type and every presence class in both record forms.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "api/answers.h"
#include "api/json_reader.h"

namespace sorvane {
namespace {

// One row of a failure table: the answer text, and the exact failure text that reading it as the
// table's type must give, position included.
struct Case {
  std::string input;
  std::string expected;
};

// Returns the failure text, or the marker "(read fine)" when the read succeeds, so an unexpected
// success shows up as a plain mismatch in the comparison instead of needing a separate check.
template <class T>
std::string failure_of(const std::string& text) {
  auto result = read_json<T>(text);
  if (result) return "(read fine)";
  return result.error();
}

template <class T>
void expect_failures(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The input goes into the message because many rows share the same shape of expectation, and
    // without it a failing row would be hard to find.
    EXPECT_EQ(failure_of<T>(c.input), c.expected) << "input: " << c.input;
  }
}

// Columns count the bytes consumed up to the point of failure, so an EOF names the text's length:
// "   " gives column 3 and the empty text gives column 0. A newline starts the next line at column
// 0, as the two multi-line rows near the end show.
TEST(JsonSyntax, FailureTextsAndPositions) {
  // JsonValue takes any well-formed tree, so only syntax faults appear here. The last row shows
  // 128 opening brackets meeting the depth limit at the 128th, while 127 are accepted in
  // AcceptsWhatJsonAllows.
  expect_failures<JsonValue>({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru e", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"@", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\n  \"a\": @\n}", "expected value at line 2 column 8"},
      {"[\n1,\n\n", "EOF while parsing a value at line 4 column 0"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  });
}

// Long strings are scanned in blocks: a stop byte at every offset of a block must still be found.
TEST(JsonSyntax, StopBytesAtEveryOffsetOfLongStrings) {
  // Moves one escape or stop byte across every offset from 0 to 39 of a 40-byte body, so it lands
  // at each position of any scanning block up to that size.
  for (size_t at = 0; at < 40; ++at) {
    std::string plain(at, 'a');
    std::string tail(40 - at, 'b');
    auto escaped = parse_json("\"" + plain + "\\n" + tail + "\"");
    ASSERT_TRUE(escaped) << at;
    EXPECT_EQ(*escaped->as_string(), plain + "\n" + tail);
    // The column is at + 2: the opening quote, then at plain bytes, then the control byte itself.
    // For example, at = 5 gives column 7.
    EXPECT_EQ(failure_of<JsonValue>("\"" + plain + "\x1F" + tail + "\""),
              fmt::format("control character (\\u0000-\\u001F) found while parsing a string at line 1 column {}", at + 2));
    // Only success is checked: non-ASCII and DEL bytes must not be mistaken for stop bytes.
    auto high = parse_json("\"" + plain + "\xC3\xA9\x7F" + tail + "\"");  // bytes above 0x7E are plain
    ASSERT_TRUE(high) << at;
    // The same scan inside a record field, read through read_json instead of parse_json.
    auto table = read_json<Table>("{\"label\":\"" + plain + "\",\"id\":1}");
    ASSERT_TRUE(table) << at;
    EXPECT_EQ(table->label, plain);
  }
}

TEST(JsonSyntax, AcceptsWhatJsonAllows) {
  // 127 levels is the deepest nesting that is accepted; one more fails, as in
  // FailureTextsAndPositions.
  auto nested = std::string(127, '[') + std::string(127, ']');
  // 1e-400 underflows and is accepted, unlike 1e400, which fails as out of range.
  for (const std::string& text : {nested, std::string(" \t\r\n{\"a\": [1, -2, 3.5e-1, \"\\u00e9\\uD83D\\uDE00\", null, true]} \n"),
                                  std::string("1e-400"), std::string("-0.0")}) {
    // The failure text is built only when the expectation fails, so error() is read only on a
    // failed parse.
    EXPECT_TRUE(parse_json(text).has_value()) << text << ": " << parse_json(text).error();
  }
  // Every short escape plus one surrogate pair. The pair must decode to one four-byte UTF-8
  // sequence, not to two three-byte ones.
  auto decoded = parse_json(R"(["\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00"])");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*(*decoded->as_array())[0].as_string(), "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonValueTree, KeepsMemberOrderAndNumberClasses) {
  // The tree keeps repeated keys and their order, unlike records, which refuse a repeated field.
  // Numbers keep their class: negatives become int64, fractions become double, values up to
  // 18446744073709551615 become uint64, and 18446744073709551616, one past that, becomes double.
  auto value = parse_json(R"({"z": 1, "a": -2, "m": 2.5, "z": 18446744073709551615, "n": 18446744073709551616})");
  ASSERT_TRUE(value) << value.error();
  const auto& members = *value->as_object();
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0].key, "z");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[1].value, JsonValue(int64_t{-2}));
  EXPECT_EQ(members[2].value, JsonValue(2.5));
  EXPECT_EQ(members[3].value, JsonValue(uint64_t{18446744073709551615u}));
  EXPECT_EQ(members[4].value, JsonValue(18446744073709551616.0));
  // find returns the first member with the key, so a later repeat stays in the list but is never
  // found.
  EXPECT_EQ(value->find("z"), &members[0].value);  // the first of repeated keys
}

// Every scalar kind against every type it can find, in the object form of small records.
TEST(AnswerValues, KindAgainstFoundType) {
  // Table: id (identifier), label (text).
  expect_failures<Table>({
      {R"({"id":"5","label":"a"})", "invalid type: string \"5\", expected u64 at line 1 column 9"},
      {R"({"id":-5,"label":"a"})", "invalid value: integer `-5`, expected u64 at line 1 column 8"},
      {R"({"id":2.0})", "invalid type: floating point `2.0`, expected u64 at line 1 column 9"},
      {R"({"id":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 9"},
      {R"({"id":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 8"},
      {R"({"id":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 26"},
      {R"({"id":true})", "invalid type: boolean `true`, expected u64 at line 1 column 10"},
      {R"({"id":null})", "invalid type: null, expected u64 at line 1 column 10"},
      {R"({"id":[1]})", "invalid type: sequence, expected u64 at line 1 column 7"},
      {R"({"id":{}})", "invalid type: map, expected u64 at line 1 column 7"},
      {R"({"id":1,"label":5})", "invalid type: integer `5`, expected a string at line 1 column 17"},
      {R"({"id":1,"label":false})", "invalid type: boolean `false`, expected a string at line 1 column 21"},
      {R"({"id":1,"label":-1.5})", "invalid type: floating point `-1.5`, expected a string at line 1 column 20"},
      {R"({"id":1,"label":null})", "invalid type: null, expected a string at line 1 column 20"},
      {R"({"id":1,"label":["a"]})", "invalid type: sequence, expected a string at line 1 column 17"},
      {R"({"id":"a\"b\n\u0001"})", "invalid type: string \"a\\\"b\\n\\u{1}\", expected u64 at line 1 column 20"},
      {R"({"id":nul})", "expected ident at line 1 column 10"},
      {R"({"id":01})", "invalid number at line 1 column 8"},
  });
  // Restaurant: currency_decimals (count).
  const std::string r = R"({"name":"n","currency":"EUR","currency_decimals":)";
  // at is the column just before the value, and each expected column adds the value's byte length:
  // "4294967296" is 10 bytes, so its column is at + 10. In the Table rows above, a scalar fails at
  // the byte after its end ({"id":"5" is 9 bytes, giving column 9) and a container fails just
  // after its opening byte (column 7 for {"id":[). Floats are always printed with a fraction or
  // exponent: 1e3 as `1000.0`, -0 as `-0.0`.
  const size_t at = r.size();
  // 4294967296 is one past the u32 maximum, so it is an integer with the wrong value, not a value
  // of the wrong type.
  expect_failures<Restaurant>({
      {r + "-1}", fmt::format("invalid value: integer `-1`, expected u32 at line 1 column {}", at + 2)},
      {r + "4294967296}", fmt::format("invalid value: integer `4294967296`, expected u32 at line 1 column {}", at + 10)},
      {r + "2.0}", fmt::format("invalid type: floating point `2.0`, expected u32 at line 1 column {}", at + 3)},
      {r + "\"2\"}", fmt::format("invalid type: string \"2\", expected u32 at line 1 column {}", at + 3)},
  });
  // Shift: opening_cash (amount), cash_difference (optional amount).
  expect_failures<Shift>({
      {R"({"status":"open","opening_cash":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 51"},
      {R"({"status":"open","opening_cash":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 52"},
      {R"({"status":"open","opening_cash":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 35"},
      {R"({"status":"open","opening_cash":null})", "invalid type: null, expected i64 at line 1 column 36"},
      {R"({"status":"open","opening_cash":1,"expected_cash":2,"cash_difference":"3"})",
       "invalid type: string \"3\", expected i64 at line 1 column 73"},
  });
  // Abilities: place_orders (boolean).
  expect_failures<Abilities>({
      {R"({"place_orders":null})", "invalid type: null, expected a boolean at line 1 column 20"},
      {R"({"place_orders":1})", "invalid type: integer `1`, expected a boolean at line 1 column 17"},
      {R"({"place_orders":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 22"},
  });
  // OrderListEnvelope: data (list); OrderItem: modifiers (list of records).
  expect_failures<OrderListEnvelope>({
      {R"({"data":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"data":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"data":[null]})", "invalid type: null, expected struct Order at line 1 column 13"},
      {R"({"data":[5]})", "invalid type: integer `5`, expected struct Order at line 1 column 10"},
      {R"({})", "missing field `data` at line 1 column 2"},
  });
}

// The whole matrix: every kind (as the last field of a small record) against every JSON type.
TEST(AnswerValues, EveryKindAgainstEveryType) {
  // A JSON value of each type, paired with the way failure texts name that type.
  struct Found {
    std::string json;
    std::string text;  // how the failure names it
  };
  const std::vector<Found> found = {
      {"null", "null"},         {"true", "boolean `true`"},          {"7", "integer `7`"},
      {"-7", "integer `-7`"},   {"0.5", "floating point `0.5`"},      {"\"s\"", "string \"s\""},
      {"[]", "sequence"},       {"{}", "map"},
  };
  // Builds an answer that puts the value into a field of one kind, and carries that kind's
  // expected-type name and the values it takes.
  struct Kind {
    std::function<std::string(const std::string&)> answer;
    std::string expected;
    std::vector<std::string> accepts;
  };
  // Each answer fills every other required field of its record, so the field under test is the
  // only fault. The Shift answer leaves out the optional cash_difference.
  const std::vector<Kind> kinds = {
      {[](const std::string& v) { return "{\"label\":" + v + "}"; }, "a string", {"\"s\""}},
      {[](const std::string& v) { return "{\"id\":" + v + ",\"label\":\"\"}"; }, "u64", {"7"}},
      {[](const std::string& v) { return "{\"status\":\"\",\"opening_cash\":" + v + ",\"expected_cash\":0}"; }, "i64", {"7", "-7"}},
      {[](const std::string& v) { return "{\"quantity\":" + v + ",\"line_total\":0}"; }, "u32", {"7"}},
      {[](const std::string& v) { return "{\"place_orders\":" + v + "}"; }, "a boolean", {"true"}},
      {[](const std::string& v) { return "{\"data\":" + v + "}"; }, "a sequence", {"[]"}},
      {[](const std::string& v) { return "{\"name\":\"\",\"abilities\":" + v + "}"; }, "struct Abilities", {"[]", "{}"}},
      {[](const std::string& v) { return "{\"shift\":" + v + "}"; }, "struct Shift", {"null"}},  // optional record
  };
  // Reads each answer as the record whose field the kind belongs to.
  const std::vector<std::function<std::string(const std::string&)>> readers = {
      [](const std::string& t) { return failure_of<OrderTable>(t); },
      [](const std::string& t) { return failure_of<Table>(t); },
      [](const std::string& t) { return failure_of<Shift>(t); },
      [](const std::string& t) { return failure_of<OrderItem>(t); },
      [](const std::string& t) { return failure_of<Abilities>(t); },
      [](const std::string& t) { return failure_of<OrderListEnvelope>(t); },
      [](const std::string& t) { return failure_of<StaffUser>(t); },
      [](const std::string& t) { return failure_of<CurrentShift>(t); },
  };
  // kinds[k] and readers[k] are paired by index only, so the two lists must stay in the same
  // order.
  for (size_t k = 0; k < kinds.size(); ++k) {
    for (const Found& f : found) {
      std::string answer = kinds[k].answer(f.json);
      std::string result = readers[k](answer);
      // Accepted values must read fine. struct Abilities takes both [] and {}, because an empty
      // Abilities reads with its default.
      bool accepted = std::find(kinds[k].accepts.begin(), kinds[k].accepts.end(), f.json) != kinds[k].accepts.end();
      if (accepted) {
        EXPECT_EQ(result, "(read fine)") << answer;
      } else if (f.json == "-7" && kinds[k].expected.front() == 'u') {
        EXPECT_TRUE(result.starts_with("invalid value: integer `-7`, expected " + kinds[k].expected + " at ")) << result;
      } else if (f.json == "{}" && kinds[k].expected == "struct Shift") {
        EXPECT_TRUE(result.starts_with("missing field `status` at ")) << result;
      } else if (f.json == "[]" && kinds[k].expected == "struct Shift") {
        EXPECT_TRUE(result.starts_with("invalid length 0, expected struct Shift with 4 elements at ")) << result;
      } else {
        EXPECT_TRUE(result.starts_with("invalid type: " + f.text + ", expected " + kinds[k].expected + " at "))
            << answer << " → " << result;
      }
    }
  }
}

// Each integer kind must accept its extreme values. The Shift is given in array form with all four
// elements.
TEST(AnswerValues, IntegerRangeLimitsAreAccepted) {
  auto table = read_json<Table>(R"({"id":18446744073709551615,"label":""})");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->id, 18446744073709551615u);
  EXPECT_EQ(table->label, "");
  // INT64_MIN and INT64_MAX must both fit; one past either end fails in KindAgainstFoundType.
  auto shift = read_json<Shift>(R"(["open",-9223372036854775808,9223372036854775807,0])");
  ASSERT_TRUE(shift) << shift.error();
  EXPECT_EQ(shift->opening_cash, INT64_MIN);
  EXPECT_EQ(shift->expected_cash, INT64_MAX);
  EXPECT_EQ(shift->cash_difference, 0);
  auto restaurant = read_json<Restaurant>(R"({"name":"n","currency":"c","currency_decimals":4294967295})");
  ASSERT_TRUE(restaurant) << restaurant.error();
  EXPECT_EQ(restaurant->currency_decimals, 4294967295u);
}

TEST(AnswerRecords, ObjectFormFaults) {
  expect_failures<Table>({
      {"null", "invalid type: null, expected struct Table at line 1 column 4"},
      {"\"t\"", "invalid type: string \"t\", expected struct Table at line 1 column 3"},
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":1})", "missing field `label` at line 1 column 8"},
      {R"({"id":1,"Label":"x"})", "missing field `label` at line 1 column 20"},
      {R"({"id":1,"id":2,"label":"a"})", "duplicate field `id` at line 1 column 12"},
      {R"({"id":1,"label":"a"} x)", "trailing characters at line 1 column 22"},
      {R"({"id":1,"label":"a",})", "trailing comma at line 1 column 21"},
      {R"({"i\u0064":1,"i\u0064":1})", "duplicate field `id` at line 1 column 22"},
  });
  // A repeated field is refused even when both of its values are null.
  expect_failures<CurrentShift>({
      {R"({"shift":null,"shift":null})", "duplicate field `shift` at line 1 column 21"},
  });
  // shift is optional in CurrentShift but required in ShiftEnvelope, so the same answer reads in
  // one and fails in the other.
  expect_failures<ShiftEnvelope>({
      {R"({"shift":null})", "invalid type: null, expected struct Shift at line 1 column 13"},
  });
  expect_failures<Order>({
      {R"({"id":1,"paid_amount":0,"amount_due":0})", "missing field `code` at line 1 column 39"},
  });
}

// A short array fails at its closing bracket and names the element count the record wants. An
// element past the record's last is reported as trailing characters, at that element's column.
TEST(AnswerRecords, ArrayFormFaults) {
  expect_failures<Table>({
      {"[1]", "invalid length 1, expected struct Table with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Table with 2 elements at line 1 column 2"},
      {R"([1,"a",3])", "trailing characters at line 1 column 8"},
      {R"([1,"a",])", "trailing comma at line 1 column 8"},
      {R"([1,"a")", "EOF while parsing a list at line 1 column 6"},
      {R"([1 "a"])", "expected `,` or `]` at line 1 column 4"},
  });
  expect_failures<Category>({{"[5]", "invalid length 2, expected struct Category with 4 elements at line 1 column 3"}});
  expect_failures<Shift>({{R"(["open",1,2])", "invalid length 3, expected struct Shift with 4 elements at line 1 column 12"}});
  expect_failures<Order>({{R"([1,"A",3,0])", "invalid length 4, expected struct Order with 10 elements at line 1 column 11"}});
  expect_failures<OrderItem>({{"[]", "invalid length 2, expected struct OrderItem with 5 elements at line 1 column 2"}});
  expect_failures<ModifierGroup>({{R"([1,"g",0,1])", "invalid length 4, expected struct ModifierGroup with 5 elements at line 1 column 11"}});
  expect_failures<Modifier>({{R"([1,"m"])", "invalid length 2, expected struct Modifier with 4 elements at line 1 column 7"}});
  // OrderEnvelope's failures name it "struct Envelope", with a single element.
  expect_failures<OrderEnvelope>({{"[]", "invalid length 0, expected struct Envelope with 1 element at line 1 column 2"}});
  // The Abilities array form takes one element, so a second one is trailing characters.
  expect_failures<Abilities>({{"[true,false]", "trailing characters at line 1 column 7"}});
}

// Presence classes in both forms: what a missing key, a short array and null give.
TEST(AnswerRecords, PresenceInBothForms) {
  // StaffUser: name required, role_label optional, avatar defaulted, abilities defaulted.
  auto user = read_json<StaffUser>(R"({"name":"Ann"})");
  ASSERT_TRUE(user) << user.error();
  // A name alone is enough: role_label and avatar stay empty, and abilities takes its default,
  // place_orders true.
  EXPECT_EQ(*user, (StaffUser{"Ann", std::nullopt, std::nullopt, Abilities{true}}));
  // In the array form, role_label must have an element even though it is optional, and null is
  // enough. The defaulted avatar and abilities may be left off.
  EXPECT_EQ(failure_of<StaffUser>(R"(["Ann"])"),
            "invalid length 1, expected struct StaffUser with 4 elements at line 1 column 7");
  user = read_json<StaffUser>(R"(["Ann",null])");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(*user, (StaffUser{"Ann", std::nullopt, std::nullopt, Abilities{true}}));
  // All four elements are given, with abilities itself in array form.
  user = read_json<StaffUser>(R"(["Ann","Chef",null,[false]])");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(*user, (StaffUser{"Ann", "Chef", std::nullopt, Abilities{false}}));
  // A defaulted field may be missing, but it may not be null.
  EXPECT_EQ(failure_of<StaffUser>(R"({"name":"Ann","abilities":null})"),
            "invalid type: null, expected struct Abilities at line 1 column 30");

  // An empty Abilities in either form reads with place_orders true.
  auto abilities = read_json<Abilities>("{}");
  ASSERT_TRUE(abilities);
  EXPECT_TRUE(abilities->place_orders);
  abilities = read_json<Abilities>("[]");
  ASSERT_TRUE(abilities);
  EXPECT_TRUE(abilities->place_orders);

  // An empty array gives a modifier whose name is absent.
  auto modifier = read_json<OrderItemModifier>("[]");
  ASSERT_TRUE(modifier);
  EXPECT_FALSE(modifier->name);

  // A dish: tags accepts null though its kind is no optional one; the other lists do not.
  auto dish = read_json<MenuItem>(R"({"id":1,"category_id":null,"name":"Soup","price":450,"is_available":true,"tags":null})");
  ASSERT_TRUE(dish) << dish.error();
  EXPECT_TRUE(dish->tags.empty());
  EXPECT_FALSE(dish->category_id);
  // The other lists and booleans of a dish refuse null.
  EXPECT_EQ(failure_of<MenuItem>(R"({"id":1,"name":"S","price":1,"is_available":true,"modifier_group_ids":null})"),
            "invalid type: null, expected a sequence at line 1 column 74");
  EXPECT_EQ(failure_of<MenuItem>(R"({"id":1,"name":"S","price":1,"is_available":true,"is_featured":null})"),
            "invalid type: null, expected a boolean at line 1 column 67");
  // is_available is required; its absence is reported at the closing brace, column 29.
  EXPECT_EQ(failure_of<MenuItem>(R"({"id":1,"name":"S","price":1})"), "missing field `is_available` at line 1 column 29");
  EXPECT_EQ(failure_of<MenuItem>(R"({"id":1,"name":"S","price":1,"is_available":null})"),
            "invalid type: null, expected a boolean at line 1 column 48");
  EXPECT_EQ(failure_of<MenuItem>(R"({"name":"S","price":1,"is_available":true})"), "missing field `id` at line 1 column 42");
  // category_id is optional: the array form needs the element, and null is fine there.
  dish = read_json<MenuItem>(R"([7,null,"Tea",250,false])");
  ASSERT_TRUE(dish) << dish.error();
  // The five elements given fill id through is_available. The five after them default to empty
  // lists, absent values and false.
  EXPECT_EQ(*dish, (MenuItem{7, std::nullopt, "Tea", 250, false, {}, std::nullopt, std::nullopt, {}, false}));
  EXPECT_EQ(failure_of<MenuItem>(R"([7])"), "invalid length 1, expected struct MenuItem with 10 elements at line 1 column 3");

  // Shift: cash_difference is optional — missing or null in an object, null in an array.
  auto shift = read_json<Shift>(R"({"status":"Open","opening_cash":100,"expected_cash":150,"cash_difference":null})");
  ASSERT_TRUE(shift) << shift.error();
  EXPECT_EQ(*shift, (Shift{"Open", 100, 150, std::nullopt}));
  // The status text is kept as it stands, trailing space included, and a negative cash_difference
  // reads.
  shift = read_json<Shift>(R"(["open ",1,2,-3])");
  ASSERT_TRUE(shift) << shift.error();
  EXPECT_EQ(*shift, (Shift{"open ", 1, 2, -3}));

  // The unknown key "other" is skipped whole, inner "shift" included, and the missing optional
  // shift stays empty.
  auto current = read_json<CurrentShift>(R"({"other":{"shift":1}})");
  ASSERT_TRUE(current) << current.error();
  EXPECT_FALSE(current->shift);
}

TEST(AnswerRecords, UnknownKeysAreSkippedWithoutDepthOrStack) {
  // 300 levels is far past the 127 a tree may hold. Skipped values are checked for syntax but not
  // for depth.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  auto table = read_json<Table>(R"({"x":{"y":[1,{"z":null}],"w":"\u00e9"},"id":3,"more":)" + deep +
                                R"(,"label":"T1","id_":true,"x":1,"x":2})");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(*table, (Table{3, "T1"}));

  // Skipped values must still be well formed.
  expect_failures<Table>({
      {R"({"x":[1,}],"id":1,"label":"a"})", "expected value at line 1 column 9"},
      {R"({"x":[1,2}})", "expected `,` or `]` at line 1 column 10"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":{"a":1,}})", "trailing comma at line 1 column 13"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
      {R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
  });

  // Ten mebibytes of opening brackets in a skipped value fail cleanly at the end of the text...
  std::string brackets = R"({"x":)" + std::string(10 << 20, '[');
  // 10 << 20 is 10485760 brackets after the 5-byte prefix, so the failure lands at column
  // 10485765, the end of the text.
  EXPECT_EQ(failure_of<Table>(brackets), fmt::format("EOF while parsing a list at line 1 column {}", brackets.size()));
  // ...and where they are read they meet the depth limit, or the first field that is no record.
  EXPECT_EQ(failure_of<JsonValue>(std::string(10 << 20, '[')), "recursion limit exceeded at line 1 column 128");
  // A record reader stops at the first field reached whose kind is not a record. Here the field is
  // a string for Bootstrap and a u64 for PaymentResult, both at column 3, after two brackets.
  EXPECT_EQ(failure_of<Bootstrap>(std::string(10 << 20, '[')),
            "invalid type: sequence, expected a string at line 1 column 3");
  EXPECT_EQ(failure_of<PaymentResult>(std::string(10 << 20, '[')),
            "invalid type: sequence, expected u64 at line 1 column 3");
}

TEST(AnswerRecords, DepthLimitCountsValuesRead) {
  // The restaurant's theme is read as a tree, so its nesting counts: bootstrap (1), restaurant (2),
  // theme arrays from 3 on.
  auto bootstrap_with_theme = [](int theme_depth) {
    // The text before the theme is 71 bytes long. With 126 brackets the depth reaches 128 at the
    // last one, column 71 + 126 = 197; with 125 brackets it stops at 127.
    return R"({"restaurant":{"name":"n","currency":"c","currency_decimals":2,"theme":)" +
           std::string(theme_depth, '[') + std::string(theme_depth, ']') +
           R"(},"user":{"name":"u"},"categories":[],"items":[],"modifier_groups":[],"tables":[]})";
  };
  EXPECT_TRUE(read_bootstrap(bootstrap_with_theme(125)).has_value());
  auto failure = read_bootstrap(bootstrap_with_theme(126));
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), "recursion limit exceeded at line 1 column 197");
}

}  // namespace
}  // namespace sorvane

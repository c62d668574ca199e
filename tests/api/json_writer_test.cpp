// The pretty writer and the request bodies, compared with the exact text the server receives.
#include <gtest/gtest.h>

#include <string>

#include "api/json_reader.h"
#include "api/json_writer.h"
#include "api/requests.h"

namespace sorvane {
namespace {

// Bodies are written with two-space indents and keys in field order, and empty lists are written
// as "[]" on one line.
TEST(RequestBodies, OrderRequest) {
  OrderRequest request{"c-1", "desktop-d", "dine_in", 12,
                       {{7, 2, {70, 71}}, {8, 1, {}}}};
  EXPECT_EQ(request_body(request),
            "{\n"
            "  \"client_id\": \"c-1\",\n"
            "  \"device_id\": \"desktop-d\",\n"
            "  \"type\": \"dine_in\",\n"
            "  \"table_id\": 12,\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"menu_item_id\": 7,\n"
            "      \"quantity\": 2,\n"
            "      \"modifier_ids\": [\n"
            "        70,\n"
            "        71\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"menu_item_id\": 8,\n"
            "      \"quantity\": 1,\n"
            "      \"modifier_ids\": []\n"
            "    }\n"
            "  ]\n"
            "}");
  // An absent table_id is written as null, not left out.
  OrderRequest takeaway{"c", "d", "takeaway", std::nullopt, {}};
  EXPECT_EQ(request_body(takeaway),
            "{\n  \"client_id\": \"c\",\n  \"device_id\": \"d\",\n  \"type\": \"takeaway\",\n"
            "  \"table_id\": null,\n  \"items\": []\n}");
  // The maximum values of both unsigned widths are written as exact integers.
  OrderRequest extremes{"", "", "", UINT64_MAX, {{UINT64_MAX, UINT32_MAX, {0}}}};
  EXPECT_NE(request_body(extremes).find("\"table_id\": 18446744073709551615,"), std::string::npos);
  EXPECT_NE(request_body(extremes).find("\"quantity\": 4294967295,"), std::string::npos);
}

TEST(RequestBodies, PaymentSignInAndShift) {
  EXPECT_EQ(request_body(PaymentRequest{"cash", "k", "12.50"}),
            "{\n  \"method\": \"cash\",\n  \"idempotency_key\": \"k\",\n  \"tendered\": \"12.50\"\n}");
  // An absent tendered is left out entirely, unlike table_id in OrderRequest.
  EXPECT_EQ(request_body(PaymentRequest{"card", "k", std::nullopt}),
            "{\n  \"method\": \"card\",\n  \"idempotency_key\": \"k\"\n}");
  // The quote, backslash and newline are escaped, while non-ASCII text is written as raw UTF-8.
  EXPECT_EQ(request_body(SignInBody{"ann@example.test", "pä\"ss\\\n"}),
            "{\n  \"email\": \"ann@example.test\",\n  \"password\": \"pä\\\"ss\\\\\\n\"\n}");
  EXPECT_EQ(request_body(OpenShiftBody{"100.00"}), "{\n  \"opening_cash\": \"100.00\"\n}");
  EXPECT_EQ(request_body(CloseShiftBody{"99.5"}), "{\n  \"counted_cash\": \"99.5\"\n}");
}

TEST(JsonWriter, TextEscapes) {
  JsonWriter writer;
  using namespace std::string_literals;
  writer.write_string("\"\\/\b\f\n\r\t\x01\x1f\x7f é 😀\0"s);
  EXPECT_EQ(writer.text(), "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é 😀\\u0000\"");
}

TEST(JsonWriter, TreesRoundTrip) {
  const std::string pretty =
      "{\n"
      "  \"z\": [\n"
      "    1,\n"
      "    -2,\n"
      "    2.5,\n"
      "    1e+300,\n"
      "    -0.0,\n"
      "    3.0,\n"
      "    {},\n"
      "    [],\n"
      "    [\n"
      "      null\n"
      "    ]\n"
      "  ],\n"
      "  \"a\": {\n"
      "    \"t\": true,\n"
      "    \"f\": false,\n"
      "    \"s\": \"ü\"\n"
      "  }\n"
      "}";
  auto value = parse_json(pretty);
  ASSERT_TRUE(value) << value.error();
  // The parsed tree writes back byte for byte: 1e300 becomes 1e+300, and 3.0 and -0.0 keep their
  // fraction.
  EXPECT_EQ(write_json(*value), pretty);
  auto compact = parse_json(R"({"z":[1,-2,2.5,1e300,-0.0,3.0,{},[],[null]],"a":{"t":true,"f":false,"s":"\u00fc"}})");
  ASSERT_TRUE(compact);
  // An escaped ü and a raw one give equal trees.
  EXPECT_EQ(*compact, *value);
  // Non-finite numbers have no JSON form and are written as null.
  EXPECT_EQ(write_json(JsonValue(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(write_json(JsonValue(JsonValue::Array{})), "[]");
  EXPECT_EQ(write_json(JsonValue("x")), "\"x\"");
}

// Floats for settings such as a corner radius: any number reads, the shortest text writes back.
TEST(JsonWriter, FloatsRoundTrip) {
  struct Case {
    std::string input;
    std::string written;
  };
  // 20 gains ".0". 1e-50 is below float range and becomes 0.0. 3.4028235e38 is the largest float
  // and writes back as itself, while 1e39 is above float range and is written as null.
  for (const Case& c : std::vector<Case>{{"20", "20.0"}, {"12.5", "12.5"}, {"0.1", "0.1"}, {"-0", "-0.0"},
                                         {"1e-50", "0.0"}, {"3.4028235e38", "3.4028235e+38"}, {"1e39", "null"}}) {
    JsonReader reader(c.input);
    float value = 0;
    // finish confirms that nothing but whitespace follows the value.
    ASSERT_TRUE(reader.read(value) && reader.finish()) << c.input << ": " << reader.error();
    JsonWriter writer;
    writer.write_float(value);
    EXPECT_EQ(writer.text(), c.written) << c.input;
  }
  JsonReader text(R"("12")");
  float value = 0;
  EXPECT_FALSE(text.read(value));
  // A number inside a string is refused; the position is after the closing quote.
  EXPECT_EQ(text.error(), "invalid type: string \"12\", expected f32 at line 1 column 4");
}

}  // namespace
}  // namespace sorvane

/*
 * Table-driven checks of the money functions, which work on signed 64-bit amounts of minor units
 * with a count of decimals: format_money writes an amount as decimal text, parse_money reads such
 * text back strictly or gives none, quick_cash_amounts suggests round cash amounts above a due,
 * and saturating_add and saturating_mul clamp at the ends of the range. The round-trip test ties
 * format_money and parse_money together for every decimals count up to max_currency_decimals.
 */
#include "money.h"

#include <limits>

#include <gtest/gtest.h>

namespace sorvane {
namespace {

// The int64 extremes; min has no positive counterpart, so negating it would overflow, which the
// cases below must survive.
constexpr int64_t min_amount = std::numeric_limits<int64_t>::min();
constexpr int64_t max_amount = std::numeric_limits<int64_t>::max();

TEST(Money, FormatTable) {
  struct Case {
    int64_t amount;
    uint32_t decimals;
    const char* text;
  };
  // Short fractions are padded with zeros, so 7 at 3 decimals is "0.007" and 100 at 2 is "1.00";
  // the minimum prints in full at 0, 2 and 18 decimals.
  const Case cases[] = {
      {-5, 2, "-0.05"},
      {0, 2, "0.00"},
      {1234, 0, "1234"},
      {7, 3, "0.007"},
      {-1234, 2, "-12.34"},
      {min_amount, 0, "-9223372036854775808"},
      {min_amount, 2, "-92233720368547758.08"},
      {max_amount, 18, "9.223372036854775807"},
      {min_amount, 18, "-9.223372036854775808"},
      {100, 2, "1.00"},
      {0, 0, "0"},
      // Beyond the working range the amount is shown at 18 decimals, never as a huge text.
      {5, 19, "0.000000000000000005"},
      {5, std::numeric_limits<uint32_t>::max(), "0.000000000000000005"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_money(c.amount, c.decimals), c.text) << c.amount << " at " << c.decimals;
  }
}

TEST(Money, ParseAccepts) {
  struct Case {
    const char* text;
    uint32_t decimals;
    int64_t amount;
  };
  // Surrounding white space, Unicode spaces included, is trimmed; the integer or fraction part may
  // be missing; a short fraction is padded, so "12.5" at 2 decimals is 1250; a trailing dot is
  // accepted even at 0 decimals.
  const Case cases[] = {
      {"  12.5\t", 2, 1250},
      {".5", 2, 50},
      {"12.", 2, 1200},
      {"0012", 2, 1200},
      {"\u00A012.34\u3000", 2, 1234},  // Unicode white space around
      {"12", 0, 12},
      {"12.", 0, 12},
      {"9223372036854775807", 0, max_amount},
      {"92233720368547758.07", 2, max_amount},
      {"0.000000000000000001", 18, 1},
      {"9.223372036854775807", 18, max_amount},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_money(c.text, c.decimals), c.amount) << '"' << c.text << "\" at " << c.decimals;
  }
}

TEST(Money, ParseRejects) {
  struct Case {
    const char* text;
    uint32_t decimals;
  };
  // Signs, separators, more fraction digits than decimals ("1.234" at 2, "12.0" at 0), non-ASCII
  // digits, exponents, amounts one past the maximum and a decimals count of 19 or more are all
  // refused.
  const Case cases[] = {
      {"", 2},
      {"   ", 2},
      {".", 2},
      {"-1", 2},
      {"+1", 2},
      {"1,50", 2},
      {"1 000", 2},
      {"1.2.3", 2},
      {"1.234", 2},
      {"\u0661\u0662", 2},  // Arabic-Indic digits
      {"\uFF11", 2},        // fullwidth one
      {"12.0", 0},
      {"9223372036854775808", 0},
      {"99999999999999999999999", 2},
      {"92233720368547758.08", 2},
      {"1", 19},
      {"0", std::numeric_limits<uint32_t>::max()},
      {"1e3", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_money(c.text, c.decimals), std::nullopt) << '"' << c.text << "\" at " << c.decimals;
  }
}

TEST(Money, FormatThenParseRoundTrips) {
  // Only non-negative amounts are tried, from single digits up to the maximum.
  const int64_t amounts[] = {0, 1, 9, 10, 99, 100, 1234, 100000, 123456789, max_amount};
  for (uint32_t decimals = 0; decimals <= max_currency_decimals; ++decimals) {
    for (int64_t amount : amounts) {
      EXPECT_EQ(parse_money(format_money(amount, decimals), decimals), amount) << amount << " at " << decimals;
    }
  }
}

TEST(Money, QuickCashExamples) {
  struct Case {
    int64_t due;
    uint32_t decimals;
    std::vector<int64_t> amounts;
  };
  // At 2 decimals a due of 4550 suggests 4600, 5000 and 6000; a due of zero or less, or 19 or more
  // decimals, gives no suggestions.
  const Case cases[] = {
      {1234, 0, {1300, 1500, 2000}},
      {1234, 2, {1300, 1500, 2000}},
      {4550, 2, {4600, 5000, 6000}},
      {9500, 2, {10000, 20000, 50000}},
      {1, 2, {100, 500, 1000}},
      {250, 0, {300, 400, 500}},
      {100, 0, {200, 500, 1000}},
      {87, 0, {90, 100, 200}},
      {12, 0, {15, 20, 50}},
      {1, 0, {5, 10, 20}},
      {0, 2, {}},
      {-100, 2, {}},
      {1234, 19, {}},
      {1234, std::numeric_limits<uint32_t>::max(), {}},
      // Near the top of the range the larger candidates no longer fit.
      {1'000'000'000'000'000'000, 0, {2'000'000'000'000'000'000, 5'000'000'000'000'000'000}},
      {9'000'000'000'000'000'000, 0, {}},
      {max_amount, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quick_cash_amounts(c.due, c.decimals), c.amounts) << c.due << " at " << c.decimals;
  }
}

TEST(Money, QuickCashIsAscendingAndAboveDue) {
  for (uint32_t decimals : {0u, 2u, 3u}) {
    // The due grows as due * 3 + 7 (1, 10, 37, 118, ...) to cover many magnitudes below 5,000,000;
    // each must give exactly three strictly ascending amounts, the first above the due.
    for (int64_t due = 1; due < 5'000'000; due = due * 3 + 7) {
      const std::vector<int64_t> amounts = quick_cash_amounts(due, decimals);
      ASSERT_EQ(amounts.size(), 3u) << due;
      EXPECT_GT(amounts[0], due);
      EXPECT_LT(amounts[0], amounts[1]);
      EXPECT_LT(amounts[1], amounts[2]);
    }
  }
}

// Results past either end clamp to it; min times -1 gives max because the true result does not
// fit.
TEST(Money, SaturatingArithmetic) {
  EXPECT_EQ(saturating_add(max_amount, 1), max_amount);
  EXPECT_EQ(saturating_add(min_amount, -1), min_amount);
  EXPECT_EQ(saturating_add(5, -7), -2);
  EXPECT_EQ(saturating_mul(max_amount, 99), max_amount);
  EXPECT_EQ(saturating_mul(min_amount, 2), min_amount);
  EXPECT_EQ(saturating_mul(-max_amount, 3), min_amount);
  EXPECT_EQ(saturating_mul(min_amount, -1), max_amount);
  EXPECT_EQ(saturating_mul(-250, 4), -1000);
}

}  // namespace
}  // namespace sorvane

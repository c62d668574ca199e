// Money: amounts are `int64_t` counts of minor units, scaled by the restaurant's currency decimals.
// The only rules that turn amounts into text, text into amounts, and an amount due into suggested
// cash amounts; plus the checked arithmetic every other rule uses on server amounts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

// The working range of currency decimals is 0 to this; 10^19 no longer fits an `int64_t`.
inline constexpr uint32_t max_currency_decimals = 18;
// How many quick-cash amounts are offered at most.
inline constexpr size_t quick_cash_count = 3;

// "-" when negative, the whole units, then "." and exactly `decimals` digits when decimals > 0.
// A scale above the working range (which no real currency has) is shown as if it were 18 decimals,
// so a bad answer can never make the till build an enormous text.
std::string format_money(int64_t amount, uint32_t decimals);

// Reads money text typed by staff: digits, optionally a "." and at most `decimals` digits,
// surrounded by any Unicode white space. Never negative; nothing when the text is rejected.
std::optional<int64_t> parse_money(std::string_view text, uint32_t decimals);

// Up to three round cash amounts above `due`, ascending; empty for a due of 0 or less.
std::vector<int64_t> quick_cash_amounts(int64_t due, uint32_t decimals);

// Sums and products of server amounts, clamped to the `int64_t` range instead of overflowing.
int64_t saturating_add(int64_t a, int64_t b);
int64_t saturating_mul(int64_t a, int64_t b);

}  // namespace sorvane

// Money text is made and read with string operations only, so no step needs 10^decimals as a
// number except where the result must be an amount (parsing, quick cash), and there every product
// is checked.
#include "money.h"

#include <algorithm>
#include <limits>

#include "unicode/unicode.h"

namespace sorvane {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// 10^decimals, or nothing when it does not fit an `int64_t`.
std::optional<int64_t> unit_of(uint32_t decimals) {
  if (decimals > max_currency_decimals) return std::nullopt;
  int64_t unit = 1;
  for (uint32_t i = 0; i < decimals; ++i) unit *= 10;
  return unit;
}

bool checked_mul(int64_t a, int64_t b, int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

std::string format_money(int64_t amount, uint32_t decimals) {
  decimals = std::min(decimals, max_currency_decimals);
  // The magnitude as unsigned, so the most negative amount has one too.
  const uint64_t magnitude = amount < 0 ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  std::string digits = std::to_string(magnitude);
  if (decimals > 0) {
    if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    digits.insert(digits.size() - decimals, 1, '.');
  }
  if (amount < 0) digits.insert(0, 1, '-');
  return digits;
}

std::optional<int64_t> parse_money(std::string_view text, uint32_t decimals) {
  text = unicode::trim_white_space(text);
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!std::all_of(whole.begin(), whole.end(), is_ascii_digit)) return std::nullopt;
  if (!std::all_of(fraction.begin(), fraction.end(), is_ascii_digit)) return std::nullopt;
  if (fraction.size() > decimals) return std::nullopt;

  int64_t whole_value = 0;
  for (char c : whole) {
    if (!checked_mul(whole_value, 10, whole_value) || __builtin_add_overflow(whole_value, c - '0', &whole_value)) {
      return std::nullopt;
    }
  }
  // Checked before the fraction is padded: a scale beyond 18 is refused without building its digits.
  const std::optional<int64_t> unit = unit_of(decimals);
  if (!unit) return std::nullopt;
  int64_t fraction_value = 0;
  for (uint32_t i = 0; i < decimals; ++i) {
    fraction_value = fraction_value * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  int64_t result = 0;
  if (!checked_mul(whole_value, *unit, result) || __builtin_add_overflow(result, fraction_value, &result)) {
    return std::nullopt;
  }
  return result;
}

std::vector<int64_t> quick_cash_amounts(int64_t due, uint32_t decimals) {
  std::vector<int64_t> candidates;
  const std::optional<int64_t> unit = unit_of(decimals);
  if (!unit || due <= 0) return candidates;

  // m0: the unit below 100 units due, else the power of ten with m0 × 10 ≤ due < m0 × 100.
  const auto hundredfold_fits_due = [due](int64_t m) {
    int64_t x = 0;
    return checked_mul(m, 100, x) && x <= due;
  };
  int64_t start = *unit;
  if (hundredfold_fits_due(start)) {
    for (;;) {
      int64_t next = 0;
      if (!checked_mul(start, 10, next)) break;
      start = next;
      if (!hundredfold_fits_due(start)) break;
    }
  }

  static constexpr int64_t first_multipliers[] = {1, 5};
  static constexpr int64_t later_multipliers[] = {1, 2, 5};
  for (int64_t m = start;;) {
    if (candidates.size() >= quick_cash_count && due < m / 10) break;
    const bool first = m == start;
    const int64_t* begin = first ? std::begin(first_multipliers) : std::begin(later_multipliers);
    const int64_t* end = first ? std::end(first_multipliers) : std::end(later_multipliers);
    for (const int64_t* k = begin; k != end; ++k) {
      int64_t step = 0;
      if (!checked_mul(*k, m, step)) continue;
      const int64_t steps = due / step + (due % step != 0 ? 1 : 0);
      int64_t candidate = 0;
      if (!checked_mul(steps, step, candidate)) continue;
      if (candidate <= due) continue;
      if (std::find(candidates.begin(), candidates.end(), candidate) != candidates.end()) continue;
      candidates.push_back(candidate);
    }
    if (!checked_mul(m, 10, m)) break;
  }
  std::sort(candidates.begin(), candidates.end());
  if (candidates.size() > quick_cash_count) candidates.resize(quick_cash_count);
  return candidates;
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t saturating_mul(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace sorvane

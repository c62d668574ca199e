// Text staff type: amounts of money and the dish search. An amount read from text writes back to
// text that reads as the same amount, every amount written reads back, the quick-cash amounts
// stand above the amount due in ascending order, and the checked arithmetic agrees with 128-bit
// arithmetic clamped to 64 bits. A search for a dish's own name finds it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "check.h"
#include "money.h"
#include "search.h"

namespace {

int64_t clamped(__int128 value) {
  if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  // Decimals up to a few past the working range: a bad answer can send any count.
  const uint32_t decimals = data[0] % (sorvane::max_currency_decimals + 4);
  int64_t a = 0, b = 0;
  std::memcpy(&a, data + 1, 8);
  std::memcpy(&b, data + 9, 8);
  std::string_view text(reinterpret_cast<const char*>(data + 17), size - 17);

  if (auto amount = sorvane::parse_money(text, decimals)) {
    fuzz::check(*amount >= 0, "typed money read as negative", std::string(text));
    if (decimals <= sorvane::max_currency_decimals) {
      std::string written = sorvane::format_money(*amount, decimals);
      fuzz::check(sorvane::parse_money(written, decimals) == amount, "money text does not read back", written);
    }
  }
  const std::string written = sorvane::format_money(a, decimals);
  if (a >= 0 && decimals <= sorvane::max_currency_decimals) {
    fuzz::check(sorvane::parse_money(written, decimals) == a, "written money does not read back", written);
  }

  int64_t previous = a;
  const auto quick = sorvane::quick_cash_amounts(a, decimals);
  fuzz::check(quick.size() <= sorvane::quick_cash_count, "too many quick-cash amounts");
  for (int64_t amount : quick) {
    fuzz::check(amount > previous, "quick-cash amounts not above the due, ascending", std::to_string(amount));
    previous = amount;
  }
  fuzz::check(sorvane::saturating_add(a, b) == clamped(__int128{a} + b), "saturating_add");
  fuzz::check(sorvane::saturating_mul(a, b) == clamped(__int128{a} * b), "saturating_mul");

  (void)sorvane::fold_search_text(text);
  (void)sorvane::is_search_active(text);
  fuzz::check(sorvane::name_matches_query(text, text), "a name does not match itself", std::string(text));
  return 0;
}

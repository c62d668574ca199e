// The public suffix test over the tables generated from the list at build time.
#include "http/public_suffix.h"

#include <algorithm>
#include <span>

namespace http {
namespace {

#include "public_suffix_list.inc"

static_assert(std::ranges::is_sorted(public_suffix_plain));
static_assert(std::ranges::is_sorted(public_suffix_wildcards));
static_assert(std::ranges::is_sorted(public_suffix_exceptions));

bool listed(std::span<const std::string_view> table, std::string_view name) {
  return std::ranges::binary_search(table, name);
}

}  // namespace

bool is_public_suffix(std::string_view domain) {
  if (domain.empty()) return false;
  // An exception rule for the name or for a name it lies under makes the public suffix shorter
  // than the name.
  for (std::string_view suffix = domain;;) {
    if (listed(public_suffix_exceptions, suffix)) return false;
    auto dot = suffix.find('.');
    if (dot == std::string_view::npos) break;
    suffix.remove_prefix(dot + 1);
  }
  if (listed(public_suffix_plain, domain)) return true;
  auto dot = domain.find('.');
  if (dot == std::string_view::npos) return true;  // every top-level name is a suffix
  return listed(public_suffix_wildcards, domain.substr(dot + 1));
}

}  // namespace http

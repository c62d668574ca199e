// Folding is a single pass with table lookups; the menu's dish names are folded once, when the menu
// arrives (`FoldedDishNames`), because folding 5,000 names costs about 3 ms, ten times what the
// rest of a keystroke's search does.
#include "search.h"

#include <algorithm>

#include "unicode/unicode.h"

namespace sorvane {
namespace {

// The Arabic-script unification; 0 drops the character.
char32_t fold_arabic(char32_t c) {
  if ((c >= 0x064B && c <= 0x065F) || c == 0x0640 || c == 0x0670 || c == 0x200C) return 0;
  switch (c) {
    case 0x0622:
    case 0x0623:
    case 0x0625:
      return 0x0627;
    case 0x0629:
      return 0x0647;
    case 0x0643:
      return 0x06A9;
    case 0x0649:
    case 0x064A:
      return 0x06CC;
    default:
      return c;
  }
}

}  // namespace

std::string fold_search_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const unicode::Decoded d = unicode::decode_utf8(text, pos);
    pos += d.length;
    const char32_t folded = fold_arabic(d.code);
    if (folded != 0) unicode::append_lower(out, folded);
  }
  return out;
}

bool name_matches_query(std::string_view name, std::string_view query) {
  const std::string folded_name = fold_search_text(name);
  const std::string folded_query = fold_search_text(query);
  for (std::string_view word : unicode::split_white_space(folded_query)) {
    if (folded_name.find(word) == std::string::npos) return false;
  }
  return true;
}

bool is_search_active(std::string_view search_text) { return !unicode::trim_white_space(search_text).empty(); }

namespace {

// The search hits among the dishes: every word of the folded query occurs in the dish's folded
// name, which `folded_name(index)` gives.
template <class FoldedName>
std::vector<const MenuItem*> collect_search_hits(std::span<const MenuItem> dishes, std::string_view search_text,
                                                 FoldedName&& folded_name) {
  std::vector<const MenuItem*> out;
  const std::string folded_query = fold_search_text(search_text);
  const std::vector<std::string_view> words = unicode::split_white_space(folded_query);
  for (size_t i = 0; i < dishes.size(); ++i) {
    const std::string_view name = folded_name(i);
    const bool all = std::all_of(words.begin(), words.end(),
                                 [&](std::string_view w) { return name.find(w) != std::string_view::npos; });
    if (all) out.push_back(&dishes[i]);
  }
  return out;
}

std::vector<const MenuItem*> collect_category_dishes(std::span<const MenuItem> dishes,
                                                     std::optional<uint64_t> category_filter,
                                                     std::span<const Category> categories) {
  std::vector<const MenuItem*> out;
  for (const MenuItem& dish : dishes) {
    if (!category_filter) {
      out.push_back(&dish);
      continue;
    }
    if (!dish.category_id) continue;
    if (*dish.category_id == *category_filter) {
      out.push_back(&dish);
      continue;
    }
    const auto category = std::find_if(categories.begin(), categories.end(),
                                       [&](const Category& c) { return c.id == *dish.category_id; });
    if (category != categories.end() && category->parent_id == category_filter) out.push_back(&dish);
  }
  return out;
}

}  // namespace

std::vector<const MenuItem*> collect_matching_dishes(std::span<const MenuItem> dishes, bool search_active,
                                                     std::string_view search_text,
                                                     std::optional<uint64_t> category_filter,
                                                     std::span<const Category> categories) {
  if (!search_active) return collect_category_dishes(dishes, category_filter, categories);
  std::string folded;
  return collect_search_hits(dishes, search_text, [&](size_t i) -> std::string_view {
    folded = fold_search_text(dishes[i].name);
    return folded;
  });
}

FoldedDishNames::FoldedDishNames(std::span<const MenuItem> dishes) {
  names_.reserve(dishes.size());
  folded_.reserve(dishes.size());
  for (const MenuItem& dish : dishes) {
    names_.push_back(dish.name);
    folded_.push_back(fold_search_text(dish.name));
  }
}

std::span<const std::string> FoldedDishNames::of(std::span<const MenuItem> dishes) {
  // Comparing the names is a memory compare, a few per cent of folding them.
  const bool same = names_.size() == dishes.size() &&
                    std::equal(names_.begin(), names_.end(), dishes.begin(),
                               [](const std::string& kept, const MenuItem& dish) { return kept == dish.name; });
  if (!same) *this = FoldedDishNames(dishes);
  return folded_;
}

std::vector<const MenuItem*> collect_matching_dishes(std::span<const MenuItem> dishes, bool search_active,
                                                     std::string_view search_text,
                                                     std::optional<uint64_t> category_filter,
                                                     std::span<const Category> categories, FoldedDishNames& folded) {
  if (!search_active) return collect_category_dishes(dishes, category_filter, categories);
  const std::span<const std::string> names = folded.of(dishes);
  return collect_search_hits(dishes, search_text, [&](size_t i) -> std::string_view { return names[i]; });
}

std::shared_ptr<const std::vector<size_t>> ShownDishes::of(uint64_t menu_version, std::span<const MenuItem> dishes,
                                                           bool search_active, std::string_view search_text,
                                                           std::optional<uint64_t> category_filter,
                                                           std::span<const Category> categories) {
  // The search ignores the category filter and the category view ignores the text.
  const bool same = shown_ && menu_version_ == menu_version && dish_count_ == dishes.size() &&
                    search_active_ == search_active &&
                    (search_active ? search_text_ == search_text : category_filter_ == category_filter);
  if (same) return shown_;
  std::vector<const MenuItem*> matching;
  if (search_active) {
    // Names folded with this very menu need no check; any other are compared name by name once.
    const bool trusted = folded_version_ == menu_version && folded_.kept().size() == dishes.size();
    const std::span<const std::string> names = trusted ? folded_.kept() : folded_.of(dishes);
    folded_version_ = menu_version;
    matching = collect_search_hits(dishes, search_text, [&](size_t i) -> std::string_view { return names[i]; });
  } else {
    matching = collect_category_dishes(dishes, category_filter, categories);
  }
  auto shown = std::make_shared<std::vector<size_t>>();
  shown->reserve(matching.size());
  for (const MenuItem* dish : matching) shown->push_back(static_cast<size_t>(dish - dishes.data()));
  shown_ = std::move(shown);
  menu_version_ = menu_version;
  dish_count_ = dishes.size();
  search_active_ = search_active;
  search_text_.assign(search_text);
  category_filter_ = category_filter;
  return shown_;
}

void ShownDishes::keep_folded_names(FoldedDishNames folded, uint64_t menu_version) {
  folded_ = std::move(folded);
  folded_version_ = menu_version;
}

std::string name_initials(std::string_view text) {
  // One pass that stops at the second initial: dish cards ask for these every frame, and a long
  // name need not be split into words to find two letters.
  std::string out;
  int taken = 0;
  bool in_word = false;
  bool word_taken = false;
  for (size_t pos = 0; pos < text.size() && taken < 2;) {
    const unicode::Decoded d = unicode::decode_utf8(text, pos);
    pos += d.length;
    if (unicode::is_white_space(d.code)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      in_word = true;
      word_taken = false;
    }
    if (!word_taken && unicode::is_alphanumeric(d.code)) {
      unicode::append_upper(out, d.code);
      ++taken;
      word_taken = true;
    }
  }
  return out;
}

}  // namespace sorvane

// Folding is a single pass with table lookups; the menu's dish names are folded once, when the menu
// arrives (`FoldedDishNames`), because folding 5,000 names costs about 3 ms, ten times what the
// rest of a keystroke's search does. A keystroke then looks for one word through all the folded
// names laid end to end, stopping only where the word's rarest byte occurs.
#include "search.h"

#include <algorithm>
#include <cstring>
#include <numeric>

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
  std::vector<const MenuItem*> out;
  for (const MenuItem& dish : dishes) {
    if (name_matches_query(dish.name, search_text)) out.push_back(&dish);
  }
  return out;
}

FoldedDishNames::FoldedDishNames(std::span<const MenuItem> dishes) {
  names_.reserve(dishes.size());
  starts_.reserve(dishes.size() + 1);
  for (const MenuItem& dish : dishes) {
    names_.push_back(dish.name);
    starts_.push_back(text_.size());
    text_ += fold_search_text(dish.name);
    text_ += '\n';
  }
  starts_.push_back(text_.size());
  for (const char c : text_) ++byte_counts_[static_cast<unsigned char>(c)];
}

std::string_view FoldedDishNames::operator[](size_t place) const {
  return std::string_view(text_).substr(starts_[place], starts_[place + 1] - 1 - starts_[place]);
}

void FoldedDishNames::update(std::span<const MenuItem> dishes) {
  const bool same = names_.size() == dishes.size() &&
                    std::equal(names_.begin(), names_.end(), dishes.begin(),
                               [](const std::string& kept, const MenuItem& dish) { return kept == dish.name; });
  if (!same) *this = FoldedDishNames(dishes);
}

std::vector<size_t> FoldedDishNames::places_matching(std::string_view search_text) const {
  const std::string query = fold_search_text(search_text);
  const std::vector<std::string_view> words = unicode::split_white_space(query);
  if (words.empty()) {
    std::vector<size_t> every(size());
    std::iota(every.begin(), every.end(), size_t{0});
    return every;
  }
  // The word with the rarest byte is looked for through the whole text, the others only in the
  // names that hold it.
  const auto first = std::ranges::min_element(
      words, {}, [&](std::string_view word) { return occurrences(word[rarest_byte(word)]); });
  std::vector<size_t> places = places_holding(*first);
  for (auto word = words.begin(); word != words.end(); ++word) {
    if (word == first) continue;
    std::erase_if(places, [&](size_t place) { return (*this)[place].find(*word) == std::string_view::npos; });
  }
  return places;
}

size_t FoldedDishNames::rarest_byte(std::string_view word) const {
  return static_cast<size_t>(std::ranges::min_element(word, {}, [&](char c) { return occurrences(c); }) - word.begin());
}

std::vector<size_t> FoldedDishNames::places_holding(std::string_view word) const {
  // One scan of the whole text for the word's rarest byte; each hit is checked for the whole word,
  // and once a name holds it the scan goes on at the next name. No match runs past a name's line
  // feed, since no word holds one.
  const size_t key = rarest_byte(word);
  const char* const text = text_.data();
  const char* const end = text + text_.size();
  std::vector<size_t> places;
  size_t place = 0;
  for (size_t from = key; from < text_.size();) {
    const char* const hit = static_cast<const char*>(std::memchr(text + from, word[key], text_.size() - from));
    if (!hit) break;
    // Words are a few bytes: compared in place, a call to compare them would cost more.
    const char* const start = hit - key;
    size_t same = 0;
    if (static_cast<size_t>(end - start) >= word.size()) {
      while (same < word.size() && start[same] == word[same]) ++same;
    }
    if (same != word.size()) {
      from = static_cast<size_t>(hit - text) + 1;
      continue;
    }
    while (starts_[place + 1] <= static_cast<size_t>(start - text)) ++place;
    places.push_back(place);
    from = starts_[place + 1] + key;
  }
  return places;
}

std::vector<const MenuItem*> collect_matching_dishes(std::span<const MenuItem> dishes, bool search_active,
                                                     std::string_view search_text,
                                                     std::optional<uint64_t> category_filter,
                                                     std::span<const Category> categories, FoldedDishNames& folded) {
  if (!search_active) return collect_category_dishes(dishes, category_filter, categories);
  folded.update(dishes);
  std::vector<const MenuItem*> out;
  for (const size_t place : folded.places_matching(search_text)) out.push_back(&dishes[place]);
  return out;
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
  std::shared_ptr<std::vector<size_t>> shown;
  if (search_active) {
    // Names folded with this very menu need no check; any other are compared name by name once.
    if (folded_version_ != menu_version || folded_.size() != dishes.size()) folded_.update(dishes);
    folded_version_ = menu_version;
    shown = std::make_shared<std::vector<size_t>>(folded_.places_matching(search_text));
  } else {
    const std::vector<const MenuItem*> matching = collect_category_dishes(dishes, category_filter, categories);
    shown = std::make_shared<std::vector<size_t>>();
    shown->reserve(matching.size());
    for (const MenuItem* dish : matching) shown->push_back(static_cast<size_t>(dish - dishes.data()));
  }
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

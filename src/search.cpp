// Folding is a single pass with table lookups; the menu's dish names are folded once, when the menu
// arrives (`FoldedDishNames`), because folding 5,000 names costs about 3 ms, ten times what the
// rest of a keystroke's search does. With them come, per byte, the set of names holding it: a
// keystroke first narrows the names to those holding every byte it typed, which answers a one-byte
// word outright, and looks for longer words only there.
#include "search.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <numeric>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  const size_t set_words = (dishes.size() + 63) / 64;
  for (const MenuItem& dish : dishes) {
    const size_t place = starts_.size();
    names_.push_back(dish.name);
    starts_.push_back(text_.size());
    text_ += fold_search_text(dish.name);
    for (size_t i = starts_.back(); i < text_.size(); ++i) {
      DishSet& holders = holders_[static_cast<unsigned char>(text_[i])];
      if (holders.empty()) holders.resize(set_words);
      holders[place / 64] |= uint64_t{1} << (place % 64);
    }
  }
  starts_.push_back(text_.size());
}

std::string_view FoldedDishNames::operator[](size_t place) const {
  return std::string_view(text_.data() + starts_[place], starts_[place + 1] - starts_[place]);
}

void FoldedDishNames::update(std::span<const MenuItem> dishes) {
  const bool same = names_.size() == dishes.size() &&
                    std::equal(names_.begin(), names_.end(), dishes.begin(),
                               [](const std::string& kept, const MenuItem& dish) { return kept == dish.name; });
  if (!same) *this = FoldedDishNames(dishes);
}

namespace {

// Whether `name` holds `word` (two bytes or more). Sixteen places are tried at once where the
// processor allows: only a place where both the word's first and last bytes sit is compared in full.
// A keystroke looks through thousands of names that nearly all hold the word, where a call to find
// one byte and a compare at each place it occurs cost more per name.
bool holds(std::string_view name, std::string_view word) {
  if (name.size() < word.size()) return false;
  const size_t starts = name.size() - word.size() + 1;  // places where the word may begin
#if defined(__SSE2__)
  if (starts >= 16) {
    const __m128i first = _mm_set1_epi8(word.front());
    const __m128i last = _mm_set1_epi8(word.back());
    // Blocks of sixteen places; the last one ends with the last place, overlapping the one before.
    for (size_t block = 0;; block = std::min(block + 16, starts - 16)) {
      const char* const at = name.data() + block;
      const __m128i firsts = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), first);
      const __m128i lasts =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + word.size() - 1)), last);
      for (auto both = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(firsts, lasts))); both != 0;
           both &= both - 1) {
        // Words are a few bytes: compared in place, a call to compare them would cost more.
        const char* const start = at + std::countr_zero(both);
        size_t same = 1;
        while (same < word.size() - 1 && start[same] == word[same]) ++same;
        if (same == word.size() - 1) return true;
      }
      if (block == starts - 16) return false;
    }
  }
#endif
  return name.find(word) != std::string_view::npos;
}

}  // namespace

std::vector<size_t> FoldedDishNames::places_matching(std::string_view search_text, const Earlier* earlier) const {
  const std::string query = fold_search_text(search_text);
  const std::vector<std::string_view> words = unicode::split_white_space(query);
  if (words.empty()) {
    std::vector<size_t> every(size());
    std::iota(every.begin(), every.end(), size_t{0});
    return every;
  }
  // A name holding the byte of a one-byte word holds the word: most first keystrokes are answered by
  // the byte sets alone. Longer words are looked for only in the names that hold all their bytes.
  DishSet candidates = holding_every_byte(words);
  std::vector<std::string_view> long_words;
  std::ranges::copy_if(words, std::back_inserter(long_words), [](std::string_view word) { return word.size() > 1; });
  if (earlier) {
    // A name holding every word holds each earlier word that lies within one of them: when all do,
    // it is among the earlier places, and the earlier words need no looking for.
    const std::string earlier_query = fold_search_text(earlier->search_text);
    const std::vector<std::string_view> earlier_words = unicode::split_white_space(earlier_query);
    const bool narrows = std::ranges::all_of(earlier_words, [&](std::string_view earlier_word) {
      return std::ranges::any_of(words, [&](std::string_view word) { return word.find(earlier_word) != word.npos; });
    });
    if (narrows) {
      DishSet earlier_places(candidates.size(), 0);
      for (const size_t place : earlier->places) earlier_places[place / 64] |= uint64_t{1} << (place % 64);
      for (size_t i = 0; i < candidates.size(); ++i) candidates[i] &= earlier_places[i];
      std::erase_if(long_words, [&](std::string_view word) { return std::ranges::count(earlier_words, word) > 0; });
    }
  }
  auto holds_long_words = [&](size_t place) {
    const std::string_view name = (*this)[place];
    return std::ranges::all_of(long_words, [&](std::string_view word) { return holds(name, word); });
  };
  size_t count = 0;
  for (const uint64_t bits : candidates) count += static_cast<size_t>(std::popcount(bits));
  std::vector<size_t> places;
  places.reserve(count);
  for (size_t block = 0; block < candidates.size(); ++block) {
    for (uint64_t bits = candidates[block]; bits != 0; bits &= bits - 1) {
      const size_t place = block * 64 + static_cast<size_t>(std::countr_zero(bits));
      if (long_words.empty() || holds_long_words(place)) places.push_back(place);
    }
  }
  return places;
}

FoldedDishNames::DishSet FoldedDishNames::holding_every_byte(std::span<const std::string_view> words) const {
  // Bits past the last dish start set and are cleared by the first byte's set.
  DishSet dishes((size() + 63) / 64, ~uint64_t{0});
  std::array<bool, 256> taken{};
  for (std::string_view word : words) {
    for (const char c : word) {
      const auto byte = static_cast<unsigned char>(c);
      if (std::exchange(taken[byte], true)) continue;
      const DishSet& holders = holders_[byte];
      if (holders.empty()) return DishSet(dishes.size(), 0);
      for (size_t i = 0; i < dishes.size(); ++i) dishes[i] &= holders[i];
    }
  }
  return dishes;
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
    // A search over the same menu before this one: typing on looks only through what it found.
    std::optional<FoldedDishNames::Earlier> earlier;
    if (shown_ && search_active_ && menu_version_ == menu_version && dish_count_ == dishes.size()) {
      earlier = FoldedDishNames::Earlier{search_text_, *shown_};
    }
    shown = std::make_shared<std::vector<size_t>>(folded_.places_matching(search_text, earlier ? &*earlier : nullptr));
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

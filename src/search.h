// Dish search: folding that unifies the usual Arabic and Persian letter forms and lower-cases, the
// word match, the menu pane's dish filter, and the initials shown in place of a missing photo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"

namespace sorvane {

// Drops vowel and joining marks, unifies alef, heh, kaf and yeh forms, then applies the full
// lower-case mapping character by character.
std::string fold_search_text(std::string_view text);

// Every white-space separated word of the folded query occurs in the folded name.
bool name_matches_query(std::string_view name, std::string_view query);

// A search is active when the text is not empty after trimming Unicode white space.
bool is_search_active(std::string_view search_text);

// The dishes the menu pane shows, in menu order: the search hits while searching (the category
// filter is ignored then), else the dishes of the filter's category and its direct children.
std::vector<const MenuItem*> collect_matching_dishes(std::span<const MenuItem> dishes, bool search_active,
                                                     std::string_view search_text,
                                                     std::optional<uint64_t> category_filter,
                                                     std::span<const Category> categories);

// The folded names of one menu's dishes, and for each byte the dishes whose folded name holds it.
// Folding 5,000 names costs about 45 M instructions, too much for a frame: they are folded once,
// when the menu arrives, by the job that reads it.
class FoldedDishNames {
 public:
  FoldedDishNames() = default;
  // Folds the name of every dish.
  explicit FoldedDishNames(std::span<const MenuItem> dishes);

  // The number of dishes.
  size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  // The folded name of the dish at `place` in the menu.
  std::string_view operator[](size_t place) const;
  // Folds the names again unless they are those of `dishes` (comparing every name costs a few per
  // cent of folding them).
  void update(std::span<const MenuItem> dishes);
  // What `places_matching` answered for a search over these very names.
  struct Earlier {
    std::string_view search_text;
    std::span<const size_t> places;
  };
  // The places in the menu of the dishes whose folded name holds every word of the folded
  // `search_text`, in menu order; every place for a text without words. When every word of an
  // `earlier` search lies within a word of this one, as when a cashier types on, only its places
  // are looked through, and its words are not looked for again.
  std::vector<size_t> places_matching(std::string_view search_text, const Earlier* earlier = nullptr) const;

 private:
  // One bit per dish, in menu order.
  using DishSet = std::vector<uint64_t>;

  // The dishes whose folded name holds every byte of every word (none empty).
  DishSet holding_every_byte(std::span<const std::string_view> words) const;

  std::vector<std::string> names_;  // the names the folded ones were made from
  std::string text_;                // every folded name, end to end
  std::vector<size_t> starts_;      // where each folded name starts in `text_`, then the text's end
  std::array<DishSet, 256> holders_;  // per byte, the dishes holding it (empty: none does)
};

// The same dishes as the overload above, with the dish names folded once per menu.
std::vector<const MenuItem*> collect_matching_dishes(std::span<const MenuItem> dishes, bool search_active,
                                                     std::string_view search_text,
                                                     std::optional<uint64_t> category_filter,
                                                     std::span<const Category> categories, FoldedDishNames& folded);

// The dishes the menu pane shows, kept from frame to frame: worked out again only when the menu's
// version, whether a search is active, the search text or (when not searching) the category filter
// changed, so that a frame over an unchanged search costs a few compares instead of a pass over
// every dish.
class ShownDishes {
 public:
  // Places in `dishes` of the dishes shown, in menu order, as the uncached `collect_matching_dishes`
  // gives them. `menu_version` must change whenever the dishes or categories change.
  std::shared_ptr<const std::vector<size_t>> of(uint64_t menu_version, std::span<const MenuItem> dishes,
                                                bool search_active, std::string_view search_text,
                                                std::optional<uint64_t> category_filter,
                                                std::span<const Category> categories);

  // Folded names made with the dishes of `menu_version`: a search of that version takes them as
  // they are, without comparing any name.
  void keep_folded_names(FoldedDishNames folded, uint64_t menu_version);

 private:
  std::shared_ptr<const std::vector<size_t>> shown_;
  uint64_t menu_version_ = 0;
  size_t dish_count_ = 0;
  bool search_active_ = false;
  std::string search_text_;
  std::optional<uint64_t> category_filter_;
  FoldedDishNames folded_;
  std::optional<uint64_t> folded_version_;  // the menu version `folded_` is known to belong to
};

// The first alphanumeric character of each of the first two words that have one, upper-cased.
std::string name_initials(std::string_view text);

}  // namespace sorvane

#include "search.h"

#include <gtest/gtest.h>

#include "unicode/unicode.h"

namespace sorvane {
namespace {

TEST(Search, Folding) {
  struct Case {
    const char* text;
    const char* folded;
  };
  const Case cases[] = {
      {"Chicken SOUP 12!", "chicken soup 12!"},
      {"\u0643\u0628\u0627\u0628", "\u06A9\u0628\u0627\u0628"},                  // kaf → keheh
      {"\u0623\u0625\u0622\u0627", "\u0627\u0627\u0627\u0627"},                  // alef forms → alef
      {"\u0629\u0649\u064A", "\u0647\u06CC\u06CC"},                              // teh marbuta, yeh forms
      {"\u0628\u064E\u0640\u0670\u200C\u0651\u065F\u064B\u0628", "\u0628\u0628"},  // marks and joiners go
      {"\u0624\u0626", "\u0624\u0626"},                                          // waw and yeh with hamza stay
      {"Stra\u00DFe", "stra\u00DFe"},
      {"\u0130stanbul", "i\u0307stanbul"},  // full lower-case mapping: two characters
      {"\u03A3\u039F\u03A3", "\u03C3\u03BF\u03C3"},  // no final-sigma context: character by character
      {"\u0410\u0411\u0412", "\u0430\u0431\u0432"},
      {"\xFF" "A", "\uFFFD" "a"},  // a stray byte is replaced, the rest still folds
  };
  for (const Case& c : cases) EXPECT_EQ(fold_search_text(c.text), c.folded) << c.text;
}

TEST(Search, NameMatchesQuery) {
  struct Case {
    const char* name;
    const char* query;
    bool matches;
  };
  const Case cases[] = {
      {"Chicken Soup", "soup chicken", true},
      {"Chicken Soup", "chick soup", true},
      {"Chicken Soup", "chickensoup", false},
      {"Chicken Soup", "CHICKEN", true},
      {"Chicken Soup", "  \t ", true},
      {"Chicken Soup", "\u0640", true},  // folds to nothing: no words
      {"Chicken Soup", "beef", false},
      {"Soup 12", "12", true},
      {"Soup 12", "\u0661\u0662", false},  // digits match only themselves
      {"\u0643\u0628\u0627\u0628", "\u06A9\u0628\u0627\u0628", true},
      {"\u0623\u0631\u0632", "\u0627\u0631\u0632", true},
      {"\u0628\u064E\u0631\u0652\u063A\u0631", "\u0628\u0631\u063A\u0631", true},
      {"\u0686\u0627\u06CC", "\u0686\u0627\u064A", true},
      {"ab", "aa", false},
      {"STRASSE", "stra\u00DFe", false},  // folding is lower-casing, not case folding
      {"ca\u0301fe", "caf", false},  // only the Arabic marks are dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_matches_query(c.name, c.query), c.matches) << c.name << " / " << c.query;
  }
}

// The search over the kept names, which are laid end to end, finds what folding every name again
// finds: words at either end of a name and of the menu, after an empty name, across a name's own
// line break, repeated, overlapping themselves, longer than any name, or not in the menu at all.
TEST(Search, KeptNamesFindWhatFoldingFinds) {
  const char* names[] = {"aab", "", "Aaab", "ba\nab", "ab", "xyz", "\u0643\u0628", "abab ab", "b", "yx\n", "a", "ZY"};
  const char* queries[] = {"a",     "b",  "ab",     "aab",  "aaab", "aaaab",  "abab",     "ba",     "ba ab", "b\na",
                           "yx",    "z",  "zy",     "xyz zy", "y x", "\u06A9", "\u06A9\u0628 b", "ab ab", "abababab", "q",
                           "q ab",  "ab q", "\u0628", "baa", "bxy"};
  std::vector<MenuItem> dishes;
  for (const char* name : names) dishes.push_back(MenuItem{.id = dishes.size() + 1, .name = name});
  FoldedDishNames folded(dishes);
  for (const char* query : queries) {
    EXPECT_EQ(collect_matching_dishes(dishes, true, query, std::nullopt, {}, folded),
              collect_matching_dishes(dishes, true, query, std::nullopt, {}))
        << testing::PrintToString(query);
  }
}

// Long names are looked through sixteen places at a time: a word is found at every place of names
// around one, two and three such blocks long (first place, block borders, the last place, which
// only the last, overlapping block reaches), and a place whose first and last bytes fit but whose
// middle does not is no match.
TEST(Search, KeptNamesFindWordsAtEveryPlaceOfLongNames) {
  const size_t lengths[] = {17, 18, 19, 31, 32, 33, 34, 47, 48, 49, 50};
  const std::string_view words[] = {"ab", "abc", "a1c", "abcd", "abcdefghijklmnopq"};
  struct Query {
    const char* text;
    bool found;
  };
  const Query queries[] = {{"ab", true},    {"abc", true},  {"a1c", true},     {"abcd", true},
                           {"bcd", true},   {"xab", true},  {"abcdefghijklmnopq", true},
                           {"abd", false},  {"acc", false}, {"abc abd", false}, {"ba", false}};
  std::vector<MenuItem> dishes;
  for (const size_t length : lengths) {
    for (const std::string_view word : words) {
      for (size_t place = 0; place + word.size() <= length; ++place) {
        std::string name(length, 'x');
        name.replace(place, word.size(), word);
        dishes.push_back(MenuItem{.id = dishes.size() + 1, .name = name});
      }
    }
  }
  FoldedDishNames folded(dishes);
  for (const Query& query : queries) {
    const auto again = collect_matching_dishes(dishes, true, query.text, std::nullopt, {});
    EXPECT_EQ(collect_matching_dishes(dishes, true, query.text, std::nullopt, {}, folded), again) << query.text;
    EXPECT_EQ(!again.empty(), query.found) << query.text;
  }
}

class DishFilter : public ::testing::Test {
 protected:
  std::vector<Category> categories = {
      Category{.id = 1, .name = "Mains"},
      Category{.id = 2, .parent_id = 1, .name = "Burgers"},
      Category{.id = 3, .parent_id = 2, .name = "Smash"},
      Category{.id = 4, .name = "Drinks"},
  };
  std::vector<MenuItem> dishes = {
      MenuItem{.id = 10, .category_id = 2, .name = "Cheese Burger"},
      MenuItem{.id = 11, .category_id = 4, .name = "Cola"},
      MenuItem{.id = 12, .category_id = 1, .name = "Steak", .is_available = false},
      MenuItem{.id = 13, .category_id = 3, .name = "Smash Burger"},
      MenuItem{.id = 14, .name = "Bread"},
      MenuItem{.id = 15, .category_id = 77, .name = "Lost"},
  };

  // Names whose folding changes them: Arabic and Persian letter forms and marks, a lower-case
  // mapping of two characters, Greek capitals, a stray byte.
  void add_dishes_in_other_scripts() {
    dishes.push_back(MenuItem{.id = 16, .category_id = 4, .name = "\u0643\u0628\u0627\u0628 \u0623\u0631\u0632"});
    dishes.push_back(MenuItem{.id = 17, .category_id = 1, .name = "\u0628\u064E\u0631\u0652\u063A\u0631 Chicken"});
    dishes.push_back(MenuItem{.id = 18, .category_id = 1, .name = "\u0130SKENDER \u03A3\u039F\u03A3 \u0622\u0628\u06CC\u200C\u0629"});
    dishes.push_back(MenuItem{.id = 19, .category_id = 1, .name = "Stra\u00DFe \xFF" "Caf\u00E9"});
  }

  std::vector<uint64_t> ids(std::string_view search, std::optional<uint64_t> filter) {
    std::vector<uint64_t> out;
    for (const MenuItem* d : collect_matching_dishes(dishes, is_search_active(search), search, filter, categories)) {
      out.push_back(d->id);
    }
    return out;
  }
};

TEST_F(DishFilter, Cases) {
  using Ids = std::vector<uint64_t>;
  EXPECT_EQ(ids("", std::nullopt), (Ids{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(ids("", 1), (Ids{10, 12}));  // the category and its direct children, not grandchildren
  EXPECT_EQ(ids("", 2), (Ids{10, 13}));
  EXPECT_EQ(ids("   ", 4), (Ids{11}));   // blanks only: no search, the filter applies
  EXPECT_EQ(ids("burger", 4), (Ids{10, 13}));  // a search ignores the filter
  EXPECT_EQ(ids("\u0640", 4), (Ids{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(ids("", 99), (Ids{}));
}

// The kept folded names give exactly what folding every name again gives, also after the menu
// changed under the same cache.
TEST_F(DishFilter, FoldedNamesKeptPerMenu) {
  add_dishes_in_other_scripts();
  const char* queries[] = {"",       "burger", "BURGER smash", "  ",      "\u0640",  "\u06A9\u0628\u0627\u0628",
                           "\u0627\u0631\u0632", "\u0628\u0631\u063A\u0631 chick", "zzz", "r",  "\u0130"};
  const std::optional<uint64_t> filters[] = {std::nullopt, 1, 4, 99};
  FoldedDishNames folded;
  auto compare_all = [&](const char* when) {
    for (const char* query : queries) {
      for (std::optional<uint64_t> filter : filters) {
        const bool active = is_search_active(query);
        EXPECT_EQ(collect_matching_dishes(dishes, active, query, filter, categories, folded),
                  collect_matching_dishes(dishes, active, query, filter, categories))
            << when << ": \"" << query << "\" filter " << filter.value_or(0);
      }
    }
  };
  compare_all("first menu");
  dishes[1].name = "Burger Cola";  // a refresh renamed a dish: same number of dishes
  compare_all("renamed dish");
  dishes.pop_back();
  compare_all("one dish fewer");
  dishes.clear();
  compare_all("empty menu");
}

// Names folded when the menu arrives are the names a search folds, and they answer that menu's
// first search (with nothing searched before it) as folding every name again would; a change of
// the menu in place afterwards is not answered from them.
TEST_F(DishFilter, NamesFoldedOnArrivalAnswerTheFirstSearch) {
  add_dishes_in_other_scripts();
  const FoldedDishNames arrived(dishes);
  ASSERT_EQ(arrived.size(), dishes.size());
  for (size_t i = 0; i < dishes.size(); ++i) {
    EXPECT_EQ(arrived[i], fold_search_text(dishes[i].name)) << dishes[i].name;
  }
  const char* queries[] = {"burger", "BURGER smash", "\u06A9\u0628\u0627\u0628", "\u0627\u0631\u0632 \u06A9\u0628",
                           "i\u0307sk", "\u03C3\u03BF\u03C3", "\u0627\u0628\u06CC\u0647", "\uFFFDcaf\u00E9", "zzz", "\u0640"};
  for (const char* query : queries) {
    ShownDishes shown;
    shown.keep_folded_names(arrived, 7);
    const auto now = shown.of(7, dishes, true, query, 4, categories);
    std::vector<const MenuItem*> got;
    for (size_t place : *now) got.push_back(&dishes.at(place));
    EXPECT_EQ(got, collect_matching_dishes(dishes, true, query, 4, categories)) << query;
    EXPECT_FALSE(got.empty() && std::string_view(query) != "zzz") << query;
  }

  ShownDishes shown;
  shown.keep_folded_names(arrived, 7);
  ASSERT_EQ(shown.of(7, dishes, true, "burger", std::nullopt, categories)->size(), 2u);
  dishes[0].name = "Cheese toast";  // changed in place, with a new menu version
  const auto renamed = shown.of(8, dishes, true, "burger", std::nullopt, categories);
  EXPECT_EQ(*renamed, (std::vector<size_t>{3}));
}

// The kept list of shown dishes follows every change of its inputs, step after step on one cache
// (typing on, where the search before is looked through, among them), and is reused as it stands
// while none changed.
TEST_F(DishFilter, ShownDishesFollowTheirInputs) {
  struct Step {
    const char* what;
    const char* search;
    std::optional<uint64_t> filter;
    void (*change)(std::vector<MenuItem>&, std::vector<Category>&);  // a new menu version when set
    bool reused;  // the very list of the step before
  };
  using Menu = std::vector<MenuItem>;
  using Categories = std::vector<Category>;
  const Step steps[] = {
      {"first frame", "burger", std::nullopt, nullptr, false},
      {"the same again", "burger", std::nullopt, nullptr, true},
      {"the filter while searching", "burger", 4, nullptr, true},
      {"the query", "smash", 4, nullptr, false},
      {"a new query", "b", 4, nullptr, false},
      {"typing on", "bu", 4, nullptr, false},
      {"a letter no dish holds there", "bub", 4, nullptr, false},
      {"typing on again", "bur", 4, nullptr, false},
      {"a blank typed", "bur ", 4, nullptr, false},
      {"a second word", "bur sm", 4, nullptr, false},
      {"a word no dish holds", "bur smx", 4, nullptr, false},
      {"a letter taken back", "bur sm", 4, nullptr, false},
      {"words swapped", "sm bur", 4, nullptr, false},
      {"a word dropped", "bur", 4, nullptr, false},
      {"another word", "cola", 4, nullptr, false},
      {"the query again", "smash", 4, nullptr, false},
      {"same size, other names", "smash", 4,
       [](Menu& d, Categories&) {
         for (MenuItem& dish : d) dish.name = "Smash " + std::to_string(dish.id);
       },
       false},
      {"the search emptied", "", 4, nullptr, false},
      {"the category", "", 1, nullptr, false},
      {"the same category", "", 1, nullptr, true},
      {"blanks only: still no search", "  ", 1, nullptr, true},
      {"a category moved", "  ", 1, [](Menu&, Categories& c) { c[2].parent_id = 1; }, false},
      {"a dish moved", "  ", 1, [](Menu& d, Categories&) { d[1].category_id = 1; }, false},
      {"a dish fewer", "smash", std::nullopt, [](Menu& d, Categories&) { d.pop_back(); }, false},
      {"an empty menu", "smash", std::nullopt, [](Menu& d, Categories&) { d.clear(); }, false},
  };
  ShownDishes shown;
  uint64_t version = 1;
  std::shared_ptr<const std::vector<size_t>> before;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change) {
      step.change(dishes, categories);
      ++version;
    }
    const bool active = is_search_active(step.search);
    const auto now = shown.of(version, dishes, active, step.search, step.filter, categories);
    ASSERT_TRUE(now);
    std::vector<const MenuItem*> got;
    for (size_t place : *now) got.push_back(&dishes.at(place));
    EXPECT_EQ(got, collect_matching_dishes(dishes, active, step.search, step.filter, categories));
    EXPECT_EQ(now == before, step.reused);
    before = now;
  }
}

TEST(Search, Initials) {
  struct Case {
    const char* name;
    const char* initials;
  };
  const Case cases[] = {
      {"Green Garden", "GG"},
      {"bistro", "B"},
      {"the old mill", "TO"},
      {"& co bar", "CB"},
      {"   ", ""},
      {"", ""},
      {"(cafe) nord", "CN"},
      {"7 seas", "7S"},
      {"stra\u00DFe x", "SX"},
      {"\u00DFalt", "SS"},  // full upper-case mapping: two letters for one
      {"\u0645\u0637\u0639\u0645 \u0633\u0639\u06CC\u062F", "\u0645\u0633"},
      {"\u0436\u0430\u0440 \u043F\u0442\u0438\u0446\u0430", "\u0416\u041F"},
      {"\u2003caf\u00E9\u00A0\u00E9t\u00E9", "C\u00C9"},  // Unicode white space splits words
      {"\uFB01sh chips", "FIC"},
  };
  for (const Case& c : cases) EXPECT_EQ(name_initials(c.name), c.initials) << c.name;
}

TEST(Unicode, TablesArePinned) { EXPECT_EQ(unicode::tables_version(), "15.0.0"); }

TEST(Unicode, Utf8Validation) {
  EXPECT_TRUE(unicode::is_valid_utf8("plain \u00E9 \u4E2D \U0001F600 \uFFFD"));
  for (std::string_view bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFF"}) {
    EXPECT_FALSE(unicode::is_valid_utf8(bad)) << testing::PrintToString(bad);
  }
}

TEST(Unicode, WhiteSpace) {
  const std::pair<std::string_view, std::string_view> trims[] = {
      {"\u0085\u3000 a b\u2029\t", "a b"},
      {"  abc \t\n", "abc"},
      {"x\u3000", "x"},
      {"\u00E9 ", "\u00E9"},
      {" a\xE2\x82 ", "a\xE2\x82"},  // a cut-off character stays as it came
      {"\xE2\x82", "\xE2\x82"},
      {" \u00A0 ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : trims) EXPECT_EQ(unicode::trim_white_space(in), out) << testing::PrintToString(in);
  EXPECT_EQ(unicode::split_white_space("  a\u00A0b\u200Bc  d "),
            (std::vector<std::string_view>{"a", "b\u200Bc", "d"}));  // U+200B is not white space
}

}  // namespace
}  // namespace sorvane

// One keystroke in the dish search over a large menu: the dish filter with every name folded
// again, beside the same filter over the folded names kept for the menu.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "search.h"

namespace {

using namespace sorvane;

std::vector<MenuItem> menu_of(size_t count) {
  // Latin and Persian names as the demo and real menus mix them.
  const char* words[] = {"Grilled", "Chicken", "Saffron", "Rice", "Lamb", "Kebab", "\u06A9\u0628\u0627\u0628",
                         "\u0628\u0631\u0646\u062C", "\u0645\u0631\u063A", "Soup", "Salad", "Lemon"};
  std::vector<MenuItem> dishes;
  dishes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    MenuItem dish;
    dish.id = i + 1;
    dish.category_id = i % 12 + 1;
    dish.name = fmt::format("{} {} {} no. {}", words[i % 12], words[(i / 12) % 12], words[(i / 7) % 12], i);
    dishes.push_back(std::move(dish));
  }
  return dishes;
}

void BM_SearchKeystroke(benchmark::State& state) {
  const std::vector<MenuItem> dishes = menu_of(static_cast<size_t>(state.range(0)));
  const bool kept = state.range(1) != 0;
  FoldedDishNames folded;
  for (auto _ : state) {
    auto hits = kept ? collect_matching_dishes(dishes, true, "chick ric", std::nullopt, {}, folded)
                     : collect_matching_dishes(dishes, true, "chick ric", std::nullopt, {});
    benchmark::DoNotOptimize(hits.data());
  }
}
// Arguments: dishes, and 0 for folding every name per keystroke or 1 for the kept folded names.
BENCHMARK(BM_SearchKeystroke)->Args({500, 0})->Args({500, 1})->Args({5000, 0})->Args({5000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

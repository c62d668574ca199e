// The till's asset source: its sixteen icons by exact path, everything else from the kit.
#include <gtest/gtest.h>

#include "app/icon_assets.h"
#include "vexa-kit/icons.h"

namespace sorvane {
namespace {

TEST(IconAssets, ServesItsIconsFromConstantMemoryByExactPath) {
  IconAssets assets;
  auto clock = assets.load("icons/clock.svg");
  ASSERT_TRUE(clock && *clock);
  // A null `owned` means the returned text is borrowed from the embedded table, not copied into
  // the result.
  EXPECT_EQ((*clock)->owned, nullptr);  // borrowed, not copied
  std::string_view svg = (*clock)->text();
  for (const char* part : {R"(viewBox="0 0 24 24")", R"(fill="none")", R"(stroke="currentColor")",
                           R"(stroke-width="2")", R"(stroke-linecap="round")", R"(stroke-linejoin="round")"}) {
    EXPECT_NE(svg.find(part), std::string_view::npos) << part;
  }
  // The text points into the table's fourth entry itself.
  EXPECT_EQ(svg.data(), embedded_icons()[3].svg.data());

  vexa::kit::KitAssets kit;
  // For a different case, a trailing space, a missing folder, a kit icon or an unknown name, the
  // result matches the kit's exactly. Only an exact path reaches the till's own table.
  for (const char* other : {"icons/Clock.svg", "icons/clock.svg ", "clock.svg", "icons/search.svg", "icons/nothing.svg"}) {
    auto mine = assets.load(other);
    auto theirs = kit.load(other);
    ASSERT_EQ(mine.has_value(), theirs.has_value()) << other;
    if (!mine) continue;
    ASSERT_EQ(mine->has_value(), theirs->has_value()) << other;
    if (*mine) {
      EXPECT_EQ((*mine)->text(), (*theirs)->text()) << other;
    }
  }
  auto search = assets.load("icons/search.svg");
  ASSERT_TRUE(search && *search) << "the kit's own icons pass through";
}

TEST(IconAssets, ListsTheKitsPathsThenItsOwnInTableOrder) {
  IconAssets assets;
  vexa::kit::KitAssets kit;
  auto listed = assets.list("icons/c");
  auto expected = kit.list("icons/c");
  ASSERT_TRUE(listed && expected);
  // Listing gives the kit's matches first, then the till's own matches in table order.
  expected->insert(expected->end(), {"icons/chef-hat.svg", "icons/clock.svg", "icons/credit-card.svg"});
  EXPECT_EQ(*listed, *expected);

  auto all = assets.list("");
  ASSERT_TRUE(all);
  ASSERT_GE(all->size(), embedded_icon_count);
  // The last embedded_icon_count entries of the full list are the till's table: sorted, from
  // armchair to wallet.
  std::vector<std::string> tail(all->end() - embedded_icon_count, all->end());
  EXPECT_EQ(tail.front(), "icons/armchair.svg");
  EXPECT_EQ(tail.back(), "icons/wallet.svg");
  EXPECT_TRUE(std::is_sorted(tail.begin(), tail.end()));
}

}  // namespace
}  // namespace sorvane

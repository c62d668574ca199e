// The kit's embedded icons: served by path, listed by prefix, all drawable.
#include "kit_fixture.h"
#include "vexa/svg.h"

namespace vexa::kit::testing {
namespace {

// Each of the ten icons must load as non-empty bytes that parse as SVG with at least one shape and
// a 24 by 24 view box.
TEST(KitAssets, ServesEveryKitIconAndNothingElse) {
  KitAssets assets;
  for (auto icon : {IconName::search, IconName::plus, IconName::minus, IconName::check, IconName::close,
                    IconName::ellipsis, IconName::refresh_cw, IconName::triangle_alert, IconName::circle_check,
                    IconName::loader_circle}) {
    auto bytes = assets.load(icon_path(icon));
    ASSERT_TRUE(bytes && *bytes) << icon_path(icon);
    auto doc = parse_svg((*bytes)->text());
    ASSERT_TRUE(doc.has_value()) << icon_path(icon);
    EXPECT_FALSE(doc->shapes.empty());
    EXPECT_EQ(doc->view_box.size, (SizeF{24, 24}));
  }
  EXPECT_EQ(icon_path(IconName::close), "icons/close.svg");
  // Lookup is exact: a wrong name, other letter case, a trailing space, a missing directory and an
  // empty path all give an empty inner result, while the outer result is still set.
  for (std::string_view missing : {"icons/x.svg", "icons/Search.svg", "icons/search.svg ", "search.svg", ""}) {
    auto bytes = assets.load(missing);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(*bytes) << missing;
  }
  auto listed = assets.list("icons/c");
  ASSERT_TRUE(listed);
  // The prefix "icons/c" matches three icons. The expected order is not alphabetical, so the test
  // also fixes the order that list returns.
  EXPECT_EQ(*listed, (std::vector<std::string>{"icons/check.svg", "icons/close.svg", "icons/circle-check.svg"}));
  // An empty prefix lists all ten icons.
  EXPECT_EQ(assets.list("")->size(), 10u);
}

}  // namespace
}  // namespace vexa::kit::testing

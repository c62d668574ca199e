// The uniform grid: full height for every item, items built only for the rows in view, placed as
// an equal-column grid, clickable and scrolled like any other content.
#include "element_fixture.h"
#include "vexa/uniform_grid.h"

namespace vexa::testing {
namespace {

class UniformGridTest : public ElementTest {};

TEST_F(UniformGridTest, BuildsOnlyVisibleRowsAndScrolls) {
  std::vector<size_t> built;
  int clicked = -1;
  open({600, 400}, [&](Window&, App&) {
    built.clear();
    return AnyElement(
        div().id("items").h(px(400)).overflow_y_scroll().child(
            div().p_x(px(4)).child(uniform_grid("grid", 500,
                                                [&](size_t i, Window&, App&) {
                                                  built.push_back(i);
                                                  return AnyElement(div().id("item-" + std::to_string(i)).bg(rgb(0x202020))
                                                                        .on_click([&, i](const ClickEvent&, Window&, App&) {
                                                                          clicked = static_cast<int>(i);
                                                                        })
                                                                        .child("dish"));
                                                })
                                       .columns(3)
                                       .item_height(px(272))
                                       .gap(rems(1)))));
  });
  // 167 rows of 272 px with 16 px gaps.
  EXPECT_FLOAT_EQ(bounds("grid").size.height, 167 * 272 + 166 * 16);
  // 400 px of view: rows 0 and 1 (6 items).
  EXPECT_EQ(built.size(), 6u);
  EXPECT_EQ(bounds("item-4"), (BoundsF{{4 + (592 - 32) / 3.0f + 16, 288}, {(592 - 32) / 3.0f, 272}}));
  EXPECT_TRUE(test.click(window, "item-1"));
  EXPECT_EQ(clicked, 1);

  test.platform_window(window)->simulate_input(
      ScrollWheelEvent{{300, 200}, {ScrollDelta::Unit::pixels, {0, -288 * 100}}, {}, TouchPhase::moved});
  test.run_until_parked();
  // Rows 100 and 101, and the row of item-1, which the click gave the focus.
  EXPECT_EQ(built, (std::vector<size_t>{0, 1, 2, 300, 301, 302, 303, 304, 305}));
  EXPECT_FALSE(test.find_element(window, "item-4").has_value());
  EXPECT_TRUE(test.click(window, "item-301"));
  EXPECT_EQ(clicked, 301);
}

TEST_F(UniformGridTest, EmptyGridTakesNoRoom) {
  open({300, 300}, [&](Window&, App&) {
    return AnyElement(div().child(uniform_grid("grid", 0, [](size_t, Window&, App&) { return AnyElement(div()); })
                                      .columns(2).item_height(px(50))));
  });
  EXPECT_FLOAT_EQ(bounds("grid").size.height, 0);
}

}  // namespace
}  // namespace vexa::testing

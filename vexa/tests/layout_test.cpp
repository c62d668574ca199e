// Layout: flex sizing rules, the automatic minimum size, grids, absolute insets, and the till's
// width rules coming out of a frame shaped like its main screen.
#include <cmath>
#include <set>

#include "element_fixture.h"

namespace vexa::testing {
namespace {

class LayoutTest : public ElementTest {};

TEST_F(LayoutTest, RowDistributesGrowAndKeepsFixedItems) {
  open({1000, 200}, [](Window&, App&) {
    return AnyElement(div().flex_row().size_full().p(px(10)).gap(px(10))
                          .child(div().id("fixed").w(px(100)).flex_shrink_0())
                          .child(div().id("a").flex_1())
                          .child(div().id("b").flex_grow(3).flex_basis(px(0))));
  });
  // 1000 − 20 padding − 20 gaps − 100 = 860 shared 1 : 3.
  EXPECT_EQ(bounds("fixed"), (BoundsF{{10, 10}, {100, 180}}));
  EXPECT_FLOAT_EQ(bounds("a").size.width, 215);
  EXPECT_FLOAT_EQ(bounds("b").size.width, 645);
  EXPECT_FLOAT_EQ(bounds("b").origin.x, 10 + 100 + 10 + 215 + 10);
}

TEST_F(LayoutTest, AutomaticMinimumSizeStopsShrinkingUnlessOverflowIsClippedOrMinIsZero) {
  // Items want 600 each in a 200 row: a text item may shrink only to its longest word, a
  // clipped item and an item with min width 0 shrink freely and share the rest.
  std::string words = "aaaaaaaaaa bbbbbbbbbb cccccccccc";  // 10 characters a word: 96 px at 16 px
  open({400, 100}, [&](Window&, App&) {
    return AnyElement(div().flex_row().w(px(200))
                          .child(div().id("text").flex_basis(px(600)).child(words))
                          .child(div().id("clip").flex_basis(px(600)).overflow_hidden().child(words))
                          .child(div().id("zero").flex_basis(px(600)).min_w(px(0)).child(words)));
  });
  EXPECT_NEAR(bounds("text").size.width, 96, 0.01);
  EXPECT_FLOAT_EQ(bounds("clip").size.width, 52);
  EXPECT_FLOAT_EQ(bounds("zero").size.width, 52);
}

TEST_F(LayoutTest, PercentagesFollowTheirContainingBlockWithinAPassAndAcrossFrames) {
  // "main" is first measured without a width (its percentages cannot resolve), then given one;
  // the next frames give it others. Widths and padding in percent follow each of them.
  open({600, 200}, [](Window&, App&) {
    return AnyElement(div().flex_row().size_full()
                          .child(div().id("side").w(px(100)).flex_shrink_0())
                          .child(div().id("main").flex_1().child(
                              div().id("half").w(relative(0.5)).pl(relative(0.1)).child(div().id("inner").h(px(10))))));
  });
  for (float width : {600.0f, 1000.0f, 400.0f, 600.0f}) {
    test.platform_window(window)->simulate_resize({width, 200}, 1);
    redraw();
    float main = width - 100;
    EXPECT_FLOAT_EQ(bounds("main").size.width, main) << width;
    EXPECT_FLOAT_EQ(bounds("half").size.width, main / 2) << width;
    EXPECT_FLOAT_EQ(bounds("inner").origin.x, 100 + main / 10) << width;
    EXPECT_FLOAT_EQ(bounds("inner").size.width, main / 2 - main / 10) << width;
  }
}

TEST_F(LayoutTest, ColumnsStretchAndCentre) {
  open({300, 300}, [](Window&, App&) {
    return AnyElement(div().flex_col().size_full()
                          .child(div().id("stretch").h(px(20)))
                          .child(div().id("centre").self_center().w(px(100)).h(px(20)))
                          .child(div().id("margin").h(px(20)).m_x(px(30)))
                          .child(div().flex_1())
                          .child(div().id("foot").h(px(40))));
  });
  EXPECT_EQ(bounds("stretch"), (BoundsF{{0, 0}, {300, 20}}));
  EXPECT_EQ(bounds("centre"), (BoundsF{{100, 20}, {100, 20}}));
  EXPECT_EQ(bounds("margin"), (BoundsF{{30, 40}, {240, 20}}));
  EXPECT_EQ(bounds("foot"), (BoundsF{{0, 260}, {300, 40}}));
}

TEST_F(LayoutTest, JustifyBetweenWrapMaxWidthAndBorderBox) {
  open({500, 400}, [](Window&, App&) {
    return AnyElement(div().flex_col().size_full()
                          .child(div().id("row").flex_row().justify_between().items_center().p(px(5)).border(px(2))
                                     .child(div().id("l").w(px(50)).h(px(10)))
                                     .child(div().id("r").w(px(50)).h(px(30))))
                          .child(div().id("wrap").flex_row().flex_wrap().gap(px(10)).w(px(230))
                                     .child(div().id("w1").w(px(100)).h(px(20)))
                                     .child(div().id("w2").w(px(100)).h(px(20)))
                                     .child(div().id("w3").w(px(100)).h(px(20))))
                          .child(div().id("capped").max_w(px(120)).h(px(10))));
  });
  // Border box: 30 content + 2 × 5 padding + 2 × 2 border.
  EXPECT_EQ(bounds("row").size, (SizeF{500, 44}));
  EXPECT_EQ(bounds("l").origin, (PointF{7, 17}));
  EXPECT_EQ(bounds("r").origin, (PointF{500 - 7 - 50, 7}));
  EXPECT_EQ(bounds("w3").origin, (PointF{0, 44 + 30}));
  EXPECT_FLOAT_EQ(bounds("wrap").size.height, 50);
  EXPECT_FLOAT_EQ(bounds("capped").size.width, 120);
}

TEST_F(LayoutTest, AbsoluteInsetsIncludingNegative) {
  open({400, 400}, [](Window&, App&) {
    return AnyElement(div().p(px(50)).child(div().relative().w(px(200)).h(px(128)).overflow_hidden().border_1()
                          .child(div().id("clip").absolute().top(px(0)).bottom(px(0)).left(px(24)).right(px(24))
                                     .child(div().id("inner").absolute().top(px(-8)).bottom(px(-8)).left(px(-24)).right(px(-24))))
                          .child(div().id("badge").absolute().top(rems(0.25)).right(rems(0.5)).w(px(20)).h(px(20)))));
  });
  EXPECT_EQ(bounds("clip"), (BoundsF{{75, 51}, {150, 126}}));
  EXPECT_EQ(bounds("inner"), (BoundsF{{51, 43}, {198, 142}}));
  EXPECT_EQ(bounds("badge"), (BoundsF{{50 + 200 - 1 - 8 - 20, 55}, {20, 20}}));
}

// The till's main screen: rail 88 px, centre column, right panel 340 px below a 1200 px window
// and 400 px from there on; 12 px padding and gaps. The centre width decides the menu grid
// (floor((w + 8) / 200) columns) and the ticket grid (floor((w + 8) / 316)).
struct FrameCase {
  float window;
  float centre;
  int menu_columns;
  int ticket_columns;
};

class MainFrameLayout : public ElementTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(MainFrameLayout, CentreWidthAndGridColumns) {
  FrameCase c = GetParam();
  auto card_widths = std::make_shared<std::vector<float>>();
  open({c.window, 800}, [](Window& window, App&) {
    float width = window.viewport_size().width;
    float panel = width < 1200 ? 340 : 400;
    float pane = width - 88 - panel - 48;
    uint16_t menu = static_cast<uint16_t>(std::clamp(std::floor((pane + 8) / 200), 1.0f, 65535.0f));
    uint16_t tickets = static_cast<uint16_t>(std::clamp(std::floor((pane + 8) / 316), 1.0f, 65535.0f));
    Div menu_grid = div().id("menu-grid").grid_cols(menu).gap(rems(1));
    for (int i = 0; i < 7; ++i) menu_grid.child(div().id("item-" + std::to_string(i)).h(px(40)));
    Div ticket_grid = div().id("ticket-grid").grid_cols(tickets).gap(rems(1));
    for (int i = 0; i < 3; ++i) ticket_grid.child(div().id("ticket-" + std::to_string(i)).h(px(40)));
    return AnyElement(
        div().flex_row().size_full().p(px(12)).gap(px(12))
            .child(div().id("rail").flex_col().h_full().flex_shrink_0().w(px(88)).items_center())
            .child(div().id("centre").relative().flex_col().flex_1().min_w(px(0)).h_full()
                       .child(div().id("header").w_full().h(px(128)).flex_shrink_0())
                       .child(div().id("items").flex_1().min_h(px(0)).w_full().overflow_y_scroll()
                                  .child(div().p_x(px(4)).pt(rems(0.25)).pb(px(24))
                                             .child(std::move(menu_grid)).child(std::move(ticket_grid)))))
            .child(div().id("panel").flex_col().h_full().flex_shrink_0().w(px(panel))));
  });
  EXPECT_FLOAT_EQ(bounds("centre").size.width, c.centre);
  EXPECT_FLOAT_EQ(bounds("panel").origin.x, c.window - 12 - (c.window < 1200 ? 340 : 400));
  auto distinct_x = [&](std::string_view prefix, int count) {
    std::set<float> xs;
    for (int i = 0; i < count; ++i) {
      BoundsF b = bounds(std::string(prefix) + std::to_string(i));
      if (b.origin.y == bounds(std::string(prefix) + "0").origin.y) xs.insert(b.origin.x);
      // Cells never spill out of the pane.
      EXPECT_LE(b.right(), bounds("centre").right() - 4 + 0.01f);
    }
    return static_cast<int>(xs.size());
  };
  EXPECT_EQ(distinct_x("item-", 7), c.menu_columns);
  EXPECT_EQ(distinct_x("ticket-", 3), std::min(3, c.ticket_columns));
  float cell = bounds("item-0").size.width;
  EXPECT_FLOAT_EQ(cell, (c.centre - 8 - 16 * static_cast<float>(c.menu_columns - 1)) / static_cast<float>(c.menu_columns));
}

INSTANTIATE_TEST_SUITE_P(Widths, MainFrameLayout,
                         ::testing::Values(FrameCase{1024, 548, 2, 1}, FrameCase{1068, 592, 3, 1},
                                           FrameCase{1100, 624, 3, 2}, FrameCase{1176, 700, 3, 2},
                                           FrameCase{1199, 723, 3, 2}, FrameCase{1200, 664, 3, 2},
                                           FrameCase{1236, 700, 3, 2}, FrameCase{1328, 792, 4, 2},
                                           FrameCase{1436, 900, 4, 2}));

}  // namespace
}  // namespace vexa::testing

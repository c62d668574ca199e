// Fitting as the layout's own work: a figure beside its label set at its size where it fits,
// smaller where its room is short, never below its least size, and under its label past that;
// its kept part never cut; a wrapping grid of equal columns that goes onto two rows. The headless
// text system sets every character 0.6 em wide.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "element_fixture.h"
#include "vexa/fit_text.h"

namespace vexa::testing {
namespace {

constexpr float full_size = 20;  // 12 px a character
constexpr float least_size = 12;  // 7.2 px a character
constexpr float line_ratio = 1.5f;
constexpr float gap = 10;

struct FitCase {
  const char* name;
  float width;        // of the row
  std::string figure;
  size_t kept;        // bytes of the figure never cut
  bool beside;        // the figure beside its label
  float size;         // the figure's text size
  bool whole;         // the figure shows all its characters
};

// "Due" is 36 px wide; the figure takes what the label and the gap leave it.
const FitCase fit_cases[] = {
    // 7 characters, 85 px with the rounding pixel at 20 px, 51.4 px at 12 px.
    {"Fits", 200, "1234.50", 7, true, 20, true},
    {"FitsExactly", 36 + gap + 85, "1234.50", 7, true, 20, true},
    {"Shrinks", 36 + gap + 60, "1234.50", 7, true, 14, true},
    {"ReachesItsLeastSize", 36 + gap + 52, "1234.50", 7, true, 12, true},
    {"MovesUnderItsLabel", 36 + gap + 44, "1234.50", 7, false, 20, true},
    {"MovesUnderAndShrinks", 70, "1234.50", 7, false, 16.25f, true},
    // 11 characters: at 12 px the kept figures and an ellipsis take 58.6 px; the code is cut.
    {"CutsOnlyWhatFollowsItsKeptPart", 60, "1234.50 EUR", 7, false, 12, false},
    {"ShowsItsCodeWhereThereIsRoom", 36 + gap + 133, "1234.50 EUR", 7, true, 20, true},
    // Whole at 12 px it needs 80.2 px: under its label rather than cut beside it.
    {"MovesUnderRatherThanCutItsCode", 36 + gap + 70, "1234.50 EUR", 7, false, 17.25f, true},
};

class FitTextLayout : public ElementTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitTextLayout, FitsShrinksReachesItsLeastSizeAndMovesUnder) {
  const FitCase& c = GetParam();
  open({400, 300}, [&](Window&, App&) {
    return AnyElement(div().flex_col().items_start().text_size(px(full_size)).child(
        beside_or_under(div().id("label").whitespace_nowrap().child("Due"),
                        div().id("figure").flex_1().text_right().child(fit_text(c.figure, least_size).keep(c.kept)))
            .id("row")
            .w(px(c.width))
            .gap(px(gap))));
  });
  const BoundsF label = bounds("label");
  const BoundsF figure = bounds("figure");
  const BoundsF row = bounds("row");
  if (c.beside) {
    EXPECT_FLOAT_EQ(figure.origin.y, label.origin.y) << "beside its label";
    EXPECT_FLOAT_EQ(figure.origin.x + figure.size.width, row.origin.x + c.width) << "at the row's end";
  } else {
    EXPECT_GE(figure.origin.y, label.origin.y + label.size.height) << "under its label";
    EXPECT_FLOAT_EQ(figure.size.width, c.width) << "on a line of its own";
  }
  EXPECT_LE(figure.origin.x + figure.size.width, row.origin.x + row.size.width + 0.01f) << "inside its row";
  // The figure keeps the line of its full size whatever size it is set at.
  EXPECT_FLOAT_EQ(figure.size.height, full_size * line_ratio);
  const auto texts = this->texts();
  const auto text = std::ranges::find_if(texts, [&](const ElementRecord& r) { return r.text == c.figure; });
  ASSERT_NE(text, texts.end());
  const float drawn = text->bounds.size.height / line_ratio;
  EXPECT_NEAR(drawn, c.size, 0.01f);
  EXPECT_GE(drawn, least_size) << "never below its least size";
  // Whole when its characters and the rounding pixel fit its box at the size drawn.
  const float needed = 0.6f * drawn * static_cast<float>(c.figure.size()) + fit_text_slack;
  EXPECT_EQ(needed <= figure.size.width + 0.01f, c.whole) << fmt::format("{} px needed in {}", needed, figure.size.width);
  if (!c.whole) {
    const float kept = 0.6f * drawn * static_cast<float>(c.kept + 1) + fit_text_slack;
    EXPECT_LE(kept, figure.size.width + 0.01f) << "the kept part and an ellipsis fit";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FitTextLayout, ::testing::ValuesIn(fit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The second child goes under the first only when either would have less than its least width:
// a first child that may be cut (min width 0, clipped) still keeps its content's least width.
TEST_F(ElementTest, BesideOrUnderKeepsEachChildsLeastWidth) {
  for (float width : {300.0f, 150.0f}) {
    SCOPED_TRACE(width);
    open({400, 300}, [&](Window&, App&) {
      return AnyElement(div().flex_col().items_start().text_size(px(20)).child(
          beside_or_under(div().id("name").flex_1().min_w(px(0)).child(div().min_w(px(100)).truncate().child("Grilled lamb shoulder")),
                          div().id("total").whitespace_nowrap().child("12.50"))
              .w(px(width))
              .gap(px(gap))));
    });
    // 100 + 10 + 60 = 170: beside in 300, under in 150.
    const bool beside = width >= 170;
    EXPECT_EQ(bounds("total").origin.y == bounds("name").origin.y, beside);
    EXPECT_FLOAT_EQ(bounds("name").size.width, beside ? width - gap - 60 : width);
  }
}

// A row's least width is its items' least widths: a chip whose text gives way down to its first six
// characters shrinks to make room, and no further.
TEST_F(ElementTest, ARowShrinksToItsItemsLeastWidths) {
  for (float width : {300.0f, 150.0f}) {
    SCOPED_TRACE(width);
    open({400, 300}, [&](Window&, App&) {
      return AnyElement(div().flex_col().items_start().text_size(px(least_size)).child(
          div().h_flex().w(px(width))
              .child(div().id("chip").h_flex().gap(px(4))
                         .child(div().w(px(12)).h(px(12)).flex_shrink_0())
                         .child(fit_text(std::string(60, 'M'), least_size).keep(6).gives_way()))
              .child(div().id("fixed").w(px(100)).h(px(10)).flex_shrink_0())));
    });
    // Its least: 12 + 4 + seven characters of 7.2 px (six and the ellipsis) + the rounding pixel.
    const float least = 12 + 4 + 7 * 7.2f + fit_text_slack;
    EXPECT_NEAR(bounds("chip").size.width, std::max(width - 100, least), 0.01f);
  }
}

// Equal columns that take two rows when the widest item's least width does not fit one column:
// four figures of 7 characters (51.4 px at their least size) in rows of 240 and 200 px.
TEST_F(ElementTest, AWrappingGridGoesOntoTwoRowsOfEqualColumns) {
  struct Row {
    float width;
    size_t columns;
  };
  for (const Row& r : {Row{240, 4}, Row{200, 2}, Row{100, 1}}) {
    SCOPED_TRACE(r.width);
    open({400, 300}, [&](Window&, App&) {
      Div grid = div().grid_cols_wrapping(4).gap(px(8)).w(px(r.width)).text_size(px(full_size));
      for (int i = 0; i < 4; ++i) grid.child(div().id(fmt::format("cell-{}", i)).child(fit_text("1234.50", least_size)));
      return AnyElement(div().flex_col().items_start().child(std::move(grid)));
    });
    const float column = (r.width - 8 * static_cast<float>(r.columns - 1)) / static_cast<float>(r.columns);
    for (int i = 0; i < 4; ++i) {
      const BoundsF cell = bounds(fmt::format("cell-{}", i));
      EXPECT_FLOAT_EQ(cell.size.width, column) << i;
      EXPECT_FLOAT_EQ(cell.origin.x, static_cast<float>(static_cast<size_t>(i) % r.columns) * (column + 8)) << i;
    }
    for (const ElementRecord& text : texts()) EXPECT_GE(text.bounds.size.height / line_ratio, least_size);
  }
}

}  // namespace
}  // namespace vexa::testing

// Fitting as the layout's own work: a figure beside its label set at its size where it fits,
// smaller where its room is short, never below its least size, and under its label past that;
// its kept part never cut; a wrapping grid of equal columns that goes onto two rows. The headless
// text system sets every character 0.6 em wide.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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

// No box around a figure is laid out narrower than its kept part needs, whatever the box's own
// minimum or the line it is on: the figure overflows its room rather than be cut, and its glyphs
// start where its box does. "1234.50" keeps all its 7 characters: 51.4 px at 12 px.
struct FloorCase {
  const char* name;
  std::function<Div(AnyElement figure)> room;  // the room, 40 px wide from x 20
  float edges = 0;                             // the box's padding and border across
};

const FloorCase floor_cases[] = {
    {"ParentWithMinWidthZeroInAFixedColumn",
     [](AnyElement figure) { return div().flex_col().w(px(40)).child(div().id("box").min_w(px(0)).text_right().child(std::move(figure))); }},
    {"ParentWithMinWidthZeroInAFixedRow",
     [](AnyElement figure) {
       return div().h_flex().w(px(40)).child(div().id("box").min_w(px(0)).text_right().child(std::move(figure)));
     }},
    {"ClippingParentInAFixedRow",
     [](AnyElement figure) {
       return div().h_flex().w(px(40)).child(div().id("box").overflow_hidden().text_right().child(std::move(figure)));
     }},
    {"OnItsOwnLineUnderItsLabel",
     [](AnyElement figure) {
       return beside_or_under(div().whitespace_nowrap().child("Due"), div().id("box").flex_1().text_right().child(std::move(figure)))
           .w(px(40));
     }},
    {"InAGridColumn",
     [](AnyElement figure) { return div().grid_cols(2).w(px(80)).child(div().id("box").text_right().child(std::move(figure))).child(div()); }},
    {"PaddedAndBorderedInAFixedRow",
     [](AnyElement figure) {
       return div().h_flex().w(px(40)).child(div().id("box").min_w(px(0)).p_x(px(6)).border_1().text_right().child(std::move(figure)));
     },
     2 * 6 + 2 * 1},
};

class FitTextFloor : public ElementTest, public ::testing::WithParamInterface<FloorCase> {};

TEST_P(FitTextFloor, AFigureIsNeverGivenLessThanItsKeptPart) {
  const FloorCase& c = GetParam();
  open({400, 300}, [&](Window&, App&) {
    return AnyElement(div().flex_col().items_start().pl(px(20)).text_size(px(least_size)).child(c.room(fit_text("1234.50", least_size))));
  });
  const float kept = 7 * 7.2f + fit_text_slack;
  const BoundsF box = bounds("box");
  EXPECT_GE(box.size.width + 0.01f, kept + c.edges) << "its box holds it within its padding and border";
  const auto texts = this->texts();
  const auto text = std::ranges::find_if(texts, [&](const ElementRecord& r) { return r.text == "1234.50"; });
  ASSERT_NE(text, texts.end());
  ASSERT_TRUE(text->ink.has_value());
  EXPECT_NEAR(text->ink->size.width, 7 * 7.2f, 0.01f) << "all its characters at its least size";
  EXPECT_GE(text->ink->origin.x + 0.01f, box.origin.x + c.edges / 2) << "its first glyph inside its box";
  EXPECT_LE(text->ink->origin.x + text->ink->size.width, box.origin.x + box.size.width - c.edges / 2 + 0.01f) << "its last too";
}

INSTANTIATE_TEST_SUITE_P(Cases, FitTextFloor, ::testing::ValuesIn(floor_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A text record says where its glyphs are set: aligned in its box, at the size drawn. "1234.50" at
// 20 px is 84 px wide, in a box of 200 px.
TEST_F(ElementTest, TextRecordsSayWhereTheirGlyphsAre) {
  struct Row {
    TextAlign align;
    bool fitted;
    float x;
  };
  for (const Row& r : {Row{TextAlign::left, false, 0}, Row{TextAlign::right, false, 116}, Row{TextAlign::center, false, 58},
                       Row{TextAlign::left, true, 0}, Row{TextAlign::right, true, 116}, Row{TextAlign::center, true, 58}}) {
    SCOPED_TRACE(fmt::format("align {}, fitted {}", static_cast<int>(r.align), r.fitted));
    open({400, 300}, [&](Window&, App&) {
      Div box = div().w(px(200)).overflow_hidden().text_size(px(full_size));
      if (r.align == TextAlign::right) box = std::move(box).text_right();
      if (r.align == TextAlign::center) box = std::move(box).text_center();
      if (r.fitted) return AnyElement(div().p(px(10)).child(std::move(box).child(fit_text("1234.50", least_size))));
      return AnyElement(div().p(px(10)).child(std::move(box).child("1234.50")));
    });
    const auto texts = this->texts();
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_TRUE(texts[0].ink.has_value());
    EXPECT_NEAR(texts[0].ink->origin.x, 10 + r.x, 0.01f);
    EXPECT_NEAR(texts[0].ink->size.width, 84, 0.01f);
    EXPECT_GE(texts[0].ink->origin.y, 10.0f);
    EXPECT_LE(texts[0].ink->origin.y + texts[0].ink->size.height, 10 + full_size * line_ratio + 0.01f);
    EXPECT_EQ(texts[0].clip, (BoundsF{{10, 10}, {200, full_size * line_ratio}})) << "the box clips it";
  }
}

// A text broken in two where one line cannot hold it: one text on one line while it fits, at its
// size or set smaller; two lines, broken before the total, once it does not fit at its least size;
// a line's code cut only after its figures. "8.00 EUR paid of 1234.50 EUR" is 28 characters:
// 336 px at 20 px, 201.6 px at 12 px; its lines take one size, the larger both fit.
TEST_F(ElementTest, APartPaymentIsOneTextWhereItFitsAndTwoLinesWhereItMustWrap) {
  const std::string text = "8.00 EUR paid of 1234.50 EUR";
  struct Row {
    float width;
    std::vector<std::string> lines;
    float size;
  };
  const Row rows[] = {
      {400, {text}, 20},
      {337, {text}, 20},
      {260, {text}, 15.25f},
      {203, {text}, 12},
      {200, {"8.00 EUR paid of", "1234.50 EUR"}, 20},
      {140, {"8.00 EUR paid of", "1234.50 EUR"}, 14.25f},
      {60, {"8.00 EUR paid of", "1234.50 EUR"}, 12},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.width);
    open({500, 300}, [&](Window&, App&) {
      return AnyElement(div().flex_col().items_start().text_size(px(full_size)).child(
          div().id("box").w(px(r.width)).child(fit_text(text, least_size).keep(4).or_two_lines(16, 7))));
    });
    std::vector<std::string> drawn;
    for (const ElementRecord& t : texts()) {
      drawn.push_back(t.text);
      EXPECT_NEAR(t.bounds.size.height / line_ratio, r.size, 0.01f) << t.text;
      ASSERT_TRUE(t.ink.has_value());
      // Whole, or its figures and an ellipsis (the 140 and 60 px boxes cut the codes).
      const float whole = 0.6f * r.size * static_cast<float>(t.text.size());
      if (t.ink->size.width + 0.01f < whole) {
        EXPECT_GE(t.ink->size.width, 0.6f * r.size * 5) << t.text;
      }
      EXPECT_LE(t.ink->origin.x + t.ink->size.width, bounds("box").origin.x + r.width + 0.01f) << "inside its box";
    }
    EXPECT_EQ(drawn, r.lines);
    EXPECT_NEAR(bounds("box").size.height, full_size * line_ratio * static_cast<float>(r.lines.size()), 0.01f);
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

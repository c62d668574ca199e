// Layout: flex sizing rules, the automatic minimum size, grids, absolute insets, and the till's
// width rules coming out of a frame shaped like its main screen.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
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

TEST_F(LayoutTest, ItemsSizedByTheirTextStopShrinkingAtTheirLongestWord) {
  // Three texts of about 307 px in a 200 px row: without a basis of their own they shrink only
  // to their longest word (96 px) and overflow the row.
  std::string words = "aaaaaaaaaa bbbbbbbbbb cccccccccc";
  open({400, 100}, [&](Window&, App&) {
    return AnyElement(div().flex_row().w(px(200))
                          .child(div().id("a").child(words))
                          .child(div().id("b").child(words))
                          .child(div().id("c").child(words)));
  });
  for (const char* id : {"a", "b", "c"}) EXPECT_NEAR(bounds(id).size.width, 96, 0.01) << id;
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

// ---- measurements per node ------------------------------------------------------------------------

// A leaf sized like a line of text: as wide as offered up to its natural width, one line taller
// for each time it has to wrap. It counts the times its measure runs; its key is what it is
// measured from. It tells the layout what text tells of its answers (blind to its height, laid out
// at the width it answers, as for its widest room in any wider one) unless it is made `silent`:
// then the layout must find every answer by asking.
struct CountingLeaf {
  LayoutNode node;
  int runs = 0;
  explicit CountingLeaf(float natural, float word = 20, bool silent = false) {
    node.measure_reads_height = silent;
    node.measure_same_in_wider_room = !silent;
    node.measure_key.emplace();
    add_to_key(*node.measure_key, natural);
    add_to_key(*node.measure_key, word);
    node.measure = [this, natural, word, silent](std::optional<float> kw, std::optional<float>, AvailableSpace aw,
                                                 AvailableSpace) -> SizeF {
      ++runs;
      float w = kw ? *kw
                   : aw.kind == AvailableSpace::Kind::min_content ? word
                   : aw.is_definite()                             ? std::clamp(aw.value, word, natural)
                                                                  : natural;
      node.measured_at_own_width = !silent;
      return {w, 16 * std::ceil(natural / std::max(w, 1.0f))};
    };
  }
};

void place_all(LayoutNode& n) {
  place_children(n);
  for (LayoutNode* c : n.children) place_all(*c);
}

void each_node(LayoutNode& n, const std::function<void(LayoutNode&)>& fn) {
  fn(n);
  for (LayoutNode* c : n.children) each_node(*c, fn);
}

// A tree shaped like a screen, made anew for each frame as elements make it: a window column of a
// header row, a body row of a side column and a list column of cards (each a row of a title
// column of two lines of text and a price), and a footer row.
struct ScreenTree {
  struct Options {
    float first_title = 120;        // natural width of the first card's first line
    float card_padding = 6;
    size_t cards = 6;
    float rem = default_rem_size;
    bool side_shown = true;
    Length footer_inset = relative(0.1);  // left padding of the footer's second box
    bool silent = false;                  // leaves tell the layout nothing of their answers
    // Variations of what a layout may answer without measuring: the price's padding and width
    // limit, the card title's width limits (px or percent) and shrinking, the side column wrapping
    // its lines within the body's height (as wide as its lines make it) or as wide as its content
    // with lines as wide as theirs, the cards' items as high as their own content, the cards as a
    // grid of two columns, the list's cards as wide as their content.
    float price_natural = 48;
    float price_padding = 0;
    Length price_max_w;
    Length title_max_w;
    Length title_min_w;
    bool side_wraps = false;
    bool side_items_start = false;  // the side column as wide as its content, its lines unstretched
    float side_first = 90;
    bool card_items_start = false;
    bool grid_list = false;
    bool list_items_start = false;
    float title_shrink = 1;
  };
  std::vector<std::unique_ptr<LayoutNode>> boxes;
  std::vector<std::unique_ptr<CountingLeaf>> leaves;
  std::vector<LayoutNode*> cards;
  LayoutNode* root = nullptr;
  LayoutNode* list = nullptr;
  LayoutNode* side = nullptr;

  explicit ScreenTree(const Options& o) {
    std::vector<LayoutNode*> card_nodes;
    for (size_t i = 0; i < o.cards; ++i) {
      float first = i == 0 ? o.first_title : 120 + 10.0f * static_cast<float>(i);
      LayoutNode* title = box(FlexDirection::column, {leaf(first, o), leaf(300, o)}, o);
      title->style.flex_grow = 1;
      title->style.flex_shrink = o.title_shrink;
      title->style.max_size.width = o.title_max_w;
      title->style.min_size.width = o.title_min_w;
      LayoutNode* price = leaf(o.price_natural, o);
      price->style.padding = Edges<Length>::all(px(o.price_padding));
      price->style.max_size.width = o.price_max_w;
      LayoutNode* card = box(FlexDirection::row, {title, price}, o);
      if (o.card_items_start) card->style.align_items = Align::start;
      card->style.padding = Edges<Length>::all(px(o.card_padding));
      cards.push_back(card);
    }
    list = box(FlexDirection::column, {}, o);
    list->children = cards;
    list->style.flex_grow = 1;
    if (o.grid_list) {
      list->style.display = Display::grid;
      list->style.grid_columns = 2;
    }
    if (o.list_items_start) list->style.align_items = Align::start;
    side = box(FlexDirection::column, {leaf(o.side_first, o), leaf(60, o), leaf(70, o)}, o);
    side->style.size.width = px(180);
    side->style.flex_shrink = 0;
    if (o.side_wraps || o.side_items_start) {
      side->style.size.width = Length{};
      side->style.flex_shrink = 1;
    }
    if (o.side_wraps) side->style.flex_wrap = FlexWrap::wrap;
    if (o.side_items_start) side->style.align_items = Align::start;
    if (!o.side_shown) side->style.display = Display::none;
    LayoutNode* body = box(FlexDirection::row, {side, list}, o);
    body->style.flex_grow = 1;
    if (o.side_wraps) body->style.min_size.height = px(0);
    LayoutNode* inset = box(FlexDirection::row, {leaf(40, o)}, o);
    inset->style.padding.left = o.footer_inset;
    root = box(FlexDirection::column,
               {box(FlexDirection::row, {leaf(200, o), leaf(80, o)}, o), body,
                box(FlexDirection::row, {leaf(150, o), inset}, o)},
               o);
    root->style.size.height = relative(1);
  }

  LayoutNode* box(FlexDirection direction, std::initializer_list<LayoutNode*> children, const Options& o) {
    boxes.push_back(std::make_unique<LayoutNode>());
    LayoutNode* n = boxes.back().get();
    n->rem = o.rem;
    n->style.display = Display::flex;
    n->style.flex_direction = direction;
    n->style.gap = {px(4), px(4)};
    n->style.padding = Edges<Length>::all(px(6));
    n->children = children;
    return n;
  }
  LayoutNode* leaf(float natural, const Options& o) {
    leaves.push_back(std::make_unique<CountingLeaf>(natural, 20, o.silent));
    return &leaves.back()->node;
  }

  // One frame: laid out in `size` and every subtree placed.
  void lay_out(SizeF size, LayoutMemory* memory) {
    if (memory) memory->start_frame();
    compute_layout(*root, size, memory);
    place_all(*root);
  }
  // Where every node went, in tree order.
  std::vector<BoundsF> placements() {
    std::vector<BoundsF> out;
    each_node(*root, [&](LayoutNode& n) { out.push_back({n.location, n.size}); });
    return out;
  }
  int measurements() {
    int total = 0;
    each_node(*root, [&](LayoutNode& n) { total += n.measurements; });
    return total;
  }
};

TEST(LayoutMeasurements, TextOfAScreenShapedTreeIsMeasuredAtMostTwiceAPass) {
  ScreenTree tree({});
  tree.lay_out({900, 600}, nullptr);
  // Text directly in a row, or stretched across a column of a given width, is measured once: a
  // row measures it for its widest and then gives it that width, which it was laid out at. Text
  // in a column inside a growing row twice: for its widest (the row's basis, which asks only
  // widths) and at its final width.
  for (auto& l : tree.leaves) {
    EXPECT_LE(l->runs, 2) << "a leaf " << l->node.size.width << " wide";
    EXPECT_EQ(l->node.measurements, l->runs);
  }
  LayoutNode* root = tree.root;
  for (LayoutNode* in_row : {root->children[0]->children[0], tree.cards[0]->children[1], tree.side->children[0]}) {
    EXPECT_EQ(in_row->measurements, 1) << "a leaf " << in_row->size.width << " wide";
  }
  each_node(*root, [](LayoutNode& n) { EXPECT_LE(n.measurements, LayoutNode::cache_capacity + 1); });
  // The layout itself: the list takes the rest of the body, each card's title the rest of it.
  EXPECT_FLOAT_EQ(tree.list->size.width, 900 - 12 - 12 - 180 - 4);
  EXPECT_FLOAT_EQ(tree.cards[0]->children[0]->size.width, tree.list->size.width - 12 - 12 - 4 - 48);
}

TEST(LayoutMemory, ANewTreeIsMeasuredAFewTimesANodeAndAnUnchangedTreeNotAgain) {
  // A frame measures a node of a new tree at most twice: for its content's widest (a growing
  // ancestor's basis: where no height reads into a width, only widths are worked out) and at the
  // width it finally gets. Rooms higher than its content share one measurement; a height given is
  // not asked again of a node whose width reads no height, nor of text the width it answered.
  static constexpr int rooms_a_frame = 2;
  LayoutMemory memory;
  ScreenTree first({});
  first.lay_out({900, 600}, &memory);
  each_node(*first.root, [](LayoutNode& n) {
    EXPECT_LE(n.measurements, rooms_a_frame) << "a node " << n.size.width << "×" << n.size.height;
  });
  for (LayoutNode* in_row : {first.root->children[0]->children[0], first.side->children[0]}) {
    EXPECT_EQ(in_row->measurements, 1) << "a leaf " << in_row->size.width << " wide";
  }
  for (auto& l : first.leaves) EXPECT_EQ(l->node.measurements, l->runs);
  std::vector<BoundsF> placed = first.placements();

  // The next frame makes the same tree anew: nothing is measured, everything lands where it did.
  ScreenTree second({});
  second.lay_out({900, 600}, &memory);
  EXPECT_EQ(second.measurements(), 0);
  for (auto& l : second.leaves) EXPECT_EQ(l->runs, 0);
  EXPECT_EQ(second.placements(), placed);

  // What a frame does not use is dropped at the start of the next.
  size_t kept = memory.size();
  ScreenTree smaller({.cards = 2});
  smaller.lay_out({900, 600}, &memory);
  memory.start_frame();
  EXPECT_LT(memory.size(), kept);
}

// A screen-shaped tree made with some options, laid out in a window of some size.
struct TreeCase {
  const char* what;
  ScreenTree::Options options;
  SizeF size{900, 600};
};

TEST(LayoutMemory, AChangeOfAnythingALayoutReadsIsLaidOutAnew) {
  // Each case changes one thing between two frames; the second frame must come out as a tree laid
  // out without any memory, and the change must show in it.
  TreeCase cases[] = {
      {"a leaf's text", {.first_title = 1400}},
      {"a box's style", {.card_padding = 20}},
      {"a child added", {.cards = 7}},
      {"the rem size", {.rem = 20, .footer_inset = rems(2)}},
      {"a box hidden", {.side_shown = false}},
      {"a length in percent", {.footer_inset = relative(0.25)}},
      {"the window's width", {}, {700, 600}},
      {"the window's height", {}, {900, 300}},
  };
  ScreenTree::Options base{.footer_inset = rems(2)};
  for (const TreeCase& c : cases) {
    ScreenTree::Options before = std::string_view(c.what) == "the rem size" ? base : ScreenTree::Options{};
    LayoutMemory memory;
    ScreenTree first(before);
    first.lay_out({900, 600}, &memory);
    ScreenTree second(c.options);
    second.lay_out(c.size, &memory);
    ScreenTree fresh(c.options);
    fresh.lay_out(c.size, nullptr);
    EXPECT_EQ(second.placements(), fresh.placements()) << c.what;
    EXPECT_NE(fresh.placements(), first.placements()) << c.what << " changes nothing";
    EXPECT_GT(second.measurements(), 0) << c.what;
  }
}

TEST(LayoutMeasurements, AnswersTakenWithoutMeasuringAreThoseMeasuringGives) {
  // Each tree is laid out by leaves that tell what they know of their answers, so that the layout
  // answers questions asked again in other words without measuring, and by silent leaves, which it
  // must ask every question: every node lands in the same place, to the last bit, in a first frame
  // and in a second one of another size with the first one's memory.
  TreeCase cases[] = {
      {"the screen", {}},
      {"a narrow window: cards shrink, their text wraps", {}, {420, 600}},
      {"a low window: columns shrink", {}, {900, 150}},
      {"padding on a leaf, its width rounded", {.price_natural = 54, .price_padding = 5.1f, .card_items_start = true}},
      {"a leaf with a maximum width", {.price_max_w = px(10), .card_items_start = true}, {600, 600}},
      {"a leaf with a maximum in percent", {.price_max_w = relative(0.02f), .card_items_start = true}, {700, 600}},
      {"leaves offered a room, wider and narrower than they are",
       {.side_items_start = true, .side_first = 250},
       {600, 600}},
      {"a title with a maximum width", {.title_max_w = px(90)}},
      {"a title with a maximum in percent", {.title_max_w = relative(0.3f)}},
      {"a title with a minimum width", {.title_min_w = px(250)}, {500, 600}},
      {"titles that do not shrink", {.title_shrink = 0}, {420, 600}},
      {"a column wrapping its lines by height", {.side_wraps = true}, {900, 150}},
      {"cards in a grid", {.grid_list = true}, {700, 600}},
      {"cards as wide as their content", {.list_items_start = true}},
      {"another rem", {.rem = 20, .footer_inset = rems(2)}},
  };
  for (const TreeCase& c : cases) {
    ScreenTree::Options silent = c.options;
    silent.silent = true;
    SizeF next{c.size.width * 0.7f, c.size.height + 40};
    for (bool with_memory : {false, true}) {
      LayoutMemory told_memory, asked_memory;
      ScreenTree told(c.options), asked(silent);
      told.lay_out(c.size, with_memory ? &told_memory : nullptr);
      asked.lay_out(c.size, with_memory ? &asked_memory : nullptr);
      EXPECT_EQ(told.placements(), asked.placements()) << c.what << (with_memory ? ", with memory" : "");
      EXPECT_LT(told.measurements(), asked.measurements()) << c.what;
      if (!with_memory) continue;
      ScreenTree told_next(c.options), asked_next(silent);
      told_next.lay_out(next, &told_memory);
      asked_next.lay_out(next, &asked_memory);
      EXPECT_EQ(told_next.placements(), asked_next.placements()) << c.what << ", next frame";
    }
  }
  // The wrapping column is as wide as its two lines side by side: its width follows its height.
  ScreenTree wrapping({.side_wraps = true});
  wrapping.lay_out({900, 150}, nullptr);
  EXPECT_FLOAT_EQ(wrapping.side->size.width, 6 + 90 + 4 + 70 + 6);
}

TEST(LayoutMemory, AWidthWorkedOutAloneIsNeverTakenForAWholeAnswer) {
  // A row of text is asked only its width in one frame (a row's basis), and its whole size in the
  // next with the same room (the first item of a column that wraps its lines within 20 px): it
  // must answer its height too, not the width alone kept from the first frame, or the column
  // would take its two items for one line.
  struct Tree {
    CountingLeaf text{120}, other{100};
    LayoutNode row, column, root;
    explicit Tree(bool in_column) {
      row.style.display = Display::flex;
      row.children = {&text.node};
      root.style.display = Display::flex;
      root.children = {&row};
      if (in_column) {
        column.style.display = Display::flex;
        column.style.flex_direction = FlexDirection::column;
        column.style.flex_wrap = FlexWrap::wrap;
        column.children = {&row, &other.node};
        root.children = {&column};
      }
    }
    void lay_out(LayoutMemory* memory) {
      if (memory) memory->start_frame();
      compute_layout(root, {400, 20}, memory);
      place_all(root);
    }
  };
  LayoutMemory memory;
  Tree first(false), second(true), fresh(true);
  first.lay_out(&memory);
  second.lay_out(&memory);
  fresh.lay_out(nullptr);
  EXPECT_FLOAT_EQ(fresh.column.size.width, 120 + 100);
  EXPECT_EQ(second.column.size, fresh.column.size);
  EXPECT_EQ(second.row.size, (SizeF{120, 16}));
}

TEST(LayoutMeasurements, AnswersFollowEveryChangeOfTheRoomOffered) {
  // The same leaf, measured within one pass under different rooms: a kept answer is only reused
  // for the room it was measured for (and, for a leaf blind to its height, for any height).
  struct Case {
    const char* what;
    bool reads_height;
    AvailableSpace first_w, first_h, second_w, second_h;
    bool same_answer;
  };
  Case cases[] = {
      {"another width", false, AvailableSpace::definite(100), AvailableSpace::definite(50),
       AvailableSpace::definite(60), AvailableSpace::definite(50), false},
      {"min-content after max-content", false, AvailableSpace::max_content(), AvailableSpace::max_content(),
       AvailableSpace::min_content(), AvailableSpace::max_content(), false},
      {"another height, blind to it", false, AvailableSpace::definite(100), AvailableSpace::definite(50),
       AvailableSpace::definite(100), AvailableSpace::definite(10), true},
      {"another height, reading it", true, AvailableSpace::definite(100), AvailableSpace::definite(50),
       AvailableSpace::definite(100), AvailableSpace::definite(10), false},
  };
  for (const Case& c : cases) {
    LayoutNode n;
    n.measure_reads_height = c.reads_height;
    int runs = 0;
    n.measure = [&](std::optional<float>, std::optional<float>, AvailableSpace aw, AvailableSpace ah) -> SizeF {
      ++runs;
      float h = c.reads_height && ah.is_definite() ? ah.value : 16;
      return {aw.is_definite() ? aw.value : (aw.kind == AvailableSpace::Kind::min_content ? 5.0f : 500.0f), h};
    };
    SizeF first = measure_node(n, std::nullopt, std::nullopt, c.first_w, c.first_h);
    SizeF second = measure_node(n, std::nullopt, std::nullopt, c.second_w, c.second_h);
    EXPECT_EQ(runs, c.same_answer ? 1 : 2) << c.what;
    if (!c.same_answer) {
      EXPECT_NE(first, second) << c.what;
    }
    SizeF again = measure_node(n, std::nullopt, std::nullopt, c.first_w, c.first_h);
    EXPECT_EQ(again, first) << c.what;
  }
}

TEST(LayoutMeasurements, ALeafIsAskedAgainUnlessItSaidItsAnswerHolds) {
  // A leaf 120 wide at its widest, a line more for each time it wraps, is measured for its widest
  // room, then asked again in other words: given that width back, or offered a wider room. Only
  // what the leaf said of its answers spares it the second measurement.
  struct Case {
    const char* what;
    bool at_own_width, same_in_wider_room;
    std::optional<float> known_w;
    AvailableSpace room;
    int runs;
  };
  Case cases[] = {
      {"its width given back, said", true, false, 120.0f, AvailableSpace::definite(120), 1},
      {"its width given back, not said", false, true, 120.0f, AvailableSpace::definite(120), 2},
      {"another width given", true, true, 100.0f, AvailableSpace::definite(100), 2},
      {"a wider room, said", false, true, std::nullopt, AvailableSpace::definite(200), 1},
      {"a wider room, not said", true, false, std::nullopt, AvailableSpace::definite(200), 2},
      {"a narrower room", true, true, std::nullopt, AvailableSpace::definite(100), 2},
  };
  for (const Case& c : cases) {
    int runs = 0;
    auto leaf = [&](LayoutNode& n) {
      n.measure_reads_height = false;
      n.measure_same_in_wider_room = c.same_in_wider_room;
      n.measure = [&](std::optional<float> kw, std::optional<float>, AvailableSpace aw, AvailableSpace) -> SizeF {
        ++runs;
        float w = kw ? *kw : aw.is_definite() ? std::min(aw.value, 120.0f) : 120.0f;
        n.measured_at_own_width = c.at_own_width;
        return {w, 16 * std::ceil(120 / w)};
      };
    };
    LayoutNode n, fresh;
    leaf(n);
    leaf(fresh);
    measure_node(n, std::nullopt, std::nullopt, AvailableSpace::max_content(), AvailableSpace::max_content());
    SizeF again = measure_node(n, c.known_w, std::nullopt, c.room, AvailableSpace::max_content());
    EXPECT_EQ(runs, c.runs) << c.what;
    EXPECT_EQ(again, measure_node(fresh, c.known_w, std::nullopt, c.room, AvailableSpace::max_content())) << c.what;
  }
}

TEST(LayoutMeasurements, AColumnMeasuredInALowerRoomShrinksAgain) {
  // A column of a 100 px tall shrinkable item answers 100 wherever that fits; offered less, it
  // must shrink the item and answer the room, not the answer kept from the taller room.
  LayoutNode item;
  item.measure_reads_height = false;
  item.measure = [](std::optional<float>, std::optional<float>, AvailableSpace, AvailableSpace) -> SizeF {
    return {40, 100};
  };
  item.style.min_size.height = px(0);
  LayoutNode column;
  column.style.display = Display::flex;
  column.style.flex_direction = FlexDirection::column;
  column.style.padding = Edges<Length>::all(px(5));
  column.children = {&item};
  auto height_in = [&](float room) {
    return measure_node(column, 200.0f, std::nullopt, AvailableSpace::definite(200), AvailableSpace::definite(room)).height;
  };
  struct Case {
    float room, want;
  };
  for (Case c : {Case{300, 110}, Case{110, 110}, Case{500, 110}, Case{60, 60}, Case{400, 110}, Case{80, 80}}) {
    EXPECT_FLOAT_EQ(height_in(c.room), c.want) << "room " << c.room;
  }
  EXPECT_LE(column.measurements, 4) << "rooms where it fits share one measurement";
}

}  // namespace
}  // namespace vexa::testing

// Keyboard navigation: Tab through a virtualised grid, rows it has not built included; the focus
// kept by element id while its element is scrolled out of view; two keys before one frame; a group
// of choices as one stop with the arrows, Home and End inside it; the ring drawn whole at a scroll
// container's edge.
#include "element_fixture.h"

#include <functional>
#include <map>
#include <optional>

#include "vexa/accessibility_tree.h"
#include "vexa/uniform_grid.h"

namespace vexa::testing {
namespace {

using Role = AccessibilityRole;

// The list's view, in window coordinates: 100 px high below a button 20 px high.
constexpr float list_top = 20;
constexpr float list_height = 100;

class KeyboardTest : public ElementTest {
 protected:
  ScrollHandle scroll;
  std::vector<int> presses;

  void listen() {
    ASSERT_TRUE(test.platform_window(window)->simulate_accessibility_client());
    test.run_until_parked();
  }
  // The automation id of the focused node; "" for the window's own.
  std::string focused_id() {
    const AccessibilityTree& tree = test.platform_window(window)->accessibility_tree();
    const AccessibilityNode* n = tree.node(tree.focus());
    return n ? n->automation_id : "(none)";
  }
  // The rings drawn in the last frame.
  std::vector<const Quad*> rings() {
    std::vector<const Quad*> out;
    const Window& w = *test.window(window);
    for (const Quad& q : w.rendered_scene().quads) {
      if (q.border_color == w.focus_ring_color() && q.border_widths.top == focus_ring_width) out.push_back(&q);
    }
    return out;
  }
  // Keys pressed before a frame is drawn between them.
  void keys_in_one_frame(std::initializer_list<const char*> keys) {
    for (const char* key : keys) test.platform_window(window)->simulate_input(KeyDownEvent{*Keystroke::parse(key), false, false});
    test.run_until_parked();
  }
  static Div button(std::string id, float height, std::function<void()> pressed = [] {}) {
    return div().id(id).h(px(height)).flex_shrink_0().accessible(Role::button).on_click(
        [pressed = std::move(pressed)](const ClickEvent&, Window&, App&) { pressed(); }).child(std::move(id));
  }
  static AnyElement fields_around_a_grid(std::map<std::string, std::string>& texts, int& system_keys, std::function<void()> after);
  bool cells_disabled = false;
  bool with_buttons_around = true;
  std::map<std::string, int> around_presses;  // of "before" and "after"
  // Which cells hold an enabled button (all unless `cells_disabled`), and whether the grid is told.
  std::function<bool(size_t)> cell_enabled;
  bool grid_tells_stops = false;
  bool grid_tells_keys = true;  // each cell's key: its label
  bool after_shown = true;
  std::function<void()> after_pressed = [] {};
  // What each cell is called, by index: "press-{label}" (its index unless set).
  std::vector<size_t> labels;
  std::vector<std::string> column_ids;  // buttons in a column, outside any grid

  // "before", a list 100 px high holding a grid of `count` cells 40 px high in `columns` columns,
  // each a button "press-i" 20 px high at its top, then "after".
  void open_grid(size_t count, uint16_t columns) {
    presses.assign(count, 0);
    labels.resize(count);
    for (size_t i = 0; i < count; ++i) labels[i] = i;
    open({300, 300}, [this, columns](Window&, App&) {
      auto enabled = [this](size_t i) { return !cells_disabled && (!cell_enabled || cell_enabled(i)); };
      auto cell = [this, enabled](size_t i, Window&, App&) {
        const size_t label = labels[i];
        std::string n = std::to_string(label);
        return AnyElement(div().id("cell-" + n).size_full().child(
            button("press-" + n, 20, [this, label] { ++presses[label]; }).disabled(!enabled(i))));
      };
      UniformGrid grid = uniform_grid("grid", labels.size(), cell).columns(columns).item_height(px(40));
      if (grid_tells_stops) std::move(grid).item_holds_stop(enabled);
      if (grid_tells_keys) std::move(grid).item_key([this](size_t i) { return uint64_t{labels[i]}; });
      Div all = div()
                    .flex_col()
                    .size_full()
                    .child(button("before", list_top, [this] { ++around_presses["before"]; }).disabled(!with_buttons_around))
                    .child(div().id("list").h(px(list_height)).flex_shrink_0().flex_col().overflow_y_scroll()
                               .track_scroll(scroll)
                               .child(std::move(grid)));
      if (after_shown) {
        all.child(button("after", 20, [this] {
                    ++around_presses["after"];
                    after_pressed();
                  }).disabled(!with_buttons_around));
      }
      return AnyElement(std::move(all));
    });
    listen();
  }
  // The focused element lies in the list's view, with the one ring round it.
  void expect_in_view(const std::string& id, const std::string& when) {
    auto e = test.find_element(window, id);
    ASSERT_TRUE(e.has_value()) << id << " is not built, " << when;
    EXPECT_GE(e->bounds.top(), list_top) << id << ", " << when;
    EXPECT_LE(e->bounds.bottom(), list_top + list_height) << id << ", " << when;
    ASSERT_EQ(rings().size(), 1u) << when;
    EXPECT_EQ(rings()[0]->bounds.origin.y, e->bounds.top() - focus_ring_outset) << "round " << id << ", " << when;
    // A cell's button brings its whole cell into view.
    if (id.starts_with("press-")) {
      const std::string cell = "cell-" + id.substr(6);
      auto c = test.find_element(window, cell);
      ASSERT_TRUE(c.has_value()) << cell << ", " << when;
      EXPECT_GE(c->bounds.top(), list_top) << cell << ", " << when;
      EXPECT_LE(c->bounds.bottom(), list_top + list_height) << cell << ", " << when;
    }
  }
};

// ---- a virtualised grid -------------------------------------------------------------------------------

TEST_F(KeyboardTest, TabReachesEveryCellOfAVirtualisedGridDownAndUp) {
  struct Case {
    const char* grid;
    size_t count;
    uint16_t columns;
  };
  // At most three of the rows are in view at a time; the grid builds no others.
  const Case cases[] = {
      {"six rows", 12, 2},
      {"a last row left short", 7, 3},
      {"one row", 2, 2},
      {"one cell", 1, 3},
      {"empty", 0, 2},
  };
  for (const Case& c : cases) {
    open_grid(c.count, c.columns);
    test.press_keys(window, "tab");
    ASSERT_EQ(focused_id(), "before") << c.grid;
    for (size_t i = 0; i < c.count; ++i) {
      test.press_keys(window, "tab");
      const std::string id = "press-" + std::to_string(i);
      ASSERT_EQ(focused_id(), id) << c.grid << ", down";
      expect_in_view(id, std::string(c.grid) + ", down");
    }
    test.press_keys(window, "tab");
    EXPECT_EQ(focused_id(), "after") << c.grid << ": from the grid's last cell to what follows it";
    for (size_t i = c.count; i-- > 0;) {
      test.press_keys(window, "shift-tab");
      const std::string id = "press-" + std::to_string(i);
      ASSERT_EQ(focused_id(), id) << c.grid << ", up";
      expect_in_view(id, std::string(c.grid) + ", up");
    }
    test.press_keys(window, "shift-tab");
    EXPECT_EQ(focused_id(), "before") << c.grid << ": from the grid's first cell to what precedes it";
  }
}

TEST_F(KeyboardTest, TabIntoAGridScrolledToItsMiddleStartsAtItsFirstCell) {
  open_grid(12, 2);
  scroll.set_offset_y(100);
  redraw();
  EXPECT_FALSE(test.find_element(window, "press-0").has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"tab", "before"}, {"tab", "press-0"}, {"shift-tab", "before"}, {"shift-tab", "after"}, {"shift-tab", "press-11"}};
  for (const auto& [keys, focused] : cases) {
    test.press_keys(window, keys);
    ASSERT_EQ(focused_id(), focused) << "after " << keys;
    if (std::string_view(focused).starts_with("press")) expect_in_view(focused, keys);
  }
}

TEST_F(KeyboardTest, AGridWithoutStopsIsPassedOverAndAloneEndsTheWalk) {
  cells_disabled = true;
  open_grid(12, 2);
  test.press_keys(window, "tab tab");
  EXPECT_EQ(focused_id(), "after") << "through rows built one after the other";
  test.press_keys(window, "shift-tab");
  EXPECT_EQ(focused_id(), "before");

  with_buttons_around = false;
  open_grid(12, 2);
  test.press_keys(window, "tab");
  EXPECT_EQ(focused_id(), "") << "nothing to land on";
  EXPECT_FALSE(test.window(window)->is_dirty()) << "the walk ended";
}

TEST_F(KeyboardTest, TabAcrossRowsWithoutAStopLandsInTheNextFrameWhenTheGridTellsItsStops) {
  grid_tells_stops = true;
  struct Case {
    const char* what;
    std::vector<size_t> with_stop;  // the cells whose button is enabled
    const char* from;               // reached by Tab from the start
    const char* key;
    const char* lands;
  };
  const Case cases[] = {
      {"down past them all", {}, "before", "tab", "after"},
      {"up past them all", {}, "after", "shift-tab", "before"},
      {"down to the last", {299}, "before", "tab", "press-299"},
      {"up to the first", {0}, "after", "shift-tab", "press-0"},
      {"down from a cell", {1, 298}, "press-1", "tab", "press-298"},
      {"up from a cell", {1, 298}, "press-298", "shift-tab", "press-1"},
      {"down past a built row without a stop", {150}, "before", "tab", "press-150"},
  };
  for (const Case& c : cases) {
    cell_enabled = [&c](size_t i) { return std::ranges::find(c.with_stop, i) != c.with_stop.end(); };
    open_grid(300, 1);
    for (int i = 0; i < 4 && focused_id() != c.from; ++i) test.press_keys(window, c.key == std::string_view("tab") ? "tab" : "shift-tab");
    ASSERT_EQ(focused_id(), c.from) << c.what;
    const uint64_t frames = test.window(window)->frame_count();
    test.platform_window(window)->simulate_input(KeyDownEvent{*Keystroke::parse(c.key), false, false});
    test.platform_window(window)->simulate_frame();
    EXPECT_EQ(test.window(window)->frame_count(), frames + 1) << c.what;
    EXPECT_EQ(focused_id(), c.lands) << c.what << ": not landed in the frame after the key";
    test.run_until_parked();
    EXPECT_LE(test.window(window)->frame_count(), frames + 2) << c.what << ": a frame to show it scrolled into view";
    EXPECT_EQ(focused_id(), c.lands) << c.what;
    if (std::string_view(c.lands).starts_with("press")) expect_in_view(c.lands, c.what);
  }
}

TEST_F(KeyboardTest, ARemovedStopGivesTheFocusToTheOneInItsPlaceAtOnce) {
  // A cell of twelve in two columns, or a button of five in a column, goes while focused: the stop
  // that slid into its place has the focus in the next frame, ring and all, else the one before it
  // when none follows; keys go on from there.
  struct Case {
    const char* what;
    bool grid;
    size_t gone;
    const char* in_place;
    const char* key;
    const char* then;
    bool disabled = false;  // the cell stays, its button held back
  };
  const Case cases[] = {
      {"a cell", true, 5, "press-6", "tab", "press-7"},
      {"a cell's button held back, the cell kept", true, 5, "press-6", "shift-tab", "press-4", true},
      {"a cell, Shift+Tab", true, 5, "press-6", "shift-tab", "press-4"},
      {"the last cell", true, 11, "press-10", "tab", "after"},
      {"a button", false, 2, "b3", "tab", "b4"},
      {"a button, Shift+Tab", false, 2, "b3", "shift-tab", "b1"},
      {"the last button", false, 4, "b3", "shift-tab", "b2"},
  };
  for (const Case& c : cases) {
    const std::string gone = (c.grid ? "press-" : "b") + std::to_string(c.gone);
    if (c.grid) {
      open_grid(12, 2);
    } else {
      column_ids = {"b0", "b1", "b2", "b3", "b4"};
      open({300, 300}, [this](Window&, App&) {
        Div column = div().flex_col().size_full();
        for (const std::string& id : column_ids) column.child(button(id, 20));
        return AnyElement(std::move(column));
      });
      listen();
    }
    for (int i = 0; i < 14 && focused_id() != gone; ++i) test.press_keys(window, "tab");
    ASSERT_EQ(focused_id(), gone) << c.what;
    if (c.disabled) {
      cell_enabled = [&c](size_t i) { return i != c.gone; };
    } else if (c.grid) {
      labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(c.gone));
    } else {
      column_ids.erase(column_ids.begin() + static_cast<std::ptrdiff_t>(c.gone));
    }
    redraw();
    EXPECT_EQ(focused_id(), c.in_place) << c.what << ": the automation focus";
    if (c.grid) {
      expect_in_view(c.in_place, c.what);
    } else {
      ASSERT_EQ(rings().size(), 1u) << c.what;
      EXPECT_EQ(rings()[0]->bounds.origin.y, bounds(c.in_place).top() - focus_ring_outset) << c.what;
    }
    test.press_keys(window, c.key);
    EXPECT_EQ(focused_id(), c.then) << c.what << ", then " << c.key;
    cell_enabled = nullptr;
  }
}

TEST_F(KeyboardTest, TabReachesEveryStopOfAPlainScrollAreaAndBringsItIntoView) {
  // Twenty buttons 20 px high in a list 100 px high, each followed by text as high as the list:
  // the next lies far out of view.
  open({300, 300}, [this](Window&, App&) {
    Div list = div().id("list").h(px(list_height)).flex_shrink_0().flex_col().overflow_y_scroll().track_scroll(scroll);
    for (int i = 0; i < 20; ++i) {
      list.child(button("row-" + std::to_string(i), 20)).child(div().h(px(list_height)).flex_shrink_0().child("Text"));
    }
    return AnyElement(div().flex_col().size_full().child(button("before", list_top)).child(std::move(list)).child(button("after", 20)));
  });
  listen();
  test.press_keys(window, "tab");
  for (int i = 0; i < 20; ++i) {
    test.press_keys(window, "tab");
    const std::string id = "row-" + std::to_string(i);
    ASSERT_EQ(focused_id(), id) << "down";
    expect_in_view(id, "down");
  }
  test.press_keys(window, "tab");
  EXPECT_EQ(focused_id(), "after");
  for (int i = 20; i-- > 0;) {
    test.press_keys(window, "shift-tab");
    const std::string id = "row-" + std::to_string(i);
    ASSERT_EQ(focused_id(), id) << "up";
    expect_in_view(id, "up");
  }
}

TEST_F(KeyboardTest, AVirtualisedListTellsAClientHowManyItemsItHoldsAndEachItemsPlace) {
  open({300, 300}, [](Window&, App&) {
    auto item = [](size_t i, Window&, App&) {
      return AnyElement(div().id("item-" + std::to_string(i)).size_full().accessible(Role::list_item).child("Item " + std::to_string(i)));
    };
    return AnyElement(div().id("list").h(px(list_height)).flex_col().overflow_y_scroll().accessible(Role::list).child(
        uniform_grid("grid", 300, item).item_height(px(40))));
  });
  listen();
  const AccessibilityTree& tree = test.platform_window(window)->accessibility_tree();
  const AccessibilityNode* list = tree.find_automation_id("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->item_count, 300u) << "of which three are built";
  for (uint64_t i : {0u, 2u}) {
    const AccessibilityNode* n = tree.find_automation_id("item-" + std::to_string(i));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->position_in_list, i + 1);
    EXPECT_EQ(n->item_count, 300u);
  }
}

// ---- focus by the element's id ------------------------------------------------------------------------

TEST_F(KeyboardTest, TheFocusSurvivesItsCellScrolledOutOfViewAndBack) {
  open_grid(12, 2);
  test.press_keys(window, "tab tab tab tab");
  ASSERT_EQ(focused_id(), "press-2");
  ASSERT_FLOAT_EQ(scroll.offset_y(), 0);

  scroll.set_offset_y(140);  // rows 3 to 5
  redraw();
  EXPECT_LE(bounds("press-2").bottom(), list_top) << "out of the list's view";
  EXPECT_TRUE(rings().empty()) << "no ring round what is not drawn";
  EXPECT_EQ(focused_id(), "press-2") << "kept while out of view";

  scroll.set_offset_y(0);
  redraw();
  EXPECT_EQ(rings().size(), 1u) << "the ring comes back with the cell";
  test.press_keys(window, "enter");
  EXPECT_EQ(presses[2], 1) << "Enter presses the cell that kept the focus";
  test.press_keys(window, "space");
  EXPECT_EQ(presses[2], 2);

  // Out of view again, Tab goes on from it rather than from the grid's start.
  scroll.set_offset_y(140);
  redraw();
  test.press_keys(window, "tab");
  EXPECT_EQ(focused_id(), "press-3");
  expect_in_view("press-3", "from a cell out of view");
  scroll.set_offset_y(140);
  redraw();
  test.press_keys(window, "shift-tab shift-tab");
  EXPECT_EQ(focused_id(), "press-1");
  expect_in_view("press-1", "back from a cell out of view");
}

// ---- two keys before a frame ----------------------------------------------------------------------------

TEST_F(KeyboardTest, ASecondKeyBeforeTheFrameMovesOnFromWhereTheFirstLeftTheFocus) {
  open_grid(8, 1);  // rows of 40 px, two and a half in view
  test.press_keys(window, "tab tab");
  ASSERT_EQ(focused_id(), "press-0");
  struct Case {
    std::initializer_list<const char*> keys;
    const char* focused;
  };
  const Case cases[] = {
      {{"tab", "tab"}, "press-2"},              // the second from press-1, not from press-0 again
      {{"tab", "shift-tab"}, "press-2"},        // scrolled for press-3, then back
      {{"tab", "tab", "tab"}, "press-5"},
      {{"shift-tab", "shift-tab"}, "press-3"},  // up with the offset the first left
      {{"shift-tab", "shift-tab", "shift-tab"}, "press-0"},
      {{"tab", "enter"}, "press-1"},            // Enter presses where Tab went
  };
  for (const Case& c : cases) {
    keys_in_one_frame(c.keys);
    ASSERT_EQ(focused_id(), c.focused);
    expect_in_view(c.focused, std::string("two keys to ") + c.focused);
  }
  EXPECT_EQ(presses[1], 1);
  EXPECT_EQ(presses[0], 0);
}

TEST_F(KeyboardTest, KeysTypedWhileANavigationWaitsActInOrderWhereItLeftTheFocus) {
  // Tab from "before" crosses rows without a stop: it settles on "after" frames later.
  cells_disabled = true;
  open_grid(12, 2);
  struct Case {
    std::initializer_list<const char*> keys;
    const char* focused;
    int before, after;  // presses
  };
  const Case cases[] = {
      {{"tab", "enter"}, "after", 0, 1},
      {{"tab", "space", "shift-tab"}, "before", 0, 1},  // Shift+Tab from "after", where Tab left it
      {{"tab", "shift-tab", "enter"}, "before", 1, 0},
      {{"tab", "tab"}, "before", 0, 0},  // the second from "after", round the end
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 3 && focused_id() != "before"; ++i) test.press_keys(window, "tab");
    ASSERT_EQ(focused_id(), "before");
    around_presses.clear();
    const uint64_t frames = test.window(window)->frame_count();
    for (const char* key : c.keys) test.platform_window(window)->simulate_input(KeyDownEvent{*Keystroke::parse(key), false, false});
    EXPECT_EQ(test.window(window)->frame_count(), frames) << "a frame drawn inside the dispatch of a key";
    test.run_until_parked();
    EXPECT_EQ(focused_id(), c.focused) << c.keys.size() << " keys ending " << *(c.keys.end() - 1);
    EXPECT_EQ(around_presses["before"], c.before) << c.keys.size() << " keys ending " << *(c.keys.end() - 1);
    EXPECT_EQ(around_presses["after"], c.after) << c.keys.size() << " keys ending " << *(c.keys.end() - 1);
  }
}

// A field 20 px high: a stop that takes typed text into `texts[id]`, and counts the Alt keys and F10
// that reach it while focused.
class Field final : public Element {
 public:
  Field(std::string id, std::map<std::string, std::string>& texts, int& system_keys)
      : id_(std::move(id)), texts_(texts), system_keys_(system_keys) {}
  SizeF layout(SizeF available, Window&, App&) override { return {available.width, 20}; }
  void prepaint(PointF origin, Window& w, App&) override {
    bounds_ = {origin, {100, 20}};
    w.focus_unit().add_stop(focus_id_of(id_), id_, bounds_);
  }
  void paint(Window& w, App&) override {
    w.handle_input(FocusHandle(focus_id_of(id_)), std::make_shared<Handler>(texts_, id_));
    w.on_key_event(focus_id_of(id_), [&keys = system_keys_, &texts = texts_, id = id_](const PlatformInput& e, DispatchPhase, Window&, App&) {
      const auto* down = std::get_if<KeyDownEvent>(&e);
      if (!down || !(down->keystroke.modifiers.alt || down->keystroke.key == "f10")) return;
      ++keys;
      texts[id] += "+alt";  // where it came among the text typed
    });
  }

 private:
  struct Handler final : InputHandler {
    Handler(std::map<std::string, std::string>& t, std::string i) : texts(t), id(std::move(i)) {}
    std::map<std::string, std::string>& texts;
    std::string id;
    std::optional<Utf16Range> selected_text_range(Window&, App&) override { return std::nullopt; }
    std::optional<Utf16Range> marked_text_range(Window&, App&) override { return std::nullopt; }
    std::optional<BoundsF> bounds_for_range(Utf16Range, Window&, App&) override { return std::nullopt; }
    void replace_text_in_range(std::optional<Utf16Range>, std::string_view text, Window&, App&) override { texts[id] += text; }
    void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view text, std::optional<Utf16Range>,
                                        Window&, App&) override {
      texts[id] += "[" + std::string(text) + "]";
    }
    void unmark_text(Window&, App&) override {}
  };
  std::string id_;
  std::map<std::string, std::string>& texts_;
  int& system_keys_;
  BoundsF bounds_;
};

// "search", a grid of twelve cells without a stop (a row a frame for Tab to cross), "note" and the
// button "after".
AnyElement KeyboardTest::fields_around_a_grid(std::map<std::string, std::string>& texts, int& system_keys,
                                              std::function<void()> after) {
  auto cell = [](size_t i, Window&, App&) {
    return AnyElement(div().id("cell-" + std::to_string(i)).size_full().child(button("press-" + std::to_string(i), 20).disabled(true)));
  };
  return AnyElement(div()
                        .flex_col()
                        .size_full()
                        .child(Field("search", texts, system_keys))
                        .child(div().id("list").h(px(list_height)).flex_shrink_0().flex_col().overflow_y_scroll().child(
                            uniform_grid("grid", 12, cell).columns(2).item_height(px(40))))
                        .child(Field("note", texts, system_keys))
                        .child(button("after", 20, std::move(after))));
}

TEST_F(KeyboardTest, WhatActsOnTheFocusWaitsInOrderBehindANavigationAndTheSystemsKeysDoNot) {
  // "search", a grid of cells without a stop that Tab crosses a row a frame, "note", "after": Tab
  // from "search" settles on "note" frames later. Each step comes before a frame is drawn.
  struct Step {
    enum Kind { key, text, mark, click } kind;
    const char* what;  // a key, a text, or the id of what is clicked
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* focused;
    std::string search, note;
    int after;  // presses of "after"
  };
  const Case cases[] = {
      {"a key and its text", {{Step::key, "tab"}, {Step::key, "y"}}, "note", "", "y", 0},
      {"text without a key", {{Step::key, "tab"}, {Step::text, "x"}}, "note", "", "x", 0},
      {"text without a key between keys", {{Step::key, "tab"}, {Step::key, "y"}, {Step::text, "x"}, {Step::key, "z"}}, "note", "", "yxz", 0},
      {"the IME's composition", {{Step::key, "tab"}, {Step::mark, "k"}, {Step::text, "K"}}, "note", "", "[k]K", 0},
      {"a key taken drops its text", {{Step::key, "tab"}, {Step::key, "tab"}, {Step::key, "space"}}, "after", "", "", 1},
      // The walk does not end in the frame the click waits for: it ends, and the keys and text
      // typed for where it would have gone go with it, never into the field it left.
      {"a click after the keys", {{Step::key, "tab"}, {Step::key, "z"}, {Step::click, "after"}}, "after", "", "", 1},
      {"a click after text without a key", {{Step::key, "tab"}, {Step::text, "x"}, {Step::click, "after"}}, "after", "", "", 1},
      // Round the start to "after" in one frame: Space presses it before the click acts.
      {"a click after a walk of one frame", {{Step::key, "shift-tab"}, {Step::key, "space"}, {Step::click, "after"}}, "after", "", "", 2},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> texts;
    int system_keys = 0;
    presses.assign(12, 0);
    labels.assign(12, 0);
    cells_disabled = true;
    open({300, 300}, [&](Window&, App&) {
      return fields_around_a_grid(texts, system_keys, [this] { ++around_presses["after"]; });
    });
    around_presses.clear();
    test.press_keys(window, "tab");
    ASSERT_EQ(test.window(window)->focused(), focus_id_of("search")) << c.name;
    headless::HeadlessWindow& w = *test.platform_window(window);
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::key: {
          Keystroke k = *Keystroke::parse(step.what);
          if (k.key.size() == 1) k.key_char = k.key;
          if (k.key == "space") k.key_char = " ";
          // As the Windows layer does: a key not taken is translated, and its text follows it.
          if (!w.simulate_input(KeyDownEvent{k, false, false}) && k.key_char) w.simulate_typed_text(*k.key_char);
          w.simulate_input(KeyUpEvent{k});
          break;
        }
        case Step::text: w.simulate_typed_text(step.what); break;
        case Step::mark:
          ASSERT_NE(w.input_handler(), nullptr) << c.name;
          w.input_handler()->replace_and_mark_text_in_range(std::nullopt, step.what, std::nullopt);
          break;
        case Step::click: {
          const PointF at = bounds(step.what).center();
          w.simulate_input(MouseDownEvent{MouseButton::left, at, {}, 1, false});
          w.simulate_input(MouseUpEvent{MouseButton::left, at, {}, 1});
          break;
        }
      }
    }
    const uint64_t frames = test.window(window)->frame_count();
    test.run_until_parked();
    if (std::ranges::any_of(c.steps, [](const Step& s) { return s.kind == Step::click; })) {
      // The frame in hand, one for what a key pressed, one to show what the click did: not a frame
      // a row for a walk through the grid.
      EXPECT_LE(test.window(window)->frame_count(), frames + 3) << c.name << ": the click waited for the walk";
    }
    EXPECT_EQ(test.window(window)->focused(), focus_id_of(c.focused)) << c.name;
    EXPECT_EQ(texts["search"], c.search) << c.name;
    EXPECT_EQ(texts["note"], c.note) << c.name;
    EXPECT_EQ(around_presses["after"], c.after) << c.name;
  }

  // The system's keys while a navigation waits: not taken (the system closes the window, opens its
  // menu), and never handed to the window later. An Alt shortcut of the application waits in its
  // turn, after the text typed before it.
  struct SystemCase {
    const char* key;
    bool system;
  };
  for (const SystemCase& c : {SystemCase{"alt-f4", true}, {"alt-space", true}, {"f10", true}, {"alt-f", false}}) {
    std::map<std::string, std::string> texts;
    int system_keys = 0;
    open({300, 300}, [&](Window&, App&) { return fields_around_a_grid(texts, system_keys, [] {}); });
    test.press_keys(window, "tab");
    headless::HeadlessWindow& w = *test.platform_window(window);
    w.simulate_input(KeyDownEvent{*Keystroke::parse("tab"), false, false});
    w.simulate_typed_text("q");
    EXPECT_NE(w.simulate_input(KeyDownEvent{*Keystroke::parse(c.key), false, false}), c.system) << c.key << " taken or not";
    test.run_until_parked();
    EXPECT_EQ(system_keys, c.system ? 0 : 1) << c.key << " after the wait";
    EXPECT_EQ(texts["note"], c.system ? "q" : "q+alt") << c.key << ": in order after the text";
    EXPECT_EQ(test.window(window)->focused(), focus_id_of("note")) << c.key;
  }
}

TEST_F(KeyboardTest, AFocusedCellIsBroughtIntoViewClearOfWhatFloatsOverItsList) {
  // A notice 30 px high floats over the list's bottom. A grid that leaves room for it below its last
  // row, as a screen under a notice does, scrolls into that room; one that ends under the notice is
  // scrolled past its end for the keyboard, as far as the notice needs.
  constexpr float notice_height = 30;
  bool notice = true;
  for (const float room : {notice_height + 2 * focus_ring_outset, 0.0f}) {
    const std::string what = room > 0 ? "room below the grid" : "no room below the grid";
    notice = true;
    open({300, 300}, [this, room, &notice](Window&, App&) {
      auto cell = [](size_t i, Window&, App&) {
        const std::string n = std::to_string(i);
        return AnyElement(div().id("cell-" + n).size_full().child(div().h(px(20))).child(button("press-" + n, 20)));
      };
      return AnyElement(div()
                            .flex_col()
                            .size_full()
                            .child(button("before", list_top))
                            .child(div()
                                       .relative()
                                       .h(px(list_height))
                                       .flex_shrink_0()
                                       .child(div().id("list").size_full().flex_col().overflow_y_scroll().track_scroll(scroll).child(
                                           div().pb(px(room)).child(uniform_grid("grid", 12, cell).columns(2).item_height(px(40)))))
                                       .when(notice, [](Div d) {
                                         return std::move(d).child(div().id("notice").absolute().left(px(0)).right(px(0)).bottom(px(0))
                                                                       .h(px(notice_height)).floats_over_scroll_areas()
                                                                       .child(button("notice-close", 20)));
                                       })));
    });
    listen();
    const float notice_top = list_top + list_height - notice_height;
    test.press_keys(window, "tab");
    for (int i = 0; i < 12; ++i) {
      test.press_keys(window, "tab");
      const std::string id = "press-" + std::to_string(i);
      ASSERT_EQ(focused_id(), id) << what;
      ASSERT_EQ(rings().size(), 1u) << id << ", " << what;
      EXPECT_LE(rings()[0]->bounds.bottom(), notice_top) << "the ring round " << id << " under the notice, " << what;
      EXPECT_GE(rings()[0]->bounds.top(), list_top - focus_ring_outset) << id << ", " << what;
    }
    test.press_keys(window, "tab");
    ASSERT_EQ(focused_id(), "notice-close") << what;
    for (int i = 12; i-- > 0;) {
      test.press_keys(window, "shift-tab");
      const std::string id = "press-" + std::to_string(i);
      ASSERT_EQ(focused_id(), id) << what;
      ASSERT_EQ(rings().size(), 1u) << id << ", " << what;
      EXPECT_LE(rings()[0]->bounds.bottom(), notice_top) << "the ring round " << id << " under the notice, up, " << what;
    }
    EXPECT_EQ(bounds("notice").top(), notice_top) << "the notice keeps its place, " << what;
    // Back in the content, the room past its end closes: the wheel reaches no further than the grid.
    EXPECT_EQ(scroll.max_offset_y(), scroll.state()->content_size.height - list_height) << what;

    // The last cell focused at the list's end when no notice is there; a notice comes, then goes.
    notice = false;
    redraw();
    for (int i = 0; i < 12 && focused_id() != "press-11"; ++i) test.press_keys(window, "tab");
    ASSERT_EQ(focused_id(), "press-11") << what;
    notice = true;
    redraw();
    ASSERT_EQ(rings().size(), 1u) << what;
    EXPECT_LE(rings()[0]->bounds.bottom(), notice_top) << "the notice came over the focused cell, " << what;
    notice = false;
    redraw();
    EXPECT_EQ(scroll.max_offset_y(), scroll.state()->content_size.height - list_height)
        << "the room the notice needed is kept after it went, " << what;
    expect_in_view("press-11", "the notice gone, " + what);
  }
}

TEST_F(KeyboardTest, ANoticeThatGrowsKeepsTheFocusedCellClearOrShowsItsTopWhenTheRoomIsTooSmall) {
  // The last cell focused at the list's end; a notice floats over the list's bottom and grows: one
  // line, two lines, then more than leaves room for the ringed button (20 px and its ring).
  float notice_height = 0;
  open({300, 300}, [&](Window&, App&) {
    auto cell = [](size_t i, Window&, App&) {
      const std::string n = std::to_string(i);
      return AnyElement(div().id("cell-" + n).size_full().child(button("press-" + n, 20)));
    };
    Div area = div().relative().h(px(list_height)).flex_shrink_0().child(
        div().id("list").size_full().flex_col().overflow_y_scroll().track_scroll(scroll).child(uniform_grid("grid", 12, cell).columns(2).item_height(px(40))));
    if (notice_height > 0) {
      area.child(div().id("notice").absolute().left(px(0)).right(px(0)).bottom(px(0)).h(px(notice_height)).floats_over_scroll_areas());
    }
    return AnyElement(div().flex_col().size_full().child(button("before", list_top)).child(std::move(area)));
  });
  listen();
  for (int i = 0; i < 14 && focused_id() != "press-11"; ++i) test.press_keys(window, "tab");
  ASSERT_EQ(focused_id(), "press-11");
  for (const float height : {24.0f, 48.0f}) {
    notice_height = height;
    redraw();
    ASSERT_EQ(rings().size(), 1u) << height;
    EXPECT_LE(rings()[0]->bounds.bottom(), list_top + list_height - height) << "the ring under a notice " << height << " px high";
  }
  // 80 px leave 20: the ringed button cannot show whole above the notice; its top goes to the top.
  notice_height = 80;
  redraw();
  ASSERT_EQ(rings().size(), 1u);
  EXPECT_EQ(rings()[0]->bounds.top(), list_top) << "the ring's top where the room begins";
}

// ---- the focus follows its stop -----------------------------------------------------------------------

TEST_F(KeyboardTest, ACellThatMovedWhileFocusedAndOutOfViewIsFoundWhereItIsNow) {
  // press-5 (the third row's second cell of 20) is focused, the list scrolled to its end, and three
  // cells come in front of it (it is now the ninth) or the three first go (it is now the third).
  struct Case {
    const char* what;
    bool tells_stops;
    bool first_go;
    const char* key;
    const char* lands;
  };
  const Case cases[] = {
      {"down", false, false, "tab", "press-6"},
      {"up", false, false, "shift-tab", "press-4"},
      {"down, the grid telling its stops", true, false, "tab", "press-6"},
      {"up, the grid telling its stops", true, false, "shift-tab", "press-4"},
      {"down, cells before it gone", false, true, "tab", "press-6"},
      {"up, cells before it gone, the grid telling its stops", true, true, "shift-tab", "press-4"},
  };
  for (const Case& c : cases) {
    grid_tells_stops = c.tells_stops;
    open_grid(20, 2);
    for (int i = 0; i < 7 && focused_id() != "press-5"; ++i) test.press_keys(window, "tab");
    ASSERT_EQ(focused_id(), "press-5") << c.what;
    scroll.set_offset_y(1000);
    redraw();
    if (c.first_go) {
      labels.erase(labels.begin(), labels.begin() + 3);
    } else {
      labels.insert(labels.begin(), {100, 101, 102});
    }
    redraw();
    ASSERT_EQ(focused_id(), "press-5") << c.what << ": kept, out of view";
    ASSERT_LE(bounds("press-5").bottom(), list_top) << c.what << ": in view, the case is not made";
    test.press_keys(window, c.key);
    EXPECT_EQ(focused_id(), c.lands) << c.what;
    if (focused_id() == c.lands) expect_in_view(c.lands, c.what);
  }
}

TEST_F(KeyboardTest, AfterAStopGoesTheFocusGoesOnFromWhereItStood) {
  // A column of buttons, those marked "p:" in a panel after the others; pressing one changes the
  // column (`pressed`), as an action of the program would. Pressed by Enter, the button's place
  // passes the focus to what stands there now in its panel (else the one before it there), and the
  // keys go on from there.
  struct Case {
    const char* what;
    std::vector<std::string> column;
    std::map<std::string, std::vector<std::string>> pressed;  // the column after pressing each
    const char* keys;      // to the button pressed, then Enter
    const char* in_place;  // focused after Enter
    const char* key;
    const char* lands;
  };
  const Case cases[] = {
      {"gone", {"a", "b", "c"}, {{"b", {"a", "c"}}}, "tab tab enter", "c", "tab", "a"},
      {"gone, Shift+Tab", {"a", "b", "c"}, {{"b", {"a", "c"}}}, "tab tab enter", "c", "shift-tab", "a"},
      {"others in its place", {"a", "send", "z"}, {{"send", {"a", "pay-1", "pay-2", "z"}}}, "tab tab enter", "pay-1", "tab", "pay-2"},
      {"others in its place, Shift+Tab",
       {"a", "send", "z"},
       {{"send", {"a", "pay-1", "pay-2", "z"}}},
       "tab tab enter",
       "pay-1",
       "shift-tab",
       "a"},
      {"the last, others in its place", {"a", "send"}, {{"send", {"a", "pay-1", "pay-2"}}}, "tab tab enter", "pay-1", "tab", "pay-2"},
      {"others in its panel's place, a notice come elsewhere",
       {"a", "p:send"},
       {{"p:send", {"a", "notice", "p:pay-1", "p:pay-2"}}},
       "tab tab enter",
       "pay-1",
       "shift-tab",
       "notice"},
      {"the last of its panel, nothing after it there",
       {"a", "z", "p:x", "p:send"},
       {{"p:send", {"a", "z", "p:x"}}},
       "tab tab tab tab enter",
       "x",
       "tab",
       "a"},
  };
  for (const Case& c : cases) {
    column_ids = c.column;
    open({300, 300}, [this, &c](Window&, App&) {
      Div column = div().flex_col().size_full();
      Div panel = div().id("panel").flex_col();
      for (const std::string& id : column_ids) {
        auto to = c.pressed.find(id);
        const bool in_panel = id.starts_with("p:");
        Div b = button(in_panel ? id.substr(2) : id, 20, [this, to, end = c.pressed.end()] {
          if (to != end) column_ids = to->second;
        });
        if (in_panel) {
          panel.child(std::move(b));
        } else {
          column.child(std::move(b));
        }
      }
      return AnyElement(std::move(column).child(std::move(panel)));
    });
    listen();
    test.press_keys(window, c.keys);
    EXPECT_EQ(focused_id(), c.in_place) << c.what;
    EXPECT_EQ(rings().size(), 1u) << c.what;
    test.press_keys(window, c.key);
    EXPECT_EQ(focused_id(), c.lands) << c.what << ", then " << c.key;
  }
}

TEST_F(KeyboardTest, AHeldBackStopKeepsTheFocusAndOneGoneForGoodWithItsPanelHandsItOn) {
  // "refresh" and "settle" in a panel (with an id or none), held back while a request runs or
  // disabled for good; "a" before the panel, "clear" after it. Enter on "refresh" starts the
  // request: a second Enter meant for it presses nothing, the ring and the automation focus stay on
  // it, Tab goes on from it; when the request is done it still has the focus. Disabled for good
  // with its whole panel (or the panel gone), the focus goes at once to what follows the panel.
  struct Case {
    const char* what;
    bool panel_id;
    bool for_good;      // disabled, not held back
    bool nested;        // "refresh" alone in a panel of its own inside the panel
    const char* keys;   // while the request runs
    const char* lands;
  };
  const Case cases[] = {
      {"held back, a panel with an id", true, false, false, "enter", "refresh"},
      {"held back, a panel without an id", false, false, false, "enter", "refresh"},
      {"held back, a nested panel", false, false, true, "enter", "refresh"},
      {"held back, then Tab", false, false, false, "tab", "clear"},
      {"held back, then Shift+Tab", false, false, false, "shift-tab", "a"},
      {"disabled for good with its panel", true, true, false, "", "clear"},
      {"disabled for good with its nested panel", true, true, true, "", "clear"},
      {"disabled for good, a panel without an id", false, true, false, "", "clear"},
  };
  for (const Case& c : cases) {
    bool busy = false;
    int refreshed = 0;
    int cleared = 0;
    open({300, 300}, [&](Window&, App&) {
      Div refresh = button("refresh", 20, [&] {
        busy = true;
        ++refreshed;
      });
      Div settle = button("settle", 20);
      if (c.for_good) {
        refresh.disabled(busy);
        settle.disabled(busy);
      } else {
        refresh.held_back(busy);
        settle.held_back(busy);
      }
      Div panel = div().flex_col();
      if (c.panel_id) panel.id("panel");
      if (c.nested) {
        panel.child(div().id("inner").child(std::move(refresh))).child(std::move(settle));
      } else {
        panel.child(std::move(refresh)).child(std::move(settle));
      }
      return AnyElement(div().flex_col().size_full().child(button("a", 20)).child(std::move(panel)).child(button("clear", 20, [&] { ++cleared; })));
    });
    listen();
    test.press_keys(window, "tab tab enter");
    ASSERT_TRUE(busy) << c.what;
    if (*c.keys) test.press_keys(window, c.keys);
    test.press_keys(window, "enter");
    EXPECT_EQ(focused_id(), c.lands) << c.what;
    EXPECT_EQ(rings().size(), 1u) << c.what;
    EXPECT_EQ(refreshed, 1) << c.what;
    EXPECT_EQ(cleared, c.lands == std::string_view("clear") ? 1 : 0) << c.what << ": what the second Enter pressed";
    if (c.lands != std::string_view("refresh")) continue;
    const AccessibilityTree& tree = test.platform_window(window)->accessibility_tree();
    const AccessibilityNode* node = tree.node(tree.focus());
    ASSERT_NE(node, nullptr) << c.what;
    EXPECT_TRUE(node->states.disabled) << c.what << ": a client reads it as unavailable";
    busy = false;
    redraw();
    EXPECT_EQ(focused_id(), "refresh") << c.what << ": the request done";
    EXPECT_EQ(rings().size(), 1u) << c.what;
  }
  // A grid's cell held back (the grid tells it holds no stop) keeps the focus; Tab goes on to "after".
  bool held = false;
  open({300, 300}, [&](Window&, App&) {
    auto cell = [&](size_t i, Window&, App&) {
      const std::string n = std::to_string(i);
      return AnyElement(div().id("cell-" + n).size_full().child(button("press-" + n, 20, [this, i] { ++presses[i]; }).held_back(held)));
    };
    return AnyElement(div().flex_col().size_full().child(button("before", list_top)).child(
        div().id("list").h(px(list_height)).flex_shrink_0().flex_col().overflow_y_scroll().child(
            uniform_grid("grid", 12, cell).columns(2).item_height(px(40)).item_holds_stop([&](size_t) { return !held; })))
        .child(button("after", 20)));
  });
  listen();
  presses.assign(12, 0);
  test.press_keys(window, "tab tab tab");
  ASSERT_EQ(focused_id(), "press-1");
  held = true;
  redraw();
  test.press_keys(window, "enter");
  EXPECT_EQ(focused_id(), "press-1");
  EXPECT_EQ(presses[1], 0) << "a held-back cell pressed";
  EXPECT_EQ(rings().size(), 1u);
  test.press_keys(window, "tab");
  EXPECT_EQ(focused_id(), "after");
}

TEST_F(KeyboardTest, AfterAStopGoesTheGridBeforeItsPlaceIsAskedAfresh) {
  // "after" holds every cell's button back; pressing it lets them go and goes itself. Shift+Tab
  // goes back into the grid, at its last cell, however the grid tells its stops.
  for (bool tells : {false, true}) {
    grid_tells_stops = tells;
    cells_disabled = true;
    after_shown = true;
    after_pressed = [this] {
      cells_disabled = false;
      after_shown = false;
    };
    open_grid(12, 2);
    test.press_keys(window, "tab tab");
    ASSERT_EQ(focused_id(), "after") << "the grid told " << tells;
    test.press_keys(window, "enter");
    EXPECT_EQ(focused_id(), "press-11") << "the grid told " << tells << ": nothing follows \"after\"";
    if (focused_id() == "press-11") expect_in_view("press-11", "the last cell");
    test.press_keys(window, "shift-tab");
    EXPECT_EQ(focused_id(), "press-10") << "the grid told " << tells;
  }
}

TEST_F(KeyboardTest, AContainerClosingGivesTheFocusBackToItsOpenerOrWhatFollowedItsPlace) {
  // "open" opens a panel that takes the focus at its "close"; pressing "close" shuts the panel and,
  // in the second case, removes "open" with it.
  for (bool opener_goes : {false, true}) {
    bool panel = false;
    bool opener = true;
    open({300, 300}, [&](Window&, App&) {
      Div column = div().flex_col().size_full().child(button("a", 20));
      if (opener) column.child(button("open", 20, [&] { panel = true; }));
      column.child(button("z", 20));
      if (panel) {
        column.child(div().id("panel").takes_focus_on_open().child(button("close", 20, [&] {
          panel = false;
          opener = !opener_goes;
        })));
      }
      return AnyElement(std::move(column));
    });
    listen();
    test.press_keys(window, "tab tab enter");
    ASSERT_EQ(focused_id(), "close") << "the panel took the focus";
    test.press_keys(window, "enter");
    EXPECT_EQ(focused_id(), opener_goes ? "z" : "open") << (opener_goes ? "the opener gone" : "the opener here");
    test.press_keys(window, "tab");
    EXPECT_EQ(focused_id(), opener_goes ? "a" : "z") << "and Tab goes on from there";
  }
  // Opened while someone types (data come meanwhile), it leaves the focus where it is: only a key
  // that moves the focus or presses something hands it the focus.
  bool panel = false;
  open({300, 300}, [&](Window&, App&) {
    Div column = div().flex_col().size_full().child(button("a", 20));
    if (panel) column.child(div().id("panel").takes_focus_on_open().child(button("close", 20)));
    return AnyElement(std::move(column));
  });
  listen();
  test.press_keys(window, "tab");
  ASSERT_EQ(focused_id(), "a");
  Keystroke typed = *Keystroke::parse("x");
  typed.key_char = "x";
  test.platform_window(window)->simulate_input(KeyDownEvent{typed, false, false});
  panel = true;
  redraw();
  EXPECT_EQ(focused_id(), "a") << "typing handed the focus to a panel opened meanwhile";
}

TEST_F(KeyboardTest, APanelThatKeepsTabInsideHoldsItHoweverItOpened) {
  // "open" opens a panel that takes the focus at its first stop and keeps Tab inside; "close" shuts
  // it. Opened by a click the focus stays on "open", ringless, and Tab goes into the panel; a
  // handler that sets the focus itself has it where it put it.
  struct Case {
    const char* how;
    const char* opens;         // the keys, or "click"
    bool handler_focuses_p2;   // "open"'s handler sets the focus on "p2"
    const char* focused;       // once open
    const char* keys;          // then
    const char* lands;
  };
  const Case cases[] = {
      {"a click", "click", false, "open", "tab", "p1"},
      {"a click, Shift+Tab", "click", false, "open", "shift-tab", "close"},
      {"a click, round the end", "click", false, "open", "tab tab tab tab", "p1"},
      {"a click, round the start", "click", false, "open", "tab shift-tab", "close"},
      {"Enter", "tab tab enter", false, "p1", "shift-tab", "close"},
      {"Enter, round the end", "tab tab enter", false, "p1", "tab tab tab", "p1"},
      {"Enter, the handler setting the focus", "tab tab enter", true, "p2", "tab", "close"},
  };
  for (const Case& c : cases) {
    bool panel = false;
    open({300, 300}, [&](Window&, App&) {
      Div column = div().flex_col().size_full().child(button("a", 20));
      column.child(div().id("open").h(px(20)).accessible(Role::button).child("open").on_click([&](const ClickEvent&, Window& w, App&) {
        panel = true;
        if (c.handler_focuses_p2) w.focus(FocusHandle(focus_id_of("panel/p2")));
      }));
      column.child(button("z", 20));
      if (panel) {
        column.child(div().id("panel").flex_col().takes_focus_on_open().keeps_tab_inside()
                         .child(button("p1", 20)).child(button("p2", 20)).child(button("close", 20, [&] { panel = false; })));
      }
      return AnyElement(std::move(column));
    });
    listen();
    if (c.opens == std::string_view("click")) {
      ASSERT_TRUE(test.click(window, "open"));
      test.run_until_parked();
      EXPECT_TRUE(rings().empty()) << c.how << ": a ring after a click";
    } else {
      test.press_keys(window, c.opens);
    }
    ASSERT_TRUE(panel) << c.how;
    EXPECT_EQ(focused_id(), c.focused) << c.how;
    test.press_keys(window, c.keys);
    EXPECT_EQ(focused_id(), c.lands) << c.how << ", then " << c.keys;
    EXPECT_EQ(rings().size(), 1u) << c.how << ": the key shows the ring";
    // Closed by a click, the focus goes back to "open".
    ASSERT_TRUE(test.click(window, "close"));
    test.run_until_parked();
    EXPECT_FALSE(panel) << c.how;
    EXPECT_EQ(focused_id(), "open") << c.how << ": closed";
    EXPECT_TRUE(rings().empty()) << c.how << ": a ring after a click";
  }
}

TEST_F(KeyboardTest, APanelThatKeepsTabInsideWithEveryControlDisabledKeepsTheFocus) {
  // "a", "open", "z"; "open" opens a panel that keeps Tab inside, whose controls are all disabled.
  for (const char* opens : {"click", "tab tab enter"}) {
    bool panel = false;
    open({300, 300}, [&](Window&, App&) {
      Div column = div().flex_col().size_full().child(button("a", 20)).child(button("open", 20, [&] { panel = true; })).child(button("z", 20));
      if (panel) {
        column.child(div().id("panel").flex_col().takes_focus_on_open().keeps_tab_inside()
                         .child(button("p1", 20).disabled(true)).child(button("close", 20).disabled(true)));
      }
      return AnyElement(std::move(column));
    });
    listen();
    if (opens == std::string_view("click")) {
      ASSERT_TRUE(test.click(window, "open"));
      test.run_until_parked();
    } else {
      test.press_keys(window, opens);
    }
    ASSERT_TRUE(panel) << opens;
    for (const char* key : {"tab", "shift-tab", "tab tab"}) {
      test.press_keys(window, key);
      EXPECT_EQ(focused_id(), "open") << "opened by " << opens << ", then " << key << ": Tab walked behind the panel";
    }
  }
}

TEST_F(KeyboardTest, AClickGivesTheFocusToTheStopUnderItAndItsRingWaitsForAKey) {
  // "outer", a button holding the button "inner"; "b"; a label that takes no focus, lit on hover.
  open({300, 300}, [&](Window&, App&) {
    return AnyElement(div()
                          .flex_col()
                          .size_full()
                          .child(div().id("outer").h(px(60)).flex_col().accessible(Role::button).on_click([](const ClickEvent&, Window&, App&) {})
                                     .child(div().h(px(20))).child(button("inner", 20)))
                          .child(button("b", 20))
                          .child(div().id("label").h(px(20)).hover([](StyleBuilder s) { return std::move(s).bg(rgb(0xeeeeee)); }).child("label")));
  });
  listen();
  struct Step {
    const char* click;  // or null: `key`
    const char* key;
    const char* focused;
    bool ring;
  };
  const Step steps[] = {
      {"b", nullptr, "b", false},
      {nullptr, "shift-tab", "inner", true},
      {"label", nullptr, "inner", false},  // kept, and its ring hidden by the pointer
      {nullptr, "space", "inner", true},
      {"outer", nullptr, "outer", false},
      {"inner", nullptr, "inner", false},  // the innermost stop under the pointer
      {nullptr, "tab", "b", true},
  };
  for (const Step& step : steps) {
    const std::string what = step.click ? std::string("a click on ") + step.click : std::string(step.key);
    if (step.click) {
      // "outer" is clicked beside "inner", in its top row.
      const PointF at = std::string_view(step.click) == "outer" ? PointF{5, 5} : bounds(step.click).center();
      test.platform_window(window)->simulate_input(MouseDownEvent{MouseButton::left, at, {}, 1, false});
      test.platform_window(window)->simulate_input(MouseUpEvent{MouseButton::left, at, {}, 1});
      test.run_until_parked();
    } else {
      test.press_keys(window, step.key);
    }
    EXPECT_EQ(focused_id(), step.focused) << what;
    EXPECT_EQ(rings().size(), step.ring ? 1u : 0u) << what;
  }
}

TEST_F(KeyboardTest, APanelClosedByKeysGivesTheFocusBackToItsOpenerWhereverItsItemWentMeanwhile) {
  // A cell's button opens a panel that takes the focus; while it is open, the cells before the
  // opener go or come; "close" shuts it by Enter. The list is scrolled to show the opener's row,
  // which the change moves out of view or leaves in it.
  struct Case {
    const char* what;
    size_t opener;
    size_t first_go;   // of the cells at the grid's start
    size_t come;       // cells that come at the grid's start
  };
  const Case cases[] = {
      {"three before it gone, its row out of view", 8, 3, 0},
      {"one before it gone, its row in view", 9, 1, 0},
      {"four before it come, its row out of view", 8, 0, 4},
  };
  for (const Case& c : cases) {
    bool panel = false;
    labels.resize(14);
    for (size_t i = 0; i < labels.size(); ++i) labels[i] = i;
    open({300, 300}, [&](Window&, App&) {
      auto cell = [&](size_t i, Window&, App&) {
        const std::string n = std::to_string(labels[i]);
        return AnyElement(div().id("cell-" + n).size_full().child(button("press-" + n, 20, [&] { panel = true; })));
      };
      Div column = div().flex_col().size_full().child(button("before", list_top)).child(
          div().id("list").h(px(list_height)).flex_shrink_0().flex_col().overflow_y_scroll().track_scroll(scroll).child(
              uniform_grid("grid", labels.size(), cell).columns(2).item_height(px(40)).item_key([&](size_t i) { return uint64_t{labels[i]}; })));
      if (panel) column.child(div().id("panel").takes_focus_on_open().child(button("close", 20, [&] { panel = false; })));
      return AnyElement(std::move(column));
    });
    listen();
    const std::string opener = "press-" + std::to_string(c.opener);
    scroll.set_offset_y(static_cast<float>(c.opener / 2) * 40);
    redraw();
    ASSERT_TRUE(test.click(window, opener)) << c.what;
    test.run_until_parked();
    ASSERT_EQ(focused_id(), opener) << c.what;
    panel = false;
    redraw();
    test.press_keys(window, "enter");
    ASSERT_EQ(focused_id(), "close") << c.what;
    labels.erase(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(c.first_go));
    for (size_t i = 0; i < c.come; ++i) labels.insert(labels.begin(), 100 + i);
    redraw();
    test.press_keys(window, "enter");
    EXPECT_EQ(focused_id(), opener) << c.what;
    if (focused_id() == opener) expect_in_view(opener, c.what);
  }
}

// ---- a group of choices ---------------------------------------------------------------------------------

class ChoiceGroupTest : public KeyboardTest {
 protected:
  std::optional<int> chosen;
  float view_height = 24;
  int chip_count = 6;
  bool with_client = true;

  // "before", six chips 20 px high wrapping three to a row (rows 24 px apart) in a list one row
  // high, "after". The second row's first chip is wide: below the third chip lies the fifth's
  // centre, nearer than the sixth's.
  void open_chips() {
    open({300, 300}, [this](Window&, App&) {
      Div chips = div().choice_group().flex_row().flex_wrap().w(px(200)).gap(px(4));
      const float widths[] = {60, 60, 60, 150, 20, 20};
      for (int i = 0; i < chip_count; ++i) {
        chips.child(div().id("chip-" + std::to_string(i)).w(px(widths[i % 6])).h(px(20)).accessible(Role::tab)
                        .selected(chosen == i).on_click([this, i](const ClickEvent&, Window&, App&) { chosen = i; }));
      }
      // Away from the window's left edge, which cuts whatever crosses it.
      return AnyElement(div()
                            .flex_col()
                            .size_full()
                            .p_x(px(10))
                            .child(button("before", list_top))
                            .child(div().id("list").h(px(view_height)).flex_shrink_0().overflow_y_scroll()
                                       .track_scroll(scroll).child(std::move(chips)))
                            .child(button("after", 20)));
    });
    if (with_client) listen();
  }
  bool chip_focused(int i) { return test.window(window)->focused() == focus_id_of("list/chip-" + std::to_string(i)); }
};

TEST_F(ChoiceGroupTest, TabEntersAtTheChoiceAndTheArrowsMoveAndChooseWithin) {
  chosen = 1;
  open_chips();
  struct Case {
    const char* keys;
    const char* focused;
    int chosen;
  };
  const Case cases[] = {
      {"tab", "before", 1},
      {"right", "before", 1},     // no group: the arrows are not the focus's
      {"tab", "chip-1", 1},       // the present choice
      {"right", "chip-2", 2},
      {"right", "chip-3", 3},     // on in the order of the chips, into the next row
      {"left", "chip-2", 2},
      {"down", "chip-5", 5},      // at its place in the row below, as in a grid
      {"down", "chip-5", 5},      // none below
      {"up", "chip-2", 2},
      {"end", "chip-5", 5},
      {"home", "chip-0", 0},
      {"down", "chip-3", 3},
      {"up", "chip-0", 0},
      {"left", "chip-5", 5},      // round the end
      {"right", "chip-0", 0},
      {"tab", "after", 0},        // the group is one stop
      {"shift-tab", "chip-0", 0},
      {"shift-tab", "before", 0},
      {"shift-down", "before", 0},
  };
  for (const Case& c : cases) {
    test.press_keys(window, c.keys);
    ASSERT_EQ(focused_id(), c.focused) << "after " << c.keys;
    EXPECT_EQ(chosen, c.chosen) << "after " << c.keys;
    if (std::string_view(c.focused).starts_with("chip")) {
      // The list shows one row: the chip moved to is scrolled into it.
      auto chip = test.find_element(window, c.focused);
      ASSERT_TRUE(chip.has_value());
      EXPECT_GE(chip->bounds.top(), list_top) << c.focused;
      EXPECT_LE(chip->bounds.bottom(), list_top + view_height) << c.focused;
    }
  }
}

TEST_F(ChoiceGroupTest, UpAndDownWalkAGroupOfOneRowAsLeftAndRightDo) {
  chip_count = 3;
  chosen = 0;
  open_chips();
  test.press_keys(window, "tab tab");
  ASSERT_EQ(focused_id(), "chip-0");
  const std::pair<const char*, int> steps[] = {{"down", 1}, {"down", 2}, {"down", 0}, {"up", 2}, {"up", 1}};
  for (const auto& [key, chip] : steps) {
    test.press_keys(window, key);
    EXPECT_TRUE(chip_focused(chip)) << key << " to chip-" << chip << ": " << focused_id();
    EXPECT_EQ(chosen, chip) << key;
  }
}

TEST_F(ChoiceGroupTest, AGroupWithoutAChoiceIsEnteredAtItsFirstMember) {
  open_chips();
  test.press_keys(window, "tab tab");
  EXPECT_EQ(focused_id(), "chip-0");
  EXPECT_EQ(chosen, std::nullopt) << "Tab only moves the focus";
  test.press_keys(window, "tab shift-tab");
  EXPECT_EQ(focused_id(), "chip-0") << "nor from after the group";
}

TEST_F(ChoiceGroupTest, TheArrowsMoveFromAMemberScrolledOutOfView) {
  // Thirty chips in ten rows, one row in view; no client, whose tree would place them all.
  chip_count = 30;
  chosen = 0;
  with_client = false;
  open_chips();
  test.press_keys(window, "tab tab");
  ASSERT_TRUE(chip_focused(0));
  scroll.set_offset_y(1000);
  redraw();
  ASSERT_LE(bounds("chip-0").bottom(), list_top) << "in view: the case is not made";
  test.press_keys(window, "right");
  EXPECT_TRUE(chip_focused(1)) << "the arrow was lost";
  EXPECT_EQ(chosen, 1);
  auto chip = test.find_element(window, "chip-1");
  ASSERT_TRUE(chip.has_value());
  EXPECT_GE(chip->bounds.top(), list_top) << "brought into view";
  EXPECT_LE(chip->bounds.bottom(), list_top + view_height) << "brought into view";
}

TEST_F(ChoiceGroupTest, TheTreeHoldsEveryMemberWithTheChoiceMarked) {
  chip_count = 30;
  chosen = 29;
  open_chips();  // the first row in view
  const AccessibilityTree& tree = test.platform_window(window)->accessibility_tree();
  for (int i = 0; i < chip_count; ++i) {
    const AccessibilityNode* n = tree.find_automation_id("chip-" + std::to_string(i));
    ASSERT_NE(n, nullptr) << "chip-" << i << " is missing from the tree";
    EXPECT_EQ(n->role, Role::tab);
    EXPECT_EQ(n->states.selected, i == 29) << "chip-" << i;
  }
}

TEST_F(ChoiceGroupTest, TheRingOfAChipIsWholeAtItsScrollContainersEdge) {
  // The list is the chips' row high: a ring cut at the list's edges would show only its sides.
  view_height = 20;
  chosen = 0;
  open_chips();
  test.press_keys(window, "tab tab");
  ASSERT_EQ(focused_id(), "chip-0");
  ASSERT_EQ(rings().size(), 1u);
  const Quad& ring = *rings()[0];
  EXPECT_EQ(ring.content_mask.intersect(ring.bounds), ring.bounds) << "the ring's mask cuts it";
  EXPECT_EQ(ring.bounds.origin.y, list_top - focus_ring_outset);
}

}  // namespace
}  // namespace vexa::testing

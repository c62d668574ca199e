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

TEST_F(KeyboardTest, TabFromARemovedStopGoesOnFromWhereItStood) {
  open_grid(12, 2);
  struct Case {
    const char* key;
    const char* lands;
  };
  // press-5 (the third row's second cell) is removed while focused: press-6 slides into its place.
  for (const Case& c : {Case{"tab", "press-6"}, Case{"shift-tab", "press-4"}}) {
    open_grid(12, 2);
    for (int i = 0; i < 7 && focused_id() != "press-5"; ++i) test.press_keys(window, "tab");
    ASSERT_EQ(focused_id(), "press-5");
    labels.erase(labels.begin() + 5);
    redraw();
    test.press_keys(window, c.key);
    EXPECT_EQ(focused_id(), c.lands) << "in a grid, after " << c.key;
  }
  // Outside a grid: "b2" of five buttons goes while focused.
  for (const Case& c : {Case{"tab", "b3"}, Case{"shift-tab", "b1"}}) {
    column_ids = {"b0", "b1", "b2", "b3", "b4"};
    open({300, 300}, [this](Window&, App&) {
      Div column = div().flex_col().size_full();
      for (const std::string& id : column_ids) column.child(button(id, 20));
      return AnyElement(std::move(column));
    });
    listen();
    test.press_keys(window, "tab tab tab");
    ASSERT_EQ(focused_id(), "b2");
    column_ids.erase(column_ids.begin() + 2);
    redraw();
    test.press_keys(window, c.key);
    EXPECT_EQ(focused_id(), c.lands) << "outside a grid, after " << c.key;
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
  EXPECT_FALSE(test.find_element(window, "press-2").has_value());
  EXPECT_TRUE(rings().empty()) << "no ring round what is not drawn";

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
      {"the IME's composition", {{Step::key, "tab"}, {Step::mark, "k"}, {Step::text, "K"}}, "note", "", "[k]K", 0},
      {"a key taken drops its text", {{Step::key, "tab"}, {Step::key, "tab"}, {Step::key, "space"}}, "after", "", "", 1},
      {"a click after the keys", {{Step::key, "tab"}, {Step::key, "z"}, {Step::click, "after"}}, "note", "", "z", 1},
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
    test.run_until_parked();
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
  for (const float room : {notice_height + 2 * focus_ring_outset, 0.0f}) {
    const std::string what = room > 0 ? "room below the grid" : "no room below the grid";
    open({300, 300}, [this, room](Window&, App&) {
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
                                       .child(div().id("notice").absolute().left(px(0)).right(px(0)).bottom(px(0))
                                                  .h(px(notice_height)).floats_over_scroll_areas().child(button("notice-close", 20)))));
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
  }
}

// ---- the focus follows its stop -----------------------------------------------------------------------

TEST_F(KeyboardTest, ACellThatMovedWhileFocusedAndOutOfViewIsFoundWhereItIsNow) {
  // press-5 (the third row's second cell of 20) is focused, the list scrolled to its end, and three
  // cells come in front of it: it is now the ninth.
  struct Case {
    const char* what;
    bool tells_stops;
    const char* key;
    const char* lands;
  };
  const Case cases[] = {
      {"down", false, "tab", "press-6"},
      {"up", false, "shift-tab", "press-4"},
      {"down, the grid telling its stops", true, "tab", "press-6"},
      {"up, the grid telling its stops", true, "shift-tab", "press-4"},
  };
  for (const Case& c : cases) {
    grid_tells_stops = c.tells_stops;
    open_grid(20, 2);
    for (int i = 0; i < 7 && focused_id() != "press-5"; ++i) test.press_keys(window, "tab");
    ASSERT_EQ(focused_id(), "press-5") << c.what;
    scroll.set_offset_y(1000);
    redraw();
    labels.insert(labels.begin(), {100, 101, 102});
    redraw();
    ASSERT_FALSE(test.find_element(window, "press-5").has_value()) << c.what << ": in view, the case is not made";
    test.press_keys(window, c.key);
    EXPECT_EQ(focused_id(), c.lands) << c.what;
    if (focused_id() == c.lands) expect_in_view(c.lands, c.what);
  }
}

TEST_F(KeyboardTest, AfterAStopGoesTheFocusGoesOnFromWhereItStood) {
  // A column of buttons, those marked "p:" in a panel after the others; pressing one changes the
  // column (`pressed`), as an action of the program would; the keys after Enter go on from where the
  // pressed button stood.
  struct Case {
    const char* what;
    std::vector<std::string> column;
    std::map<std::string, std::vector<std::string>> pressed;  // the column after pressing each
    const char* keys;
    const char* lands;
  };
  const Case cases[] = {
      {"gone, Tab", {"a", "b", "c"}, {{"b", {"a", "c"}}}, "tab tab enter tab", "c"},
      {"gone, Shift+Tab", {"a", "b", "c"}, {{"b", {"a", "c"}}}, "tab tab enter shift-tab", "a"},
      {"others in its place, Tab", {"a", "send", "z"}, {{"send", {"a", "pay-1", "pay-2", "z"}}}, "tab tab enter tab", "pay-1"},
      {"others in its place, Shift+Tab", {"a", "send", "z"}, {{"send", {"a", "pay-1", "pay-2", "z"}}}, "tab tab enter shift-tab", "a"},
      {"the last, others in its place", {"a", "send"}, {{"send", {"a", "pay-1", "pay-2"}}}, "tab tab enter tab", "pay-1"},
      {"others in its panel's place, a notice come elsewhere",
       {"a", "p:send"},
       {{"p:send", {"a", "notice", "p:pay-1", "p:pay-2"}}},
       "tab tab enter tab",
       "pay-1"},
      {"others in its panel's place, Shift+Tab",
       {"a", "p:send"},
       {{"p:send", {"a", "notice", "p:pay-1", "p:pay-2"}}},
       "tab tab enter shift-tab",
       "notice"},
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
    EXPECT_EQ(focused_id(), c.lands) << c.what;
  }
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
    test.press_keys(window, "enter shift-tab");
    EXPECT_EQ(focused_id(), "press-11") << "the grid told " << tells;
    if (focused_id() == "press-11") expect_in_view("press-11", "the last cell");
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
  ASSERT_FALSE(test.find_element(window, "chip-0").has_value()) << "still placed: the case is not made";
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

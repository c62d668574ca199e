// The accessibility tree a window builds for a client: nothing before a client asks, the whole
// tree once it does, then only what changed; roles, names, bounds and states from the elements;
// each item's place in its list or group of choices; what is built but out of view, in the tree;
// a client's actions reaching the elements' own handlers; the tree a client keeps.
#include "element_fixture.h"

#include "vexa/accessibility_tree.h"

namespace vexa::testing {
namespace {

using Role = AccessibilityRole;
using Action = AccessibilityAction;

// The render closure reads label, pays, cards and pay_disabled on every frame. A test changes them
// and then calls redraw to see the effect.
class AccessibilityTest : public ElementTest {
 protected:
  std::string label = "Pay";
  int pays = 0;
  int cards = 0;
  bool pay_disabled = false;
  // Created on the first render only, since id 0 means unset. The same handle is therefore tracked
  // across frames and can be compared with the window's focus.
  FocusHandle note_focus;
  ScrollHandle list_scroll;

  // A row of buttons over a list that scrolls: 20 rows of 40 px in a 100 px viewport.
  void open_till_like(float scale = 1) {
    // In the flex column, pay sits at y 0 to 40, note at 40 to 70, the list at 70 to 170, then the
    // plain text, card (20 px) and idle (10 px).
    open({400, 300}, [this](Window& window, App&) {
      if (note_focus.id() == 0) note_focus = window.new_focus_handle();
      Div root = div().flex_col().size_full();
      root.child(div()
                     .id("pay")
                     .w(px(100))
                     .h(px(40))
                     .accessible(Role::button)
                     .disabled(pay_disabled)
                     .on_click([this](const ClickEvent&, Window&, App&) { ++pays; })
                     .child(label));
      root.child(div().id("note").h(px(30)).accessible(Role::toggle).accessible_name("Note").toggled(true)
                     .accessible_status("Kept")
                     .track_focus(note_focus));
      Div list = div().id("list").h(px(100)).flex_col().overflow_y_scroll().track_scroll(list_scroll)
                     .accessible(Role::list);
      for (int i = 0; i < 20; ++i) {
        // Row i lies at 40·i to 40·i+40 inside the list's 100 px view. Rows 0 and 1 show whole,
        // row 2 (80 to 120) is cut, and row 3 (120 to 160) is out of view.
        list.child(div().id("row-" + std::to_string(i)).h(px(40)).flex_shrink_0().accessible(Role::list_item)
                       .selected(i == 1).child("Row " + std::to_string(i)));
      }
      root.child(std::move(list));
      // A div with no role and no id, whose text must not appear as a node.
      root.child(div().child("Not a node"));
      root.child(div().id("card").h(px(20)).on_click([this](const ClickEvent&, Window&, App&) { ++cards; })
                     .child(div().h(px(10)).accessible(Role::button).accessible_name("Add")));
      root.child(div().h(px(10)).accessible(Role::button).accessible_name("Idle"));
      return AnyElement(std::move(root));
    });
    // Resizing to the same logical size at another scale changes only the scale factor, so node
    // bounds come out in device pixels.
    if (scale != 1) test.platform_window(window)->simulate_resize({400, 300}, scale);
    test.run_until_parked();
  }
  headless::HeadlessWindow& platform() { return *test.platform_window(window); }
  const AccessibilityTree& tree() { return platform().accessibility_tree(); }
  // On a miss it returns a static empty node, so a failed lookup records a failure but lets the
  // test go on instead of dereferencing null.
  const AccessibilityNode& node(Role role, std::string_view name) {
    const AccessibilityNode* n = tree().find(role, name);
    static const AccessibilityNode none;
    EXPECT_NE(n, nullptr) << "no node " << name;
    return n ? *n : none;
  }
  void listen() {
    ASSERT_TRUE(platform().simulate_accessibility_client());
    test.run_until_parked();
  }
  void act(Action action, const AccessibilityNode& target, std::string value = {}) {
    platform().simulate_accessibility_action({action, target.id, std::move(value)});
    test.run_until_parked();
  }
  // The automation id of the node the client's tree has focused; "" for the window's own.
  std::string focused_id() {
    const AccessibilityNode* n = tree().node(tree().focus());
    // "(none)" is returned when the focus id names no node in the client's tree.
    return n ? n->automation_id : "(none)";
  }
  // The rings drawn in the window's last frame.
  std::vector<ScaledBounds> rings() {
    std::vector<ScaledBounds> out;
    const Window& w = *test.window(window);
    for (const Quad& q : w.rendered_scene().quads) {
      // A ring quad is told apart from other quads by the focus ring colour and a top border of
      // focus_ring_width scaled by the window's factor.
      if (q.border_color == w.focus_ring_color() && q.border_widths.top == focus_ring_width * w.scale_factor()) {
        out.push_back(q.bounds);
      }
    }
    return out;
  }
};

TEST_F(AccessibilityTest, NothingIsBuiltOrSentBeforeAClientAsks) {
  open_till_like();
  redraw();
  label = "Pay now";
  redraw();
  // The adapter exists before any client, yet the tree holds only the window's own node and no
  // frame built an update.
  EXPECT_TRUE(platform().has_accessibility_adapter());
  EXPECT_EQ(platform().dropped_accessibility_updates(), 0u) << "a frame built a tree nobody asked for";
  EXPECT_EQ(tree().size(), 1u);
}

TEST_F(AccessibilityTest, FirstClientGetsTheWholeTreeInReadingOrder) {
  // Scale 2, so pay's 100 by 40 logical box is checked as 200 by 80.
  open_till_like(2);
  listen();
  ASSERT_EQ(platform().accessibility_updates().size(), 1u);
  EXPECT_EQ(platform().accessibility_updates()[0].root, accessibility_window_node_id);

  std::vector<std::pair<Role, std::string>> order;
  for (const AccessibilityNode* n : tree().in_reading_order()) order.emplace_back(n->role, n->name);
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(order[0].first, Role::window);
  EXPECT_EQ(order[1], std::pair(Role::button, std::string("Pay")));  // named by its text
  EXPECT_EQ(order[2], std::pair(Role::toggle, std::string("Note")));
  EXPECT_EQ(order[3], std::pair(Role::list, std::string())) << "a container is not named by its rows";
  EXPECT_EQ(order[4], std::pair(Role::list_item, std::string("Row 0")));
  for (const auto& [role, name] : order) EXPECT_NE(name, "Not a node");

  const AccessibilityNode& pay = node(Role::button, "Pay");
  EXPECT_EQ(pay.bounds, (BoundsF{{0, 0}, {200, 80}})) << "device pixels at scale 2";
  EXPECT_TRUE(pay.actions.has(Action::invoke));
  EXPECT_TRUE(pay.actions.has(Action::focus)) << "a button takes the keyboard focus";
  EXPECT_TRUE(pay.states.focusable);
  const AccessibilityNode& note = node(Role::toggle, "Note");
  EXPECT_TRUE(note.states.toggled);
  EXPECT_EQ(note.status, "Kept");
  EXPECT_TRUE(note.states.focusable);
  EXPECT_FALSE(note.states.focused);
  EXPECT_TRUE(node(Role::list_item, "Row 1").states.selected);
  EXPECT_FALSE(node(Role::list_item, "Row 0").states.selected);
  EXPECT_FALSE(node(Role::list_item, "Row 1").states.offscreen);
  // Row 3 (120 to 160) lies below the list's 100 px view but is built anyway, so its node exists
  // and is marked offscreen.
  EXPECT_TRUE(node(Role::list_item, "Row 3").states.offscreen) << "built within the cull margin, clipped away";
  EXPECT_TRUE(node(Role::list_item, "Row 3").actions.has(Action::scroll_into_view));
  EXPECT_FALSE(pay.actions.has(Action::scroll_into_view)) << "not inside a scroll container";

  EXPECT_EQ(pay.automation_id, "pay");
  EXPECT_EQ(node(Role::list_item, "Row 3").automation_id, "row-3") << "its own id, not the path to it";
  EXPECT_EQ(node(Role::button, "Idle").automation_id, "") << "an element without an id has none";
}

TEST_F(AccessibilityTest, NodeIdsAreStableAcrossFramesAndClients) {
  open_till_like();
  listen();
  AccessibilityNodeId pay = node(Role::button, "Pay").id;
  // With the client gone, frames must stop building updates again until a new client asks.
  platform().simulate_accessibility_client_gone();
  redraw();
  EXPECT_EQ(platform().dropped_accessibility_updates(), 0u) << "frames built a tree after the client went";
  listen();
  // A new client gets the same id for the same element, so ids are not handed out per client.
  EXPECT_EQ(node(Role::button, "Pay").id, pay);
}

TEST_F(AccessibilityTest, AFrameThatChangesOneTextSendsThatNodeAlone) {
  open_till_like();
  listen();
  size_t before = platform().accessibility_updates().size();
  AccessibilityNodeId pay = node(Role::button, "Pay").id;
  // A frame with no change must send nothing.
  redraw();
  EXPECT_EQ(platform().accessibility_updates().size(), before) << "an unchanged frame sent an update";

  label = "Paid";  // same width: nothing moves
  redraw();
  ASSERT_EQ(platform().accessibility_updates().size(), before + 1);
  const AccessibilityTreeUpdate& update = platform().accessibility_updates().back();
  // The update carries only the changed node and no root, so the client merges it into the tree it
  // keeps.
  ASSERT_EQ(update.nodes.size(), 1u);
  EXPECT_EQ(update.nodes[0].id, pay);
  EXPECT_EQ(update.nodes[0].name, "Paid");
  EXPECT_FALSE(update.root.has_value());
}

TEST_F(AccessibilityTest, AnUpdateTheAdapterRefusedIsSentWholeByTheNextFrame) {
  open_till_like();
  listen();
  size_t before = platform().accessibility_updates().size();
  size_t nodes = tree().size();
  label = "Paid";
  // After a refused update, the next frame sends the whole tree with its root rather than a delta,
  // so the refused change still arrives.
  platform().refuse_next_accessibility_update();
  redraw();
  ASSERT_EQ(platform().accessibility_updates().size(), before + 1) << "no frame followed the refused one";
  const AccessibilityTreeUpdate& whole = platform().accessibility_updates().back();
  EXPECT_EQ(whole.root, accessibility_window_node_id);
  EXPECT_EQ(whole.nodes.size(), nodes);
  EXPECT_NE(tree().find(Role::button, "Paid"), nullptr) << "the refused change never reached the client";

  // Once the whole tree is delivered, unchanged frames go back to sending nothing.
  redraw();
  EXPECT_EQ(platform().accessibility_updates().size(), before + 1) << "frames went on sending the whole tree";
}

TEST_F(AccessibilityTest, InvokeRunsTheClickHandlerUnlessDisabled) {
  open_till_like();
  listen();
  act(Action::invoke, node(Role::button, "Pay"));
  EXPECT_EQ(pays, 1);

  pay_disabled = true;
  redraw();
  const AccessibilityNode& pay = node(Role::button, "Pay");
  EXPECT_TRUE(pay.states.disabled);
  // A disabled element drops invoke from its actions, and a client's invoke is ignored as well.
  EXPECT_FALSE(pay.actions.has(Action::invoke));
  act(Action::invoke, pay);
  EXPECT_EQ(pays, 1) << "a disabled element took a client's invoke";
}

TEST_F(AccessibilityTest, AButtonWithoutAClickReachesTheClickAroundIt) {
  open_till_like();
  listen();
  // Idle has no click and nothing above it has one, so it offers no invoke.
  EXPECT_FALSE(node(Role::button, "Idle").actions.has(Action::invoke)) << "nothing around it takes a click";
  ASSERT_TRUE(node(Role::button, "Add").actions.has(Action::invoke));
  // Add offers invoke through the card's click around it, and invoking it runs the card's handler,
  // not pay's.
  act(Action::invoke, node(Role::button, "Add"));
  EXPECT_EQ(cards, 1);
  EXPECT_EQ(pays, 0);
}

TEST_F(AccessibilityTest, FocusActionMovesFocusAndTheTreeFollows) {
  open_till_like();
  listen();
  EXPECT_EQ(tree().focus(), accessibility_window_node_id);
  // The focus action moves the window's keyboard focus to note's handle, and the next tree
  // follows.
  act(Action::focus, node(Role::toggle, "Note"));
  EXPECT_EQ(test.window(window)->focused(), note_focus.id());
  EXPECT_EQ(tree().focus(), node(Role::toggle, "Note").id);
  EXPECT_TRUE(node(Role::toggle, "Note").states.focused);

  // Blurring returns the tree's focus to the window node and clears note's focused state.
  test.window(window)->blur();
  test.run_until_parked();
  EXPECT_EQ(tree().focus(), accessibility_window_node_id);
  EXPECT_FALSE(node(Role::toggle, "Note").states.focused);
}

// ---- the keyboard ----------------------------------------------------------------------------------

TEST_F(AccessibilityTest, TabAndShiftTabMoveTheFocusThroughButtonsAndFocusablesInOrder) {
  open_till_like();
  listen();
  struct Case {
    const char* keys;
    const char* focused;
  };
  // The stops in order are pay, note and card: pay and card by their clicks, note by its focus
  // handle. Shift-tab from no focus wraps to the last stop, and tab from the last wraps to the
  // first. A modified tab moves nothing.
  const Case cases[] = {
      {"shift-tab", "card"},  // from nothing, backwards: the last stop
      {"tab", "pay"},         // round the end
      {"tab", "note"},        // a focus handle of its own
      {"tab", "card"},        // a click without a role is a button; "Idle" and "Add" take no click
      {"shift-tab", "note"},
      {"ctrl-tab", "note"},   // not for the focus
  };
  for (const Case& c : cases) {
    test.press_keys(window, c.keys);
    EXPECT_EQ(focused_id(), c.focused) << "after " << c.keys;
  }
  EXPECT_EQ(tree().find_automation_id("card")->role, Role::button);

  pay_disabled = true;
  // With pay disabled, tab goes from note to card, then wraps past pay back to note.
  test.press_keys(window, "tab tab");
  EXPECT_EQ(focused_id(), "note") << "a disabled button is no stop";
}

TEST_F(AccessibilityTest, TabBringsAStopOutOfItsListsViewIntoIt) {
  // Six buttons of 40 px in a list 100 px high, as a row of chips below a scroll area's edge.
  constexpr float ring = focus_ring_gap + focus_ring_width;
  // The scroll handle is tracked by the list so each case can read the offset that tab left
  // behind.
  ScrollHandle scroll;
  open({200, 200}, [&](Window&, App&) {
    Div list = div().id("list").h(px(100)).flex_col().overflow_y_scroll().track_scroll(scroll);
    for (int i = 0; i < 6; ++i) {
      list.child(div().id("row-" + std::to_string(i)).h(px(40)).flex_shrink_0()
                     .on_click([](const ClickEvent&, Window&, App&) {}).child("Row"));
    }
    return AnyElement(div().child(std::move(list)));
  });
  listen();
  struct Case {
    const char* keys;
    const char* focused;
    float offset;
  };
  // Rows span 40·i to 40·i+40 in a 100 px view. Row 2 (80 to 120) needs offset 20 plus the ring to
  // show its bottom. Row 3 needs 60 plus the ring. Going back to row 1 (40 to 80) at offset
  // 60+ring puts its top above the view, so the offset becomes 40 minus the ring. Row 5 (200 to
  // 240) would need more than the list's 240−100 = 140, so the offset stops at 140.
  const Case cases[] = {
      {"tab", "row-0", 0},         // in view: nothing moves
      {"tab", "row-1", 0},
      {"tab", "row-2", 20 + ring}, // 80…120: its bottom and the ring brought to the view's
      {"tab", "row-3", 60 + ring},
      {"shift-tab", "row-2", 60 + ring},  // back in view
      {"shift-tab", "row-1", 40 - ring},  // its top and the ring brought to the view's
      {"shift-tab", "row-0", 0},
      // Round the end to the last row, however far below the view, as far as the list goes.
      {"shift-tab", "row-5", 140},
      {"shift-tab", "row-4", 140},  // in view
      {"tab", "row-5", 140},
      {"tab", "row-0", 0},          // round the end, from far below
  };
  for (const Case& c : cases) {
    test.press_keys(window, c.keys);
    EXPECT_EQ(focused_id(), c.focused) << "after " << c.keys;
    EXPECT_FLOAT_EQ(scroll.offset_y(), c.offset) << c.focused;
  }
}

TEST_F(AccessibilityTest, EnterAndSpacePressTheFocusedButton) {
  open_till_like();
  listen();
  // With nothing focused, enter and space press no button.
  test.press_keys(window, "enter space");
  EXPECT_EQ(pays + cards, 0) << "nothing has the focus";
  test.press_keys(window, "tab enter");
  EXPECT_EQ(pays, 1);
  test.press_keys(window, "space");
  EXPECT_EQ(pays, 2);
  // From pay, tab goes to note and then to card, so enter presses card and leaves pays untouched.
  test.press_keys(window, "tab tab enter");
  EXPECT_EQ(cards, 1);
  EXPECT_EQ(pays, 2);
  test.press_keys(window, "ctrl-enter");
  EXPECT_EQ(cards, 1) << "a shortcut is not a press";
}

TEST_F(AccessibilityTest, TheFocusedStopWearsTheRing) {
  open_till_like(2);
  // No ring is drawn before any stop has the focus.
  EXPECT_TRUE(rings().empty());
  test.press_keys(window, "tab");
  // The ring lies gap plus width outside the element, doubled at scale 2, around pay's 200 by 80
  // device box.
  const float out = 2 * (focus_ring_gap + focus_ring_width);  // at scale 2
  ASSERT_EQ(rings().size(), 1u);
  EXPECT_EQ(rings()[0], (ScaledBounds{{-out, -out}, {200 + 2 * out, 80 + 2 * out}})) << "a gap outside \"pay\"";
  test.press_keys(window, "tab");
  ASSERT_EQ(rings().size(), 1u) << "the ring follows the focus";
  // Note starts at y 40, which is 80 at scale 2, so its ring starts at 80 − out.
  EXPECT_EQ(rings()[0].origin.y, 80 - out);
}

TEST_F(AccessibilityTest, ScrollIntoViewBringsARowIntoItsList) {
  open_till_like();
  listen();
  // Row 3 ends at 160, and bringing its bottom to the view's 100 needs offset 60. This puts row 0
  // (0 to 40) above the view.
  act(Action::scroll_into_view, node(Role::list_item, "Row 3"));
  EXPECT_FLOAT_EQ(list_scroll.offset_y(), 60) << "row 3 (120…160) ends at the viewport's bottom (100)";
  EXPECT_FALSE(node(Role::list_item, "Row 3").states.offscreen);
  EXPECT_TRUE(node(Role::list_item, "Row 0").states.offscreen);

  act(Action::scroll_into_view, node(Role::list_item, "Row 0"));
  EXPECT_FLOAT_EQ(list_scroll.offset_y(), 0);
}

TEST_F(AccessibilityTest, ElementsWithOneIdStillGetANodeEach) {
  // Two elements share the id "same" and two have none, yet each gets its own node.
  open({200, 200}, [](Window&, App&) {
    return AnyElement(div().flex_col()
                          .child(div().id("same").h(px(20)).accessible(Role::button).accessible_name("A"))
                          .child(div().id("same").h(px(20)).accessible(Role::button).accessible_name("B"))
                          .child(div().h(px(20)).accessible(Role::static_text).accessible_name("C"))
                          .child(div().h(px(20)).accessible(Role::static_text).accessible_name("D")));
  });
  listen();
  // Five nodes: the window plus the four elements.
  EXPECT_EQ(tree().size(), 5u);
  EXPECT_NE(node(Role::button, "A").id, node(Role::button, "B").id);
  EXPECT_NE(node(Role::static_text, "C").id, node(Role::static_text, "D").id);
}

TEST_F(AccessibilityTest, ANodeNamedByItsTextsReadsThemWithOneSpaceBetween) {
  open({300, 200}, [](Window&, App&) {
    // The first item's name comes from two texts in separate elements, the second's from a text
    // and " no. 2", whose own leading space must not be doubled.
    return AnyElement(div().flex_col()
                          .child(div().h(px(20)).accessible(Role::list_item).child("Tomato soup").child(
                              div().child("6.50 EUR")))
                          .child(div().h(px(20)).accessible(Role::list_item).child(
                              div().flex_row().child("Grilled lamb shoulder").child(div().child(" no. 2")))));
  });
  listen();
  EXPECT_NE(tree().find(Role::list_item, "Tomato soup 6.50 EUR"), nullptr) << "texts apart get a space";
  EXPECT_NE(tree().find(Role::list_item, "Grilled lamb shoulder no. 2"), nullptr)
      << "a text cut in two pieces reads as one, not with two spaces";
}

TEST_F(AccessibilityTest, ListsAndGroupsOfChoicesTellEachItemItsPlaceAndTheirCount) {
  // A group of choices (no node of its own), a list whose items hold a toggle each, and a tab in
  // neither.
  open({300, 300}, [](Window&, App&) {
    // The choice group adds no node of its own but still counts and numbers the tabs inside it.
    Div sizes = div().flex_row().choice_group();
    for (const char* size : {"Small", "Large"}) sizes.child(div().w(px(60)).h(px(20)).accessible(Role::tab).child(size));
    Div lines = div().id("lines").flex_col().accessible(Role::list);
    for (const char* dish : {"Soup", "Salad", "Cake"}) {
      lines.child(div().h(px(20)).accessible(Role::list_item).accessible_name(dish).child(
          div().w(px(20)).h(px(20)).accessible(Role::toggle).accessible_name(std::string("Keep ") + dish)));
    }
    return AnyElement(div().flex_col().child(std::move(sizes)).child(std::move(lines)).child(
        div().h(px(20)).accessible(Role::tab).child("Alone")));
  });
  listen();
  struct Case {
    Role role;
    const char* name;
    uint64_t place;
    uint64_t count;
  };
  // Places count from 1. An item outside any list or group, or a control nested inside an item,
  // gets 0 for both place and count.
  const Case cases[] = {
      {Role::tab, "Small", 1, 2},       {Role::tab, "Large", 2, 2},
      {Role::list_item, "Soup", 1, 3},  {Role::list_item, "Cake", 3, 3},
      {Role::toggle, "Keep Salad", 0, 0},  // inside an item: not an item of the list
      {Role::tab, "Alone", 0, 0},
  };
  for (const Case& c : cases) {
    const AccessibilityNode& n = node(c.role, c.name);
    EXPECT_EQ(n.position_in_list, c.place) << c.name;
    EXPECT_EQ(n.item_count, c.count) << c.name;
  }
  // The list node itself carries the count of its items.
  EXPECT_EQ(tree().find_automation_id("lines")->item_count, 3u);
}

TEST_F(AccessibilityTest, ACardCutByTheViewKeepsEveryControlInTheTreeThoseOutOfViewMarkedSo) {
  // A card 300 px high whose top 40 px show at the bottom of a list 100 px high: its button lies
  // 200 px under the view.
  open({300, 300}, [](Window&, App&) {
    // In the list's content the spacer spans 0 to 60 and the card 60 to 360, so the card shows 60
    // to 100. Its button sits at 300 to 320, far below the 100 px view.
    return AnyElement(div().id("list").h(px(100)).flex_col().overflow_y_scroll().accessible(Role::list)
                          .child(div().h(px(60)).flex_shrink_0())
                          .child(div().h(px(300)).flex_shrink_0().flex_col().accessible(Role::list_item).accessible_name("Card")
                                     .child(div().h(px(240)).flex_shrink_0())
                                     .child(div().id("add").h(px(20)).accessible(Role::button).accessible_name("Add")
                                                .on_click([](const ClickEvent&, Window&, App&) {}))));
  });
  listen();
  // Partly shown is not offscreen; only the button, wholly out of view, is marked so, while still
  // in the tree and offering scroll_into_view.
  EXPECT_FALSE(node(Role::list_item, "Card").states.offscreen);
  const AccessibilityNode* add = tree().find(Role::button, "Add");
  ASSERT_NE(add, nullptr) << "the card's button left out of the tree";
  EXPECT_TRUE(add->states.offscreen);
  EXPECT_TRUE(add->actions.has(Action::scroll_into_view));
}

// ---- the tree a client keeps ----------------------------------------------------------------------

AccessibilityNode make_node(AccessibilityNodeId id, std::vector<AccessibilityNodeId> children, Role role = Role::group) {
  AccessibilityNode n;
  n.id = id;
  n.role = role;
  n.children = std::move(children);
  return n;
}

TEST(AccessibilityTreeTest, NodesTheRootNoLongerReachesAreGone) {
  AccessibilityTree tree;
  // An empty tree holds the window node alone.
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.node(accessibility_window_node_id)->role, Role::window);

  // An update is given as its nodes, an optional root and a focus id. Here 1 is the root, with 10
  // and 20 under it and 11 under 10.
  tree.apply({{make_node(1, {10, 20}, Role::window), make_node(10, {11}), make_node(11, {}), make_node(20, {})}, 1, 11});
  EXPECT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree.focus(), 11u);
  EXPECT_EQ(tree.parent(11)->id, 10u);

  // 10 is dropped from the window's children and 11 moves under 20: 10 goes, 11 stays.
  tree.apply({{make_node(1, {20}, Role::window), make_node(20, {11})}, std::nullopt, 11});
  EXPECT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree.node(10), nullptr);
  EXPECT_EQ(tree.parent(11)->id, 20u);

  // Focus on a node that is not there falls back to the root; a child listed twice has one parent.
  tree.apply({{make_node(1, {20, 20}, Role::window)}, std::nullopt, 99});
  EXPECT_EQ(tree.focus(), accessibility_window_node_id);
  EXPECT_EQ(tree.in_reading_order().size(), 3u);
}

TEST(AccessibilityTreeTest, ListsThatWouldLoopKeepEachNodeOnce) {
  AccessibilityTree tree;
  // 10 lists itself and the window, 20 is listed twice and under its own child, 99 is never sent.
  tree.apply({{make_node(1, {10, 20, 20}, Role::window), make_node(10, {10, 1, 11}), make_node(11, {}),
               make_node(20, {21}), make_node(21, {20, 10, 99})},
              1,
              1});
  struct Case {
    AccessibilityNodeId id;
    std::vector<AccessibilityNodeId> children;
  };
  // Self-links, links back to an ancestor and repeats are cut from each child list. 21 keeps 99 in
  // its list though no node for 99 was sent, and size counts only the five nodes that were sent.
  for (const Case& c : {Case{1, {10, 20}}, Case{10, {11}}, Case{20, {21}}, Case{21, {99}}}) {
    ASSERT_NE(tree.node(c.id), nullptr) << c.id;
    EXPECT_EQ(tree.node(c.id)->children, c.children) << "children of " << c.id;
  }
  EXPECT_EQ(tree.size(), 5u);
  // 20 was listed both by the window and by its own child 21, and the window wins as its one
  // parent.
  EXPECT_EQ(tree.parent(20)->id, 1u);
}

}  // namespace
}  // namespace vexa::testing

// What a client reads of the kit's widgets: each its role, name, value and states; a client's new
// value reaching a text input as typing would, and a masked input's value never read.
#include "kit_fixture.h"

#include "vexa-kit/scroll.h"

namespace vexa::kit::testing {
namespace {

using Role = AccessibilityRole;

// Fixture that opens one window with four buttons (plain, icon-only with an accessible label,
// disabled, loading), three text inputs and a scroll area. It then turns on the simulated
// accessibility client and settles, so the tests below can read a tree straight after
// `open_widgets`.
class KitAccessibilityTest : public KitTest {
 protected:
  Entity<TextInputState> email;
  Entity<TextInputState> password;
  Entity<TextInputState> search;
  // Collects each InputEvent the password input emits; the masked-input test counts the change
  // events here.
  std::vector<InputEvent> password_events;
  std::vector<Subscription> subscriptions;
  // Counts runs of the close button's handler, whether they come from an accessibility invoke or
  // from Enter on the focused button.
  int closes = 0;

  void open_widgets() {
    open(
        {600, 400},
        [&](Window& w, App& app) {
          // The entities are made in the setup callback, which runs inside the window's opening
          // and so has the window `w` to hand. The build callback only refers to them.
          email = app.new_entity<TextInputState>([&](Context<TextInputState>& cx) {
            return TextInputState(w, cx).placeholder("you@restaurant.com").default_value("ana@example.com");
          });
          password = app.new_entity<TextInputState>([&](Context<TextInputState>& cx) {
            return TextInputState(w, cx).placeholder("Password").masked(true).default_value("secret");
          });
          search = app.new_entity<TextInputState>([&](Context<TextInputState>& cx) {
            return TextInputState(w, cx).placeholder("Search dishes");
          });
          // Only the password entity is subscribed to; events from the e-mail and search inputs
          // are not recorded.
          subscriptions.push_back(app.subscribe<InputEvent>(
              password, [this](const Entity<TextInputState>&, const InputEvent& e, App&) { password_events.push_back(e); }));
        },
        [&](Window&, App& app) {
          return AnyElement(
              div().flex_col().gap(px(4))
                  .child(button("sign-in").primary().label("Sign in").on_click([](const ClickEvent&, Window&, App&) {}))
                  .child(button("close").ghost().icon(IconName::close).accessible_label("Close")
                             .on_click([this](const ClickEvent&, Window&, App&) { ++closes; }))
                  .child(button("save").label("Save").disabled(true))
                  .child(button("send").label("Send").loading(true))
                  .child(text_input(email).accessible_label("E-mail"))
                  .child(text_input(password))
                  .child(text_input(search))
                  .child(v_scroll_area(app, "menu").h(px(60)).child(div().h(px(200)))));
        });
    // Later lookups through tree() depend on this call succeeding and on the app having settled
    // afterwards.
    ASSERT_TRUE(test.platform_window(window)->simulate_accessibility_client());
    test.run_until_parked();
  }
  const AccessibilityTree& tree() { return test.platform_window(window)->accessibility_tree(); }
  // Finds the node by role and accessible name, sends it a set_value action with the node's id,
  // and settles, so callers read state after the value has arrived. An ASSERT inside this void
  // helper returns only from the helper, not from the test.
  void set_value(Role role, std::string_view name, std::string value) {
    const AccessibilityNode* n = tree().find(role, name);
    ASSERT_NE(n, nullptr) << name;
    test.platform_window(window)->simulate_accessibility_action({AccessibilityAction::set_value, n->id, std::move(value)});
    test.run_until_parked();
  }
};

TEST_F(KitAccessibilityTest, EveryWidgetReadsAsItsRoleNameValueAndStates) {
  open_widgets();
  struct Row {
    Role role;
    std::string name;
    std::optional<std::string> value;
    bool disabled;
    bool focusable;
  };
  // Each row gives the role, the name a client hears, the expected value (nullopt where the node
  // has none), and whether the node is disabled and focusable. The loading "Send" counts as
  // disabled, and the masked input reads "" although its default is "secret".
  const Row rows[] = {
      {Role::button, "Sign in", std::nullopt, false, true},
      {Role::button, "Close", std::nullopt, false, true},  // an icon alone: its accessible label
      {Role::button, "Save", std::nullopt, true, false},
      {Role::button, "Send", std::nullopt, true, false},    // loading
      {Role::text_input, "E-mail", "ana@example.com", false, true},
      {Role::text_input, "Password", "", false, true},      // masked: never its text
      {Role::text_input, "Search dishes", "", false, true},  // the placeholder names it
      {Role::scroll_area, "", std::nullopt, false, false},
  };
  for (const Row& row : rows) {
    const AccessibilityNode* n = tree().find(row.role, row.name);
    ASSERT_NE(n, nullptr) << "no node named \"" << row.name << "\"";
    EXPECT_EQ(n->value, row.value) << row.name;
    EXPECT_EQ(n->states.disabled, row.disabled) << row.name;
    EXPECT_EQ(n->states.focusable, row.focusable) << row.name;
    // Invoke is offered only on enabled buttons, so "Save" and "Send" lack it. Set_value is
    // offered on each text input, the masked one included.
    EXPECT_EQ(n->actions.has(AccessibilityAction::invoke), row.role == Role::button && !row.disabled) << row.name;
    EXPECT_EQ(n->actions.has(AccessibilityAction::set_value), row.role == Role::text_input) << row.name;
  }
  // Invoking through the accessibility action runs the same on_click as a mouse click, which is
  // why `closes` goes to 1.
  test.platform_window(window)->simulate_accessibility_action(
      {AccessibilityAction::invoke, tree().find(Role::button, "Close")->id, {}});
  test.run_until_parked();
  EXPECT_EQ(closes, 1);
}

TEST_F(KitAccessibilityTest, SetValueReplacesTheTextAsTypingWould) {
  open_widgets();
  set_value(Role::text_input, "E-mail", "bruno@example.com");
  // Checks both the entity's model value and the value the client reads from the tree.
  EXPECT_EQ(email.read(test.app()).value(), "bruno@example.com");
  EXPECT_EQ(tree().find(Role::text_input, "E-mail")->value, "bruno@example.com");
}

TEST_F(KitAccessibilityTest, MaskedInputTakesAValueButNeverShowsOne) {
  open_widgets();
  set_value(Role::text_input, "Password", "hunter22");
  EXPECT_EQ(password.read(test.app()).value(), "hunter22");
  // Exactly one change event with secondary false, although "hunter22" has eight characters: a
  // set_value arrives as a single edit.
  EXPECT_EQ(std::count(password_events.begin(), password_events.end(), InputEvent{InputEvent::Kind::change, false}), 1)
      << "the new value reaches the input as one change, as typed text does";
  EXPECT_EQ(tree().find(Role::text_input, "Password")->value, "");
  EXPECT_TRUE(tree().find(Role::text_input, "Password")->states.masked) << "clients are told it is a password";
  EXPECT_FALSE(tree().find(Role::text_input, "E-mail")->states.masked);
  // Scans each update sent to the client during the test, not just the final tree, for "hunter" in
  // a node's value or name.
  for (const auto& update : test.platform_window(window)->accessibility_updates()) {
    for (const auto& node : update.nodes) {
      EXPECT_TRUE(!node.value || node.value->find("hunter") == std::string::npos) << "an update carried the password";
      EXPECT_EQ(node.name.find("hunter"), std::string::npos);
    }
  }
}

TEST_F(KitAccessibilityTest, TabReachesEnabledButtonsAndInputsUnderTheThemesRing) {
  open_widgets();
  const Hsla ring = rgb(0xc0392b);
  // set_color returns false for an unknown key, so this assert also shows that "ring" is a theme
  // key. The quad filter below keys on this colour.
  ASSERT_TRUE(Theme::global(test.app()).set_color("ring", ring));
  struct Case {
    const char* keys;
    const char* focused;
  };
  // The disabled "Save" and the loading "Send" are skipped, and the scroll area is no stop. Tab
  // wraps from "Search dishes" back to "Sign in", and Shift-Tab steps back again.
  const Case cases[] = {
      {"tab", "Sign in"},
      {"tab", "Close"},
      {"tab", "E-mail"},  // disabled and loading buttons are no stops
      {"tab", "Password"},
      {"tab", "Search dishes"},
      {"tab", "Sign in"},
      {"shift-tab", "Search dishes"},
  };
  for (const Case& c : cases) {
    test.press_keys(window, c.keys);
    // node() may give null when nothing has focus; that case is reported as "(none)".
    const AccessibilityNode* n = tree().node(tree().focus());
    EXPECT_EQ(n ? n->name : "(none)", c.focused) << "after " << c.keys;
  }
  // The last case leaves focus on "Search dishes"; Tab wraps to "Sign in", Tab again reaches
  // "Close", and Enter presses it, so `closes` becomes 1.
  test.press_keys(window, "tab tab enter");
  EXPECT_EQ(closes, 1) << "Enter presses the focused button";

  const Window& w = *test.window(window);
  const BoundsF close = test.find_element(window, "close")->bounds;
  size_t rings = 0;
  for (const Quad& q : w.rendered_scene().quads) {
    // A focus ring is a quad bordered in the ring colour whose top border is focus_ring_width
    // wide. Its left edge sits focus_ring_gap plus focus_ring_width left of the button, so a gap
    // of 2 and a width of 2 put it 4 px left of "close".
    if (q.border_color != ring || q.border_widths.top != focus_ring_width) continue;
    ++rings;
    EXPECT_EQ(q.bounds.origin.x, close.origin.x - focus_ring_gap - focus_ring_width) << "round the focused button";
  }
  // Exactly one such quad, around "Close", the only focused element.
  EXPECT_EQ(rings, 1u) << "one ring, in the theme's ring colour";
}

}  // namespace
}  // namespace vexa::kit::testing

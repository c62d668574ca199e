// The till as an accessibility client finds it: the sign-in form by role and name, a value set and
// a button invoked through the client's actions, then the menu's dish cards, their add buttons and
// the cart line that appears, each control named from what the screen shows.
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "vexa/accessibility_tree.h"

namespace sorvane::testing {
namespace {

using Role = vexa::AccessibilityRole;
using Action = vexa::AccessibilityAction;
using vexa::AccessibilityNode;

class TillAccessibilityTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    open_screen();
    ASSERT_TRUE(client().simulate_accessibility_client());
    run();
  }
  vexa::headless::HeadlessWindow& client() { return *test_.platform_window(window_); }
  const vexa::AccessibilityTree& tree() { return client().accessibility_tree(); }
  const AccessibilityNode& node(Role role, std::string_view name) {
    static const AccessibilityNode none;
    const AccessibilityNode* n = tree().find(role, name);
    EXPECT_NE(n, nullptr) << "no node \"" << name << "\"";
    return n ? *n : none;
  }
  // The first node under `parent` with this role and name.
  const AccessibilityNode* inside(const AccessibilityNode& parent, Role role, std::string_view name) {
    for (auto id : parent.children) {
      const AccessibilityNode* child = tree().node(id);
      if (!child) continue;
      if (child->role == role && child->name == name) return child;
      if (auto found = inside(*child, role, name)) return found;
    }
    return nullptr;
  }
  void act(Action action, const AccessibilityNode& target, std::string value = {}) {
    client().simulate_accessibility_action({action, target.id, std::move(value)});
    run();
  }
  // The cart's lines: list items in a scroll area whose name starts with `dish`.
  std::vector<const AccessibilityNode*> cart_lines(std::string_view dish) {
    std::vector<const AccessibilityNode*> out;
    for (const AccessibilityNode* n : tree().in_reading_order()) {
      const AccessibilityNode* parent = tree().parent(n->id);
      if (n->role == Role::list_item && n->name.starts_with(dish) && parent && parent->role == Role::scroll_area) {
        out.push_back(n);
      }
    }
    return out;
  }
};

TEST_F(TillAccessibilityTest, ClientSignsInAndRingsUpADish) {
  act(Action::set_value, node(Role::text_input, "Server"), server_.origin());
  act(Action::set_value, node(Role::text_input, "Email"), demo_email);
  act(Action::set_value, node(Role::text_input, "Password"), demo_password);
  EXPECT_EQ(text_of(pos().email_input), demo_email);
  EXPECT_EQ(text_of(pos().password_input), demo_password);
  EXPECT_EQ(node(Role::text_input, "Email").value, demo_email);
  EXPECT_EQ(node(Role::text_input, "Password").value, "") << "a client read the password";

  act(Action::invoke, node(Role::button, "Sign in"));
  ASSERT_TRUE(pos().bootstrap.has_value()) << (pos().toast ? pos().toast->text : "no notice");
  ASSERT_TRUE(find("main-screen"));

  EXPECT_TRUE(node(Role::tab, "Menu").states.selected);
  EXPECT_FALSE(node(Role::tab, "Tickets").states.selected);
  EXPECT_TRUE(tree().find(Role::button, "Refresh"));
  EXPECT_TRUE(tree().find(Role::button, "Sign out"));
  EXPECT_TRUE(tree().find(Role::tab, "All"));
  EXPECT_TRUE(tree().find(Role::text_input, "Find a dish"));

  const AccessibilityNode& salad = node(Role::list_item, "Garden salad 7.80 EUR");
  EXPECT_EQ(salad.status, "Sold out");
  EXPECT_TRUE(salad.states.disabled);
  EXPECT_EQ(inside(salad, Role::button, "Add to order"), nullptr) << "a sold-out dish shows no add button";

  const AccessibilityNode& soup = node(Role::list_item, "Tomato soup 6.50 EUR");
  EXPECT_EQ(soup.status, "");
  const AccessibilityNode* add = inside(soup, Role::button, "Add to order");
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(cart_lines("Tomato soup").empty());
  act(Action::invoke, *add);
  ASSERT_EQ(cart_lines("Tomato soup").size(), 1u) << "the cart line did not appear in the tree";
  EXPECT_EQ(pos().cart.quantity_of(101), 1u);

  const AccessibilityNode* more = inside(*cart_lines("Tomato soup")[0], Role::button, "Add one");
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(inside(*cart_lines("Tomato soup")[0], Role::button, "Remove one"));
  act(Action::invoke, *more);
  EXPECT_EQ(pos().cart.quantity_of(101), 2u);
}

TEST_F(TillAccessibilityTest, IconButtonsAndNoticesReadAsWhatTheyMean) {
  act(Action::set_value, node(Role::text_input, "Server"), server_.origin());
  act(Action::set_value, node(Role::text_input, "Email"), demo_email);
  act(Action::set_value, node(Role::text_input, "Password"), "wrong");
  act(Action::invoke, node(Role::button, "Sign in"));
  ASSERT_TRUE(pos().toast.has_value());
  EXPECT_TRUE(tree().find(Role::static_text, pos().toast->text)) << "the sign-in notice reads as its text";

  act(Action::set_value, node(Role::text_input, "Password"), demo_password);
  act(Action::invoke, node(Role::button, "Sign in"));
  ASSERT_TRUE(pos().bootstrap.has_value());

  // A dish with options opens the picker, which closes again from its icon button.
  const AccessibilityNode* options = inside(node(Role::list_item, "Harbour burger 14.50 EUR"), Role::button, "Add to order");
  ASSERT_NE(options, nullptr);
  act(Action::invoke, *options);
  ASSERT_TRUE(find("picker"));
  EXPECT_TRUE(tree().find(Role::toggle, "Regular"));
  act(Action::invoke, node(Role::button, "Close"));
  EXPECT_FALSE(find("picker"));
}

}  // namespace
}  // namespace sorvane::testing

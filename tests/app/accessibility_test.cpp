// The till as an accessibility client finds it: the sign-in form by role and name, a value set and
// a button invoked through the client's actions, then the menu's dish cards, their add buttons and
// the cart line that appears, each control named from what the screen shows; each item of a list or
// a group of choices told its place, and a card cut by the view's edge whole in the tree.
#include <gtest/gtest.h>

#include <set>
#include <span>

#include "app/screens/menu_order.h"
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
  // The element id of the node the client's tree has focused; "" for the window's own node.
  std::string focused() {
    const AccessibilityNode* n = tree().node(tree().focus());
    return n ? n->automation_id : "(none)";
  }
  struct KeyCase {
    const char* keys;
    const char* focused;
  };
  void press(std::span<const KeyCase> cases, std::string_view screen) {
    for (const KeyCase& c : cases) {
      test_.press_keys(window_, c.keys);
      run();
      EXPECT_EQ(focused(), c.focused) << screen << ", after " << c.keys;
    }
  }
  void type_keys(std::string_view text) {
    ASSERT_TRUE(test_.type_text(window_, text)) << "no input has the focus for " << text;
    run();
  }
  // The cart's lines whose name starts with `dish`.
  std::vector<const AccessibilityNode*> cart_lines(std::string_view dish) {
    std::vector<const AccessibilityNode*> out;
    for (const AccessibilityNode* n : tree().in_reading_order()) {
      if (n->role == Role::list_item && n->automation_id.starts_with("line-") && n->name.starts_with(dish)) {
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
  EXPECT_TRUE(tree().find(Role::button, "Refresh the menu"));
  EXPECT_TRUE(tree().find(Role::button, "Sign out"));
  EXPECT_TRUE(tree().find(Role::tab, "All"));
  EXPECT_TRUE(tree().find(Role::text_input, "Find a dish"));
  act(Action::focus, node(Role::text_input, "Find a dish"));
  EXPECT_EQ(tree().focus(), node(Role::text_input, "Find a dish").id) << "the client follows the focus";

  const AccessibilityNode& salad = node(Role::list_item, "Garden salad 7.80 EUR");
  EXPECT_EQ(salad.status, "Sold out");
  EXPECT_TRUE(salad.states.disabled);
  EXPECT_EQ(inside(salad, Role::button, "Add Garden salad to order"), nullptr) << "a sold-out dish shows no add button";

  const AccessibilityNode& soup = node(Role::list_item, "Tomato soup 6.50 EUR");
  EXPECT_EQ(soup.status, "");
  const AccessibilityNode* add = inside(soup, Role::button, "Add Tomato soup to order");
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
  const AccessibilityNode* options = inside(node(Role::list_item, "Harbour burger 14.50 EUR"), Role::button, "Add Harbour burger to order");
  ASSERT_NE(options, nullptr);
  act(Action::invoke, *options);
  ASSERT_TRUE(find("picker"));
  EXPECT_TRUE(tree().find(Role::toggle, "Regular"));
  act(Action::invoke, node(Role::button, "Close"));
  EXPECT_FALSE(find("picker"));
}

}  // namespace
}  // namespace sorvane::testing

namespace sorvane::testing {
namespace {

TEST_F(TillAccessibilityTest, KeysAloneSignInAndMoveThroughTheMainScreen) {
  const KeyCase sign_in[] = {
      {"tab", "server-input"},  // nothing had the focus: the first control
      {"tab", "email-input"},
      {"tab", "password-input"},
      {"tab", "sign-in"},
      {"tab", "server-input"},  // round the end
      {"shift-tab", "sign-in"},
      {"shift-tab", "password-input"},
      {"shift-tab", "email-input"},
      {"shift-tab", "server-input"},
  };
  press(sign_in, "sign-in screen");
  test_.press_keys(window_, "ctrl-a backspace");
  type_keys(server_.origin());
  test_.press_keys(window_, "tab");
  type_keys(demo_email);
  test_.press_keys(window_, "tab");
  type_keys(demo_password);
  EXPECT_EQ(text_of(pos().email_input), demo_email) << "Tab left the e-mail before the password was typed";
  test_.press_keys(window_, "enter");
  run();
  ASSERT_TRUE(pos().bootstrap.has_value()) << (pos().toast ? pos().toast->text : "no notice");
  // The focused input is gone with its screen: the first control in its place, the rail's chosen tab.
  EXPECT_EQ(focused(), "rail-menu");

  const KeyCase main[] = {
      {"tab", "rail-refresh"},  // the rail's tabs are one stop
      {"tab", "rail-sign-out"},
      {"tab", "drawer-chip"},
      {"shift-tab", "rail-sign-out"},
      {"shift-tab", "rail-refresh"},
      {"shift-tab", "rail-menu"},
      {"down", "rail-tickets"},
  };
  press(main, "main screen");
  EXPECT_EQ(pos().tab, Tab::tickets) << "the arrows choose the tab they move to";
  test_.press_keys(window_, "up");
  run();
  EXPECT_EQ(pos().tab, Tab::menu);
  test_.press_keys(window_, "down space");
  run();
  EXPECT_EQ(pos().tab, Tab::tickets) << "Space presses the focused tab";
  test_.press_keys(window_, "tab tab tab enter");
  run();
  EXPECT_EQ(pos().tab, Tab::drawer) << "Enter presses the focused drawer chip";
}

TEST_F(TillAccessibilityTest, TheMainScreenReadsItsFactsAndItsElementsIds) {
  sign_in_here();
  ASSERT_TRUE(find("main-screen"));

  // The header's chip opens the drawer on a click: a button named by what it shows.
  const AccessibilityNode* chip = tree().find_automation_id("drawer-chip");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->role, Role::button);
  EXPECT_TRUE(chip->name.starts_with("Drawer closed")) << chip->name;
  EXPECT_TRUE(chip->actions.has(Action::invoke));
  EXPECT_TRUE(chip->states.focusable);

  EXPECT_TRUE(tree().find(Role::static_text, "Subtotal " + shown_price(pos(), 0)));
  EXPECT_TRUE(tree().find(Role::static_text, "Nothing on it yet")) << "the order's item count";
  const AccessibilityNode* badge = nullptr;
  for (const AccessibilityNode* n : tree().in_reading_order()) {
    if (n->role == Role::static_text && n->name == "!" && tree().parent(n->id)->automation_id == "rail-drawer") badge = n;
  }
  EXPECT_TRUE(badge) << "the closed drawer's badge on its rail tab";

  // Every automation id is an element's own id, as the screens give them.
  size_t with_id = 0;
  for (const AccessibilityNode* n : tree().in_reading_order()) {
    if (n->automation_id.empty()) continue;
    ++with_id;
    EXPECT_TRUE(find(n->automation_id)) << "no element " << n->automation_id << " for \"" << n->name << "\"";
  }
  EXPECT_GT(with_id, 10u);
  EXPECT_EQ(tree().find_automation_id("place-order")->name, "Send to the kitchen");

  // Two buttons of one screen never share a name.
  show_tab(Tab::tickets);
  EXPECT_TRUE(tree().find(Role::button, "Refresh the menu"));
  EXPECT_TRUE(tree().find(Role::button, "Refresh the tickets"));
  EXPECT_FALSE(tree().find(Role::button, "Refresh"));

  // Where a dish has no photo, lines and cards show its initial; no name holds it.
  auto expect_no_initials = [&](std::string_view where) {
    for (const AccessibilityNode* n : tree().in_reading_order()) {
      const bool initial = n->name.size() > 2 && std::isupper(static_cast<unsigned char>(n->name[0])) && n->name[1] == ' ';
      EXPECT_FALSE(initial) << where << ": \"" << n->name << "\" starts with an initial";
    }
  };
  change([](PosApp& p) { p.photos = PhotoCache{}; });  // no photo anywhere: initials in their place
  EXPECT_FALSE(pos().open_tickets.empty());
  expect_no_initials("tickets");
  act(Action::invoke, node(Role::tab, "Menu"));
  std::vector<vexa::AccessibilityNodeId> adds;
  for (const AccessibilityNode* n : tree().in_reading_order()) {
    if (n->role == Role::button && n->name.starts_with("Add ") && n->name.ends_with(" to order")) adds.push_back(n->id);
  }
  for (vexa::AccessibilityNodeId id : adds) {
    change([](PosApp& p) { p.picker.reset(); });
    if (const AccessibilityNode* add = tree().node(id)) act(Action::invoke, *add);
  }
  change([](PosApp& p) { p.picker.reset(); });
  EXPECT_GT(pos().cart.lines.size(), 1u);
  expect_no_initials("cart");
}

// Every card has its own button: a client tells them apart by the dish or ticket named on it.
TEST_F(TillAccessibilityTest, CardButtonsNameTheDishOrTicketTheyActOn) {
  sign_in_here();
  auto expect_unique_button_names = [&](std::string_view screen) {
    std::set<std::string> names;
    for (const AccessibilityNode* n : tree().in_reading_order()) {
      if (n->role != Role::button) continue;
      EXPECT_TRUE(names.insert(n->name).second) << screen << ": two buttons named \"" << n->name << "\"";
    }
  };
  expect_unique_button_names("menu");
  show_tab(Tab::tickets);
  expect_unique_button_names("tickets");

  ASSERT_GE(pos().open_tickets.size(), 2u);
  const Order last = pos().open_tickets.back();
  const AccessibilityNode& settle = node(Role::button, "Settle " + last.code);
  EXPECT_EQ(settle.automation_id, fmt::format("settle-{}", last.id));
  act(Action::invoke, settle);
  ASSERT_TRUE(pos().ticket_on_counter);
  EXPECT_EQ(pos().ticket_on_counter->id, last.id) << "the button named for a ticket settles that ticket";
  show_tab(Tab::tickets);
  EXPECT_TRUE(tree().find(Role::button, last.code + " on the counter"));

  // A ticket with more dishes than thumbnails: the "+N" tile is left out of its name, whose previews
  // already name every dish.
  change([](PosApp& p) {
    Order& first = p.open_tickets.front();
    while (first.items.size() < 12) first.items.push_back(first.items.front());
  });
  const AccessibilityNode* crowded = tree().find_automation_id(fmt::format("ticket-{}", pos().open_tickets.front().id));
  ASSERT_NE(crowded, nullptr);
  EXPECT_TRUE(crowded->name.starts_with(pos().open_tickets.front().code)) << crowded->name;
  EXPECT_EQ(crowded->name.find('+'), std::string::npos) << crowded->name;
}

// Tables, chips, tabs, choices and cart lines: a client hears each one's place and how many there are.
TEST_F(TillAccessibilityTest, EveryListAndGroupOfChoicesTellsItsItemsTheirPlaceAndCount) {
  sign_in_here();
  click("type-dine-in");
  click("add-101");
  click("add-103");
  const Bootstrap& menu = *pos().bootstrap;
  struct Set {
    const char* what;
    std::vector<std::string> ids;  // in order
  };
  std::vector<Set> sets = {{"rail", {"rail-menu", "rail-tickets", "rail-drawer"}},
                           {"order type", {"type-takeaway", "type-dine-in"}},
                           {"categories", {"category-all"}},
                           {"tables", {}},
                           {"cart lines", {}}};
  for (const Category& c : menu.categories) sets[2].ids.push_back(fmt::format("category-{}", c.id));
  for (const Table& t : menu.tables) sets[3].ids.push_back(fmt::format("table-{}", t.id));
  for (const OrderLine& line : pos().cart.lines) sets[4].ids.push_back("line-" + line.key());
  ASSERT_EQ(sets[4].ids.size(), 2u);
  for (const Set& set : sets) {
    for (size_t i = 0; i < set.ids.size(); ++i) {
      const AccessibilityNode* n = tree().find_automation_id(set.ids[i]);
      ASSERT_NE(n, nullptr) << set.what << ": " << set.ids[i];
      EXPECT_EQ(n->position_in_list, i + 1) << set.what << ": " << set.ids[i];
      EXPECT_EQ(n->item_count, set.ids.size()) << set.what << ": " << set.ids[i];
    }
  }
  EXPECT_EQ(tree().parent(tree().find_automation_id(sets[4].ids[0])->id)->item_count, 2u) << "the cart's list";
}

// A card cut by the view's edge is in the tree whole: its add button too, marked out of view.
TEST_F(TillAccessibilityTest, ADishCardCutByTheGridsBottomKeepsItsAddButtonMarkedOffScreen) {
  sign_in_here();
  const Bootstrap& menu = *pos().bootstrap;
  const auto shown = pos().shown_dishes.of(pos().menu_version, menu.items, false, "", std::nullopt, menu.categories);
  const vexa::BoundsF view = get("items").bounds;
  const float first_top = get(fmt::format("item-{}", menu.items[(*shown)[0]].id)).bounds.top();
  const float pitch = dish_card_height + 16;  // a row and the 1 rem gap under it
  constexpr float shown_of_card = 40;
  // The first row that can be brought to show only its top 40 px at the view's bottom, and its
  // first card that takes orders.
  size_t row = 0;
  while (first_top + row * pitch - view.bottom() + shown_of_card < 0) ++row;
  change([&](PosApp& p) { p.dish_grid_scroll.set_offset_y(first_top + row * pitch - view.bottom() + shown_of_card); });
  const MenuItem* dish = nullptr;
  const AccessibilityNode* card = nullptr;
  for (size_t place : *shown) {
    const AccessibilityNode* n = tree().find_automation_id(fmt::format("item-{}", menu.items[place].id));
    if (!n || !menu.items[place].is_available || std::abs(n->bounds.top() - (view.bottom() - shown_of_card)) > 1) continue;
    dish = &menu.items[place];
    card = n;
    break;
  }
  ASSERT_NE(card, nullptr) << "no card that takes orders shows only its top";
  EXPECT_FALSE(card->states.offscreen);
  const AccessibilityNode* add = inside(*card, Role::button, "Add " + dish->name + " to order");
  ASSERT_NE(add, nullptr) << "the add button left out of the tree";
  EXPECT_TRUE(add->states.offscreen);
}

}  // namespace
}  // namespace sorvane::testing

// The UI Automation providers over hand-built trees, called as UI Automation calls them: control
// types and patterns by role, properties, navigation, hit tests, actions handed to the UI thread,
// nodes that have gone, updates before any client, and the events an update causes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_test_support.h"
#include "vexa-pre-windows/accessibility.h"
#include "win32/text.h"

namespace vexa::windows {
namespace {

using win32::ComPtr;
using Role = AccessibilityRole;

// Builds a node whose automation id is its decimal id, so id_of can parse a fragment back to its
// node with stoull. A node given another automation id, as 13 is in sample_tree, cannot be read
// back that way. Bounds default to {}, as for the toggle, tab, text, image and scroll area.
AccessibilityNode node(AccessibilityNodeId id, Role role, std::string name, std::vector<AccessibilityNodeId> children = {},
                       BoundsF bounds = {}) {
  AccessibilityNode n;
  n.id = id;
  // The element's own id a screen would give; tests read the node back from it.
  n.automation_id = std::to_string(id);
  n.role = role;
  n.name = std::move(name);
  n.children = std::move(children);
  n.bounds = bounds;
  return n;
}

// The sign-in form, a remember toggle, a list of two dishes, a tab, a text, an image and a scroll
// area: one node of every role.
AccessibilityTreeUpdate sample_tree() {
  // The order of the root's children is the reading order the navigation test walks: first child
  // 2, last child 15. Focus is 3, so the e-mail input has keyboard focus whenever the adapter's
  // window is focused.
  AccessibilityTreeUpdate u;
  u.root = 1;
  // The window covers 800x600 from the origin, so a point outside every child, such as 700,500,
  // hits node 1 itself.
  u.nodes.push_back(node(1, Role::window, "Till", {2, 6, 7, 12, 13, 14, 15}, {{0, 0}, {800, 600}}));
  u.nodes.push_back(node(2, Role::group, "Sign in", {3, 4, 5}, {{100, 100}, {400, 300}}));
  auto email = node(3, Role::text_input, "E-mail", {}, {{110, 110}, {300, 30}});
  email.value = "ann@example.com";
  email.states.focusable = true;
  email.actions.add(AccessibilityAction::focus).add(AccessibilityAction::set_value);
  u.nodes.push_back(email);
  // The password input has no actions, so SetValue on it is refused as an invalid operation in
  // APatternCallTheNodeCannotHonourIsAnInvalidOperation.
  auto password = node(4, Role::text_input, "Password", {}, {{110, 150}, {300, 30}});
  // An empty value on a masked input: get_Value must still answer a zero-length string.
  password.value = "";
  password.states.masked = true;
  password.states.focusable = true;
  u.nodes.push_back(password);
  auto sign_in = node(5, Role::button, "Sign in", {}, {{110, 200}, {100, 30}});
  // Invoke and scroll_into_view give the button both the Invoke and the ScrollItem pattern, as the
  // role table expects for node 5.
  sign_in.actions.add(AccessibilityAction::invoke).add(AccessibilityAction::scroll_into_view);
  sign_in.states.focusable = true;
  u.nodes.push_back(sign_in);
  auto remember = node(6, Role::toggle, "Remember me");
  remember.states.toggled = true;
  remember.actions.add(AccessibilityAction::invoke);
  u.nodes.push_back(remember);
  u.nodes.push_back(node(7, Role::list, "Dishes", {8, 9}, {{500, 100}, {200, 200}}));
  // Soup and Salad have the same bounds. Salad is listed later and so is drawn on top, which is
  // why the point 510,110 hits 9.
  auto soup = node(8, Role::list_item, "Soup", {}, {{500, 100}, {100, 50}});
  soup.states.selected = true;
  soup.actions.add(AccessibilityAction::invoke);
  u.nodes.push_back(soup);
  auto salad = node(9, Role::list_item, "Salad", {}, {{500, 100}, {100, 50}});
  // Disabled and without an invoke action: Select on it is refused with UIA_E_ELEMENTNOTENABLED,
  // and IsEnabled reads false.
  salad.states.disabled = true;
  salad.status = "Sold out";
  u.nodes.push_back(salad);
  auto tab = node(12, Role::tab, "Menu");
  tab.states.selected = true;
  tab.actions.add(AccessibilityAction::invoke);
  u.nodes.push_back(tab);
  auto total = node(13, Role::static_text, "Total 12.50");
  // Overrides the numeric automation id, so id_of must not be used on this node.
  total.automation_id = "order-total";
  u.nodes.push_back(total);
  u.nodes.push_back(node(14, Role::image, "Logo"));
  // With an empty name and offscreen state, the name property comes back VT_EMPTY and IsOffscreen
  // reads true.
  auto scroll = node(15, Role::scroll_area, "");
  scroll.states.offscreen = true;
  u.nodes.push_back(scroll);
  u.focus = 3;
  return u;
}

// An adapter over no window, whose requests land in a list instead of the UI thread's queue.
struct Adapter {
  // The adapter gets no window, and the request handler appends to requests. Members are built in
  // declaration order, so mutex and requests exist before adapter's constructor receives a lambda
  // that uses them, and they outlive it when the struct is destroyed. The lock guards requests
  // against a call from a thread other than the test's.
  explicit Adapter(bool window_focused = true)
      : adapter(nullptr, nullptr, window_focused, [this](AccessibilityActionRequest r) {
          std::lock_guard lock(mutex);
          requests.push_back(std::move(r));
        }) {}

  // Makes a provider for any id, including one absent from the tree; such a provider answers
  // UIA_E_ELEMENTNOTAVAILABLE, as RuntimeIdsAndHitTests shows.
  ComPtr<IRawElementProviderSimple> provider(AccessibilityNodeId id) {
    return make_accessibility_provider(adapter.core(), id, false);
  }

  std::mutex mutex;
  std::vector<AccessibilityActionRequest> requests;
  AccessibilityAdapter adapter;
};

// QueryInterface through ComPtr::query; the result is null when the provider does not answer I.
template <class I>
ComPtr<I> as(const ComPtr<IRawElementProviderSimple>& p) {
  ComPtr<I> out;
  p.query(out);
  return out;
}

// Owns one VARIANT. VariantClear on destruction frees any BSTR in it, so readers copy the string
// out before the Property ends.
struct Property {
  VARIANT v;
  Property() { VariantInit(&v); }
  ~Property() { VariantClear(&v); }
};

HRESULT property(const ComPtr<IRawElementProviderSimple>& p, PROPERTYID id, Property& out) {
  return p->GetPropertyValue(id, &out.v);
}

// A non-string answer comes back as its vt in angle brackets, e.g. "<0>" for VT_EMPTY. This makes
// a type mismatch show in the failure message instead of reading bstrVal from another type.
std::string text_property(const ComPtr<IRawElementProviderSimple>& p, PROPERTYID id) {
  Property out;
  EXPECT_EQ(property(p, id, out), S_OK);
  if (out.v.vt != VT_BSTR) return "<" + std::to_string(out.v.vt) + ">";
  return win32::to_utf8(out.v.bstrVal);
}

int int_property(const ComPtr<IRawElementProviderSimple>& p, PROPERTYID id) {
  Property out;
  EXPECT_EQ(property(p, id, out), S_OK);
  EXPECT_EQ(out.v.vt, VT_I4);
  return out.v.lVal;
}

// Only VARIANT_TRUE (-1) reads as true; any other boolVal reads as false.
bool bool_property(const ComPtr<IRawElementProviderSimple>& p, PROPERTYID id) {
  Property out;
  EXPECT_EQ(property(p, id, out), S_OK);
  EXPECT_EQ(out.v.vt, VT_BOOL) << "property " << id;
  return out.v.boolVal == VARIANT_TRUE;
}

// An unsupported pattern is answered S_OK with a null provider, so the answer's nullness, not the
// HRESULT, tells whether the pattern is there.
bool has_pattern(const ComPtr<IRawElementProviderSimple>& p, PATTERNID pattern) {
  ComPtr<IUnknown> answer;
  EXPECT_EQ(p->GetPatternProvider(pattern, answer.put()), S_OK);
  return static_cast<bool>(answer);
}

// The node a fragment stands for, read back from its automation id.
AccessibilityNodeId id_of(IRawElementProviderFragment* fragment) {
  // A null fragment maps to 0, which the tables use for "none".
  if (!fragment) return 0;
  ComPtr<IRawElementProviderSimple> simple;
  ComPtr<IRawElementProviderFragment>::share(fragment).query(simple);
  return std::stoull(text_property(simple, UIA_AutomationIdPropertyId));
}

// Returns 0 when nothing lies in that direction; the HRESULT is S_OK either way.
AccessibilityNodeId navigate(const ComPtr<IRawElementProviderSimple>& from, NavigateDirection direction) {
  ComPtr<IRawElementProviderFragment> next;
  EXPECT_EQ(as<IRawElementProviderFragment>(from)->Navigate(direction, next.put()), S_OK);
  return id_of(next.get());
}

// ---- roles, patterns and properties -------------------------------------------------------------------------

TEST(AccessibilityProvider, EachRoleHasItsControlTypeAndPatterns) {
  Adapter a;
  a.adapter.activate(sample_tree());
  // Which of the five pattern providers GetPatternProvider should return for the node.
  struct Case {
    AccessibilityNodeId id;
    CONTROLTYPEID control;
    bool invoke, value, toggle, selection_item, scroll_item;
  };
  // Patterns follow role and actions together. 8 and 9 are both list items with SelectionItem, but
  // only 8 has an invoke action and so the Invoke pattern. The tab 12 has an invoke action yet no
  // Invoke pattern; its action is reached through SelectionItem's Select. Node 1 is left to the
  // root provider below.
  const Case cases[] = {
      {2, uia::group_control, false, false, false, false, false},
      {3, uia::edit_control, false, true, false, false, false},
      {5, uia::button_control, true, false, false, false, true},
      {6, uia::check_box_control, false, false, true, false, false},
      {7, uia::list_control, false, false, false, false, false},
      {8, uia::list_item_control, true, false, false, true, false},
      {9, uia::list_item_control, false, false, false, true, false},
      {12, uia::tab_item_control, false, false, false, true, false},
      {13, uia::text_control, false, false, false, false, false},
      {14, uia::image_control, false, false, false, false, false},
      {15, uia::pane_control, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    auto p = a.provider(c.id);
    EXPECT_EQ(int_property(p, UIA_ControlTypePropertyId), c.control) << "node " << c.id;
    EXPECT_EQ(has_pattern(p, UIA_InvokePatternId), c.invoke) << "node " << c.id;
    EXPECT_EQ(has_pattern(p, UIA_ValuePatternId), c.value) << "node " << c.id;
    EXPECT_EQ(has_pattern(p, UIA_TogglePatternId), c.toggle) << "node " << c.id;
    EXPECT_EQ(has_pattern(p, UIA_SelectionItemPatternId), c.selection_item) << "node " << c.id;
    EXPECT_EQ(has_pattern(p, UIA_ScrollItemPatternId), c.scroll_item) << "node " << c.id;
    // QueryInterface answers every pattern whatever the role: its answers must not change while the
    // provider lives, and a node's role may.
    EXPECT_TRUE(as<uia::IInvokeProvider>(p)) << "node " << c.id;
    EXPECT_TRUE(as<uia::IValueProvider>(p)) << "node " << c.id;
  }
  // The window node is read through root_provider rather than make_accessibility_provider.
  EXPECT_EQ(int_property(ComPtr<IRawElementProviderSimple>::share(a.adapter.root_provider()), UIA_ControlTypePropertyId),
            uia::window_control);
}

TEST(AccessibilityProvider, PropertiesComeFromNameStatesAndId) {
  Adapter a;
  a.adapter.activate(sample_tree());
  auto email = a.provider(3);
  EXPECT_EQ(text_property(email, UIA_NamePropertyId), "E-mail");
  EXPECT_EQ(text_property(email, UIA_AutomationIdPropertyId), "3");
  // Focused because the adapter's window is focused by default and the tree's focus is 3.
  EXPECT_TRUE(bool_property(email, UIA_HasKeyboardFocusPropertyId));
  EXPECT_TRUE(bool_property(email, UIA_IsKeyboardFocusablePropertyId));
  EXPECT_TRUE(bool_property(email, UIA_IsEnabledPropertyId));
  EXPECT_FALSE(bool_property(email, UIA_IsOffscreenPropertyId));
  EXPECT_FALSE(bool_property(email, UIA_IsPasswordPropertyId));
  EXPECT_EQ(text_property(email, UIA_ValueValuePropertyId), "ann@example.com");

  auto password = a.provider(4);
  EXPECT_TRUE(bool_property(password, UIA_IsPasswordPropertyId));
  EXPECT_FALSE(bool_property(password, UIA_HasKeyboardFocusPropertyId));
  BSTR value = nullptr;
  // get_Value allocates the BSTR, and the caller frees it, even a zero-length one.
  ASSERT_EQ(as<uia::IValueProvider>(password)->get_Value(&value), S_OK);
  EXPECT_EQ(SysStringLen(value), 0u);
  SysFreeString(value);

  // The automation id is the element's own, not the node's number.
  EXPECT_EQ(text_property(a.provider(13), UIA_AutomationIdPropertyId), "order-total");

  EXPECT_FALSE(bool_property(a.provider(9), UIA_IsEnabledPropertyId));
  EXPECT_TRUE(bool_property(a.provider(15), UIA_IsOffscreenPropertyId));
  // toggled true maps to ToggleState::on.
  EXPECT_EQ(int_property(a.provider(6), UIA_ToggleToggleStatePropertyId), static_cast<int>(uia::ToggleState::on));
  EXPECT_TRUE(bool_property(a.provider(8), UIA_SelectionItemIsSelectedPropertyId));
  EXPECT_EQ(text_property(a.provider(9), UIA_ItemStatusPropertyId), "Sold out");

  // An unnamed element answers nothing, so UI Automation falls back on what it knows.
  Property name;
  // The call succeeds with S_OK and VT_EMPTY, not with an error.
  ASSERT_EQ(property(a.provider(15), UIA_NamePropertyId, name), S_OK);
  EXPECT_EQ(name.v.vt, VT_EMPTY);
}

TEST(AccessibilityProvider, FocusIsTheWindowsOnlyWhileItHasTheKeyboard) {
  // The window is not focused: the tree's focus 3 is kept but not reported.
  Adapter a(false);
  a.adapter.activate(sample_tree());
  EXPECT_FALSE(bool_property(a.provider(3), UIA_HasKeyboardFocusPropertyId));
  ComPtr<IRawElementProviderFragment> focus;
  auto root = as<IRawElementProviderFragmentRoot>(ComPtr<IRawElementProviderSimple>::share(a.adapter.root_provider()));
  ASSERT_TRUE(root);
  // GetFocus succeeds with no element while the window lacks the keyboard.
  ASSERT_EQ(root->GetFocus(focus.put()), S_OK);
  EXPECT_FALSE(focus);

  // Gaining the keyboard raises one focus_changed event, for the node the tree already had
  // focused, 3.
  auto events = a.adapter.set_window_focused(true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, AccessibilityEvent::Kind::focus_changed);
  EXPECT_EQ(events[0].node, 3u);
  ASSERT_EQ(root->GetFocus(focus.put()), S_OK);
  EXPECT_EQ(id_of(focus.get()), 3u);
}

// ---- navigation ----------------------------------------------------------------------------------------------

TEST(AccessibilityProvider, NavigatesParentsSiblingsAndChildrenInReadingOrder) {
  Adapter a;
  a.adapter.activate(sample_tree());
  auto root = ComPtr<IRawElementProviderSimple>::share(a.adapter.root_provider());
  struct Case {
    AccessibilityNodeId from;
    NavigateDirection direction;
    AccessibilityNodeId to;  // 0: none
  };
  // Reading order is the order of each node's children list. The root's last child is 15. Node 3
  // is the form's first child, so it has no previous sibling, and 5 is its last, so it has no
  // next. The root has neither parent nor siblings.
  const Case cases[] = {
      {1, NavigateDirection_FirstChild, 2},   {1, NavigateDirection_LastChild, 15},
      {1, NavigateDirection_Parent, 0},       {1, NavigateDirection_NextSibling, 0},
      {2, NavigateDirection_FirstChild, 3},   {3, NavigateDirection_NextSibling, 4},
      {4, NavigateDirection_PreviousSibling, 3}, {3, NavigateDirection_PreviousSibling, 0},
      {5, NavigateDirection_NextSibling, 0},  {5, NavigateDirection_Parent, 2},
      {9, NavigateDirection_Parent, 7},       {13, NavigateDirection_FirstChild, 0},
  };
  for (const Case& c : cases) {
    // Node 1 goes through root_provider, and the other ids through make_accessibility_provider.
    auto from = c.from == 1 ? root : a.provider(c.from);
    EXPECT_EQ(navigate(from, c.direction), c.to) << "from " << c.from << " direction " << c.direction;
  }
  // Every fragment knows its root, and only the root is one.
  ComPtr<IRawElementProviderFragmentRoot> fragment_root;
  // Node 5's fragment root is non-null, yet node 5 itself does not answer
  // IRawElementProviderFragmentRoot.
  ASSERT_EQ(as<IRawElementProviderFragment>(a.provider(5))->get_FragmentRoot(fragment_root.put()), S_OK);
  EXPECT_TRUE(fragment_root);
  EXPECT_FALSE(as<IRawElementProviderFragmentRoot>(a.provider(5)));
}

// Runs `call` on a thread of its own, as UI Automation calls providers; false when it is still running
// when the test's patience runs out. Such a call is left to run on what it holds, so the test fails
// instead of hanging.
bool ends_in_time(std::function<void()> call) {
  // The task sits in a shared_ptr that the thread holds. It therefore outlives this function when
  // the wait times out and the detached thread goes on running it.
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(call));
  std::future<void> done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  // Ready only if the call returned within testing::patience.
  return done.wait_for(testing::patience) == std::future_status::ready;
}

TEST(AccessibilityProvider, AnUpdateListingANodeUnderItselfOrTwiceCannotMakeWalksLoop) {
  Adapter a;
  AccessibilityTreeUpdate u;
  u.root = 1;
  // Node 1 lists 2 twice, and node 2 lists itself and its own parent 1 before its real child 4.
  u.nodes.push_back(node(1, Role::window, "Till", {2, 3, 2}, {{0, 0}, {800, 600}}));
  u.nodes.push_back(node(2, Role::group, "Sign in", {2, 1, 4}, {{100, 100}, {400, 300}}));
  u.nodes.push_back(node(3, Role::button, "Pay", {}, {{600, 100}, {100, 30}}));
  u.nodes.push_back(node(4, Role::button, "Sign in", {}, {{110, 200}, {100, 30}}));
  u.focus = 1;
  a.adapter.activate(u);

  auto root = as<IRawElementProviderFragmentRoot>(ComPtr<IRawElementProviderSimple>::share(a.adapter.root_provider()));
  struct Hit {
    double x, y;
    AccessibilityNodeId hit;
  };
  // 150,150 lies inside the form (100..500, 100..400) but outside its button 4 (110..210,
  // 200..230), so it hits 2. 120,205 hits 4, and 650,110 hits the Pay button 3 (600..700,
  // 100..130).
  for (Hit c : {Hit{150, 150, 2}, Hit{120, 205, 4}, Hit{650, 110, 3}}) {
    // The result lives in a shared_ptr the thread captures, so a hit test still running after a
    // timeout writes into live memory.
    auto found = std::make_shared<ComPtr<IRawElementProviderFragment>>();
    ASSERT_TRUE(ends_in_time([root, found, c] { root->ElementProviderFromPoint(c.x, c.y, found->put()); }))
        << "the hit test at " << c.x << "," << c.y << " is still running";
    EXPECT_EQ(id_of(found->get()), c.hit) << c.x << "," << c.y;
  }

  auto top = ComPtr<IRawElementProviderSimple>::share(a.adapter.root_provider());
  // Skipping 2 and 1 in node 2's list leaves 4 as its first child.
  EXPECT_EQ(navigate(a.provider(2), NavigateDirection_FirstChild), 4u) << "a node is not its own child";
  EXPECT_EQ(navigate(top, NavigateDirection_LastChild), 3u) << "a second listing is not a child";
  // A review cursor walking the window's children meets each once.
  std::vector<AccessibilityNodeId> walked;
  // The cap of 8 ends a walk that loops, so the comparison fails instead of hanging.
  for (AccessibilityNodeId at = navigate(top, NavigateDirection_FirstChild); at != 0 && walked.size() < 8;
       at = navigate(a.provider(at), NavigateDirection_NextSibling)) {
    walked.push_back(at);
  }
  EXPECT_EQ(walked, (std::vector<AccessibilityNodeId>{2, 3}));
}

TEST(AccessibilityProvider, RuntimeIdsAndHitTests) {
  Adapter a;
  a.adapter.activate(sample_tree());
  SAFEARRAY* id = nullptr;
  // 0x1234567890 is not in the tree yet.
  ASSERT_EQ(as<IRawElementProviderFragment>(a.provider(0x1234567890ull))->GetRuntimeId(&id),
            UIA_E_ELEMENTNOTAVAILABLE);
  auto big = sample_tree();
  // Hangs the new node under the root so that the update reaches it.
  big.nodes[0].children.push_back(0x1234567890ull);
  big.nodes.push_back(node(0x1234567890ull, Role::button, "Far"));
  a.adapter.update(big);
  ASSERT_EQ(as<IRawElementProviderFragment>(a.provider(0x1234567890ull))->GetRuntimeId(&id), S_OK);
  ASSERT_NE(id, nullptr);
  int parts[3] = {};
  // The runtime id has three parts: append_runtime_id, then the id's low 32 bits, then its high 32
  // bits. For 0x1234567890 that gives 0x34567890 and 0x12.
  for (LONG i = 0; i < 3; ++i) SafeArrayGetElement(id, &i, &parts[i]);
  SafeArrayDestroy(id);
  EXPECT_EQ(parts[0], uia::append_runtime_id);
  EXPECT_EQ(static_cast<uint32_t>(parts[1]), 0x34567890u);
  EXPECT_EQ(parts[2], 0x12);

  // Over no window the client area starts at the screen's corner. The two dishes overlap: the later
  // one is drawn on top.
  auto root = as<IRawElementProviderFragmentRoot>(ComPtr<IRawElementProviderSimple>::share(a.adapter.root_provider()));
  struct Case {
    double x, y;
    AccessibilityNodeId hit;
  };
  // 120,205 lies in both the form and button 5 and hits the deeper 5. 150,115 hits the e-mail
  // input 3 (110..410, 110..140). 105,105 is in the form but left of every child, so it hits 2.
  // 510,110 is in both dishes and hits the later 9, and 700,500 is in no child and hits 1.
  for (Case c : {Case{120, 205, 5}, Case{150, 115, 3}, Case{105, 105, 2}, Case{510, 110, 9}, Case{700, 500, 1}}) {
    ComPtr<IRawElementProviderFragment> hit;
    ASSERT_EQ(root->ElementProviderFromPoint(c.x, c.y, hit.put()), S_OK);
    EXPECT_EQ(id_of(hit.get()), c.hit) << c.x << "," << c.y;
  }
  UiaRect rect{};
  // With the client area at the screen's origin, the rectangle is node 5's bounds unchanged.
  ASSERT_EQ(as<IRawElementProviderFragment>(a.provider(5))->get_BoundingRectangle(&rect), S_OK);
  EXPECT_EQ(rect.left, 110);
  EXPECT_EQ(rect.top, 200);
  EXPECT_EQ(rect.width, 100);
  EXPECT_EQ(rect.height, 30);
}

// ---- actions ----------------------------------------------------------------------------------------------

TEST(AccessibilityProvider, ActionsAreHandedOnAsRequests) {
  Adapter a;
  a.adapter.activate(sample_tree());
  EXPECT_EQ(as<uia::IInvokeProvider>(a.provider(5))->Invoke(), S_OK);
  // The wide string is handed on as UTF-8: U+00F6 becomes the two bytes C3 B6 in the expected
  // value below.
  EXPECT_EQ(as<uia::IValueProvider>(a.provider(3))->SetValue(L"b\u00f6b@example.com"), S_OK);
  // Toggle and Select reach the framework as invoke requests on nodes 6 and 12.
  EXPECT_EQ(as<uia::IToggleProvider>(a.provider(6))->Toggle(), S_OK);
  EXPECT_EQ(as<uia::ISelectionItemProvider>(a.provider(12))->Select(), S_OK);
  EXPECT_EQ(as<uia::IScrollItemProvider>(a.provider(5))->ScrollIntoView(), S_OK);
  EXPECT_EQ(as<IRawElementProviderFragment>(a.provider(3))->SetFocus(), S_OK);
  // Refused: a disabled item, and focus on what cannot take it.
  EXPECT_EQ(as<uia::ISelectionItemProvider>(a.provider(9))->Select(), UIA_E_ELEMENTNOTENABLED);
  EXPECT_NE(as<IRawElementProviderFragment>(a.provider(13))->SetFocus(), S_OK);

  using A = AccessibilityAction;
  std::vector<std::tuple<A, AccessibilityNodeId, std::string>> seen;
  for (const auto& r : a.requests) seen.emplace_back(r.action, r.target, r.value);
  std::vector<std::tuple<A, AccessibilityNodeId, std::string>> expected = {
      {A::invoke, 5, ""}, {A::set_value, 3, "b\xc3\xb6" "b@example.com"}, {A::invoke, 6, ""},
      {A::invoke, 12, ""}, {A::scroll_into_view, 5, ""}, {A::focus, 3, ""}};
  EXPECT_EQ(seen, expected);
}

TEST(AccessibilityProvider, ReadOnlyInputRefusesAValue) {
  Adapter a;
  auto tree = sample_tree();
  // nodes[2] is the e-mail input, node 3, which would otherwise take set_value.
  tree.nodes[2].states.read_only = true;
  a.adapter.activate(tree);
  auto value = as<uia::IValueProvider>(a.provider(3));
  BOOL read_only = FALSE;
  ASSERT_EQ(value->get_IsReadOnly(&read_only), S_OK);
  EXPECT_TRUE(read_only);
  // Read-only refuses with ELEMENTNOTENABLED, not INVALIDOPERATION, and hands on no request.
  EXPECT_EQ(value->SetValue(L"x"), UIA_E_ELEMENTNOTENABLED);
  EXPECT_TRUE(a.requests.empty());
}

TEST(AccessibilityProvider, APatternCallTheNodeCannotHonourIsAnInvalidOperation) {
  Adapter a;
  auto tree = sample_tree();
  // Nothing around them takes a click: a button, a toggle and a tab with no action.
  tree.nodes[0].children.insert(tree.nodes[0].children.end(), {20, 21, 22});
  tree.nodes.push_back(node(20, Role::button, "Idle"));
  tree.nodes.push_back(node(21, Role::toggle, "Idle toggle"));
  tree.nodes.push_back(node(22, Role::tab, "Idle tab"));
  a.adapter.activate(tree);
  using Call = std::function<HRESULT(const ComPtr<IRawElementProviderSimple>&)>;
  struct Case {
    const char* what;
    AccessibilityNodeId id;
    Call call;
  };
  BSTR text = nullptr;
  int state = 0;
  BOOL flag = FALSE;
  // Calls and getters alike answer UIA_E_INVALIDOPERATION when the role lacks the pattern or the
  // node lacks the action. text, state and flag are the getters' out parameters, captured by
  // reference.
  const Case cases[] = {
      {"invoke a button without a click", 20, [](auto& p) { return as<uia::IInvokeProvider>(p)->Invoke(); }},
      {"toggle a toggle without a click", 21, [](auto& p) { return as<uia::IToggleProvider>(p)->Toggle(); }},
      {"select a tab without a click", 22, [](auto& p) { return as<uia::ISelectionItemProvider>(p)->Select(); }},
      {"set the value of an input that takes none", 4,
       [](auto& p) { return as<uia::IValueProvider>(p)->SetValue(L"secret"); }},
      {"invoke a text", 13, [](auto& p) { return as<uia::IInvokeProvider>(p)->Invoke(); }},
      {"scroll a node outside any scroll area", 13,
       [](auto& p) { return as<uia::IScrollItemProvider>(p)->ScrollIntoView(); }},
      {"the value of a button", 5, [&](auto& p) { return as<uia::IValueProvider>(p)->get_Value(&text); }},
      {"the toggle state of an input", 3,
       [&](auto& p) { return as<uia::IToggleProvider>(p)->get_ToggleState(&state); }},
      {"whether a button is selected", 5,
       [&](auto& p) { return as<uia::ISelectionItemProvider>(p)->get_IsSelected(&flag); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(a.provider(c.id)), UIA_E_INVALIDOPERATION) << c.what;
  // A refused get_Value leaves its out parameter untouched, so nothing is allocated.
  EXPECT_EQ(text, nullptr);
  EXPECT_TRUE(a.requests.empty()) << "a request the framework would drop was handed on";
}

TEST(AccessibilityProvider, ANodeThatChangesRoleKeepsItsInterfacesAndLosesThePattern) {
  Adapter a;
  a.adapter.activate(sample_tree());
  auto email = a.provider(3);
  ComPtr<uia::IValueProvider> value = as<uia::IValueProvider>(email);
  ASSERT_TRUE(value);
  auto changed = sample_tree();
  // nodes[2] is node 3; a static text has no Value pattern.
  changed.nodes[2].role = Role::static_text;
  a.adapter.update(changed);

  // After the role change, the same provider object answers QueryInterface with the same pointer.
  ComPtr<uia::IValueProvider> again = as<uia::IValueProvider>(email);
  EXPECT_EQ(again.get(), value.get()) << "QueryInterface changed its answer while the provider lived";
  EXPECT_FALSE(has_pattern(email, UIA_ValuePatternId));
  // The interface stays, but its calls fail as they would on any node without the pattern.
  EXPECT_EQ(value->SetValue(L"bob@example.com"), UIA_E_INVALIDOPERATION);
  BSTR text = nullptr;
  EXPECT_EQ(value->get_Value(&text), UIA_E_INVALIDOPERATION);
  EXPECT_TRUE(a.requests.empty());
}

// ---- nodes that have gone ------------------------------------------------------------------------------------

TEST(AccessibilityProvider, AProviderWhoseNodeHasGoneAnswersElementNotAvailable) {
  Adapter a;
  a.adapter.activate(sample_tree());
  auto sign_in = a.provider(5);
  auto fragment = as<IRawElementProviderFragment>(sign_in);
  auto invoke = as<uia::IInvokeProvider>(sign_in);
  // The form goes: its three children go with it, unreachable from the root.
  AccessibilityTreeUpdate gone;
  // Node 1 now lists only 6 and 7, so the form 2 and its children 3, 4 and 5 are no longer
  // reachable. Their providers answer UIA_E_ELEMENTNOTAVAILABLE. Focus moves to 1, away from the
  // gone input.
  gone.nodes.push_back(node(1, Role::window, "Till", {6, 7}));
  gone.focus = 1;
  a.adapter.update(gone);

  Property name;
  EXPECT_EQ(property(sign_in, UIA_NamePropertyId, name), UIA_E_ELEMENTNOTAVAILABLE);
  ComPtr<IRawElementProviderFragment> next;
  EXPECT_EQ(fragment->Navigate(NavigateDirection_Parent, next.put()), UIA_E_ELEMENTNOTAVAILABLE);
  UiaRect rect;
  EXPECT_EQ(fragment->get_BoundingRectangle(&rect), UIA_E_ELEMENTNOTAVAILABLE);
  EXPECT_EQ(invoke->Invoke(), UIA_E_ELEMENTNOTAVAILABLE);
  EXPECT_TRUE(a.requests.empty());
  // The root itself still answers, with the new first child 6.
  EXPECT_EQ(navigate(ComPtr<IRawElementProviderSimple>::share(a.adapter.root_provider()),
                     NavigateDirection_FirstChild),
            6u);

  // A cut-off adapter (closed window, replaced adapter) answers the same for every node.
  auto remember = a.provider(6);
  // After disconnect, even node 6, still in the tree, is not available.
  a.adapter.disconnect();
  EXPECT_EQ(property(remember, UIA_NamePropertyId, name), UIA_E_ELEMENTNOTAVAILABLE);
  EXPECT_EQ(as<uia::IToggleProvider>(remember)->Toggle(), UIA_E_ELEMENTNOTAVAILABLE);
}

TEST(AccessibilityAdapter, ADisconnectUiAutomationRefusesIsLogged) {
  // Captures log lines from the scope below, where the adapter is disconnected and then destroyed.
  testing::LogCapture log;
  {
    // Over no window: UI Automation finds no host to give the root its runtime id.
    Adapter a;
    a.adapter.activate(sample_tree());
    a.adapter.disconnect();
  }
  // Expects exactly one such line, counting one of one element.
  EXPECT_EQ(log.count("UI Automation refused to let go of 1 of the window's 1 elements"), 1u);
}

// ---- the tree ---------------------------------------------------------------------------------------------

TEST(AccessibilityAdapter, UpdatesBeforeAnyClientAskedAreDropped) {
  Adapter a;
  // An update before activation returns no events and is not kept.
  EXPECT_TRUE(a.adapter.update(sample_tree()).empty());
  EXPECT_FALSE(a.adapter.activated());
  a.adapter.activate(std::nullopt);
  // The root is the single window node, not the dropped tree.
  auto tree = a.adapter.core()->tree();
  // One node only, with accessibility_window_node_id as root and role window.
  EXPECT_EQ(tree->size(), 1u);
  EXPECT_EQ(tree->root(), accessibility_window_node_id);
  EXPECT_EQ(tree->node(accessibility_window_node_id)->role, Role::window);
  EXPECT_EQ(navigate(ComPtr<IRawElementProviderSimple>::share(a.adapter.root_provider()),
                     NavigateDirection_FirstChild),
            0u);
}

// ---- events -----------------------------------------------------------------------------------------------

TEST(AccessibilityEvents, AnUpdateTellsWhatChanged) {
  using Kind = AccessibilityEvent::Kind;
  // Every case diffs against this same tree, and each builds its own copy in after.
  AccessibilityTree before;
  before.apply(sample_tree());
  struct Case {
    const char* what;
    std::function<void(AccessibilityTreeUpdate&)> change;
    bool window_focused;
    std::vector<AccessibilityEvent> events;
  };
  // with(id, edit) makes a change that adds only node id to the update, taken from a fresh sample
  // tree and edited. Nodes the update leaves out keep their values when applied, as the "nothing"
  // case's empty event list shows.
  auto with = [](AccessibilityNodeId id, auto edit) {
    return [id, edit](AccessibilityTreeUpdate& u) {
      AccessibilityTreeUpdate full = sample_tree();
      for (auto& n : full.nodes) {
        if (n.id == id) {
          edit(n);
          u.nodes.push_back(n);
        }
      }
    };
  };
  // Each event lists kind and node, then, for a property change, the property id with its old and
  // new value; for example, the toggle goes from 1 to 0. A children change gives one
  // structure_changed event, on the list 7. Sending a node again unchanged gives no event, and
  // neither does a focus change in a window without the keyboard.
  const Case cases[] = {
      {"nothing", [](AccessibilityTreeUpdate&) {}, true, {}},
      {"a node sent again unchanged", with(13, [](AccessibilityNode&) {}), true, {}},
      {"name", with(13, [](AccessibilityNode& n) { n.name = "Total 14.00"; }), true,
       {{Kind::property_changed, 13, UIA_NamePropertyId, std::string("Total 12.50"), std::string("Total 14.00")}}},
      {"value", with(3, [](AccessibilityNode& n) { n.value = "bob@example.com"; }), true,
       {{Kind::property_changed, 3, UIA_ValueValuePropertyId, std::string("ann@example.com"),
         std::string("bob@example.com")}}},
      {"toggle", with(6, [](AccessibilityNode& n) { n.states.toggled = false; }), true,
       {{Kind::property_changed, 6, UIA_ToggleToggleStatePropertyId, int32_t{1}, int32_t{0}}}},
      {"children", with(7, [](AccessibilityNode& n) { n.children = {9}; }), true,
       {{Kind::structure_changed, 7}}},
      {"focus", [](AccessibilityTreeUpdate& u) { u.focus = 5; }, true, {{Kind::focus_changed, 5}}},
      {"focus in a window without the keyboard", [](AccessibilityTreeUpdate& u) { u.focus = 5; }, false, {}},
  };
  for (const Case& c : cases) {
    AccessibilityTreeUpdate u;
    // Keeps focus at 3, as in the tree, so only the cases that set focus change it.
    u.focus = 3;
    c.change(u);
    AccessibilityTree after = before;
    after.apply(u);
    EXPECT_EQ(tree_events(before, after, c.window_focused), c.events) << c.what;
  }
}

}  // namespace
}  // namespace vexa::windows

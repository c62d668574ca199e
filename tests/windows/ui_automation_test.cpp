// The real till as a UI Automation client sees it under Wine: the till's window with PosApp in the
// kit's root, the fake restaurant program behind it, and a client on its own thread that reaches
// the window through uiautomationcore.dll: it finds the sign-in inputs and "Sign in" by role and
// name, follows the focus while real keys sign in (Tab, typing, Enter), finds a dish card,
// the drawer chip and the subtotal by name, reads the elements' own ids as automation ids, adds
// the dish and sees the cart line appear. Wine 8's client finds, reads names, roles and flags and walks
// the tree, but cannot act or read values (its pattern functions are stubs and it knows no type for
// the Value pattern's properties): for those the client calls the provider's own pattern
// interfaces, found by the automation id it read (the element's own id). Every wait has a time-out.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility_client.h"
#include "till_input.h"
#include "till_on_windows.h"
#include "vexa-pre-windows/accessibility.h"
#include "vexa-pre-windows/window.h"
#include "win32/text.h"

namespace sorvane::testing {
namespace {

using vexa::windows::testing::UiaClient;
using win32::ComPtr;
namespace uia = vexa::windows::uia;

constexpr const char* demo_email = "staff@demo.test";
constexpr const char* demo_password = "demo";
constexpr const char* dish = "Tomato soup";

// The client's side, on the driver thread: UI Automation's client functions for finding and
// reading, the window's providers for acting.
class Client {
 public:
  Client(HWND hwnd, std::shared_ptr<vexa::windows::AccessibilityCore> core) : core_(std::move(core)) {
    top_ = uia_.window(hwnd);
  }
  bool reached() const { return uia_.available() && static_cast<bool>(top_); }

  UiaClient::Node find(CONTROLTYPEID control, const std::string& name) const {
    return uia_.find_control(top_, control, name);
  }
  // A list item whose name starts with `prefix` and whose automation id starts with `id_prefix`:
  // a dish card and a cart line are both items of a list and may bear the same dish's name.
  UiaClient::Node find_item(const std::string& prefix, const std::string& id_prefix) const {
    return uia_.find_first(top_, [&](const UiaClient::Node& n) {
      if (uia_.number(n, UIA_ControlTypePropertyId) != uia::list_item_control) return false;
      if (!uia_.text(n, UIA_NamePropertyId).value_or("").starts_with(prefix)) return false;
      if (uia_.number(uia_.navigate(n, NavigateDirection_Parent), UIA_ControlTypePropertyId) != uia::list_control) {
        return false;
      }
      return uia_.text(n, UIA_AutomationIdPropertyId).value_or("").starts_with(id_prefix);
    });
  }
  UiaClient::Node find_inside(const UiaClient::Node& parent, CONTROLTYPEID control, const std::string& name) const {
    return uia_.find_control(parent, control, name);
  }
  std::vector<std::string> passwords() const {
    std::vector<std::string> names;
    for (auto& n : uia_.find_flagged(top_, UIA_IsPasswordPropertyId, true)) {
      names.push_back(uia_.text(n, UIA_NamePropertyId).value_or(""));
    }
    return names;
  }
  // A control whose name starts with `prefix` (a text that grows with the room it has).
  UiaClient::Node find_named(CONTROLTYPEID control, const std::string& prefix) const {
    return uia_.find_first(top_, [&](const UiaClient::Node& n) {
      return uia_.number(n, UIA_ControlTypePropertyId) == control &&
             uia_.text(n, UIA_NamePropertyId).value_or("").starts_with(prefix);
    });
  }
  std::optional<std::string> automation_id(const UiaClient::Node& n) const {
    return uia_.text(n, UIA_AutomationIdPropertyId);
  }
  std::optional<bool> has_focus(const UiaClient::Node& n) const { return uia_.flag(n, UIA_HasKeyboardFocusPropertyId); }

  template <class I>
  ComPtr<I> pattern(const UiaClient::Node& n) const {
    ComPtr<I> out;
    std::optional<std::string> id = uia_.text(n, UIA_AutomationIdPropertyId);
    std::shared_ptr<const vexa::AccessibilityTree> tree = core_->tree();
    const vexa::AccessibilityNode* node = id && tree ? tree->find_automation_id(*id) : nullptr;
    if (!node) return out;
    vexa::windows::make_accessibility_provider(core_, node->id, false).query(out);
    return out;
  }
  HRESULT invoke(const UiaClient::Node& n) const {
    auto p = pattern<uia::IInvokeProvider>(n);
    return p ? p->Invoke() : E_NOINTERFACE;
  }
  HRESULT set_value(const UiaClient::Node& n, std::string_view text) const {
    auto p = pattern<uia::IValueProvider>(n);
    return p ? p->SetValue(win32::to_wide(text).c_str()) : E_NOINTERFACE;
  }
  std::optional<std::string> value(const UiaClient::Node& n) const {
    auto p = pattern<uia::IValueProvider>(n);
    BSTR shown = nullptr;
    if (!p || FAILED(p->get_Value(&shown))) return std::nullopt;
    std::string out = win32::to_utf8(shown ? shown : L"");
    SysFreeString(shown);
    return out;
  }
  HRESULT focus(const UiaClient::Node& n) const {
    auto p = pattern<IRawElementProviderFragment>(n);
    return p ? p->SetFocus() : E_NOINTERFACE;
  }

 private:
  UiaClient uia_;
  std::shared_ptr<vexa::windows::AccessibilityCore> core_;
  UiaClient::Node top_;
};

void sign_in_and_ring_up(vexa::App& app, const vexa::Entity<PosApp>& pos, HWND hwnd) {
  // The window's adapter, read on the UI thread: the client acts through its providers.
  auto core = on_ui(app, [hwnd](vexa::App&) -> std::shared_ptr<vexa::windows::AccessibilityCore> {
                auto state = vexa::windows::window_state(hwnd);
                if (!state) return nullptr;
                auto slot = state->accessibility_adapter.borrow();
                return slot && (*slot)->adapter ? (*slot)->adapter->core() : nullptr;
              }).value_or(nullptr);
  ASSERT_TRUE(core) << "the till's window has an accessibility adapter";
  Client client(hwnd, core);
  ASSERT_TRUE(client.reached()) << "UiaNodeFromHandle reaches the till's window";
  auto text_of = [&](InputHandle PosApp::*input) {
    return on_ui(app, [&pos, input](vexa::App& a) { return (pos.read(a).*input).read(a).value(); }).value_or("");
  };

  UiaClient::Node email;
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(email = client.find(uia::edit_control, "Email")); }))
      << "the sign-in form reaches the client once it asked";
  UiaClient::Node sign_in = client.find(uia::button_control, "Sign in");
  ASSERT_TRUE(sign_in);
  EXPECT_EQ(client.passwords(), std::vector<std::string>{"Password"}) << "one input is a password";
  UiaClient::Node password = client.find(uia::edit_control, "Password");
  ASSERT_TRUE(password);

  // The inputs and the button read as the ids the screen gives them.
  EXPECT_EQ(client.automation_id(email), "email-input");
  EXPECT_EQ(client.automation_id(password), "password-input");
  EXPECT_EQ(client.automation_id(sign_in), "sign-in");

  // The client puts the focus on the server input and follows it; from there keys alone sign in,
  // as a person without a pointer does: Tab to the e-mail, typing, Tab to the password, typing,
  // Enter.
  ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == hwnd; }, 30s)) << "the till window has the keyboard";
  UiaClient::Node server = client.find(uia::edit_control, "Server");
  ASSERT_TRUE(server);
  EXPECT_EQ(client.focus(server), S_OK);
  EXPECT_TRUE(eventually([&] { return client.has_focus(server) == true; })) << "the client follows the focus";
  send_key(VK_TAB);
  EXPECT_TRUE(eventually([&] { return client.has_focus(email) == true; })) << "Tab moves to the e-mail";
  ASSERT_TRUE(send_text(demo_email));
  EXPECT_TRUE(eventually([&] { return text_of(&PosApp::email_input) == demo_email; }))
      << "typed: " << text_of(&PosApp::email_input);
  send_key(VK_TAB);
  EXPECT_TRUE(eventually([&] { return client.has_focus(password) == true; })) << "Tab moves to the password";
  EXPECT_EQ(client.has_focus(email), false);
  ASSERT_TRUE(send_text(demo_password));
  EXPECT_TRUE(eventually([&] { return text_of(&PosApp::password_input) == demo_password; }));
  EXPECT_EQ(text_of(&PosApp::email_input), demo_email) << "the password went into the e-mail";
  EXPECT_EQ(client.value(password), "") << "a client read the password";
  send_key(VK_RETURN);

  // The client writes a value itself: the dish search narrows the menu.
  UiaClient::Node search;
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(search = client.find(uia::edit_control, "Find a dish")); }, 30s))
      << "the main screen after signing in";
  EXPECT_EQ(client.set_value(search, "soup"), S_OK);
  EXPECT_TRUE(eventually([&] { return client.value(search) == "soup"; })) << "the search reads back";

  UiaClient::Node card;
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(card = client.find_item(dish, "item-")); }, 30s))
      << "a dish card named \"" << dish << "\" after signing in";
  UiaClient::Node add = client.find_inside(card, uia::button_control, std::string("Add ") + dish + " to order");
  ASSERT_TRUE(add) << "the dish card's add button";
  EXPECT_FALSE(client.find_item(dish, "line-")) << "no cart line before adding";
  EXPECT_TRUE(client.automation_id(card).value_or("").starts_with("item-")) << "the card's own id";

  // The header's drawer chip and the order's subtotal are in the tree, found by what they say.
  UiaClient::Node chip = client.find_named(uia::button_control, "Drawer ");
  ASSERT_TRUE(chip) << "the drawer chip is a button";
  EXPECT_EQ(client.automation_id(chip), "drawer-chip");
  EXPECT_TRUE(client.find(uia::text_control, "Subtotal 0.00 EUR")) << "the subtotal reads as text";

  EXPECT_EQ(client.invoke(add), S_OK);
  EXPECT_TRUE(eventually([&] { return static_cast<bool>(client.find_item(dish, "line-")); }))
      << "the cart line appears in the tree";
  EXPECT_TRUE(eventually([&] { return static_cast<bool>(client.find(uia::text_control, "Subtotal 6.50 EUR")); }))
      << "the subtotal follows the cart";

  // Photo downloads end before the till closes: a job still running on the thread pool when the
  // process ends can outlive the application it reports to.
  EXPECT_TRUE(eventually(
      [&] {
        return on_ui(app, [&pos](vexa::App& a) {
                 const PosApp& p = pos.read(a);
                 return !p.busy && p.photo_queue.running_workers == 0;
               }).value_or(false);
      },
      30s));
}

TEST(TillOnWindows, AUiAutomationClientSignsInAndRingsUpADish) {
  run_till_on_windows("sorvane-uia-test", [](vexa::App& app, const vexa::Entity<PosApp>& pos, vexa::WindowId, HWND hwnd) {
    // UI Automation's clients live in the multithreaded apartment.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    sign_in_and_ring_up(app, pos, hwnd);
    CoUninitialize();
  });
}

}  // namespace
}  // namespace sorvane::testing

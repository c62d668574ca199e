// The adapter on a real window: WM_GETOBJECT by object id, the first request asking the framework
// for its tree, an answer UI Automation never gives, the borrow guard, events raised once the borrow
// is released, actions reaching the framework on the UI thread, closing the window, and a UI
// Automation client on another thread finding, reading and acting on the window's elements.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "accessibility_client.h"
#include "window_test_support.h"
#include "vexa-pre-windows/accessibility.h"

namespace vexa::windows {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::UiaClient;
using win32::ComPtr;
using Role = AccessibilityRole;

// Bounds come from the id: x is ten times the id, y is 10 and the size is 8 by 8. Node 5 thus lies
// at 50..58, 10..18, and no two nodes overlap.
AccessibilityNode node(AccessibilityNodeId id, Role role, std::string name, std::vector<AccessibilityNodeId> children = {}) {
  AccessibilityNode n;
  n.id = id;
  // The element's own id a screen would give; the client finds the provider from it.
  n.automation_id = std::to_string(id);
  n.role = role;
  n.name = std::move(name);
  n.children = std::move(children);
  n.bounds = {{10.0f * static_cast<float>(id), 10}, {8, 8}};
  return n;
}

// A sign-in form: an e-mail input, a masked password input and a button.
AccessibilityTreeUpdate sign_in_tree() {
  // The root window node has an empty name. The form is the root's only child and the first
  // element the client navigates to.
  AccessibilityTreeUpdate u;
  u.root = 1;
  u.nodes.push_back(node(1, Role::window, "", {2}));
  u.nodes.push_back(node(2, Role::group, "Sign-in form", {3, 4, 5}));
  auto email = node(3, Role::text_input, "E-mail");
  // Empty value: the client reads "" through the Value pattern.
  email.value = "";
  email.states.focusable = true;
  email.actions.add(AccessibilityAction::focus).add(AccessibilityAction::set_value);
  u.nodes.push_back(email);
  auto password = node(4, Role::text_input, "Password");
  // The only masked node, so the client's search for password elements finds exactly one.
  password.states.masked = true;
  password.value = "";
  u.nodes.push_back(password);
  // Its only action is invoke, which the client calls on node 5.
  auto button = node(5, Role::button, "Sign in");
  button.actions.add(AccessibilityAction::invoke);
  u.nodes.push_back(button);
  u.focus = 3;
  return u;
}

class AccessibilityWindow : public testing::WindowFixture {
 protected:
  // Each test starts with one open window and no adapter.
  void SetUp() override {
    WindowFixture::SetUp();
    window = open(params(testing::on_screen({400, 300}), "Accessible"));
    ASSERT_NE(window, nullptr);
  }

  WindowsWindowState& state() { return *window->state(); }

  // An adapter whose activation handler counts its calls and answers `tree`, and whose action
  // handler records requests with the thread they ran on.
  void adapt(std::optional<AccessibilityTreeUpdate> tree = sign_in_tree()) {
    // Each activation returns a copy of the same captured tree. The action handler records its
    // thread so that a test can check it ran on the UI thread. Calling adapt again gives a fresh
    // adapter, whose first request activates anew.
    window->create_accessibility_adapter(
        [this, tree] {
          ++activations;
          return tree;
        },
        [this](AccessibilityActionRequest r) {
          action_threads.push_back(GetCurrentThreadId());
          requests.push_back(std::move(r));
        },
        [this] { ++deactivations; });
  }

  // The answer is nonzero when UI Automation's ReturnRawElementProvider answered with a provider,
  // or 0 when the window answered without one.
  LRESULT get_object(LONG object_id) {
    return SendMessageW(state().hwnd, WM_GETOBJECT, 0, static_cast<LPARAM>(object_id));
  }

  // Both root and core need the borrow free, since a second borrow is refused, as
  // ASecondBorrowIsRefused shows.
  ComPtr<IRawElementProviderSimple> root() {
    auto slot = state().accessibility_adapter.borrow();
    return ComPtr<IRawElementProviderSimple>::share((*slot)->adapter->root_provider());
  }

  std::shared_ptr<AccessibilityCore> core() {
    auto slot = state().accessibility_adapter.borrow();
    return (*slot)->adapter->core();
  }

  WindowsWindow* window = nullptr;
  int activations = 0;
  int deactivations = 0;
  std::vector<DWORD> action_threads;
  std::vector<AccessibilityActionRequest> requests;
};

TEST_F(AccessibilityWindow, GetObjectAnswersUiAutomationsRootIds) {
  // Before adapt there is no adapter, so the message falls to DefWindowProcW and is answered 0.
  EXPECT_EQ(get_object(uia::root_object_id), 0) << "no adapter: DefWindowProcW";
  struct Case {
    LONG object_id;
    bool answered;
  };
  // The root id, OBJID_CLIENT, 0 and 7 activate the adapter; OBJID_CARET, OBJID_WINDOW - 1 and -26
  // do not.
  for (Case c : {Case{uia::root_object_id, true}, Case{OBJID_CLIENT, true}, Case{0, true}, Case{7, true},
                 Case{OBJID_CARET, false}, Case{OBJID_WINDOW - 1, false}, Case{-26, false}}) {
    // Uses a fresh adapter per case, so the first request of each case is the one that activates.
    adapt();
    activations = 0;
    get_object(c.object_id);
    EXPECT_EQ(activations, c.answered ? 1 : 0) << "object id " << c.object_id;
  }
  adapt();
  activations = 0;
  // Two requests on one adapter: the tree is asked for only once.
  EXPECT_NE(get_object(uia::root_object_id), 0);
  EXPECT_NE(get_object(uia::root_object_id), 0);
  EXPECT_EQ(activations, 1) << "only the first request asks for the tree";
  EXPECT_EQ(deactivations, 0) << "the deactivation handler is dropped uncalled";
}

// UI Automation's answer to WM_GETOBJECT held up until the test lets it go (at most the tests'
// patience), as under Wine 8 a client's last release can hold it for good; later answers are UI
// Automation's own.
struct StalledAnswer {
  // A copy of the real provider functions with return_raw_element_provider replaced; tests point
  // the adapter's core at it.
  static inline UiaProviderFunctions functions;
  static inline HANDLE let_go = nullptr;
  static inline std::atomic<int> calls = 0;
  static inline std::atomic<bool> returned = false;

  static LRESULT WINAPI return_raw_element_provider(HWND hwnd, WPARAM wparam, LPARAM lparam,
                                                    IRawElementProviderSimple* provider) {
    // Only the first call waits, for let_go or the patience, and then marks returned. Every call
    // then forwards to the real function, so later answers are real ones.
    if (calls++ == 0) {
      WaitForSingleObject(let_go, static_cast<DWORD>(testing::patience.count()));
      returned = true;
    }
    return uia_provider_functions()->return_raw_element_provider(hwnd, wparam, lparam, provider);
  }
};

TEST_F(AccessibilityWindow, AnAnswerUiAutomationHoldsUpLeavesTheWindowTakingMessages) {
  ASSERT_TRUE(uia_provider_functions());
  win32::UniqueHandle let_go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  StalledAnswer::let_go = let_go.get();
  StalledAnswer::calls = 0;
  StalledAnswer::returned = false;
  // Copies the real table and swaps in the stalled answer. adapt comes before pointing the core at
  // it because core() needs an adapter.
  StalledAnswer::functions = *uia_provider_functions();
  StalledAnswer::functions.return_raw_element_provider = StalledAnswer::return_raw_element_provider;
  adapt();
  core()->uia = &StalledAnswer::functions;
  testing::LogCapture log;

  // A client on its own thread, as one in another process would be.
  HWND hwnd = state().hwnd;
  struct Seen {
    bool first_answered_while_held = false;
    LRESULT second = -1;
    int calls_by_second = 0;
    LRESULT after_let_go = 0;
  } seen;
  std::atomic<bool> first_answered = false;
  std::atomic<bool> window_checked = false;
  std::atomic<bool> done = false;
  // Sent from the client thread, so the window procedure runs on the UI thread while this thread
  // waits for the reply.
  auto get_object = [hwnd] { return SendMessageW(hwnd, WM_GETOBJECT, 0, static_cast<LPARAM>(uia::root_object_id)); };
  auto wait_for = [](const std::atomic<bool>& flag) {
    auto end = std::chrono::steady_clock::now() + testing::patience;
    while (!flag && std::chrono::steady_clock::now() < end) Sleep(5);
  };
  // The client's order is: a first request, answered while the stalled call still waits; a second
  // request, answered 0 with no second call; then a wait for the UI thread's check. After that it
  // lets the call go, waits for it to return, and polls until a request gets a provider again.
  std::thread client([&] {
    get_object();
    seen.first_answered_while_held = !StalledAnswer::returned;
    first_answered = true;
    seen.second = get_object();
    seen.calls_by_second = StalledAnswer::calls;
    wait_for(window_checked);
    SetEvent(StalledAnswer::let_go);
    wait_for(StalledAnswer::returned);
    auto end = std::chrono::steady_clock::now() + testing::patience;
    while (!(seen.after_let_go = get_object()) && std::chrono::steady_clock::now() < end) Sleep(10);
    done = true;
  });
  // The UI thread, while the answer is held up: the main thread's tasks and posted messages still run.
  bool answered = pump_until([&] { return first_answered.load(); });
  // settle must succeed while the first call is still held.
  bool took_messages_while_held = testing::settle(*platform) && !StalledAnswer::returned;
  window_checked = true;
  bool finished = pump_until([&] { return done.load(); });
  client.join();

  ASSERT_TRUE(answered && finished);
  EXPECT_TRUE(seen.first_answered_while_held) << "the client waited for UI Automation's answer";
  EXPECT_TRUE(took_messages_while_held) << "the window stopped taking messages while UI Automation held up its answer";
  EXPECT_EQ(seen.second, 0) << "a second client is answered at once, without a provider";
  EXPECT_EQ(seen.calls_by_second, 1) << "a second call started while the first still waits";
  EXPECT_NE(seen.after_let_go, 0) << "once the held-up call has ended, clients get the window's provider again";
  // One timeout line, for the single held call.
  EXPECT_EQ(log.count("did not end within"), 1u);
}

// Two clients at once: the second request comes while the first answer is still being waited for.
TEST_F(AccessibilityWindow, ARequestWhileAnAnswerIsMadeIsAnsweredWithoutASecondCall) {
  ASSERT_TRUE(uia_provider_functions());
  win32::UniqueHandle let_go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  StalledAnswer::let_go = let_go.get();
  StalledAnswer::calls = 0;
  StalledAnswer::returned = false;
  StalledAnswer::functions = *uia_provider_functions();
  StalledAnswer::functions.return_raw_element_provider = StalledAnswer::return_raw_element_provider;
  adapt();
  core()->uia = &StalledAnswer::functions;
  testing::LogCapture log;

  HWND hwnd = state().hwnd;
  auto get_object = [hwnd] { return SendMessageW(hwnd, WM_GETOBJECT, 0, static_cast<LPARAM>(uia::root_object_id)); };
  std::atomic<bool> first_answered = false;
  std::atomic<bool> second_done = false;
  struct Seen {
    LRESULT second = -1;
    int calls = 0;
    bool first_still_waited_for = false;
  } seen;
  // The first thread's request starts the stalled call and stays blocked until the second thread
  // releases it.
  std::thread first([&] {
    get_object();
    first_answered = true;
  });
  std::thread second([&] {
    // Waits until the stalled call has started, so that the second request arrives while the first
    // is still waited for.
    auto end = std::chrono::steady_clock::now() + testing::patience;
    while (StalledAnswer::calls == 0 && std::chrono::steady_clock::now() < end) Sleep(1);
    seen.second = get_object();
    seen.calls = StalledAnswer::calls;
    seen.first_still_waited_for = !first_answered;
    // Released only after the second request is answered, so the first is still waiting when the
    // second is seen.
    SetEvent(StalledAnswer::let_go);
    second_done = true;
  });
  bool finished = pump_until([&] { return first_answered && second_done; });
  first.join();
  second.join();
  // Whatever the first call did, it has ended before the next test.
  pump_until([&] {
    return StalledAnswer::returned.load() && log.count("did not end within") == log.count("that overran has ended");
  });

  ASSERT_TRUE(finished);
  EXPECT_TRUE(seen.first_still_waited_for) << "the first answer's wait had ended: the case is not shown";
  EXPECT_EQ(seen.second, 0) << "the second request is answered at once, without a provider";
  EXPECT_EQ(seen.calls, 1) << "a second call was started while the first was waited for";
  EXPECT_NE(get_object(), 0) << "the next request, alone, is answered with the provider";
}

// Closing calls UI Automation and OLE on the way out; none of them may keep the window or the
// process waiting on what a client left behind.
struct StalledClose {
  // Holds up the first disconnect_provider until let_go or the patience. It also holds up every
  // return_raw_element_provider called with a null provider, which the tests count as goodbyes.
  static inline UiaProviderFunctions functions;
  static inline HANDLE let_go = nullptr;
  static inline std::atomic<int> disconnects = 0;
  static inline std::atomic<int> goodbyes = 0;

  static HRESULT WINAPI disconnect_provider(IRawElementProviderSimple* provider) {
    if (disconnects++ == 0) WaitForSingleObject(let_go, static_cast<DWORD>(testing::patience.count()));
    return uia_provider_functions()->disconnect_provider(provider);
  }
  static LRESULT WINAPI return_raw_element_provider(HWND hwnd, WPARAM wparam, LPARAM lparam,
                                                    IRawElementProviderSimple* provider) {
    if (!provider) {
      ++goodbyes;
      WaitForSingleObject(let_go, static_cast<DWORD>(testing::patience.count()));
    }
    return uia_provider_functions()->return_raw_element_provider(hwnd, wparam, lparam, provider);
  }
};

TEST_F(AccessibilityWindow, ClosingDoesNotWaitForUiAutomationOrOleHeldUp) {
  ASSERT_TRUE(uia_provider_functions());
  struct Case {
    const char* name;
    bool disconnect_held;  // else an earlier answer to WM_GETOBJECT is still held when the window closes
  };
  for (Case c : {Case{"the providers' disconnect held up", true}, Case{"an answer still held up", false}}) {
    SCOPED_TRACE(c.name);
    // The first case closes its window, so the second opens a new one.
    if (!window) window = open(params(testing::on_screen({400, 300}), "Accessible"));
    ASSERT_NE(window, nullptr);
    win32::UniqueHandle let_go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // One event releases both stalled tables.
    StalledClose::let_go = StalledAnswer::let_go = let_go.get();
    StalledClose::disconnects = StalledClose::goodbyes = 0;
    StalledAnswer::calls = 0;
    StalledAnswer::returned = false;
    StalledClose::functions = *uia_provider_functions();
    StalledClose::functions.disconnect_provider = StalledClose::disconnect_provider;
    // With the disconnect held, the answer is StalledClose's, which waits only on a null provider.
    // Otherwise it is StalledAnswer's, whose first call holds the answer.
    StalledClose::functions.return_raw_element_provider =
        c.disconnect_held ? StalledClose::return_raw_element_provider : StalledAnswer::return_raw_element_provider;
    adapt();
    core()->uia = &StalledClose::functions;
    testing::LogCapture log;
    if (c.disconnect_held) {
      // A normal answer, so the close meets a held disconnect only.
      EXPECT_NE(get_object(uia::root_object_id), 0);
    } else {
      get_object(uia::root_object_id);  // held past its wait: the window answers without a provider
      EXPECT_EQ(log.count("did not end within"), 1u);
    }

    drop(window);
    window = nullptr;
    // The window must close while the call is still held, since let_go is set only after this
    // wait.
    bool closed = pump_until([] { return testing::live_layer_windows() == 0; });
    // Counters are read before the release, to show what closing called while the call was held.
    int disconnects_while_held = StalledClose::disconnects;
    int goodbyes_while_held = StalledClose::goodbyes;
    SetEvent(let_go.get());
    // The held call ends before the next case or test.
    bool ended = pump_until([&] { return log.count("did not end within") == log.count("that overran has ended"); });

    EXPECT_TRUE(closed) << "the window waited for a held-up call on its way out";
    EXPECT_TRUE(ended);
    if (c.disconnect_held) {
      // The disconnect was reached once, and the null-provider answer not at all while the
      // disconnect waited.
      EXPECT_EQ(disconnects_while_held, 1);
      EXPECT_EQ(goodbyes_while_held, 0) << "the goodbye was called while the disconnect still waited";
      EXPECT_EQ(log.count("did not end within"), 1u);
    } else {
      EXPECT_EQ(disconnects_while_held, 0) << "UI Automation was called while an answer still waited";
      // In the held-answer case, closing skips OLE and logs that the drop target stays registered.
      EXPECT_TRUE(log.has("drop target stays registered")) << "OLE was called while COM may be held up";
    }
  }
}

TEST_F(AccessibilityWindow, UpdatesBeforeAnyClientAreDroppedAndAWindowWithoutTreeIsOneNode) {
  // The activation handler answers no tree.
  adapt(std::nullopt);
  // Sent before any WM_GETOBJECT, so it is dropped.
  window->update_accessibility_tree(sign_in_tree());
  get_object(uia::root_object_id);
  ComPtr<IRawElementProviderFragment> child;
  ComPtr<IRawElementProviderFragment> fragment;
  root().query(fragment);
  ASSERT_EQ(fragment->Navigate(NavigateDirection_FirstChild, child.put()), S_OK);
  EXPECT_FALSE(child) << "the update came before any client and was dropped";
  // The window node alone.
  EXPECT_EQ(core()->tree()->size(), 1u);

  // The same update, now after activation, makes the form the root's child.
  window->update_accessibility_tree(sign_in_tree());
  ASSERT_EQ(fragment->Navigate(NavigateDirection_FirstChild, child.put()), S_OK);
  EXPECT_TRUE(child) << "after the first request updates apply";
}

TEST_F(AccessibilityWindow, ASecondBorrowIsRefused) {
  adapt();
  {
    // Holding this borrow makes WM_GETOBJECT answer 0 without activating, and makes WM_ACTIVATE
    // pass the adapter by.
    auto held = state().accessibility_adapter.borrow();
    ASSERT_TRUE(held);
    EXPECT_FALSE(state().accessibility_adapter.borrow()) << "a second borrow while one is held";
    EXPECT_EQ(get_object(uia::root_object_id), 0);
    EXPECT_EQ(activations, 0);
    SendMessageW(state().hwnd, WM_ACTIVATE, WA_ACTIVE, 0);  // skips the adapter while it is borrowed
  }
  // Once the borrow is released, the next request activates once.
  EXPECT_NE(get_object(uia::root_object_id), 0);
  EXPECT_EQ(activations, 1);
}

TEST_F(AccessibilityWindow, AnUpdateWhileTheAdapterIsBorrowedIsRefused) {
  adapt();
  get_object(uia::root_object_id);
  AccessibilityTreeUpdate change;
  change.nodes.push_back(node(5, Role::button, "Signing in"));
  change.focus = 3;
  {
    auto held = state().accessibility_adapter.borrow();
    // update_accessibility_tree answers false while the adapter is borrowed and leaves the tree as
    // it was.
    EXPECT_FALSE(window->update_accessibility_tree(change)) << "a refused update was answered as taken";
  }
  EXPECT_EQ(core()->tree()->node(5)->name, "Sign in");
  EXPECT_TRUE(window->update_accessibility_tree(change));
  EXPECT_EQ(core()->tree()->node(5)->name, "Signing in");
}

TEST_F(AccessibilityWindow, EventsAreRaisedAfterTheBorrowIsReleased) {
  adapt();
  std::vector<AccessibilityEvent> events;
  std::vector<bool> borrowed;
  // Records, for each event, whether the adapter was borrowed when the sink ran.
  core()->event_sink = [&](const AccessibilityEvent& e) {
    borrowed.push_back(state().accessibility_adapter.is_borrowed());
    events.push_back(e);
  };
  // Activating, deactivating and reactivating give one event between them, focus_changed on 3. The
  // update then gives the name change before the focus change.
  get_object(uia::root_object_id);
  SendMessageW(state().hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
  SendMessageW(state().hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  AccessibilityTreeUpdate change;
  change.nodes.push_back(node(5, Role::button, "Signing in"));
  change.focus = 5;
  window->update_accessibility_tree(change);

  using Kind = AccessibilityEvent::Kind;
  std::vector<AccessibilityEvent> expected = {
      {Kind::focus_changed, 3},
      {Kind::property_changed, 5, UIA_NamePropertyId, std::string("Sign in"), std::string("Signing in")},
      {Kind::focus_changed, 5}};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(borrowed, std::vector<bool>(events.size(), false));
}

TEST_F(AccessibilityWindow, ActionsFromAnyThreadReachTheFrameworkOnTheUiThread) {
  adapt();
  get_object(uia::root_object_id);
  // A provider for the button on the window's core.
  auto button = make_accessibility_provider(core(), 5, false);
  ComPtr<uia::IInvokeProvider> invoke;
  button.query(invoke);
  ASSERT_TRUE(invoke);
  HRESULT answer = E_FAIL;
  // Invoke returns on the client thread before any request is handled.
  std::thread client([&] { answer = invoke->Invoke(); });
  client.join();
  EXPECT_EQ(answer, S_OK);
  // Nothing reaches the handler until the UI thread pumps.
  EXPECT_TRUE(requests.empty()) << "the request waits for the UI thread";
  ASSERT_TRUE(pump_until([&] { return !requests.empty(); }));
  EXPECT_EQ(requests[0].action, AccessibilityAction::invoke);
  EXPECT_EQ(requests[0].target, 5u);
  // The handler ran on this thread, the window's.
  EXPECT_EQ(action_threads[0], GetCurrentThreadId());
}

TEST_F(AccessibilityWindow, ClosingTheWindowDisconnectsItsProviders) {
  adapt();
  get_object(uia::root_object_id);
  auto button = make_accessibility_provider(core(), 5, false);
  auto top = root();
  // The providers held by the test stay with it after the window goes.
  drop(window);
  ASSERT_TRUE(pump_until([] { return testing::live_layer_windows() == 0; }));
  VARIANT v;
  VariantInit(&v);
  // Once the window is closed, both providers answer UIA_E_ELEMENTNOTAVAILABLE.
  EXPECT_EQ(button->GetPropertyValue(UIA_NamePropertyId, &v), UIA_E_ELEMENTNOTAVAILABLE);
  EXPECT_EQ(top->GetPropertyValue(UIA_NamePropertyId, &v), UIA_E_ELEMENTNOTAVAILABLE);
}

// UI Automation finds the providers its clients hold by their runtime ids: it must be told to let go
// while they still answer, or the closed window's providers live on in every client.
TEST_F(AccessibilityWindow, ClosingTheWindowMakesUiAutomationLetGoOfEveryProvider) {
  UiaClient uia;
  ASSERT_TRUE(uia.available());
  adapt();
  get_object(uia::root_object_id);
  // A weak pointer, so the test does not keep the core alive; it expires when no shared_ptr to the
  // core remains.
  std::weak_ptr<AccessibilityCore> adapter_core = core();
  HWND hwnd = state().hwnd;
  std::atomic<int> held = 0;  // 1: the client holds the window's node and two below it; -1: it found them not
  std::atomic<bool> release = false;
  // In a multithreaded apartment, the client holds the window's node, the form and the e-mail
  // input until release, which comes after the window is closed.
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      UiaClient::Node top = uia.window(hwnd);
      UiaClient::Node form = uia.navigate(top, NavigateDirection_FirstChild);
      UiaClient::Node email = uia.navigate(form, NavigateDirection_FirstChild);
      held = email ? 1 : -1;
      while (!release) Sleep(1);
    }
    CoUninitialize();
  });
  // The window is dropped only once the client holds its nodes or has failed to find them.
  bool took = pump_until([&] { return held != 0; });
  drop(window);
  // Both the window and the core must be gone while the client still holds its nodes, since
  // release is set only afterwards.
  bool let_go = pump_until([&] { return testing::live_layer_windows() == 0 && adapter_core.expired(); });
  release = true;
  client.join();
  ASSERT_TRUE(took);
  ASSERT_EQ(held, 1);
  EXPECT_TRUE(let_go) << "a client still holds providers of the closed window";
}

// A client on its own thread, as a screen reader is, while the UI thread goes on pumping.
TEST_F(AccessibilityWindow, AClientFindsReadsAndActsOnTheWindowsElements) {
  UiaClient uia;
  ASSERT_TRUE(uia.available());
  adapt();
  get_object(uia::root_object_id);
  // A shared_ptr, because the client thread makes providers on this core.
  std::shared_ptr<AccessibilityCore> adapter_core = core();
  HWND hwnd = state().hwnd;
  struct Seen {
    bool reached = false;
    std::optional<int> root_control;
    std::optional<std::string> first_child_name;
    std::optional<int> button_control;
    std::optional<std::string> email_value;
    std::optional<std::string> masked_name;
    HRESULT invoked = E_FAIL;
    HRESULT value_set = E_FAIL;
  } seen;
  std::atomic<bool> done = false;
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      UiaClient::Node top = uia.window(hwnd);
      seen.reached = static_cast<bool>(top);
      if (top) {
        // Read through the client, the root's control type is the window's.
        seen.root_control = uia.number(top, UIA_ControlTypePropertyId);
        UiaClient::Node first = uia.navigate(top, NavigateDirection_FirstChild);
        seen.first_child_name = uia.text(first, UIA_NamePropertyId);
        UiaClient::Node button = uia.find_control(top, uia::button_control, "Sign in");
        seen.button_control = uia.number(button, UIA_ControlTypePropertyId);
        UiaClient::Node email = uia.find_control(top, uia::edit_control, "E-mail");
        // Finds elements flagged as password; exactly one is expected, the masked input.
        std::vector<UiaClient::Node> masked = uia.find_flagged(top, UIA_IsPasswordPropertyId, true);
        if (masked.size() == 1) seen.masked_name = uia.text(masked[0], UIA_NamePropertyId);
        // Wine 8's client cannot act (its pattern functions are stubs): the provider's own
        // patterns, found by the automation id the client read.
        auto provider = [&](const UiaClient::Node& n) {
          // A missing automation id becomes 0.
          return make_accessibility_provider(adapter_core, std::stoull(uia.text(n, UIA_AutomationIdPropertyId).value_or("0")),
                                             false);
        };
        ComPtr<uia::IInvokeProvider> invoke;
        provider(button).query(invoke);
        if (invoke) seen.invoked = invoke->Invoke();
        ComPtr<uia::IValueProvider> value;
        provider(email).query(value);
        // Wine 8's client knows no type for the Value pattern's properties: read through it too.
        BSTR shown = nullptr;
        // A null BSTR reads as the empty string.
        if (value && SUCCEEDED(value->get_Value(&shown))) seen.email_value = win32::to_utf8(shown ? shown : L"");
        SysFreeString(shown);
        // Sets the value through the provider; the request reaches the handler later, on the UI
        // thread.
        if (value) seen.value_set = value->SetValue(L"ann@example.com");
      }
    }
    CoUninitialize();
    done = true;
  });
  bool finished = pump_until([&] { return done.load(); });
  client.join();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(seen.reached);
  // The adapter was activated by this thread's request before the client started.
  EXPECT_EQ(activations, 1) << "the client's requests found the adapter activated";
  EXPECT_EQ(seen.root_control, uia::window_control);
  EXPECT_EQ(seen.first_child_name, "Sign-in form");
  EXPECT_EQ(seen.button_control, uia::button_control);
  EXPECT_EQ(seen.email_value, "");
  EXPECT_EQ(seen.masked_name, "Password");
  EXPECT_EQ(seen.invoked, S_OK);
  EXPECT_EQ(seen.value_set, S_OK);
  // The two requests arrive only as this thread pumps.
  ASSERT_TRUE(pump_until([&] { return requests.size() == 2; }));
  EXPECT_EQ(requests[0].action, AccessibilityAction::invoke);
  EXPECT_EQ(requests[0].target, 5u);
  EXPECT_EQ(requests[1].action, AccessibilityAction::set_value);
  EXPECT_EQ(requests[1].value, "ann@example.com");
}

}  // namespace
}  // namespace vexa::windows

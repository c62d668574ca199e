// Toast notifications and the jump list. Wine has neither the toast runtime classes nor a working
// destination list, so the real road is tested for its failure (logged, nothing crashes, the
// program goes on) and the steps through recording stand-ins: the toast document, replacing by
// id, tags, the cached notifier, the click handler and its delivery on the UI thread; the jump
// list's entries, tasks and removed entries.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winstring.h>

#include <set>
#include <thread>

#include "platform_test_support.h"
#include "services_test_support.h"
#include "vexa-pre-windows/destination_list.h"
#include "vexa-pre-windows/notifications.h"
#include "vexa-pre-windows/platform_internal.h"
#include "vexa-pre-windows/shell.h"
#include "vexa-pre-windows/win32_declarations.h"

namespace vexa::windows {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::pump_until;
using testing::unique_name;

// ---- tags and the document ------------------------------------------------------------------------

TEST(NotificationTag, SipHashOfTheIdAndAnEndByteIn16HexDigits) {
  // Values computed independently (CPython's SipHash-1-3 with zero keys, PYTHONHASHSEED=0).
  struct Case {
    std::string id;
    std::string tag;
  };
  const Case cases[] = {
      {"", "30406ea523c53def"},
      {"a", "719b50b9a4f0e9f3"},
      {"order-42", "5758561a5e3ee4ed"},
      {"ä€😀", "46d584e2f7c44ee1"},
      {"a-much-longer-notification-identifier-of-sixty-four-bytes-or-so!!", "6dc391666a6f2a50"},
  };
  // Each tag has exactly 16 characters, including the one for the empty id.
  for (const Case& c : cases) {
    EXPECT_EQ(notification_tag(c.id), c.tag) << c.id;
    EXPECT_EQ(notification_tag(c.id).size(), 16u) << c.id;
  }
}

// Records the document as lines: "element <n> <name>", "attribute <n> <name>=<value>",
// "text <n> <text>", "append <parent|document> <child>".
class RecordingDocument final : public ToastDocumentBuilder {
 public:
  std::vector<std::string> steps;
  // When set, the call made while steps already holds that many lines is refused; fail_at = 4 lets
  // four calls succeed and refuses the fifth.
  std::optional<size_t> fail_at;

  Result<Node> create_element(std::string_view name) override {
    if (auto f = fail()) return std::unexpected(*f);
    steps.push_back(fmt::format("element {} {}", next_, name));
    // Nodes are numbered in creation order from 0, so the recorded lines show which element each
    // attribute, text and append applies to.
    return next_++;
  }
  Result<void> set_attribute(Node element, std::string_view name, std::string_view value) override {
    if (auto f = fail()) return std::unexpected(*f);
    steps.push_back(fmt::format("attribute {} {}={}", element, name, value));
    return {};
  }
  Result<void> set_inner_text(Node element, std::string_view text) override {
    if (auto f = fail()) return std::unexpected(*f);
    steps.push_back(fmt::format("text {} {}", element, text));
    return {};
  }
  Result<void> append_child(std::optional<Node> parent, Node child) override {
    if (auto f = fail()) return std::unexpected(*f);
    steps.push_back(fmt::format("append {} {}", parent ? std::to_string(*parent) : "document", child));
    return {};
  }

 private:
  // Checked before anything is recorded, so a refused call adds no line and steps stays at fail_at
  // entries.
  std::optional<Error> fail() {
    if (fail_at && steps.size() == *fail_at) return Error("refused by the document");
    return std::nullopt;
  }
  size_t next_ = 0;
};

TEST(ToastDocument, StepsInOrder) {
  struct Case {
    const char* name;
    SystemNotification notification;
    std::vector<std::string> steps;
  };
  // Shared start: the toast element is appended to the document first, then visual under toast,
  // binding under visual with the ToastGeneric template, then the title and the body text under
  // binding. The body's markup characters reach set_inner_text as given.
  const std::vector<std::string> head = {
      "element 0 toast", "append document 0", "element 1 visual", "append 0 1", "element 2 binding",
      "attribute 2 template=ToastGeneric", "append 1 2", "element 3 text", "text 3 Order ready", "append 2 3",
      "element 4 text", "text 4 Table 7 <&> \"fries\"", "append 2 4"};
  // Builds a case's expected steps as the shared start followed by that case's own tail.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // With two actions, the actions element is appended to the toast before any action child exists,
  // each action gets content before arguments, and the silent audio element comes last, as node 8.
  const Case cases[] = {
      {"no actions: no actions element, always silent",
       {"order-7", "Order ready", "Table 7 <&> \"fries\"", {}},
       with({"element 5 audio", "attribute 5 silent=true", "append 0 5"})},
      {"actions in order, appended before their children",
       {"order-7", "Order ready", "Table 7 <&> \"fries\"", {{"serve", "Serve"}, {"later", "Later"}}},
       with({"element 5 actions", "append 0 5", "element 6 action", "attribute 6 content=Serve",
             "attribute 6 arguments=serve", "append 5 6", "element 7 action", "attribute 7 content=Later",
             "attribute 7 arguments=later", "append 5 7", "element 8 audio", "attribute 8 silent=true",
             "append 0 8"})},
  };
  for (const Case& c : cases) {
    RecordingDocument document;
    ASSERT_TRUE(build_toast_document(c.notification, document)) << c.name;
    EXPECT_EQ(document.steps, c.steps) << c.name;
  }
  // Refusing the fifth call, which creates the binding element, must end the build with an error
  // and leave four recorded steps.
  RecordingDocument failing;
  failing.fail_at = 4;
  auto built = build_toast_document({"x", "t", "b", {}}, failing);
  ASSERT_FALSE(built);
  EXPECT_EQ(failing.steps.size(), 4u) << "the first failure ends the document";
}

// ---- the notification state -----------------------------------------------------------------------

// Records every call of the state as a line; toasts are numbered in creation order.
class RecordingToasts final : public ToastServices, public std::enable_shared_from_this<RecordingToasts> {
 public:
  // Carries its creation number and id, so the recorded lines can name the toast each call was
  // given.
  struct Toast final : ToastObject {
    int number;
    std::string id;
    explicit Toast(int n, std::string i) : number(n), id(std::move(i)) {}
  };
  // Routes show and hide through the owner's record, so they land in the same calls list as the
  // other steps; the notifier must not outlive its owner.
  class Notifier final : public ToastNotifierObject {
   public:
    explicit Notifier(RecordingToasts& owner) : owner_(owner) {}
    Result<void> show(ToastObject& toast) override { return owner_.record("show", toast); }
    Result<void> hide(ToastObject& toast) override { return owner_.record("hide", toast); }

   private:
    RecordingToasts& owner_;
  };

  std::vector<std::string> calls;
  // Names match the first word of a recorded line: register, notifier, toast, tag, handler, show
  // or hide.
  std::set<std::string> failing;  // call names that fail
  // Keeps each sender handed to on_activated.
  std::vector<ActivationSender> senders;

  Result<void> register_display_name(std::string_view app_id, std::string_view display_name) override {
    calls.push_back(fmt::format("register {}={}", app_id, display_name));
    return maybe_fail("register");
  }
  Result<std::shared_ptr<ToastNotifierObject>> create_notifier(std::optional<std::string_view> app_id) override {
    // An absent app id is recorded as "<package>".
    calls.push_back(fmt::format("notifier {}", app_id ? *app_id : "<package>"));
    if (auto f = maybe_fail("notifier"); !f) return std::unexpected(f.error());
    return std::make_shared<Notifier>(*this);
  }
  // The document is built first, so a document error returns before any "toast" line. made_ grows
  // before the failure check, so a refused toast still uses up a number.
  Result<std::shared_ptr<ToastObject>> create_toast(const SystemNotification& notification) override {
    RecordingDocument document;
    if (auto built = build_toast_document(notification, document); !built) return std::unexpected(built.error());
    calls.push_back(fmt::format("toast #{} {}", ++made_, notification.id));
    if (auto f = maybe_fail("toast"); !f) return std::unexpected(f.error());
    return std::make_shared<Toast>(made_, notification.id);
  }
  Result<void> set_tag(ToastObject& toast, std::string_view tag) override {
    calls.push_back(fmt::format("tag #{} {}", number(toast), tag));
    return maybe_fail("tag");
  }
  Result<void> on_activated(ToastObject& toast, std::string id, ActivationSender sender) override {
    calls.push_back(fmt::format("handler #{} {}", number(toast), id));
    senders.push_back(std::move(sender));
    return maybe_fail("handler");
  }

  Result<void> record(const char* what, ToastObject& toast) {
    calls.push_back(fmt::format("{} #{}", what, number(toast)));
    return maybe_fail(what);
  }

 private:
  // The cast holds only for objects this class made in create_toast.
  static int number(ToastObject& toast) { return static_cast<Toast&>(toast).number; }
  Result<void> maybe_fail(const std::string& what) {
    if (failing.count(what)) return std::unexpected(Error(what + " refused"));
    return {};
  }
  int made_ = 0;
};

const AppIdentity identity{"Sorvane.Pos", "Sorvane POS"};

// Trace: the first show registers the display name and makes the notifier; each toast is tagged
// and gets its handler before show. The second order-7 makes toast #2 and hides #1 only after
// that, just before showing #2; order-8 is separate, so two ids stay shown.
TEST(Notifications, ShownOnceRegisteredAndReplacedById) {
  auto toasts = std::make_shared<RecordingToasts>();
  NotificationState state(toasts);
  state.show(identity, false, {"order-7", "Order ready", "Table 7", {}});
  state.show(identity, false, {"order-7", "Order served", "Table 7", {}});
  state.show(identity, false, {"order-8", "Order ready", "Table 8", {}});
  const std::string tag7 = notification_tag("order-7");
  EXPECT_EQ(toasts->calls, (std::vector<std::string>{
                               "register Sorvane.Pos=Sorvane POS", "notifier Sorvane.Pos",
                               "toast #1 order-7", "tag #1 " + tag7, "handler #1 order-7", "show #1",
                               "toast #2 order-7", "tag #2 " + tag7, "handler #2 order-7", "hide #1", "show #2",
                               "toast #3 order-8", "tag #3 " + notification_tag("order-8"), "handler #3 order-8",
                               "show #3"}));
  EXPECT_EQ(state.shown_count(), 2u);

  toasts->calls.clear();
  // Only the current toast for order-7, #2, is hidden; the repeated dismissal and the unknown id
  // make no call.
  state.dismiss("order-7");
  state.dismiss("order-7");
  state.dismiss("never-shown");
  EXPECT_EQ(toasts->calls, std::vector<std::string>{"hide #2"});
  EXPECT_EQ(state.shown_count(), 1u);
}

// A packaged app gets a notifier without an id and no registration; without an identity nothing is
// called. A failed registration is logged but showing goes on, while a failed notifier ends the
// show after it.
TEST(Notifications, IdentityDecidesHowTheNotifierIsMade) {
  struct Case {
    const char* name;
    std::optional<AppIdentity> identity;
    bool packaged;
    std::set<std::string> failing;
    std::vector<std::string> calls;
    const char* logged;
  };
  const Case cases[] = {
      {"packaged: no registry, no id", identity, true, {}, {"notifier <package>", "toast #1 n", "tag #1 " + notification_tag("n"), "handler #1 n", "show #1"}, nullptr},
      {"no identity: nothing shown", std::nullopt, false, {}, {}, "cannot show a system notification without an app identity"},
      {"registration fails: still tried", identity, false, {"register"},
       {"register Sorvane.Pos=Sorvane POS", "notifier Sorvane.Pos", "toast #1 n", "tag #1 " + notification_tag("n"), "handler #1 n", "show #1"},
       "failed to register AppUserModelID; notifications may not display: register refused"},
      {"notifier fails: logged", identity, false, {"notifier"},
       {"register Sorvane.Pos=Sorvane POS", "notifier Sorvane.Pos"}, "notifier refused"},
      {"show fails: logged", identity, false, {"show"},
       {"register Sorvane.Pos=Sorvane POS", "notifier Sorvane.Pos", "toast #1 n", "tag #1 " + notification_tag("n"), "handler #1 n", "show #1"},
       "show refused"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto toasts = std::make_shared<RecordingToasts>();
    toasts->failing = c.failing;
    NotificationState state(toasts);
    // The identity is passed as an optional, so the empty case reaches show.
    state.show(c.identity, c.packaged, {"n", "t", "b", {}});
    EXPECT_EQ(toasts->calls, c.calls) << c.name;
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << c.name;
    }
  }
}

TEST(Notifications, TheNotifierIsMadeOnceAndFailuresKeepTheEarlierEntries) {
  LogCapture log;
  auto toasts = std::make_shared<RecordingToasts>();
  NotificationState state(toasts);
  state.show(identity, false, {"a", "t", "b", {}});
  state.show(identity, false, {"b", "t", "b", {}});
  // After two shows there is one register line and one notifier line, so the notifier is made once
  // and reused.
  EXPECT_EQ(std::count_if(toasts->calls.begin(), toasts->calls.end(),
                          [](const std::string& c) { return c.starts_with("notifier") || c.starts_with("register"); }),
            2);
  // Hiding the replaced toast fails: the new one is not shown and the old entry is already gone.
  toasts->failing = {"hide"};
  // Toast #3 is made for "a", but hiding #1 fails, so the count falls from 2 to 1 with only "b"
  // left.
  state.show(identity, false, {"a", "t2", "b", {}});
  EXPECT_EQ(state.shown_count(), 1u);
  EXPECT_TRUE(log.has("hide refused"));
  // A toast that cannot be tagged is not shown and leaves the entries as they were.
  toasts->failing = {"tag"};
  // The count stays at 1 because "c" is never added.
  state.show(identity, false, {"c", "t", "b", {}});
  EXPECT_EQ(state.shown_count(), 1u);
  // Dismissal that fails to hide still forgets the entry.
  toasts->failing = {"hide"};
  // The count falls to 0 even though hide failed, and the failure is logged.
  state.dismiss("b");
  EXPECT_EQ(state.shown_count(), 0u);
  EXPECT_TRUE(log.has("failed to dismiss system notification: hide refused"));
}

// ---- clicks -----------------------------------------------------------------------------------------

// Toast activation arguments as Windows hands them over.
class FakeActivatedArgs final : public winrt::IToastActivatedEventArgs {
 public:
  // A failing answer makes get_Arguments return that HRESULT without producing a string.
  explicit FakeActivatedArgs(std::wstring arguments, HRESULT answer = S_OK) : arguments_(std::move(arguments)), answer_(answer) {}
  // Answers itself for IUnknown, IInspectable and the activated-args interface, and writes null
  // for any other request.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IInspectable) || iid == winrt::iid_toast_activated_event_args) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is only tracked; the objects live on the test's stack and Release never deletes
  // them.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override { return --count_; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) override {
    if (FAILED(answer_)) return answer_;
    // The string is made with the wide string's own length.
    return WindowsCreateString(arguments_.c_str(), static_cast<UINT32>(arguments_.size()), value);
  }

 private:
  std::wstring arguments_;
  HRESULT answer_;
  ULONG count_ = 1;
};

// The handler must answer IUnknown, IAgileObject, its delegate interface and IMarshal, but refuse
// IInspectable and IDispatch.
TEST(ToastClickHandler, AnswersItsInterfacesAndReportsClicks) {
  auto [sender, receiver] = mpsc::channel<NotificationActivation>();
  auto handler = create_toast_activated_handler("order-7", sender);

  struct Query {
    GUID iid;
    HRESULT answer;
  };
  const Query queries[] = {
      {__uuidof(IUnknown), S_OK},           {__uuidof(IAgileObject), S_OK},
      {winrt::iid_toast_activated_handler, S_OK}, {__uuidof(IMarshal), S_OK},
      {__uuidof(IInspectable), E_NOINTERFACE}, {__uuidof(IDispatch), E_NOINTERFACE},
  };
  for (const Query& q : queries) {
    // Starts non-null, so the test can see that a refused query writes null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler->QueryInterface(q.iid, &out), q.answer);
    if (SUCCEEDED(q.answer)) {
      ASSERT_NE(out, nullptr);
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  // A null output pointer is refused with E_POINTER.
  EXPECT_EQ(handler->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);

  win32::ComPtr<winrt::IToastActivatedHandler> delegate;
  ASSERT_EQ(handler->QueryInterface(winrt::iid_toast_activated_handler, delegate.put_void()), S_OK);
  FakeActivatedArgs button(L"serve");
  FakeActivatedArgs empty(L"");
  FakeActivatedArgs unreadable(L"x", E_FAIL);
  struct Click {
    IInspectable* args;
    std::optional<std::string> arguments;
  };
  // Only the button gives arguments; null args, an empty argument string and args whose arguments
  // cannot be read each still deliver a click with no arguments, and Invoke answers S_OK for all
  // four.
  const Click clicks[] = {{&button, "serve"}, {nullptr, std::nullopt}, {&empty, std::nullopt}, {&unreadable, std::nullopt}};
  for (const Click& c : clicks) {
    EXPECT_EQ(delegate->Invoke(nullptr, c.args), S_OK);
  }
  // Deliveries come in the order of the Invoke calls, each carrying the id the handler was made
  // with.
  for (const Click& c : clicks) {
    auto got = receiver.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, "order-7");
    EXPECT_EQ(got->arguments, c.arguments);
  }

  // The handler keeps its sender until Windows lets it go; then the channel can end.
  sender = ActivationSender();
  delegate.reset();
  // The delegate reference is gone, but the handler pointer still holds a reference, so its sender
  // keeps the channel open.
  EXPECT_FALSE(receiver.poll_ready(Waker())) << "the handler still holds a sender";
  handler.reset();
  // Freeing the last reference drops the handler's sender; the receiver becomes ready with nothing
  // to receive, so the channel has ended.
  EXPECT_TRUE(receiver.poll_ready(Waker()));
  EXPECT_FALSE(receiver.try_recv());
}

TEST(Notifications, ClicksReachTheCallbackOnTheUiThreadInOrder) {
  auto platform = WindowsPlatform::create(true);
  ASSERT_TRUE(platform) << platform.error().to_string();
  // The foreground executor is expected to run callbacks on this thread, which is recorded as the
  // UI thread.
  auto executor = (*platform)->foreground_executor();
  NotificationState state(std::make_shared<RecordingToasts>());
  DWORD ui_thread = GetCurrentThreadId();

  // A click that comes before any callback waits for the first one.
  std::thread([sender = state.activation_sender()] { sender.send({"early", std::nullopt}); }).join();
  std::vector<std::string> seen;
  bool on_ui_thread = true;
  ActivationCallback second = [&](std::string id, std::optional<std::string> arguments) {
    seen.push_back("second " + id + " " + arguments.value_or("-"));
  };
  state.on_activated(executor, [&](std::string id, std::optional<std::string> arguments) {
    on_ui_thread = on_ui_thread && GetCurrentThreadId() == ui_thread;
    seen.push_back("first " + id + " " + arguments.value_or("-"));
    // Installing a callback from inside one keeps the new one.
    if (id == "swap") state.on_activated(executor, second);
  });
  // Pumping delivers the early click to the first callback installed.
  EXPECT_TRUE(pump_until([&] { return seen.size() == 1; }));
  // These three clicks come from another thread. The swap click installs the second callback while
  // the first is running, so order-8 goes to the second.
  std::thread([sender = state.activation_sender()] {
    sender.send({"order-7", "serve"});
    sender.send({"swap", std::nullopt});
    sender.send({"order-8", std::nullopt});
  }).join();
  EXPECT_TRUE(pump_until([&] { return seen.size() == 4; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"first early -", "first order-7 serve", "first swap -", "second order-8 -"}));
  // Each call of the first callback ran on the thread that created the platform.
  EXPECT_TRUE(on_ui_thread);
}

TEST(Notifications, WineHasNoToastsAndTheFailureIsOnlyLogged) {
  LogCapture log;
  std::string app_id = unique_name("Sorvane.Pos.Test");
  // Default construction uses the real toast services, not a recording.
  NotificationState state;  // the real toast API
  state.show(AppIdentity{app_id, "Sorvane test"}, false, {"order-7", "Order ready", "Table 7", {{"serve", "Serve"}}});
  state.dismiss("order-7");
  // The display name was registered before the notifier failed.
  std::wstring key = L"Software\\Classes\\AppUserModelId\\" + win32::to_wide(app_id);
  wchar_t name[64] = {};
  // RegGetValueW takes and returns the buffer size in bytes, not characters.
  DWORD size = sizeof(name);
  LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"DisplayName", RRF_RT_REG_SZ, nullptr, name, &size);
  // The key is deleted before the assertions, so a failing check does not leave it behind.
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  EXPECT_EQ(read, ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"Sorvane test");
  if (state.shown_count() == 1) GTEST_SKIP() << "this system shows toasts";
  EXPECT_EQ(state.shown_count(), 0u);
  bool logged_error = false;
  // Passes if any error-level line was logged under the system notifications target.
  for (const auto& line : log.lines()) {
    if (line.level == log::Level::error && line.target == system_notifications_target) logged_error = true;
  }
  EXPECT_TRUE(logged_error);
}

// ---- the jump list ----------------------------------------------------------------------------------

MenuItem action_item(std::string name) {
  // Each action item carries a NamedAction of the same name and has no children.
  return MenuItem{MenuItem::Kind::action, name, std::make_shared<testing::NamedAction>(name), {}};
}

// The separator and the submenu are dropped with one log line each, giving a count of 2. Only the
// exact name "New Window" gets the standard description; "new window" keeps its own name as its
// description.
TEST(JumpList, DockMenuItemsBecomeTasks) {
  LogCapture log;
  std::vector<MenuItem> items = {action_item("New Window"), MenuItem{MenuItem::Kind::separator, "", nullptr, {}},
                                 action_item("new window"), MenuItem{MenuItem::Kind::submenu, "More", nullptr, {}}};
  auto tasks = dock_menu_items_to_tasks(std::move(items));
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].name, "New Window");
  EXPECT_EQ(tasks[0].description, "Opens a new window");
  EXPECT_EQ(tasks[1].description, "new window") << "only the exact name gets the standard tooltip";
  EXPECT_EQ(tasks[1].action->name(), "new window");
  EXPECT_EQ(log.count("only action items are supported for the dock menu on Windows"), 2u);

  auto titles = jump_list_task_titles(tasks);
  // The argument names the task's position in the list, here 0.
  EXPECT_EQ(dock_task_link(0, titles[0]), (JumpListLink{L"--dock-action 0", L"Opens a new window", std::nullopt, L"New Window"}));
  EXPECT_EQ(dock_task_link(1, titles[1]).arguments, L"--dock-action 1");
}

// Doubled separators, a separator at the end and forward slashes do not matter, but letter case
// and the order of the paths do. Two lists of one empty path compare equal.
TEST(JumpList, PathListsCompareByComponent) {
  struct Case {
    PathList a, b;
    bool same;
  };
  const Case cases[] = {
      {{L"C:\\tills\\a"}, {L"C:\\tills\\a"}, true},
      {{L"C:\\tills\\a"}, {L"C:\\tills\\\\a"}, true},
      {{L"C:\\tills\\a"}, {L"C:\\tills\\a\\"}, true},
      {{L"C:\\tills\\a"}, {L"C:/tills/a"}, true},
      {{L"C:\\tills\\a"}, {L"C:\\Tills\\a"}, false},
      {{L"C:\\tills\\a"}, {L"C:\\tills\\b"}, false},
      {{L"C:\\a", L"C:\\b"}, {L"C:\\a", L"C:\\b\\"}, true},
      {{L"C:\\a", L"C:\\b"}, {L"C:\\b", L"C:\\a"}, false},
      {{L""}, {L""}, true},
  };
  for (const Case& c : cases) {
    // The failure message prints only the first path of each list.
    EXPECT_EQ(same_path_lists(c.a, c.b), c.same) << win32::to_utf8(c.a[0].native()) << " / " << win32::to_utf8(c.b[0].native());
  }
}

TEST(JumpList, RecentEntriesAndRemovedEntries) {
  // The arguments quote each path, the description joins the paths with a newline, the third field
  // is explorer.exe, and the title joins their last components with ", ".
  EXPECT_EQ(recent_entry_link({L"C:\\shifts\\march", L"D:\\exports"}),
            (JumpListLink{L"\"C:\\shifts\\march\" \"D:\\exports\"", L"C:\\shifts\\march\nD:\\exports",
                          L"explorer.exe", L"march, exports"}));
  // A folder written with a separator at its end is named by its last component all the same.
  EXPECT_EQ(recent_entry_link({L"C:\\shifts\\march\\", L"D:/exports//"}).title, L"march, exports");
  JumpListLink root = recent_entry_link({L"C:\\", L"D:\\till exports"});
  EXPECT_EQ(root.title, L"C:\\, till exports") << "a drive root has no last component";
  // The new instance's own argument splitting gets the paths back, a drive root's separator included.
  EXPECT_EQ(testing::split_command_line(L"till.exe " + root.arguments),
            (std::vector<std::wstring>{L"till.exe", L"C:\\", L"D:\\till exports"}));
  EXPECT_EQ(path_list_from_description(L"C:\\a\nC:\\b"), (PathList{L"C:\\a", L"C:\\b"}));
  // An empty description gives a list of one empty path, not an empty list.
  EXPECT_EQ(path_list_from_description(L""), (PathList{L""}));
}

// The removed entries as the shell hands them over: links, or whatever else is in the array.
class RemovedArray final : public IObjectArray {
 public:
  // GetAt asks each item through its own QueryInterface, so an item that is not a link refuses the
  // link interface.
  std::vector<ComPtr<IUnknown>> items;
  // Lets GetCount fail while still writing the count.
  HRESULT count_answer = S_OK;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown || iid == IID_IObjectArray ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    *count = static_cast<UINT>(items.size());
    return count_answer;
  }
  HRESULT STDMETHODCALLTYPE GetAt(UINT i, REFIID iid, void** out) override {
    return items.at(i)->QueryInterface(iid, out);
  }
};

// A link whose description the shell cannot read.
class UnreadableLink final : public IShellLinkW {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown || iid == IID_IShellLinkW ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetPath(LPWSTR, int, WIN32_FIND_DATAW*, DWORD) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_FAIL; }
  // Of these methods, only this failure is reached when removed entries are read.
  HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR, int) override { return E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR, int) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR, int) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR, int, int*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR, int) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR, DWORD) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR) override { return E_FAIL; }
};

// Not a link at all.
class NotALink final : public IUnknown {
 public:
  // Answers only IUnknown, so asking it for a link fails.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

TEST(JumpList, RemovedEntriesAreReadWholeOrTheUpdateEnds) {
  // The apartment is needed to create the shell link through CoCreateInstance; its description
  // holds two paths separated by a newline.
  ShellApartment apartment;
  ComPtr<IShellLinkW> link;
  ASSERT_HRESULT_SUCCEEDED(
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()));
  ASSERT_HRESULT_SUCCEEDED(link->SetDescription(L"C:\\a\nC:\\b"));
  UnreadableLink unreadable;
  NotALink stranger;
  // Wraps a raw pointer as ComPtr<IUnknown> for a case's item list.
  auto share = [](IUnknown* p) { return ComPtr<IUnknown>::share(p); };

  struct Case {
    const char* name;
    std::vector<ComPtr<IUnknown>> items;
    HRESULT count_answer;
    std::optional<std::string> failure;  // the error's outermost text; none: the entries are read
  };
  // One bad entry fails the whole read, and each kind of failure gives its own outermost context.
  // A successful read turns each link's description into a list of paths.
  const Case cases[] = {
      {"links", {share(link.get()), share(link.get())}, S_OK, std::nullopt},
      {"a description that cannot be read", {share(link.get()), share(&unreadable)}, S_OK,
       "Reading a removed jump-list entry's description"},
      {"an entry that is no link", {share(&stranger)}, S_OK, "Reading a removed jump-list entry"},
      {"no count", {}, E_FAIL, "Counting the removed jump-list entries"},
  };
  for (const Case& c : cases) {
    RemovedArray array;
    array.items = c.items;
    array.count_answer = c.count_answer;
    auto entries = removed_entries(array);
    if (!c.failure) {
      ASSERT_TRUE(entries) << c.name << ": " << entries.error().to_string();
      EXPECT_EQ(*entries, (std::vector<PathList>{{L"C:\\a", L"C:\\b"}, {L"C:\\a", L"C:\\b"}})) << c.name;
    } else {
      ASSERT_FALSE(entries) << c.name;
      // Only the start is compared, so whatever follows the outermost context does not matter.
      EXPECT_TRUE(entries.error().to_string().starts_with(*c.failure)) << entries.error().to_string();
    }
  }
}

class RecordingDestinationList final : public DestinationListWriter {
 public:
  std::vector<PathList> removed;
  // When set, any call whose recorded name starts with this text is refused; "category" matches
  // "category Recent Folders".
  std::optional<std::string> fail;
  std::vector<std::string> calls;
  std::vector<JumpListLink> category_links, task_links;

  // Answers the entries set in removed as the ones the user took off the list.
  Result<std::vector<PathList>> begin_list() override { return step("begin", removed); }
  Result<void> append_category(std::wstring_view name, std::span<const JumpListLink> links) override {
    category_links.assign(links.begin(), links.end());
    return step("category " + win32::to_utf8(std::wstring(name)));
  }
  Result<void> add_user_tasks(std::span<const JumpListLink> links) override {
    task_links.assign(links.begin(), links.end());
    return step("tasks");
  }
  Result<void> commit_list() override { return step("commit"); }

 private:
  // Returns Result<void> by default, or Result<T> holding value when one is given. The name is
  // recorded before the failure check, so a refused call still shows in calls.
  template <class T = std::monostate>
  auto step(const std::string& name, T value = {}) -> Result<std::conditional_t<std::is_same_v<T, std::monostate>, void, T>> {
    calls.push_back(name);
    if (fail && name.starts_with(*fail)) return std::unexpected(Error(name + " refused"));
    if constexpr (std::is_same_v<T, std::monostate>) {
      return {};
    } else {
      return value;
    }
  }
};

// The Recent Folders category is written only when a recent entry is left after those matching a
// removed entry are dropped. Tasks are written in every case shown, and the removed entries are
// returned as the result.
TEST(JumpList, WritesWhatTheUserHasNotRemoved) {
  const std::vector<JumpListTaskTitle> tasks = {{"New Window", "Opens a new window"}, {"Close Shift", "Close Shift"}};
  struct Case {
    const char* name;
    std::vector<PathList> recent;
    std::vector<PathList> removed;
    std::vector<std::string> calls;
    std::vector<std::wstring> folder_titles;
  };
  const Case cases[] = {
      {"folders and tasks", {{L"C:\\a"}, {L"C:\\b", L"C:\\c"}}, {}, {"begin", "category Recent Folders", "tasks", "commit"},
       {L"a", L"b, c"}},
      {"no recent entries: tasks only", {}, {}, {"begin", "tasks", "commit"}, {}},
      {"every entry removed: tasks only", {{L"C:\\a"}}, {{L"C:\\a\\"}}, {"begin", "tasks", "commit"}, {}},
      {"a removed entry is left out", {{L"C:\\a"}, {L"C:\\b"}}, {{L"C:\\b"}, {L"C:\\z"}},
       {"begin", "category Recent Folders", "tasks", "commit"}, {L"a"}},
      {"a removed entry of another size stays", {{L"C:\\a", L"C:\\b"}}, {{L"C:\\a"}},
       {"begin", "category Recent Folders", "tasks", "commit"}, {L"a, b"}},
  };
  for (const Case& c : cases) {
    RecordingDestinationList list;
    list.removed = c.removed;
    auto answered = update_jump_list(c.recent, tasks, list);
    ASSERT_TRUE(answered) << c.name;
    EXPECT_EQ(*answered, c.removed) << c.name;
    EXPECT_EQ(list.calls, c.calls) << c.name;
    std::vector<std::wstring> titles;
    for (const auto& link : list.category_links) titles.push_back(link.title);
    EXPECT_EQ(titles, c.folder_titles) << c.name;
    ASSERT_EQ(list.task_links.size(), 2u) << c.name;
    // The second task's arguments carry index 1, and its name doubles as its description.
    EXPECT_EQ(list.task_links[1], (JumpListLink{L"--dock-action 1", L"Close Shift", std::nullopt, L"Close Shift"}));
  }
  // Each refused step ends the update with an error starting with that step's name; the list is
  // committed only when commit itself is the refused step.
  for (const char* failing : {"begin", "category", "tasks", "commit"}) {
    RecordingDestinationList list;
    list.fail = failing;
    auto answered = update_jump_list(std::vector<PathList>{{L"C:\\a"}}, tasks, list);
    ASSERT_FALSE(answered) << failing;
    EXPECT_TRUE(answered.error().to_string().starts_with(failing)) << answered.error().to_string();
    if (std::string(failing) != "commit") {
      EXPECT_EQ(std::count(list.calls.begin(), list.calls.end(), "commit"), 0);
    }
  }
}

TEST(JumpList, WineCannotWriteTheListAndTheJobAnswersNothing) {
  LogCapture log;
  auto recent = std::make_shared<const std::vector<PathList>>(std::vector<PathList>{{L"C:\\a"}});
  auto removed = update_jump_list_task(recent, {{"New Window", "Opens a new window"}});
  // When the list cannot be written, the job answers no removed entries.
  EXPECT_TRUE(removed.empty());
  ShellApartment apartment;
  auto direct = update_windows_jump_list(*recent, std::vector<JumpListTaskTitle>{{"New Window", "Opens a new window"}});
  if (direct) GTEST_SKIP() << "this system writes jump lists";
  // The direct call's error text must already be in the log from the job's earlier attempt.
  EXPECT_TRUE(log.has(direct.error().to_string())) << direct.error().to_string();
}

}  // namespace
}  // namespace vexa::windows

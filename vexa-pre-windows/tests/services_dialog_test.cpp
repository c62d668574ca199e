// Native dialogs under Wine: the request protocol (closed owners, callers that leave, one dialog at
// a time per owner), the task dialog of a prompt and the common file dialogs. Every dialog is found
// and closed by the test itself — clicked, typed into, or closed through its owner — so nothing is
// ever left waiting for a person.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <fstream>

#include "platform_test_support.h"
#include "services_test_support.h"
#include "vexa-pre-windows/dialog.h"
#include "vexa-pre-windows/platform_internal.h"

namespace vexa::windows {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::patience;
using testing::pump_for;
using testing::pump_until;
using testing::unique_name;
using testing::window_text;

// The file dialog's file-name edit.
constexpr int file_name_edit = 1152;

// ---- finding and driving dialogs ------------------------------------------------------------------------

// Visible standard dialogs of this process; with `owner`, only those it owns.
std::vector<HWND> visible_dialogs(HWND owner = nullptr) {
  // A window counts only if it has the standard dialog class, is visible and belongs to this
  // process; with an owner it must also be owned by that window, so two tests' owners never see
  // each other's dialogs.
  return testing::top_level_windows([owner](HWND hwnd) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    return testing::class_of(hwnd) == standard_dialog_class && IsWindowVisible(hwnd) &&
           process == GetCurrentProcessId() && (!owner || GetWindow(hwnd, GW_OWNER) == owner);
  });
}

HWND wait_for_dialog(HWND owner = nullptr) {
  std::vector<HWND> found;
  // The list is kept from the last pass of the wait, so a dialog found on the final pass is the
  // one returned; if the wait ends with none found, the result is nullptr and callers assert on
  // it.
  pump_until([&] { return !(found = visible_dialogs(owner)).empty(); });
  return found.empty() ? nullptr : found.front();
}

// The texts of the dialog's push buttons, in creation order.
std::vector<std::wstring> button_texts(HWND dialog) {
  std::vector<std::wstring> texts;
  // EnumChildWindows visits nested children too, so buttons inside the dialog's inner panes are
  // found; the callback always returns TRUE so the walk never stops early.
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        // Only visible controls of class "Button", compared without regard to case, are collected;
        // class names longer than 31 characters are cut and cannot match.
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (_wcsicmp(name, L"Button") == 0 && IsWindowVisible(child)) {
          // The callback is a lambda without captures, so the vector travels through the LPARAM
          // and is cast back here.
          reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(window_text(child));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// Waits for the receiver's value; none when the sender went away without one or time ran out.
template <class T>
std::optional<T> receive(oneshot::Receiver<T>& receiver, std::chrono::milliseconds timeout = patience) {
  // The receiver is polled while this thread's messages are pumped, so the dialog can answer
  // during the wait; try_recv then gives the value, or none if the sender closed without one or
  // the wait timed out.
  pump_until([&] { return receiver.poll_ready(Waker()); }, timeout);
  return receiver.try_recv();
}

// A visible top-level window of the test thread that owns the dialogs, with its owner record.
struct OwnerWindow {
  HWND hwnd = nullptr;
  std::shared_ptr<NativeDialogOwner> owner;

  OwnerWindow() {
    // The class is registered once per process by the static initialiser; every later OwnerWindow
    // reuses it.
    static const ATOM atom = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = L"SorvaneDialogOwner";
      return RegisterClassW(&wc);
    }();
    (void)atom;
    // The owner is a visible top-level window so that dialogs shown for it have a real, on-screen
    // owner to attach to.
    hwnd = CreateWindowExW(0, L"SorvaneDialogOwner", L"Till", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 300,
                           nullptr, nullptr, nullptr, nullptr);
    // The record is shared because every request made in a test holds the same owner, and marking
    // it closed must reach all of them.
    owner = std::make_shared<NativeDialogOwner>(hwnd);
  }
  ~OwnerWindow() {
    // Whatever a failed test left open closes through its owner, as when a real window goes away.
    owner->mark_closed();
    // Dialogs are closed and waited out before DestroyWindow, so the window is never destroyed
    // while a dialog it owns is still up.
    pump_until([&] { return visible_dialogs(hwnd).empty(); });
    DestroyWindow(hwnd);
  }
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = WindowsPlatform::create(true);
    ASSERT_TRUE(made) << made.error().to_string();
    platform = std::move(*made);
    // Every request in these tests runs its work on this foreground executor.
    executor = platform->foreground_executor();
  }
  void TearDown() override {
    // Waiting until no dialog of this process is visible keeps one test's leftover dialog out of
    // the next test's visible_dialogs.
    pump_until([] { return visible_dialogs().empty(); });
  }

  std::unique_ptr<WindowsPlatform> platform;
  ForegroundExecutor executor;
};

PromptRequest prompt_of(uint8_t level, std::vector<PromptButton> answers, std::optional<std::string> detail = {}) {
  // The message is fixed and the level goes last; the cases below show 0 as Info, 1 as Warning, 2
  // and any higher value as Critical.
  return PromptRequest{"Close the drawer?", std::move(answers), std::move(detail), level};
}

// ---- the protocol -------------------------------------------------------------------------------------

TEST_F(DialogTest, AClosedOwnerFailsAtOnceAndShowsNothing) {
  OwnerWindow window;
  window.owner->mark_closed();
  auto prompt = request_prompt_dialog(window.owner, executor, prompt_of(0, {{PromptButton::Kind::ok, "OK"}}));
  // A closed owner is refused before anything is scheduled, so the answer is readable at once
  // without pumping.
  auto outcome = prompt.try_recv();  // no pumping: the answer is already there
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().to_string(), "dialog owner has closed");

  auto open = request_open_dialog(window.owner, executor, PathPromptOptions{});
  auto opened = open.try_recv();
  ASSERT_TRUE(opened && !*opened);
  EXPECT_EQ(opened->error().to_string(), "dialog owner has closed");

  // Pumping for a while gives any dialog wrongly scheduled by either request time to appear before
  // the check.
  pump_for(300ms);
  EXPECT_TRUE(visible_dialogs().empty());
}

TEST_F(DialogTest, TheOwnerClosingClosesTheDialogAsCancelled) {
  OwnerWindow window;
  auto prompt = request_prompt_dialog(window.owner, executor, prompt_of(1, {{PromptButton::Kind::ok, "Close"}}));
  HWND dialog = wait_for_dialog(window.hwnd);
  ASSERT_TRUE(dialog);
  // Without a cancel answer, Esc and the close button (a WM_CLOSE) leave the prompt open.
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  // The wait gives the posted close time to act; the dialog must still be open and visible
  // afterwards.
  pump_for(500ms);
  EXPECT_TRUE(IsWindow(dialog) && IsWindowVisible(dialog));

  // Closing the owner while the dialog is shown ends it with "dialog cancelled", not the "owner
  // has closed" error of a request made after closing.
  window.owner->mark_closed();
  auto outcome = receive(prompt);
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().to_string(), "dialog cancelled");
  EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(DialogTest, ACallerThatLeavesClosesTheDialog) {
  OwnerWindow window;
  LogCapture log;
  std::optional<oneshot::Receiver<size_t>> answer =
      window_prompt(window.owner, executor, prompt_of(0, {{PromptButton::Kind::ok, "OK"}}));
  HWND dialog = wait_for_dialog(window.hwnd);
  ASSERT_TRUE(dialog);
  // Dropping the only receiver is how the caller leaves; the dialog must then close by itself.
  answer.reset();
  EXPECT_TRUE(pump_until([&] { return !IsWindow(dialog); }));
  // The turn is free again: the next prompt of this owner shows.
  auto next = request_prompt_dialog(window.owner, executor, prompt_of(0, {{PromptButton::Kind::ok, "OK"}}));
  HWND second = wait_for_dialog(window.hwnd);
  ASSERT_TRUE(second);
  // A click on IDOK picks the first ok answer, so the reported index is 0.
  PostMessageW(second, TDM_CLICK_BUTTON, IDOK, 0);
  auto outcome = receive(next);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, std::optional<size_t>(0));
}

TEST_F(DialogTest, PromptsOfOneOwnerTakeTurns) {
  OwnerWindow window;
  auto first = request_prompt_dialog(window.owner, executor, prompt_of(0, {{PromptButton::Kind::ok, "First"}}));
  // Both requests are made before any pumping; the owner's turn lets only the first dialog show.
  auto second = request_prompt_dialog(window.owner, executor, prompt_of(0, {{PromptButton::Kind::ok, "Second"}}));
  HWND dialog = wait_for_dialog(window.hwnd);
  ASSERT_TRUE(dialog);
  // Pumping half a second gives a wrongly shown second dialog time to appear before counting.
  pump_for(500ms);
  ASSERT_EQ(visible_dialogs(window.hwnd).size(), 1u) << "the second prompt waits for the first";
  EXPECT_EQ(button_texts(dialog), std::vector<std::wstring>{L"First"});

  PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
  auto first_outcome = receive(first);
  ASSERT_TRUE(first_outcome && *first_outcome);
  // Answering the first dialog hands the turn to the second, which then shows with its own button.
  HWND next = wait_for_dialog(window.hwnd);
  ASSERT_TRUE(next);
  EXPECT_EQ(button_texts(next), std::vector<std::wstring>{L"Second"});
  PostMessageW(next, TDM_CLICK_BUTTON, IDOK, 0);
  auto second_outcome = receive(second);
  ASSERT_TRUE(second_outcome && *second_outcome);
  EXPECT_EQ(**second_outcome, std::optional<size_t>(0));
}

TEST_F(DialogTest, AWaitingPromptWhoseOwnerClosesIsNeverShown) {
  OwnerWindow window;
  LogCapture log;
  auto first = window_prompt(window.owner, executor, prompt_of(0, {{PromptButton::Kind::ok, "First"}}));
  auto second = window_prompt(window.owner, executor, prompt_of(0, {{PromptButton::Kind::ok, "Second"}}));
  HWND dialog = wait_for_dialog(window.hwnd);
  ASSERT_TRUE(dialog);
  // Closing the owner cancels both the shown prompt and the one still waiting for its turn.
  window.owner->mark_closed();
  // A window prompt's receiver closes without a value on cancel rather than carrying an error.
  EXPECT_FALSE(receive(first).has_value()) << "a cancelled prompt closes without a value";
  EXPECT_FALSE(receive(second).has_value());
  pump_for(300ms);
  EXPECT_TRUE(visible_dialogs(window.hwnd).empty());
  EXPECT_TRUE(log.has("dialog cancelled"));
}

// ---- the prompt ---------------------------------------------------------------------------------------

TEST(PromptButtons, IdsByKindAndIndex) {
  using Kind = PromptButton::Kind;
  // Every ok answer maps to IDOK and every cancel to IDCANCEL whatever its index; an other answer
  // at index i gets -(i+1), so index 3 gives -4, keeping such ids apart from the positive standard
  // ones.
  EXPECT_EQ(prompt_button_id(Kind::ok, 0), IDOK);
  EXPECT_EQ(prompt_button_id(Kind::ok, 5), IDOK);
  EXPECT_EQ(prompt_button_id(Kind::cancel, 1), IDCANCEL);
  EXPECT_EQ(prompt_button_id(Kind::other, 0), -1);
  EXPECT_EQ(prompt_button_id(Kind::other, 1), -2);
  EXPECT_EQ(prompt_button_id(Kind::other, 3), -4);
}

TEST_F(DialogTest, PromptsShowTheirLevelAndAnswersAndReportTheChoice) {
  using Kind = PromptButton::Kind;
  struct Case {
    const char* name;
    uint8_t level;
    std::vector<PromptButton> answers;
    std::wstring title;
    std::vector<std::wstring> buttons;
    // How the test answers: a button id to click, or WM_CLOSE when none.
    std::optional<int> click;
    std::optional<size_t> expected;
  };
  // "two ok answers" both carry IDOK, so the click reports the first, index 0; "others at 0 and 3"
  // clicks -4, which maps back to index 3; WM_CLOSE counts as IDCANCEL and picks the cancel answer
  // at index 1; with no answers the default OK matches none of them and the answer is a success
  // with no index.
  const Case cases[] = {
      {"ok, other and cancel", 0, {{Kind::ok, "Save"}, {Kind::other, "Discard"}, {Kind::cancel, "Keep editing"}},
       L"Info", {L"Save", L"Discard", L"Keep editing"}, IDOK, 0},
      {"two ok answers report the first", 1, {{Kind::ok, "Yes"}, {Kind::ok, "Sure"}}, L"Warning", {L"Yes", L"Sure"},
       IDOK, 0},
      {"others at 0 and 3", 2, {{Kind::other, "A"}, {Kind::ok, "B"}, {Kind::ok, "C"}, {Kind::other, "D"}},
       L"Critical", {L"A", L"B", L"C", L"D"}, -4, 3},
      {"any other level is critical", 9, {{Kind::other, "Only"}}, L"Critical", {L"Only"}, -1, 0},
      {"cancel answer closes on WM_CLOSE", 0, {{Kind::ok, "Pay"}, {Kind::cancel, "Back"}}, L"Info", {L"Pay", L"Back"},
       std::nullopt, 1},
      {"no answers: the default OK matches nothing", 0, {}, L"Info", {}, IDOK, std::nullopt},
  };
  for (const Case& c : cases) {
    OwnerWindow window;
    auto prompt = request_prompt_dialog(window.owner, executor, prompt_of(c.level, c.answers, "Counted 120.50"));
    HWND dialog = wait_for_dialog(window.hwnd);
    ASSERT_TRUE(dialog) << c.name;
    EXPECT_EQ(window_text(dialog), c.title) << c.name;
    // With no answers the dialog still shows its default button, so the button list is checked
    // only when answers were given.
    if (!c.buttons.empty()) {
      EXPECT_EQ(button_texts(dialog), c.buttons) << c.name;
    }
    if (c.click) {
      PostMessageW(dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(*c.click), 0);
    } else {
      PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
    auto outcome = receive(prompt);
    ASSERT_TRUE(outcome) << c.name;
    ASSERT_TRUE(*outcome) << c.name << ": " << outcome->error().to_string();
    // The outcome is a success holding an optional index, compared to the case's expected index or
    // none.
    EXPECT_EQ(**outcome, c.expected) << c.name;
  }
}

TEST_F(DialogTest, AWindowPromptForwardsTheIndexOrClosesWithoutOne) {
  using Kind = PromptButton::Kind;
  OwnerWindow window;
  // Cancel is at index 0 and ok at index 1, so clicking IDOK must forward 1.
  auto chosen = window_prompt(window.owner, executor, prompt_of(0, {{Kind::cancel, "No"}, {Kind::ok, "Yes"}}));
  HWND dialog = wait_for_dialog(window.hwnd);
  ASSERT_TRUE(dialog);
  PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
  EXPECT_EQ(receive(chosen), std::optional<size_t>(1));

  auto nothing = window_prompt(window.owner, executor, prompt_of(0, {}));
  dialog = wait_for_dialog(window.hwnd);
  ASSERT_TRUE(dialog);
  // With no answers the default OK matches nothing, so the window prompt's receiver closes without
  // a value.
  PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
  EXPECT_EQ(receive(nothing), std::nullopt);
}

// ---- a real window's prompt ---------------------------------------------------------------------------

using WindowPromptTest = testing::WindowFixture;

TEST_F(WindowPromptTest, APromptBelongsToItsWindowAndGoesWithIt) {
  using Kind = PromptButton::Kind;
  WindowsWindow* window = open(params(testing::on_screen({480, 320}), "Till"));
  ASSERT_TRUE(window);
  HWND hwnd = window->state()->hwnd;
  const PromptButton answers[] = {{Kind::other, "Void"}, {Kind::ok, "Keep"}};

  // The prompt is given the window's title text as message and "Table 7" as detail; the warning
  // level gives the dialog the title "Warning".
  auto chosen = window->prompt(PromptLevel::warning, "Void the order?", "Table 7", answers);
  ASSERT_TRUE(chosen);
  HWND dialog = wait_for_dialog(hwnd);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(window_text(dialog), L"Warning");
  // Id -1 is the other answer at index 0, "Void".
  PostMessageW(dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(-1), 0);
  EXPECT_EQ(receive(*chosen), std::optional<size_t>(0));

  // The framework lets go of the window while a prompt is open: the prompt closes first, without
  // an answer, and only then is the window destroyed.
  auto pending = window->prompt(PromptLevel::info, "Print the receipt?", std::nullopt, answers);
  ASSERT_TRUE(pending);
  dialog = wait_for_dialog(hwnd);
  ASSERT_TRUE(dialog);
  // Dropping the window while its prompt is open must close the prompt without an answer before
  // the window itself goes.
  drop(window);
  EXPECT_EQ(receive(*pending), std::nullopt);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_TRUE(pump_until([&] { return !IsWindow(hwnd); }));

  // A close from outside (the taskbar, another program) while a prompt is open: the same rule.
  WindowsWindow* closed_from_outside = open(params(testing::on_screen({480, 320}), "Till"));
  ASSERT_TRUE(closed_from_outside);
  HWND outside_hwnd = closed_from_outside->state()->hwnd;
  std::optional<bool> dialog_at_close;
  auto asked = closed_from_outside->prompt(PromptLevel::critical, "Close the drawer?", std::nullopt, answers);
  ASSERT_TRUE(asked);
  HWND asked_dialog = wait_for_dialog(outside_hwnd);
  ASSERT_TRUE(asked_dialog);
  // The close callback records whether the dialog still exists when it runs; if it never runs the
  // optional stays empty and the last check fails.
  closed_from_outside->on_close([&] { dialog_at_close = IsWindow(asked_dialog) != FALSE; });
  ASSERT_TRUE(PostMessageW(outside_hwnd, WM_CLOSE, 0, 0));
  EXPECT_EQ(receive(*asked), std::nullopt);
  EXPECT_TRUE(pump_until([&] { return !IsWindow(outside_hwnd); }));
  EXPECT_EQ(dialog_at_close, std::optional<bool>(false)) << "the window went while its prompt was still open";

  // A prompt of a window that is going fails at once and shows nothing.
  WindowsWindow* second = open(params(testing::on_screen({480, 320}), "Till"));
  ASSERT_TRUE(second);
  HWND second_hwnd = second->state()->hwnd;
  // Marking the window's own owner record closed stands for a window on its way out; the prompt
  // still returns a receiver, but it ends without a value and nothing is shown.
  second->state()->dialog_owner->mark_closed();
  auto refused = second->prompt(PromptLevel::info, "Anyone?", std::nullopt, answers);
  ASSERT_TRUE(refused);
  EXPECT_EQ(receive(*refused), std::nullopt);
  EXPECT_TRUE(visible_dialogs(second_hwnd).empty());
}

// ---- file dialogs -------------------------------------------------------------------------------------

// A folder of this test with a few files, removed at the end.
struct Folder {
  // A unique name under the temporary directory keeps parallel runs apart; it is converted to wide
  // to build a Windows path.
  std::filesystem::path path = std::filesystem::temp_directory_path() / win32::to_wide(unique_name("dialogs"));
  Folder() {
    std::filesystem::create_directories(path);
    // Two small files and a subfolder give the file, multi-file and folder cases something real to
    // pick.
    for (const wchar_t* name : {L"a.txt", L"b.txt"}) std::ofstream(path / name) << "x";
    std::filesystem::create_directories(path / L"sub");
  }
  ~Folder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ignored);
  }
};

// Types `text` into the file-name edit and presses OK.
void choose(HWND dialog, const std::wstring& text) {
  // The text is sent, so it is in the edit before the posted OK is handled; posting the OK lets
  // the dialog process it from its own loop.
  SendMessageW(GetDlgItem(dialog, file_name_edit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

std::vector<std::wstring> wide_paths(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::wstring> out;
  for (const auto& p : paths) out.push_back(p.wstring());
  return out;
}

TEST_F(DialogTest, OpenChoosesFilesAndFoldersAndKeepsTheCurrentFolder) {
  Folder folder;
  struct Case {
    const char* name;
    PathPromptOptions options;
    std::wstring typed;
    std::vector<std::wstring> expected;
  };
  std::wstring base = folder.path.wstring();
  const Case cases[] = {
      {"one file", {true, false, false, "Load"}, base + L"\\a.txt", {base + L"\\a.txt"}},
      {"a folder", {false, true, false, std::nullopt}, base + L"\\sub", {base + L"\\sub"}},
      {"several files", {true, false, true, std::nullopt}, L"\"a.txt\" \"b.txt\"", {base + L"\\a.txt", base + L"\\b.txt"}},
  };
  auto current_before = std::filesystem::current_path();
  for (const Case& c : cases) {
    OwnerWindow window;
    auto open = request_open_dialog(window.owner, executor, c.options);
    HWND dialog = wait_for_dialog(window.hwnd);
    ASSERT_TRUE(dialog) << c.name;
    if (c.options.multiple) {
      // Typing the folder and OK opens it; the names typed next are then in it.
      choose(dialog, base);
      pump_for(500ms);
    }
    choose(dialog, c.typed);
    auto outcome = receive(open);
    ASSERT_TRUE(outcome) << c.name;
    ASSERT_TRUE(*outcome) << c.name << ": " << outcome->error().to_string();
    ASSERT_TRUE((*outcome)->has_value()) << c.name;
    // The outcome is a success holding an optional list of paths, converted to wide strings for
    // comparison.
    std::vector<std::wstring> got = wide_paths(***outcome);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      // Paths are compared without regard to case, since the dialog may return the folder's
      // letters in a different case.
      EXPECT_EQ(_wcsicmp(got[i].c_str(), c.expected[i].c_str()), 0) << c.name;
    }
  }
  // The process's current folder must be the same after all three dialogs, although the multi-file
  // case navigated the dialog into the test folder.
  EXPECT_EQ(std::filesystem::current_path(), current_before) << "the dialog moved the process's current folder";
}

TEST_F(DialogTest, FileDialogsCancelToNoneAndCloseWithTheirOwnerAsCancelled) {
  OwnerWindow window;
  auto open = request_open_dialog(window.owner, executor, PathPromptOptions{});
  HWND dialog = wait_for_dialog(window.hwnd);
  ASSERT_TRUE(dialog);
  // The user closing a file dialog is a success with no path; the owner closing it later is an
  // error instead.
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  auto cancelled = receive(open);
  ASSERT_TRUE(cancelled && *cancelled);
  EXPECT_FALSE((*cancelled)->has_value()) << "the user cancelling is none";

  // The save request names no folder and suggests "report.csv".
  auto save = request_save_dialog(window.owner, executor, SaveDialogRequest{{}, "report.csv"});
  ASSERT_TRUE(wait_for_dialog(window.hwnd));
  window.owner->mark_closed();
  auto closed = receive(save);
  ASSERT_TRUE(closed);
  ASSERT_FALSE(*closed);
  EXPECT_EQ(closed->error().to_string(), "dialog cancelled");
}

TEST_F(DialogTest, DialogsWithoutAnOwnerDoNotWaitForEachOther) {
  // With no owner there is no shared turn, so both dialogs must be visible at the same time.
  auto first = request_open_dialog(nullptr, executor, PathPromptOptions{});
  auto second = request_open_dialog(nullptr, executor, PathPromptOptions{});
  std::vector<HWND> shown;
  EXPECT_TRUE(pump_until([&] { return (shown = visible_dialogs()).size() == 2; }));
  for (HWND dialog : shown) PostMessageW(dialog, WM_CLOSE, 0, 0);
  for (auto* receiver : {&first, &second}) {
    auto outcome = receive(*receiver);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error().to_string();
    EXPECT_FALSE((*outcome)->has_value());
  }
}

TEST_F(DialogTest, SaveStartsInTheFolderWithTheSuggestedName) {
  Folder folder;
  struct Case {
    const char* name;
    std::filesystem::path directory;
    std::optional<std::string> suggested;
    const char* logged;  // a lost convenience, if any
  };
  const Case cases[] = {
      {"folder and name", folder.path, "shift-report.csv", nullptr},
      {"a folder that does not exist", folder.path / L"missing", "z-report.csv", "failed to canonicalize directory"},
      {"no folder", {}, "plain.csv", nullptr},
  };
  for (const Case& c : cases) {
    OwnerWindow window;
    LogCapture log;
    // The missing folder cannot be resolved, so the case expects a logged failure while the dialog
    // still opens with the suggested name.
    auto save = request_save_dialog(window.owner, executor, SaveDialogRequest{c.directory, c.suggested});
    HWND dialog = wait_for_dialog(window.hwnd);
    ASSERT_TRUE(dialog) << c.name;
    EXPECT_EQ(window_text(GetDlgItem(dialog, file_name_edit)), win32::to_wide(*c.suggested)) << c.name;
    // Only the existing-folder case accepts the suggestion; the saved path must then be that
    // folder joined with the suggested name.
    if (c.directory == folder.path) {
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      auto outcome = receive(save);
      ASSERT_TRUE(outcome && *outcome && (*outcome)->has_value()) << c.name;
      EXPECT_EQ(_wcsicmp((**outcome)->c_str(), (folder.path / win32::to_wide(*c.suggested)).c_str()), 0)
          << c.name << ": " << win32::to_utf8((**outcome)->wstring());
    } else {
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      auto outcome = receive(save);
      ASSERT_TRUE(outcome && *outcome) << c.name;
      EXPECT_FALSE((*outcome)->has_value()) << c.name;
    }
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << c.name;
    }
    // Cases with nothing expected in the log must log no failure at all.
    if (!c.logged) {
      EXPECT_FALSE(log.has("failed to")) << c.name;
    }
  }
}

TEST_F(DialogTest, AChosenNameThatIsNotUtf16FailsTheAnswer) {
  // A lone surrogate cannot be carried over to a path that names the same file.
  Folder folder;
  OwnerWindow window;
  auto save = request_save_dialog(window.owner, executor, SaveDialogRequest{folder.path, "report.csv"});
  HWND dialog = wait_for_dialog(window.hwnd);
  ASSERT_TRUE(dialog);
  // 0xD800 alone is a high surrogate with no low one after it, so the typed name is not valid
  // UTF-16.
  choose(dialog, std::wstring(L"report") + wchar_t(0xD800) + L".csv");
  auto outcome = receive(save);
  ASSERT_TRUE(outcome);
  // On a wrong success the message shows what came back, or "none".
  ASSERT_FALSE(*outcome) << "answered " << ((*outcome)->has_value() ? win32::to_utf8((**outcome)->wstring()) : "none");
  EXPECT_NE(outcome->error().to_string().find("unpaired surrogate"), std::string::npos) << outcome->error().to_string();
}

TEST(FileDialogRules, OpenOptionsAreFilesThatExistAndTheKindsAskedFor) {
  struct Case {
    PathPromptOptions options;
    uint32_t word;
  };
  const Case cases[] = {
      {{true, false, false, std::nullopt}, FOS_FILEMUSTEXIST},
      {{true, true, false, std::nullopt}, FOS_FILEMUSTEXIST | FOS_PICKFOLDERS},
      {{true, false, true, "Add"}, FOS_FILEMUSTEXIST | FOS_ALLOWMULTISELECT},
      {{false, true, true, std::nullopt},
       FOS_FILEMUSTEXIST | FOS_PICKFOLDERS | FOS_ALLOWMULTISELECT},
  };
  for (const Case& c : cases) {
    // FOS_FILEMUSTEXIST is set in every case; the second field adds FOS_PICKFOLDERS and the third
    // adds FOS_ALLOWMULTISELECT, so true, false, true gives FOS_FILEMUSTEXIST |
    // FOS_ALLOWMULTISELECT.
    EXPECT_EQ(open_dialog_options(c.options), c.word);
  }
}

TEST(FileDialogRules, VerbatimPathsShortenOnlyWhenTheMeaningStays) {
  struct Case {
    std::wstring path;
    std::wstring expected;
  };
  // "C:\" plus 255 characters is 258 and shortens; with 256 characters it is 259, which still fits
  // MAX_PATH with its NUL, yet the cases expect it to stay verbatim.
  const std::wstring long_name(255, L'n');
  const std::wstring too_long_name(256, L'n');
  // The ordinary form with its terminating NUL fills MAX_PATH (260) exactly, then one more.
  std::wstring at_limit = L"\\\\?\\C:\\a\\" + std::wstring(254, L'x');
  // The ordinary form of at_limit is 5 + 254 = 259 characters plus NUL, exactly 260; one more
  // character gives 261 and the path stays verbatim.
  std::wstring over_limit = at_limit + L"x";
  // The cases show that UNC and volume paths, paths already ordinary, dot and dot-dot parts,
  // doubled or trailing separators, trailing dots or spaces, colons, question marks, tabs, forward
  // slashes, device names such as CON, nul.txt, Com7 and "lpt9 .log", lone surrogates and
  // non-letter drives all stay unchanged, while COM0, CONSOLE and LPT10 shorten.
  const Case cases[] = {
      {L"\\\\?\\C:\\Users\\staff\\Reports", L"C:\\Users\\staff\\Reports"},
      {L"\\\\?\\d:\\", L"d:\\"},
      {L"\\\\?\\Z:\\tmp\\ü € ✓", L"Z:\\tmp\\ü € ✓"},
      {L"\\\\?\\C:\\" + long_name, L"C:\\" + long_name},
      {at_limit, at_limit.substr(4)},
      {over_limit, over_limit},
      {L"\\\\?\\C:\\" + too_long_name, L"\\\\?\\C:\\" + too_long_name},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x", L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x"},
      {L"C:\\already\\ordinary", L"C:\\already\\ordinary"},
      {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {L"\\\\?\\C:\\a\\.\\b", L"\\\\?\\C:\\a\\.\\b"},
      {L"\\\\?\\C:\\a\\\\b", L"\\\\?\\C:\\a\\\\b"},
      {L"\\\\?\\C:\\trailing\\", L"\\\\?\\C:\\trailing\\"},
      {L"\\\\?\\C:\\dot.", L"\\\\?\\C:\\dot."},
      {L"\\\\?\\C:\\space ", L"\\\\?\\C:\\space "},
      {L"\\\\?\\C:\\a:b", L"\\\\?\\C:\\a:b"},
      {L"\\\\?\\C:\\what?", L"\\\\?\\C:\\what?"},
      {L"\\\\?\\C:\\tab\there", L"\\\\?\\C:\\tab\there"},
      {L"\\\\?\\C:\\a/b", L"\\\\?\\C:\\a/b"},
      {L"\\\\?\\C:\\reports\\CON", L"\\\\?\\C:\\reports\\CON"},
      {L"\\\\?\\C:\\reports\\nul.txt", L"\\\\?\\C:\\reports\\nul.txt"},
      {L"\\\\?\\C:\\reports\\Com7", L"\\\\?\\C:\\reports\\Com7"},
      {L"\\\\?\\C:\\reports\\lpt9 .log", L"\\\\?\\C:\\reports\\lpt9 .log"},
      {L"\\\\?\\C:\\reports\\COM0", L"C:\\reports\\COM0"},
      {L"\\\\?\\C:\\reports\\CONSOLE", L"C:\\reports\\CONSOLE"},
      {L"\\\\?\\C:\\reports\\LPT10", L"C:\\reports\\LPT10"},
      {std::wstring(L"\\\\?\\C:\\bad") + wchar_t(0xD800), std::wstring(L"\\\\?\\C:\\bad") + wchar_t(0xD800)},
      {L"\\\\?\\1:\\x", L"\\\\?\\1:\\x"},
  };
  for (const Case& c : cases) {
    // The UTF-8 form of the input labels each failure; for the lone surrogate case the label
    // depends on how to_utf8 handles it.
    EXPECT_EQ(shorten_verbatim_path(c.path), c.expected) << win32::to_utf8(c.path);
  }
}

}  // namespace
}  // namespace vexa::windows

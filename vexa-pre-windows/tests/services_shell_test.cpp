// Shell open, reveal and restart under Wine. The shell is pointed at a recorder program through a
// scheme and a file type registered in HKEY_CLASSES_ROOT (the only registrations Wine's shell
// reads), and the restart at the recorder in place of PowerShell, so what would be started is
// read back exactly: command line, arguments and environment.
#include <gtest/gtest.h>

#include <fstream>

#include "platform_test_support.h"
#include "services_test_support.h"
#include "vexa-pre-windows/shell.h"

namespace vexa::windows {
namespace {

using namespace std::chrono_literals;
using testing::ClassesKey;
using testing::LogCapture;
using testing::pump_for;
using testing::pump_until;
using testing::recorder_path;
using testing::RecordFile;
using testing::split_command_line;
using testing::unique_name;

// Both the recorder path and "%1" are quoted, so the shell hands over the whole target as one
// argument even when it holds spaces.
std::wstring recorder_command() { return L"\"" + recorder_path().wstring() + L"\" \"%1\""; }

// ---- which addresses may be opened ------------------------------------------------------------------

TEST(ShellUrl, OnlyAddressesWithASchemeOfTwoOrMoreLetters) {
  struct Case {
    const char* url;
    // The expected refusal text compared exactly; null means the address is allowed.
    const char* refusal;  // nullptr: allowed
    const char* sent;     // what goes to the shell when allowed; nullptr: the address unchanged
  };
  const Case cases[] = {
      {"https://pos.example/help", nullptr, nullptr},
      {"http://127.0.0.1:8080/", nullptr, nullptr},
      {"mailto:help@pos.example?subject=Till", nullptr, nullptr},
      {"sorvane-pos:order/42", nullptr, nullptr},
      {"ms-settings:display", nullptr, nullptr},
      {"x1+y.z-w:anything", nullptr, nullptr},
      {"https://x/a\\b", nullptr, nullptr},
      {"https://pos.example/caf\xC3\xA9", nullptr, nullptr},
      {"C:\\Windows\\System32\\cmd.exe", "the address has no scheme of two or more letters", nullptr},
      {"c:/windows/notepad.exe", "the address has no scheme of two or more letters", nullptr},
      {"cmd", "the address has no scheme of two or more letters", nullptr},
      {"calc.exe /c", "the address has no scheme of two or more letters", nullptr},
      {"\\\\server\\share\\run.exe", "the address has no scheme of two or more letters", nullptr},
      {"//server/share/run.exe", "the address has no scheme of two or more letters", nullptr},
      {":foo", "the address has no scheme of two or more letters", nullptr},
      {"1http://x", "the address has no scheme of two or more letters", nullptr},
      {"ht tp://x", "the address has no scheme of two or more letters", nullptr},
      {" https://x", "the address has no scheme of two or more letters", nullptr},
      {"file:///C:/Windows/System32/cmd.exe", "file addresses are not opened", nullptr},
      {"FILE://server/share/x.exe", "file addresses are not opened", nullptr},
      {"File:C:/x.exe", "file addresses are not opened", nullptr},
      {"shell:startup", "shell addresses are not opened", nullptr},
      {"Shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "shell addresses are not opened", nullptr},
      {"SHELL:AppsFolder\\Microsoft.WindowsCalculator_8wekyb3d8bbwe!App", "shell addresses are not opened", nullptr},
      {"https://x/\r\nHost: y", "the address holds a control character", nullptr},
      {"https://x/\ttab", "the address holds a control character", nullptr},
      {"https://x/\x7f", "the address holds a control character", nullptr},
      {"https://x/\xC2\x85next-line", "the address holds a control character", nullptr},
      // What would end or split the quoted argument a handler gets.
      {"sorvane-pos:x\" --injected \"y", nullptr, "sorvane-pos:x%22%20--injected%20%22y"},
      {"mailto:a@b?subject=Two words", nullptr, "mailto:a@b?subject=Two%20words"},
      {"sorvane-pos:tail\\\\", nullptr, "sorvane-pos:tail%5C%5C"},
      {"sorvane-pos:a\xC2\xA0" "b\xE3\x80\x80" "c", nullptr, "sorvane-pos:a%C2%A0b%E3%80%80c"},
  };
  for (const Case& c : cases) {
    auto checked = openable_url(c.url);
    if (!c.refusal) {
      ASSERT_TRUE(checked) << c.url << ": " << checked.error().to_string();
      EXPECT_EQ(*checked, c.sent ? c.sent : c.url);
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error().to_string(), c.refusal) << c.url;
    }
  }
}

// ---- opening through registrations --------------------------------------------------------------------

TEST(ShellOpen, AnAddressReachesItsRegisteredHandlerAsOneArgument) {
  // The scheme name is unique to this run, and ClassesKey deletes its whole tree when the test
  // ends, even after a failed assertion.
  std::string scheme = unique_name("sorvane-test");
  ClassesKey key(win32::to_wide(scheme));
  ASSERT_TRUE(key.set(L"", nullptr, L"URL:Sorvane test"));
  // The empty "URL Protocol" value marks the key as a scheme rather than a file type; the open
  // command then starts the recorder.
  ASSERT_TRUE(key.set(L"", L"URL Protocol", L""));
  ASSERT_TRUE(key.set(L"shell\\open\\command", nullptr, recorder_command()));

  struct Case {
    std::string url;
    std::string received;
  };
  const Case cases[] = {
      {scheme + ":order/42?table=7&note=two%20words", scheme + ":order/42?table=7&note=two%20words"},
      {scheme + ":café/ü", scheme + ":café/ü"},
      {scheme + ":x\" --injected \"y", scheme + ":x%22%20--injected%20%22y"},
      {scheme + ":x\"\t--tab", ""},  // refused: a control character
      {scheme + ":ends\\", scheme + ":ends%5C"},
      {scheme + ":two words", scheme + ":two%20words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh RecordFile for each case points the recorder at a new file, so each case reads only
    // its own handler's record.
    RecordFile record;
    auto opened = open_url_task(c.url);
    if (c.received.empty()) {
      EXPECT_FALSE(opened);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto lines = record.wait();
    ASSERT_TRUE(lines) << "the handler never ran";
    // The recorder's first line is the command line it got; exactly two parts, the program and one
    // argument, show that the quotes and spaces in the address did not split it.
    auto argv = split_command_line(win32::to_wide((*lines)[0]));
    ASSERT_EQ(argv.size(), 2u) << (*lines)[0];
    EXPECT_EQ(win32::to_utf8(argv[1]), c.received);
  }
}

TEST(ShellOpen, UnsafeTargetsAreRefusedAndNothingRuns) {
  // Each of these would start the recorder if it reached the shell.
  std::string recorder = win32::to_utf8(recorder_path().wstring());
  std::string forward = recorder;
  for (char& c : forward) c = c == '\\' ? '/' : c;
  const std::string targets[] = {
      recorder,
      "\"" + recorder + "\"",
      "file:///" + forward,
      "file:" + recorder,
      "\\\\?\\" + recorder,
      "services_recorder",
      "shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}",
  };
  RecordFile record;
  LogCapture log;
  for (const std::string& target : targets) {
    auto opened = open_url_task(target);
    ASSERT_FALSE(opened) << target;
    // Each refusal carries the target in its context, so a log shows which address was turned
    // away.
    EXPECT_EQ(opened.error().contexts(), std::vector<std::string>{"Opening url: " + target});
  }
  // Give anything that was started wrongly the time to write its record.
  pump_for(1500ms);
  // No record file means the recorder never started for any of the targets.
  EXPECT_FALSE(record.written());
}

TEST(ShellOpen, AFileReachesTheProgramOfItsType) {
  std::string type = unique_name("SorvaneTest.File");
  std::wstring extension = L"." + win32::to_wide(unique_name("sorvanetest"));
  ClassesKey extension_key(extension);
  ClassesKey type_key(win32::to_wide(type));
  // The chain the shell follows: the extension names the type, and the type's open command starts
  // the recorder.
  ASSERT_TRUE(extension_key.set(L"", nullptr, win32::to_wide(type)));
  ASSERT_TRUE(type_key.set(L"shell\\open\\command", nullptr, recorder_command()));

  // The space in the file name checks that "%1" keeps the path as one argument.
  auto file = std::filesystem::temp_directory_path() / (L"shift report" + extension);
  std::ofstream(file) << "x";
  RecordFile record;
  auto opened = open_with_system_task(file);
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto lines = record.wait();
  // The file is removed before the assertion, so a failed wait does not leave it behind in the
  // temp folder.
  std::filesystem::remove(file);
  ASSERT_TRUE(lines);
  auto argv = split_command_line(win32::to_wide((*lines)[0]));
  ASSERT_EQ(argv.size(), 2u);
  // Compared without regard to letter case, so a path handed back in another case still matches.
  EXPECT_EQ(_wcsicmp(argv[1].c_str(), file.c_str()), 0) << win32::to_utf8(argv[1]);
}

TEST(ShellOpen, AFileWithoutAProgramFailsWithTheSystemsReason) {
  auto file = std::filesystem::temp_directory_path() / win32::to_wide(unique_name("orphan") + ".sorvane-none");
  std::ofstream(file) << "x";
  auto opened = open_with_system_task(file);
  std::filesystem::remove(file);
  ASSERT_FALSE(opened);
  // Two contexts, outer first: the action with its path, then the reason the open failed.
  EXPECT_EQ(opened.error().contexts(),
            (std::vector<std::string>{"Opening " + win32::to_utf8(file.wstring()) + " with system",
                                      "Unable to open target"}));
}

// ---- reveal -------------------------------------------------------------------------------------------

// Explorer windows (of another process) titled `title`.
std::vector<HWND> explorer_windows(const std::wstring& title) {
  // Windows of any process match, since the folder window belongs to Explorer and not to the test.
  return testing::top_level_windows([&](HWND hwnd) {
    return testing::class_of(hwnd) == L"ExplorerWClass" && testing::window_text(hwnd) == title;
  });
}

TEST(ShellReveal, OpensTheFolderWindowOfTheFile) {
  std::wstring folder_name = win32::to_wide(unique_name("reveal"));
  auto folder = std::filesystem::temp_directory_path() / folder_name;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / L"receipt.txt") << "x";

  // Under Wine the shell's list of folder windows is served by its desktop process, which a busy
  // machine may not have ready yet when this test comes: until then the reveal finds the class not
  // registered (REGDB_E_CLASSNOTREG). Windows has it from the start; the test waits for it here.
  auto revealed = reveal_path_task(folder / L"receipt.txt");
  const auto give_up = std::chrono::steady_clock::now() + testing::patience;
  // Only the class-not-registered error is retried, every 100 ms until `patience` runs out; any
  // other failure ends the loop and fails the assertion below.
  while (!revealed && revealed.error().os_code() == static_cast<uint32_t>(REGDB_E_CLASSNOTREG) &&
         std::chrono::steady_clock::now() < give_up) {
    pump_for(100ms);
    revealed = reveal_path_task(folder / L"receipt.txt");
  }
  ASSERT_TRUE(revealed) << revealed.error().to_string();
  std::vector<HWND> windows;
  // The assignment inside the lambda keeps the windows it found, so they can be closed afterwards.
  EXPECT_TRUE(pump_until([&] { return !(windows = explorer_windows(folder_name)).empty(); }))
      << "no Explorer window titled " << win32::to_utf8(folder_name);
  // The folder windows are closed and the test waits until they are gone, so later reveals of
  // other folders don't find them.
  for (HWND hwnd : windows) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  pump_until([&] { return explorer_windows(folder_name).empty(); });
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing out of the test.
  std::filesystem::remove_all(folder, ignored);
}

TEST(ShellReveal, PathsWithoutAParentOrThatDoNotParseFail) {
  struct Case {
    std::filesystem::path path;
    std::string text;
  };
  // The folder is never created, so this path parses but its parent does not exist.
  auto missing = std::filesystem::temp_directory_path() / win32::to_wide(unique_name("missing")) / L"x.txt";
  // A drive root and a bare file name both have no parent folder, and both give the same fixed
  // text.
  const Case cases[] = {
      {L"C:\\", "Revealing path C:\\ in explorer: No parent folder found"},
      {L"receipt.txt", "Revealing path receipt.txt in explorer: No parent folder found"},
  };
  for (const Case& c : cases) {
    auto revealed = reveal_path_task(c.path);
    ASSERT_FALSE(revealed) << c.text;
    EXPECT_EQ(revealed.error().to_string(), c.text);
  }
  auto revealed = reveal_path_task(missing);
  ASSERT_FALSE(revealed);
  // Only the outer context is compared for the missing folder; the inner reason is not pinned.
  EXPECT_EQ(revealed.error().contexts().front(), "Revealing path " + win32::to_utf8(missing.wstring()) + " in explorer");
}

// ---- restart ------------------------------------------------------------------------------------------

TEST(Restart, ArgumentsAreQuotedSoTheyComeBackUnchanged) {
  struct Case {
    std::vector<std::string> arguments;
    std::string quoted;
  };
  // Backslashes are doubled only before a quote or the closing quote: "C:\Program Files\" ends in
  // one backslash, which becomes two before the added quote, and a\\"b becomes a, four
  // backslashes, an escaped quote and b; backslashes elsewhere stay single.
  const Case cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"--dock-action", "0"}, "\"--dock-action\" \"0\""},
      {{"C:\\Program Files\\"}, "\"C:\\Program Files\\\\\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"a\\\\\"b"}, "\"a\\\\\\\\\\\"b\""},
      {{"back\\slash\\in\\middle"}, "\"back\\slash\\in\\middle\""},
      {{"ends\\\\"}, "\"ends\\\\\\\\\""},
      {{"ü €"}, "\"ü €\""},
  };
  for (const Case& c : cases) {
    std::string quoted = quote_arguments(c.arguments);
    EXPECT_EQ(quoted, c.quoted);
    // An empty list quotes to an empty string, so there is no argument to split back.
    if (c.arguments.empty()) continue;
    // CommandLineToArgvW reads the first token as the program name under its own rules, so a dummy
    // name keeps the quoted arguments at index 1 and after.
    auto argv = split_command_line(L"program " + win32::to_wide(quoted));
    std::vector<std::string> back;
    for (size_t i = 1; i < argv.size(); ++i) back.push_back(win32::to_utf8(argv[i]));
    EXPECT_EQ(back, c.arguments) << quoted;
  }
}

// Anyone who can write one folder of PATH could plant a PowerShell there; the restart would run it.
TEST(Restart, PowerShellComesOnlyFromTheSystemFolder) {
  auto planted = std::filesystem::temp_directory_path() / win32::to_wide(unique_name("planted"));
  std::filesystem::create_directories(planted);
  for (const wchar_t* name : {L"pwsh.exe", L"powershell.exe"}) {
    // The recorder is planted under both names the search could look for.
    std::filesystem::copy_file(recorder_path(), planted / name);
  }
  wchar_t system[MAX_PATH + 1] = {};
  UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
  auto from_system = std::filesystem::path(std::wstring(system, length)) / L"WindowsPowerShell" / L"v1.0" /
                     L"powershell.exe";
  std::wstring path = std::wstring(4096, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));

  // The planted folder is put on PATH in three spellings: plain, quoted, and with a trailing
  // backslash.
  const std::wstring entries[] = {planted.wstring(), L"\"" + planted.wstring() + L"\"", planted.wstring() + L"\\"};
  for (const std::wstring& entry : entries) {
    SCOPED_TRACE(win32::to_utf8(entry));
    // PATH is restored right after the lookup, before any assertion, so a failure can't leave the
    // planted folder on PATH for later tests.
    SetEnvironmentVariableW(L"PATH", (entry + L";" + path).c_str());
    auto found = find_powershell();
    SetEnvironmentVariableW(L"PATH", path.c_str());
    ASSERT_TRUE(found) << "Wine brings a powershell.exe in the system folder";
    EXPECT_EQ(*found, from_system);
  }
  std::error_code ignored;
  std::filesystem::remove_all(planted, ignored);
}

// The thread's queue holds a quit message (taken out, so the test thread's loop is unaffected).
bool quit_was_posted() {
  MSG msg;
  return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

TEST(Restart, TheScriptGetsItsCommandLineAndEnvironment) {
  const std::vector<std::string> arguments = {"--dock-action", "C:\\Program Files\\", "say \"hi\"", "ü"};
  // The recorder stands in for PowerShell; the program path and the process id are what the script
  // is given to restart and to wait for.
  RestartJob job{recorder_path(), arguments, L"C:\\Sorvane POS\\sorvane-pos.exe", GetCurrentProcessId()};
  // A stale value is set beforehand, so the test shows that restart_task overwrites it rather than
  // passing it through.
  SetEnvironmentVariableW(L"VAQ_RESTART_ARGUMENTS", L"stale value from an earlier restart");
  RecordFile record;
  restart_task(job);
  // Cleared afterwards, so later tests don't inherit the variable.
  SetEnvironmentVariableW(L"VAQ_RESTART_ARGUMENTS", nullptr);
  // Once the script is started, restart_task posts a quit message so the running program can end.
  EXPECT_TRUE(quit_was_posted());
  auto lines = record.wait();
  ASSERT_TRUE(lines && lines->size() == 4u);

  auto argv = split_command_line(win32::to_wide((*lines)[0]));
  // The recorder is started as `<powershell> -command <restart_script>`; the script's inputs
  // travel only in the environment.
  ASSERT_EQ(argv.size(), 3u) << (*lines)[0];
  EXPECT_EQ(std::filesystem::path(argv[0]), recorder_path());
  EXPECT_EQ(argv[1], L"-command");
  EXPECT_EQ(argv[2], restart_script);

  // The three variables in recorder order: process id, program path, quoted arguments.
  EXPECT_EQ((*lines)[1], std::to_string(GetCurrentProcessId()));
  EXPECT_EQ((*lines)[2], "C:\\Sorvane POS\\sorvane-pos.exe");
  EXPECT_EQ((*lines)[3], quote_arguments(arguments));
  // The arguments variable splits back into exactly the original arguments.
  auto split = split_command_line(L"program " + win32::to_wide((*lines)[3]));
  ASSERT_EQ(split.size(), arguments.size() + 1);
  for (size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(win32::to_utf8(split[i + 1]), arguments[i]);
  }
}

TEST(Restart, WithoutArgumentsTheVariableIsEmpty) {
  RestartJob job{recorder_path(), {}, L"C:\\till.exe", 42};
  RecordFile record;
  restart_task(job);
  EXPECT_TRUE(quit_was_posted());
  auto lines = record.wait();
  ASSERT_TRUE(lines && lines->size() == 4u);
  // The process id given in the job, 42 here, is passed through unchanged rather than replaced by
  // this process's id.
  EXPECT_EQ((*lines)[1], "42");
  // An empty value removes a variable on Windows; either way the script sees an empty text.
  EXPECT_TRUE((*lines)[3].empty() || (*lines)[3] == "<unset>") << (*lines)[3];
}

TEST(Restart, NoProgramOrNoPowerShellOrNoStartKeepsTheProgramRunning) {
  {
    LogCapture log;
    // With no PowerShell found, no job is made and the failure is only logged.
    auto job = prepare_restart(std::nullopt, {}, std::filesystem::path(L"C:\\till.exe"), std::nullopt);
    EXPECT_FALSE(job);
    EXPECT_TRUE(log.has("failed to restart: PowerShell is unavailable"));
  }
  {
    LogCapture log;
    // When no program is given and the module path fails, there is nothing to restart, so no job
    // is made.
    auto job = prepare_restart(std::nullopt, {}, std::unexpected(Error("no module path")), recorder_path());
    EXPECT_FALSE(job) << "nothing to start";
    EXPECT_TRUE(log.has("no module path"));
  }
  {
    LogCapture log;
    // A given program is used even when the module path fails; the failure is still logged, and
    // the job waits for this process.
    auto job = prepare_restart(std::filesystem::path(L"C:\\other.exe"), {"a"},
                               std::unexpected(Error("no module path")), recorder_path());
    ASSERT_TRUE(job) << "the given program is used";
    EXPECT_EQ(job->executable, std::filesystem::path(L"C:\\other.exe"));
    EXPECT_EQ(job->process_id, GetCurrentProcessId());
    EXPECT_TRUE(log.has("no module path"));
  }
  {
    LogCapture log;
    // The PowerShell path does not exist, so the start fails: no quit message is posted, and the
    // program keeps running.
    RestartJob job{testing::program_folder() / L"no-such-powershell.exe", {}, L"C:\\till.exe", 1};
    restart_task(job);
    EXPECT_FALSE(quit_was_posted());
    EXPECT_TRUE(log.has("failed to spawn restart script: "));
  }
}

}  // namespace
}  // namespace vexa::windows

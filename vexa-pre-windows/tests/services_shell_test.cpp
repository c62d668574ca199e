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

std::wstring recorder_command() { return L"\"" + recorder_path().wstring() + L"\" \"%1\""; }

// ---- which addresses may be opened ------------------------------------------------------------------

TEST(ShellUrl, OnlyAddressesWithASchemeOfTwoOrMoreLetters) {
  struct Case {
    const char* url;
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {"https://pos.example/help", nullptr},
      {"http://127.0.0.1:8080/", nullptr},
      {"mailto:help@pos.example?subject=Till", nullptr},
      {"sorvane-pos:order/42", nullptr},
      {"ms-settings:display", nullptr},
      {"x1+y.z-w:anything", nullptr},
      {"C:\\Windows\\System32\\cmd.exe", "the address has no scheme of two or more letters"},
      {"c:/windows/notepad.exe", "the address has no scheme of two or more letters"},
      {"cmd", "the address has no scheme of two or more letters"},
      {"calc.exe /c", "the address has no scheme of two or more letters"},
      {"\\\\server\\share\\run.exe", "the address has no scheme of two or more letters"},
      {"//server/share/run.exe", "the address has no scheme of two or more letters"},
      {":foo", "the address has no scheme of two or more letters"},
      {"1http://x", "the address has no scheme of two or more letters"},
      {"ht tp://x", "the address has no scheme of two or more letters"},
      {" https://x", "the address has no scheme of two or more letters"},
      {"file:///C:/Windows/System32/cmd.exe", "file addresses are not opened"},
      {"FILE://server/share/x.exe", "file addresses are not opened"},
      {"File:C:/x.exe", "file addresses are not opened"},
      {"https://x/\r\nHost: y", "the address holds a control character"},
      {"https://x/\ttab", "the address holds a control character"},
      {"https://x/\x7f", "the address holds a control character"},
  };
  for (const Case& c : cases) {
    auto checked = check_openable_url(c.url);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << c.url << ": " << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error().to_string(), c.refusal) << c.url;
    }
  }
}

// ---- opening through registrations --------------------------------------------------------------------

TEST(ShellOpen, AnAddressReachesItsRegisteredHandlerUnchanged) {
  std::string scheme = unique_name("sorvane-test");
  ClassesKey key(win32::to_wide(scheme));
  ASSERT_TRUE(key.set(L"", nullptr, L"URL:Sorvane test"));
  ASSERT_TRUE(key.set(L"", L"URL Protocol", L""));
  ASSERT_TRUE(key.set(L"shell\\open\\command", nullptr, recorder_command()));

  const std::string urls[] = {scheme + ":order/42?table=7&note=two%20words", scheme + ":café/ü"};
  for (const std::string& url : urls) {
    RecordFile record;
    auto opened = open_url(url);
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto lines = record.wait();
    ASSERT_TRUE(lines) << "the handler never ran for " << url;
    auto argv = split_command_line(win32::to_wide((*lines)[0]));
    ASSERT_EQ(argv.size(), 2u) << (*lines)[0];
    EXPECT_EQ(win32::to_utf8(argv[1]), url);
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
  };
  RecordFile record;
  LogCapture log;
  for (const std::string& target : targets) {
    auto opened = open_url(target);
    ASSERT_FALSE(opened) << target;
    EXPECT_EQ(opened.error().contexts(), std::vector<std::string>{"Opening url: " + target});
  }
  // Give anything that was started wrongly the time to write its record.
  pump_for(1500ms);
  EXPECT_FALSE(record.written());
}

TEST(ShellOpen, AFileReachesTheProgramOfItsType) {
  std::string type = unique_name("SorvaneTest.File");
  std::wstring extension = L"." + win32::to_wide(unique_name("sorvanetest"));
  ClassesKey extension_key(extension);
  ClassesKey type_key(win32::to_wide(type));
  ASSERT_TRUE(extension_key.set(L"", nullptr, win32::to_wide(type)));
  ASSERT_TRUE(type_key.set(L"shell\\open\\command", nullptr, recorder_command()));

  auto file = std::filesystem::temp_directory_path() / (L"shift report" + extension);
  std::ofstream(file) << "x";
  RecordFile record;
  auto opened = open_with_system(file);
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto lines = record.wait();
  std::filesystem::remove(file);
  ASSERT_TRUE(lines);
  auto argv = split_command_line(win32::to_wide((*lines)[0]));
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(_wcsicmp(argv[1].c_str(), file.c_str()), 0) << win32::to_utf8(argv[1]);
}

TEST(ShellOpen, AFileWithoutAProgramFailsWithTheSystemsReason) {
  auto file = std::filesystem::temp_directory_path() / win32::to_wide(unique_name("orphan") + ".sorvane-none");
  std::ofstream(file) << "x";
  auto opened = open_with_system(file);
  std::filesystem::remove(file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().contexts(),
            (std::vector<std::string>{"Opening " + win32::to_utf8(file.wstring()) + " with system",
                                      "Unable to open target"}));
}

// ---- reveal -------------------------------------------------------------------------------------------

// Explorer windows (of another process) titled `title`.
std::vector<HWND> explorer_windows(const std::wstring& title) {
  return testing::top_level_windows([&](HWND hwnd) {
    return testing::class_of(hwnd) == L"ExplorerWClass" && testing::window_text(hwnd) == title;
  });
}

TEST(ShellReveal, OpensTheFolderWindowOfTheFile) {
  std::wstring folder_name = win32::to_wide(unique_name("reveal"));
  auto folder = std::filesystem::temp_directory_path() / folder_name;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / L"receipt.txt") << "x";

  auto revealed = reveal_path(folder / L"receipt.txt");
  ASSERT_TRUE(revealed) << revealed.error().to_string();
  std::vector<HWND> windows;
  EXPECT_TRUE(pump_until([&] { return !(windows = explorer_windows(folder_name)).empty(); }, 20s))
      << "no Explorer window titled " << win32::to_utf8(folder_name);
  for (HWND hwnd : windows) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  pump_until([&] { return explorer_windows(folder_name).empty(); }, 10s);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(ShellReveal, PathsWithoutAParentOrThatDoNotParseFail) {
  struct Case {
    std::filesystem::path path;
    std::string text;
  };
  auto missing = std::filesystem::temp_directory_path() / win32::to_wide(unique_name("missing")) / L"x.txt";
  const Case cases[] = {
      {L"C:\\", "Revealing path C:\\ in explorer: No parent folder found"},
      {L"receipt.txt", "Revealing path receipt.txt in explorer: No parent folder found"},
  };
  for (const Case& c : cases) {
    auto revealed = reveal_path(c.path);
    ASSERT_FALSE(revealed) << c.text;
    EXPECT_EQ(revealed.error().to_string(), c.text);
  }
  auto revealed = reveal_path(missing);
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().contexts().front(), "Revealing path " + win32::to_utf8(missing.wstring()) + " in explorer");
}

// ---- restart ------------------------------------------------------------------------------------------

TEST(Restart, ArgumentsAreQuotedSoTheyComeBackUnchanged) {
  struct Case {
    std::vector<std::string> arguments;
    std::string quoted;
  };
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
    if (c.arguments.empty()) continue;
    auto argv = split_command_line(L"program " + win32::to_wide(quoted));
    std::vector<std::string> back;
    for (size_t i = 1; i < argv.size(); ++i) back.push_back(win32::to_utf8(argv[i]));
    EXPECT_EQ(back, c.arguments) << quoted;
  }
}

TEST(Restart, PowerShellIsTakenOnlyFromTrustedPlaces) {
  struct Case {
    const char* name;
    std::wstring path_variable;
    std::vector<std::wstring> files;
    std::optional<std::wstring> found;
  };
  const std::wstring system = L"C:\\windows\\system32";
  const std::wstring system_powershell = system + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  const Case cases[] = {
      {"pwsh in an absolute PATH entry wins", L"C:\\tools;C:\\pwsh7", {L"C:\\pwsh7\\pwsh.exe", system_powershell},
       L"C:\\pwsh7\\pwsh.exe"},
      {"quoted entry", L"\"C:\\Program Files\\PowerShell\\7\"", {L"C:\\Program Files\\PowerShell\\7\\pwsh.exe"},
       L"C:\\Program Files\\PowerShell\\7\\pwsh.exe"},
      {"relative entries are never searched", L".;bin;\\rooted;C:drive-relative",
       {L".\\pwsh.exe", L"bin\\pwsh.exe", L"\\rooted\\pwsh.exe", L"C:drive-relative\\pwsh.exe"}, std::nullopt},
      {"falls back to the system folder", L".;C:\\tools", {L".\\pwsh.exe", system_powershell}, system_powershell},
      {"powershell.exe on PATH is not taken", L"C:\\tools", {L"C:\\tools\\powershell.exe"}, std::nullopt},
      {"empty entries", L";;", {system_powershell}, system_powershell},
      {"none anywhere", L"C:\\tools", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    PowerShellPlaces places;
    places.system_folder = system;
    places.path_variable = c.path_variable;
    places.is_file = [&](const std::filesystem::path& p) {
      return std::find(c.files.begin(), c.files.end(), p.wstring()) != c.files.end();
    };
    auto found = find_powershell(places);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(found->wstring(), *c.found) << c.name;
    }
  }
}

// The thread's queue holds a quit message (taken out, so the test thread's loop is unaffected).
bool quit_was_posted() {
  MSG msg;
  return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

TEST(Restart, TheScriptGetsItsCommandLineAndEnvironment) {
  const std::vector<std::string> arguments = {"--dock-action", "C:\\Program Files\\", "say \"hi\"", "ü"};
  RestartJob job{recorder_path(), arguments, L"C:\\Sorvane POS\\sorvane-pos.exe", GetCurrentProcessId()};
  SetEnvironmentVariableW(L"VAQ_RESTART_ARGUMENTS", L"stale value from an earlier restart");
  RecordFile record;
  run_restart_job(job);
  SetEnvironmentVariableW(L"VAQ_RESTART_ARGUMENTS", nullptr);
  EXPECT_TRUE(quit_was_posted());
  auto lines = record.wait();
  ASSERT_TRUE(lines && lines->size() == 4u);

  auto argv = split_command_line(win32::to_wide((*lines)[0]));
  ASSERT_EQ(argv.size(), 3u) << (*lines)[0];
  EXPECT_EQ(std::filesystem::path(argv[0]), recorder_path());
  EXPECT_EQ(argv[1], L"-command");
  EXPECT_EQ(argv[2], restart_script);

  EXPECT_EQ((*lines)[1], std::to_string(GetCurrentProcessId()));
  EXPECT_EQ((*lines)[2], "C:\\Sorvane POS\\sorvane-pos.exe");
  EXPECT_EQ((*lines)[3], quote_arguments(arguments));
  auto split = split_command_line(L"program " + win32::to_wide((*lines)[3]));
  ASSERT_EQ(split.size(), arguments.size() + 1);
  for (size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(win32::to_utf8(split[i + 1]), arguments[i]);
  }
}

TEST(Restart, WithoutArgumentsTheVariableIsEmpty) {
  RestartJob job{recorder_path(), {}, L"C:\\till.exe", 42};
  RecordFile record;
  run_restart_job(job);
  EXPECT_TRUE(quit_was_posted());
  auto lines = record.wait();
  ASSERT_TRUE(lines && lines->size() == 4u);
  EXPECT_EQ((*lines)[1], "42");
  // An empty value removes a variable on Windows; either way the script sees an empty text.
  EXPECT_TRUE((*lines)[3].empty() || (*lines)[3] == "<unset>") << (*lines)[3];
}

TEST(Restart, NoProgramOrNoPowerShellOrNoStartKeepsTheProgramRunning) {
  {
    LogCapture log;
    auto job = prepare_restart(std::nullopt, {}, std::filesystem::path(L"C:\\till.exe"), std::nullopt);
    EXPECT_FALSE(job);
    EXPECT_TRUE(log.has("failed to restart: PowerShell is unavailable"));
  }
  {
    LogCapture log;
    auto job = prepare_restart(std::nullopt, {}, std::unexpected(Error("no module path")), recorder_path());
    EXPECT_FALSE(job) << "nothing to start";
    EXPECT_TRUE(log.has("no module path"));
  }
  {
    LogCapture log;
    auto job = prepare_restart(std::filesystem::path(L"C:\\other.exe"), {"a"},
                               std::unexpected(Error("no module path")), recorder_path());
    ASSERT_TRUE(job) << "the given program is used";
    EXPECT_EQ(job->executable, std::filesystem::path(L"C:\\other.exe"));
    EXPECT_EQ(job->process_id, GetCurrentProcessId());
    EXPECT_TRUE(log.has("no module path"));
  }
  {
    LogCapture log;
    RestartJob job{testing::program_folder() / L"no-such-powershell.exe", {}, L"C:\\till.exe", 1};
    run_restart_job(job);
    EXPECT_FALSE(quit_was_posted());
    EXPECT_TRUE(log.has("failed to spawn restart script: "));
  }
}

}  // namespace
}  // namespace vexa::windows

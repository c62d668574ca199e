// The real program under Wine: sorvane-pos.exe starts against the fake restaurant, its till window
// appears with the till's title and size, and closing the window ends the program with exit code 0.
// The program's path comes from SORVANE_POS_EXE, the fake restaurant's port from the CTest
// fixture's port file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "vexa-pre-windows/util.h"
#include "win32/text.h"

namespace {

using namespace std::chrono_literals;

std::wstring demo_origin() {
  const char* file = std::getenv("SORVANE_FAKE_RESTAURANT_PORT_FILE");
  if (file == nullptr) return {};
  std::ifstream in(file);
  int port = 0;
  if (!(in >> port) || port <= 0) return {};
  return L"http://127.0.0.1:" + std::to_wstring(port);
}

// The top-level windows of a process whose class is `class_name`.
std::vector<HWND> windows_of(DWORD process, const wchar_t* class_name) {
  struct Search {
    DWORD process;
    const wchar_t* class_name;
    std::vector<HWND> found;
  } search{process, class_name, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[64]{};
        GetClassNameW(hwnd, name, 64);
        if (owner == s->process && std::wstring(name) == s->class_name) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring window_text(HWND hwnd) {
  wchar_t text[256]{};
  GetWindowTextW(hwnd, text, 256);
  return text;
}

// The text of a message box: its static controls' texts.
std::wstring message_box_text(HWND box) {
  std::wstring text;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM param) {
        wchar_t name[32]{};
        GetClassNameW(child, name, 32);
        if (std::wstring(name) == L"Static") *reinterpret_cast<std::wstring*>(param) += window_text(child) + L" ";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

TEST(TillProgram, OpensItsWindowAgainstTheRestaurantAndClosesWithExitCodeZero) {
  const char* exe = std::getenv("SORVANE_POS_EXE");
  ASSERT_NE(exe, nullptr) << "SORVANE_POS_EXE names the program";
  std::wstring origin = demo_origin();
  ASSERT_FALSE(origin.empty()) << "the fake restaurant's port file";

  // The program's own settings go to a folder of this run.
  wchar_t temp[MAX_PATH]{};
  GetTempPathW(MAX_PATH, temp);
  std::wstring app_data = std::wstring(temp) + L"sorvane-program-test-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(app_data.c_str(), nullptr);
  SetEnvironmentVariableW(L"APPDATA", app_data.c_str());
  SetEnvironmentVariableW(L"SORVANE_URL", origin.c_str());
  SetEnvironmentVariableW(L"VEXA_DISABLE_DIRECT_COMPOSITION", L"1");

  std::wstring command = L"\"" + win32::to_wide(exe) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      << "starting " << exe;
  vexa::windows::UniqueHandle process(info.hProcess);
  vexa::windows::UniqueHandle thread(info.hThread);

  HWND till = nullptr;
  std::wstring failure;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!till && failure.empty() && std::chrono::steady_clock::now() < deadline) {
    if (WaitForSingleObject(process.get(), 100) == WAIT_OBJECT_0) break;
    for (HWND hwnd : windows_of(info.dwProcessId, L"Vaq::Window")) {
      if (IsWindowVisible(hwnd)) till = hwnd;
    }
    // A start-up failure shows a message box; read it and close it so the program can end.
    for (HWND box : windows_of(info.dwProcessId, L"#32770")) {
      failure = message_box_text(box);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  ASSERT_TRUE(failure.empty()) << "the program stopped: " << win32::to_utf8(failure);
  if (!till) {
    DWORD early_exit = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &early_exit);
    if (early_exit == STILL_ACTIVE) TerminateProcess(process.get(), 99);
    FAIL() << (early_exit == STILL_ACTIVE ? std::string("no till window appeared")
                                          : "the program ended with exit code " + std::to_string(early_exit) +
                                                " before its window appeared");
  }

  EXPECT_EQ(window_text(till), L"Sorvane POS");
  // The whole window, caption and frame, on the work area of its screen: 1280 by 800 where that
  // holds it with its frame, else as large as it holds down to 1024 by 680.
  RECT client{}, outer{};
  GetClientRect(till, &client);
  GetWindowRect(till, &outer);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(till, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  const LONG frame_width = (outer.right - outer.left) - client.right;
  const LONG frame_height = (outer.bottom - outer.top) - client.bottom;
  EXPECT_EQ(client.right, std::min(1280L, work.right - work.left - frame_width));
  EXPECT_EQ(client.bottom, std::min(800L, work.bottom - work.top - frame_height));
  EXPECT_TRUE(outer.left >= work.left && outer.top >= work.top && outer.right <= work.right &&
              outer.bottom <= work.bottom)
      << "window " << outer.left << "," << outer.top << " to " << outer.right << "," << outer.bottom << " in "
      << work.left << "," << work.top << " to " << work.right << "," << work.bottom;

  PostMessageW(till, WM_CLOSE, 0, 0);
  DWORD waited = WaitForSingleObject(process.get(), 30'000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.get(), 98);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "closing the till window ends the program";
  DWORD exit_code = 1;
  GetExitCodeProcess(process.get(), &exit_code);
  EXPECT_EQ(exit_code, 0u);
}

}  // namespace

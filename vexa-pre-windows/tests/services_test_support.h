// Shared by the services tests: the recorder program the shell is pointed at and the file it writes,
// registry keys removed at the end of a test, a message pump that waits for a condition, and unique
// names so that runs never meet each other's entries.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "win32/text.h"

namespace vexa::windows::testing {

// A name no other run of the tests uses: the process id and a counter.
inline std::string unique_name(std::string_view stem) {
  static int counter = 0;
  return std::string(stem) + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

inline std::filesystem::path program_folder() {
  wchar_t buffer[MAX_PATH * 4] = {};
  DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

inline std::filesystem::path recorder_path() { return program_folder() / L"services_recorder.exe"; }

// Runs the thread's messages (sent ones included) until `done` answers true or `timeout` passes.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// The file the recorder writes; SORVANE_RECORD_FILE points at it while this lives.
class RecordFile {
 public:
  RecordFile()
      : path_(std::filesystem::temp_directory_path() / win32::to_wide(unique_name("sorvane-record") + ".txt")) {
    std::filesystem::remove(path_);
    SetEnvironmentVariableW(L"SORVANE_RECORD_FILE", path_.c_str());
  }
  ~RecordFile() {
    SetEnvironmentVariableW(L"SORVANE_RECORD_FILE", nullptr);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  // The recorder's lines (command line, then the three restart variables) once it has written them.
  std::optional<std::vector<std::string>> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    if (!pump_until([&] { return std::filesystem::exists(path_); }, timeout)) return std::nullopt;
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool written() const { return std::filesystem::exists(path_); }

 private:
  std::filesystem::path path_;
};

// A registry key under HKEY_CLASSES_ROOT made for one test and removed with everything under it.
class ClassesKey {
 public:
  explicit ClassesKey(std::wstring name) : name_(std::move(name)) {}
  ~ClassesKey() { RegDeleteTreeW(HKEY_CLASSES_ROOT, name_.c_str()); }
  ClassesKey(const ClassesKey&) = delete;
  ClassesKey& operator=(const ClassesKey&) = delete;

  // Sets `value` (empty: the default value) of the sub-key `sub` (empty: the key itself).
  bool set(const std::wstring& sub, const wchar_t* value, const std::wstring& data) const {
    std::wstring path = sub.empty() ? name_ : name_ + L"\\" + sub;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != 0) {
      return false;
    }
    LONG r = RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return r == 0;
  }

 private:
  std::wstring name_;
};

// Splits a command line the way programs split theirs.
inline std::vector<std::wstring> split_command_line(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  for (int i = 0; parts && i < count; ++i) out.emplace_back(parts[i]);
  if (parts) LocalFree(parts);
  return out;
}

}  // namespace vexa::windows::testing

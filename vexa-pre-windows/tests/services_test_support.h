// Shared by the services tests: the recorder program the shell is pointed at and the file it writes,
// registry keys removed at the end of a test, and unique names so that runs never meet each other's
// entries. The message pump is the window tests' one.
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

#include "vexa/platform.h"
#include "win32/text.h"
#include "window_test_support.h"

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

  // The recorder's lines (command line, then the three restart variables) once it has written them;
  // never empty. The file is read until it gives its lines: on a loaded machine a first read just
  // after it appeared could come back with nothing.
  std::optional<std::vector<std::string>> wait(std::chrono::milliseconds timeout = patience) const {
    std::vector<std::string> lines;
    const auto read = [&] {
      std::ifstream in(path_, std::ios::binary);
      lines.clear();
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return !lines.empty();
    };
    if (!pump_until(read, timeout)) return std::nullopt;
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

// The top-level windows (of every process) for which `match` answers true.
inline std::vector<HWND> top_level_windows(const std::function<bool(HWND)>& match) {
  struct Search {
    const std::function<bool(HWND)>& match;
    std::vector<HWND> found;
  } search{match, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        if (s.match(hwnd)) s.found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

inline std::wstring class_of(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

inline std::wstring window_text(HWND hwnd) {
  wchar_t text[512] = {};
  GetWindowTextW(hwnd, text, 512);
  return text;
}

// Splits a command line the way programs split theirs.
inline std::vector<std::wstring> split_command_line(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  for (int i = 0; parts && i < count; ++i) out.emplace_back(parts[i]);
  if (parts) LocalFree(parts);
  return out;
}

// A menu action known only by its name.
class NamedAction final : public Action {
 public:
  explicit NamedAction(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<NamedAction>(name_); }

 private:
  std::string name_;
};

}  // namespace vexa::windows::testing

// A stand-in for the programs the shell starts in the services tests. It writes, in UTF-8, one line
// each: its whole command line and the three restart variables (or "<unset>"), to the file that
// SORVANE_RECORD_FILE names. It writes a temporary file first and renames it, so a test that sees
// the file sees all of it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "win32/text.h"

namespace {

std::wstring variable(const wchar_t* name) {
  DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return L"<unset>";
  std::wstring value(needed, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), needed));
  return value;
}

}  // namespace

int main() {
  std::wstring target = variable(L"SORVANE_RECORD_FILE");
  if (target == L"<unset>") return 2;
  std::string text = win32::to_utf8(GetCommandLineW()) + "\n";
  for (const wchar_t* name : {L"VAQ_RESTART_PID", L"VAQ_RESTART_EXECUTABLE", L"VAQ_RESTART_ARGUMENTS"}) {
    text += win32::to_utf8(variable(name)) + "\n";
  }
  std::wstring partial = target + L".partial";
  FILE* file = _wfopen(partial.c_str(), L"wb");
  if (!file) return 3;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}

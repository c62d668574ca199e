// Work handed to the Windows shell: opening an address with its registered handler, opening a file
// with its associated program, showing a file selected in an Explorer window, and restarting the
// program through a small PowerShell script once the current process has ended. The calls here
// block; the platform runs the first three as background jobs and only logs their failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/error.h"

namespace vexa::windows {

// ---- opening and revealing ------------------------------------------------------------------------

// The shell's calls want COM (a single-threaded apartment) on the calling thread, which a pool
// thread does not have; a thread that has an apartment already keeps it.
class ShellApartment {
 public:
  ShellApartment();
  ~ShellApartment();
  ShellApartment(const ShellApartment&) = delete;
  ShellApartment& operator=(const ShellApartment&) = delete;

 private:
  bool initialized_;
};

// The form of `url` that may go to the shell's "open", or why it may not: only an address with a
// scheme of two or more letters (a drive letter is not a scheme), never "file:" or "shell:" (both
// name files and folders and can start programs) and never a control character, so a program path,
// a command name or a network path cannot be run through it. A registered handler gets the address
// in its command line, often as "%1" in quotes: a double quote, white space or a backslash before
// the closing quote would split it into more arguments, so those are percent-encoded.
Result<std::string> openable_url(std::string_view url);

Result<void> open_url_task(std::string_view url);
Result<void> open_with_system_task(const std::filesystem::path& path);
// Explorer on the parent folder with `path` selected; a missing target opens the parent instead.
Result<void> reveal_path_task(const std::filesystem::path& path);

// ---- restart --------------------------------------------------------------------------------------

// The environment variables that carry the restart to the script.
inline constexpr std::wstring_view restart_pid_variable = L"VAQ_RESTART_PID";
inline constexpr std::wstring_view restart_executable_variable = L"VAQ_RESTART_EXECUTABLE";
inline constexpr std::wstring_view restart_arguments_variable = L"VAQ_RESTART_ARGUMENTS";

// Waits for the process in VAQ_RESTART_PID to end, then starts VAQ_RESTART_EXECUTABLE with
// VAQ_RESTART_ARGUMENTS. A constant: everything variable reaches it through the environment.
extern const std::wstring_view restart_script;

struct RestartJob {
  std::filesystem::path powershell;
  std::vector<std::string> arguments;
  std::filesystem::path executable;
  uint32_t process_id = 0;
};

// One argument in double quotes; backslashes are doubled only before a quote (escaped as \") and
// before the closing quote, so the program's own argument splitting gives the argument back.
std::wstring quote_argument(std::wstring_view argument);
// Each argument quoted so, separated by one space.
std::string quote_arguments(std::span<const std::string> arguments);

// PowerShell for the restart: "powershell.exe" in the system folder's WindowsPowerShell\v1.0, where
// only an administrator can put a file. Never a program found through PATH or the current folder,
// where anyone who can write one folder of PATH could plant a "pwsh.exe" that the restart would run.
std::optional<std::filesystem::path> find_powershell();
// The same, looked up once per process.
std::optional<std::filesystem::path> system_powershell();

// The job for a restart request, or none (logged) when there is no program to start or no
// PowerShell. `running_executable` is the running program's path or why it is unknown.
std::optional<RestartJob> prepare_restart(std::optional<std::filesystem::path> executable,
                                          std::vector<std::string> arguments,
                                          Result<std::filesystem::path> running_executable,
                                          std::optional<std::filesystem::path> powershell);

// `current` (a block of NUL-terminated "name=value" entries) without the restart variables, with
// them set to the job's values, as a block for CreateProcessW.
std::wstring restart_environment(const wchar_t* current, const RestartJob& job);

// Starts the script without a window. The child's handles are closed at once; nothing waits.
Result<void> spawn_restart_script(const RestartJob& job);

// On the UI thread: starts the script and ends the run loop; a failure is logged and the program
// goes on running.
void restart_task(const RestartJob& job);

}  // namespace vexa::windows

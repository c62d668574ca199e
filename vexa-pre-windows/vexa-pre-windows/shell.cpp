// Shell open, reveal and the restart through PowerShell.
#include "vexa-pre-windows/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>

#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/util.h"
#include "win32/com_ptr.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

// Item ID lists returned by `ParseDisplayName` are allocated with the COM task allocator, so they
// are released with `CoTaskMemFree`.
struct ItemIdListFree {
  void operator()(ITEMIDLIST* list) const { CoTaskMemFree(list); }
};
using ItemIdList = std::unique_ptr<ITEMIDLIST, ItemIdListFree>;

// ShellExecuteW "open" on `target`; its answer is a number, 32 or less meaning failure.
Result<void> shell_open(const std::wstring& target) {
  // `ShellExecuteW` reports its status as an integer disguised as an `HINSTANCE`, so it is cast
  // back before the comparison.
  auto answer = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWDEFAULT));
  if (answer > 32) return {};
  return std::unexpected(last_error("Unable to open target"));
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Letters are compared regardless of case, and the sizes must match first, so "FILE" equals
  // "file" but "files" does not.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20) && is_ascii_letter(x) == is_ascii_letter(y);
         });
}

// The UTF-8 length of the Unicode white space character at the start of `text` (space included), or 0.
size_t white_space_length(std::string_view text) {
  static constexpr std::string_view white_space[] = {
      " ",            "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  // The first entry that is a prefix of `text` gives the answer, which is that entry's byte count.
  for (std::string_view w : white_space) {
    if (text.starts_with(w)) return w.size();
  }
  return 0;
}

// Percent-encodes what would end or split a quoted command-line argument: double quotes, white
// space, and the backslashes at the very end (they would escape the closing quote).
std::string encode_argument_breakers(std::string_view url) {
  // This counts the backslashes that end the address. For "x\\" (three bytes), `find_last_not_of`
  // gives 0 and the count is 3 - 1 = 2. For an address made only of backslashes, npos + 1 wraps to
  // 0 and every byte counts; an empty address gives 0.
  size_t trailing = url.size() - std::min(url.size(), url.find_last_not_of('\\') + 1);
  std::string out;
  for (size_t i = 0; i < url.size();) {
    // A double quote is one byte long; otherwise the length of any white space sequence starting
    // here is used.
    size_t n = url[i] == '"' ? 1 : white_space_length(url.substr(i));
    // Each byte in the trailing backslash run is encoded one at a time.
    if (n == 0 && i >= url.size() - trailing) n = 1;
    if (n == 0) {
      out += url[i++];
      continue;
    }
    // Each byte becomes a percent sign and two uppercase hex digits, e.g. a space becomes %20 and
    // a double quote %22.
    for (size_t k = 0; k < n; ++k) out += fmt::format("%{:02X}", static_cast<unsigned char>(url[i + k]));
    i += n;
  }
  return out;
}

// Parsing through the desktop folder yields an ID list that `ItemIdList` now owns and frees.
Result<ItemIdList> parse_display_name(IShellFolder& desktop, const std::filesystem::path& path) {
  std::wstring name = path.wstring();
  ITEMIDLIST* list = nullptr;
  // `name.data()` is used because `ParseDisplayName` takes a non-const wide string.
  HRESULT hr = desktop.ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &list, nullptr);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, fmt::format("Parsing {}", to_utf8(name))));
  return ItemIdList(list);
}

Result<void> reveal_in_explorer(const std::filesystem::path& path) {
  // A root such as "C:\" has no relative part, and a bare name such as "foo" has no parent, so
  // neither has a folder to open and select in.
  if (!path.has_relative_path() || !path.has_parent_path()) return std::unexpected(Error("No parent folder found"));
  std::filesystem::path parent = path.parent_path();
  // COM must be initialised on this pool thread for the shell calls. Declared before `desktop`,
  // the apartment is destroyed after it, so the folder is released before `CoUninitialize`.
  ShellApartment apartment;
  IShellFolder* raw_desktop = nullptr;
  if (HRESULT hr = SHGetDesktopFolder(&raw_desktop); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Getting the desktop folder"));
  }
  auto desktop = win32::ComPtr<IShellFolder>::attach(raw_desktop);
  auto folder = parse_display_name(*desktop.get(), parent);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto item = parse_display_name(*desktop.get(), path);
  if (!item) return std::unexpected(std::move(item.error()));
  PCUITEMID_CHILD selected[] = {item->get()};
  HRESULT hr = SHOpenFolderAndSelectItems(folder->get(), 1, selected, 0);
  if (SUCCEEDED(hr)) return {};
  // When the shell reports the file as not found, the parent folder is opened instead, without any
  // selection.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return with_context(shell_open(parent.wstring()), "Opening target parent folder");
  }
  return std::unexpected(hresult_error(hr, "Can not open target path"));
}

template <class Char>
void append_quoted(std::basic_string<Char>& out, std::basic_string_view<Char> argument) {
  out += Char('"');
  size_t backslashes = 0;
  for (Char c : argument) {
    if (c == Char('\\')) {
      ++backslashes;
      continue;
    }
    // Backslashes before any other character are kept as they are.
    out.append(c == Char('"') ? 2 * backslashes + 1 : backslashes, Char('\\'));
    out += c;
    backslashes = 0;
  }
  out.append(2 * backslashes, Char('\\'));
  out += Char('"');
}

bool same_variable_name(std::wstring_view entry, std::wstring_view name) {
  // The entry must be "NAME=..." with the '=' right after the name's length, so a longer variable
  // that only starts with the name is not matched.
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  // The final TRUE makes the ordinal comparison ignore case, matching how Windows treats
  // environment variable names.
  return CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(), static_cast<int>(name.size()),
                              TRUE) == CSTR_EQUAL;
}

bool is_regular_file(const std::filesystem::path& path) {
  // A missing path and a directory both count as not a regular file.
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// ---- opening and revealing ------------------------------------------------------------------------

ShellApartment::ShellApartment()
    : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}

// `CoUninitialize` runs only when `CoInitializeEx` succeeded, so each successful call is balanced
// and a failed one is not.
ShellApartment::~ShellApartment() {
  if (initialized_) CoUninitialize();
}

Result<std::string> openable_url(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    auto byte = static_cast<unsigned char>(url[i]);
    // C0 controls, DEL, and the C1 controls (U+0080 to U+009F, two bytes in UTF-8).
    bool c1 = byte == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) return std::unexpected(Error("the address holds a control character"));
  }
  size_t colon = url.find(':');
  // The scheme needs at least two characters before the colon, so a drive path such as "C:\x" is
  // refused here.
  bool scheme = colon != std::string_view::npos && colon >= 2 && is_ascii_letter(url[0]);
  for (size_t i = 1; scheme && i < colon; ++i) {
    char c = url[i];
    // After the first letter, the scheme may contain letters, digits, '+', '-' and '.', as in URI
    // syntax.
    scheme = is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  }
  if (!scheme) return std::unexpected(Error("the address has no scheme of two or more letters"));
  std::string_view name = url.substr(0, colon);
  // Because the comparison ignores case, "FILE:" and "Shell:" are refused as well.
  if (ascii_iequals(name, "file")) return std::unexpected(Error("file addresses are not opened"));
  if (ascii_iequals(name, "shell")) return std::unexpected(Error("shell addresses are not opened"));
  return encode_argument_breakers(url);
}

Result<void> open_url_task(std::string_view url) {
  // The context is built first, so validation errors and shell errors both name the address.
  std::string context = fmt::format("Opening url: {}", url);
  auto allowed = openable_url(url);
  if (!allowed) return with_context(Result<void>(std::unexpected(std::move(allowed.error()))), context);
  ShellApartment apartment;
  return with_context(shell_open(to_wide(*allowed)), context);
}

Result<void> open_with_system_task(const std::filesystem::path& path) {
  ShellApartment apartment;
  return with_context(shell_open(path.wstring()), fmt::format("Opening {} with system", to_utf8(path.wstring())));
}

Result<void> reveal_path_task(const std::filesystem::path& path) {
  return with_context(reveal_in_explorer(path), fmt::format("Revealing path {} in explorer", to_utf8(path.wstring())));
}

// ---- restart --------------------------------------------------------------------------------------

const std::wstring_view restart_script =
    L"$pidToWaitFor = $env:VAQ_RESTART_PID; "
    L"$exePath = $env:VAQ_RESTART_EXECUTABLE; "
    L"$argumentList = $env:VAQ_RESTART_ARGUMENTS; "
    L"[Environment]::SetEnvironmentVariable('VAQ_RESTART_PID', $null); "
    L"[Environment]::SetEnvironmentVariable('VAQ_RESTART_EXECUTABLE', $null); "
    L"[Environment]::SetEnvironmentVariable('VAQ_RESTART_ARGUMENTS', $null); "
    L"while ($true) { "
    L"$process = Get-Process -Id $pidToWaitFor -ErrorAction SilentlyContinue; "
    L"if (-not $process) { "
    L"if ([string]::IsNullOrEmpty($argumentList)) { Start-Process -FilePath $exePath } "
    L"else { Start-Process -FilePath $exePath -ArgumentList $argumentList }; "
    L"break "
    L"}; "
    L"Start-Sleep -Seconds 0.1 "
    L"}";

std::wstring quote_argument(std::wstring_view argument) {
  std::wstring out;
  append_quoted<wchar_t>(out, argument);
  return out;
}

// Each argument is quoted and separated by one space; an empty list yields an empty string, and
// the script then starts the program with no argument list.
std::string quote_arguments(std::span<const std::string> arguments) {
  std::string out;
  for (const std::string& argument : arguments) {
    if (!out.empty()) out += ' ';
    append_quoted<char>(out, argument);
  }
  return out;
}

std::optional<std::filesystem::path> find_powershell() {
  wchar_t folder[MAX_PATH + 1] = {};
  // On success the call returns the length without the terminator; a larger value is the size the
  // buffer would need, so it is refused.
  UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  auto candidate = std::filesystem::path(std::wstring(folder, length)) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
  // The qualification picks the helper in this file; argument-dependent lookup on a
  // `std::filesystem::path` would also find `std::filesystem::is_regular_file`.
  if (!windows::is_regular_file(candidate)) return std::nullopt;
  return candidate;
}

std::optional<std::filesystem::path> system_powershell() {
  // This is searched for once per process, with thread-safe initialisation; later calls return the
  // cached answer even if the file appears or disappears afterwards.
  static const std::optional<std::filesystem::path> found = find_powershell();
  return found;
}

std::optional<RestartJob> prepare_restart(std::optional<std::filesystem::path> executable,
                                          std::vector<std::string> arguments,
                                          Result<std::filesystem::path> running_executable,
                                          std::optional<std::filesystem::path> powershell) {
  // The script waits for this process to exit before starting the program.
  uint32_t process_id = GetCurrentProcessId();
  // Failing to find the running executable is only logged; an explicit `executable` still allows
  // the restart.
  if (!running_executable) log_failure(platform_target, running_executable.error());
  std::optional<std::filesystem::path> program = std::move(executable);
  if (!program && running_executable) program = std::move(*running_executable);
  if (!program) return std::nullopt;
  if (!powershell) {
    log::error(platform_target, "failed to restart: PowerShell is unavailable");
    return std::nullopt;
  }
  return RestartJob{std::move(*powershell), std::move(arguments), std::move(*program), process_id};
}

std::wstring restart_environment(const wchar_t* current, const RestartJob& job) {
  std::wstring block;
  // Each entry in the block ends with a nul and the block ends with an empty entry; a null block
  // contributes nothing, leaving only the three added variables.
  for (const wchar_t* entry = current; entry && *entry; entry += wcslen(entry) + 1) {
    std::wstring_view text(entry);
    // Any restart variables already set are dropped, so the child gets exactly one copy of each,
    // with the values below.
    if (same_variable_name(text, restart_pid_variable) || same_variable_name(text, restart_executable_variable) ||
        same_variable_name(text, restart_arguments_variable)) {
      continue;
    }
    block.append(text);
    block += L'\0';
  }
  auto add = [&](std::wstring_view name, const std::wstring& value) {
    block.append(name);
    block += L'=';
    block += value;
    block += L'\0';
  };
  add(restart_pid_variable, std::to_wstring(job.process_id));
  add(restart_executable_variable, job.executable.wstring());
  add(restart_arguments_variable, to_wide(quote_arguments(job.arguments)));
  // The extra nul ends the block, as `CreateProcessW` expects.
  block += L'\0';
  return block;
}

Result<void> spawn_restart_script(const RestartJob& job) {
  // The whole script is passed as a single quoted argument after -command.
  std::wstring command_line =
      quote_argument(job.powershell.native()) + L" -command " + quote_argument(restart_script);

  wchar_t* current = GetEnvironmentStringsW();
  std::wstring environment = restart_environment(current, job);
  // The block is freed only after `restart_environment` has copied what it needs from it.
  if (current) FreeEnvironmentStringsW(current);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The full path as the application name: no search of the current or the program's folder.
  if (!CreateProcessW(job.powershell.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                      &process)) {
    return std::unexpected(last_error());
  }
  // Both handles are closed when this function returns; the child is not waited for.
  UniqueHandle child(process.hProcess);
  UniqueHandle thread(process.hThread);
  return {};
}

void restart_task(const RestartJob& job) {
  if (auto started = spawn_restart_script(job); !started) {
    log::error(platform_target, "failed to spawn restart script: {}", started.error());
    return;
  }
  // The quit is posted only after the script has started, and to this thread's queue, so the run
  // loop ends and the script sees the process go.
  PostQuitMessage(0);
}

}  // namespace vexa::windows

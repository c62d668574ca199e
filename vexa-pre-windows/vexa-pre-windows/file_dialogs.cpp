// The file-open and file-save dialogs through the common item dialogs. Paths come back exactly as
// the file system names them: a name that is not valid UTF-16 fails the whole answer.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <array>

#include "vexa-pre-windows/dialog.h"
#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/util.h"
#include "win32/com_ptr.h"

namespace vexa::windows {

namespace {

using win32::ComPtr;

// What the dialog answers when the user cancels or the dialog is closed.
constexpr HRESULT dialog_cancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);
// The ordinary (not verbatim) limits of a path with its terminating NUL (MAX_PATH), and of one
// of its names.
constexpr size_t ordinary_path_limit = MAX_PATH;
// A name longer than this many UTF-16 units keeps the whole path in its verbatim form.
constexpr size_t ordinary_name_limit = 255;

struct CoTaskText {
  PWSTR text = nullptr;
  // Frees the shell's string on every return path, including a failed call that left it null.
  ~CoTaskText() { CoTaskMemFree(text); }
};

Result<std::filesystem::path> file_system_path(IShellItem& item) {
  CoTaskText name;
  if (HRESULT hr = item.GetDisplayName(SIGDN_FILESYSPATH, &name.text); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Reading the chosen path"));
  }
  // A null answer is read as an empty path.
  std::wstring_view text(name.text ? name.text : L"");
  // The UTF-8 conversion serves only as a check; the wide text itself becomes the path.
  if (!to_utf8_exact(text)) return std::unexpected(Error("The chosen path holds an unpaired surrogate"));
  return std::filesystem::path(text);
}

template <class Dialog>
Result<ComPtr<Dialog>> create_dialog(const CLSID& clsid) {
  ComPtr<Dialog> dialog;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, __uuidof(Dialog), dialog.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating the file dialog"));
  // Guards against a success code that still left no object.
  if (!dialog) return std::unexpected(Error("the file dialog was not created"));
  return dialog;
}

// Runs the dialog's modal loop: true when something was chosen, false when it was cancelled or
// closed.
Result<bool> show_dialog(IFileDialog& dialog, HWND owner) {
  HRESULT shown = dialog.Show(owner);
  // Compared before FAILED, since the cancel code is itself a failure code.
  if (shown == dialog_cancelled) return false;
  if (FAILED(shown)) return std::unexpected(hresult_error(shown, "Showing the file dialog"));
  return true;
}

bool is_device_name(std::wstring_view stem) {
  static constexpr std::array<std::wstring_view, 4> plain = {L"AUX", L"NUL", L"PRN", L"CON"};
  auto same = [](std::wstring_view a, std::wstring_view b) {
    // Lengths must match first; then an ordinal comparison that ignores case runs, so "nul" and
    // "Nul" both match.
    return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  for (std::wstring_view name : plain) {
    if (same(stem, name)) return true;
  }
  // COM and LPT count only with a single digit from 1 to 9 after them: COM1 matches, but COM0 and
  // COM10 do not.
  if (stem.size() == 4 && stem[3] >= L'1' && stem[3] <= L'9') {
    return same(stem.substr(0, 3), L"COM") || same(stem.substr(0, 3), L"LPT");
  }
  return false;
}

// A name the ordinary path syntax reads back as the same name.
bool is_ordinary_name(std::wstring_view name) {
  // 255 is the per-name limit, and "." and ".." would be read as directory steps.
  if (name.empty() || name == L"." || name == L".." || name.size() > ordinary_name_limit) return false;
  if (!to_utf8_exact(name)) return false;
  for (wchar_t c : name) {
    if (c < 0x20 || std::wstring_view(L"\"*/:<>?\\|").find(c) != std::wstring_view::npos) return false;
  }
  // The ordinary syntax drops trailing spaces and dots, so such a name would read back shorter.
  if (name.back() == L' ' || name.back() == L'.') return false;
  // The stem ends at the first dot and is trimmed of trailing spaces and dots: "nul .txt" gives
  // "nul", so that name is refused.
  std::wstring_view stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && (stem.back() == L' ' || stem.back() == L'.')) stem.remove_suffix(1);
  return !is_device_name(stem);
}

// The directory's final path, as the file system reports it (in the verbatim form).
Result<std::wstring> canonical_directory(const std::filesystem::path& directory) {
  UniqueHandle handle(CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::unexpected(last_error("Opening the directory"));
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD n = GetFinalPathNameByHandleW(handle.get(), path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::unexpected(last_error("Reading the directory's final path"));
    // An answer that fits is its length without the NUL. An answer at least the buffer's size is
    // the size needed, so one retry with a larger buffer is made before giving up.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
  return std::unexpected(Error("the directory's final path keeps growing"));
}

}  // namespace

uint32_t open_dialog_options(const PathPromptOptions& options) {
  // Only existing items can be chosen, in every case; directories and multiple add folder picking
  // and multi-select, so setting both gives all three flags.
  uint32_t word = FOS_FILEMUSTEXIST;
  if (options.directories) word |= FOS_PICKFOLDERS;
  if (options.multiple) word |= FOS_ALLOWMULTISELECT;
  return word;
}

std::wstring shorten_verbatim_path(std::wstring_view path) {
  std::wstring unchanged(path);
  constexpr std::wstring_view prefix = L"\\\\?\\";
  // The verbatim prefix is stripped only when the rest plus a NUL fits MAX_PATH, so at most 259
  // units remain.
  if (!path.starts_with(prefix) || path.size() - prefix.size() + 1 > ordinary_path_limit) return unchanged;
  std::wstring_view rest = path.substr(prefix.size());
  // Only a drive-letter path qualifies; UNC and volume forms stay verbatim.
  bool drive = rest.size() >= 3 && ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z')) &&
               rest[1] == L':' && rest[2] == L'\\';
  if (!drive) return unchanged;
  // Every name must be ordinary: \\?\C:\Users\a becomes C:\Users\a, while a name like con, or one
  // ending in a dot, keeps the whole path verbatim. A bare drive root leaves no names and becomes
  // C:\.
  for (std::wstring_view names = rest.substr(3); !names.empty();) {
    size_t end = names.find(L'\\');
    if (!is_ordinary_name(names.substr(0, end))) return unchanged;
    if (end == std::wstring_view::npos) break;
    names = names.substr(end + 1);
    if (names.empty()) return unchanged;  // a trailing separator leaves an empty name
  }
  return std::wstring(rest);
}

OpenOutcome open_file_dialog(const PathPromptOptions& options, HWND owner) {
  auto dialog = create_dialog<IFileOpenDialog>(CLSID_FileOpenDialog);
  if (!dialog) return std::unexpected(std::move(dialog.error()));
  // Replaces the dialog's default options.
  if (HRESULT hr = (*dialog)->SetOptions(open_dialog_options(options)); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Setting the file dialog's options"));
  }
  // The prompt only relabels the OK button.
  if (options.prompt) {
    std::wstring label = to_wide(*options.prompt);
    if (HRESULT hr = (*dialog)->SetOkButtonLabel(label.c_str()); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, "Setting the file dialog's button label"));
    }
  }
  auto chosen = show_dialog(*dialog->get(), owner);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // Cancelling answers none rather than an error.
  if (!*chosen) return std::nullopt;

  ComPtr<IShellItemArray> items;
  if (HRESULT hr = (*dialog)->GetResults(items.put()); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Reading the chosen items"));
  }
  DWORD count = 0;
  if (HRESULT hr = items->GetCount(&count); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Counting the chosen items"));
  }
  // An empty selection answers none, just like a cancel.
  if (count == 0) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    if (HRESULT hr = items->GetItemAt(i, item.put()); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, "Reading a chosen item"));
    }
    auto path = file_system_path(*item.get());
    // One unreadable item fails the whole answer, and the paths gathered so far are dropped.
    if (!path) return std::unexpected(std::move(path.error()));
    paths.push_back(std::move(*path));
  }
  return paths;
}

SaveOutcome save_file_dialog(const SaveDialogRequest& request, HWND owner) {
  auto dialog = create_dialog<IFileSaveDialog>(CLSID_FileSaveDialog);
  if (!dialog) return std::unexpected(std::move(dialog.error()));
  if (!request.directory.empty()) {
    // A directory that cannot be resolved is only logged, and the dialog opens at its default
    // folder.
    if (auto canonical = canonical_directory(request.directory); !canonical) {
      log_failure(platform_target, std::move(canonical.error()).context("failed to canonicalize directory"));
    } else {
      std::wstring folder_path = shorten_verbatim_path(*canonical);
      ComPtr<IShellItem> folder;
      HRESULT hr = SHCreateItemFromParsingName(folder_path.c_str(), nullptr, IID_IShellItem, folder.put_void());
      // Unlike the steps around it, a start folder that does not parse fails the whole call.
      if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Parsing the start folder"));
      if (hr = (*dialog)->SetFolder(folder.get()); FAILED(hr)) {
        log_failure(platform_target, hresult_error(hr, "failed to set dialog folder"));
      }
    }
  }
  if (request.suggested_name) {
    std::wstring name = to_wide(*request.suggested_name);
    if (HRESULT hr = (*dialog)->SetFileName(name.c_str()); FAILED(hr)) {
      log_failure(platform_target, hresult_error(hr, "failed to set file name"));
    }
  }
  // The dialog offers one filter, matching every name; failing to set it fails the call.
  const COMDLG_FILTERSPEC all_files[] = {{L"All files", L"*.*"}};
  if (HRESULT hr = (*dialog)->SetFileTypes(1, all_files); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Setting the file dialog's file types"));
  }
  auto chosen = show_dialog(*dialog->get(), owner);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (!*chosen) return std::nullopt;
  ComPtr<IShellItem> item;
  if (HRESULT hr = (*dialog)->GetResult(item.put()); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Reading the chosen item"));
  }
  // The chosen path goes through the same surrogate check as the open dialog's paths.
  auto path = file_system_path(*item.get());
  if (!path) return std::unexpected(std::move(path.error()));
  return *path;
}

}  // namespace vexa::windows

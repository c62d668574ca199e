// Native dialogs: the file-open, file-save and prompt dialogs of Windows, each run modally on a
// thread of its own ("windows-native-dialog", COM single-threaded apartment) so the UI thread
// never blocks. The caller gets a one-shot receiver at once. Dialogs of one owner window take turns
// through the owner's lock; a dialog whose owner window goes away, or whose caller stops waiting,
// is closed by a 100 ms timer on its thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexa/async.h"
#include "vexa/executor.h"
#include "vexa/platform.h"

namespace vexa::windows {

// How often a dialog thread checks whether its dialog must close.
inline constexpr UINT dialog_cancel_poll_ms = 100;
// The window class of standard dialogs: the task dialog and the common item dialogs.
inline constexpr wchar_t standard_dialog_class[] = L"#32770";

// ---- owners and requests --------------------------------------------------------------------------

// Ties the native dialogs of one application window to it; made with the window, UI thread only.
class NativeDialogOwner {
 public:
  explicit NativeDialogOwner(HWND hwnd) : hwnd_(hwnd) {}

  HWND hwnd() const { return hwnd_; }
  // Set once the window goes away; dialog threads read it.
  const std::shared_ptr<std::atomic<bool>>& closed() const { return closed_; }
  void mark_closed() { closed_->store(true); }
  // Held while a native dialog of this window is in progress.
  AsyncMutex& dialog_lock() { return dialog_lock_; }

 private:
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  HWND hwnd_;
  AsyncMutex dialog_lock_;
};

struct SaveDialogRequest {
  std::filesystem::path directory;
  std::optional<std::string> suggested_name;
};

struct PromptRequest {
  std::string message;
  std::vector<PromptButton> answers;
  std::optional<std::string> detail;
  uint8_t level = 0;  // 0 info, 1 warning, anything else critical
};

// A failure, none (nothing chosen), or the value.
template <class T>
using DialogOutcome = Result<std::optional<T>>;
using OpenOutcome = DialogOutcome<std::vector<std::filesystem::path>>;
using SaveOutcome = DialogOutcome<std::filesystem::path>;
using PromptOutcome = DialogOutcome<size_t>;

// ---- requests (UI thread) -------------------------------------------------------------------------

// Each answers at once; without an owner the dialog has no parent and waits for no other.
oneshot::Receiver<OpenOutcome> request_open_dialog(std::shared_ptr<NativeDialogOwner> owner,
                                                   const ForegroundExecutor& executor, PathPromptOptions options);
oneshot::Receiver<SaveOutcome> request_save_dialog(std::shared_ptr<NativeDialogOwner> owner,
                                                   const ForegroundExecutor& executor, SaveDialogRequest request);
oneshot::Receiver<PromptOutcome> request_prompt_dialog(std::shared_ptr<NativeDialogOwner> owner,
                                                       const ForegroundExecutor& executor, PromptRequest request);

// A window's prompt: the index of the chosen answer, or the receiver closes without a value (the
// prompt was dismissed, failed — logged — or its window went away).
oneshot::Receiver<size_t> window_prompt(std::shared_ptr<NativeDialogOwner> owner, const ForegroundExecutor& executor,
                                        PromptRequest request);

// ---- dialog steps (dialog thread, COM initialised) ------------------------------------------------

OpenOutcome open_file_dialog(const PathPromptOptions& options, HWND owner);
SaveOutcome save_file_dialog(const SaveDialogRequest& request, HWND owner);
PromptOutcome prompt_dialog(const PromptRequest& request, HWND owner);

// ---- rules of the steps ---------------------------------------------------------------------------

// The open dialog's options: files must exist; folders or several items when asked. The process's
// current folder never moves with the dialog.
uint32_t open_dialog_options(const PathPromptOptions& options);

// The ordinary form of a verbatim path ("\\?\C:\x" → "C:\x") when dropping the prefix cannot change
// what it names; otherwise the path unchanged.
std::wstring shorten_verbatim_path(std::wstring_view path);

// The task dialog's button id for answer `index`: IDOK, IDCANCEL or the index's complement.
int prompt_button_id(PromptButton::Kind kind, size_t index);

// Whether the dialog thread's cancel flags ask its dialog to close.
bool dialog_cancellation_requested();

}  // namespace vexa::windows

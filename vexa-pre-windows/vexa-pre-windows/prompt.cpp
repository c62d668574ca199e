// The prompt dialog: a task dialog with a title and icon by level, one button per answer, and a
// callback that keeps a prompt without a cancel answer open against Esc and the close button while
// still letting it close when its owner window goes away or its caller stops waiting.
#include <windows.h>
#include <commctrl.h>

#include "vexa-pre-windows/dialog.h"
#include "vexa-pre-windows/util.h"

namespace vexa::windows {

static_assert(sizeof(TASKDIALOGCONFIG) == 160, "the task dialog's configuration record has a fixed size");

namespace {

struct LevelLook {
  const wchar_t* title;
  PCWSTR icon;
};

LevelLook level_look(uint8_t level) {
  switch (level) {
    case 0:
      return {L"Info", TD_INFORMATION_ICON};
    case 1:
      return {L"Warning", TD_WARNING_ICON};
    default:
      return {L"Critical", TD_ERROR_ICON};
  }
}

// Only a cancelling click of a prompt without a cancel answer is examined: it closes the dialog
// only when the thread's cancel flags ask for it.
HRESULT CALLBACK task_dialog_callback(HWND, UINT notification, WPARAM wparam, LPARAM, LONG_PTR has_cancel_answer) {
  if (notification != TDN_BUTTON_CLICKED || wparam != IDCANCEL || has_cancel_answer != 0) return S_OK;
  return dialog_cancellation_requested() ? S_OK : S_FALSE;
}

}  // namespace

int prompt_button_id(PromptButton::Kind kind, size_t index) {
  switch (kind) {
    case PromptButton::Kind::ok:
      return IDOK;
    case PromptButton::Kind::cancel:
      return IDCANCEL;
    default:
      return ~static_cast<int32_t>(index);
  }
}

PromptOutcome prompt_dialog(const PromptRequest& request, HWND owner) {
  std::vector<int> ids;
  std::vector<std::wstring> labels;
  std::vector<TASKDIALOG_BUTTON> buttons;
  ids.reserve(request.answers.size());
  labels.reserve(request.answers.size());
  for (size_t i = 0; i < request.answers.size(); ++i) {
    ids.push_back(prompt_button_id(request.answers[i].kind, i));
    labels.push_back(to_wide(request.answers[i].label));
  }
  for (size_t i = 0; i < ids.size(); ++i) buttons.push_back({ids[i], labels[i].c_str()});
  bool has_cancel_answer = std::find(ids.begin(), ids.end(), IDCANCEL) != ids.end();

  LevelLook look = level_look(request.level);
  std::wstring message = to_wide(request.message);
  std::optional<std::wstring> detail;
  if (request.detail) detail = to_wide(*request.detail);

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = 0;
  config.pszWindowTitle = look.title;
  config.pszMainIcon = look.icon;
  config.pszMainInstruction = message.c_str();
  config.pszContent = detail ? detail->c_str() : nullptr;
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.empty() ? nullptr : buttons.data();
  config.nDefaultButton = 0;
  config.pfCallback = task_dialog_callback;
  config.lpCallbackData = has_cancel_answer ? 1 : 0;
  config.cxWidth = 0;

  int pressed = 0;
  if (HRESULT hr = TaskDialogIndirect(&config, &pressed, nullptr, nullptr); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "unable to create task dialog"));
  }
  auto match = std::find(ids.begin(), ids.end(), pressed);
  if (match == ids.end()) return std::nullopt;
  return static_cast<size_t>(match - ids.begin());
}

}  // namespace vexa::windows

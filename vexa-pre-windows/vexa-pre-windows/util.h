// Small helpers the whole Windows layer shares: the layer's custom window messages, turning failed
// Win32 and COM calls into error chains, logging a lost convenience, the OLE guard and the one way
// the layer stops the program. The Win32 support library's text conversions and owners are used
// here by their short names.
#pragma once

#include <windows.h>

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "vexa/error.h"
#include "win32/com_ptr.h"
#include "win32/handle.h"
#include "win32/text.h"

namespace vexa::windows {

// ---- custom messages ------------------------------------------------------------------------------

// Messages that carry work between threads and windows. Those to the platform's message-only window
// (and the work-carrying ones to application windows) hold the run's validation number in wParam.
inline constexpr UINT WM_VEXA_SET_CURSOR = WM_USER + 1;           // lParam: the HCURSOR
inline constexpr UINT WM_VEXA_WINDOW_DESTROYED = WM_USER + 2;     // lParam: the destroyed HWND
inline constexpr UINT WM_VEXA_RUN_FOREGROUND_TASKS = WM_USER + 3;
inline constexpr UINT WM_VEXA_APP_MENU_ACTION = WM_USER + 4;      // lParam: dock-menu index
inline constexpr UINT WM_VEXA_REDRAW_NOW = WM_USER + 5;
inline constexpr UINT WM_VEXA_KEYBOARD_LAYOUT_CHANGED = WM_USER + 6;
inline constexpr UINT WM_VEXA_DEVICES_RECREATED = WM_USER + 7;    // lParam: const DirectXDevices*
inline constexpr UINT WM_VEXA_KEYDOWN_PREDISPATCH = WM_USER + 8;  // wParam/lParam of the key message
inline constexpr UINT WM_VEXA_QUIT_REQUEST = WM_USER + 9;

// Whether the message-only window checks wParam against the validation number for `message`.
constexpr bool is_validated_platform_message(UINT message) {
  switch (message) {
    case WM_VEXA_WINDOW_DESTROYED:
    case WM_VEXA_RUN_FOREGROUND_TASKS:
    case WM_VEXA_APP_MENU_ACTION:
    case WM_VEXA_KEYBOARD_LAYOUT_CHANGED:
    case WM_VEXA_DEVICES_RECREATED:
    case WM_VEXA_QUIT_REQUEST:
      return true;
    default:
      return false;
  }
}

// Whether an application window checks wParam against the validation number for `message`: only
// the new device set, whose lParam is read as a pointer. A stray redraw-now message costs a frame
// and nothing more, so it is not checked.
constexpr bool is_validated_window_message(UINT message) { return message == WM_VEXA_DEVICES_RECREATED; }

// ---- errors and logging ---------------------------------------------------------------------------

// A Win32 error code or an HRESULT with the system's text for it.
Error os_error(uint32_t code);
// GetLastError() with the system's text for it, alone or under a context text.
Error last_error();
Error last_error(std::string_view context);
// A failed HRESULT under a context text.
Error hresult_error(HRESULT hr, std::string_view context);
Result<void> check_hresult(HRESULT hr, std::string_view context);
// A failed HRESULT alone, for steps whose caller names what failed.
Result<void> check_hresult(HRESULT hr);
// A Win32 BOOL result; FALSE becomes last_error(context).
Result<void> check_bool(BOOL ok, std::string_view context);

// A failure that only costs a convenience: logged at error level with the caller's location.
void log_failure(std::string_view target, const Error& error,
                 std::source_location location = std::source_location::current());

// Logs `message` at error level, flushes the log and ends the process with exit code 1. For the
// few failures that leave nothing to run.
[[noreturn]] void stop_program(std::string_view target, std::string_view message);

// ---- the Win32 support library -------------------------------------------------------------------

using win32::ComPtr;
using win32::environment_variable;
using win32::to_utf8;
using win32::to_utf8_exact;
using win32::to_wide;
using win32::UniqueHandle;
using win32::UniqueModule;

// ---- OLE ------------------------------------------------------------------------------------------

// OleInitialize on construction, OleUninitialize on destruction when it succeeded.
class OleScope {
 public:
  OleScope() = default;
  static Result<OleScope> initialize();
  OleScope(OleScope&& o) noexcept : active_(std::exchange(o.active_, false)) {}
  OleScope& operator=(OleScope&& o) noexcept {
    if (this != &o) {
      release();
      active_ = std::exchange(o.active_, false);
    }
    return *this;
  }
  ~OleScope() { release(); }
  void release() noexcept;
  // OLE is left initialised for the rest of the process: its teardown would wait for good.
  void abandon() noexcept { active_ = false; }

 private:
  bool active_ = false;
};

}  // namespace vexa::windows

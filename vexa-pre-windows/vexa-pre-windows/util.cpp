// Error chains for Win32 and COM failures, the program stop and the OLE guard.
#include "vexa-pre-windows/util.h"

#include <ole2.h>

#include <cstdio>
#include <cstdlib>

#include "vexa/log.h"
#include "win32/system_error.h"

namespace vexa::windows {

Error os_error(uint32_t code) { return Error::os(code, win32::system_message(code)); }

Error last_error() { return os_error(static_cast<uint32_t>(GetLastError())); }

Error last_error(std::string_view context) { return last_error().context(std::string(context)); }

Error hresult_error(HRESULT hr, std::string_view context) {
  // The HRESULT's 32 bits are kept unchanged as an unsigned code, so a failure HRESULT goes
  // through the same os_error path and message lookup as a Win32 code.
  return os_error(static_cast<uint32_t>(hr)).context(std::string(context));
}

Result<void> check_hresult(HRESULT hr, std::string_view context) {
  if (SUCCEEDED(hr)) return {};
  return std::unexpected(hresult_error(hr, context));
}

Result<void> check_hresult(HRESULT hr) {
  if (SUCCEEDED(hr)) return {};
  return std::unexpected(os_error(static_cast<uint32_t>(hr)));
}

Result<void> check_bool(BOOL ok, std::string_view context) {
  if (ok) return {};
  return std::unexpected(last_error(context));
}

void log_failure(std::string_view target, const Error& error, std::source_location location) {
  // This is checked first so that, with the error level off, the error's text is never built.
  if (!log::enabled(log::Level::error)) return;
  log::write(log::Level::error, target, error.to_string(), location);
}

void stop_program(std::string_view target, std::string_view message) {
  log::write(log::Level::error, target, message);
  log::flush();
  // The message goes to stderr as well as the log. Both are flushed by hand because std::_Exit
  // runs no atexit handlers, no destructors and no stdio flushes.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(1);
}

Result<OleScope> OleScope::initialize() {
  HRESULT hr = OleInitialize(nullptr);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "unable to initialize Windows OLE"));
  OleScope scope;
  // active_ is set only after OleInitialize succeeded, so a failed start is never paired with
  // OleUninitialize.
  scope.active_ = true;
  return scope;
}

void OleScope::release() noexcept {
  // exchange clears the flag while reading it. A second release, or the destructor after release
  // or abandon, therefore never uninitializes again.
  if (std::exchange(active_, false)) OleUninitialize();
}

}  // namespace vexa::windows

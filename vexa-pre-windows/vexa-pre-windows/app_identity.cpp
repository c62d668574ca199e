// The explicit application id of an unpackaged process, and "system required" power requests.
#include "vexa-pre-windows/app_identity.h"

#include <shobjidl.h>

#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

// The calls behind system_power_request_calls: each method maps onto one kernel call for the
// "system required" request type, so the guard and create_power_request work the same when a test
// puts its own calls in.
class SystemPowerRequestCalls final : public PowerRequestCalls {
 public:
  HANDLE create(REASON_CONTEXT& context) const override { return PowerCreateRequest(&context); }
  BOOL set(HANDLE request) const override { return PowerSetRequest(request, PowerRequestSystemRequired); }
  BOOL clear(HANDLE request) const override { return PowerClearRequest(request, PowerRequestSystemRequired); }
  BOOL close(HANDLE request) const override { return CloseHandle(request); }
};

// The guard create_power_request hands out once the request is set; it owns the handle and the
// reason text together.
class WindowsPowerRequest final : public PowerRequestGuard {
 public:
  WindowsPowerRequest(std::unique_ptr<std::wstring> reason, HANDLE handle, std::shared_ptr<const PowerRequestCalls> calls)
      : reason_(std::move(reason)), handle_(handle), calls_(std::move(calls)) {}
  // Both steps run even when clearing fails, since clear_power_request only logs each failure and
  // goes on to close the handle.
  ~WindowsPowerRequest() override { clear_power_request(); }

 private:
  // Ending the request cannot fail the caller, who is letting go of it: failures are only told.
  void clear_power_request() noexcept {
    if (!calls_->clear(handle_)) log_failure(platform_target, last_error("Failed to clear the Windows power request"));
    if (!calls_->close(handle_)) log_failure(platform_target, last_error("Failed to close the Windows power request"));
  }

  std::unique_ptr<std::wstring> reason_;  // the request's context points here until it is closed
  HANDLE handle_;
  std::shared_ptr<const PowerRequestCalls> calls_;
};

}  // namespace

void set_app_identity(std::optional<AppIdentity>& slot, bool has_package_identity, std::string_view app_id,
                      std::string_view display_name) {
  // A packaged process leaves the slot as it was and sets no explicit id.
  if (has_package_identity) return;
  std::wstring id = to_wide(app_id);
  // A failing HRESULT is only logged; the identity is still stored below.
  if (HRESULT hr = SetCurrentProcessExplicitAppUserModelID(id.c_str()); FAILED(hr)) {
    log::warn(platform_target, "failed to set the process AppUserModelID: {}", os_error(static_cast<uint32_t>(hr)));
  }
  slot = AppIdentity{std::string(app_id), std::string(display_name)};
}

std::shared_ptr<const PowerRequestCalls> system_power_request_calls() {
  // Created on the first call and shared from then on, so every default argument of
  // create_power_request gets the same instance.
  static const auto calls = std::make_shared<const SystemPowerRequestCalls>();
  return calls;
}

Result<std::unique_ptr<PowerRequestGuard>> create_power_request(std::string_view reason,
                                                                std::shared_ptr<const PowerRequestCalls> calls) {
  // On the heap, so the text stays where the context points when the guard moves.
  auto text = std::make_unique<std::wstring>(to_wide(reason));
  // Zeroed first, so every field not set below is zero.
  REASON_CONTEXT context{};
  context.Version = POWER_REQUEST_CONTEXT_VERSION;
  context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
  context.Reason.SimpleReasonString = text->data();
  HANDLE handle = calls->create(context);
  // Both a null handle and INVALID_HANDLE_VALUE count as failure, and nothing is left to close.
  if (!handle || handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(last_error("Failed to create a Windows power request"));
  }
  if (!calls->set(handle)) {
    // Built before close runs, so a failing close is only logged and the set failure is what the
    // caller gets.
    Error failure = last_error("Failed to set the Windows power request");
    if (!calls->close(handle)) log_failure(platform_target, last_error("Failed to close the Windows power request"));
    return std::unexpected(std::move(failure));
  }
  return std::make_unique<WindowsPowerRequest>(std::move(text), handle, std::move(calls));
}

}  // namespace vexa::windows

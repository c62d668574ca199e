// The process's application identity (the explicit application user model id under which its
// toasts show and its jump list is written, and the display name toasts register) and power
// requests that keep the system awake while their guard lives.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexa/error.h"
#include "vexa/platform.h"

namespace vexa::windows {

struct AppIdentity {
  std::string app_id;
  std::string display_name;
  friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

// Sets the process's application id and stores the identity in `slot`; a packaged process keeps
// its package identity and stores nothing. A failure to set the id is logged; the identity is
// stored anyway.
void set_app_identity(std::optional<AppIdentity>& slot, bool has_package_identity, std::string_view app_id,
                      std::string_view display_name);

// The four kernel calls of a power request; a test puts a recording stand-in here.
class PowerRequestCalls {
 public:
  virtual ~PowerRequestCalls() = default;
  virtual HANDLE create(REASON_CONTEXT& context) const = 0;
  virtual BOOL set(HANDLE request) const = 0;
  virtual BOOL clear(HANDLE request) const = 0;
  virtual BOOL close(HANDLE request) const = 0;
};

// PowerCreateRequest, PowerSetRequest and PowerClearRequest for "system required", CloseHandle.
std::shared_ptr<const PowerRequestCalls> system_power_request_calls();

// A request that keeps the system (not the display) awake until the guard is dropped; dropping it
// clears the request and then closes it, logging either failure.
Result<std::unique_ptr<PowerRequestGuard>> create_power_request(
    std::string_view reason, std::shared_ptr<const PowerRequestCalls> calls = system_power_request_calls());

}  // namespace vexa::windows

// The device-loss watch of the vsync thread: notices a removed device and rebuilds the device set,
// hands it to the platform, the text system's GPU state and every window, then forces a redraw.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

#include "vexa-pre-windows/directx_devices.h"
#include "vexa-pre-windows/directx_renderer.h"
#include "vexa/platform.h"
#include "vexa-pre-windows/vsync.h"

namespace vexa::windows {

// Pauses around a recovery: before the new devices, and between the rebuilds and the redraw.
inline constexpr int recovery_settle_ms = 350;
inline constexpr int recovery_redraw_delay_ms = 200;

// Whether GetDeviceRemovedReason's answer means the device is gone; a loss is logged with its reason.
bool log_device_lost(HRESULT removed_reason);

class DirectXDeviceWatch final : public DeviceWatch {
 public:
  // Rebuilds the text system's GPU state on the new devices (under its own lock, with its own
  // retries); its failure ends the recovery.
  using TextSystemRecovery = std::function<Result<void>(PlatformTextSystem&, const DirectXDevices&)>;
  using CreateDevices = std::function<Result<DirectXDevices>()>;

  DirectXDeviceWatch(std::shared_ptr<const DirectXDevices> devices, std::weak_ptr<PlatformTextSystem> text_system,
                     TextSystemRecovery recover_text_system, CreateDevices create = DirectXDevices::create,
                     SleepFunction sleep = sleep_milliseconds);

  bool device_lost() override;
  Result<void> recover_lost_devices(HWND platform_window, uint64_t validation_number,
                       const std::weak_ptr<WindowList>& windows) override;

  const std::shared_ptr<const DirectXDevices>& devices() const { return devices_; }

 private:
  std::shared_ptr<const DirectXDevices> devices_;
  std::weak_ptr<PlatformTextSystem> text_system_;
  TextSystemRecovery recover_text_system_;
  CreateDevices create_;
  SleepFunction sleep_;
};

}  // namespace vexa::windows

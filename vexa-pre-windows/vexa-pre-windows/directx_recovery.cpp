// Device-loss detection and the recovery sequence of the vsync thread.
#include "vexa-pre-windows/directx_recovery.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

DirectXDeviceWatch::DirectXDeviceWatch(std::shared_ptr<const DirectXDevices> devices,
                                       std::weak_ptr<PlatformTextSystem> text_system,
                                       TextSystemRecovery recover_text_system, CreateDevices create,
                                       SleepFunction sleep)
    : devices_(std::move(devices)),
      text_system_(std::move(text_system)),
      recover_text_system_(std::move(recover_text_system)),
      create_(std::move(create)),
      sleep_(std::move(sleep)) {}

namespace {

// The listed windows as they are now. The handles are copied under the read lock and the lock is let
// go before anything is sent: the handlers run on the UI thread, which may itself be waiting for the
// write lock to add or strike off a window. A window destroyed after the copy just misses the message.
std::vector<HWND> listed_windows(const std::weak_ptr<WindowList>& windows) {
  auto list = windows.lock();
  if (!list) return {};
  std::shared_lock lock(list->lock);
  return list->handles;
}

}  // namespace

bool log_device_lost(HRESULT removed_reason) {
  if (SUCCEEDED(removed_reason)) return false;
  log::error(platform_target, "{}", hresult_error(removed_reason, "DirectX device lost detected"));
  return true;
}

bool DirectXDeviceWatch::device_lost() {
  if (!devices_ || !devices_->device) return false;
  return log_device_lost(devices_->device->GetDeviceRemovedReason());
}

Result<void> DirectXDeviceWatch::recover_lost_devices(HWND platform_window, uint64_t validation_number,
                                                      const std::weak_ptr<WindowList>& windows) {
  sleep_(recovery_settle_ms);
  auto created = recreate_devices_with_retries(create_, sleep_);
  if (!created) return std::unexpected(std::move(created.error()));
  devices_ = std::make_shared<const DirectXDevices>(std::move(*created));
  log::info(platform_target, "DirectX devices successfully recreated.");

  // Each receiver copies the set during the call; the address is valid until SendMessageW returns.
  auto devices_param = reinterpret_cast<LPARAM>(devices_.get());
  if (platform_window) SendMessageW(platform_window, WM_VEXA_DEVICES_RECREATED, validation_number, devices_param);

  if (auto text_system = text_system_.lock(); text_system && recover_text_system_) {
    auto recovered = recover_text_system_(*text_system, *devices_);
    if (!recovered) return std::unexpected(std::move(recovered.error()).context(std::string(recovery_failed_text)));
  }

  for (HWND hwnd : listed_windows(windows)) {
    SendMessageW(hwnd, WM_VEXA_DEVICES_RECREATED, validation_number, devices_param);
  }
  sleep_(recovery_redraw_delay_ms);
  for (HWND hwnd : listed_windows(windows)) SendMessageW(hwnd, WM_VEXA_REDRAW_NOW, validation_number, 0);
  return {};
}

}  // namespace vexa::windows

// Device-loss detection and the recovery sequence of the vsync thread.
#include "vexa-pre-windows/directx_recovery.h"

#include <mutex>
#include <shared_mutex>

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

bool DirectXDeviceWatch::device_lost() {
  if (!devices_ || !devices_->device) return false;
  HRESULT reason = devices_->device->GetDeviceRemovedReason();
  if (SUCCEEDED(reason)) return false;
  log::error(directx_devices_target, "{}", Error::os(static_cast<uint32_t>(reason)).context("DirectX device lost"));
  return true;
}

Result<void> DirectXDeviceWatch::recover(HWND platform_window, uint64_t validation_number,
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

  // The handlers run on the UI thread while this thread waits, so they must not take the list's
  // write lock.
  if (auto list = windows.lock()) {
    std::shared_lock lock(list->lock);
    for (HWND hwnd : list->handles) SendMessageW(hwnd, WM_VEXA_DEVICES_RECREATED, validation_number, devices_param);
  }
  sleep_(recovery_redraw_delay_ms);
  if (auto list = windows.lock()) {
    std::shared_lock lock(list->lock);
    for (HWND hwnd : list->handles) SendMessageW(hwnd, WM_VEXA_REDRAW_NOW, validation_number, 0);
  }
  return {};
}

}  // namespace vexa::windows

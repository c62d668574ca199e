// The frame beat: one thread waits for each vertical blank of the desktop compositor, checks the
// Direct3D device for loss (and drives the recovery), then invalidates every open window so each
// paints its next frame on the UI thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "vexa-pre-windows/util.h"
#include "vexa/error.h"

namespace vexa::windows {

inline constexpr std::string_view vsync_target = "vexa_windows::vsync";

// Used when the compositor cannot tell its refresh, or tells nonsense (a zero divisor).
inline constexpr std::chrono::microseconds fallback_vsync_interval{16'666};
// A measured period below this is not believed; the refresh rate is used instead.
inline constexpr std::chrono::microseconds min_vsync_interval{1'000};
// How long quitting waits for the thread to end. It ends at its next beat; a device recovery in
// progress may take longer, and is then left to finish on its own.
inline constexpr std::chrono::milliseconds vsync_stop_timeout{2'000};

// The open windows of the platform, in opening order; read by the vsync thread and the device
// recovery, written on the UI thread when a window opens or reports its destruction.
struct WindowList {
  mutable std::shared_mutex lock;
  std::vector<HWND> handles;
};

// The frame interval from the compositor's timing: the refresh period in performance-counter ticks
// over the counter's frequency, else (below 1 ms) the refresh rate's denominator over its numerator;
// a zero divisor or a zero rate gives the fallback interval.
std::chrono::microseconds vsync_interval(uint64_t qpc_refresh_period, uint64_t qpc_frequency,
                                         uint32_t rate_numerator, uint32_t rate_denominator);

class VSyncProvider {
 public:
  using WaitFunction = std::function<bool()>;
  using SleepFunction = std::function<void(std::chrono::microseconds)>;

  // Measures the interval from DwmGetCompositionTimingInfo and waits with DwmFlush.
  VSyncProvider();
  VSyncProvider(WaitFunction wait, std::chrono::microseconds interval, SleepFunction sleep = {});

  // Blocks until the next vertical blank; a wait that fails or returns within 1 ms sleeps one
  // interval instead, so the beat never spins.
  void wait_for_vsync();
  std::chrono::microseconds interval() const { return interval_; }

 private:
  WaitFunction wait_;
  std::chrono::microseconds interval_;
  SleepFunction sleep_;
};

// DwmFlush; answers whether it succeeded.
bool wait_dwm_flush();

// What the vsync thread needs of the Direct3D side, which owns the device set and the text system's
// GPU state and provides this watch.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
  // Whether the device has been removed (the reason is logged).
  virtual bool device_lost() = 0;
  // Builds new devices and hands them to the platform window (WM_USER+7 with `validation_number`),
  // the text system and every listed window.
  virtual Result<void> recover_lost_devices(HWND platform_window, uint64_t validation_number,
                                             const std::weak_ptr<WindowList>& windows) = 0;
};

struct VsyncThreadContext {
  std::unique_ptr<DeviceWatch> devices;
  std::shared_ptr<std::atomic<bool>> invalidate_devices;
  HWND platform_window = nullptr;
  uint64_t validation_number = 0;
  std::weak_ptr<WindowList> windows;
  // Made on the thread; tests hand in their own.
  std::function<VSyncProvider()> make_provider = [] { return VSyncProvider(); };
  // Set when the platform quits: the thread ends at its next beat.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// The thread's body: returns when the window list is gone or a stop is asked for. A recovery that
// fails for good stops the program with "Device lost: {}" rather than leaving it without frames.
void run_vsync_thread(VsyncThreadContext context);

// The frame's device check: recovers when the device is lost, or else when a window asked for new
// devices (the request is consumed); answers the recovery's failure.
Result<void> device_invalidation_check(VsyncThreadContext& context);

// One frame of the loop without the wait; answers false when the window list is gone.
bool vsync_frame(VsyncThreadContext& context);

// The thread named "VSyncProvider", owned: stopping it (or dropping the owner) asks it to end and
// joins it, so no beat outlives the platform's loop.
class VsyncThread {
 public:
  static Result<VsyncThread> start(VsyncThreadContext context);
  VsyncThread(VsyncThread&&) noexcept = default;
  VsyncThread& operator=(VsyncThread&& other) noexcept;
  ~VsyncThread() { stop(); }

  // Asks the thread to end and waits for it at most vsync_stop_timeout, handling meanwhile the
  // messages it sends this (the UI) thread during a device recovery. Answers whether it ended.
  bool stop();

 private:
  VsyncThread() = default;
  std::shared_ptr<std::atomic<bool>> stop_;
  UniqueHandle thread_;
};

}  // namespace vexa::windows

// The vsync thread: compositor-paced waits, the device-loss check and window invalidation.
#include "vexa-pre-windows/vsync.h"

#include <dwmapi.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

uint64_t performance_frequency() {
  // Computed once, on first use, under the static-initialization guard. Without the counter
  // frequency no interval can be measured, so a failure ends the program.
  static const uint64_t frequency = [] {
    LARGE_INTEGER f{};
    if (!QueryPerformanceFrequency(&f)) stop_program(vsync_target, "QueryPerformanceFrequency failed");
    return static_cast<uint64_t>(f.QuadPart);
  }();
  return frequency;
}

std::chrono::microseconds measure_vsync_interval() {
  DWM_TIMING_INFO timing{};
  timing.cbSize = sizeof(timing);
  // cbSize tells the compositor which layout it is filling. The assertion stops the build if these
  // headers' struct is not 292 bytes.
  static_assert(sizeof(DWM_TIMING_INFO) == 292);
  HRESULT hr = DwmGetCompositionTimingInfo(nullptr, &timing);
  if (FAILED(hr)) {
    log::error(vsync_target, "Failed to get DWM interval: {}", os_error(static_cast<uint32_t>(hr)));
    // A failed query is logged, and the beat uses the fixed fallback interval instead of stopping.
    return fallback_vsync_interval;
  }
  return vsync_interval(timing.qpcRefreshPeriod, performance_frequency(), timing.rateRefresh.uiNumerator,
                        timing.rateRefresh.uiDenominator);
}

void sleep_for(std::chrono::microseconds interval) { std::this_thread::sleep_for(interval); }

// Thread names show in debuggers and crash dumps; SetThreadDescription is newer than Windows 10's
// first release, so it is looked up rather than imported.
void name_current_thread(const wchar_t* name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up only once. Where kernel32 lacks the export the pointer is null and naming is
  // skipped.
  static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), name);
}

DWORD WINAPI vsync_thread_main(void* raw) {
  // Takes ownership of the context that VsyncThread::start released to this thread, so it is freed
  // when the thread body returns.
  std::unique_ptr<VsyncThreadContext> context(static_cast<VsyncThreadContext*>(raw));
  name_current_thread(L"VSyncProvider");
  run_vsync_thread(std::move(*context));
  return 0;
}

}  // namespace

std::chrono::microseconds vsync_interval(uint64_t qpc_refresh_period, uint64_t qpc_frequency,
                                         uint32_t rate_numerator, uint32_t rate_denominator) {
  using U128 = unsigned __int128;
  // The arithmetic is done in 128 bits so that period × 1,000,000 cannot overflow. The result is
  // clamped to int64_t's maximum before it becomes a microsecond count. unsigned __int128 is a GCC
  // and Clang extension.
  auto micros = [](U128 us) {
    return std::chrono::microseconds(static_cast<int64_t>(std::min<U128>(us, std::numeric_limits<int64_t>::max())));
  };
  if (qpc_frequency != 0) {
    // Example: a period of 166,667 ticks at 10,000,000 ticks per second gives 166,667 × 1,000,000
    // / 10,000,000 = 16,666 µs.
    U128 us = static_cast<U128>(qpc_refresh_period) * 1'000'000u / qpc_frequency;
    if (us >= static_cast<U128>(min_vsync_interval.count())) return micros(us);
  }
  if (rate_numerator == 0 || rate_denominator == 0) return fallback_vsync_interval;
  // From the rate, denominator over numerator: 60/1 Hz gives 1 × 1,000,000 / 60 = 16,666 µs.
  U128 us = static_cast<U128>(rate_denominator) * 1'000'000u / rate_numerator;
  // A rate above a million per second rounds down to zero microseconds, which would mean sleeping
  // for nothing, so the fallback is used instead.
  if (us == 0) return fallback_vsync_interval;
  return micros(us);
}

// ---- provider -------------------------------------------------------------------------------------

VSyncProvider::VSyncProvider() : VSyncProvider(wait_dwm_flush, measure_vsync_interval()) {}

VSyncProvider::VSyncProvider(WaitFunction wait, std::chrono::microseconds interval, SleepFunction sleep)
    : wait_(std::move(wait)), interval_(interval), sleep_(sleep ? std::move(sleep) : SleepFunction(sleep_for)) {}

void VSyncProvider::wait_for_vsync() {
  auto start = std::chrono::steady_clock::now();
  bool waited = wait_();
  auto elapsed = std::chrono::steady_clock::now() - start;
  // A wait that returns within a millisecond is not taken as a real blank, and neither is a failed
  // one. In both cases a full interval is slept instead.
  if (waited && elapsed >= std::chrono::milliseconds(1)) return;
  log::trace(vsync_target, "VSyncProvider::wait_for_vsync() took less time than expected");
  sleep_(interval_);
}

bool wait_dwm_flush() { return SUCCEEDED(DwmFlush()); }

// ---- the thread -----------------------------------------------------------------------------------

Result<void> device_invalidation_check(VsyncThreadContext& context) {
  if (!context.devices) return {};
  // A loss leaves a window's pending request for the next frame.
  bool lost = context.devices->device_lost();
  // exchange reads and clears the request in one step, so a request raised by another thread
  // between a separate read and clear cannot be lost.
  bool requested = !lost && context.invalidate_devices && context.invalidate_devices->exchange(false);
  if (!lost && !requested) return {};
  return context.devices->recover_lost_devices(context.platform_window, context.validation_number, context.windows);
}

bool vsync_frame(VsyncThreadContext& context) {
  if (auto checked = device_invalidation_check(context); !checked) {
    // Only this thread ever invalidates the windows, and they still hold the lost device: without
    // it the till would stay up on a screen that never changes again.
    stop_program(platform_target, fmt::format("Device lost: {}", checked.error()));
  }
  auto windows = context.windows.lock();
  // The platform has dropped the window list, so the loop ends.
  if (!windows) return false;
  // The shared lock lets the device recovery read the list at the same time. The UI thread's
  // writes wait until it is released.
  std::shared_lock lock(windows->lock);
  // RDW_INVALIDATE only marks each window dirty. The thread that owns the window paints it when it
  // handles WM_PAINT.
  for (HWND hwnd : windows->handles) RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE);
  return true;
}

void run_vsync_thread(VsyncThreadContext context) {
  // The provider is built here so that measuring and waiting both happen on this thread.
  VSyncProvider provider = context.make_provider();
  while (!context.stop->load()) {
    provider.wait_for_vsync();
    // The stop flag is checked again after the wait, so a stop that arrives during the wait
    // produces no further frame.
    if (context.stop->load() || !vsync_frame(context)) break;
  }
}

Result<VsyncThread> VsyncThread::start(VsyncThreadContext context) {
  VsyncThread owner;
  // The owner shares the stop flag with the thread's context, and that shared flag is how stop()
  // reaches the running thread.
  owner.stop_ = context.stop;
  auto boxed = std::make_unique<VsyncThreadContext>(std::move(context));
  // Only the raw pointer crosses over to the new thread.
  owner.thread_.reset(CreateThread(nullptr, 0, vsync_thread_main, boxed.get(), 0, nullptr));
  // On failure `boxed` still owns the context and frees it on return.
  if (!owner.thread_) return std::unexpected(last_error("Starting the vsync thread"));
  boxed.release();  // the thread owns it from here
  return owner;
}

VsyncThread& VsyncThread::operator=(VsyncThread&& other) noexcept {
  if (this != &other) {
    // The thread this owner already holds is stopped before it takes over another one.
    stop();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

bool VsyncThread::stop() {
  if (!thread_) return true;
  stop_->store(true);
  const auto deadline = std::chrono::steady_clock::now() + vsync_stop_timeout;
  HANDLE thread = thread_.get();
  bool ended = false;
  while (!ended) {
    // The remaining time is recomputed on every pass, since waking up for sent messages uses part
    // of it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A device recovery sends its messages to this thread and waits for them: they are handled
    // here, or the two threads would wait for each other.
    DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, static_cast<DWORD>(left.count()), QS_SENDMESSAGE);
    if (woke == WAIT_OBJECT_0) {
      ended = true;
    } else if (woke == WAIT_OBJECT_0 + 1) {
      MSG msg;
      // Peeking with PM_QS_SENDMESSAGE makes the system deliver pending sent messages to their
      // window procedures. Nothing is removed from the posted queue.
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    } else if (woke == WAIT_FAILED) {
      log_failure(vsync_target, last_error("Waiting for the vsync thread to end"));
      break;
    }
  }
  if (!ended) log::error(vsync_target, "the vsync thread did not end within {} ms", vsync_stop_timeout.count());
  // The handle is closed either way. A thread that missed the deadline runs on with its own
  // context.
  thread_.reset();
  return ended;
}

}  // namespace vexa::windows

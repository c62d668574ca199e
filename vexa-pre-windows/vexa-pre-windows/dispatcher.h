// The framework's dispatcher on Windows: background work on the system thread pool, delayed work on
// pool timers, real-time threads, and the UI thread's queue, which is woken with one posted
// WM_USER+3 per burst of tasks (the wake-pending flag) and drained within a time budget.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "vexa-pre-windows/util.h"
#include "vexa/dispatcher.h"

namespace vexa::windows {

inline constexpr std::string_view platform_target = "vexa_windows::platform";

// Main-thread tasks run while at most this many whole milliseconds have passed; then one paint
// message and the pending input get through before the queue is looked at again.
inline constexpr int64_t foreground_task_budget_ms = 9;
// Inside a move, size or menu loop a spent budget is picked up again by a timer on the message-only
// window instead of a posted wake-up: such a loop takes posted messages before input, so a wake-up
// posted again and again would keep its Escape or button release from it.
inline constexpr UINT_PTR modal_wake_timer_id = 1;
inline constexpr UINT modal_wake_timer_ms = 10;

// How long quitting waits for background work still running on the pool.
inline constexpr std::chrono::milliseconds background_settle_timeout{2'000};

// The thread pool's callback priority for a framework priority: medium → normal, low → low,
// high and anything else → high.
TP_CALLBACK_PRIORITY callback_priority(Priority priority);

// A pool timer's relative due time (negative, in 100 ns units) for a delay, computed in 128 bits and
// clamped so that a huge delay never overflows; a negative delay is due at once.
int64_t relative_due_time(uint64_t seconds, uint32_t nanoseconds);
int64_t relative_due_time(std::chrono::nanoseconds delay);

// Counts the pool's work items from submission to their end; shared with the items themselves,
// which may outlive the dispatcher.
class PoolWork {
 public:
  void started() { running_.fetch_add(1); }
  // Signals the idle event when the last running item ends.
  void finished();
  size_t running() const { return running_.load(); }
  // Auto-reset; set each time the count falls to zero.
  HANDLE idle_event() const { return idle_.get(); }

 private:
  std::atomic<size_t> running_{0};
  UniqueHandle idle_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

class WindowsDispatcher final : public PlatformDispatcher {
 public:
  WindowsDispatcher(MainThreadSender sender, DWORD main_thread_id, HWND window, uint64_t validation_number);

  bool is_main_thread() const override;
  void dispatch(Runnable runnable, Priority priority) override;
  void dispatch_on_main_thread(Runnable runnable, Priority priority) override;
  void dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) override;
  void spawn_realtime(Runnable runnable) override;
  TimerResolutionGuard increase_timer_resolution() override;

  HWND window() const { return window_; }
  uint64_t validation_number() const { return validation_number_; }
  // True from the moment a WM_USER+3 is owed until its handler finds the queue empty.
  std::atomic<bool>& wake_pending() { return wake_pending_; }
  // The pool's work items submitted and not yet ended (delayed tasks not counted).
  const PoolWork& pool_work() const { return *pool_work_; }

  // Posts WM_USER+3 unless one is already owed. A failed post clears the flag again, so the next
  // dispatch tries anew instead of leaving the queue stalled.
  void dispatch_wake();

 private:
  MainThreadSender sender_;
  DWORD main_thread_id_;
  HWND window_;
  uint64_t validation_number_;
  std::atomic<bool> wake_pending_{false};
  std::shared_ptr<PoolWork> pool_work_ = std::make_shared<PoolWork>();
};

enum class ForegroundDrain {
  queue_empty,   // the flag is clear; the next dispatch posts a new wake-up
  budget_spent,  // tasks may remain; the flag stays set and the caller owes a new wake-up
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Runs main-thread tasks until the queue is empty or the budget is spent. On an empty queue the flag
// is cleared and the queue looked at once more, so a task pushed just then is not stranded.
ForegroundDrain run_main_thread_tasks(const MainThreadReceiver& receiver, std::atomic<bool>& wake_pending,
                                      const SteadyClock& now);

}  // namespace vexa::windows

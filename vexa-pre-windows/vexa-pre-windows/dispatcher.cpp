// Thread pool, pool timers, real-time threads and the main-thread wake-up.
#include "vexa-pre-windows/dispatcher.h"

#include <mmsystem.h>

#include <limits>
#include <memory>

#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

// ---- pure rules -----------------------------------------------------------------------------------

TP_CALLBACK_PRIORITY callback_priority(Priority priority) {
  // High and realtime both fall to the default branch; dispatch stops the program on realtime
  // before this is ever reached.
  switch (priority) {
    case Priority::medium:
      return TP_CALLBACK_PRIORITY_NORMAL;
    case Priority::low:
      return TP_CALLBACK_PRIORITY_LOW;
    default:
      return TP_CALLBACK_PRIORITY_HIGH;
  }
}

int64_t relative_due_time(uint64_t seconds, uint32_t nanoseconds) {
  // Computed in 128 bits so that seconds times a billion cannot wrap. For example, 1 s and 500 ns
  // give 1,000,000,500 ns, which is 10,000,005 ticks of 100 ns, returned as -10,000,005. Any
  // remainder under 100 ns is dropped.
  unsigned __int128 total = static_cast<unsigned __int128>(seconds) * 1'000'000'000u + nanoseconds;
  unsigned __int128 ticks = total / 100;
  constexpr auto max = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  // Clamped to the int64 maximum so that the negation below stays defined.
  if (ticks > max) ticks = max;
  return -static_cast<int64_t>(ticks);
}

int64_t relative_due_time(std::chrono::nanoseconds delay) {
  // Zero and negative delays give a due time of 0.
  if (delay.count() <= 0) return 0;
  auto ns = static_cast<uint64_t>(delay.count());
  return relative_due_time(ns / 1'000'000'000u, static_cast<uint32_t>(ns % 1'000'000'000u));
}

// ---- pool callbacks -------------------------------------------------------------------------------

namespace {

struct PoolTask {
  Runnable runnable;
  std::shared_ptr<PoolWork> work;
};

void CALLBACK run_threadpool_task(PTP_CALLBACK_INSTANCE, void* context) {
  std::unique_ptr<PoolTask> task(static_cast<PoolTask*>(context));
  task->runnable.run();  // what it held is released by the time it returns
  // The count is moved out and the task destroyed before finished() runs, so anyone woken by the
  // idle event finds the task and its runnable already gone. Holding the count by shared pointer
  // keeps it alive even if the dispatcher has been destroyed meanwhile.
  std::shared_ptr<PoolWork> work = std::move(task->work);
  task.reset();
  work->finished();
}

struct TimerTask {
  Runnable runnable;
  PTP_TIMER timer = nullptr;
};

void CALLBACK run_threadpool_timer_task(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER timer) {
  std::unique_ptr<TimerTask> task(static_cast<TimerTask*>(context));
  task->runnable.run();
  // The timer was set with no period, so it fires once and is closed from its own callback.
  CloseThreadpoolTimer(timer);
}

// A real-time thread that cannot be raised still runs its task, at the priority it has.
void set_thread_priority() {
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
    log_failure(platform_target, last_error("thread priority"));
  }
}

DWORD WINAPI run_realtime_thread(void* context) {
  std::unique_ptr<Runnable> task(static_cast<Runnable*>(context));
  set_thread_priority();
  task->run();
  return 0;
}

}  // namespace

// ---- the dispatcher -------------------------------------------------------------------------------

void PoolWork::finished() {
  // fetch_sub returns the value before the decrement, so only the item that takes the count from 1
  // to 0 sets the event.
  if (running_.fetch_sub(1) == 1) SetEvent(idle_.get());
}

WindowsDispatcher::WindowsDispatcher(MainThreadSender sender, DWORD main_thread_id, HWND window,
                                     uint64_t validation_number)
    : sender_(std::move(sender)),
      main_thread_id_(main_thread_id),
      window_(window),
      validation_number_(validation_number) {}

bool WindowsDispatcher::is_main_thread() const { return GetCurrentThreadId() == main_thread_id_; }

void WindowsDispatcher::dispatch(Runnable runnable, Priority priority) {
  if (priority == Priority::realtime) {
    stop_program(platform_target, "real-time work cannot go to the thread pool: use spawn_realtime instead");
  }
  TP_CALLBACK_ENVIRON_V3 environment{};
  // Version 3 is needed for CallbackPriority to be read; with no pool set, the process's default
  // pool runs the work.
  environment.Version = 3;
  environment.CallbackPriority = callback_priority(priority);
  environment.Size = sizeof(environment);
  auto task = std::make_unique<PoolTask>(PoolTask{std::move(runnable), pool_work_});
  // Counted before submission, so the count cannot read zero while this item may still run; a
  // failed submission undoes it below.
  pool_work_->started();
  if (TrySubmitThreadpoolCallback(run_threadpool_task, task.get(), &environment)) {
    task.release();
  } else {
    log_failure(platform_target, last_error("Submitting a thread pool task"));
    task.reset();
    pool_work_->finished();
  }
}

void WindowsDispatcher::dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) {
  auto task = std::make_unique<TimerTask>();
  task->runnable = std::move(runnable);
  PTP_TIMER timer = CreateThreadpoolTimer(run_threadpool_timer_task, task.get(), nullptr);
  // A timer that cannot be created drops the task unrun, and nothing is logged.
  if (!timer) return;
  task->timer = timer;
  int64_t due = relative_due_time(delay);
  // The negative due time is split into its low and high 32-bit halves, which is how FILETIME
  // carries a 64-bit value.
  FILETIME due_time{static_cast<DWORD>(static_cast<uint64_t>(due) & 0xffffffffu),
                    static_cast<DWORD>(static_cast<uint64_t>(due) >> 32)};
  task.release();  // the timer callback owns it from here
  SetThreadpoolTimer(timer, &due_time, 0, 0);
}

void WindowsDispatcher::dispatch_on_main_thread(Runnable runnable, Priority priority) {
  if (!sender_.send(std::move(runnable), priority)) return;
  dispatch_wake();
}

void WindowsDispatcher::dispatch_wake() {
  // exchange returns the old flag. While a wake-up is owed, its handler will drain this task too,
  // so only the first dispatch of a burst posts a message.
  if (wake_pending_.exchange(true)) return;
  if (!PostMessageW(window_, WM_VEXA_RUN_FOREGROUND_TASKS, static_cast<WPARAM>(validation_number_), 0)) {
    log_failure(platform_target, last_error("Posting the main-thread wake-up"));
    wake_pending_.store(false);
  }
}

void WindowsDispatcher::spawn_realtime(Runnable runnable) {
  auto task = std::make_unique<Runnable>(std::move(runnable));
  // The thread runs on its own; its handle is not needed past the start.
  UniqueHandle thread(CreateThread(nullptr, 0, run_realtime_thread, task.get(), 0, nullptr));
  // The handle is closed when `thread` leaves scope, but the thread keeps running and owns the
  // Runnable released below.
  if (!thread) stop_program(platform_target, "failed to spawn thread");
  task.release();
}

TimerResolutionGuard WindowsDispatcher::increase_timer_resolution() {
  // The returned guard makes the matching timeEndPeriod(1) call; the two calls must stay paired.
  timeBeginPeriod(1);
  return TimerResolutionGuard([] { timeEndPeriod(1); });
}

// ---- the main-thread drain ------------------------------------------------------------------------

ForegroundDrain run_main_thread_tasks(const MainThreadReceiver& receiver, std::atomic<bool>& wake_pending,
                                      const SteadyClock& now) {
  auto start = now();
  // Whole milliseconds are compared, so tasks keep starting until 10 ms have passed (9.8 ms casts
  // to 9). The check runs only between tasks, so one long task can overrun the budget.
  while (std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count() <= foreground_task_budget_ms) {
    if (auto task = receiver.try_pop()) {
      task->run();
      continue;
    }
    wake_pending.store(false);
    // A sender pushes before it sets the flag: a task that arrived between the empty look and the
    // clear would otherwise wait for the next dispatch.
    auto late = receiver.try_pop();
    if (!late) return ForegroundDrain::queue_empty;
    // Set again because this loop keeps draining; senders in the meantime see a wake-up owed and
    // post none.
    wake_pending.store(true);
    late->run();
  }
  return ForegroundDrain::budget_spent;
}

}  // namespace vexa::windows

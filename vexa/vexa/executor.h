// The two executors over the platform dispatcher. `ForegroundExecutor` runs tasks on the UI thread
// through the main-thread queue; `BackgroundExecutor` runs jobs and tasks on the thread pool with a
// priority. Jobs own copies of what they need and never touch an entity.
#pragma once

#include <chrono>
#include <memory>
#include <type_traits>
#include <vector>

#include "vexa/dispatcher.h"
#include "vexa/task.h"

namespace vexa {

namespace detail {

template <class R>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {
  using value_type = T;
};

// Keeps the callable alive in the wrapper's frame for as long as the coroutine it made runs (a
// lambda coroutine's captures live in the lambda, not in its frame).
template <class F>
auto own_and_call(F f) -> std::invoke_result_t<F&> {
  using R = typename IsTask<std::invoke_result_t<F&>>::value_type;
  if constexpr (std::is_void_v<R>) {
    co_await f();
  } else {
    co_return co_await f();
  }
}

// A plain function as a task: runs in one step.
template <class F>
auto call_as_task(F f) -> Task<std::invoke_result_t<F&>> {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    f();
    co_return;
  } else {
    co_return f();
  }
}

template <class F>
auto as_task(F&& f) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  if constexpr (IsTask<R>::value) {
    return own_and_call(std::decay_t<F>(std::forward<F>(f)));
  } else {
    return call_as_task(std::decay_t<F>(std::forward<F>(f)));
  }
}

std::shared_ptr<Scheduler> main_thread_scheduler(std::shared_ptr<PlatformDispatcher> dispatcher, Priority priority);
std::shared_ptr<Scheduler> pool_scheduler(std::shared_ptr<PlatformDispatcher> dispatcher, Priority priority);

// Completes when the dispatcher's timer fires.
Task<void> timer_task(const std::shared_ptr<PlatformDispatcher>& dispatcher, std::chrono::nanoseconds delay);

}  // namespace detail

class ForegroundExecutor {
 public:
  ForegroundExecutor() = default;
  explicit ForegroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}

  // `work` is a lazy Task or a callable answering a Task (or a plain value).
  template <class W>
  auto spawn(W&& work, Priority priority = Priority::medium) const {
    return start(std::forward<W>(work), detail::main_thread_scheduler(dispatcher_, priority));
  }

  // A fire-and-forget step on the UI thread.
  void dispatch(Runnable runnable, Priority priority = Priority::medium) const {
    dispatcher_->dispatch_on_main_thread(std::move(runnable), priority);
  }

  Task<void> timer(std::chrono::nanoseconds delay) const { return detail::timer_task(dispatcher_, delay); }
  bool is_main_thread() const { return dispatcher_->is_main_thread(); }
  const std::shared_ptr<PlatformDispatcher>& dispatcher() const { return dispatcher_; }

 private:
  template <class T>
  static Task<T> start(Task<T> task, std::shared_ptr<detail::Scheduler> s) {
    return std::move(task).spawn_on(std::move(s));
  }
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>&>
  static auto start(F&& f, std::shared_ptr<detail::Scheduler> s) {
    return detail::as_task(std::forward<F>(f)).spawn_on(std::move(s));
  }

  std::shared_ptr<PlatformDispatcher> dispatcher_;
};

class BackgroundExecutor {
 public:
  BackgroundExecutor() = default;
  explicit BackgroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}

  // A job (plain callable: one step on a pool thread) or a task (each step on some pool thread).
  template <class W>
  auto spawn(W&& work) const {
    return spawn_with_priority(Priority::medium, std::forward<W>(work));
  }

  template <class W>
  auto spawn_with_priority(Priority priority, W&& work) const {
    auto s = detail::pool_scheduler(dispatcher_, priority == Priority::realtime ? Priority::high : priority);
    if constexpr (detail::IsTask<std::decay_t<W>>::value) {
      return std::move(work).spawn_on(std::move(s));
    } else {
      return detail::as_task(std::forward<W>(work)).spawn_on(std::move(s));
    }
  }

  Task<void> timer(std::chrono::nanoseconds delay) const { return detail::timer_task(dispatcher_, delay); }
  const std::shared_ptr<PlatformDispatcher>& dispatcher() const { return dispatcher_; }

 private:
  std::shared_ptr<PlatformDispatcher> dispatcher_;
};

// Drives `task` on the calling thread until it completes or `timeout` passes; answers whether it
// completed. Anything the task awaits must complete elsewhere (pool, timers): the UI thread's own
// queue is not drained here.
bool block_with_timeout(Task<void> task, std::chrono::nanoseconds timeout);
// The same for several tasks that run side by side; answers whether all completed.
bool block_with_timeout(std::vector<Task<void>> tasks, std::chrono::nanoseconds timeout);

}  // namespace vexa

// Schedulers of the executors, timers and the blocking loop.
#include "vexa/executor.h"

#include <condition_variable>
#include <algorithm>
#include <deque>

namespace vexa::detail {

namespace {

class MainThreadScheduler final : public Scheduler {
 public:
  MainThreadScheduler(std::shared_ptr<PlatformDispatcher> d, Priority p) : dispatcher_(std::move(d)), priority_(p) {}
  // Each step goes to the UI thread's queue at the priority fixed when the scheduler was made.
  void schedule(Runnable step) override { dispatcher_->dispatch_on_main_thread(std::move(step), priority_); }

 private:
  std::shared_ptr<PlatformDispatcher> dispatcher_;
  Priority priority_;
};

class PoolScheduler final : public Scheduler {
 public:
  PoolScheduler(std::shared_ptr<PlatformDispatcher> d, Priority p) : dispatcher_(std::move(d)), priority_(p) {}
  // Each step goes to the thread pool at the fixed priority, so successive steps of one task may
  // run on different threads.
  void schedule(Runnable step) override { dispatcher_->dispatch(std::move(step), priority_); }

 private:
  std::shared_ptr<PlatformDispatcher> dispatcher_;
  Priority priority_;
};

// Steps of a task driven by `block_with_timeout` on the blocked thread.
class LocalScheduler final : public Scheduler {
 public:
  void schedule(Runnable step) override {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    ready_.notify_one();
  }

  void clear() {
    std::deque<Runnable> dropped;
    std::lock_guard lock(mutex_);
    // The dropped steps are destroyed after the lock is released (the guard is declared later), so
    // a step whose destruction schedules again does not deadlock on the mutex.
    dropped.swap(steps_);
  }

  // Runs steps until `done()` or the deadline; answers done().
  template <class Done>
  bool run_until(Done done, std::chrono::steady_clock::time_point deadline) {
    while (true) {
      Runnable step;
      {
        std::unique_lock lock(mutex_);
        if (steps_.empty()) {
          // `done()` runs unlocked so pool threads can queue steps meanwhile; the wait's predicate
          // then catches steps pushed before the lock is retaken. A timeout with nothing queued
          // answers `done()` once more.
          lock.unlock();
          if (done()) return true;
          lock.lock();
          if (!ready_.wait_until(lock, deadline, [&] { return !steps_.empty(); })) return done();
        }
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      // The step runs outside the lock, since running it may schedule further steps here.
      step.run();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Runnable> steps_;
};

struct TimerState {
  std::mutex mutex;
  bool fired = false;
  Waker waker;
};

struct TimerAwaiter {
  std::shared_ptr<TimerState> state;
  bool await_ready() {
    std::lock_guard lock(state->mutex);
    return state->fired;
  }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    // The waker is taken before locking; if the timer fired after `await_ready`, returning false
    // resumes at once instead of storing a waker nothing will wake.
    Waker w = suspend_point(h);
    std::lock_guard lock(state->mutex);
    if (state->fired) return false;
    state->waker = std::move(w);
    return true;
  }
  void await_resume() {}
};

// The awaiter is a named local: g++ 12 destroys brace-initialised temporaries of a co_await
// operand twice.
Task<void> wait_for_timer(std::shared_ptr<TimerState> state) {
  TimerAwaiter awaiter{std::move(state)};
  co_await awaiter;
}

}  // namespace

std::shared_ptr<Scheduler> main_thread_scheduler(std::shared_ptr<PlatformDispatcher> dispatcher, Priority priority) {
  return std::make_shared<MainThreadScheduler>(std::move(dispatcher), priority);
}

std::shared_ptr<Scheduler> pool_scheduler(std::shared_ptr<PlatformDispatcher> dispatcher, Priority priority) {
  return std::make_shared<PoolScheduler>(std::move(dispatcher), priority);
}

Task<void> timer_task(const std::shared_ptr<PlatformDispatcher>& dispatcher, std::chrono::nanoseconds delay) {
  auto state = std::make_shared<TimerState>();
  // The delay is counted from this call, not from when the returned task is first awaited. The
  // waker is taken under the lock and woken outside it.
  dispatcher->dispatch_after(delay, [state] {
    Waker w;
    {
      std::lock_guard lock(state->mutex);
      state->fired = true;
      w = std::move(state->waker);
    }
    w.wake();
  });
  return wait_for_timer(std::move(state));
}

}  // namespace vexa::detail

namespace vexa {

bool block_with_timeout(Task<void> task, std::chrono::nanoseconds timeout) {
  std::vector<Task<void>> tasks;
  tasks.push_back(std::move(task));
  return block_with_timeout(std::move(tasks), timeout);
}

bool block_with_timeout(std::vector<Task<void>> tasks, std::chrono::nanoseconds timeout) {
  auto scheduler = std::make_shared<detail::LocalScheduler>();
  // One deadline covers every task together, not each task separately.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<Task<void>> running;
  // Spawned on the local scheduler, the tasks' steps queue there and run only inside `run_until`
  // on this thread.
  for (auto& t : tasks) running.push_back(std::move(t).spawn_on(scheduler));
  bool done = scheduler->run_until(
      [&] { return std::all_of(running.begin(), running.end(), [](const Task<void>& t) { return t.is_ready(); }); },
      deadline);
  running.clear();  // cancels what is still running
  // Steps still queued are dropped only after the tasks they belong to have been released.
  scheduler->clear();
  return done;
}

}  // namespace vexa

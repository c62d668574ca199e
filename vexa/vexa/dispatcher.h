// The dispatcher interface the platform implements (thread pool, timers, the UI thread's queue)
// and the framework's main-thread queue that it drains: a priority queue with one sender side for
// every thread and one receiver on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vexa {

// ---- types ----------------------------------------------------------------------------------------

// Background and main-thread priorities. Real-time work never goes through the queues: it gets a
// thread of its own (`spawn_realtime`).
enum class Priority : uint8_t { realtime = 0, high = 1, medium = 2, low = 3 };

// A unit of work; running it consumes it.
class Runnable {
 public:
  Runnable() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Runnable> && std::is_invocable_v<F&>)
  Runnable(F&& f) : fn_(std::forward<F>(f)) {}

  void run() {
    auto fn = std::move(fn_);
    fn_ = nullptr;
    if (fn) fn();
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }

 private:
  std::move_only_function<void()> fn_;
};

// Raising the system timer resolution lasts as long as the guard.
class TimerResolutionGuard {
 public:
  TimerResolutionGuard() = default;
  explicit TimerResolutionGuard(std::move_only_function<void()> release) : release_(std::move(release)) {}
  TimerResolutionGuard(TimerResolutionGuard&&) = default;
  TimerResolutionGuard& operator=(TimerResolutionGuard&& o) noexcept {
    if (this != &o) {
      reset();
      release_ = std::move(o.release_);
    }
    return *this;
  }
  ~TimerResolutionGuard() { reset(); }
  void reset() {
    if (release_) std::exchange(release_, nullptr)();
  }

 private:
  std::move_only_function<void()> release_;
};

// ---- the platform's dispatcher --------------------------------------------------------------------

class PlatformDispatcher {
 public:
  virtual ~PlatformDispatcher() = default;

  virtual bool is_main_thread() const = 0;
  // On the thread pool. Priority realtime is a programming error here.
  virtual void dispatch(Runnable runnable, Priority priority) = 0;
  // Onto the UI thread's queue, waking the UI thread when it is not already awake.
  virtual void dispatch_on_main_thread(Runnable runnable, Priority priority) = 0;
  virtual void dispatch_on_main_thread_fixed_priority(Runnable runnable) {
    dispatch_on_main_thread(std::move(runnable), Priority::low);
  }
  // On a pool thread once `delay` has passed.
  virtual void dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) = 0;
  // On a new time-critical thread of its own, never joined.
  virtual void spawn_realtime(Runnable runnable) = 0;
  // Answers nothing: no platform the framework runs on has anything to report through it.
  virtual void empty_answer() const {}
  virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
  virtual TimerResolutionGuard increase_timer_resolution() { return {}; }
};

// ---- the main-thread queue ------------------------------------------------------------------------

namespace detail {
struct MainQueueState;
}

// Every N picks of a higher list while a lower one waits, the oldest lower entry gets its turn, so
// low-priority work cannot starve behind a steady stream of high-priority work.
inline constexpr uint32_t main_queue_starvation_limit = 32;

class MainThreadSender {
 public:
  MainThreadSender() = default;
  explicit MainThreadSender(std::shared_ptr<detail::MainQueueState> state) : state_(std::move(state)) {}
  // False when the receiver is gone (the runnable is dropped) or the priority is realtime.
  bool send(Runnable runnable, Priority priority) const;

 private:
  std::shared_ptr<detail::MainQueueState> state_;
};

class MainThreadReceiver {
 public:
  MainThreadReceiver() = default;
  explicit MainThreadReceiver(std::shared_ptr<detail::MainQueueState> state);
  MainThreadReceiver(MainThreadReceiver&&) = default;
  MainThreadReceiver& operator=(MainThreadReceiver&&) = default;
  ~MainThreadReceiver();
  // A second receiver on the same queue (a window drains it in its modal loop).
  MainThreadReceiver clone() const { return MainThreadReceiver(state_); }

  // Highest priority first (see the starvation limit), first in, first out within a priority.
  std::optional<Runnable> try_pop() const;
  bool is_empty() const;

 private:
  std::shared_ptr<detail::MainQueueState> state_;
};

std::pair<MainThreadSender, MainThreadReceiver> make_main_thread_queue();

}  // namespace vexa

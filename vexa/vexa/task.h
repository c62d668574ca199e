// `Task<T>`: the framework's coroutine type. A task made by calling a coroutine is lazy; awaiting it
// runs it inline. A task handed to an executor (`spawn`) runs on that executor's thread(s); awaiting
// it from another task resumes the awaiting task on its own executor. Dropping a spawned task that
// has not been detached cancels it: a suspended coroutine is destroyed, a running one finishes its
// step and is destroyed then, and its result is dropped.
#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "vexa/dispatcher.h"

namespace vexa {

template <class T>
class Task;

namespace detail {

// Where the steps of a spawned task run (the UI thread, the pool, a blocking loop).
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void schedule(Runnable step) = 0;
};

struct PromiseBase;
class TaskCore;

}  // namespace detail

// Wakes a suspended task for one suspension point; a waker kept past that point does nothing, so
// stale or duplicate wake-ups never resume a task in the middle of a different await.
class Waker {
 public:
  Waker() = default;
  Waker(std::shared_ptr<detail::TaskCore> core, uint64_t epoch) : core_(std::move(core)), epoch_(epoch) {}
  void wake() const;
  explicit operator bool() const { return static_cast<bool>(core_); }

 private:
  std::shared_ptr<detail::TaskCore> core_;
  uint64_t epoch_ = 0;
};

namespace detail {

class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  TaskCore(std::coroutine_handle<> root, PromiseBase* promise, std::shared_ptr<Scheduler> scheduler)
      : root_(root), promise_(promise), resume_point_(root), scheduler_(std::move(scheduler)) {}
  ~TaskCore();

  void start();
  void wake(uint64_t epoch);
  // Called by an awaiter of this task's coroutine as it suspends at `h`.
  Waker suspend_at(std::coroutine_handle<> h);
  void cancel();
  void detach();
  // Registers `waiter` for completion; false when the task is already done.
  bool await_completion(Waker waiter);
  void forget_waiter();
  bool is_done();
  PromiseBase* promise() { return promise_; }

 private:
  enum class State : uint8_t { idle, scheduled, running, done };
  void schedule_step();
  void run_step();

  std::mutex mutex_;
  State state_ = State::idle;
  bool cancelled_ = false;
  bool detached_ = false;
  uint64_t epoch_ = 0;
  std::optional<uint64_t> woken_epoch_;
  std::coroutine_handle<> root_;
  PromiseBase* promise_;
  std::coroutine_handle<> resume_point_;
  std::shared_ptr<Scheduler> scheduler_;
  Waker waiter_;
};

struct PromiseBase {
  TaskCore* core = nullptr;  // the spawned task this coroutine runs in (inherited by lazy children)
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;

  std::suspend_always initial_suspend() noexcept { return {}; }
  auto final_suspend() noexcept {
    struct Final {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> h) noexcept {
        (void)h;
        return next ? next : std::noop_coroutine();
      }
      void await_resume() noexcept {}
      std::coroutine_handle<> next;
    };
    return Final{continuation};
  }
  void unhandled_exception() { exception = std::current_exception(); }
  void rethrow_if_failed() {
    if (exception) std::rethrow_exception(std::exchange(exception, nullptr));
  }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  template <class U = T>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    rethrow_if_failed();
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
  void take() { rethrow_if_failed(); }
};

// For awaiters: the task that the awaiting coroutine `h` belongs to, marked as suspended at `h`.
template <class P>
Waker suspend_point(std::coroutine_handle<P> h) {
  static_assert(std::is_base_of_v<PromiseBase, P>, "vexa awaitables can only be awaited inside a vexa Task");
  return h.promise().core->suspend_at(h);
}

std::shared_ptr<TaskCore> start_task(std::coroutine_handle<> root, PromiseBase* promise,
                                     std::shared_ptr<Scheduler> scheduler);

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : lazy_(h) {}
  Task(Task&& o) noexcept : lazy_(std::exchange(o.lazy_, {})), core_(std::move(o.core_)) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      lazy_ = std::exchange(o.lazy_, {});
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~Task() { reset(); }

  // A task that is already complete.
  template <class U = T>
    requires(!std::is_void_v<U>)
  static Task ready(U value) {
    co_return value;
  }

  // Lets a spawned task run to its end without anybody holding it.
  void detach() && {
    if (core_) std::exchange(core_, nullptr)->detach();
  }

  bool is_spawned() const { return static_cast<bool>(core_); }
  bool valid() const { return lazy_ || core_; }
  // A spawned task that has finished (its result can be taken).
  bool is_ready() const { return core_ && core_->is_done(); }

  // The result of a finished spawned task (tests and synchronous callers); none while it runs.
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> try_take() {
    if (!is_ready()) return std::nullopt;
    auto& p = *static_cast<promise_type*>(core_->promise());
    if constexpr (std::is_void_v<T>) {
      p.take();
      return std::monostate{};
    } else {
      return p.take();
    }
  }

  // Hands the lazy coroutine to a scheduler (used by the executors).
  Task spawn_on(std::shared_ptr<detail::Scheduler> scheduler) && {
    Handle h = std::exchange(lazy_, {});
    Task t;
    if (h) t.core_ = detail::start_task(h, &h.promise(), std::move(scheduler));
    return t;
  }

  // For `first_of`: true when done, else `waker` is registered for the completion.
  bool poll_ready(const Waker& waker) { return !core_ || !core_->await_completion(waker); }

  struct Awaiter {
    Task& task;
    bool await_ready() const noexcept { return !task.lazy_ && !task.core_; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) {
      if (task.lazy_) {
        auto& child = task.lazy_.promise();
        child.core = parent.promise().core;
        child.continuation = parent;
        return task.lazy_;
      }
      Waker w = detail::suspend_point(parent);
      if (task.core_->await_completion(std::move(w))) return std::noop_coroutine();
      return parent;  // already done: continue at once
    }
    T await_resume() {
      if (task.lazy_) return task.lazy_.promise().take();
      if (!task.core_) {
        if constexpr (!std::is_void_v<T>) std::terminate();  // awaiting an empty task
        else return;
      }
      return static_cast<promise_type*>(task.core_->promise())->take();
    }
  };

  Awaiter operator co_await() && noexcept { return Awaiter{*this}; }

 private:
  void reset() {
    if (lazy_) std::exchange(lazy_, {}).destroy();
    if (core_) std::exchange(core_, nullptr)->cancel();
  }

  Handle lazy_;
  std::shared_ptr<detail::TaskCore> core_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace detail

}  // namespace vexa

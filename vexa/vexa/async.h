// Small async pieces for tasks: a one-shot channel whose sender can see that the receiver is gone,
// a multi-producer channel, a first-in-first-out awaitable mutex, `first_of`, which waits for
// the first of two events and checks them in order, and `when_ready` for one.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "vexa/task.h"

namespace vexa {

// ---- one-shot channel -----------------------------------------------------------------------------

namespace oneshot {

namespace detail {
template <class T>
struct State {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  Waker receiver_waker;
  Waker cancel_waker;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  Sender(Sender&&) = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // False (and the value is dropped) when the receiver is gone or a value was already sent.
  bool send(T value) {
    if (!state_) return false;
    Waker w;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive || state_->value) return false;
      state_->value.emplace(std::move(value));
      w = std::move(state_->receiver_waker);
    }
    w.wake();
    return true;
  }

  // The receiver has been dropped: nobody waits for the value any more.
  bool is_canceled() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // For `first_of`: true once the receiver is gone, else registers `waker` for that moment.
  bool poll_ready(const Waker& waker) {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return true;
    state_->cancel_waker = waker;
    return false;
  }

  // Completes when the receiver is dropped.
  auto cancellation() { return PollAwaiter<Sender>{this}; }

  template <class P>
  struct PollAwaiter;

 private:
  void close() {
    if (!state_) return;
    Waker w;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      w = std::move(state_->receiver_waker);
    }
    w.wake();
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The value, or none when the sender went away without sending.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->value, std::nullopt);
  }

  // For `first_of`: a value is there or the sender is gone.
  bool poll_ready(const Waker& waker) {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    if (state_->value || !state_->sender_alive) return true;
    state_->receiver_waker = waker;
    return false;
  }

  struct Awaiter {
    Receiver& r;
    bool await_ready() { return !r.state_; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      return !r.poll_ready(vexa::detail::suspend_point(h));
    }
    std::optional<T> await_resume() { return r.try_recv(); }
  };

  // co_await answers the value, or none when the sender was dropped without sending.
  Awaiter operator co_await() { return Awaiter{*this}; }

 private:
  void close() {
    if (!state_) return;
    Waker w;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      w = std::move(state_->cancel_waker);
    }
    w.wake();
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
template <class P>
struct Sender<T>::PollAwaiter {
  P* p;
  bool await_ready() { return false; }
  template <class Q>
  bool await_suspend(std::coroutine_handle<Q> h) {
    return !p->poll_ready(vexa::detail::suspend_point(h));
  }
  void await_resume() {}
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace oneshot

// ---- multi-producer channel -----------------------------------------------------------------------

namespace mpsc {

namespace detail {
template <class T>
struct State {
  std::mutex mutex;
  std::deque<T> queue;
  size_t senders = 1;
  bool receiver_alive = true;
  Waker waker;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  Sender(const Sender& o) : state_(o.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&&) = default;
  Sender& operator=(Sender o) {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    Waker w;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) w = std::move(state_->waker);
    }
    w.wake();
  }

  // False when the receiver is gone.
  bool send(T value) const {
    if (!state_) return false;
    Waker w;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      w = std::move(state_->waker);
    }
    w.wake();
    return true;
  }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) = default;
  Receiver& operator=(Receiver&&) = default;
  ~Receiver() {
    if (!state_) return;
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
  }

  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T v = std::move(state_->queue.front());
    state_->queue.pop_front();
    return v;
  }

  bool poll_ready(const Waker& waker) {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty() || state_->senders == 0) return true;
    state_->waker = waker;
    return false;
  }

  struct RecvAwaiter {
    Receiver& r;
    bool await_ready() { return !r.state_; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      return !r.poll_ready(vexa::detail::suspend_point(h));
    }
    std::optional<T> await_resume() { return r.try_recv(); }
  };

  // The next value in sending order, or none once every sender is gone and the queue is empty.
  RecvAwaiter recv() { return RecvAwaiter{*this}; }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace mpsc

// ---- awaitable mutex ------------------------------------------------------------------------------

// Guards nothing by itself; holding its guard means "my turn". Each release hands the lock to the
// longest waiting task, one at a time.
class AsyncMutex {
  struct Waiter {
    Waker waker;
    bool granted = false;
    bool gone = false;
  };
  struct State {
    std::mutex mutex;
    bool locked = false;
    std::deque<std::shared_ptr<Waiter>> waiters;
  };

 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Guard(Guard&&) = default;
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (auto s = std::exchange(state_, nullptr)) AsyncMutex::unlock(*s);
    }
    explicit operator bool() const { return static_cast<bool>(state_); }

   private:
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}

  std::optional<Guard> try_lock() {
    std::lock_guard lock(state_->mutex);
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return Guard(state_);
  }

  bool is_locked() const {
    std::lock_guard lock(state_->mutex);
    return state_->locked;
  }

  struct Awaiter {
    std::shared_ptr<State> state;
    std::shared_ptr<Waiter> waiter;
    bool taken = false;
    bool held = false;  // won through poll_ready, not yet handed out by take()
    bool await_ready() {
      std::lock_guard lock(state->mutex);
      if (state->locked) return false;
      state->locked = true;
      taken = true;
      return true;
    }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      Waker w = vexa::detail::suspend_point(h);
      std::lock_guard lock(state->mutex);
      if (!state->locked) {
        state->locked = true;
        taken = true;
        return false;
      }
      waiter = std::make_shared<Waiter>();
      waiter->waker = std::move(w);
      state->waiters.push_back(waiter);
      return true;
    }
    Guard await_resume() {
      taken = true;
      return Guard(state);
    }
    // For `first_of`: true once the lock is ours (then `take()` hands out the guard), else `waker`
    // is woken when it is granted.
    bool poll_ready(const Waker& waker) {
      std::lock_guard lock(state->mutex);
      if (held || taken) return true;
      if (waiter) {
        if (waiter->granted) return held = true;
        waiter->waker = waker;
        return false;
      }
      if (!state->locked) {
        state->locked = true;
        return held = true;
      }
      waiter = std::make_shared<Waiter>();
      waiter->waker = waker;
      state->waiters.push_back(waiter);
      return false;
    }
    Guard take() {
      held = false;
      taken = true;
      return Guard(state);
    }
    Awaiter(std::shared_ptr<State> s) : state(std::move(s)) {}
    Awaiter(Awaiter&&) = default;
    ~Awaiter() {
      // A waiting task that was cancelled: leave the line, or pass on a turn it was given.
      if (!state || taken) return;
      if (held) {
        AsyncMutex::unlock(*state);
        return;
      }
      if (!waiter) return;
      bool pass_on = false;
      {
        std::lock_guard lock(state->mutex);
        waiter->gone = true;
        pass_on = waiter->granted;
      }
      if (pass_on) AsyncMutex::unlock(*state);
    }
  };

  // co_await answers a Guard.
  Awaiter lock() { return Awaiter(state_); }

 private:
  static void unlock(State& s) {
    Waker w;
    {
      std::lock_guard lock(s.mutex);
      while (!s.waiters.empty() && s.waiters.front()->gone) s.waiters.pop_front();
      if (s.waiters.empty()) {
        s.locked = false;
        return;
      }
      auto next = std::move(s.waiters.front());
      s.waiters.pop_front();
      next->granted = true;  // stays locked: ownership moves to `next`
      w = std::move(next->waker);
    }
    w.wake();
  }

  std::shared_ptr<State> state_;
};

// ---- first of two ---------------------------------------------------------------------------------

// Waits until `a` or `b` is ready (each has `poll_ready(Waker)`), checking `a` first each time;
// answers 0 for `a`, 1 for `b`. Neither is consumed.
template <class A, class B>
struct FirstOfAwaiter {
  A& a;
  B& b;
  int winner = -1;
  bool await_ready() { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) {
    Waker w = vexa::detail::suspend_point(h);
    if (a.poll_ready(w)) {
      winner = 0;
      return h;
    }
    if (b.poll_ready(w)) {
      winner = 1;
      return h;
    }
    return std::noop_coroutine();
  }
  int await_resume() {
    if (winner >= 0) return winner;
    Waker none;
    return a.poll_ready(none) ? 0 : 1;
  }
};

template <class A, class B>
FirstOfAwaiter<A, B> first_of(A& a, B& b) {
  return FirstOfAwaiter<A, B>{a, b};
}

// Waits until `a` is ready (it has `poll_ready(Waker)`) and answers nothing; the caller then takes
// the value itself (`try_recv`), so no value is a temporary of the co_await expression, which g++
// 12 may destroy twice.
template <class A>
struct ReadyAwaiter {
  A& a;
  bool await_ready() { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    return !a.poll_ready(vexa::detail::suspend_point(h));
  }
  void await_resume() {}
};

template <class A>
ReadyAwaiter<A> when_ready(A& a) {
  return ReadyAwaiter<A>{a};
}

}  // namespace vexa

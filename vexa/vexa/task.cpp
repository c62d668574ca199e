// The state machine of a spawned task: idle (suspended), scheduled, running, done.
#include "vexa/task.h"

#include <exception>

#include "vexa/log.h"

namespace vexa {

// A default-constructed waker has no core and does nothing. A waker with a core hands its epoch
// on, and the core ignores it unless that epoch is still the current suspension point.
void Waker::wake() const {
  if (core_) core_->wake(epoch_);
}

namespace detail {

namespace {

// Takes the exception out with exchange and so leaves it null, so a later call for the same
// promise logs nothing. Exceptions derived from std::exception are logged with their message, and
// any other kind with a generic line.
void log_failure(PromiseBase* promise) {
  if (!promise || !promise->exception) return;
  try {
    std::rethrow_exception(std::exchange(promise->exception, nullptr));
  } catch (const std::exception& e) {
    log::error(log::executor_target, "a detached task failed: {}", e.what());
  } catch (...) {
    log::error(log::executor_target, "a detached task failed with an unknown exception");
  }
}

}  // namespace

// The promise gets the raw core pointer before the first step is scheduled, because awaiters
// inside that first step reach the core through it. The Task keeps the returned shared pointer,
// and each scheduled step and waker holds its own.
std::shared_ptr<TaskCore> start_task(std::coroutine_handle<> root, PromiseBase* promise,
                                     std::shared_ptr<Scheduler> scheduler) {
  auto core = std::make_shared<TaskCore>(root, promise, std::move(scheduler));
  promise->core = core.get();
  core->start();
  return core;
}

TaskCore::~TaskCore() {
  // Nobody can resume it any more (no handle, no waker, no scheduled step): free the frame.
  if (root_) root_.destroy();
}

// The state becomes scheduled under the lock before the step is queued. A wake arriving before the
// step runs then finds a non-idle state and queues nothing more.
void TaskCore::start() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::scheduled;
  }
  schedule_step();
}

// The step lambda holds a strong reference, so the core, and with it the frame, outlives the step
// even if every Task handle is dropped meanwhile.
void TaskCore::schedule_step() {
  scheduler_->schedule([self = shared_from_this()] { self->run_step(); });
}

// Each suspension raises the epoch, and wakers from earlier points are then refused by wake. For
// example, if this suspension makes the epoch 3, a leftover waker of epoch 2 returns early.
Waker TaskCore::suspend_at(std::coroutine_handle<> h) {
  std::lock_guard lock(mutex_);
  resume_point_ = h;
  return Waker(shared_from_this(), ++epoch_);
}

void TaskCore::wake(uint64_t epoch) {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || state_ == State::done || epoch != epoch_) return;
    // A wake can arrive from another thread while the coroutine is still inside its step. It is
    // only recorded here, and run_step reschedules after resume returns. A scheduled task already
    // has a step queued.
    if (state_ == State::running) {
      woken_epoch_ = epoch;
      return;
    }
    if (state_ != State::idle) return;
    state_ = State::scheduled;
  }
  schedule_step();
}

// The coroutine is resumed outside the lock, because during its step it calls suspend_at and other
// members that lock the same mutex.
void TaskCore::run_step() {
  std::coroutine_handle<> resume;
  std::coroutine_handle<> doomed;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::done) return;
    if (cancelled_) {
      state_ = State::done;
      doomed = std::exchange(root_, {});
    } else {
      state_ = State::running;
      // Drops a wake recorded during an earlier step, so only wakes for the coroutine's next
      // suspension count.
      woken_epoch_.reset();
      resume = resume_point_;
    }
  }
  if (doomed) {
    doomed.destroy();
    return;
  }

  resume.resume();

  Waker waiter;
  bool reschedule = false;
  {
    std::lock_guard lock(mutex_);
    // The coroutine is at its final suspend. The frame is kept so a handle can still take the
    // result, and it is freed now only when nobody will, that is, when the task is cancelled or
    // detached.
    if (root_.done()) {
      state_ = State::done;
      waiter = std::move(waiter_);
      if (cancelled_ || detached_) {
        if (detached_ && !cancelled_) log_failure(promise_);
        doomed = std::exchange(root_, {});
      }
    } else if (cancelled_) {
      state_ = State::done;
      doomed = std::exchange(root_, {});
    } else if (woken_epoch_ && *woken_epoch_ == epoch_) {
      state_ = State::scheduled;
      reschedule = true;
    } else {
      state_ = State::idle;
    }
  }
  // Frame destruction and waking the waiter happen after the lock is released. Waking another task
  // locks that task's own mutex and may queue its step.
  if (doomed) doomed.destroy();
  if (reschedule) schedule_step();
  waiter.wake();
}

// Only an idle or finished task loses its frame here. A scheduled or running task is left to
// run_step, which sees cancelled_ and destroys the frame. The waiter is dropped without being
// woken.
void TaskCore::cancel() {
  std::coroutine_handle<> doomed;
  Waker waiter;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    waiter = std::move(waiter_);
    if (state_ == State::idle || state_ == State::done) {
      state_ = State::done;
      doomed = std::exchange(root_, {});
    }
  }
  if (doomed) doomed.destroy();
}

// A task that is already done has its failure logged and its frame freed here. Otherwise run_step
// does both when the coroutine finishes.
void TaskCore::detach() {
  std::coroutine_handle<> doomed;
  {
    std::lock_guard lock(mutex_);
    detached_ = true;
    if (state_ == State::done) {
      log_failure(promise_);
      doomed = std::exchange(root_, {});
    }
  }
  if (doomed) doomed.destroy();
}

// Returns false only for a task that finished without being cancelled. In every other case the
// waiter is stored, replacing any earlier one, so a task has at most one waiter.
bool TaskCore::await_completion(Waker waiter) {
  std::lock_guard lock(mutex_);
  if (state_ == State::done && !cancelled_) return false;
  waiter_ = std::move(waiter);
  return true;
}

void TaskCore::forget_waiter() {
  std::lock_guard lock(mutex_);
  waiter_ = Waker();
}

// It also requires the frame to still exist. A finished task whose frame was destroyed, after a
// detach or a cancel, reports not done.
bool TaskCore::is_done() {
  std::lock_guard lock(mutex_);
  return state_ == State::done && !cancelled_ && root_;
}

}  // namespace detail
}  // namespace vexa

// The test dispatcher.
#include "vexa/headless/test_dispatcher.h"

#include <cstdlib>

namespace vexa::headless {

// The constructing thread becomes the main thread, and the virtual clock starts at the zero time
// point. Threaded mode starts at least one worker even when zero are asked for, plus one timer
// thread.
TestDispatcher::TestDispatcher(Mode mode, size_t worker_threads)
    : mode_(mode), main_thread_(std::this_thread::get_id()), virtual_now_(std::chrono::steady_clock::time_point{}) {
  auto [tx, rx] = make_main_thread_queue();
  sender_ = std::move(tx);
  receiver_ = std::move(rx);
  if (mode_ == Mode::threaded) {
    for (size_t i = 0; i < std::max<size_t>(1, worker_threads); ++i) workers_.emplace_back([this] { worker_loop(); });
    timer_thread_ = std::thread([this] { timer_loop(); });
  }
}

TestDispatcher::~TestDispatcher() {
  {
    // stopping_ is set under the lock so that waiting workers and the timer thread see it when
    // woken; they are then joined.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  timer_wake_.notify_all();
  for (auto& w : workers_) w.join();
  if (timer_thread_.joinable()) timer_thread_.join();
  // Queued work is dropped here; dropping a step cancels nothing on its own, it only frees it.
  std::deque<Runnable> dropped[3];
  std::multimap<std::chrono::steady_clock::time_point, Runnable> dropped_timers;
  {
    // The runnables are swapped out under the lock and destroyed after it is released, when the
    // locals leave scope.
    std::lock_guard lock(mutex_);
    for (int i = 0; i < 3; ++i) dropped[i].swap(background_[i]);
    dropped_timers.swap(timers_);
  }
}

bool TestDispatcher::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void TestDispatcher::dispatch(Runnable runnable, Priority priority) {
  if (priority == Priority::realtime) std::abort();  // real-time work belongs on spawn_realtime
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Work is dropped silently once stopping. The list index is the priority's value less one.
    background_[static_cast<size_t>(priority) - 1].push_back(std::move(runnable));
  }
  work_ready_.notify_one();
  progress_.notify_all();
}

void TestDispatcher::dispatch_on_main_thread(Runnable runnable, Priority priority) {
  {
    std::lock_guard lock(mutex_);
    // Unlike pool work, main-thread work is accepted even while stopping.
    sender_.send(std::move(runnable), priority);
  }
  progress_.notify_all();
}

void TestDispatcher::dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Deterministic example: with the virtual clock at 0, a 10 ms delay is due at 10 ms.
    // advance_clock(5ms) leaves it waiting, and a further 5 ms queues it.
    auto due = (mode_ == Mode::deterministic ? virtual_now_ : std::chrono::steady_clock::now()) +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
    timers_.emplace(due, std::move(runnable));
  }
  timer_wake_.notify_all();
}

// Real-time work gets its own detached thread in both modes, and run_until_parked neither waits
// for it nor counts it.
void TestDispatcher::spawn_realtime(Runnable runnable) { std::thread([r = std::move(runnable)]() mutable { r.run(); }).detach(); }

std::chrono::steady_clock::time_point TestDispatcher::now() const {
  if (mode_ == Mode::threaded) return std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  return virtual_now_;
}

bool TestDispatcher::run_one_main() {
  auto r = receiver_.try_pop();
  if (!r) return false;
  r->run();
  return true;
}

bool TestDispatcher::run_one_background() {
  Runnable r;
  {
    std::lock_guard lock(mutex_);
    for (auto& list : background_) {
      if (!list.empty()) {
        r = std::move(list.front());
        list.pop_front();
        break;
      }
    }
  }
  // The runnable runs outside the lock, so it can dispatch more work.
  if (!r) return false;
  r.run();
  return true;
}

bool TestDispatcher::tick() {
  if (run_one_main()) return true;
  if (mode_ == Mode::deterministic) return run_one_background();
  return false;
}

void TestDispatcher::run_until_parked() {
  if (mode_ == Mode::deterministic) {
    // Because tick prefers the main queue, main-thread work queued by a pool runnable runs before
    // the next pool item.
    while (tick()) {
    }
    return;
  }
  while (true) {
    if (run_one_main()) continue;
    std::unique_lock lock(mutex_);
    // running_background_ counts runnables that workers have taken but not finished, so queues
    // emptied by a busy worker do not count as idle.
    bool background_idle = running_background_ == 0 && background_[0].empty() && background_[1].empty() &&
                           background_[2].empty();
    if (background_idle && receiver_.is_empty()) return;
    // The wait is bounded at 5 ms, so the check repeats even without a notification.
    progress_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

void TestDispatcher::advance_clock(std::chrono::nanoseconds by) {
  std::vector<Runnable> due;
  {
    std::lock_guard lock(mutex_);
    virtual_now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
    // upper_bound also takes timers due exactly at the new time, and equal due times keep the
    // order they were set in. Nothing runs here; the caller must drain.
    auto end = timers_.upper_bound(virtual_now_);
    for (auto it = timers_.begin(); it != end; ++it) due.push_back(std::move(it->second));
    timers_.erase(timers_.begin(), end);
    // Timers run on pool threads; here they queue as medium-priority pool work, in due order.
    for (auto& r : due) background_[1].push_back(std::move(r));
  }
}

size_t TestDispatcher::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

void TestDispatcher::worker_loop() {
  while (true) {
    Runnable r;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] {
        return stopping_ || !background_[0].empty() || !background_[1].empty() || !background_[2].empty();
      });
      // Stopping wins over queued work: a woken worker exits even if the lists are not empty.
      if (stopping_) return;
      for (auto& list : background_) {
        if (!list.empty()) {
          r = std::move(list.front());
          list.pop_front();
          break;
        }
      }
      // The count is raised in the same locked step that takes the runnable. So run_until_parked
      // never sees the lists empty and the count zero while a runnable is in hand.
      ++running_background_;
    }
    r.run();
    {
      std::lock_guard lock(mutex_);
      --running_background_;
    }
    progress_.notify_all();
  }
}

void TestDispatcher::timer_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      timer_wake_.wait(lock);
      continue;
    }
    auto due = timers_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      // Waits until the earliest due time, then loops to re-check, since an earlier timer may have
      // been added or the wake came early.
      timer_wake_.wait_until(lock, due);
      continue;
    }
    Runnable r = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    // A due timer becomes medium-priority pool work and wakes one worker. The lock is held
    // throughout except while waiting.
    background_[1].push_back(std::move(r));
    work_ready_.notify_one();
  }
}

}  // namespace vexa::headless

// A dispatcher for tests. Deterministic mode runs everything on the test thread: main-thread work
// and "pool" work sit in queues that `run_until_parked()` drains in a fixed order, and timers wait
// on a virtual clock that only `advance_clock()` moves. Threaded mode runs pool work on real worker
// threads and timers on the real clock, while the test thread stays the UI thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "vexa/dispatcher.h"

namespace vexa::headless {

class TestDispatcher final : public PlatformDispatcher {
 public:
  enum class Mode { deterministic, threaded };

  explicit TestDispatcher(Mode mode = Mode::deterministic, size_t worker_threads = 4);
  ~TestDispatcher() override;

  bool is_main_thread() const override;
  void dispatch(Runnable runnable, Priority priority) override;
  void dispatch_on_main_thread(Runnable runnable, Priority priority) override;
  void dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) override;
  void spawn_realtime(Runnable runnable) override;
  std::chrono::steady_clock::time_point now() const override;

  // Runs one queued runnable (main-thread queue first, then pool work by priority); false when
  // nothing is queued. Deterministic mode only for pool work.
  bool tick();
  // Runs until no main-thread work is queued and no pool work is queued or running. Timers that
  // are not yet due do not count.
  void run_until_parked();
  // Deterministic mode: moves the virtual clock and queues every timer that became due.
  void advance_clock(std::chrono::nanoseconds by);
  size_t pending_timers() const;
  Mode mode() const { return mode_; }

  // The UI thread's queue, for a platform that pumps it itself.
  const MainThreadReceiver& main_receiver() const { return receiver_; }

 private:
  struct Timer {
    Runnable runnable;
  };
  void worker_loop();
  void timer_loop();
  bool run_one_main();
  bool run_one_background();

  Mode mode_;
  std::thread::id main_thread_;
  MainThreadSender sender_;
  MainThreadReceiver receiver_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;   // workers wait here
  std::condition_variable progress_;     // the UI thread waits here in threaded mode
  std::condition_variable timer_wake_;
  std::deque<Runnable> background_[3];   // high, medium, low
  size_t running_background_ = 0;
  std::multimap<std::chrono::steady_clock::time_point, Runnable> timers_;
  std::chrono::steady_clock::time_point virtual_now_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::thread timer_thread_;
};

}  // namespace vexa::headless

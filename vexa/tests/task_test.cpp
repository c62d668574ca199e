// Tasks, executors, timers and the async pieces, on the deterministic test dispatcher (and once on
// real worker threads).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vexa/async.h"
#include "vexa/executor.h"
#include "vexa/headless/test_dispatcher.h"

namespace vexa {
namespace {

using headless::TestDispatcher;
using namespace std::chrono_literals;

// Both executors share one test dispatcher, so queued work runs only when a test calls
// run_until_parked and timers fire only when advance_clock moves past them.
struct Fixture : ::testing::Test {
  std::shared_ptr<TestDispatcher> dispatcher = std::make_shared<TestDispatcher>();
  ForegroundExecutor fg{dispatcher};
  BackgroundExecutor bg{dispatcher};
};

using TaskTest = Fixture;

// Awaits a background closure giving a * 10, then adds b: with 4 and 2 that is 40 + 2 = 42.
Task<int> add_later(BackgroundExecutor bg, int a, int b) {
  int x = co_await bg.spawn([a] { return a * 10; });
  co_return x + b;
}

TEST_F(TaskTest, ForegroundAwaitsBackgroundAndResumesOnTheUiThread) {
  std::vector<std::string> log;
  // bg is copied into the lambda so the coroutine's captures hold it.
  auto t = fg.spawn([&, bg = bg]() -> Task<int> {
    log.push_back("start");
    int v = co_await add_later(bg, 4, 2);
    log.push_back(dispatcher->is_main_thread() ? "resumed on ui" : "resumed elsewhere");
    co_return v;
  });
  // spawn only queues the task; nothing runs until the dispatcher does.
  EXPECT_FALSE(t.is_ready());
  dispatcher->run_until_parked();
  ASSERT_TRUE(t.is_ready());
  EXPECT_EQ(*t.try_take(), 42);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "resumed on ui"}));
}

TEST_F(TaskTest, LambdaCapturesOutliveTheSpawnCall) {
  auto text = std::make_shared<std::string>("kept");
  // The lambda's copy of the pointer keeps the string alive after the local is reset, so captures
  // must last as long as the task rather than the spawn call.
  Task<std::string> t = fg.spawn([text]() -> Task<std::string> {
    co_await std::suspend_never{};
    co_return *text + " alive";
  });
  text.reset();
  dispatcher->run_until_parked();
  EXPECT_EQ(*t.try_take(), "kept alive");
}

TEST_F(TaskTest, MainThreadTasksRunInSpawnOrderWithinAPriority) {
  std::vector<int> order;
  // Five tasks at the default priority must run first in, first out.
  for (int i = 0; i < 5; ++i) fg.spawn([&order, i] { order.push_back(i); }).detach();
  dispatcher->run_until_parked();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(TaskTest, PrioritiesOrderQueuedWork) {
  std::vector<std::string> order;
  fg.spawn([&] { order.push_back("ui low"); }, Priority::low).detach();
  fg.spawn([&] { order.push_back("ui medium"); }, Priority::medium).detach();
  fg.spawn([&] { order.push_back("ui high"); }, Priority::high).detach();
  bg.spawn_with_priority(Priority::low, [&] { order.push_back("pool low"); }).detach();
  bg.spawn_with_priority(Priority::high, [&] { order.push_back("pool high"); }).detach();
  bg.spawn([&] { order.push_back("pool medium"); }).detach();
  dispatcher->run_until_parked();
  // All UI work runs before any pool work, and within each, high before medium before low.
  EXPECT_EQ(order, (std::vector<std::string>{"ui high", "ui medium", "ui low", "pool high", "pool medium",
                                             "pool low"}));
}

TEST(MainThreadQueue, LowPriorityIsNotStarvedAndRefusesRealtime) {
  auto [tx, rx] = make_main_thread_queue();
  std::vector<char> order;
  // The main queue refuses realtime priority, reporting it by returning false.
  EXPECT_FALSE(tx.send([] {}, Priority::realtime));
  tx.send([&] { order.push_back('L'); }, Priority::low);
  // One low job, then main_queue_starvation_limit + 5 high ones.
  for (uint32_t i = 0; i < main_queue_starvation_limit + 5; ++i) tx.send([&] { order.push_back('H'); }, Priority::high);
  while (auto r = rx.try_pop()) r->run();
  auto low_at = std::find(order.begin(), order.end(), 'L') - order.begin();
  // The low job runs after exactly main_queue_starvation_limit high ones instead of waiting behind
  // all of them.
  EXPECT_EQ(low_at, main_queue_starvation_limit);
}

TEST(MainThreadQueue, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_main_thread_queue();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send([] {}, Priority::medium));
}

TEST_F(TaskTest, DroppingASuspendedTaskDestroysItsFrameAndSkipsTheRest) {
  auto destroyed = std::make_shared<bool>(false);
  bool after_await = false;
  struct Flag {
    std::shared_ptr<bool> f;
    // Setting the shared flag from the destructor shows when the coroutine frame holding it is
    // destroyed.
    ~Flag() { *f = true; }
  };
  {
    auto t = fg.spawn([&, destroyed]() -> Task<void> {
      Flag local{destroyed};
      co_await fg.timer(10ms);
      after_await = true;
    });
    dispatcher->run_until_parked();  // now suspended on the timer
    // The task is parked on its 10 ms timer, so the frame and its Flag still exist.
    EXPECT_FALSE(*destroyed);
  }
  EXPECT_TRUE(*destroyed);
  // The timer's deadline passes after the task is dropped, yet the rest of its body never runs.
  dispatcher->advance_clock(20ms);
  dispatcher->run_until_parked();
  EXPECT_FALSE(after_await);
}

TEST_F(TaskTest, DroppingBeforeTheFirstStepNeverRunsIt) {
  bool ran = false;
  { auto t = bg.spawn([&] { ran = true; }); }
  dispatcher->run_until_parked();
  EXPECT_FALSE(ran);
}

TEST_F(TaskTest, CancellingAnAwaitingTaskCancelsWhatItAwaits) {
  bool inner_finished = false;
  auto outer = fg.spawn([&]() -> Task<void> {
    co_await fg.spawn([&]() -> Task<void> {
      co_await fg.timer(5ms);
      inner_finished = true;
    });
  });
  dispatcher->run_until_parked();
  // Assigning an empty task drops the outer one, which must also cancel the inner task it was
  // waiting on.
  outer = Task<void>();
  dispatcher->advance_clock(10ms);
  dispatcher->run_until_parked();
  EXPECT_FALSE(inner_finished);
}

TEST_F(TaskTest, DetachedTasksRunToTheEnd) {
  int steps = 0;
  fg.spawn([&]() -> Task<void> {
      ++steps;
      co_await fg.timer(1s);
      ++steps;
    })
      .detach();
  dispatcher->run_until_parked();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(dispatcher->pending_timers(), 1u);
  // The timer fires only once its full second has passed: not at 999 ms, but at 1000 ms.
  dispatcher->advance_clock(999ms);
  dispatcher->run_until_parked();
  EXPECT_EQ(steps, 1);
  dispatcher->advance_clock(1ms);
  dispatcher->run_until_parked();
  EXPECT_EQ(steps, 2);
}

TEST_F(TaskTest, TimersFireInDueOrder) {
  std::vector<int> fired;
  // Spawned in the order 30, 10, 20 but expected to fire in due order once the clock passes all
  // three.
  for (int ms : {30, 10, 20}) {
    fg.spawn([&, ms]() -> Task<void> {
        co_await fg.timer(std::chrono::milliseconds(ms));
        fired.push_back(ms);
      })
        .detach();
  }
  dispatcher->run_until_parked();
  dispatcher->advance_clock(100ms);
  dispatcher->run_until_parked();
  EXPECT_EQ(fired, (std::vector<int>{10, 20, 30}));
}

TEST_F(TaskTest, ExceptionsReachTheAwaiter) {
  auto t = fg.spawn([bg = bg]() -> Task<std::string> {
    try {
      // The exception thrown on the pool is rethrown at the co_await, where the caller can catch
      // it.
      co_await bg.spawn([]() -> int { throw std::runtime_error("disk full"); });
    } catch (const std::runtime_error& e) {
      co_return std::string("caught ") + e.what();
    }
    co_return "nothing";
  });
  dispatcher->run_until_parked();
  EXPECT_EQ(*t.try_take(), "caught disk full");
}

TEST_F(TaskTest, ReadyTaskAwaitsWithoutSuspending) {
  // Awaiting an already-finished task gives its value without the coroutine suspending.
  auto t = fg.spawn([]() -> Task<int> { co_return co_await Task<int>::ready(7); });
  dispatcher->run_until_parked();
  EXPECT_EQ(*t.try_take(), 7);
}

// ---- async pieces ---------------------------------------------------------------------------------

using AsyncTest = Fixture;

TEST_F(AsyncTest, OneshotDeliversOnceAndReportsADroppedSender) {
  auto [tx, rx] = oneshot::channel<int>();
  auto t = fg.spawn([rx = std::move(rx)]() mutable -> Task<std::optional<int>> { co_return co_await rx; });
  // No value has been sent yet, so the receiving task stays parked.
  dispatcher->run_until_parked();
  EXPECT_FALSE(t.is_ready());
  EXPECT_TRUE(tx.send(5));
  // A oneshot delivers only once: a second send returns false.
  EXPECT_FALSE(tx.send(6));
  dispatcher->run_until_parked();
  EXPECT_EQ(*t.try_take(), std::optional<int>(5));

  auto [tx2, rx2] = oneshot::channel<int>();
  auto t2 = fg.spawn([rx = std::move(rx2)]() mutable -> Task<std::optional<int>> { co_return co_await rx; });
  dispatcher->run_until_parked();
  { auto gone = std::move(tx2); }
  dispatcher->run_until_parked();
  EXPECT_EQ(*t2.try_take(), std::nullopt);
}

TEST_F(AsyncTest, OneshotSenderSeesTheReceiverGo) {
  auto [tx, rx] = oneshot::channel<int>();
  auto waiting = fg.spawn([tx = std::move(tx)]() mutable -> Task<bool> {
    // The sender can wait for its receiver to go away; dropping rx wakes it, and is_canceled then
    // reports true.
    co_await tx.cancellation();
    co_return tx.is_canceled();
  });
  dispatcher->run_until_parked();
  EXPECT_FALSE(waiting.is_ready());
  { auto gone = std::move(rx); }
  dispatcher->run_until_parked();
  EXPECT_EQ(waiting.try_take(), std::optional<bool>(true));
}

TEST_F(AsyncTest, MutexWakesOneWaiterPerReleaseInArrivalOrder) {
  AsyncMutex mutex;
  std::vector<std::string> events;
  // The lock is held first, so all three tasks queue behind it.
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder);
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(fg.spawn([&, i]() -> Task<void> {
      // Each waiter keeps the guard across a 1 ms timer; the guard's destruction at the end of the
      // body releases the lock and wakes the next waiter.
      auto guard = co_await mutex.lock();
      events.push_back("in " + std::to_string(i));
      co_await fg.timer(1ms);
      events.push_back("out " + std::to_string(i));
    }));
  }
  dispatcher->run_until_parked();
  EXPECT_TRUE(events.empty());
  holder->release();
  dispatcher->run_until_parked();
  // One release wakes only the first waiter to arrive.
  EXPECT_EQ(events, (std::vector<std::string>{"in 0"}));
  for (int i = 0; i < 3; ++i) {
    // Each 1 ms step lets the current holder finish and hand over to the next, so three steps run
    // all three.
    dispatcher->advance_clock(1ms);
    dispatcher->run_until_parked();
  }
  EXPECT_EQ(events, (std::vector<std::string>{"in 0", "out 0", "in 1", "out 1", "in 2", "out 2"}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST_F(AsyncTest, MutexWaiterThatIsCancelledLeavesTheLine) {
  AsyncMutex mutex;
  auto holder = mutex.try_lock();
  bool second_ran = false;
  auto first = fg.spawn([&]() -> Task<void> { auto g = co_await mutex.lock(); });
  auto second = fg.spawn([&]() -> Task<void> {
    auto g = co_await mutex.lock();
    second_ran = true;
  });
  dispatcher->run_until_parked();
  // Dropping a task that waits for the lock must take it out of the line, so the release goes to
  // the second task.
  first = Task<void>();  // cancelled while waiting
  holder->release();
  dispatcher->run_until_parked();
  EXPECT_TRUE(second_ran);
  EXPECT_FALSE(mutex.is_locked());
}

TEST_F(AsyncTest, MutexLockRacesACancellationInFirstOf) {
  // The lock is polled first; a turn won but never taken is passed on, a waiter that lost leaves.
  struct Case {
    const char* name;
    bool held_before;
    bool cancel_before_release;
    int expected_winner;
  };
  const Case cases[] = {
      {"free lock wins at once", false, false, 0},
      {"released lock wins", true, false, 0},
      {"cancellation while waiting wins", true, true, 1},
  };
  for (const Case& c : cases) {
    AsyncMutex mutex;
    std::optional<AsyncMutex::Guard> holder;
    if (c.held_before) holder = mutex.try_lock();
    auto [tx, rx] = oneshot::channel<int>();
    // The receiver is kept in an optional so a case can drop it, which triggers the sender's
    // cancellation.
    std::optional<oneshot::Receiver<int>> caller(std::move(rx));
    bool had_guard = false;
    auto waiting = fg.spawn([&, tx = std::move(tx)]() mutable -> Task<int> {
      auto lock = mutex.lock();
      int winner = co_await first_of(lock, tx);
      // Winning the race leaves the guard inside the awaiter; take gives it up, and its
      // destruction at the end of the body unlocks the mutex.
      if (winner == 0) had_guard = static_cast<bool>(lock.take());
      co_return winner;
    });
    dispatcher->run_until_parked();
    if (c.cancel_before_release) {
      caller.reset();
      dispatcher->run_until_parked();
    }
    if (holder) holder->release();
    dispatcher->run_until_parked();
    ASSERT_TRUE(waiting.is_ready()) << c.name;
    EXPECT_EQ(*waiting.try_take(), c.expected_winner) << c.name;
    EXPECT_EQ(had_guard, c.expected_winner == 0) << c.name;
    // Whichever side wins, the mutex ends up free: a waiter that lost has left the line.
    EXPECT_FALSE(mutex.is_locked()) << c.name;
  }

  // Granted to a waiter that is then dropped before it takes the guard: the next waiter gets it.
  AsyncMutex mutex;
  auto holder = mutex.try_lock();
  // The awaiter is held outside any task, so it can be dropped after being granted the lock but
  // before its guard is taken.
  std::optional<AsyncMutex::Awaiter> abandoned(mutex.lock());
  auto poller = fg.spawn([&]() -> Task<void> {
    auto [tx, rx] = oneshot::channel<int>();
    co_await first_of(*abandoned, tx);  // first in line behind the holder
  });
  dispatcher->run_until_parked();
  auto next = fg.spawn([&]() -> Task<void> { auto g = co_await mutex.lock(); });
  dispatcher->run_until_parked();
  // next is still waiting behind the holder.
  EXPECT_FALSE(next.is_ready());
  holder->release();
  dispatcher->run_until_parked();
  // The poller's finishing shows the released lock went to the abandoned awaiter.
  ASSERT_TRUE(poller.is_ready());
  abandoned.reset();
  dispatcher->run_until_parked();
  // Dropping the awaiter passes its untaken turn on to next.
  EXPECT_TRUE(next.is_ready());
  EXPECT_FALSE(mutex.is_locked());
}

TEST_F(AsyncTest, FirstOfChecksInOrder) {
  auto [tx_a, rx_a] = oneshot::channel<int>();
  auto [tx_b, rx_b] = oneshot::channel<int>();
  tx_a.send(1);
  tx_b.send(2);
  auto both_ready = fg.spawn([&]() -> Task<int> { co_return co_await first_of(rx_a, rx_b); });
  dispatcher->run_until_parked();
  // With both already sent, the first argument wins: index 0.
  EXPECT_EQ(*both_ready.try_take(), 0);

  auto [tx_c, rx_c] = oneshot::channel<int>();
  auto [tx_d, rx_d] = oneshot::channel<int>();
  auto later = fg.spawn([&]() -> Task<int> { co_return co_await first_of(rx_c, rx_d); });
  dispatcher->run_until_parked();
  tx_d.send(4);
  dispatcher->run_until_parked();
  // Only the second channel has a value, so index 1 wins.
  EXPECT_EQ(*later.try_take(), 1);
  // The losing side's late event must not resume anything.
  tx_c.send(3);
  dispatcher->run_until_parked();
  // The value sent after the race ended stays in its channel, unconsumed, where try_recv can still
  // read it.
  EXPECT_EQ(rx_c.try_recv(), std::optional<int>(3));
}

TEST_F(AsyncTest, MpscKeepsOrderAndEndsWhenAllSendersAreGone) {
  auto [tx, rx] = mpsc::channel<int>();
  auto collected = fg.spawn([rx = std::move(rx)]() mutable -> Task<std::vector<int>> {
    std::vector<int> all;
    while (auto v = co_await rx.recv()) all.push_back(*v);
    co_return all;
  });
  // The copy counts as a second sender; the channel stays open until both are dropped.
  auto tx2 = tx;
  tx.send(1);
  tx2.send(2);
  dispatcher->run_until_parked();
  tx.send(3);
  { auto a = std::move(tx); }
  dispatcher->run_until_parked();
  // tx2 is still alive, so the collector keeps waiting even though the queue is empty.
  EXPECT_FALSE(collected.is_ready());
  { auto b = std::move(tx2); }
  dispatcher->run_until_parked();
  // Values arrive in send order across both senders.
  EXPECT_EQ(*collected.try_take(), (std::vector<int>{1, 2, 3}));
}

TEST(ThreadedDispatcher, ManyBackgroundJobsReturnToTheUiThread) {
  // Threaded mode, here with 4 workers, so pool jobs really run off the main thread.
  auto dispatcher = std::make_shared<TestDispatcher>(TestDispatcher::Mode::threaded, 4);
  ForegroundExecutor fg(dispatcher);
  BackgroundExecutor bg(dispatcher);
  std::atomic<int> off_ui{0};
  auto t = fg.spawn([&]() -> Task<int> {
    int sum = 0;
    std::vector<Task<int>> jobs;
    for (int i = 1; i <= 50; ++i) {
      jobs.push_back(bg.spawn([&, i] {
        if (!dispatcher->is_main_thread()) ++off_ui;
        return i;
      }));
    }
    for (auto& j : jobs) {
      sum += co_await std::move(j);
      // Each await must resume on the UI thread; any other thread ends the task with -1.
      if (!dispatcher->is_main_thread()) co_return -1;
    }
    co_return sum;
  });
  // The jobs' threads may be slow to come round on a busy machine: waited for, within a generous limit.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!t.is_ready() && std::chrono::steady_clock::now() < give_up) {
    // Pump the main-thread queue from this thread until the task finishes or 30 s pass.
    dispatcher->run_until_parked();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(t.is_ready());
  // The jobs return 1 to 50, whose sum is 50 × 51 / 2 = 1275; all 50 ran off the UI thread.
  EXPECT_EQ(*t.try_take(), 1275);
  EXPECT_EQ(off_ui.load(), 50);
}

TEST(BlockWithTimeout, CompletesOrGivesUp) {
  auto dispatcher = std::make_shared<TestDispatcher>(TestDispatcher::Mode::threaded, 2);
  BackgroundExecutor bg(dispatcher);
  bool done = false;
  // The task completes well inside the limit, so the call returns true and done is set.
  EXPECT_TRUE(block_with_timeout(
      [](BackgroundExecutor bg, bool& done) -> Task<void> {
        co_await bg.spawn([] { std::this_thread::sleep_for(5ms); });
        done = true;
      }(bg, done),
      30s));
  EXPECT_TRUE(done);
  // A 10 s timer against a 50 ms limit: the call gives up and returns false.
  EXPECT_FALSE(block_with_timeout([](BackgroundExecutor bg) -> Task<void> { co_await bg.timer(10s); }(bg), 50ms));
}

}  // namespace
}  // namespace vexa

// The main-thread queue.
#include "vexa/dispatcher.h"

#include <array>
#include <deque>
#include <mutex>

namespace vexa {

namespace detail {

// One mutex guards every field. Lists are indexed by priority − 1, so high → 0 and low → 2.
struct MainQueueState {
  std::mutex mutex;
  std::array<std::deque<Runnable>, 3> lists;  // high, medium, low
  std::array<uint32_t, 3> passed_over{};       // picks of higher lists while this one waited
  // Counts the live receivers on this state; send refuses once it reaches zero.
  size_t receivers = 0;
};

}  // namespace detail

bool MainThreadSender::send(Runnable runnable, Priority priority) const {
  // A default-constructed sender has no state and fails here.
  if (!state_ || priority == Priority::realtime) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->receivers == 0) return false;
  state_->lists[static_cast<size_t>(priority) - 1].push_back(std::move(runnable));
  return true;
}

MainThreadReceiver::MainThreadReceiver(std::shared_ptr<detail::MainQueueState> state) : state_(std::move(state)) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
}

// The last receiver to go moves every pending runnable out under the lock. Later sends then fail,
// and the moved runnables die outside the lock.
MainThreadReceiver::~MainThreadReceiver() {
  if (!state_) return;
  std::deque<Runnable> dropped[3];
  {
    std::lock_guard lock(state_->mutex);
    if (--state_->receivers == 0) {
      for (size_t i = 0; i < 3; ++i) dropped[i] = std::move(state_->lists[i]);
    }
  }
  // Runnables are destroyed outside the lock: their destructors may send again.
}

std::optional<Runnable> MainThreadReceiver::try_pop() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  size_t pick = 3;
  // A starved lower list goes first, the lowest starved one before the others.
  for (size_t i = 3; i-- > 1;) {
    if (!s.lists[i].empty() && s.passed_over[i] >= main_queue_starvation_limit) {
      pick = i;
      break;
    }
  }
  if (pick == 3) {
    for (size_t i = 0; i < 3; ++i) {
      if (!s.lists[i].empty()) {
        pick = i;
        break;
      }
    }
  }
  // Pick 3 means every list is empty.
  if (pick == 3) return std::nullopt;
  Runnable r = std::move(s.lists[pick].front());
  s.lists[pick].pop_front();
  // The picked list's count resets, and each non-empty lower list counts one more pass. After 32
  // high picks with low work waiting, the next pop takes from low.
  s.passed_over[pick] = 0;
  for (size_t i = pick + 1; i < 3; ++i) {
    if (!s.lists[i].empty()) ++s.passed_over[i];
  }
  return r;
}

bool MainThreadReceiver::is_empty() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->lists[0].empty() && state_->lists[1].empty() && state_->lists[2].empty();
}

std::pair<MainThreadSender, MainThreadReceiver> make_main_thread_queue() {
  auto state = std::make_shared<detail::MainQueueState>();
  // The receiver's constructor raises the count to 1 before the sender can send.
  return {MainThreadSender(state), MainThreadReceiver(state)};
}

}  // namespace vexa

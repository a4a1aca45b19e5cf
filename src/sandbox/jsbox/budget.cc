// Slots and the allocation watch of the sandbox; no interpreter code here.
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "sandbox/jsbox/jsbox.h"

namespace daze::jsbox {

const daze::Error ErrBusy = daze::Error::New("budget: every slot is taken");

// Held through a shared_ptr by the semaphore and by each Release, so a slot can be given back
// after the Semaphore object is gone.
struct Semaphore::State {
  std::mutex mu;
  std::condition_variable cv;
  int free = 0;
};

// Counts below 1 become 1, so 0 or -3 still leaves one usable slot.
Semaphore::Semaphore(int slots) : st_(std::make_shared<State>()) { st_->free = slots < 1 ? 1 : slots; }

// A free slot is checked before cancellation and the deadline, so a zero or negative wait still
// succeeds when a slot is free, and so does an ended context.
Result<Release> Semaphore::Acquire(const Context& ctx, Clock::duration wait) const {
  auto st = st_;
  // Wakes the waiters when the context ends.
  auto reg = ctx.OnCancel([st](const daze::Error&) {
    // Taking the lock keeps the wake-up from falling between a waiter's context check and its
    // wait, where it would be lost.
    std::lock_guard<std::mutex> lock(st->mu);
    st->cv.notify_all();
  });
  const auto until = Clock::now() + (wait > Clock::duration::zero() ? wait : Clock::duration::zero());
  std::unique_lock<std::mutex> lock(st->mu);
  for (;;) {
    if (st->free > 0) {
      --st->free;
      break;
    }
    if (daze::Error err = ctx.Err()) return err;
    if (Clock::now() >= until) return ErrBusy;
    st->cv.wait_until(lock, until);
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  return Release([st, once] {
    // Copies of the Release share this flag, so repeated calls return the slot once and cannot
    // raise the count.
    if (once->exchange(true)) return;
    {
      std::lock_guard<std::mutex> l(st->mu);
      ++st->free;
    }
    st->cv.notify_all();
  });
}

struct HeapWatch::State {
  struct Watched {
    uint64_t id = 0;
    std::function<uint64_t()> counter;
    uint64_t baseline = 0;
    std::function<void()> exceeded;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::list<Watched> running;
  bool ticking = false;  // the sampling task is alive
  bool stop = false;
  uint64_t next_id = 1;
  std::thread task;
  uint64_t limit = 0;
  Clock::duration every{};

  // Samples every period while something is watched; parks otherwise.
  void Loop() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stop) {
      if (running.empty()) {
        cv.wait(lock, [&] { return stop || !running.empty(); });
        continue;
      }
      // A new Watch also ends this wait early, which only brings the next sample forward.
      cv.wait_for(lock, every);
      for (auto it = running.begin(); it != running.end();) {
        uint64_t now = it->counter();
        // The first test keeps the unsigned subtraction from wrapping when the counter falls below
        // its baseline. With baseline 50 and limit 100, 150 passes and 151 triggers.
        if (now > it->baseline && now - it->baseline > limit) {
          // Called with mu held, so neither callback may call Watch or a stop function of this
          // watch; either would deadlock.
          it->exceeded();
          it = running.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
};

HeapWatch::HeapWatch(uint64_t limit, Clock::duration every) : limit_(limit), st_(std::make_shared<State>()) {
  st_->limit = limit;
  st_->every = every > Clock::duration::zero() ? every : std::chrono::milliseconds(2);
}

HeapWatch::~HeapWatch() {
  {
    std::lock_guard<std::mutex> lock(st_->mu);
    st_->stop = true;
  }
  st_->cv.notify_all();
  // The task uses a raw pointer to the state, so it has to end before st_ is released.
  if (st_->task.joinable()) st_->task.join();
}

std::function<void()> HeapWatch::Watch(std::function<uint64_t()> counter, std::function<void()> exceeded) {
  // Memory already in use when the watch starts is not charged against the limit.
  uint64_t baseline = counter();
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(st_->mu);
    id = st_->next_id++;
    st_->running.push_back(State::Watched{id, std::move(counter), baseline, std::move(exceeded)});
    // The thread starts with the first Watch and is reused afterwards, parked while the list is
    // empty.
    if (!st_->ticking) {
      st_->ticking = true;
      st_->task = std::thread([st = st_.get()] { st->Loop(); });
    }
  }
  st_->cv.notify_all();
  // The sampler may have dropped the entry already (it exceeded the limit).
  auto st = st_;
  // Removal takes the sampler's lock, so once this returns, neither callback of the entry runs
  // again. Ids are not reused, so a repeated call finds nothing.
  return [st, id] {
    std::lock_guard<std::mutex> lock(st->mu);
    for (auto i = st->running.begin(); i != st->running.end(); ++i) {
      if (i->id == id) {
        st->running.erase(i);
        return;
      }
    }
  };
}

}  // namespace daze::jsbox

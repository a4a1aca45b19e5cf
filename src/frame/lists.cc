// The executor that runs the count query of a paged list beside its page.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/helpers.h"

namespace daze::frame::detail {

namespace {

// A few threads started on first use that live as long as the process; the
// queue holds at most one task per list request in flight.
class executor {
 public:
  explicit executor(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { Work(); }).detach();
  }

  void Post(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();  // tasks catch their own exceptions
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
};

executor& workers() {
  // Never destroyed: its threads may still wait on it while the process ends.
  static executor* e = new executor(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  return *e;
}

}  // namespace

void runOnWorker(std::function<void()> task) { workers().Post(std::move(task)); }

}  // namespace daze::frame::detail

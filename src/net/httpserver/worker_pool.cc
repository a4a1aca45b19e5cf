// Handing a task to an idle thread, a new one or the bounded queue, threads that
// leave the count while a handler waits, idle threads ending, and the stop.
#include "net/httpserver/worker_pool.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace daze::httpserver {

thread_local bool WorkerPool::released_here_ = false;

void WorkerPool::Configure(int max, int queue, std::chrono::milliseconds idle) {
  std::lock_guard lock(mu_);
  max_ = std::max(1, max);
  max_queue_ = std::max(0, queue);
  idle_for_ = idle;
}

bool WorkerPool::TryPost(std::function<void()> fn) {
  std::shared_ptr<Slot> wake;
  {
    std::lock_guard lock(mu_);
    if (stop_) return false;
    if (!idle_.empty()) {
      wake = std::move(idle_.back());
      idle_.pop_back();
      wake->task = std::move(fn);
    } else {
      if (counted_ < max_) {
        if (Spawn(&fn)) return true;
      }
      if (queue_.size() >= static_cast<size_t>(max_queue_)) return false;
      queue_.push_back(std::move(fn));
      return true;
    }
  }
  // Woken outside the lock, so the thread does not wait for it at once;
  // the shared slot outlives a thread that ended meanwhile.
  wake->cv.notify_one();
  return true;
}

void WorkerPool::Release() {
  std::lock_guard lock(mu_);
  if (released_here_) return;
  released_here_ = true;
  --counted_;
  ++released_;
  if (!queue_.empty() && counted_ < max_) Spawn(nullptr);
}

void WorkerPool::Stop() {
  std::unique_lock lock(mu_);
  stop_ = true;
  for (auto& slot : idle_) slot->cv.notify_one();
  done_cv_.wait(lock, [&] { return counted_ + released_ == 0; });
}

int WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return counted_ + released_;
}

bool WorkerPool::Spawn(std::function<void()>* first) {
  auto slot = std::make_shared<Slot>();
  if (first) slot->task = std::move(*first);
  try {
    std::thread([this, slot] { Run(slot); }).detach();
  } catch (const std::exception&) {
    if (first) *first = std::move(slot->task);
    return false;
  }
  ++counted_;
  return true;
}

void WorkerPool::Run(const std::shared_ptr<Slot>& slot) {
  std::unique_lock lock(mu_);
  while (true) {
    std::function<void()> fn = std::move(slot->task);
    slot->task = nullptr;
    if (!fn && !queue_.empty()) {
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!fn) {
      if (stop_) break;
      idle_.push_back(slot);
      const auto until = std::chrono::steady_clock::now() + idle_for_;
      while (!slot->task && !stop_) {
        if (slot->cv.wait_until(lock, until) == std::cv_status::timeout) break;
      }
      if (slot->task) continue;
      // Out of time or stopping: leave the idle list (nobody handed a
      // task to this slot, so it is still there).
      idle_.erase(std::find(idle_.begin(), idle_.end(), slot));
      if (stop_ && !queue_.empty()) continue;
      break;
    }
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
    if (released_here_) break;
  }
  if (released_here_) --released_;
  else --counted_;
  done_cv_.notify_all();
}

}  // namespace daze::httpserver

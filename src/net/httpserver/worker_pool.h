// Internal to this package: the pool of handler threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace daze::httpserver {

// Handler threads: at most `max` serve at once and at most `queue` tasks
// wait; a thread idle for `idle` exits. A thread whose task keeps running
// outside the pool (a connection taken over) leaves the count with Release.
//
// A task goes straight to the thread that became idle last: its caches are
// the warmest, exactly one thread is woken, and threads left over from a
// busier moment stay idle long enough to exit. Tasks wait in the queue only
// while every thread is busy.
class WorkerPool {
 public:
  void Configure(int max, int queue, std::chrono::milliseconds idle);
  // False when every thread is busy and the queue is full.
  bool TryPost(std::function<void()> fn);
  // Called from a task: its thread no longer counts against `max` and
  // exits when the task ends.
  void Release();
  // Runs what is queued, then waits for every thread to end.
  void Stop();
  int Threads() const;

 private:
  // An idle thread's place: the task handed to it, and its own wake-up.
  struct Slot {
    std::condition_variable cv;
    std::function<void()> task;  // guarded by mu_
  };

  // A new thread that starts with *first (taken only when the thread could
  // be made), or with the queue's first task when null.
  bool Spawn(std::function<void()>* first);
  void Run(const std::shared_ptr<Slot>& slot);

  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::shared_ptr<Slot>> idle_;  // the thread idle longest first
  int max_ = 1, max_queue_ = 0;
  std::chrono::milliseconds idle_for_{30000};
  int counted_ = 0;   // threads counted against max_
  int released_ = 0;  // threads running a task outside the pool
  bool stop_ = false;
  static thread_local bool released_here_;
};

}  // namespace daze::httpserver

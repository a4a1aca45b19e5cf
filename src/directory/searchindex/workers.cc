// The similarity workers: a few threads that share a job's items with the
// thread that posted it.
#include <algorithm>

#include "directory/searchindex/workers.h"

namespace daze::searchindex {

Workers& Workers::Get() {
  static Workers* w = new Workers(std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1));
  return *w;
}

void Workers::For(size_t n, const std::function<void(size_t)>& fn) {
  if (threads_.empty() || n < 8) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  auto job = std::make_shared<Job>();
  job->n = n;
  job->fn = &fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(job);
  }
  cv_.notify_all();
  Work(*job);
  // What a worker took is a few microseconds from done: waiting for it on
  // a condition would add the time the scheduler takes to wake this
  // thread, which on a busy machine is far longer.
  while (job->finished.load(std::memory_order_acquire) < n) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
  }
  if (job->failed) {  // out of memory on a worker: once more here
    for (size_t i = 0; i < n; ++i) fn(i);
  }
}

Workers::Workers(unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        std::shared_ptr<Job> job;
        {
          std::unique_lock<std::mutex> lock(mu_);
          cv_.wait(lock, [&] {
            for (auto& j : jobs_) {
              if (j->next.load() < j->n) return true;
            }
            return false;
          });
          for (auto& j : jobs_) {
            if (j->next.load() < j->n) job = j;
          }
        }
        if (job) Work(*job);
      }
    });
    threads_.back().detach();
  }
}

void Workers::Work(Job& job) {
  for (size_t i = job.next++; i < job.n; i = job.next++) {
    try {
      (*job.fn)(i);
    } catch (...) {
      job.failed = true;
    }
    job.finished.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace daze::searchindex

// Internal: the threads that work out similarities beside a searching one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace daze::searchindex {

// A few threads that work out similarities beside the searching one.
class Workers {
 public:
  static Workers& Get();

  // Runs fn(i) for every i below n, on the workers and the calling thread;
  // returns when all are done.
  void For(size_t n, const std::function<void(size_t)>& fn);

 private:
  struct Job {
    size_t n = 0;
    const std::function<void(size_t)>* fn = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<size_t> finished{0};
  };

  explicit Workers(unsigned count);

  void Work(Job& job);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
};

}  // namespace daze::searchindex

// The task group: tasks on threads of their own with the request's values but not
// its end, cancelled and waited for by Stop.
#include <system_error>
#include <thread>
#include <utility>

#include "domains/imports/imports.h"

namespace daze::imports {

bool TaskGroup::Go(const Context& request, std::function<void(const Context&)> fn) {
  auto [ctx, cancel] = WithCancel(WithoutCancel(request));
  uint64_t key = 0;
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      cancel();
      return false;
    }
    key = next_++;
    cancels_.emplace(key, std::move(cancel));
    ++running_;
  }
  try {
    std::thread([this, ctx = ctx, key, fn = std::move(fn)] {
      fn(ctx);
      done(key);
    }).detach();
  } catch (const std::system_error&) {
    done(key);
    return false;
  }
  return true;
}

void TaskGroup::done(uint64_t key) {
  std::lock_guard lock(mu_);
  if (auto it = cancels_.find(key); it != cancels_.end()) {
    it->second();
    cancels_.erase(it);
  }
  if (--running_ == 0) cv_.notify_all();
}

void TaskGroup::Stop() {
  std::unique_lock lock(mu_);
  stopped_ = true;
  for (auto& [key, cancel] : cancels_) cancel();
  cv_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace daze::imports

// Waiting in tests for an outcome that other threads or processes bring
// about: the bound only ends a stuck test, it never decides a result.
#pragma once

#include <chrono>
#include <thread>

namespace daze::testwait {

// Polls `cond` until it holds or `bound` (a minute unless given) passes;
// true when it held.
template <class F>
bool Eventually(F cond, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

}  // namespace daze::testwait

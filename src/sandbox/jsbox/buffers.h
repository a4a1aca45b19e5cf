// Internal: the budget that array buffers (memory outside the interpreter's
// heap) are counted against. Shared by the allocator and the runner.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace daze::jsbox {

struct BufferBudget {
  std::atomic<uint64_t> total{0};  // bytes ever handed out
  // Set on the interpreter's thread around the timed part of a run.
  bool armed = false;
  const std::atomic<uint64_t>* heap = nullptr;
  uint64_t baseline = 0;
  uint64_t limit = 0;
  std::function<void()> exceeded;

  // Counts n bytes; false when they take the armed run past its budget.
  bool Admit(size_t n);
};

}  // namespace daze::jsbox

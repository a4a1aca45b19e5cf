// Internal to this package: bytes held from a body budget.
#pragma once

#include <cstdint>
#include <memory>

#include "net/httpserver/server.h"

namespace daze::httpserver {

// Bytes taken from a budget, given back when destroyed.
struct Reservation {
  std::shared_ptr<BodyBudget> budget;
  uint64_t bytes = 0;
  ~Reservation() {
    if (budget && bytes) budget->Give(bytes);
  }
};

}  // namespace daze::httpserver

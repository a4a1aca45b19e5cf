// The budgets request bodies draw from: memory, and the free space promised
// to spooled bodies.

#include <sys/statvfs.h>

#include <algorithm>

#include "net/httpserver/server.h"

namespace daze::httpserver {

// Keeps two counts for request bodies: bytes taken under a fixed cap, in an atomic, and disk bytes
// promised but not yet settled, under a mutex. Give must return exactly what Take granted, or the
// unsigned count drifts or wraps.
bool BodyBudget::Take(uint64_t n) {
  uint64_t used = used_.load();
  do {
    // The second test catches a sum that wraps; a failed exchange reloads the count, so both tests
    // run again.
    if (used + n > cap_ || used + n < used) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

void BodyBudget::Give(uint64_t n) { used_.fetch_sub(n); }

SpoolReserve::SpoolReserve(FreeSpace free_space) : free_space_(std::move(free_space)) {
  if (!free_space_) {
    free_space_ = [](int fd, uint64_t* avail) {
      struct statvfs st {};
      if (::fstatvfs(fd, &st) != 0) return false;
      *avail = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
      return true;
    };
  }
}

bool SpoolReserve::Promise(int fd, uint64_t n, uint64_t keep_free) {
  std::lock_guard lock(mu_);
  uint64_t avail = 0;
  // With 100 free, 20 to keep and 50 promised, at most 30 more fit; testing before each
  // subtraction keeps it from wrapping. If the free space cannot be read, the promise is granted.
  if (free_space_(fd, &avail)) {
    // Free bytes already promised to bodies not yet written are not free.
    if (avail < keep_free || avail - keep_free < promised_ || avail - keep_free - promised_ < n) return false;
  }
  promised_ += n;
  return true;
}

void SpoolReserve::Settle(uint64_t n) {
  std::lock_guard lock(mu_);
  promised_ -= std::min(n, promised_);
}

uint64_t SpoolReserve::promised() const {
  std::lock_guard lock(mu_);
  return promised_;
}

std::shared_ptr<SpoolReserve> SpoolReserve::Process() {
  static const std::shared_ptr<SpoolReserve> reserve = std::make_shared<SpoolReserve>();
  return reserve;
}

std::shared_ptr<BodyBudget> BodyBudget::Process() {
  static const std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>(uint64_t{256} << 20);
  return budget;
}

}  // namespace daze::httpserver

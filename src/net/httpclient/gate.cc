// Entering a gate under its lock (refused with ErrBusy at the cap) and the pass
// that frees its slot when it goes.
#include <fmt/format.h>

#include "base/core/errors.h"
#include "net/httpclient/httpclient.h"

namespace daze::httpclient {

Gate::Gate(std::string kind, int limit) : kind_(std::move(kind)), limit_(limit < 1 ? 1 : limit) {}

Result<Gate::Pass> Gate::Enter() {
  std::lock_guard<std::mutex> lock(mu_);
  if (in_use_ >= limit_) {
    return Error::Wrapping(
        fmt::format("{}: too many calls in progress (at most {} at once); try again shortly", kind_, limit_),
        {ErrBusy});
  }
  in_use_++;
  return Pass(this);
}

int Gate::in_use() const {
  std::lock_guard<std::mutex> lock(mu_);
  return in_use_;
}

void Gate::Leave() {
  std::lock_guard<std::mutex> lock(mu_);
  in_use_--;
}

Gate::Pass& Gate::Pass::operator=(Pass&& o) noexcept {
  if (this != &o) {
    if (gate_) gate_->Leave();
    gate_ = o.gate_;
    o.gate_ = nullptr;
  }
  return *this;
}

Gate::Pass::~Pass() {
  if (gate_) gate_->Leave();
}

}  // namespace daze::httpclient

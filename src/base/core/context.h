// Cancellation, deadlines and request-scoped values.
//
// A Context is a cheap handle to a shared node. Cancelling a node cancels all
// contexts derived from it. Blocking calls take a Context and register a
// callback (OnCancel) to interrupt themselves: libpq cancels its statement,
// curl aborts its transfer, the script sandbox terminates its interpreter.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

#include "base/core/error.h"

namespace daze {

class Context;

namespace detail {
struct CtxNode;
struct CancelState;
}

// Unregisters its callback when destroyed (or on Reset). Move-only.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();
  void Reset();
  // True while a callback is registered: false for a context that can never
  // end, and for one that had ended already (the callback then ran at once).
  bool Registered() const { return !st_.expired(); }

 private:
  friend class Context;
  friend struct detail::CancelState;
  CancelRegistration(std::weak_ptr<detail::CancelState> st, uint64_t id) : st_(std::move(st)), id_(id) {}
  std::weak_ptr<detail::CancelState> st_;
  uint64_t id_ = 0;
};

using CancelFunc = std::function<void()>;
using Clock = std::chrono::steady_clock;

class Context {
 public:
  // The root: never cancelled, no deadline, no values.
  static Context Background();

  // Nil while active; ErrCanceled or ErrDeadlineExceeded once done.
  Error Err() const;
  // The cause given to the cancellation (the same as Err() unless a cause was
  // given with WithCancelCause).
  Error Cause() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline, if any (never negative).
  std::optional<Clock::duration> Remaining() const;

  // Runs `fn` (with Err()) once when the context ends; at once on this thread
  // when it has already ended. The callback runs on the cancelling thread and
  // must be short and must not block on the registration's owner.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void(const Error&)> fn) const;

  // Blocks until the context ends or `d` passes; true when it ended.
  bool WaitFor(Clock::duration d) const;
  // Blocks until the context ends.
  void Wait() const;

  // Values: keyed by type. Value<T>() finds the nearest one.
  template <class T>
  const T* Value() const {
    auto p = FindValue(std::type_index(typeid(T)));
    return static_cast<const T*>(p);
  }

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, std::function<void(Error)>> WithCancelCause(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, Clock::time_point);
  friend Context WithoutCancel(const Context&);
  template <class T>
  friend Context WithValue(const Context&, T);
  friend Context WithValueImpl(const Context&, std::type_index, std::shared_ptr<const void>);

  explicit Context(std::shared_ptr<detail::CtxNode> n) : node_(std::move(n)) {}
  const void* FindValue(std::type_index key) const;
  std::shared_ptr<detail::CtxNode> node_;
};

// A child that is cancelled by the returned function or with its parent.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// Like WithCancel, but the function takes the cause reported by Cause() (nil
// means ErrCanceled).
std::pair<Context, std::function<void(Error)>> WithCancelCause(const Context& parent);
// A child that ends at `deadline` (or earlier with its parent).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
// A child that keeps the parent's values but is never cancelled by it.
Context WithoutCancel(const Context& parent);

Context WithValueImpl(const Context& parent, std::type_index key, std::shared_ptr<const void> value);
template <class T>
Context WithValue(const Context& parent, T value) {
  return WithValueImpl(parent, std::type_index(typeid(T)), std::make_shared<const T>(std::move(value)));
}

// Sleeps for `d` unless the context ends first; returns the context's error
// in that case.
Error SleepFor(const Context& ctx, Clock::duration d);

}  // namespace daze

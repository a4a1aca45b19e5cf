// A bounded first-in-first-out queue between two stages of a live voice
// session: one producer, one consumer, back-pressure on the producer, a clean
// or failed end passed downstream, and a tear-down from either side.
//
//   voiceagent::Pipe<Segment> segments(8);
//   producer:  if (Error e = segments.Send(ctx, seg)) ...;   segments.CloseSend(pumpErr);
//   consumer:  auto s = segments.Next(ctx);  Is(s.error(), ErrEOF) at a clean end
//   either:    segments.Close();
//
// The two end values are ErrEOF (the stream is over) and ErrClosedPipe (the
// pipe was torn down, or its sending side was already ended); compare with
// Is, never by text.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/core/errors.h"

namespace daze::voiceagent {

// "io: read/write on closed pipe".
extern const Error ErrClosedPipe;

template <class T>
class Pipe {
 public:
  // A capacity below 1 is 1.
  explicit Pipe(size_t capacity) : st_(std::make_shared<State>()) { st_->capacity = capacity < 1 ? 1 : capacity; }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Queues the element, waiting for room. ErrClosedPipe after Close or after
  // CloseSend (nothing is queued then); the context's error when it ends
  // first (nothing is queued either).
  Error Send(const Context& ctx, T v) {
    State& st = *st_;
    {
      std::unique_lock lock(st.mu);
      if (auto r = PutLocked(st, lock, v)) return *r;
    }
    // Full: wait with a wake-up on the context's end.
    CancelRegistration reg = Wake(ctx);
    std::unique_lock lock(st.mu);
    for (;;) {
      if (auto r = PutLocked(st, lock, v)) return *r;
      if (Error e = ctx.Err()) return e;
      st.cv.wait(lock);
    }
  }

  // Queues the element only when there is room right now; false (element
  // dropped) when the pipe is full, closed or its sending side ended.
  bool Offer(T v) {
    State& st = *st_;
    {
      std::lock_guard lock(st.mu);
      if (st.closed || st.send_closed || st.items.size() >= st.capacity) return false;
      st.items.push_back(std::move(v));
    }
    st.cv.notify_all();
    return true;
  }

  // Ends the stream: the queued elements stay readable, then Next answers
  // `err` (ErrEOF when it is nil or wraps ErrEOF) on every call. Only the
  // first call acts.
  void CloseSend(Error err = {}) {
    State& st = *st_;
    {
      std::lock_guard lock(st.mu);
      if (st.send_closed) return;
      st.send_closed = true;
      if (err && !Is(err, ErrEOF)) st.err = std::move(err);
    }
    st.cv.notify_all();
  }

  // The next element, waiting for one. ErrEOF at once after Close (queued
  // elements are lost); after CloseSend and the last element, the producer's
  // error or ErrEOF; the context's error when it ends first (the pipe stays
  // as it was).
  Result<T> Next(const Context& ctx) {
    State& st = *st_;
    {
      std::unique_lock lock(st.mu);
      if (auto r = TakeLocked(st, lock)) return std::move(*r);
    }
    CancelRegistration reg = Wake(ctx);
    std::unique_lock lock(st.mu);
    for (;;) {
      if (auto r = TakeLocked(st, lock)) return std::move(*r);
      if (Error e = ctx.Err()) return e;
      st.cv.wait(lock);
    }
  }

  // Tears the pipe down: a waiting Send and Next return at once, every later
  // call fails. Only the first call acts; never fails.
  Error Close() {
    State& st = *st_;
    {
      std::lock_guard lock(st.mu);
      if (st.closed) return {};
      st.closed = true;
    }
    st.cv.notify_all();
    return {};
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> items;
    size_t capacity = 1;
    bool send_closed = false;
    bool closed = false;
    Error err;
  };

  // The outcome of a Send that needs no wait, or nothing while the pipe is
  // full. Notifies a waiting consumer (after unlocking) when `v` was queued.
  static std::optional<Error> PutLocked(State& st, std::unique_lock<std::mutex>& lock, T& v) {
    if (st.closed || st.send_closed) return ErrClosedPipe;
    if (st.items.size() >= st.capacity) return std::nullopt;
    st.items.push_back(std::move(v));
    lock.unlock();
    st.cv.notify_all();
    return Error();
  }

  // An answer of Next that needs no wait, or nothing. Notifies a producer
  // waiting for room (after unlocking) when an element was taken.
  static std::optional<Result<T>> TakeLocked(State& st, std::unique_lock<std::mutex>& lock) {
    if (st.closed) return Result<T>(ErrEOF);
    if (!st.items.empty()) {
      Result<T> r(std::move(st.items.front()));
      st.items.pop_front();
      lock.unlock();
      st.cv.notify_all();
      return r;
    }
    if (st.send_closed) return Result<T>(st.err ? st.err : ErrEOF);
    return std::nullopt;
  }

  // Wakes the waiters when the context ends. The callback holds the state,
  // so a late callback never touches a freed pipe.
  CancelRegistration Wake(const Context& ctx) {
    std::weak_ptr<State> weak = st_;
    return ctx.OnCancel([weak](const Error&) {
      if (auto st = weak.lock()) {
        { std::lock_guard lock(st->mu); }
        st->cv.notify_all();
      }
    });
  }

  std::shared_ptr<State> st_;
};

}  // namespace daze::voiceagent

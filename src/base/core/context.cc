// The context tree: cancel states with their callbacks, the one timer thread that
// fires deadlines, derived contexts (cancel, deadline, values) and bounded sleeps.
#include "base/core/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/core/errors.h"

namespace daze {
namespace detail {

// Each Context points at a node, and the node points at the cancel state of its nearest
// cancellable scope, or at none. Every end, whether from a returned function, a deadline or a
// parent, passes through CancelState::Cancel, which records the error, wakes the waiters and runs
// the callbacks. A child registers such a callback with its parent's state, and that is how an end
// travels down the tree. Callbacks run with no state mutex held, so they may use the contexts they
// belong to.
struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error err;
  Error cause;
  std::optional<Clock::time_point> deadline;
  // Starts at 1, because id 0 marks a CancelRegistration that holds nothing.
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void(const Error&)>> callbacks;
  CancelRegistration parent_reg;
  std::weak_ptr<CancelState> parent;

  // The first call wins: later ones see done and return, so err and cause stay fixed once set.
  void Cancel(const Error& e, const Error& c) {
    std::map<uint64_t, std::function<void(const Error&)>> cbs;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (done) return;
      done = true;
      err = e;
      cause = c ? c : e;
      cbs.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn(e);
    // Drop the link to the parent; its callback would only be a no-op now.
    CancelRegistration reg;
    {
      std::lock_guard<std::mutex> lock(mu);
      // reg is declared outside this block, so its destructor takes the parent's lock only after
      // ours is released.
      reg = std::move(parent_reg);
    }
  }

  // The test of done and the insertion share one lock with the swap in Cancel, so a callback is
  // either stored in time to be run there or run here at once, never both.
  CancelRegistration Register(std::function<void(const Error&)> fn) {
    Error e;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!done) {
        uint64_t id = next_id++;
        callbacks.emplace(id, std::move(fn));
        return CancelRegistration(weak_from_this(), id);
      }
      e = err;
    }
    fn(e);
    return CancelRegistration();
  }

  // An unknown id is ignored. Once Cancel has swapped the map out, the callback can still run
  // after this returns.
  void Unregister(uint64_t id) {
    // Declared before the lock, so the callback and its captures are destroyed after the mutex is
    // released; their destructors may need it.
    std::function<void(const Error&)> dropped;
    std::lock_guard<std::mutex> lock(mu);
    auto it = callbacks.find(id);
    if (it != callbacks.end()) {
      dropped = std::move(it->second);
      callbacks.erase(it);
    }
  }
};

struct CtxNode {
  std::shared_ptr<CtxNode> parent;
  std::shared_ptr<CancelState> state;  // nearest cancellable scope; null: never ends
  bool has_value = false;
  std::type_index key = std::type_index(typeid(void));
  std::shared_ptr<const void> value;
};

namespace {

// One thread fires every deadline.
class Timer {
 public:
  static Timer& Get() {
    static Timer* t = new Timer();  // never destroyed: contexts may outlive statics
    return *t;
  }

  // The queue holds the state weakly, so a pending deadline keeps no context alive. The notify
  // matters when the new entry is earlier than the one Loop is sleeping for.
  void Add(Clock::time_point at, std::weak_ptr<CancelState> st) {
    std::lock_guard<std::mutex> lock(mu_);
    q_.push(Entry{at, std::move(st)});
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    cv_.notify_one();
  }

 private:
  struct Entry {
    Clock::time_point at;
    std::weak_ptr<CancelState> st;
    // Used through std::greater, this puts the earliest deadline on top of the queue.
    bool operator>(const Entry& o) const { return at > o.at; }
  };

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (q_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto at = q_.top().at;
      if (Clock::now() < at) {
        cv_.wait_until(lock, at);
        // Goes round again instead of firing, since an earlier entry may have arrived during the
        // wait.
        continue;
      }
      auto st = q_.top().st.lock();
      q_.pop();
      if (st) {
        // A callback may create a context with a deadline and so call Add, which needs mu_. A slow
        // callback still delays every later deadline.
        lock.unlock();
        st->Cancel(ErrDeadlineExceeded, Error());
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> q_;
  bool started_ = false;
};

// Creates the state of a new scope, with the parent's deadline copied in. The parent node must not
// be null; one without a state gives an independent scope.
std::shared_ptr<CancelState> NewChildState(const std::shared_ptr<CtxNode>& parent) {
  auto st = std::make_shared<CancelState>();
  if (parent->state) {
    auto p = parent->state;
    st->parent = p;
    {
      std::lock_guard<std::mutex> lock(p->mu);
      st->deadline = p->deadline;
    }
    std::weak_ptr<CancelState> weak = st;
    std::weak_ptr<CancelState> weak_parent = p;
    // Both captures are weak: the parent's map stores this callback, and a strong one would keep
    // the child alive until the parent ends. The cause is read from the parent because callbacks
    // receive the error alone.
    auto reg = p->Register([weak, weak_parent](const Error& e) {
      Error cause;
      if (auto pp = weak_parent.lock()) {
        std::lock_guard<std::mutex> lock(pp->mu);
        cause = pp->cause;
      }
      if (auto s = weak.lock()) s->Cancel(e, cause);
    });
    std::lock_guard<std::mutex> lock(st->mu);
    // A child that is already done needs no link to its parent, so the registration is simply
    // dropped.
    if (!st->done) st->parent_reg = std::move(reg);
  }
  return st;
}

}  // namespace
}  // namespace detail

CancelRegistration::CancelRegistration(CancelRegistration&& o) noexcept : st_(std::move(o.st_)), id_(o.id_) {
  o.id_ = 0;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    // Unregisters the callback held so far before its id is overwritten.
    Reset();
    st_ = std::move(o.st_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { Reset(); }

void CancelRegistration::Reset() {
  if (id_ != 0) {
    if (auto st = st_.lock()) st->Unregister(id_);
  }
  st_.reset();
  id_ = 0;
}

Context Context::Background() {
  static const std::shared_ptr<detail::CtxNode> root = std::make_shared<detail::CtxNode>();
  return Context(root);
}

Error Context::Err() const {
  if (!node_ || !node_->state) return Error();
  auto& st = *node_->state;
  std::lock_guard<std::mutex> lock(st.mu);
  return st.err;
}

Error Context::Cause() const {
  if (!node_ || !node_->state) return Error();
  auto& st = *node_->state;
  std::lock_guard<std::mutex> lock(st.mu);
  return st.cause;
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!node_ || !node_->state) return std::nullopt;
  std::lock_guard<std::mutex> lock(node_->state->mu);
  return node_->state->deadline;
}

std::optional<Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  if (left < Clock::duration::zero()) left = Clock::duration::zero();
  return left;
}

CancelRegistration Context::OnCancel(std::function<void(const Error&)> fn) const {
  if (!node_ || !node_->state) return CancelRegistration();
  return node_->state->Register(std::move(fn));
}

// Without a state this sleeps the full time. Otherwise a context that has already ended returns
// true at once.
bool Context::WaitFor(Clock::duration d) const {
  if (!node_ || !node_->state) {
    std::this_thread::sleep_for(d);
    return false;
  }
  auto& st = *node_->state;
  std::unique_lock<std::mutex> lock(st.mu);
  return st.cv.wait_for(lock, d, [&] { return st.done; });
}

void Context::Wait() const {
  if (!node_ || !node_->state) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  auto& st = *node_->state;
  std::unique_lock<std::mutex> lock(st.mu);
  st.cv.wait(lock, [&] { return st.done; });
}

// Walks from the node towards the root, so an inner value hides an outer one of the same type. The
// nodes own the value behind the returned pointer.
const void* Context::FindValue(std::type_index key) const {
  for (const detail::CtxNode* n = node_.get(); n; n = n->parent.get()) {
    if (n->has_value && n->key == key) return n->value.get();
  }
  return nullptr;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto node = std::make_shared<detail::CtxNode>();
  node->parent = parent.node_;
  node->state = detail::NewChildState(parent.node_);
  std::shared_ptr<detail::CancelState> st = node->state;
  // The function owns the state, not the node, so it works even after the last Context is gone.
  return {Context(node), [st] { st->Cancel(ErrCanceled, Error()); }};
}

std::pair<Context, std::function<void(Error)>> WithCancelCause(const Context& parent) {
  auto node = std::make_shared<detail::CtxNode>();
  node->parent = parent.node_;
  node->state = detail::NewChildState(parent.node_);
  std::shared_ptr<detail::CancelState> st = node->state;
  return {Context(node), [st](Error cause) { st->Cancel(ErrCanceled, cause); }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& st = ctx.node_->state;
  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(st->mu);
    // Only an earlier deadline replaces the inherited one. With 5 s left on the parent, asking for
    // 10 s keeps the 5 s and queues nothing, as the parent's end arrives anyway; asking for 2 s
    // queues an entry.
    if (!st->deadline || deadline < *st->deadline) {
      st->deadline = deadline;
      schedule = !st->done;
    }
  }
  if (schedule) {
    // A deadline already past ends the context here, so the caller gets it done, without waiting
    // for the timer thread.
    if (Clock::now() >= deadline) {
      st->Cancel(ErrDeadlineExceeded, Error());
    } else {
      detail::Timer::Get().Add(deadline, st);
    }
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

// The state stays null, which drops the parent's deadline as well as its cancellation, while the
// parent link still serves value lookups.
Context WithoutCancel(const Context& parent) {
  auto node = std::make_shared<detail::CtxNode>();
  node->parent = parent.node_;
  return Context(node);
}

Context WithValueImpl(const Context& parent, std::type_index key, std::shared_ptr<const void> value) {
  auto node = std::make_shared<detail::CtxNode>();
  node->parent = parent.node_;
  // Shares the parent's state, so adding a value opens no new cancel scope.
  node->state = parent.node_ ? parent.node_->state : nullptr;
  node->has_value = true;
  node->key = key;
  node->value = std::move(value);
  return Context(node);
}

Error SleepFor(const Context& ctx, Clock::duration d) {
  if (ctx.WaitFor(d)) return ctx.Err();
  return Error();
}

}  // namespace daze

// Running programs in the sandbox: the box with its idle engines, one run
// in a fresh context, and classifying how it ended.
//
// A box keeps a few idle engines. Every run gets a fresh context in one of
// them; an engine whose run was terminated (timeout, budget, cancellation) or
// ran into its heap limit is disposed, never reused.
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "sandbox/jsbox/engine.h"

namespace daze::jsbox {

namespace {

// An engine is replaced after this many runs, so caches cannot pile up.
constexpr int kRunsPerEngine = 1000;
constexpr size_t kScriptsPerEngine = 64;

const daze::Error errMemory = daze::Error::New("memory");

// Stops the run's interpreter from another thread until the run is finished.
struct Guard {
  std::mutex mu;
  v8::Isolate* iso;
  bool active = true;
  bool terminated = false;

  explicit Guard(v8::Isolate* i) : iso(i) {}
  void Terminate() {
    std::lock_guard<std::mutex> lock(mu);
    if (!active) return;
    terminated = true;
    iso->TerminateExecution();
  }
  bool Finish() {
    std::lock_guard<std::mutex> lock(mu);
    active = false;
    return terminated;
  }
};

}  // namespace

const std::string& Program::name() const {
  static const std::string none;
  return data_ ? data_->name : none;
}

namespace {

// ---- running one program ----------------------------------------------------

// How one script run ended.
struct Outcome {
  enum { kOk, kThrew, kTerminated } how = kOk;
  Value value;
  daze::Error thrown;  // kind "throw" (or "syntax" for a rejected program)
};

bool IsStackOverflow(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> exc) {
  if (!exc->IsNativeError()) return false;
  v8::Local<v8::Value> msg;
  if (!exc.As<v8::Object>()->Get(ctx, Str(iso, "message")).ToLocal(&msg) || !msg->IsString()) return false;
  return Utf8(iso, msg.As<v8::String>()) == "Maximum call stack size exceeded";
}

// Classifies a caught exception as kind "throw"; false when the run was
// terminated on the way.
bool ThrownError(RunState& rs, v8::TryCatch& tc, daze::Error* out) {
  if (tc.HasTerminated()) return false;
  auto [line, col] = PositionOf(rs.context, tc);
  v8::Local<v8::Value> exc = tc.Exception();
  std::string text = "error";
  if (!exc.IsEmpty() && !IsStackOverflow(rs.iso, rs.context, exc)) {
    v8::TryCatch inner(rs.iso);
    auto t = TextOf(rs.iso, rs.context, exc);
    if (inner.HasTerminated() || rs.iso->IsExecutionTerminating()) return false;
    if (t) text = std::move(*t);
  }
  *out = Sandbox(kThrow, std::move(text), line, col);
  return true;
}

// The program's script bound to the run's fresh context.
v8::MaybeLocal<v8::Script> Bind(RunState& rs, const Program::Data& p) {
  Engine& e = *rs.engine;
  auto it = e.scripts.find(p.id);
  if (it != e.scripts.end()) return it->second.Get(rs.iso)->BindToCurrentContext();
  if (e.scripts.size() >= kScriptsPerEngine) e.scripts.clear();
  v8::ScriptOrigin origin(rs.iso, Str(rs.iso, p.name), -1, 0);
  auto* cached = new v8::ScriptCompiler::CachedData(p.cache.data(), static_cast<int>(p.cache.size()));
  v8::ScriptCompiler::Source src(Str(rs.iso, p.source), origin, cached);  // owns `cached`
  v8::Local<v8::UnboundScript> unbound;
  if (!v8::ScriptCompiler::CompileUnboundScript(rs.iso, &src, v8::ScriptCompiler::kConsumeCodeCache)
           .ToLocal(&unbound)) {
    return {};
  }
  e.scripts.emplace(p.id, v8::Global<v8::UnboundScript>(rs.iso, unbound));
  return unbound->BindToCurrentContext();
}

// Runs one program in the run's context and copies out what it gave, or
// hands it to the caller's after step; both run while the run can still be
// interrupted. An exception the after step left pending (a getter that
// threw) ends the run like one of the program's own.
Outcome Exec(RunState& rs, const Program::Data& p, bool copy, const After* after = nullptr) {
  Outcome out;
  v8::HandleScope hs(rs.iso);
  v8::TryCatch tc(rs.iso);
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> result;
  if (Bind(rs, p).ToLocal(&script) && script->Run(rs.context).ToLocal(&result)) {
    if (!copy) return out;
    if (after && *after) {
      daze::Error err = (*after)(rs.ctx, rs.interp, Access::Make(&rs.interp, result));
      if (!tc.HasCaught() && !tc.HasTerminated() && !rs.iso->IsExecutionTerminating()) {
        if (!err) return out;
        // A step that gave up because the run's context ended was stopped
        // like the program would have been.
        out.how = rs.ctx.Err() ? Outcome::kTerminated : Outcome::kThrew;
        out.thrown = std::move(err);
        return out;
      }
    } else if (auto v = CopyOut(rs.iso, rs.context, result)) {
      out.value = std::move(*v);
      return out;
    }
  }
  if (tc.HasTerminated() || rs.iso->IsExecutionTerminating() || !tc.HasCaught()) {
    out.how = Outcome::kTerminated;
    return out;
  }
  out.how = ThrownError(rs, tc, &out.thrown) ? Outcome::kThrew : Outcome::kTerminated;
  return out;
}

}  // namespace

// ---- public operations -------------------------------------------------------

daze::Error NewError(std::string_view kind, std::string message, int line, int column) {
  std::string text = fmt::format("{}: {}", kind, message);
  return daze::Error::WithPayload(std::move(text), Error{std::string(kind), std::move(message), line, column});
}

std::string EngineVersion() { return v8::V8::GetVersion(); }

Options NumberingRuleOptions() {
  Options o;
  o.timeout = std::chrono::seconds(1);
  o.heap_bytes = 128 * kMiB;
  o.slots = 4;
  o.queue_wait = std::chrono::seconds(2);
  o.stack_depth = 128;
  o.max_built_bytes = 1 * kMiB;
  return o;
}

Options ImportProgramOptions() {
  Options o;
  o.timeout = std::chrono::seconds(30);
  o.heap_bytes = 1024 * kMiB;
  o.slots = 2;
  o.queue_wait = std::chrono::seconds(2);
  o.stack_depth = 0;
  o.max_built_bytes = 64 * kMiB;
  return o;
}

// Keeps the box's idle engines, and tops each up with fresh contexts from a
// background task, so that a run need not wait for its context to be made.
// A spare context has never run anything; it is used once.
struct Box::Impl {
  static constexpr size_t kSpares = 2;

  Options options;
  Semaphore slots;
  HeapWatch heap;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Engine>> idle;
  std::thread warmer;
  bool stop = false;
  // Keep was called: an engine is made before the first run, and the task
  // ends with keep_ctx.
  bool keep = false;
  std::optional<Context> keep_ctx;
  CancelRegistration keep_reg;
  // The task holds an engine (or is making one): a run waits for it.
  bool preparing = false;
  // A preparation failed: none until a run gives an engine back.
  bool paused = false;
  int engines = 0;  // made and not yet disposed
  std::atomic<bool> fail{false};
  struct {
    std::atomic<int64_t> made{0}, used{0}, own{0}, waited{0}, failed{0};
  } figures;
  // The last run started from the start image: spare contexts are made as
  // copies of it.
  std::atomic<bool> image_runs{false};

  Impl(const Options& o, uint64_t heap_bytes, Clock::duration every)
      : options(o), slots(o.slots), heap(heap_bytes, every) {}

  ~Impl() { Stop(); }

  // Ends the task and waits for it; the caller holds no lock.
  void Stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
      keep = false;
      t = std::move(warmer);
    }
    cv.notify_all();
    if (t.joinable()) t.join();
    keep_reg = CancelRegistration();
    DropSpares();
  }

  // The contexts the task made before it ended go with it: the runs make
  // their own from now on. An idle engine's isolate is locked by no run.
  void DropSpares() {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& e : idle) {
      if (e->spares.empty()) continue;
      v8::Locker locker(e->iso);
      v8::Isolate::Scope is(e->iso);
      e->spares.clear();
    }
  }

  // Under the lock.
  void StartTask() {
    if (!warmer.joinable() && !stop) warmer = std::thread([this] { Warm(); });
  }

  void Wake() {
    { std::lock_guard<std::mutex> lock(mu); }
    cv.notify_all();
  }

  // An engine for a run: one with a context of the run's kind ready, or the
  // one being prepared once it is back (waiting at most the queue wait and
  // while ctx lasts), else any idle one, else a new one.
  std::unique_ptr<Engine> Take(const Context& ctx, bool image) {
    CancelRegistration reg = ctx.OnCancel([this](const daze::Error&) { Wake(); });
    const auto until = Clock::now() + options.queue_wait;
    bool waited = false;
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      auto ready = std::find_if(idle.begin(), idle.end(), [&](const auto& e) {
        return std::any_of(e->spares.begin(), e->spares.end(), [&](const auto& s) { return s.image == image; });
      });
      if (ready != idle.end()) {
        auto e = std::move(*ready);
        idle.erase(ready);
        return e;
      }
      if (!preparing || ctx.Err() || Clock::now() >= until) break;
      if (!waited) ++figures.waited;
      waited = true;
      cv.wait_until(lock, until);
    }
    if (!idle.empty()) {
      auto best = std::max_element(idle.begin(), idle.end(),
                                   [](const auto& a, const auto& b) { return a->spares.size() < b->spares.size(); });
      auto e = std::move(*best);
      idle.erase(best);
      return e;
    }
    ++engines;
    lock.unlock();
    return std::make_unique<Engine>(options.heap_bytes);
  }

  void Give(std::unique_ptr<Engine> e) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (idle.size() < static_cast<size_t>(options.slots)) {
        idle.push_back(std::move(e));
        paused = false;
        StartTask();
        cv.notify_all();
        return;
      }
    }
    Dispose(std::move(e));  // more engines than slots
  }

  // Outside the lock.
  void Dispose(std::unique_ptr<Engine> e) {
    e.reset();
    std::lock_guard<std::mutex> lock(mu);
    --engines;
  }

  // Adds a fresh context of the runs' kind to an engine no run holds; false
  // when it could not be made.
  bool MakeSpare(Engine& e) {
    if (fail) return false;
    v8::Locker locker(e.iso);
    v8::Isolate::Scope is(e.iso);
    v8::HandleScope hs(e.iso);
    e.iso->SetStackLimit(StackLimitFor(0));
    e.Pump();  // the collector's tasks, posted while it ran
    v8::Local<v8::Context> made;
    const bool image = image_runs.load() && v8::Context::FromSnapshot(e.iso, kImageContext).ToLocal(&made);
    if (!image) made = v8::Context::New(e.iso);
    if (made.IsEmpty()) return false;
    e.spares.push_back({v8::Global<v8::Context>(e.iso, made), image});
    return true;
  }

  void Warm() {
    pthread_setname_np(pthread_self(), "jsbox-keeper");
    try {
      WarmLoop();
    } catch (...) {
      // Nothing leaves the task: the runs make their own contexts.
      std::lock_guard<std::mutex> lock(mu);
      preparing = false;
      paused = true;
      ++figures.failed;
      cv.notify_all();
      std::fprintf(stderr, "jsbox: preparing contexts failed; runs make their own\n");
    }
  }

  void WarmLoop() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stop) {
      if (keep && keep_ctx && keep_ctx->Err()) {
        keep = false;
        return;
      }
      if (paused) {
        cv.wait(lock);
        continue;
      }
      if (keep && engines == 0 && !fail) {
        preparing = true;
        ++engines;
        lock.unlock();
        std::unique_ptr<Engine> made;
        try {
          Platform();  // the start image is made here on first use
          made = std::make_unique<Engine>(options.heap_bytes);
        } catch (...) {
        }
        lock.lock();
        preparing = false;
        if (made) {
          idle.push_back(std::move(made));
        } else {
          --engines;
          paused = true;
          ++figures.failed;
        }
        cv.notify_all();
        continue;
      }
      auto it = std::min_element(idle.begin(), idle.end(),
                                 [](const auto& a, const auto& b) { return a->spares.size() < b->spares.size(); });
      if (it == idle.end() || (*it)->spares.size() >= kSpares) {
        cv.wait(lock);
        continue;
      }
      std::unique_ptr<Engine> e = std::move(*it);
      idle.erase(it);
      preparing = true;
      lock.unlock();
      bool ok = false;
      try {
        ok = MakeSpare(*e);
      } catch (...) {
      }
      lock.lock();
      idle.push_back(std::move(e));
      preparing = false;
      if (ok) {
        ++figures.made;
      } else {
        ++figures.failed;
        paused = true;
      }
      cv.notify_all();
    }
  }
};

Box Box::New(Options o) {
  if (o.timeout <= Clock::duration::zero()) o.timeout = std::chrono::seconds(30);
  if (o.heap_bytes == 0) o.heap_bytes = 1024 * kMiB;
  if (o.slots <= 0) o.slots = 1;
  if (o.queue_wait <= Clock::duration::zero()) o.queue_wait = std::chrono::seconds(2);
  if (o.stack_depth < 0) o.stack_depth = 0;
  if (o.max_built_bytes <= 0) o.max_built_bytes = 64 * static_cast<int64_t>(kMiB);
  Box b;
  b.impl_ = std::make_shared<Impl>(o, o.heap_bytes, std::chrono::milliseconds(2));
  return b;
}

const Options& Box::options() const { return impl_->options; }

void Box::Keep(const Context& ctx, std::span<const Program> preloads) const {
  Impl& b = *impl_;
  b.image_runs = ImageHolds(preloads);
  {
    std::lock_guard<std::mutex> lock(b.mu);
    b.stop = false;
    b.keep = true;
    b.paused = false;
    b.keep_ctx = ctx;
    b.StartTask();
  }
  b.cv.notify_all();
  b.keep_reg = ctx.OnCancel([impl = impl_.get()](const daze::Error&) { impl->Wake(); });
}

void Box::StopKeeping() const { impl_->Stop(); }

Prepared Box::Figures() const {
  const auto& f = impl_->figures;
  return {f.made.load(), f.used.load(), f.own.load(), f.waited.load(), f.failed.load()};
}

void Box::FailPreparations(bool fail) const {
  impl_->fail = fail;
  impl_->Wake();
}

Result<Release> Box::Acquire(const Context& ctx, Clock::duration wait) const {
  if (wait <= Clock::duration::zero()) wait = impl_->options.queue_wait;
  auto rel = impl_->slots.Acquire(ctx, wait);
  if (!rel.ok() && Is(rel.error(), ErrBusy)) return Sandbox(kBusy, "too many scripts are already running");
  return rel;
}

Result<Value> Box::Run(const Context& ctx, const Program& program, std::span<const Program> preloads,
                       Clock::duration timeout, const Setup& setup, const After& after) const {
  Impl& b = *impl_;
  const Program::Data* prog = Access::DataOf(program);
  if (!prog) return daze::Error::New("jsbox: no compiled program");
  for (const Program& p : preloads) {
    if (!Access::DataOf(p)) return daze::Error::New("jsbox: preload: no compiled program");
  }
  if (timeout <= Clock::duration::zero()) timeout = b.options.timeout;
  if (ctx.Err()) return ctx.Cause();

  std::unique_ptr<Engine> engine = b.Take(ctx, ImageHolds(preloads));
  Engine* e = engine.get();
  v8::Isolate* iso = e->iso;
  auto cancellable = WithCancelCause(ctx);
  Context c1 = cancellable.first;
  std::function<void(daze::Error)> cancel1 = cancellable.second;
  Context c2 = c1;
  CancelFunc cancel2 = [] {};
  auto guard = std::make_shared<Guard>(iso);
  bool terminated = false;
  bool memory = false;
  Outcome out;
  daze::Error preload_err;
  {
    v8::Locker locker(iso);
    v8::Isolate::Scope is(iso);
    v8::HandleScope hs(iso);
    iso->SetStackLimit(StackLimitFor(b.options.stack_depth));
    // Registered under the lock, so that a termination reaches this run.
    CancelRegistration reg1 = c1.OnCancel([guard](const daze::Error&) { guard->Terminate(); });
    v8::Local<v8::Context> context;
    bool from_image = ImageHolds(preloads);
    b.image_runs = from_image;
    auto spare = std::find_if(e->spares.rbegin(), e->spares.rend(),
                              [&](const Engine::SpareContext& s) { return s.image == from_image; });
    if (spare != e->spares.rend()) {
      context = spare->context.Get(iso);
      e->spares.erase(std::next(spare).base());
      ++b.figures.used;
    } else {
      ++b.figures.own;
      e->spares.clear();  // of the other kind: the warmer makes this run's kind from now on
      if (!from_image || !v8::Context::FromSnapshot(iso, kImageContext).ToLocal(&context)) {
        from_image = false;
        context = v8::Context::New(iso);
      }
    }
    v8::Context::Scope cs(context);
    RunState rs(e, context, c1);
    rs.max_built = b.options.max_built_bytes;
    iso->SetData(kRunSlot, &rs);

    for (const Program& p : from_image ? std::span<const Program>() : preloads) {
      Outcome po = Exec(rs, *Access::DataOf(p), false);
      if (po.how == Outcome::kThrew) {
        preload_err = Wrap(po.thrown, "jsbox: preload");
        break;
      }
      if (po.how == Outcome::kTerminated) {
        out.how = Outcome::kTerminated;
        break;
      }
    }
    CancelRegistration reg2;
    std::function<void()> unwatch;
    if (!preload_err && out.how == Outcome::kOk && !CapGrowth(rs)) out.how = Outcome::kTerminated;
    if (!preload_err && out.how == Outcome::kOk) {
      std::tie(c2, cancel2) = WithTimeout(c1, timeout);
      rs.ctx = c2;
      reg2 = c2.OnCancel([guard](const daze::Error&) { guard->Terminate(); });
      e->Fold();
      auto exceeded = [e, guard] {
        e->memory_hit = true;
        guard->Terminate();
      };
      e->buffers.heap = &e->heap_allocated;
      e->buffers.baseline = e->Counter();
      e->buffers.limit = b.options.heap_bytes;
      e->buffers.exceeded = exceeded;
      e->buffers.armed = true;
      unwatch = b.heap.Watch([e] { return e->Counter(); }, [cancel = cancel1] { cancel(errMemory); });
      if (setup) setup(c2, rs.interp);
      out = Exec(rs, *prog, true, &after);
    }
    terminated = guard->Finish();
    if (unwatch) unwatch();
    e->buffers.armed = false;
    e->buffers.exceeded = nullptr;
    memory = e->memory_hit || Is(c1.Cause(), errMemory);
    iso->SetData(kRunSlot, nullptr);
    if (!terminated && !memory) iso->ContextDisposedNotification();
  }
  cancel2();
  Context timed = c2;
  cancel1(daze::Error());

  if (terminated || memory || ++e->runs >= kRunsPerEngine) {
    b.Dispose(std::move(engine));
  } else {
    b.Give(std::move(engine));
  }

  if (preload_err) return preload_err;
  if (memory) return Sandbox(kMemory, "the script asked for more memory than it may use");
  // An exception raised after the stop was requested (a native function
  // whose nested run ended with this run's context) is the stop's.
  if (terminated && out.how == Outcome::kThrew) out.how = Outcome::kTerminated;
  switch (out.how) {
    case Outcome::kOk:
      return std::move(out.value);
    case Outcome::kThrew:
      return out.thrown;
    case Outcome::kTerminated:
      break;
  }
  if (ctx.Err()) return ctx.Cause();
  if (Is(timed.Err(), ErrDeadlineExceeded)) {
    return Sandbox(kTimeout, fmt::format("the script ran longer than {}", FormatDuration(timeout)));
  }
  daze::Error cause = timed.Cause();
  return Sandbox(kThrow, cause ? cause.message() : "the script was interrupted");
}

}  // namespace daze::jsbox

// The keeper of spare workers: its thread that starts, tops up and replaces them
// by age, hands one to a job and removes the work directories of finished jobs.
#include "print/typst/spare.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "print/typst/sandbox.h"
#include "print/typst/worker.h"

namespace daze::typst {
namespace {

struct Idle {
  std::string dir;
  proc::Process process;
  Clock::time_point started;
  bool loaded = false;  // its engine is loaded (once seen, for good)

  // Looks for the file the worker makes once its engine is loaded.
  bool Loaded() {
    if (!loaded) loaded = ::access((dir + "/" + std::string(kSpareLoadedFile)).c_str(), F_OK) == 0;
    return loaded;
  }
};

// How often the keeper looks whether a loading spare has loaded its engine.
constexpr auto kLoadingLook = std::chrono::milliseconds(5);
// A spare still loading after this long no longer holds back the start of
// others (it may hang; its age will have it replaced).
constexpr auto kLoadingLimit = std::chrono::seconds(30);

void RemoveDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// How long an ended spare may take to go.
constexpr auto kDiscardLimit = std::chrono::seconds(10);

// Ends the spare and removes its work directory. Its input is closed, on
// which the worker ends once its engine is loaded and bubblewrap with it; it
// is killed (all its processes) only when that takes too long.
void Discard(Idle& s) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), kDiscardLimit);
  (void)s.process.Finish(ctx, std::nullopt);
  cancel();
  RemoveDir(s.dir);
}

// A spare as the worker of a render is started: the running executable in
// worker mode inside the process-wide sandbox, rooted at a new empty work
// directory, with the workers' environment (the document date comes with the
// job).
Result<Idle> StartSpare() {
  Result<WorkerCommand> self = Invocation({std::string(kSpareArg)});
  if (!self) return self.error();
  Result<std::string> dir = proc::MakeTempDir("nuv-layout-");
  if (!dir) return dir.error();
  Result<proc::Process> p =
      DefaultSandbox().Start(
      {.Bin = self->path, .Args = self->args, .Root = *dir, .Env = WorkerEnv(), .Memory = CurrentLimits().worker_memory});
  if (!p) {
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    return p.error();
  }
  return Idle{std::move(*dir), std::move(*p), Clock::now()};
}

class Keeper {
 public:
  void Keep(const SpareOptions& opts) {
    std::lock_guard lock(mu_);
    if (active_) return;
    if (DefaultSandbox().Name() == "unavailable" || opts.count <= 0) return;
    opts_ = opts;
    active_ = true;
    state_.most_loading = 0;
    last_taken_.reset();
    last_recycled_.reset();
    if (!thread_started_) {
      thread_started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    cv_.notify_all();
  }

  void Stop() {
    std::deque<Idle> idle;
    std::vector<std::string> trash;
    {
      std::unique_lock lock(mu_);
      if (!active_) return;
      active_ = false;
      cv_.notify_all();
      settled_.wait(lock, [&] { return !busy_; });
      idle.swap(idle_);
      trash.swap(trash_);
    }
    for (Idle& s : idle) Discard(s);
    for (const std::string& d : trash) RemoveDir(d);
  }

  void RemoveLater(std::string dir) {
    {
      std::lock_guard lock(mu_);
      if (active_) {
        trash_.push_back(std::move(dir));
        cv_.notify_all();
        return;
      }
    }
    RemoveDir(dir);
  }

  std::optional<Spare> Take() {
    std::vector<Idle> dead;
    std::optional<Spare> out;
    {
      std::lock_guard lock(mu_);
      while (!idle_.empty()) {
        Idle s = std::move(idle_.front());
        idle_.pop_front();
        if (s.process.Exited()) {
          state_.lost++;
          dead.push_back(std::move(s));
          continue;
        }
        state_.taken++;
        last_taken_ = Clock::now();
        out = Spare{std::move(s.dir), std::move(s.process)};
        break;
      }
    }
    if (out || !dead.empty()) cv_.notify_all();
    for (Idle& s : dead) Discard(s);
    return out;
  }

  SpareState State() {
    std::lock_guard lock(mu_);
    SpareState s = state_;
    for (const Idle& i : idle_) s.idle_pids.push_back(i.process.pid());
    return s;
  }

 private:
  // The keeper thread: it lives as long as the process, because the spares
  // it starts die with it (and with the process). While spares are kept it
  // replaces the dead and the old ones and tops them up.
  //
  // Missing spares are started in one pass, before the work directories of
  // finished jobs are removed: a job may be waiting for one, and a spare's
  // engine loads for far longer than its start takes, so the spares of a
  // pass load side by side; but no more than may load at once (counting
  // those still loading), and the rest as soon as the loading ones are done.
  // A spare is replaced for its age only once no job has taken one for a
  // while, one at a time and at most one per share of the age limit, so that
  // replacements spread out over the limit instead of reloading every engine
  // at once.
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return active_; });
      std::vector<std::string> trash;
      trash.swap(trash_);
      std::vector<Idle> drop;
      const Clock::time_point now = Clock::now();
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (!it->process.Exited()) {
          ++it;
          continue;
        }
        state_.lost++;
        drop.push_back(std::move(*it));
        it = idle_.erase(it);
      }
      if (!idle_.empty() && now - idle_.front().started >= opts_.max_age && Quiet(now)) {
        state_.recycled++;
        last_recycled_ = now;
        drop.push_back(std::move(idle_.front()));
        idle_.pop_front();
      }
      const int loading = Loading();
      const int missing = std::min(opts_.count - static_cast<int>(idle_.size()), std::max(opts_.loading - loading, 0));
      state_.most_loading = std::max(state_.most_loading, loading + std::max(missing, 0));
      busy_ = true;
      lock.unlock();
      // The dropped ones go first: a dead one has ended already, an old one
      // is replaced only while no job asks for spares.
      for (Idle& s : drop) Discard(s);
      std::vector<Idle> made;
      bool failed = false;
      for (int i = 0; i < missing && !failed; ++i) {
        Result<Idle> r = StartSpare();
        if (r) {
          made.push_back(std::move(*r));
        } else {
          failed = true;
        }
      }
      lock.lock();
      if (active_) {
        state_.started += static_cast<int64_t>(made.size());
        for (Idle& s : made) idle_.push_back(std::move(s));
        made.clear();
      }
      lock.unlock();
      for (Idle& s : made) Discard(s);
      for (const std::string& d : trash) RemoveDir(d);
      lock.lock();
      busy_ = false;
      state_.looks++;
      settled_.notify_all();
      // Look again after a while, or when a spare is taken or a directory
      // waits; after a failed start only after the while. While spares are
      // missing because as many load as may, look every few milliseconds
      // whether the loading ones are done.
      const Clock::time_point until = Clock::now() + opts_.check_every;
      for (;;) {
        const bool missing_now = !failed && static_cast<int>(idle_.size()) < opts_.count;
        if (!active_ || !trash_.empty() || (missing_now && Loading() < opts_.loading)) break;
        const Clock::time_point next = missing_now ? std::min(until, Clock::now() + kLoadingLook) : until;
        if (cv_.wait_until(lock, next) == std::cv_status::timeout && Clock::now() >= until) break;
      }
    }
  }

  // The idle spares still loading their engines (not counting one that has
  // taken too long). Under the lock.
  int Loading() {
    const Clock::time_point now = Clock::now();
    int n = 0;
    for (Idle& s : idle_) n += s.Loaded() || now - s.started >= kLoadingLimit ? 0 : 1;
    return n;
  }

  // Whether an old spare may be replaced now: no job took a spare for the
  // quiet time, and the last replacement for age is a share of the age limit
  // (the limit over the number of spares) ago.
  bool Quiet(Clock::time_point now) const {
    if (last_taken_ && now - *last_taken_ < opts_.quiet) return false;
    return !last_recycled_ || now - *last_recycled_ >= opts_.max_age / std::max(opts_.count, 1);
  }

  std::mutex mu_;
  std::condition_variable cv_, settled_;
  bool thread_started_ = false, active_ = false, busy_ = false;
  std::optional<Clock::time_point> last_taken_, last_recycled_;
  SpareOptions opts_;
  std::deque<Idle> idle_;  // oldest first
  std::vector<std::string> trash_;  // work directories of finished jobs, to remove
  SpareState state_;
};

Keeper& TheKeeper() {
  static auto* k = new Keeper();
  return *k;
}

}  // namespace

int LoadingAtOnce() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::max(1, cpus / 4);
}

void KeepSpares(SpareOptions opts) { TheKeeper().Keep(opts); }
void StopSpares() { TheKeeper().Stop(); }
SpareState Spares() { return TheKeeper().State(); }
std::optional<Spare> TakeSpare() { return TheKeeper().Take(); }
void RemoveLater(std::string dir) { TheKeeper().RemoveLater(std::move(dir)); }

}  // namespace daze::typst

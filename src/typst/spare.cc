#include "typst/spare.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "typst/sandbox.h"
#include "typst/worker.h"

namespace daze::typst {
namespace {

struct Idle {
  std::string dir;
  proc::Process process;
  Clock::time_point started;
};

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
      DefaultSandbox().Start({.Bin = self->path, .Args = self->args, .Root = *dir, .Env = WorkerEnv()});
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
      settled_.wait(lock, [&] { return !starting_; });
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
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return active_; });
      std::vector<std::string> trash;
      trash.swap(trash_);
      std::vector<Idle> drop;
      const Clock::time_point now = Clock::now();
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (it->process.Exited()) {
          state_.lost++;
        } else if (now - it->started >= opts_.max_age) {
          state_.recycled++;
        } else {
          ++it;
          continue;
        }
        drop.push_back(std::move(*it));
        it = idle_.erase(it);
      }
      const bool short_of = static_cast<int>(idle_.size()) < opts_.count;
      starting_ = true;
      lock.unlock();
      for (const std::string& d : trash) RemoveDir(d);
      for (Idle& s : drop) Discard(s);
      std::optional<Idle> made;
      if (short_of) {
        Result<Idle> r = StartSpare();
        if (r) made = std::move(*r);
      }
      lock.lock();
      if (made && !active_) {
        lock.unlock();
        Discard(*made);
        lock.lock();
        made.reset();
      }
      const bool added = made.has_value();
      if (added) {
        state_.started++;
        idle_.push_back(std::move(*made));
      }
      starting_ = false;
      settled_.notify_all();
      if (added) continue;
      // Enough spares, or a start failed: look again after a while, or when
      // one is taken.
      const size_t have = idle_.size();
      cv_.wait_for(lock, opts_.check_every,
                   [&] { return !active_ || !trash_.empty() || (!short_of && idle_.size() < have); });
    }
  }

  std::mutex mu_;
  std::condition_variable cv_, settled_;
  bool thread_started_ = false, active_ = false, starting_ = false;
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

void KeepSpares(SpareOptions opts) { TheKeeper().Keep(opts); }
void StopSpares() { TheKeeper().Stop(); }
SpareState Spares() { return TheKeeper().State(); }
std::optional<Spare> TakeSpare() { return TheKeeper().Take(); }
void RemoveLater(std::string dir) { TheKeeper().RemoveLater(std::move(dir)); }

}  // namespace daze::typst

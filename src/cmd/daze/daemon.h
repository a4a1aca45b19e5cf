// Pieces of the daemon's start that tests and the start-up share.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/core/context.h"
#include "base/core/error.h"
#include "config/processconfig/processconfig.h"

namespace daze::dbx {
class Pool;
}
namespace daze::secretbox {
class Box;
}
namespace daze::jobs {
class Runtime;
class Worker;
}  // namespace daze::jobs

namespace daze::cmd {

// Copies the non-blank identity-broker keys of the configuration into the
// settings row in one write of the settings catalogue, whose codecs decide
// (a word "auth.broker.enabled" does not take fails with "unsupported
// setting %q").
Error SeedAuthSettingsFromConfig(const Context& ctx, dbx::Pool& pool, const processconfig::Config& cfg);

// The setting that keeps the generated access-token key.
inline constexpr std::string_view kSigningKeySetting = "auth.broker.accessSigningKey";

// The key that signs and verifies access tokens (raw bytes). A configured
// key (hexadecimal, NUV_ACCESS_SIGNING_KEY) wins and is never stored; else
// LoadOrCreateSigningSecret.
Result<std::string> ResolveSigningSecret(const Context& ctx, dbx::Pool& pool, std::string_view configured,
                                         const secretbox::Box& box);
// The key kept in the settings row: the first process to start stores 32
// random bytes (standard base64) and every later one reads them. With the
// credential box configured the stored text is sealed: a clear key found is
// sealed in place, and a sealed key the box cannot open (another instance's,
// a restored copy's) is replaced by a fresh one (WARN "broker signing key
// replaced"; only access tokens signed before die). Without the box a sealed
// key is an error.
Result<std::string> LoadOrCreateSigningSecret(const Context& ctx, dbx::Pool& pool, const secretbox::Box& box);

// The workers the services supply; an absent one registers neither its
// worker nor its periodic job.
struct JobWorkers {
  std::shared_ptr<jobs::Worker> mail_dispatch;
  std::shared_ptr<jobs::Worker> vacation_rollover;
  std::shared_ptr<jobs::Worker> worktime_accrual;
  std::shared_ptr<jobs::Worker> backup_push;
  // With its periodic job: searchindex::PruneWorker::Periodic().
  std::shared_ptr<jobs::Worker> search_prune;
  // With its periodic job: tally::FoldWorker::Periodic().
  std::shared_ptr<jobs::Worker> list_tally_fold;
  bool control_plane_configured = false;
};

// Opens, wires and starts the job runtime unless the instance is read-only
// (then returns null). Failures are logged ("job runtime open failed", "job
// runtime start failed") and returned.
Result<std::unique_ptr<jobs::Runtime>> StartBackgroundJobs(const Context& ctx, const processconfig::Config& cfg,
                                                           const JobWorkers& workers);

// Removes what daemons that died left in `base`: directories named exactly
// "daze-<pid>-<6 letters or digits>" (the process's private temporary
// directory), owned by this user, whose process no longer exists. Anything
// else, symbolic links included, is left alone.
void RemoveStaleTempDirs(const std::string& base);

// The render warm-up's state as readiness reads it.
class RenderState {
 public:
  enum class State { kPending, kFailed, kReady };
  State Get() const { return state_.load(); }
  void Set(State s) { state_.store(s); }

 private:
  std::atomic<State> state_{State::kPending};
};

// Warms the typesetting path until it succeeds: the first failure logs
// ERROR "pdf render probe failed; readiness withheld" and readiness answers
// "render unavailable" while retries back off (1 s doubling to 1 min); a
// success logs INFO "pdf engine warmed". Ends when the context ends; a
// warm-up that the context's end cut short logs INFO "pdf render probe
// stopped by the shutdown" instead of the failure.
void RunRenderProbe(const Context& ctx, const std::function<Error(const Context&)>& warm, RenderState& state);

}  // namespace daze::cmd

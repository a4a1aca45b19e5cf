#include "cmd/daze/daemon.h"

#include <algorithm>

#include "appsettings/appsettings.h"
#include "db/queries.h"
#include "dbx/dbx.h"
#include "jobs/jobs.h"
#include "logging/logging.h"

namespace daze::cmd {

Error SeedAuthSettingsFromConfig(const Context& ctx, dbx::Pool& pool, const appconfig::Config& cfg) {
  auto seeds = appconfig::AuthBrokerSeed(cfg.auth_broker);
  if (seeds.empty()) return Error();
  auto r = appsettings::UpsertMap(ctx, db::New(pool), appsettings::SettingsMap(seeds.begin(), seeds.end()));
  return r ? Error() : r.error();
}

Result<std::unique_ptr<jobs::Runtime>> StartBackgroundJobs(const Context& ctx, const appconfig::Config& cfg,
                                                           const JobWorkers& w) {
  if (cfg.server.read_only) return std::unique_ptr<jobs::Runtime>();
  auto rt = jobs::Runtime::Open(ctx, cfg.database.dsn);
  if (!rt) {
    logging::Error("job runtime open failed", {logging::Err(rt.error())});
    return rt.error();
  }
  using namespace std::chrono_literals;
  if (w.mail_dispatch) (*rt)->AddWorker(w.mail_dispatch);
  if (w.vacation_rollover) (*rt)->AddWorker(w.vacation_rollover);
  if (w.worktime_accrual) (*rt)->AddWorker(w.worktime_accrual);
  if (w.vacation_rollover) (*rt)->AddPeriodic({.kind = "vacation_rollover", .interval = 24h});
  if (w.worktime_accrual) (*rt)->AddPeriodic({.kind = "worktime_accrual", .interval = 24h});
  if (w.backup_push && cfg.tunnel.Enabled() && w.control_plane_configured) {
    (*rt)->AddWorker(w.backup_push);
    (*rt)->AddPeriodic({.kind = "backup_push", .interval = 24h, .run_on_start = true});
  }
  if (Error e = (*rt)->Start(ctx)) {
    logging::Error("job runtime start failed", {logging::Err(e)});
    return e;
  }
  return std::move(*rt);
}

void RunRenderProbe(const Context& ctx, const std::function<Error(const Context&)>& warm, RenderState& state) {
  using namespace std::chrono_literals;
  std::chrono::nanoseconds wait = 1s;
  bool reported = false;
  for (;;) {
    Error err = warm(ctx);
    if (!err) {
      state.Set(RenderState::State::kReady);
      logging::Info("pdf engine warmed");
      return;
    }
    state.Set(RenderState::State::kFailed);
    if (!reported) {
      logging::Error("pdf render probe failed; readiness withheld", {logging::Err(err)});
      reported = true;
    }
    if (ctx.WaitFor(wait)) return;
    wait = std::min<std::chrono::nanoseconds>(wait * 2, 1min);
  }
}

}  // namespace daze::cmd

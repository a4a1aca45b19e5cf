#include "cmd/daze/daemon.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>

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

namespace {

// The pid of a name "daze-<digits>-<6 letters or digits>"; empty otherwise.
std::optional<pid_t> StaleTempDirPid(std::string_view name) {
  constexpr std::string_view kPrefix = "daze-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 6) return std::nullopt;
  for (char c : name.substr(dash + 1)) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return std::nullopt;
  }
  std::string_view digits = name.substr(0, dash);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

void RemoveStaleTempDirs(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(dir)) {
    std::optional<pid_t> pid = StaleTempDirPid(e->d_name);
    if (!pid) continue;
    std::string path = base + "/" + e->d_name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    stale.push_back(std::move(path));
  }
  ::closedir(dir);
  for (const std::string& path : stale) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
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

// The daemon's start pieces: broker settings seeded from the config, the access
// signing key loaded or made once, the job workers, stale temp dirs and the PDF probe.
#include "cmd/daze/daemon.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>

#include "api/auth/auth.h"
#include "base/core/base64.h"
#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/logging/logging.h"
#include "config/orgsettings/orgsettings.h"
#include "data/tally/tally.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "data/jobs/jobs.h"
#include "data/secretbox/secretbox.h"
#include "directory/searchindex/index.h"

namespace daze::cmd {

Error SeedAuthSettingsFromConfig(const Context& ctx, dbx::Pool& pool, const processconfig::Config& cfg) {
  auto seeds = processconfig::AuthBrokerSeed(cfg.auth_broker);
  // Without seeds the database is not touched, so the stored settings stay as they are.
  if (seeds.empty()) return Error();
  auto r = orgsettings::UpsertMap(ctx, dbx::Handle(pool), orgsettings::SettingsMap(seeds.begin(), seeds.end()));
  return r ? Error() : r.error();
}

namespace {

// Sealed settings are "v1." and base64url; a clear key (standard base64)
// never holds a dot.
constexpr std::string_view kSealedPrefix = "v1.";

// Two digits make one byte: "4f" gives 4 * 16 + 15 = 79. Both cases of the letters are accepted;
// spaces inside the text are not.
Result<std::string> DecodeHex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return Error::New("odd length hex string");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return Errorf("invalid hex digit at offset {}", hi < 0 ? i : i + 1);
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// A fresh key as it is stored before sealing: 32 random bytes in standard
// base64 (randomToken's bytes are base64url without padding).
Result<std::string> NewKeyText() {
  // The key bytes stay the same and only their spelling changes: 32 bytes take 43 characters
  // without padding and 44 with it.
  DAZE_ASSIGN_OR_RETURN(std::string url, auth::randomToken(32));
  auto raw = base64::DecodeRawURL(url);
  if (!raw) return Error::New("random key did not decode");
  return base64::EncodeStd(*raw);
}

}  // namespace

Result<std::string> ResolveSigningSecret(const Context& ctx, dbx::Pool& pool, std::string_view configured,
                                         const secretbox::Box& box) {
  std::string_view hex = TrimSpace(configured);
  // A setting that is blank after trimming counts as not set. One that is set but is not hex is an
  // error and does not fall back to the stored key.
  if (hex.empty()) return LoadOrCreateSigningSecret(ctx, pool, box);
  auto key = DecodeHex(hex);
  if (!key) return Wrap(key.error(), "decoding configured access signing key");
  return key;
}

Result<std::string> LoadOrCreateSigningSecret(const Context& ctx, dbx::Pool& pool, const secretbox::Box& box) {
  // Without a configured box the key is stored as clear base64.
  auto seal = [&](const std::string& text) { return box.configured() ? box.Encrypt(text) : Result<std::string>(text); };
  DAZE_ASSIGN_OR_RETURN(std::string candidate, NewKeyText());
  DAZE_ASSIGN_OR_RETURN(std::string offer, seal(candidate));
  std::string text;
  // A replacement lost to another process reads the winner's key: a few
  // rounds at most.
  for (int round = 0; text.empty(); ++round) {
    // Rounds 0, 1 and 2 do the work; a fourth pass gives up.
    if (round == 3) return Errorf("{} keeps changing", kSigningKeySetting);
    // The code goes on with the value that comes back and not with the candidate, so that
    // processes starting together can end up with the same key.
    DAZE_ASSIGN_OR_RETURN(std::optional<std::string> stored, orgsettings::EnsureBrokerSigningKey(ctx, pool, offer));
    if (!stored || TrimSpace(*stored).empty()) return Errorf("{} was not persisted", kSigningKeySetting);
    if (!stored->starts_with(kSealedPrefix)) {
      text = *stored;
      // A clear key found while a box is configured is sealed in place. ErrNoRows is let through,
      // as the replacement was then lost to another process, and the key already read is used.
      if (box.configured()) {
        DAZE_ASSIGN_OR_RETURN(std::string sealed, box.Encrypt(text));
        auto resealed = orgsettings::ReplaceBrokerSigningKey(ctx, pool, text, sealed);
        if (!resealed && !Is(resealed.error(), ErrNoRows)) return Wrap(resealed.error(), "sealing the stored key");
      }
      break;
    }
    // Fails instead of replacing the key, since without a box the stored one cannot be opened.
    if (!box.configured()) {
      return Errorf("{} is sealed and NUV_SECRET_KEY is not configured", kSigningKeySetting);
    }
    if (auto opened = box.Decrypt(*stored)) {
      text = *opened;
      break;
    }
    // The stored key does not open with this box, so a new one takes its place; signatures made
    // with the old key will not match it.
    DAZE_ASSIGN_OR_RETURN(std::string fresh, NewKeyText());
    DAZE_ASSIGN_OR_RETURN(std::string sealed, box.Encrypt(fresh));
    auto replaced = orgsettings::ReplaceBrokerSigningKey(ctx, pool, *stored, sealed);
    if (replaced) {
      logging::Warn("broker signing key replaced",
                    {{"reason", "the stored key is sealed under another NUV_SECRET_KEY"}});
      text = fresh;
    } else if (!Is(replaced.error(), ErrNoRows)) {
      // ErrNoRows does not come here: text stays empty, and the next round reads the stored value
      // again.
      return Wrap(replaced.error(), "replacing the stored key");
    }
  }
  auto key = base64::DecodeStd(text);
  if (!key) return Errorf("decoding {}: illegal base64 data", kSigningKeySetting);
  return *key;
}

Result<std::unique_ptr<jobs::Runtime>> StartBackgroundJobs(const Context& ctx, const processconfig::Config& cfg,
                                                           const JobWorkers& w) {
  // A read-only server gets a null pointer as a success, so the caller has to test the pointer as
  // well as the result.
  if (cfg.server.read_only) return std::unique_ptr<jobs::Runtime>();
  auto rt = jobs::Runtime::Open(ctx, cfg.database.dsn);
  if (!rt) {
    logging::Error("job runtime open failed", {logging::Err(rt.error())});
    return rt.error();
  }
  using namespace std::chrono_literals;
  // Workers and their schedules are added before Start. A worker the caller left empty gets
  // neither.
  if (w.mail_dispatch) (*rt)->AddWorker(w.mail_dispatch);
  if (w.vacation_rollover) (*rt)->AddWorker(w.vacation_rollover);
  if (w.worktime_accrual) (*rt)->AddWorker(w.worktime_accrual);
  if (w.vacation_rollover) (*rt)->AddPeriodic({.kind = "vacation_rollover", .interval = 24h});
  if (w.worktime_accrual) (*rt)->AddPeriodic({.kind = "worktime_accrual", .interval = 24h});
  if (w.search_prune) {
    (*rt)->AddWorker(w.search_prune);
    (*rt)->AddPeriodic(searchindex::PruneWorker::Periodic());
  }
  if (w.list_tally_fold) {
    (*rt)->AddWorker(w.list_tally_fold);
    (*rt)->AddPeriodic(tally::FoldWorker::Periodic());
  }
  // The push needs the worker, an enabled tunnel and a configured control plane; if one is
  // lacking, the rest of the jobs still run.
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
  // In "daze-4312-aB3xY9" the rest after the prefix has 11 characters with the dash at 4, and 11 -
  // 4 - 1 = 6 follow it.
  if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 6) return std::nullopt;
  for (char c : name.substr(dash + 1)) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return std::nullopt;
  }
  std::string_view digits = name.substr(0, dash);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The whole text must be a number: "12x" stops early, and a value too large for pid_t sets ec.
  // Zero is refused because kill with pid 0 addresses the caller's own process group.
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

void RemoveStaleTempDirs(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return;
  // Paths are collected first and removed after the scan, so that the directory does not change
  // while readdir walks it.
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(dir)) {
    std::optional<pid_t> pid = StaleTempDirPid(e->d_name);
    if (!pid) continue;
    std::string path = base + "/" + e->d_name;
    struct stat st;
    // lstat does not follow a symbolic link, so a link with a fitting name is skipped, as are
    // plain files and directories of other users.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // Signal 0 only tests whether the process exists. ESRCH alone proves that it is gone; EPERM,
    // for one, means a process of another user, so the directory stays.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    stale.push_back(std::move(path));
  }
  ::closedir(dir);
  for (const std::string& path : stale) {
    std::error_code ec;
    // With an error code remove_all reports a failure there instead of throwing it, and the loop
    // goes on to the next directory.
    std::filesystem::remove_all(path, ec);
  }
}

// Does not return until the warm-up succeeds or the context ends, so it occupies the thread that
// calls it.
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
    // A stop that comes during the warm-up ends it (the worker is killed):
    // that is the stop, not a failure of the typesetting path.
    if (ctx.Err()) {
      logging::Info("pdf render probe stopped by the shutdown");
      return;
    }
    state.Set(RenderState::State::kFailed);
    // The state is set on each failure, but the log gets only the first one, so a lasting fault
    // does not fill it.
    if (!reported) {
      logging::Error("pdf render probe failed; readiness withheld", {logging::Err(err)});
      reported = true;
    }
    if (ctx.WaitFor(wait)) return;
    // The pauses are 1, 2, 4, 8, 16 and 32 seconds and then 60 each time, as 64 is cut to one
    // minute.
    wait = std::min<std::chrono::nanoseconds>(wait * 2, 1min);
  }
}

}  // namespace daze::cmd

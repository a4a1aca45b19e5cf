// The trial-copy runner: an import program never writes into the workspace.
// It runs against a throwaway copy of the tenant that the operator's control
// plane boots from a fresh backup; the runner prepares that copy for an
// import session (reset when one is recorded, else backup + boot), records
// which copy belongs to the session, runs the program against it and later
// promotes or deletes the copy.
//
//   importtrial::Runner runner(std::make_shared<importtrial::ClientControl>(cp),
//                              std::make_shared<importtrial::SessionStore>(*srv.DB, srv.Blobs));
//   auto [res, err] = runner.Run(ctx, import_id, script);
//
// The runner keeps no mutable state: any number of callers may use it at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "domains/imports/importrun/importrun.h"
#include "net/httpclient/httpclient.h"
#include "services/controlplane/controlplane.h"

namespace daze::importtrial {

// The control-plane operations the runner needs; met by ClientControl.
class ControlPlane {
 public:
  virtual ~ControlPlane() = default;
  virtual Result<std::vector<controlplane::Backup>> Backups(const Context& ctx) const = 0;
  virtual Result<controlplane::Instance> CreateInstanceFor(const Context& ctx, std::string_view backup_id,
                                                           std::string_view purpose, std::string_view actor) const = 0;
  virtual Error DeleteInstance(const Context& ctx, std::string_view instance_id, std::string_view actor) const = 0;
  virtual bool Enabled() const = 0;
  virtual Result<std::vector<controlplane::Instance>> Instances(const Context& ctx) const = 0;
  virtual Error PromoteInstance(const Context& ctx, std::string_view instance_id, std::string_view actor) const = 0;
  virtual Result<controlplane::Instance> ResetInstance(const Context& ctx, std::string_view instance_id,
                                                       std::string_view actor) const = 0;
  virtual Result<controlplane::Backup> TakeBackup(const Context& ctx, std::string_view actor) const = 0;
};

// The control-plane client seen as ControlPlane.
class ClientControl final : public ControlPlane {
 public:
  explicit ClientControl(controlplane::Client c) : c_(std::move(c)) {}
  Result<std::vector<controlplane::Backup>> Backups(const Context& ctx) const override { return c_.Backups(ctx); }
  Result<controlplane::Instance> CreateInstanceFor(const Context& ctx, std::string_view backup_id,
                                                   std::string_view purpose, std::string_view actor) const override {
    return c_.CreateInstanceFor(ctx, backup_id, purpose, actor);
  }
  Error DeleteInstance(const Context& ctx, std::string_view id, std::string_view actor) const override {
    return c_.DeleteInstance(ctx, id, actor);
  }
  bool Enabled() const override { return c_.Enabled(); }
  Result<std::vector<controlplane::Instance>> Instances(const Context& ctx) const override {
    return c_.Instances(ctx);
  }
  Error PromoteInstance(const Context& ctx, std::string_view id, std::string_view actor) const override {
    return c_.PromoteInstance(ctx, id, actor);
  }
  Result<controlplane::Instance> ResetInstance(const Context& ctx, std::string_view id,
                                               std::string_view actor) const override {
    return c_.ResetInstance(ctx, id, actor);
  }
  Result<controlplane::Backup> TakeBackup(const Context& ctx, std::string_view actor) const override {
    return c_.TakeBackup(ctx, actor);
  }

 private:
  controlplane::Client c_;
};

// The trial copy recorded on an import session. An empty tenant id: none.
struct Trial {
  std::string TenantID;
  std::string URL;
  SysTime ExpiresAt{};  // zero: none recorded
  bool operator==(const Trial&) const = default;
};

// An uploaded file as the runner sees it.
struct File {
  std::string Name;
  int64_t Size = 0;
  std::string Sha256;  // the blob key of its content
};

// Where trials, files and file contents are read and written.
class Store {
 public:
  virtual ~Store() = default;
  virtual Result<std::string> Blob(const Context& ctx, std::string_view sha256) const = 0;
  virtual Result<std::vector<File>> Files(const Context& ctx, std::string_view import_id) const = 0;
  virtual Error SaveTrial(const Context& ctx, std::string_view import_id, const Trial& t) const = 0;
  virtual Result<importtrial::Trial> Trial(const Context& ctx, std::string_view import_id) const = 0;
};

// The most bytes of one file a run reads; longer content is cut there.
inline constexpr size_t kMaxBlobBytes = 64u << 20;

// The daemon's Store: the import tables through the import store's entry
// points on `db` (the pool, outside any transaction) and the blob store.
// Errors of both come back unchanged.
class SessionStore final : public Store {
 public:
  SessionStore(dbx::DBTX& db, blob::Store blobs) : db_(db), blobs_(std::move(blobs)) {}
  Result<std::string> Blob(const Context& ctx, std::string_view sha256) const override;
  Result<std::vector<File>> Files(const Context& ctx, std::string_view import_id) const override;
  Error SaveTrial(const Context& ctx, std::string_view import_id, const importtrial::Trial& t) const override;
  Result<importtrial::Trial> Trial(const Context& ctx, std::string_view import_id) const override;

 private:
  dbx::DBTX& db_;
  blob::Store blobs_;
};

// The files of one run as the program sees them; reads with the run's
// context.
class FileSource final : public importrun::Source {
 public:
  FileSource(std::shared_ptr<const Store> store, std::vector<File> files)
      : store_(std::move(store)), files_(std::move(files)) {}
  std::vector<importrun::File> List() const override;
  // The first file of that name; "no file named \"x\" was uploaded" else.
  Result<std::string> Open(const Context& ctx, std::string_view name) const override;

 private:
  std::shared_ptr<const Store> store_;
  std::vector<File> files_;
};

inline constexpr std::string_view kNoControlPlane =
    "this deployment has no control plane, so an import has nowhere to run";
inline constexpr std::string_view kBusy = "the importer is busy with another import; try this one again in a moment";
inline constexpr std::string_view kNoTrial = "this import has no trial copy to take over from";
inline constexpr std::string_view kTrialGone =
    "the trial copy of this import is gone; run the import again before taking it over";

// The waits' defaults.
inline constexpr Clock::duration kPoll = std::chrono::seconds(3);
inline constexpr Clock::duration kBackupLimit = std::chrono::seconds(240);
inline constexpr Clock::duration kTrialLimit = std::chrono::seconds(240);
// The limits of one program run against the copy.
inline constexpr Clock::duration kRunLimit = std::chrono::minutes(5);
inline constexpr int kRunRequests = 10000;
inline constexpr std::chrono::seconds kHTTPLimit{120};

// The runs' knobs; the daemon keeps the defaults, tests shorten them.
struct Timing {
  Clock::duration poll{};         // <= 0: kPoll
  Clock::duration backup_limit{};  // <= 0: kBackupLimit
  Clock::duration trial_limit{};   // <= 0: kTrialLimit
};

class Runner {
 public:
  // `http` is the client of the program's API calls; absent: one per run
  // with kHTTPLimit.
  Runner(std::shared_ptr<const ControlPlane> control, std::shared_ptr<const Store> store,
         std::shared_ptr<const httpclient::Client> http = nullptr, Timing timing = {});

  // Prepares the session's trial copy and runs the program against it. An
  // error means the program did not start; its own failure is in the result.
  std::pair<importrun::Result, Error> Run(const Context& ctx, std::string_view import_id,
                                          std::string_view script) const;
  // Makes the trial copy the workspace and forgets it.
  Error Promote(const Context& ctx, std::string_view import_id) const;
  // Deletes the trial copy, if any, and forgets it.
  Error Discard(const Context& ctx, std::string_view import_id) const;

 private:
  Result<controlplane::Instance> prepare(const Context& ctx, const importtrial::Trial& recorded) const;
  Result<controlplane::Instance> boot(const Context& ctx) const;
  Error remember(const Context& ctx, std::string_view import_id, const controlplane::Instance& inst) const;
  Error awaitBackup(const Context& ctx, const std::string& backup_id) const;
  Result<controlplane::Instance> awaitTrial(const Context& ctx, const std::string& instance_id) const;
  Error forget(const Context& ctx, std::string_view import_id) const;

  std::shared_ptr<const ControlPlane> control_;
  std::shared_ptr<const Store> store_;
  std::shared_ptr<const httpclient::Client> http_;
  Timing timing_;
};

}  // namespace daze::importtrial

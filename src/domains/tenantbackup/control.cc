// The control plane's backups and snapshot instances at the API: records mapped,
// refusals when read-only or without a control plane, and the archive operations passed on.
#include "domains/tenantbackup/control.h"

#include <chrono>
#include <utility>

#include "base/buildinfo/buildinfo.h"
#include "base/core/text.h"
#include "base/logging/logging.h"
#include "domains/tenantbackup/streamed.h"
#include "net/problem/problem.h"

namespace daze::tenantbackup {

namespace {

// Answers each failure that ControlPlaneProblem cannot place more closely, such as a 500 or a call
// that got no status at all. The 502 tells the client that the fault lies behind this server and
// not in its request.
constexpr problem::Kind kControlPlaneUnavailable{"control_plane_unavailable", 502, "Control plane unavailable"};

apigen::Reply Problem(problem::Problem p) { return apigen::ProblemResponse(std::move(p)); }

// Shared by the handlers' Enabled() checks and by ControlPlaneProblem, so a missing client and a
// refused token look the same to the API caller.
problem::Problem Unconfigured() {
  return problem::Of(problem::kControlPlaneUnconfigured, "this deployment runs without a control plane");
}

// No control plane, or one that refuses this deployment's token.
bool Unentitled(const Error& err) {
  if (Is(err, controlplane::ErrNoControlPlane)) return true;
  int status = controlplane::StatusOf(err);
  // Only a refused token counts here. A 404, 409 or 500 yields false and goes on to be told apart
  // by ControlPlaneProblem.
  return status == 401 || status == 403;
}

// The read-only refusal of the writing operations; nullopt when writes go.
problem::Refusal ReadOnlyRefusal(const frame::Frame& srv) {
  const processconfig::Server& s = srv.cfg().server;
  // The writing handlers ask this before they look at Enabled(), so a read-only deployment without
  // a control plane answers with the read-only refusal and not with the 501.
  if (!s.read_only) return std::nullopt;
  return frame::readOnlyProblem(s.read_only_reason);
}

// `what` names the field in the error, so the text "x1" given as a backup id fails with a message
// that holds both "backup id" and the quoted value. The handlers turn such an error into a problem
// through ControlPlaneProblem.
Result<ids::Uuid> ParseID(std::string_view what, const std::string& text) {
  auto id = ids::ParseUuid(text);
  if (!id) return Wrap(id.error(), fmt::format("{} {}", what, Quote(text)));
  return *id;
}

// Only the id can fail; the other fields are copied as they came.
Result<apigen::TenantBackup> BackupToAPI(const controlplane::Backup& b) {
  auto id = ParseID("backup id", b.id);
  if (!id) return id.error();
  apigen::TenantBackup out;
  out.Id = *id;
  out.TakenAt = b.takenAt;
  out.SizeBytes = b.sizeBytes;
  out.Kind = b.kind;
  out.Status = b.status;
  out.Bootable = b.bootable;
  out.RestoreTested = b.restoreTested;
  // Assigned only when there is text, so a backup without an error leaves the field at its default
  // instead of sending an empty message.
  if (!b.error.empty()) out.Error = b.error;
  return out;
}

// Both ids must parse before anything is copied; either one failing rejects the whole record.
Result<apigen::BackupInstance> InstanceToAPI(const controlplane::Instance& in) {
  auto id = ParseID("instance id", in.id);
  if (!id) return id.error();
  auto backup = ParseID("instance backup id", in.backupId);
  if (!backup) return backup.error();
  apigen::BackupInstance out;
  out.Id = *id;
  out.BackupId = *backup;
  out.Host = in.host;
  out.Url = in.url;
  out.State = in.state;
  out.ExpiresAt = in.expiresAt;
  if (!in.error.empty()) out.Error = in.error;
  return out;
}


}  // namespace

controlplane::Client ControlClient(const processconfig::Config& cfg) {
  // Comes before the settings are read: a configured URL and token have no effect on an instance
  // that must not send. Callers notice the disabled client through Enabled().
  if (cfg.server.NoOutbound()) return {};
  return controlplane::New(cfg.services.control_url, cfg.services.control_token);
}

// `Blobs` points into `srv`, so the frame has to outlive the options and every copy of them,
// including the one a BackupPushWorker keeps.
backup::Options ArchiveOptions(const frame::Frame& srv) {
  const processconfig::Config& cfg = srv.cfg();
  return backup::Options{.DB = srv.DB,
                         .DumpDSN = cfg.database.direct_dsn,
                         .Blobs = &srv.Blobs,
                         .Slug = backup::SlugFromHost(cfg.server.public_host),
                         .BinaryVersion = buildinfo::Revision(),
                         .SecretKey = cfg.security.secret_key};
}

problem::Problem ControlPlaneProblem(const Error& err) {
  // Tested first, so that 401 and 403 become the 501 and never reach the ERROR log below.
  if (Unentitled(err)) return Unconfigured();
  // Null when the error carries no HTTP status; both branches below are then skipped and the call
  // ends as a 502.
  const controlplane::StatusError* s = As<controlplane::StatusError>(err);
  if (s && s->StatusCode == 404) {
    return problem::Of(problem::kNotFound, s->Detail.empty() ? "this backup does not exist" : s->Detail);
  }
  if (s && s->StatusCode == 409) {
    return problem::Of(problem::kConflict, s->Detail.empty() ? "the control plane refused this instance" : s->Detail);
  }
  logging::Error("control plane call failed", {logging::Err(err)});
  return problem::Of(kControlPlaneUnavailable, "the control plane could not be reached");
}

// The list is all or nothing: it takes two calls, and `Available` turns true only after both
// succeeded and each record was mapped.
apigen::Reply ControlAPI::ListTenantBackups(const Context& ctx, apigen::ListTenantBackupsRequestObject&) {
  apigen::ListTenantBackups200JSONResponse res;
  res.Body.Available = false;
  // Both lists are created up front, so that the early "not available" answers carry empty lists
  // and not absent ones.
  res.Body.Items.emplace();
  res.Body.Instances.emplace();
  if (!cp_.Enabled()) return res;
  auto backups = cp_.Backups(ctx);
  // Checked here before ControlPlaneProblem, which would make a 501 of it: for the list a refused
  // token is a normal 200 with `Available` false.
  if (!backups) return Unentitled(backups.error()) ? apigen::Reply(std::move(res)) : Problem(ControlPlaneProblem(backups.error()));
  auto instances = cp_.Instances(ctx);
  if (!instances) {
    // No item has been added yet, so `res` is still the empty answer even though the backups were
    // fetched.
    return Unentitled(instances.error()) ? apigen::Reply(std::move(res)) : Problem(ControlPlaneProblem(instances.error()));
  }
  for (const controlplane::Backup& b : *backups) {
    auto item = BackupToAPI(b);
    // One unreadable record fails the whole list instead of being left out silently.
    if (!item) return Problem(ControlPlaneProblem(item.error()));
    res.Body.Items->push_back(std::move(*item));
  }
  for (const controlplane::Instance& in : *instances) {
    auto item = InstanceToAPI(in);
    if (!item) return Problem(ControlPlaneProblem(item.error()));
    res.Body.Instances->push_back(std::move(*item));
  }
  res.Body.Available = true;
  return res;
}

apigen::Reply ControlAPI::CreateTenantBackup(const Context& ctx, apigen::CreateTenantBackupRequestObject&) {
  if (auto refusal = ReadOnlyRefusal(srv_)) return Problem(std::move(*refusal));
  if (!cp_.Enabled()) return Problem(Unconfigured());
  auto b = cp_.TakeBackup(ctx, frame::actorRef(ctx));
  if (!b) return Problem(ControlPlaneProblem(b.error()));
  // Mapped before the log line, which takes the parsed id from it; the record itself is moved into
  // the response only at the end.
  auto item = BackupToAPI(*b);
  if (!item) return Problem(ControlPlaneProblem(item.error()));
  const frame::Actor actor = frame::actorAttr(ctx);
  const std::string id = item->Id.String();
  logging::Info("backup requested",
                {{"actor.subject", actor.Subject}, {"actor.employee", actor.Employee}, {"backup", id}});
  apigen::CreateTenantBackup202JSONResponse res;
  res.Body = std::move(*item);
  return res;
}

// Has no read-only check, since a download changes nothing here.
apigen::Reply ControlAPI::DownloadTenantBackup(const Context& ctx, apigen::DownloadTenantBackupRequestObject& request) {
  if (!cp_.Enabled()) return Problem(Unconfigured());
  const std::string id = request.BackupId.String();
  // Opened before the response is built, so a missing archive can still be answered as a problem
  // and not as a broken download.
  auto body = cp_.OpenArchive(ctx, id);
  if (!body) return Problem(ControlPlaneProblem(body.error()));
  const frame::Actor actor = frame::actorAttr(ctx);
  // Logged once the archive is open; it does not say that the transfer was completed.
  logging::Info("backup downloaded",
                {{"actor.subject", actor.Subject}, {"actor.employee", actor.Employee}, {"backup", id}});
  apigen::DownloadTenantBackup200ApplicationzipResponse res;
  res.Body = std::move(*body);
  res.ContentLength = 0;  // not known: streamed as it comes
  // The time in the name is that of the download, not the backup's own.
  const std::string name =
      backup::ArchiveName(backup::SlugFromHost(srv_.cfg().server.public_host), Now());
  res.Headers.ContentDisposition = "attachment; filename=\"" + name + "\"";
  return Streamed(std::move(res));
}

apigen::Reply ControlAPI::CreateBackupInstance(const Context& ctx, apigen::CreateBackupInstanceRequestObject& request) {
  if (auto refusal = ReadOnlyRefusal(srv_)) return Problem(std::move(*refusal));
  if (!cp_.Enabled()) return Problem(Unconfigured());
  auto in = cp_.CreateInstanceFor(ctx, request.BackupId.String(), "", frame::actorRef(ctx));
  if (!in) return Problem(ControlPlaneProblem(in.error()));
  auto item = InstanceToAPI(*in);
  if (!item) return Problem(ControlPlaneProblem(item.error()));
  const frame::Actor actor = frame::actorAttr(ctx);
  // The ids are turned into strings while `item` is still whole; it is moved into the body below.
  const std::string backup = item->BackupId.String(), instance = item->Id.String();
  logging::Info("backup instance created", {{"actor.subject", actor.Subject},
                                            {"actor.employee", actor.Employee},
                                            {"backup", backup},
                                            {"instance", instance},
                                            {"host", item->Host}});
  apigen::CreateBackupInstance201JSONResponse res;
  res.Body = std::move(*item);
  return res;
}

apigen::Reply ControlAPI::DeleteBackupInstance(const Context& ctx, apigen::DeleteBackupInstanceRequestObject& request) {
  if (auto refusal = ReadOnlyRefusal(srv_)) return Problem(std::move(*refusal));
  if (!cp_.Enabled()) return Problem(Unconfigured());
  // The deletion returns no record, so the log line uses the id from the request.
  const std::string id = request.InstanceId.String();
  if (Error e = cp_.DeleteInstance(ctx, id, frame::actorRef(ctx))) return Problem(ControlPlaneProblem(e));
  const frame::Actor actor = frame::actorAttr(ctx);
  logging::Info("backup instance deleted",
                {{"actor.subject", actor.Subject}, {"actor.employee", actor.Employee}, {"instance", id}});
  return apigen::DeleteBackupInstance204Response();
}

apigen::Reply ControlAPI::ExportTenantBackup(const Context& ctx, apigen::ExportTenantBackupRequestObject& request) {
  // The qualified base call bypasses virtual dispatch; unqualified, it would call this override
  // again without end.
  return next_ ? next_->ExportTenantBackup(ctx, request) : AdminServer::ExportTenantBackup(ctx, request);
}

apigen::Reply ControlAPI::GetTenantBackupManifest(const Context& ctx,
                                                  apigen::GetTenantBackupManifestRequestObject& request) {
  return next_ ? next_->GetTenantBackupManifest(ctx, request) : AdminServer::GetTenantBackupManifest(ctx, request);
}

apigen::Reply ControlAPI::RestoreTenantBackup(const Context& ctx, apigen::RestoreTenantBackupRequestObject& request) {
  // Passed on untouched: unlike the create and delete operations above, this one applies no
  // read-only refusal of its own.
  return next_ ? next_->RestoreTenantBackup(ctx, request) : AdminServer::RestoreTenantBackup(ctx, request);
}

void AttachControl(frame::Frame& srv, std::optional<controlplane::Client> cp) {
  // A client that is passed in is used as it is, even a disabled one; the configuration is
  // consulted only when there is none.
  controlplane::Client client = cp ? std::move(*cp) : ControlClient(srv.cfg());
  // Operations the control plane does not serve go on to the backup
  // adapter attached before.
  srv.AttachAdapter<ControlAPI>(std::move(client), srv.Operations.Admin);
}

}  // namespace daze::tenantbackup

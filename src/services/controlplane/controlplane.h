// The deployment's side of the operator's control plane: JSON over HTTP under
// "/v1/self/", where "self" is the deployment the token names. The control
// plane keeps this deployment's backups, boots temporary snapshot instances
// from them and hears which version the deployment runs.
//
//   controlplane::Client cp = controlplane::New(cfg.services.control_url, cfg.services.control_token);
//   if (cp.Enabled()) {
//     auto backups = cp.Backups(ctx);
//     ...
//   }
//
// The client holds no mutable state: one value serves every request, job
// and start-up task at once. Each operation makes one exchange and retries
// nothing; a disabled client answers ErrNoControlPlane before sending
// anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/http/http.h"
#include "net/httpclient/httpclient.h"

namespace daze::controlplane {

// The limit of the JSON calls and of the archive transfers.
inline constexpr std::chrono::seconds kCallLimit{15};
inline constexpr std::chrono::hours kTransferLimit{1};
// Bytes of an answer read by the JSON calls; anything beyond is not read.
inline constexpr size_t kMaxAnswer = 1 << 20;

// An instant as the control plane sent it, as RFC 3339 text: a string is
// kept as sent, integer Unix milliseconds become UTC text with whole seconds
// ("2024-03-01T08:00:05Z"), null or an empty value stay empty.
using Instant = std::string;

struct Backup {
  std::string id;
  Instant takenAt;
  int64_t sizeBytes = 0;
  std::string kind;
  std::string status;  // "running", "ok", "failed"
  bool bootable = false;
  bool restoreTested = false;
  std::string error;  // empty when none
};

struct Instance {
  std::string id;
  std::string backupId;
  std::string purpose;  // empty for an administrator's copy
  std::string host;
  std::string url;
  std::string state;  // "starting", "ready", "failed", "expiring"
  Instant expiresAt;
  std::string error;
  std::string token;  // access token for the instance
  Instant tokenExpiresAt;
};

// An answer outside 2xx: "control plane returned <status>: <detail>" (or
// without ": <detail>" when there is none). Found with As<StatusError>.
struct StatusError {
  int StatusCode = 0;
  std::string Detail;  // the answer's problem detail, else its title; cut
};

// "this deployment has no control plane"
extern const Error ErrNoControlPlane;

// The status of a StatusError in the chain; 0 when there is none.
int StatusOf(const Error& err);

// Reads one instant value of an answer (the JSON text of the value):
// "instant <raw>: <reason>" when it is neither string, null nor integer
// milliseconds.
Result<Instant> ReadInstant(std::string_view raw_json);

struct Client {
  std::string URL;    // base URL; empty: no control plane
  std::string Token;  // the deployment's control token (a secret)
  // The JSON calls; without one, a client limited to kCallLimit.
  std::shared_ptr<const httpclient::Client> HTTP;
  // The archive transfers; without one, a client limited to kTransferLimit.
  std::shared_ptr<const httpclient::Client> Stream;

  // URL and Token both hold more than white space.
  bool Enabled() const;

  Result<std::vector<Backup>> Backups(const Context& ctx) const;
  // Asks for a backup now; the answer's status stays "running" until it ends.
  Result<Backup> TakeBackup(const Context& ctx, std::string_view actor) const;
  // The stored archive of a backup, open for the caller to read and close;
  // the transfer limit bounds the whole download.
  Result<std::unique_ptr<http::ByteStream>> OpenArchive(const Context& ctx, std::string_view backup_id) const;
  // Streams `body` (an archive) as the new backup; a failing read aborts the
  // request and comes back wrapped.
  Result<Backup> UploadBackup(const Context& ctx, http::ByteStream& body) const;
  Result<std::vector<Instance>> Instances(const Context& ctx) const;
  Result<Instance> CreateInstance(const Context& ctx, std::string_view backup_id, std::string_view actor) const;
  // Boots a snapshot instance from the backup; a non-empty purpose ("import")
  // goes along as a query value.
  Result<Instance> CreateInstanceFor(const Context& ctx, std::string_view backup_id, std::string_view purpose,
                                     std::string_view actor) const;
  Result<Instance> ResetInstance(const Context& ctx, std::string_view instance_id, std::string_view actor) const;
  Error PromoteInstance(const Context& ctx, std::string_view instance_id, std::string_view actor) const;
  Error DeleteInstance(const Context& ctx, std::string_view instance_id, std::string_view actor) const;
  // Tells the control plane which version runs on which release channel.
  Error ReportVersion(const Context& ctx, std::string_view version, std::string_view channel) const;
};

// A client of the trimmed URL and token with the two limits above.
Client New(std::string_view url, std::string_view token);

// The actor as sent: trimmed, at most its first 200 bytes, then only the
// printable ASCII characters; empty: no header.
std::string HeaderSafeActor(std::string_view actor);

}  // namespace daze::controlplane

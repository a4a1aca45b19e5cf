// The manifest and restore operations, the API records and the attachment.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/core/text.h"
#include "base/logging/logging.h"
#include "data/dbx/migrate.h"
#include "data/migrations/migrations.h"
#include "domains/tenantbackup/tenantbackup.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "sandbox/proc/proc.h"

namespace daze::tenantbackup {
namespace {

// An empty map gives an empty object, not null. Members follow the map's key order, so counts
// inserted as "b" then "a" come out as "a", "b".
json::Value countsObject(const std::map<std::string, int64_t>& m) {
  json::Object o;
  for (const auto& [k, v] : m) o.push_back(json::Member{k, json::Value(static_cast<long long>(v))});
  return json::Value(std::move(o));
}

// The upload in an unlinked file of the temporary directory, with the
// SHA-256 of its bytes (lower-case hex), taken in the same pass.
struct Spool {
  // -1 means no file was opened yet; the destructor closes only a descriptor of 0 or more.
  int fd = -1;
  uint64_t size = 0;
  std::string digest;
  Spool() = default;
  // Not copyable, since two copies would close the same descriptor twice.
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills a fresh Spool: size and digest are added to, not reset. On an error the descriptor may be
// open, the size partial and the digest empty; the caller's Spool still closes the file.
Error spoolAndDigest(http::ByteStream& body, Spool* out) {
  // mkostemp writes the chosen name over the X's in place, so the string must be writable, and
  // unlink then gets the real name. O_CLOEXEC keeps the descriptor out of programs started by
  // exec.
  std::string path = proc::TempDir() + "/nuv-restore-XXXXXX";
  out->fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (out->fd < 0) return Errorf("create spool file: {}", std::strerror(errno));
  // Gone with the descriptor on every way out.
  ::unlink(path.c_str());
  // Owned by a smart pointer because the loop's macros can return early, and the context must be
  // freed then too.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Error::New("sha256: init");
  std::string buf(256 * 1024, '\0');
  for (;;) {
    // A read may fill only part of the buffer. File, hash and size all take exactly the n bytes
    // read, so the three describe the same content; memory stays at 256 KiB whatever the upload's
    // size.
    DAZE_ASSIGN_OR_RETURN(size_t n, body.Read(buf.data(), buf.size()));
    if (n == 0) break;
    DAZE_RETURN_IF_ERROR(zipx::FdSink(out->fd).Write(std::string_view(buf.data(), n)));
    EVP_DigestUpdate(md.get(), buf.data(), n);
    out->size += n;
  }
  // The writes left the offset at the end; rewinding lets a reader that starts at the current
  // offset see the first byte.
  if (::lseek(out->fd, 0, SEEK_SET) != 0) return Errorf("rewind spool file: {}", std::strerror(errno));
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), d, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  // Two digits per byte, high half first: 0xa7 gives "a" then "7". The 32 bytes of a SHA-256 make
  // 64 characters.
  for (unsigned int i = 0; i < len; ++i) {
    out->digest.push_back(kHex[d[i] >> 4]);
    out->digest.push_back(kHex[d[i] & 15]);
  }
  return {};
}

// The separator goes in front of an item once the output holds text: "x" and "y" give "x; y", and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : "; ") + s;
  return out;
}

}  // namespace

// CreatedAt is read as a count of milliseconds and turned into a time point before the API instant
// is made from it; the two count maps become JSON objects.
apigen::BackupManifest backupManifestToAPI(const backup::Manifest& m) {
  return apigen::BackupManifest{
      .ActiveEmployees = m.ActiveEmployees,
      .AuditMaxSeq = m.AuditMaxSeq,
      .BinaryVersion = m.BinaryVersion,
      .BlobsMissing = m.BlobsMissing,
      .BlobsReferenced = m.BlobsReferenced,
      .CreatedAt = frame::instantFrom(SysTime(std::chrono::milliseconds(m.CreatedAt))),
      .FormatVersion = m.FormatVersion,
      .GooseVersion = m.GooseVersion,
      .IssuedDocuments = m.IssuedDocuments,
      .Payloads = m.Payloads,
      .PgMajor = m.PGMajor,
      .SecretKeyFingerprint = m.SecretKeyFingerprint,
      .Sequences = countsObject(m.Sequences),
      .TableCounts = countsObject(m.TableCounts),
      .TenantSlug = m.TenantSlug,
  };
}

apigen::RestoreReport restoreReportToAPI(const backup::Report& r) {
  return apigen::RestoreReport{.BlobsWritten = r.BlobsWritten,
                               .Manifest = backupManifestToAPI(r.Manifest),
                               .Mismatches = r.Mismatches,
                               .Payload = r.Payload,
                               .RowsLoaded = countsObject(r.RowsLoaded)};
}

// Describe gets its options from the same ArchiveOptions call the export uses. A failure is
// answered as an internal problem.
apigen::Reply API::GetTenantBackupManifest(const Context& ctx, apigen::GetTenantBackupManifestRequestObject&) {
  Result<backup::Manifest> m = backup::Describe(ctx, ArchiveOptions(srv_));
  if (!m.ok()) return frame::answer(problem::Internal(m.error()));
  return frame::reply<apigen::GetTenantBackupManifest200JSONResponse>(backupManifestToAPI(*m));
}

// The upload is spooled whole and its digest checked before the database is touched; then come the
// schema migration, the emptiness check and the import. Keep this order: a refused archive must
// leave the database as it was.
apigen::Reply API::RestoreTenantBackup(const Context& ctx, apigen::RestoreTenantBackupRequestObject& request) {
  const frame::Actor actor = frame::actorAttr(ctx);
  logging::Info("tenant restore requested", {{"actor.subject", actor.Subject}, {"actor.employee", actor.Employee}});
  // Lives until the handler returns, so the descriptor lent to Import stays open for the whole
  // import and is closed on each return path.
  Spool spool;
  if (!request.Body) return frame::answer(problem::Internal(Error::New("restore: no request body")));
  if (Error e = spoolAndDigest(*request.Body, &spool)) return frame::answer(problem::Internal(e));

  // Brought to the form spoolAndDigest produces, so a configured digest with capitals or
  // surrounding blanks still matches. A blank setting pins nothing and accepts whatever archive is
  // uploaded.
  const std::string pinned = ToLowerASCII(TrimSpace(srv_.cfg().restore.digest));
  if (!pinned.empty() && pinned != spool.digest) {
    logging::Warn("restore refused: not the archive this workload was started for",
                  {{"actor.subject", actor.Subject}, {"actor.employee", actor.Employee}});
    apigen::RestoreTenantBackup422ApplicationProblemPlusJSONResponse r;
    r.Body = problem::Make(422, "archive_digest_mismatch", "Archive rejected",
                           "this workload was started for a different archive");
    return r;
  }
  // Comes before Empty and Import so that both work on the migrated schema. Outside restoring mode
  // the schema is left alone.
  if (srv_.Restoring()) {
    if (Error e = dbx::Migrate(ctx, *srv_.DB, migrations::Schema())) return frame::answer(problem::Internal(e));
  }
  auto conflict = [](const Error& e) {
    apigen::RestoreTenantBackup409ApplicationProblemPlusJSONResponse r;
    r.Body = problem::Make(409, "conflict", "Conflict", e.message());
    return r;
  };
  // An early answer before the import begins. Import can report ErrNotEmpty as well, and both
  // cases lead to the same 409.
  Result<bool> empty = backup::Empty(ctx, *srv_.DB);
  if (!empty.ok()) return frame::answer(problem::Internal(empty.error()));
  if (!*empty) return conflict(backup::ErrNotEmpty);

  Result<backup::Report> report = backup::Import(ctx, spool.fd, spool.size, ArchiveOptions(srv_));
  if (!report.ok()) {
    // Expected refusals are told apart from faults: a filled database or a restore already running
    // gives 409, an unfit archive 422. What remains is logged and answered as an internal problem.
    const Error& e = report.error();
    if (Is(e, backup::ErrNotEmpty) || Is(e, backup::ErrRestoreRunning)) return conflict(e);
    if (Is(e, backup::ErrUnfit)) {
      apigen::RestoreTenantBackup422ApplicationProblemPlusJSONResponse r;
      r.Body = problem::Make(422, "archive_incompatible", "Archive incompatible", e.message());
      return r;
    }
    logging::Error("tenant restore failed",
                   {{"actor.subject", actor.Subject}, {"actor.employee", actor.Employee}, logging::Err(e)});
    return frame::answer(problem::Internal(e));
  }
  // Reached only after a successful import. A failed one returns earlier and leaves the flag set,
  // so a further attempt runs the migration step again.
  srv_.SetRestoring(false);
  // Mismatches do not fail the restore: they are logged here and returned in the 200 report.
  const std::string mismatches = joined(report->Mismatches);
  logging::Info("tenant restored", {{"actor.subject", actor.Subject},
                                    {"actor.employee", actor.Employee},
                                    {"tenant", report->Manifest.TenantSlug},
                                    {"payload", report->Payload},
                                    {"blobs", report->BlobsWritten},
                                    {"mismatches", mismatches}});
  return frame::reply<apigen::RestoreTenantBackup200JSONResponse>(restoreReportToAPI(*report));
}

void Attach(frame::Frame& srv) {
  srv.AttachAdapter<API>();
}

}  // namespace daze::tenantbackup

// The tenant archive: one ZIP file with the manifest, a PostgreSQL dump, the
// referenced blob files and a CSV copy of every archived table, all taken
// from one read-only snapshot of the database.
//
//   backup::Options o{.DB = pool, .DumpDSN = cfg.database.direct_dsn, .Blobs = &store,
//                     .Slug = backup::SlugFromHost(cfg.server.public_host),
//                     .BinaryVersion = buildinfo::Revision(), .SecretKey = cfg.security.secret_key};
//   auto manifest = backup::Export(ctx, sink, o);
//
// Entries, in this order: "manifest.json" (deflated), "db.dump" (stored, when
// the dump program could run), "blobs/<ab>/<digest>" in digest order
// (stored), "data/<table>.csv" in table-name order (deflated).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "engines/zipx/zipx.h"

namespace daze::backup {

// Where an export writes the archive: a file, an HTTP response, an upload.
using Sink = zipx::Sink;

inline constexpr int kFormatVersion = 2;

struct Manifest {
  int64_t FormatVersion = 0;
  std::string TenantSlug;
  int64_t CreatedAt = 0;  // milliseconds since the Unix epoch
  int64_t GooseVersion = 0;
  int64_t PGMajor = 0;
  std::vector<std::string> Payloads;
  std::string BinaryVersion;
  std::map<std::string, int64_t> TableCounts;
  std::map<std::string, int64_t> Sequences;
  int64_t AuditMaxSeq = 0;
  int64_t ActiveEmployees = 0;
  int64_t IssuedDocuments = 0;
  int64_t BlobsReferenced = 0;
  int64_t BlobsMissing = 0;
  std::string SecretKeyFingerprint;

  // Whether Payloads lists exactly this name.
  bool HasPayload(std::string_view name) const;
  bool operator==(const Manifest&) const = default;
};

// What every caller of the archive passes.
struct Options {
  dbx::Pool* DB = nullptr;            // the application pool; required
  std::string DumpDSN;                // direct database URL for pg_dump; blank: no dump
  const blob::Store* Blobs = nullptr;  // required
  std::string Slug;
  std::string BinaryVersion;
  std::string SecretKey;  // only its fingerprint leaves the process
};

// Writes the whole archive into `sink` from one snapshot. The database is
// read first (the dump and every table's rows into files of a temporary
// directory) and its connection goes back to the pool before the first byte
// is written, so a slow sink never holds one. Errors before the first byte
// (options, snapshot, census, missing blobs, columns, dump, table copies)
// leave the sink untouched; a later error leaves a cut archive the caller
// discards.
Result<Manifest> Export(const Context& ctx, Sink& sink, const Options& opts);

// The manifest an export would carry now (on the pool, no snapshot); missing
// blobs are counted, not refused.
Result<Manifest> Describe(const Context& ctx, const Options& opts);

// The refusals of a restore, tested anywhere in an error's chain.
// The target holds data: "target database already holds data (a, b, c)".
extern const Error ErrNotEmpty;  // "target database already holds data"
// The archive itself does not fit (format, schema version, no dump, another
// PostgreSQL major version, no pg_restore, a role that may not load, no room
// for it) or cannot be read (a cut or broken container, entries named twice,
// sizes that lie, a bad CRC, a blob that does not hash to its name, a dump or
// rows the target refuses): the error's text is the reason alone.
extern const Error ErrUnfit;  // "archive does not fit this binary"
// Another restore runs in this process.
extern const Error ErrRestoreRunning;  // "a restore is already running"
// The dump holds something other than rows and sequence values.
extern const Error ErrScriptRefused;  // "archive dump holds a statement a restore does not run"

// What a restore loaded, beside what the archive's manifest says.
struct Report {
  std::string Payload;  // always "db.dump"
  backup::Manifest Manifest;
  std::map<std::string, int64_t> RowsLoaded;  // every archived table of the target
  int64_t BlobsWritten = 0;
  std::vector<std::string> Mismatches;  // one sentence per difference; empty when none
};

// Loads the archive in the open, seekable file `fd` (of `size` bytes) into
// the migrated, empty target of `opts` (DB, Blobs, SecretKey; the rest is not
// used). Every check of the archive's form runs before the first change
// (anything wrong with what the archive holds is an ErrUnfit refusal, also
// when it is found later); then the truncation of the archived tables, the
// load of the dump and the blobs not yet in the store go in, and the
// transaction commits, or nothing changes: a failure rolls the rows back and
// removes the blobs it stored. One restore at a time per process
// (ErrRestoreRunning) and per database (an advisory lock).
Result<Report> Import(const Context& ctx, int fd, uint64_t size, const Options& opts);

// Removes the working directories ("nuv-import-*") in `dir` that restores
// killed while they ran left behind; those of running restores stay. Import
// does this in the temporary directory before it starts.
void RemoveAbandonedRestoreDirs(const std::string& dir);

// Removes from `store` the blobs that restores killed while they ran had
// added (their journals are in the store), except those a row of `db`
// refers to: that restore had committed. Blobs no journal names stay, and so
// do those of restores still running. Import does this before it starts; the
// server does it at its start. Returns how many blobs were removed.
Result<int64_t> RemoveAbandonedRestoreBlobs(const Context& ctx, dbx::DBTX& db, const blob::Store& store);

// Whether no counted table of the target holds a row (the migration, job
// queue, lookup, setting and audit tables do not count).
Result<bool> Empty(const Context& ctx, dbx::DBTX& db);

// "nuv-<slug>-<YYYYMMDD>T<HHMMSS>Z.zip", the instant in UTC.
std::string ArchiveName(std::string_view slug, std::chrono::system_clock::time_point at);

// The tenant slug of a public host: its first label, lower case, letters,
// digits and "-" only; "tenant" when nothing is left.
std::string SlugFromHost(std::string_view host);

}  // namespace daze::backup

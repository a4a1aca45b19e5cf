// The archive's inner routines, shared by the export, the restore and their
// tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backup/backup.h"
#include "core/context.h"
#include "core/error.h"
#include "dbx/dbx.h"
#include "zipx/zipx.h"

namespace daze::backup {

// The archived tables of schema public in name order: every base table but
// goose_db_version and the job queue's river_* tables.
Result<std::vector<std::string>> archiveTables(const Context& ctx, dbx::DBTX& q);

// The first eight hex digits of the SHA-256 of the trimmed key; "" for a
// blank key.
std::string keyFingerprint(std::string_view key);

// The manifest as indented JSON with a final line feed.
std::string marshalManifest(const Manifest& m);

// The manifest of an opened archive, which must be its first entry.
Result<Manifest> readManifestEntry(const zipx::Reader& archive);

// An SQL identifier in double quotes, inner quotes doubled.
std::string quoteIdent(std::string_view name);
std::string quoteIdents(const std::vector<std::string>& names);

// The entry name of a blob: "blobs/ab/abcdef...".
std::string blobEntryName(std::string_view digest);

// The PostgreSQL client programs.

// Why pg_dump / pg_restore cannot run, or "" when they can.
std::string dumpUnavailable(std::string_view dsn);
std::string restoreUnavailable(std::string_view dsn);

struct ConnArgs {
  std::vector<std::string> flags;  // --host=, --port=, --username=, --dbname=
  std::vector<std::string> env;    // PGPASSWORD=, PGSSLMODE=
};
// The connection flags and environment additions of a postgres:// URL; the
// password only ever goes into the environment.
Result<ConnArgs> connFlags(std::string_view dsn);

// Jobs of pg_restore on a machine with this many processors: 1 to 8.
int restoreJobs(int processors);

Error runPGDump(const Context& ctx, std::string_view dsn, std::string_view snapshot, const std::string& out_path);
Error runPGRestore(const Context& ctx, std::string_view dsn, const std::string& dump_path);

// Runs a program found on the search path with a minimal environment (PATH,
// LANG, LC_ALL, TZ of this process, then `env`), no input, output discarded,
// standard error kept for the error text.
Error runPG(const Context& ctx, std::string_view program, const std::vector<std::string>& args,
            const std::vector<std::string>& env);

// The program's path on this process's search path; "" when it is not there.
std::string lookPath(std::string_view program);

}  // namespace daze::backup

// The archive's inner routines, shared by the export, the restore and their
// tests.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/tenantbackup/backup/backup.h"
#include "engines/zipx/zipx.h"
#include "sandbox/proc/proc.h"

struct pg_conn;

namespace daze::backup {

// The archived tables of schema public in name order: every base table but
// the schema's own (goose_db_version, schema_definition) and the job queue's
// river_* tables.
Result<std::vector<std::string>> archiveTables(const Context& ctx, dbx::DBTX& q);

// A temporary directory, removed with its content on every way out.
struct ScopedDir {
  std::string path;
  ScopedDir() = default;
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  ~ScopedDir();
};

// The row count of each table.
Error tableCounts(const Context& ctx, dbx::DBTX& q, const std::vector<std::string>& tables,
                  std::map<std::string, int64_t>* out);

// Sequences outside the archive: the job queue's and the migration table's.
bool excludedSequence(std::string_view name);

// The first eight hex digits of the SHA-256 of the trimmed key; "" for a
// blank key.
std::string keyFingerprint(std::string_view key);

// The manifest as indented JSON with a final line feed.
std::string marshalManifest(const Manifest& m);

// A refusal because of what the archive is: its text is the reason alone,
// and it matches ErrUnfit and nothing else.
template <class... Args>
Error unfit(fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrapping(fmt::format(f, std::forward<Args>(args)...), {ErrUnfit});
}
// An error met while reading the archive: a refusal with the same text when
// it comes from what the archive holds (zipx::ErrBadArchive), else itself.
Error unfitWhenBad(const Error& e);

// The manifest of an opened archive, which must be its first entry. Every
// failure that comes from the archive's content is a refusal (ErrUnfit).
Result<Manifest> readManifestEntry(const zipx::Reader& archive);

// An SQL identifier in double quotes, inner quotes doubled.
std::string quoteIdent(std::string_view name);
std::string quoteIdents(const std::vector<std::string>& names);

// The entry name of a blob: "blobs/ab/abcdef...".
std::string blobEntryName(std::string_view digest);

// Asks the server to cancel the connection's running statement (over a
// connection of its own, bounded by the connect timeout).
void CancelServer(pg_conn* conn);

// What the data script of a dump may load: the archived tables with their
// loadable (not generated) columns, and the sequences beside them.
struct LoadTargets {
  std::map<std::string, std::set<std::string>> columns;
  std::set<std::string> sequences;
};

// Runs the data-only script of pg_restore on a connection inside an open
// transaction, read piece by piece as it arrives. Only these lines pass:
// comments and blank lines, the \restrict and \unrestrict meta-commands
// (skipped), the fixed settings preamble (run as SET LOCAL, so nothing
// outlives the transaction), "COPY public.<table> (<columns>) FROM stdin;"
// with its rows up to "\." and "SELECT pg_catalog.setval('public.<seq>',
// <n>, true|false);". Names are parsed as identifiers and checked against
// the targets; the statements run are written here, never taken from the
// script. Anything else fails with ErrScriptRefused.
class ScriptLoader {
 public:
  ScriptLoader(const Context& ctx, pg_conn* conn, const LoadTargets& targets);
  ~ScriptLoader();
  ScriptLoader(const ScriptLoader&) = delete;
  ScriptLoader& operator=(const ScriptLoader&) = delete;

  Error Feed(std::string_view piece);
  // The script must have ended outside a row copy, on a line end.
  Error Finish();
  // Ends a row copy that is still open, so the transaction can roll back.
  void Abort();
  // The rows loaded into each table, as the server counted them.
  const std::map<std::string, int64_t>& loaded() const { return loaded_; }

 private:
  Error Statement(std::string_view line);
  Error Copy(std::string_view line);
  Error Setval(std::string_view line);
  Error Send(std::string_view data);
  Error PutPending();
  Error EndCopy();

  const Context& ctx_;
  pg_conn* conn_;
  const LoadTargets& targets_;
  std::string pending_;  // a statement line's start
  bool in_copy_ = false;
  bool line_start_ = true;
  std::string marker_;   // a row line's start that may be the end marker
  std::string copybuf_;  // rows not yet handed to libpq
  std::string copy_table_;
  std::map<std::string, int64_t> loaded_;
};

// The PostgreSQL client programs.

// Why pg_dump / pg_restore cannot run, or "" when they can.
std::string dumpUnavailable(std::string_view dsn);
std::string restoreUnavailable();

struct ConnArgs {
  std::vector<std::string> flags;  // --dbname= with the parameters no variable carries
  std::vector<std::string> env;    // PGHOST=, PGPORT=, PGUSER=, PGPASSWORD=, PGDATABASE=, PGSSLMODE=, ...
};
// The connection flags and environment additions of a postgres:// URL, read
// by libpq: every parameter it names, wherever in the URL, as the variable
// libpq reads it from (in libpq's order); a parameter without one in a
// connection string for --dbname, but a secret never (refused, named); what
// the URL leaves open as this process's own libpq would take it, from its
// environment (with the service files' places). The password only ever goes
// into the environment.
Result<ConnArgs> connFlags(std::string_view dsn);

Error runPGDump(const Context& ctx, std::string_view dsn, std::string_view snapshot, const std::string& out_path);
// Runs pg_restore on the dump without a database: it writes the rows as a
// script ("--data-only --no-owner --file=-"), handed to `each` as it comes.
Error streamPGRestore(const Context& ctx, const std::string& dump_path,
                      const std::function<Error(std::string_view)>& each);

// A client program's command: a minimal environment (PATH, LANG, LC_ALL,
// TZ of this process, then `env`), standard error kept apart.
proc::Command pgCommand(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& env);
// A run's error: "<program>: <exit>: <standard error>", or the consumer's
// own error when that ended the run.
Error pgError(std::string_view program, const proc::Outcome& out);

// Runs a program found on the search path with a minimal environment (PATH,
// LANG, LC_ALL, TZ of this process, then `env`), no input, output discarded,
// standard error kept for the error text.
Error runPG(const Context& ctx, std::string_view program, const std::vector<std::string>& args,
            const std::vector<std::string>& env);

// The program's path on this process's search path; "" when it is not there.
std::string lookPath(std::string_view program);

}  // namespace daze::backup

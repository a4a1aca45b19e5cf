// Schema migrations: numbered SQL files applied in order, each in its own
// transaction with its row in goose_db_version, and the verification that a
// database is at this build's version.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"

namespace daze::dbx {

struct MigrationFile {
  std::string name;          // "0001_core.sql"
  std::string_view content;  // the whole file
};

struct Schema {
  std::vector<MigrationFile> migrations;
  // A table in schema public that must exist once migrated; empty: no check.
  std::string sentinel;
  // Definitions that their packages keep beside their statements (functions,
  // triggers: each statement creates or replaces its object): applied in
  // name order after the migrations, each whenever its text differs from the
  // one recorded in the schema's table schema_definition (name, digest).
  std::vector<MigrationFile> definitions;
};

// One parsed migration.
struct Migration {
  int64_t version = 0;
  std::string name;
  std::string up;  // the Up section's statements
};

// Parses the files: versions from the names, the Up section of each. Errors
// name the file.
Result<std::vector<Migration>> ParseMigrations(const std::vector<MigrationFile>& files);

// Applies the pending files, then proves the version and the sentinel (with
// one retry on fresh connections).
Error Migrate(const Context& ctx, Pool& pool, const Schema& schema);

// Whether public.<sentinel> resolves to a relation.
Result<bool> Present(const Context& ctx, DBTX& db, const Schema& schema);

// The highest applied version (0 without a version table).
Result<int64_t> CurrentVersion(const Context& ctx, DBTX& db);

// Readiness' check that the database is at this build's version.
class SchemaVerifier {
 public:
  static Result<std::unique_ptr<SchemaVerifier>> New(DBTX& db, Schema schema);
  Error Verify(const Context& ctx) const;

 private:
  SchemaVerifier(DBTX& db, Schema schema, int64_t target)
      : db_(&db), schema_(std::move(schema)), target_(target) {}
  DBTX* db_;
  Schema schema_;
  int64_t target_;
};

// OpenUnmigrated, then Migrate; a migration failure closes the pool and is
// returned unchanged.
Result<std::unique_ptr<Pool>> Open(const Context& ctx, const std::string& dsn, const Schema& schema, PoolConfig cfg);

}  // namespace daze::dbx

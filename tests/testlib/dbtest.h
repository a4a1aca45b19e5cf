// Databases for tests with every embedded migration applied.
//
//   auto db = dbtest::Migrated();          // fresh clone of the migrated template
//   auto pool = dbtest::OpenPool(**db);
//   dbx::Handle q = dbx::Handle(**pool);
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include <string>
#include <vector>

#include "base/core/error.h"
#include "data/dbx/catalog.h"
#include "data/dbx/dbx.h"
#include "testlib/pgtest.h"

namespace daze::dbtest {

// The template: migrated once per set of migration contents.
const pgtest::Template& MigratedTemplate();

// A fresh database cloned from the migrated template.
Result<std::unique_ptr<pgtest::Database>> Migrated();

// A pool on the database as the application role (4 connections).
Result<std::unique_ptr<dbx::Pool>> OpenPool(const pgtest::Database& db);

// The rows the statement `name` of a package's catalog (its
// sql::CatalogStatements()) read from the table `relation` when run with
// `args`, as its EXPLAIN ANALYZE counts them: over every scan of the table,
// the rows it returned and those its filters removed, times its loops. For
// tests of which rows a statement visits (a page, not the table).
Result<int64_t> RowsRead(dbx::DBTX& db, const std::vector<dbx::CatalogStatement>& catalog, std::string_view name,
                         std::span<const dbx::Param> args, std::string_view relation);
// Parameters in their text form, and null.
inline dbx::Param TextParam(std::string v) { return dbx::Param{.value = std::move(v)}; }
inline const dbx::Param kNullParam{.null = true};

// A fresh migrated database with a pool on it.
struct PooledDatabase {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
};
Result<PooledDatabase> MigratedWithPool();

// Runs the statements in one transaction with the triggers off (no audit
// rows, no foreign-key checks: as a restore loads), counts the lists' kept
// totals and the invoice register's rows again, then vacuums and analyses
// the tables and those the count wrote, as the autovacuum leaves a settled
// table; for tests and benchmarks of plans over many generated rows.
Error Load(dbx::Pool& pool, std::span<const std::string_view> statements, std::span<const std::string_view> tables);
// A fresh migrated database loaded so.
Result<PooledDatabase> MigratedAndLoaded(std::span<const std::string_view> statements,
                                         std::span<const std::string_view> tables);

// Runs every statement on the given query target and counts them (preparing
// only is not counted), and keeps the name and the wall time of every named
// statement: for tests and benchmarks of which and how many statements an
// operation costs. Safe to share between threads (a paged list runs its
// count beside its page); read the fields once the calls have returned.
//
//   dbtest::Counting counting(*pool);
//   service.list(ctx, dbx::Handle(counting), ...);  // counting.count, counting.names
class Counting : public dbx::DBTX {
 public:
  explicit Counting(dbx::DBTX& inner) : inner_(inner) {}
  int count = 0;
  std::vector<std::string> names;           // named statements in order
  std::map<std::string, double> ms_by_name;  // their wall time summed, milliseconds

  // Counts, names and times one named statement.
  template <class F>
  auto named(const dbx::Named& st, F run) {
    {
      std::lock_guard lock(mu_);
      ++count;
      names.emplace_back(st.name);
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::lock_guard lock(mu_);
    ms_by_name[std::string(st.name)] += ms;
    return r;
  }

  // How often the named statement ran.
  int Ran(std::string_view name) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(names.begin(), names.end(), name));
  }

  Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<const dbx::Param> args) override {
    counted();
    return inner_.Exec(ctx, sql, args);
  }
  Result<dbx::Rows> Query(const Context& ctx, std::string_view sql, std::span<const dbx::Param> args) override {
    counted();
    return inner_.Query(ctx, sql, args);
  }
  dbx::Row QueryRow(const Context& ctx, std::string_view sql, std::span<const dbx::Param> args) override {
    counted();
    return inner_.QueryRow(ctx, sql, args);
  }
  Result<dbx::Stmt> Prepare(const Context& ctx, std::string_view sql) override { return inner_.Prepare(ctx, sql); }
  Result<int64_t> Exec(const Context& ctx, const dbx::Named& st, std::span<const dbx::Param> args) override {
    return named(st, [&] { return inner_.Exec(ctx, st, args); });
  }
  Result<dbx::Rows> Query(const Context& ctx, const dbx::Named& st, std::span<const dbx::Param> args) override {
    return named(st, [&] { return inner_.Query(ctx, st, args); });
  }
  dbx::Row QueryRow(const Context& ctx, const dbx::Named& st, std::span<const dbx::Param> args) override {
    return named(st, [&] { return inner_.QueryRow(ctx, st, args); });
  }

 private:
  void counted() {
    std::lock_guard lock(mu_);
    ++count;
  }

  dbx::DBTX& inner_;
  mutable std::mutex mu_;  // guards count, names and ms_by_name while calls run
};

// Prepares every statement and describes every model's table on `db`, and
// compares parameter and column counts and types with the annotations. One
// line per problem, naming the statement and its file; empty when all agree.
std::vector<std::string> CheckCatalog(dbx::DBTX& db, const std::vector<dbx::CatalogStatement>& statements,
                                      const std::vector<dbx::CatalogModel>& models);

}  // namespace daze::dbtest

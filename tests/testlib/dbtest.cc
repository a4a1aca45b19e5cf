// The migrated template keyed by a hash of the migration files, pools on its clones,
// statement catalogs checked against the database's types, rows read, bulk loads.
#include "testlib/dbtest.h"

#include <array>
#include <cstdint>
#include <map>

#include "base/json/json.h"
#include "data/tally/tally.h"
#include "data/dbx/migrate.h"
#include "data/dbx/tx.h"
#include "data/migrations/migrations.h"

namespace daze::dbtest {

namespace {

// FNV-1a over names and contents: stable across builds and processes.
std::string MigrationsHash() {
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](std::string_view s) {
    // Read as unsigned char because plain char is signed on some platforms: a byte above 127 would
    // then be sign-extended and change the upper bits of the hash as well.
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ULL;
    }
    // Ends each string with a byte that does not occur in UTF-8 text, so that moving a boundary
    // changes what is hashed: "ab" then "c" feeds other bytes than "a" then "bc".
    h ^= 0xff;
    h *= 1099511628211ULL;
  };
  for (const dbx::MigrationFile& f : migrations::Files()) {
    mix(f.name);
    mix(f.content);
  }
  // Definitions are hashed too, so editing one gives a new key even when no migration file
  // changed.
  for (const dbx::MigrationFile& f : migrations::Definitions()) {
    mix(f.name);
    mix(f.content);
  }
  // Sixteen hex digits padded with zeros, then the number of migration files; the definitions are
  // not in that number.
  return fmt::format("{:016x}-{}", h, migrations::Files().size());
}

}  // namespace

const pgtest::Template& MigratedTemplate() {
  // A local static is built once per process, on the first call, even when threads race for it.
  // MigratedTemplate can therefore hand out a reference that stays valid, and Migrated can pass
  // its address on.
  static const pgtest::Template tmpl{
      "daze_migrated",
      MigrationsHash(),
      [](const std::string& dsn) -> Error {
        Context ctx = Context::Background();
        auto pool = dbx::Pool::OpenUnmigrated(ctx, dsn, dbx::PoolConfig{2, 2, {}, {}});
        if (!pool.ok()) return pool.error();
        // Until the first migration file exists there is no sentinel to find.
        dbx::Schema schema = migrations::Schema();
        if (schema.migrations.empty()) schema.sentinel.clear();
        return dbx::Migrate(ctx, **pool, schema);
      },
  };
  return tmpl;
}

Result<std::unique_ptr<pgtest::Database>> Migrated() { return pgtest::Fresh(&MigratedTemplate()); }

Result<std::unique_ptr<dbx::Pool>> OpenPool(const pgtest::Database& db) {
  return dbx::Pool::OpenUnmigrated(Context::Background(), db.Dsn(), dbx::PoolConfig{4, 4, {}, {}});
}

}  // namespace daze::dbtest

namespace daze::dbtest {

namespace {

// The codec class of a type name (after resolving domains).
std::string ClassOf(const std::string& typname) {
  // Several database types share a class because they are carried alike: numeric, uuid and time as
  // text, float4 as float8. A type that statements start to use has to be added here, or
  // CheckCatalog reports it.
  static const std::map<std::string, std::string> classes = {
      {"text", "text"},       {"varchar", "text"},     {"bpchar", "text"},          {"name", "text"},
      {"uuid", "text"},       {"jsonb", "text"},       {"json", "text"},            {"numeric", "text"},
      {"time", "text"},       {"int8", "int64"},       {"int4", "int32"},           {"int2", "int32"},
      {"bool", "bool"},       {"timestamptz", "timestamp"}, {"date", "date"},       {"bytea", "bytea"},
      {"float8", "float8"},   {"float4", "float8"},    {"_text", "textarray"},      {"_varchar", "textarray"},
      {"_uuid", "textarray"},
  };
  auto it = classes.find(typname);
  // The message takes the place of a class. It equals no class in the map, so Compare reports the
  // type as a mismatch: inet gives "unsupported type inet".
  return it == classes.end() ? "unsupported type " + typname : it->second;
}

// Looks up type names for one CheckCatalog run and keeps them, since the same few types recur in
// many statements. It holds a reference to the query target, which must outlive it.
class TypeNames {
 public:
  explicit TypeNames(dbx::DBTX& db) : db_(db) {}
  // The base type's name of an OID (domains resolved).
  Result<std::string> Name(uint32_t oid) {
    if (auto it = cache_.find(oid); it != cache_.end()) return it->second;
    std::array<dbx::Param, 1> arg{dbx::Param{std::to_string(oid)}};
    // The recursion starts at the given type and follows typbasetype for as long as the row is a
    // domain (typtype 'd'). The last filter keeps the one row that is not a domain: a domain over
    // a domain over text yields text.
    dbx::Row row = db_.QueryRow(Context::Background(),
                                "WITH RECURSIVE t(oid, typname, typtype, typbasetype) AS ("
                                " SELECT oid, typname::text, typtype, typbasetype FROM pg_type WHERE oid = $1::oid"
                                " UNION ALL SELECT p.oid, p.typname::text, p.typtype, p.typbasetype"
                                " FROM pg_type p JOIN t ON p.oid = t.typbasetype WHERE t.typtype = 'd')"
                                " SELECT typname FROM t WHERE typtype <> 'd'",
                                arg);
    // An error is returned without being cached, so the next use of the OID asks the database
    // again.
    if (row.Err()) return row.Err();
    std::string name(row.rows().Value(0));
    cache_[oid] = name;
    return name;
  }

 private:
  dbx::DBTX& db_;
  std::map<uint32_t, std::string> cache_;
};

void Compare(TypeNames& types, std::string_view what, std::string_view label,
             const std::vector<dbx::CatalogField>& want, const std::vector<uint32_t>& got,
             std::vector<std::string>* problems) {
  // With different counts the positions no longer pair up, and comparing them would only add
  // misleading lines, so the count is the one problem reported.
  if (want.size() != got.size()) {
    problems->push_back(
        fmt::format("{}: {} count: annotated {}, the database has {}", label, what, want.size(), got.size()));
    return;
  }
  for (size_t i = 0; i < want.size(); i++) {
    // The annotation any accepts whatever the database says, and is skipped before the type
    // lookup.
    if (want[i].cls == "any") continue;
    auto name = types.Name(got[i]);
    if (!name.ok()) {
      problems->push_back(fmt::format("{}: {} {}: {}", label, what, i + 1, name.error().message()));
      continue;
    }
    std::string cls = ClassOf(*name);
    // A 32-bit parameter widens safely into a 64-bit one (LIMIT and OFFSET
    // placeholders are bigint to the server).
    bool widens = what == "parameter" && want[i].cls == "int32" && cls == "int64";
    if (cls != want[i].cls && !widens) {
      problems->push_back(fmt::format("{}: {} {} ({}): annotated {}, the database says {}", label, what, i + 1,
                                      want[i].name, want[i].type, *name));
    }
  }
}

}  // namespace

// A statement or model that fails to prepare adds its line and the loop goes on, so one run shows
// the problems of the whole catalog.
std::vector<std::string> CheckCatalog(dbx::DBTX& db, const std::vector<dbx::CatalogStatement>& statements,
                                      const std::vector<dbx::CatalogModel>& models) {
  std::vector<std::string> problems;
  TypeNames types(db);
  Context ctx = Context::Background();
  for (const dbx::CatalogStatement& s : statements) {
    std::string label = fmt::format("{} ({})", s.name, s.where);
    // Preparing makes the server parse the statement and work out its types without running it, so
    // statements that write change nothing here.
    auto st = db.Prepare(ctx, s.sql);
    if (!st.ok()) {
      problems.push_back(fmt::format("{}: does not prepare: {}", label, st.error().message()));
      continue;
    }
    Compare(types, "parameter", label, s.params, st->param_types, &problems);
    // Result columns are compared only for the kinds one and many; for other kinds the annotated
    // columns are not looked at.
    if (s.kind == "one" || s.kind == "many") Compare(types, "column", label, s.columns, st->column_types, &problems);
  }
  for (const dbx::CatalogModel& m : models) {
    std::string label = fmt::format("model {} ({})", m.name, m.where);
    // The star gives the columns in table order, and Compare pairs them by position, so a model
    // has to list its fields in that order. The table name is joined into the text because an
    // identifier cannot be a bound parameter.
    auto st = db.Prepare(ctx, "SELECT * FROM " + std::string(m.table));
    if (!st.ok()) {
      problems.push_back(fmt::format("{}: {}", label, st.error().message()));
      continue;
    }
    Compare(types, "column", label, m.columns, st->column_types, &problems);
  }
  return problems;
}

namespace {

// Adds up the node itself and, by recursion, all plans below it, so a table scanned in several
// places of the plan is counted for each of them.
int64_t rowsRead(const json::Value& node, std::string_view relation) {
  int64_t n = 0;
  if (node.Get("Relation Name").string_or("") == relation) {
    // Rows that a filter or a recheck threw away were visited too. Members a node lacks count as
    // 0.
    const double rows = node.Get("Actual Rows").as_double().value_or(0) +
                        node.Get("Rows Removed by Filter").as_double().value_or(0) +
                        node.Get("Rows Removed by Index Recheck").as_double().value_or(0);
    // EXPLAIN gives these numbers as averages per loop, hence the product: 10 rows returned and 40
    // removed in 3 loops make 150. A node that was never executed has 0 loops and adds nothing.
    n += static_cast<int64_t>(rows * node.Get("Actual Loops").as_double().value_or(1));
  }
  if (const json::Array* plans = node.Get("Plans").as_array()) {
    for (const json::Value& child : *plans) n += rowsRead(child, relation);
  }
  return n;
}

}  // namespace

Result<int64_t> RowsRead(dbx::DBTX& db, const std::vector<dbx::CatalogStatement>& catalog, std::string_view name,
                         std::span<const dbx::Param> args, std::string_view relation) {
  auto st = std::find_if(catalog.begin(), catalog.end(), [&](const dbx::CatalogStatement& s) { return s.name == name; });
  if (st == catalog.end()) return Error::New("no statement " + std::string(name));
  // ANALYZE really runs the statement, so one that writes does change the data. The arguments are
  // those of the statement itself, as the prefix adds no placeholders.
  auto rows = db.Query(Context::Background(), "EXPLAIN (ANALYZE, FORMAT JSON)\n" + std::string(st->sql), args);
  if (!rows.ok()) return rows.error();
  if (!rows->Next()) return Error::New("no plan");
  auto plan = json::Parse(rows->Value(0));
  if (!plan.ok()) return plan.error();
  const json::Array* top = plan->as_array();
  if (top == nullptr || top->empty()) return Error::New("no plan");
  // The JSON format wraps the result in an array; the root node of the tree is under Plan in its
  // first element.
  return rowsRead((*top)[0].Get("Plan"), relation);
}

Result<PooledDatabase> MigratedWithPool() {
  auto db = Migrated();
  if (!db.ok()) return db.error();
  auto pool = OpenPool(**db);
  if (!pool.ok()) return pool.error();
  // The struct declares db before pool, and members are destroyed in reverse order, so the pool
  // goes away before the database it is connected to.
  return PooledDatabase{.db = std::move(*db), .pool = std::move(*pool)};
}

Error Load(dbx::Pool& pool, std::span<const std::string_view> statements, std::span<const std::string_view> tables) {
  const Context ctx = Context::Background();
  Error loaded = dbx::InTx(ctx, pool, {.name = "dbtest.load"}, [&](dbx::Tx& tx) -> Error {
    // This setting keeps ordinary triggers from firing, including those behind foreign keys, so
    // rows may be loaded in any order and are not checked. LOCAL ends it with the transaction;
    // otherwise the pooled connection would carry it into later work.
    if (Error e = tx.ExecScript(ctx, "SET LOCAL session_replication_role = replica")) return e;
    for (std::string_view sql : statements) {
      if (Error e = tx.ExecScript(ctx, sql)) return e;
    }
    // The lists' kept totals, which the triggers did not keep.
    return tally::Rebuild(ctx, tx);
  });
  // After a failed load no table is vacuumed.
  if (loaded) return loaded;
  for (std::string_view table : tables) {
    // VACUUM cannot run inside a transaction block, so it has to wait until the load has
    // committed. It clears the way for index-only scans by updating the visibility map, and
    // ANALYZE gives the planner statistics on the new rows.
    if (auto r = pool.Exec(ctx, "VACUUM ANALYZE " + std::string(table)); !r.ok()) return r.error();
  }
  // And what the rebuild wrote: the kept totals and the invoice register's
  // rows.
  for (std::string_view table : {"list_tally", "invoice_register_row"}) {
    if (auto r = pool.Exec(ctx, "VACUUM ANALYZE " + std::string(table)); !r.ok()) return r.error();
  }
  return Error();
}

Result<PooledDatabase> MigratedAndLoaded(std::span<const std::string_view> statements,
                                         std::span<const std::string_view> tables) {
  auto fresh = MigratedWithPool();
  if (!fresh.ok()) return fresh.error();
  // On failure `fresh` goes out of scope here, taking the pool and then the database with it.
  if (Error e = Load(*fresh->pool, statements, tables)) return e;
  return fresh;
}

}  // namespace daze::dbtest

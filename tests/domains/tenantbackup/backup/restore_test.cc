// Import: an archive made by the export of one migrated database loaded into
// another, with hostile archives written by Python's zipfile and data scripts
// put in front of the real pg_restore.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "data/dbx/migrate.h"
#include "data/tally/tally.h"
#include "data/migrations/migrations.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "domains/tenantbackup/backup/internal.h"
#include "net/http/http.h"
#include "sandbox/proc/proc.h"
#include "testlib/dbtest.h"
#include "testlib/kepttotals.h"
#include "testlib/proctest.h"
#include "testlib/testpaths.h"

namespace daze::backup {
namespace {

namespace fs = std::filesystem;

// Tables that both databases get beside the migrated schema: names that
// need quoting, a generated column, a sequence of their own.
constexpr std::string_view kExtraTables =
    "CREATE TABLE \"odd\"\"name\" (\"we\"\"ird\" text, g int GENERATED ALWAYS AS (7) STORED);"
    "CREATE TABLE counted (id bigserial PRIMARY KEY, v text);"
    "CREATE TABLE probe (v int);";

struct Side {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::unique_ptr<blob::Store> store;
};

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = proc::MakeTempDir("backup-restore-");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
    fs::create_directories(dir_ + "/shim");
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    real_pg_restore_ = lookPath("pg_restore");
    ASSERT_FALSE(real_pg_restore_.empty());
    MakeSide(&src_, "src");
    MakeSide(&dst_, "dst");
    auto files = dbx::ParseMigrations(migrations::Schema().migrations);
    ASSERT_TRUE(files.ok());
    version_ = files->back().version;
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    for (Side* s : {&src_, &dst_}) s->pool.reset();
    fs::remove_all(dir_);
  }

  void MakeSide(Side* s, const std::string& name) {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    s->db = std::move(*db);
    auto pool = dbtest::OpenPool(*s->db);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    s->pool = std::move(*pool);
    s->store = std::make_unique<blob::Store>(dir_ + "/" + name + "-blobs");
    Sql(*s, std::string(kExtraTables));
  }

  static void Sql(const Side& s, const std::string& sql) {
    Error e = pgtest::Exec(s.db->Dsn(), sql);
    ASSERT_FALSE(e) << e.message() << "\n" << sql;
  }
  static std::string Value(const Side& s, const std::string& sql) {
    auto v = pgtest::QueryValue(s.db->Dsn(), sql);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().message()) << "\n" << sql;
    return v.value_or("");
  }

  // A company, an employee with a contract, a document, rows with awkward
  // text, a generated column and a sequence, and blobs with their rows.
  void Seed() {
    const std::string addressee = ids::New(), details = ids::New(), contact = ids::New(), employee = ids::New();
    Sql(src_, "INSERT INTO addressee (id, name, created_at, updated_at) VALUES ('" + addressee +
                  "', 'Bau \"&\" Söhne\\n GmbH', now(), now());"
                  "INSERT INTO contact_details (id, created_at, updated_at) VALUES ('" + details + "', now(), now());"
                  "INSERT INTO company (id, addressee_id, contact_details_id, created_at, updated_at) VALUES ('" +
                  ids::New() + "', '" + addressee + "', '" + details + "', now(), now());"
                  "INSERT INTO contact (id, last_name, contact_details_id, created_at, updated_at) VALUES ('" +
                  contact + "', E'Berger\\tTab', '" + details + "', now(), now());"
                  "INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + employee + "', '" +
                  contact + "', now(), now());"
                  "INSERT INTO employment_period (id, employee_id, starts_on, ends_on, minutes_mon, minutes_tue,"
                  " minutes_wed, minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent,"
                  " created_at, updated_at) VALUES ('" + ids::New() + "', '" + employee +
                  "', DATE '2026-01-01', NULL, 480, 480, 480, 480, 480, 2400, 100, now(), now());"
                  "INSERT INTO document (id, doc_type, created_at, updated_at) VALUES ('" + ids::New() +
                  "', 'invoice', now(), now());"
                  "INSERT INTO \"odd\"\"name\" VALUES ('a,\"b'), (NULL), (E'back\\\\slash\\nline');"
                  "INSERT INTO counted (v) SELECT 'row ' || g FROM generate_series(1, 40) g;"
                  "INSERT INTO probe VALUES (1), (5);");
    for (const std::string& content : {std::string("first blob"), std::string(300000, 'x') + "second"}) {
      auto put = src_.store->Put(Context::Background(), content);
      ASSERT_TRUE(put.ok());
      digests_.push_back(put->key);
      Sql(src_, fmt::format("INSERT INTO blob (id, sha256, size_bytes, created_at) VALUES ('{}', '{}', {}, now())",
                            ids::New(), put->key, content.size()));
    }
  }

  Options Opts(const Side& s, std::string key = "key") const {
    return Options{.DB = s.pool.get(), .DumpDSN = Url(s), .Blobs = s.store.get(), .Slug = "acme",
                   .BinaryVersion = "rev1", .SecretKey = std::move(key)};
  }
  static std::string Url(const Side& s) {
    const auto& c = s.db->cluster();
    return fmt::format("postgres://{}@{}:{}/{}", c.app_role, http::QueryEscape(c.host), c.port, s.db->name());
  }

  // The source's archive in a file.
  std::string Archive() {
    const std::string path = dir_ + "/tenant.zip";
    if (fs::exists(path)) return path;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    zipx::FdSink sink(fd);
    auto m = Export(Context::Background(), sink, Opts(src_));
    ::close(fd);
    EXPECT_TRUE(m.ok()) << m.error().message();
    if (m.ok()) manifest_ = *m;
    return path;
  }

  // A changed copy of the archive (see craft.py).
  std::string Crafted(const std::string& edits) {
    const std::string path = dir_ + "/crafted-" + std::to_string(++crafted_) + ".zip";
    auto r = proctest::RunProgram(
        {"/usr/bin/python3", testpaths::Source("tests/domains/tenantbackup/backup/craft.py"), Archive(), path, edits},
        {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }

  Result<Report> Restore(const std::string& path, const Options& opts) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::New("open archive");
    struct stat st;
    ::fstat(fd, &st);
    auto r = Import(Context::Background(), fd, static_cast<uint64_t>(st.st_size), opts);
    ::close(fd);
    return r;
  }
  Result<Report> Restore(const std::string& path) { return Restore(path, Opts(dst_)); }

  // A value through the side's pool (its connections stay open).
  static std::string PoolValue(const Side& s, const std::string& sql) {
    dbx::Row row = s.pool->QueryRow(Context::Background(), sql);
    EXPECT_FALSE(row.Err()) << row.Err().message() << "\n" << sql;
    return row.Err() ? "" : std::string(row.rows().Value(0));
  }

  // Every archived table's rows as sorted text, and every sequence's value.
  static std::map<std::string, std::string> Contents(const Side& s) {
    std::map<std::string, std::string> out;
    auto tables = archiveTables(Context::Background(), *s.pool);
    EXPECT_TRUE(tables.ok());
    for (const std::string& t : tables.value_or(std::vector<std::string>{})) {
      out[t] = PoolValue(s, "SELECT count(*) || E'\\n' || coalesce(string_agg(r::text, E'\\n' ORDER BY r::text), '') "
                        "FROM public." + quoteIdent(t) + " r");
    }
    out["sequences"] = PoolValue(s, "SELECT string_agg(sequencename || '=' || coalesce(last_value::text, '-'), ',' "
                                "ORDER BY sequencename) FROM pg_sequences WHERE schemaname = 'public'");
    return out;
  }

  // The kept totals' sums by key, folded and pending together; keys that
  // sum to nothing left out.
  static std::string KeptTotals(const Side& s) {
    return PoolValue(s, "SELECT coalesce(string_agg(concat_ws('|', kind, grp, sub, day, n, a, o), E'\\n' "
                        "ORDER BY kind, grp, sub, day), '') FROM ("
                        "SELECT kind, grp, sub, day, sum(n) AS n, sum(amount_cents) AS a, sum(open_cents) AS o FROM ("
                        "SELECT kind, grp, sub, day, n, amount_cents, open_cents FROM public.list_tally UNION ALL "
                        "SELECT kind, grp, sub, day, n, amount_cents, open_cents FROM public.list_tally_delta) x "
                        "GROUP BY kind, grp, sub, day HAVING sum(n) <> 0 OR sum(amount_cents) <> 0 "
                        "OR sum(open_cents) <> 0) k");
  }

  // pg_restore replaced by a script that runs `body` (shell) first.
  void Shim(const std::string& body) {
    const std::string path = dir_ + "/shim/pg_restore";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    ::setenv("PATH", (dir_ + "/shim:" + saved_path_).c_str(), 1);
  }
  void Unshim() { ::setenv("PATH", saved_path_.c_str(), 1); }

  Side src_, dst_;
  std::string dir_, saved_path_, real_pg_restore_;
  std::vector<std::string> digests_;
  Manifest manifest_;
  int64_t version_ = 0;
  int crafted_ = 0;
};

TEST_F(RestoreTest, RoundTripTableForTableBlobForBlob) {
  Seed();
  const std::string archive = Archive();
  const auto before = Contents(src_);
  const std::string audit_rows = Value(src_, "SELECT count(*) FROM audit_log");
  ASSERT_NE(audit_rows, "0");

  auto r = Restore(archive);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Payload, "db.dump");
  EXPECT_EQ(r->Mismatches, std::vector<std::string>{});
  EXPECT_EQ(r->RowsLoaded, manifest_.TableCounts);
  EXPECT_EQ(r->BlobsWritten, 2);
  EXPECT_EQ(r->Manifest, manifest_);

  const auto after = Contents(dst_);
  for (const auto& [table, text] : before) {
    SCOPED_TRACE(table);
    // The kept totals are counted again from the rows: the same sums, in
    // other rows.
    if (table == "list_tally" || table == "list_tally_delta") continue;
    EXPECT_EQ(after.at(table), text);
  }
  EXPECT_EQ(KeptTotals(dst_), KeptTotals(src_));
  EXPECT_EQ(Value(dst_, "SELECT count(*) FROM list_tally_delta"), "0");
  EXPECT_EQ(Value(dst_, "SELECT count(*) FROM audit_log"), audit_rows);
  // The next row takes the next key; the connections kept their settings.
  for (int i = 0; i < 6; ++i) {
    auto n = dst_.pool->Exec(Context::Background(), "INSERT INTO counted (v) VALUES ('next')");
    ASSERT_TRUE(n.ok()) << n.error().message();
  }
  EXPECT_EQ(Value(dst_, "SELECT max(id) FROM counted"), "46");

  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dst_.store->Root())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(blob::Sha256Hex(ss.str()), e.path().filename().string());
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::sort(digests_.begin(), digests_.end());
  EXPECT_EQ(names, digests_);

  // The same archive again finds the tenant there.
  auto again = Restore(archive);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), ErrNotEmpty)) << again.error().message();
}

// Companies with contacts (one staff person without a company), projects, a
// series with protocols, employees with recorded days and invoices of both
// directions: open, issued with a discount, paid in part.
constexpr std::string_view kCounted =
    "INSERT INTO addressee (id, name, created_at, updated_at) "
    "SELECT md5('e' || i)::uuid, 'Firma ' || i, now(), now() FROM generate_series(1, 3) i;"
    "INSERT INTO company (id, addressee_id, created_at, updated_at) "
    "SELECT md5('c' || i)::uuid, md5('e' || i)::uuid, now(), now() FROM generate_series(1, 3) i;"
    "UPDATE company SET deleted_at = now() WHERE id = md5('c3')::uuid;"
    "INSERT INTO contact (id, company_id, last_name, created_at, updated_at) "
    "SELECT md5('k' || i)::uuid, md5('c' || (1 + i % 3))::uuid, 'K ' || i, now(), now() "
    "FROM generate_series(1, 7) i;"
    "INSERT INTO contact (id, last_name, created_at, updated_at) "
    "SELECT md5('m' || i)::uuid, 'M ' || i, now(), now() FROM generate_series(1, 2) i;"
    "INSERT INTO employee (id, contact_id, created_at, updated_at) "
    "SELECT md5('w' || i)::uuid, md5('m' || i)::uuid, now(), now() FROM generate_series(1, 2) i;"
    "INSERT INTO time_day (id, employee_id, day, created_at, updated_at) "
    "SELECT md5('t' || i)::uuid, md5('w' || (1 + i % 2))::uuid, date '2025-06-01' - i, now(), now() "
    "FROM generate_series(1, 5) i;"
    "INSERT INTO project (id, number, name, created_at, updated_at) "
    "SELECT md5('p' || i)::uuid, 'P-' || i, 'Projekt ' || i, now(), now() FROM generate_series(1, 2) i;"
    "INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) "
    "VALUES (md5('s1')::uuid, md5('p1')::uuid, 'Baubesprechung', now(), now());"
    "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
    "SELECT md5('q' || i)::uuid, 'protocol', 'B ' || i, now(), now() FROM generate_series(1, 2) i;"
    "INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at) "
    "SELECT md5('r' || i)::uuid, md5('q' || i)::uuid, md5('s1')::uuid, i, now(), now() FROM generate_series(1, 2) i;"
    "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
    "SELECT md5('d' || i)::uuid, 'invoice', 'L ' || i, now(), now() FROM generate_series(1, 6) i;"
    "INSERT INTO invoice (id, document_id, status, direction, project_id, issue_date, created_at, updated_at) "
    "SELECT md5('i' || i)::uuid, md5('d' || i)::uuid, CASE WHEN i % 2 = 0 THEN 'issued' ELSE 'open' END, "
    "  CASE WHEN i = 6 THEN 'incoming' ELSE 'outgoing' END, md5('p1')::uuid, "
    "  CASE WHEN i % 2 = 0 THEN date '2025-06-01' + i END, now(), now() FROM generate_series(1, 6) i;"
    "INSERT INTO invoice_totals (invoice_id, net_cents, skonto_days, skonto_cents, payable_cents, created_at, "
    "  updated_at) "
    "SELECT md5('i' || i)::uuid, 10000, 10 * i, 300 * i - 600, 11700 + i, now(), now() FROM generate_series(1, 5) i;"
    "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
    "VALUES (md5('y1')::uuid, md5('i2')::uuid, 5000, date '2025-06-05', now());";

// Kept totals that do not match the rows: folded and pending rows that count
// what is not there, and pending rows of real changes gone.
constexpr std::string_view kDrift =
    "INSERT INTO list_tally (kind, n) VALUES ('company', 40), ('project', -1);"
    "INSERT INTO list_tally (kind, grp, n) VALUES ('time_day', 'nobody', 3);"
    "INSERT INTO list_tally_delta (kind, grp, sub, open_cents, amount_cents, n) "
    "VALUES ('invoice', 'outgoing', 'issued', 67408, 12, 1), ('invoice', 'incoming', 'open', 0, 0, 2);"
    "INSERT INTO list_tally_delta (kind, grp, sub, day, open_cents) "
    "VALUES ('invoice', 'outgoing', 'issued', date '2025-06-20', 999);"
    "DELETE FROM list_tally_delta WHERE kind IN ('contact', 'protocol', 'employee') "
    "OR (kind = 'time_day' AND grp = md5('w1')::uuid::text);";

// A restore counts the kept totals again from the rows it loaded: an archive
// whose totals had drifted comes back with every total and every sum of the
// register exact.
TEST_F(RestoreTest, KeptTotalsCountedAgainFromTheRows) {
  Sql(src_, std::string(kCounted));
  Sql(src_, std::string(kDrift));
  const Context ctx = Context::Background();
  // How many kept figures differ from the rows; every difference is named.
  auto differences = [&](const Side& s, bool report) {
    int wrong = 0;
    auto check = [&](int64_t kept, int64_t direct, const std::string& what) {
      if (kept == direct) return;
      ++wrong;
      if (report) ADD_FAILURE() << what << ": kept " << kept << ", rows " << direct;
    };
    for (const testlib::KeptTotal& k : testlib::kKeptTotals) {
      auto n = tally::Count(ctx, *s.pool, k.kind);
      EXPECT_TRUE(n.ok()) << n.error().message();
      check(n.value_or(-1), std::stoll(PoolValue(s, k.rows)), std::string(k.kind));
    }
    for (std::string employee : {std::string("w1"), std::string("w2"), std::string("nobody")}) {
      if (employee != "nobody") employee = PoolValue(s, "SELECT md5('" + employee + "')::uuid::text");
      auto n = tally::CountGroup(ctx, *s.pool, tally::kTimeDay, employee);
      EXPECT_TRUE(n.ok()) << n.error().message();
      check(n.value_or(-1),
            std::stoll(PoolValue(s, "SELECT count(*) FROM time_day WHERE deleted_at IS NULL AND employee_id::text = '" +
                                        employee + "'")),
            "time_day of " + employee);
    }
    const invoicestore::sql::Queries q(*s.pool);
    for (int day = 0; day <= 40; day += 4) {
      const SysTime today =
          SysTime(std::chrono::sys_days(std::chrono::year(2025) / std::chrono::June / 1) + std::chrono::days(day));
      using Filter = std::optional<std::string>;
      for (const Filter& direction : {Filter(), Filter("outgoing"), Filter("incoming")}) {
        for (const Filter& status : {Filter(), Filter("open"), Filter("issued"), Filter("canceled")}) {
          auto kept = invoicestore::sumKeptInvoices(ctx, *s.pool, today, direction, status);
          EXPECT_TRUE(kept.ok()) << kept.error().message();
          auto direct = q.SummarizeInvoices(
              ctx, {.Today = today, .ViewerSeesAll = true, .ViewerEmployeeID = "", .Direction = direction,
                    .Status = status});
          EXPECT_TRUE(direct.ok()) << direct.error().message();
          if (!kept.ok() || !direct.ok()) return -1;
          const std::string what = fmt::format("invoices on day {}, direction {}, status {}", day,
                                               direction.value_or("-"), status.value_or("-"));
          check(kept->Total, direct->Total, what + ": count");
          check(kept->AmountCents, direct->AmountCents, what + ": amount");
          check(kept->OpenCents, direct->OpenCents, what + ": open");
        }
      }
    }
    return wrong;
  };
  // The source's totals are wrong in every kind and in the register.
  ASSERT_GT(differences(src_, false), 20);

  auto r = Restore(Archive());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Mismatches, std::vector<std::string>{});
  EXPECT_EQ(differences(dst_, true), 0);
  EXPECT_EQ(Value(dst_, "SELECT count(*) FROM list_tally_delta"), "0");
  // And they stay exact under the next writes.
  Sql(dst_, "UPDATE company SET deleted_at = NULL WHERE id = md5('c3')::uuid;"
            "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
            "VALUES (md5('y2')::uuid, md5('i4')::uuid, 700, date '2025-06-07', now())");
  EXPECT_EQ(differences(dst_, true), 0);
}

// Refusals before anything changes: the target keeps every row it had.
TEST_F(RestoreTest, RefusedBeforeAnyChange) {
  Seed();
  Archive();
  const std::string blob_digest = digests_[0];
  struct Case {
    std::string name, edits, target_sql, want;
    bool unfit;
  };
  const std::string digest64(64, 'a');
  const std::vector<Case> cases = {
      {"populated target", "{}", "INSERT INTO probe VALUES (1)", "target database already holds data (probe)", false},
      {"format 1", R"({"manifest": {"format_version": 1}})", "",
       "archive format version is 1, this binary reads 2", true},
      {"older schema", fmt::format(R"({{"manifest": {{"goose_version": {}}}}})", version_ - 1), "",
       fmt::format("archive is at schema version {}, this binary is at {}", version_ - 1, version_), true},
      {"other postgres", R"({"manifest": {"pg_major": 16}})", "",
       "archive comes from postgres 16 and this server runs postgres 15", true},
      {"csv only", R"({"manifest": {"payloads": ["csv"]}})", "",
       "archive carries no db.dump, and csv is an export format only", true},
      {"dump listed, not carried", R"({"drop": ["db.dump"]})", "", "archive lists db.dump but does not carry it",
       true},
      {"manifest too large", R"({"pad_manifest": 1100000})", "",
       "read manifest.json: zip: manifest.json is larger than 1048576 bytes", true},
      {"parent path", R"({"add": [["../x", "x"]]})", "", "archive entry \"../x\" is not part of a tenant archive",
       true},
      {"absolute path", R"({"add": [["/etc/x", "x"]]})", "",
       "archive entry \"/etc/x\" is not part of a tenant archive", true},
      {"blob path climbing", R"({"add": [["blobs/ab/../../x", "x"]]})", "",
       "archive entry \"blobs/ab/../../x\" is not part of a tenant archive", true},
      {"blob name not a digest", R"({"add": [["blobs/ab/abc", "x"]]})", "",
       "archive entry \"blobs/ab/abc\" is not part of a tenant archive", true},
      {"blob prefix not the digest's", fmt::format(R"({{"add": [["blobs/bb/{}", "x"]]}})", digest64), "",
       fmt::format("archive entry \"blobs/bb/{}\" is not part of a tenant archive", digest64), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.target_sql.empty()) Sql(dst_, c.target_sql);
    const auto before = Contents(dst_);
    auto r = Restore(Crafted(c.edits));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(Is(r.error(), ErrUnfit), c.unfit);
    EXPECT_EQ(Contents(dst_), before);
    EXPECT_FALSE(fs::exists(dst_.store->Root()));
    if (!c.target_sql.empty()) Sql(dst_, "DELETE FROM probe");
  }

  // Without pg_restore on the search path.
  ::setenv("PATH", (dir_ + "/shim").c_str(), 1);
  auto r = Restore(Archive());
  Unshim();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "archive cannot be restored: pg_restore is not installed");
  EXPECT_TRUE(Is(r.error(), ErrUnfit));
}

// A role that may not set the replication role is refused before anything
// changes.
TEST_F(RestoreTest, RoleWithoutReplicationRight) {
  Seed();
  const std::string archive = Archive();
  const std::string role = "restore_plain_" + dst_.db->name();
  const std::string admin = dst_.db->AdminDsn();
  ASSERT_FALSE(pgtest::Exec(admin, "CREATE ROLE " + quoteIdent(role) + " LOGIN;"
                                   "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + quoteIdent(role)));
  std::string dsn = dst_.db->Dsn();
  const std::string user = "user=" + pgtest::ConnValue(dst_.db->cluster().app_role);
  dsn.replace(dsn.find(user), user.size(), "user=" + pgtest::ConnValue(role));
  auto pool = dbx::Pool::OpenUnmigrated(Context::Background(), dsn, dbx::PoolConfig{2, 2, {}, {}});
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  Options opts = Opts(dst_);
  opts.DB = pool->get();
  auto r = Restore(archive, opts);
  (*pool)->Close();
  pool->reset();
  (void)pgtest::Exec(admin, "DROP OWNED BY " + quoteIdent(role) + "; DROP ROLE " + quoteIdent(role));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "archive cannot be restored: the database role may not set session_replication_role");
  EXPECT_TRUE(Is(r.error(), ErrUnfit));
  EXPECT_FALSE(fs::exists(dst_.store->Root()));
}

// A restore that fails midway leaves every table as it was; a second attempt
// with the cause gone succeeds.
TEST_F(RestoreTest, FailureMidwayChangesNothing) {
  Seed();
  const std::string archive = Archive();
  struct Case {
    std::string name;
    std::function<std::string()> arrange;  // the archive to restore
    std::string want;                       // part of the error text
    bool unfit;                             // a refusal of the archive
    std::function<void()> mend;
  };
  const std::string wrong = std::string(64, 'c');
  const std::vector<Case> cases = {
      {"row the table refuses",
       [&] {
         Sql(dst_, "ALTER TABLE probe ADD CONSTRAINT small CHECK (v < 5)");
         return archive;
       },
       "load probe: ERROR:  new row for relation \"probe\" violates check constraint \"small\"", true,
       [&] { Sql(dst_, "ALTER TABLE probe DROP CONSTRAINT small"); }},
      {"pg_restore killed mid-stream",
       [&] {
         Shim(real_pg_restore_ + " \"$@\" | head -c 3000; kill -9 $$");
         return archive;
       },
       "pg_restore: signal: killed", false, [&] { Unshim(); }},
      {"blob that hashes elsewhere",
       [&] { return Crafted(fmt::format(R"({{"add": [["blobs/cc/{}", "not it"]]}})", wrong)); },
       fmt::format("blob {} hashes to {}", wrong, blob::Sha256Hex("not it")), true, [] {}},
      {"blob stored before a bad CRC",
       [&] {
         const std::string late = blob::Sha256Hex("late");
         return Crafted(fmt::format(R"({{"add": [["blobs/{}/{}", "late"]], "bad_crc": ["blobs/{}/{}"]}})",
                                    late.substr(0, 2), late, late.substr(0, 2), late));
       },
       "CRC error", true, [] {}},
      {"target without the rebuild of its kept totals",
       [&] {
         Sql(dst_, "ALTER FUNCTION list_tally_rebuild() RENAME TO list_tally_rebuild_gone");
         return archive;
       },
       "rebuilding the list totals: ERROR: function public.list_tally_rebuild() does not exist (SQLSTATE 42883)",
       false,
       [&] { Sql(dst_, "ALTER FUNCTION list_tally_rebuild_gone() RENAME TO list_tally_rebuild"); }},
      {"dump entry longer than declared", [&] { return Crafted(R"({"set_size": ["db.dump", 100]})"); },
       "read db.dump: zip: \"db.dump\" holds more bytes than its entry declares", true, [] {}},
      {"dump with a large object",
       [&] {
         Sql(src_, "SELECT lo_from_bytea(0, 'x')");
         fs::remove(archive);
         return Archive();
       },
       "archive dump holds a statement a restore does not run", true,
       [&] {
         Sql(src_, "SELECT lo_unlink(oid) FROM pg_largeobject_metadata");
         fs::remove(archive);
         Archive();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql(dst_, "INSERT INTO lookup_group (code, name) VALUES ('restore_marker', 'kept')");
    const auto before = Contents(dst_);
    const std::string path = c.arrange();
    auto r = Restore(path);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find(c.want), std::string::npos) << r.error().message();
    EXPECT_EQ(Is(r.error(), ErrUnfit), c.unfit) << r.error().message();
    EXPECT_EQ(Contents(dst_), before);
    // The blobs stored before the failure went again.
    EXPECT_FALSE(fs::exists(dst_.store->Root()));
    c.mend();
    Sql(dst_, "DELETE FROM lookup_group WHERE code = 'restore_marker'");
  }
  auto r = Restore(archive);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Mismatches, std::vector<std::string>{});
}

// Data scripts written by hand in place of pg_restore's: only rows of
// archived tables and their sequences' values run.
TEST_F(RestoreTest, ScriptAllowList) {
  const std::string archive = Archive();
  const std::string preamble =
      "--\n-- PostgreSQL database dump\n--\n\n\\restrict abc123\n\n"
      "SET statement_timeout = 0;\nSET lock_timeout = 0;\nSET idle_in_transaction_session_timeout = 0;\n"
      "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n"
      "SELECT pg_catalog.set_config('search_path', '', false);\nSET check_function_bodies = false;\n"
      "SET xmloption = content;\nSET client_min_messages = warning;\nSET row_security = off;\n\n";
  struct Case {
    std::string name, body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"drop table", "DROP TABLE public.probe;\n", false},
      {"two statements on the copy line", "COPY public.probe (v) FROM stdin; DROP TABLE public.probe;\n", false},
      {"table outside the archive", "COPY public.goose_db_version (id) FROM stdin;\n\\.\n", false},
      {"other schema", "COPY pg_catalog.pg_authid (rolname) FROM stdin;\n\\.\n", false},
      {"unknown column", "COPY public.probe (v, w) FROM stdin;\n\\.\n", false},
      {"generated column", "COPY public.\"odd\"\"name\" (g) FROM stdin;\n7\n\\.\n", false},
      {"copy to program", "COPY public.probe (v) FROM PROGRAM 'id';\n", false},
      {"setval with a statement in the name",
       "SELECT pg_catalog.setval('public.counted_id_seq''); DROP TABLE public.probe; --', 3, true);\n", false},
      {"setval of a table", "SELECT pg_catalog.setval('public.probe', 3, true);\n", false},
      {"session setting", "SET session_replication_role = origin;\n", false},
      {"commit", "COMMIT;\n", false},
      {"psql meta-command", "\\! touch " + dir_ + "/pwned\n", false},
      {"ends inside a copy", "COPY public.probe (v) FROM stdin;\n1\n", false},
      {"rows, quoted names, sequence",
       "COPY public.\"odd\"\"name\" (\"we\"\"ird\") FROM stdin;\nx\\\\.\n\\\\.\n\\.\n\n"
       "COPY public.counted (id, v) FROM stdin;\n3\tc\n\\.\n"
       "SELECT pg_catalog.setval('public.counted_id_seq', 3, true);\n\n\\unrestrict abc123\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ + "/script.sql", std::ios::binary) << preamble << c.body;
    // Small writes, so lines and the end marker arrive in pieces.
    Shim("dd if='" + dir_ + "/script.sql' bs=3 status=none");
    const auto before = Contents(dst_);
    auto r = Restore(archive);
    Unshim();
    EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(Value(dst_, "SELECT string_agg(\"we\"\"ird\" || '|' || g, ',' ORDER BY \"we\"\"ird\" COLLATE \"C\") "
                            "FROM \"odd\"\"name\""),
                "\\.|7,x\\.|7");
      EXPECT_EQ(Value(dst_, "SELECT last_value FROM counted_id_seq"), "3");
      continue;
    }
    ASSERT_FALSE(r.ok());
    if (c.name != "ends inside a copy") {
      EXPECT_EQ(r.error().message(), "archive dump holds a statement a restore does not run");
      EXPECT_TRUE(Is(r.error(), ErrUnfit));
    }
    EXPECT_EQ(Contents(dst_), before);
  }
}

// Differences between the manifest and what arrived are findings, in order.
TEST_F(RestoreTest, MismatchesReported) {
  Seed();
  Archive();
  const std::string edits = R"({"manifest": {"table_counts": {"company": 9, "nosuch": 1, "probe": 2},
                                             "blobs_referenced": 3}})";
  auto r = Restore(Crafted(edits), Opts(dst_, "other key"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<std::string> want = {"company: archive 9, restored 1", "nosuch is not in this schema"};
  for (const auto& [table, n] : r->RowsLoaded) {
    if (n > 0 && table != "company" && table != "probe") want.push_back(table + " is not in the archive");
  }
  want.push_back("blobs: archive 3, restored 2");
  want.push_back("secret key differs from the archive: stored third-party credentials will not decrypt");
  EXPECT_EQ(r->Mismatches, want);
}

// One restore at a time: a second one while the first loads is refused.
TEST_F(RestoreTest, OneAtATime) {
  Seed();
  const std::string archive = Archive();
  Shim("touch '" + dir_ + "/started'; while [ ! -e '" + dir_ + "/release' ]; do sleep 0.05; done; exec " +
       real_pg_restore_ + " \"$@\"");
  auto first = std::async(std::launch::async, [&] { return Restore(archive); });
  while (!fs::exists(dir_ + "/started") && first.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  auto second = Restore(archive);
  std::ofstream(dir_ + "/release") << "";
  auto r = first.get();
  Unshim();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), ErrRestoreRunning)) << second.error().message();
  ASSERT_TRUE(r.ok()) << r.error().message();
}

// Working directories of restores: one whose lock nobody holds was left by a
// killed restore and goes with its content; one that a running restore holds
// stays, and so does anything else of the name that is no directory.
TEST(AbandonedRestoreDirsTest, OnlyUnheldDirectoriesGo) {
  auto d = proc::MakeTempDir("backup-abandoned-");
  ASSERT_TRUE(d.ok());
  const fs::path dir = *d;
  fs::create_directories(dir / "nuv-import-left" / "inner");
  std::ofstream(dir / "nuv-import-left" / "db.dump") << "dump";
  fs::create_directories(dir / "nuv-import-held");
  std::ofstream(dir / "nuv-import-file") << "not a directory";
  fs::create_directories(dir / "elsewhere");
  std::ofstream(dir / "elsewhere" / "kept") << "kept";
  fs::create_directory_symlink(dir / "elsewhere", dir / "nuv-import-link");
  fs::create_directories(dir / "other");
  int held = ::open((dir / "nuv-import-held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  RemoveAbandonedRestoreDirs(dir.string());
  ::close(held);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"elsewhere", "nuv-import-file", "nuv-import-held", "nuv-import-link",
                                            "other"}));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "kept"));

  // Released, the held one goes too.
  RemoveAbandonedRestoreDirs(dir.string());
  EXPECT_FALSE(fs::exists(dir / "nuv-import-held"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace daze::backup

// Export and Describe on a migrated database, with the real pg_dump behind a
// recording shim and the archive read back by zipfile, unzip and libzip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/core/clock.h"
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "data/blob/blobrows/sql/queries.h"
#include "data/dbx/migrate.h"
#include "data/migrations/migrations.h"
#include "domains/tenantbackup/backup/internal.h"
#include "net/http/http.h"
#include "sandbox/proc/proc.h"
#include "testlib/dbtest.h"
#include "testlib/proctest.h"
#include "testlib/testpaths.h"

namespace daze::backup {
namespace {

namespace fs = std::filesystem;

// Calls Export and Describe in process and collects the archive bytes in an in-memory sink, whose
// first write gives tests a moment to commit a row or cancel. A shell script placed first on PATH
// notes how pg_dump was started and can act before it hands over. PATH belongs to the whole
// process, so tests that change it rely on it being put back. Finished bytes go to one fixed file
// in the temporary directory, which the reading helpers then open by path.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The newline at the end of the text adds no empty last element: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A sink that runs a hook before it takes its first byte.
class HookSink final : public Sink {
 public:
  std::function<void()> on_first;
  std::string out;
  Error Write(std::string_view data) override {
    // The first write is recognised by out being empty. A sink that already holds an archive
    // therefore does not run its hook again.
    if (out.empty() && on_first) on_first();
    out.append(data);
    return {};
  }
};

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    auto d = proc::MakeTempDir("backup-export-");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
    fs::create_directories(dir_ + "/blobs");
    fs::create_directories(dir_ + "/shim");
    store_ = std::make_unique<blob::Store>(dir_ + "/blobs");
    // Copied before any test changes PATH, because both the shim's search path and the clean-up
    // are built from this value.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Resolved while no shim is on the path. The shim runs this full path; looking up the bare
    // name would find the shim again and loop.
    real_pg_dump_ = lookPath("pg_dump");
    ASSERT_FALSE(real_pg_dump_.empty());
    const auto& c = db_->cluster();
    // The URL carries a password so that the tests have a string to look for in what pg_dump was
    // given.
    dsn_ = fmt::format("postgres://{}:s3cret@{}:{}/{}", c.app_role, http::QueryEscape(c.host), c.port, db_->name());
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("NUV_SECRET_KEY");
    // The pool lets go of its connections while the database still exists; db_ is released only
    // with the fixture.
    pool_.reset();
    fs::remove_all(dir_);
  }

  // Puts a pg_dump first on the search path that records its arguments and
  // environment, runs `before` (shell) and then the real program.
  void InstallShim(const std::string& before = "") {
    // The arguments are recorded one per line. The closing exec replaces the shell with the real
    // program, so its exit status, and a signal sent to the process, pass straight through. The
    // file is closed before it is run, since Linux refuses to execute a file that is still open
    // for writing.
    const std::string path = dir_ + "/shim/pg_dump";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > " << dir_ << "/shim/args\n"
                        << "env > " << dir_ << "/shim/env\n"
                        << before << "\n"
                        << "exec " << real_pg_dump_ << " \"$@\"\n";
    ::chmod(path.c_str(), 0755);
    ::setenv("PATH", (dir_ + "/shim:" + saved_path_).c_str(), 1);
  }

  // The key has a space on either side, while the manifest is expected to hold the fingerprint of
  // "key", so the export has to trim it. The pointers stay owned by the fixture.
  Options Opts() const {
    return Options{.DB = pool_.get(), .DumpDSN = dsn_, .Blobs = store_.get(), .Slug = "acme",
                   .BinaryVersion = "rev1", .SecretKey = " key "};
  }

  // A blob file and its row.
  std::string AddBlob(const std::string& content, bool with_row = true) {
    auto put = store_->Put(Context::Background(), content);
    EXPECT_TRUE(put.ok());
    // Without a row the file is in the store but the blob table does not name it, which leaves
    // room for a reference from elsewhere.
    if (with_row) {
      const blobrows::sql::Queries q(*pool_);
      auto made = q.CreateBlob(Context::Background(), {.ID = ids::New(), .Sha256 = put->key,
                                                       .SizeBytes = static_cast<int64_t>(content.size()),
                                                       .ContentType = std::nullopt,
                                                       .CreatedAt = Now()});
      EXPECT_TRUE(made.ok()) << made.error().message();
    }
    return put->key;
  }

  void Sql(const std::string& sql) {
    Error e = pgtest::Exec(db_->Dsn(), sql);
    // A fatal assertion in a helper returns from the helper only. The calling test is marked as
    // failed but runs on.
    ASSERT_FALSE(e) << e.message();
  }

  std::string WriteArchive(const std::string& bytes) {
    // The path is fixed, so a second archive in the same test replaces the first.
    const std::string path = dir_ + "/out.zip";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  json::Value PyCheck(const std::string& path) {
    auto r = proctest::RunProgram({"/usr/bin/python3", testpaths::Source("tests/engines/zipx/zipcheck.py"), path},
                                  {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto v = json::Parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out;
    // After a failed parse the caller gets a default value, with the failure already recorded.
    return v.ok() ? *v : json::Value();
  }

  // The entry's content, read through libzip.
  std::string Entry(const std::string& archive, const std::string& name) {
    auto r = zipx::Reader::OpenFile(archive);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return "";
    for (size_t i = 0; i < r->Count(); ++i) {
      // The markers in angle brackets keep an absent or unreadable entry apart from an empty one.
      // A single entry is read up to 1 GiB.
      if (r->Stat(i)->name == name) return r->ReadAll(i, 1 << 30).value_or("<unreadable>");
    }
    return "<absent>";
  }

  // The data rows of the archive's dump as pg_restore prints them.
  std::string DumpData(const std::string& archive) {
    const std::string dump = dir_ + "/db.dump";
    std::ofstream(dump, std::ios::binary) << Entry(archive, "db.dump");
    // pg_restore is taken from the directory of the real pg_dump, so both come from the same
    // installation. "--file=-" sends the result to standard output instead of a database.
    auto r = proctest::RunProgram({real_pg_dump_.substr(0, real_pg_dump_.rfind('/')) + "/pg_restore", "--data-only",
                                   "--file=-", dump},
                                  {"PATH=" + saved_path_});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  Context ctx_ = Context::Background();
  // Declared before pool_, so it is destroyed after it.
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
  std::unique_ptr<blob::Store> store_;
  std::string dir_, saved_path_, real_pg_dump_, dsn_;
};

// The variable set first sits in this process's environment, where a child that simply inherited
// everything would receive it. The list of permitted names near the end of the test rules that
// out.
TEST_F(ExportTest, WholeTenantInOrderReadableEverywhere) {
  ::setenv("NUV_SECRET_KEY", "must-not-reach-the-dump", 1);
  // Notes the mode of the directory the dump is written into.
  InstallShim("for a in \"$@\"; do case \"$a\" in --file=*) f=\"${a#--file=}\"; stat -c %a \"${f%/*}\" > " + dir_ +
              "/shim/mode;; esac; done");
  const std::string b1 = AddBlob("first blob");
  const std::string b2 = AddBlob(std::string(300000, 'x') + "second");
  const std::string orphan = AddBlob("only referenced by a mail", false);
  // A mail attachment referenced besides the blob rows (one shared, one own);
  // its send group and subject need not exist for the census.
  Error e = pgtest::Exec(db_->AdminDsn(),
                         "SET session_replication_role = replica;"
                         "INSERT INTO mail_dispatch (id, send_group_id, subject_kind, subject_id, purpose, state,"
                         " identity_kind, provider, from_email, subject_line, body_text, attachment_sha256,"
                         " message_id, created_at, updated_at) SELECT gen_random_uuid(), gen_random_uuid(),"
                         " 'document', gen_random_uuid(), 'rechnung', 'sent',"
                         " 'company', 'smtp',"
                         " 'a@b.at', 's', 'b', d, 'm', now(), now() FROM unnest(ARRAY['" +
                             b1 + "', '" + orphan + "']) AS d");
  ASSERT_FALSE(e) << e.message();
  // These tables cover an empty table, quotes in table and column names (doubled in SQL, so the
  // table is really odd"name), a generated column, a NULL value, and the river_ prefix that the
  // archive leaves out.
  Sql("CREATE TABLE probe_empty (id int);"
      "CREATE TABLE \"odd\"\"name\" (\"we\"\"ird\" text, g int GENERATED ALWAYS AS (7) STORED);"
      "INSERT INTO \"odd\"\"name\" VALUES ('a,\"b'), (NULL);"
      "CREATE TABLE river_side (id int); INSERT INTO river_side VALUES (1);");

  HookSink sink;
  auto m = Export(ctx_, sink, Opts());
  ASSERT_TRUE(m.ok()) << m.error().message();
  const std::string archive = WriteArchive(sink.out);

  // The manifest.
  auto latest = dbx::ParseMigrations(migrations::Schema().migrations);
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(m->FormatVersion, 2);
  EXPECT_EQ(m->TenantSlug, "acme");
  EXPECT_EQ(m->BinaryVersion, "rev1");
  EXPECT_EQ(m->GooseVersion, latest->back().version);
  // This ties the test to a server of major version 15; against another major it fails here.
  EXPECT_EQ(m->PGMajor, 15);
  EXPECT_EQ(m->Payloads, (std::vector<std::string>{"db.dump", "csv"}));
  EXPECT_EQ(m->SecretKeyFingerprint, keyFingerprint("key"));
  // Two digests come from the blob table and one from the mail rows alone. The shared digest b1
  // counts once.
  EXPECT_EQ(m->BlobsReferenced, 3);
  EXPECT_EQ(m->BlobsMissing, 0);
  auto tables = archiveTables(ctx_, *pool_);
  ASSERT_TRUE(tables.ok());
  std::vector<std::string> counted;
  for (const auto& [t, n] : m->TableCounts) counted.push_back(t);
  // The lists are compared element by element, so both the set of tables and their order must
  // agree with archiveTables.
  EXPECT_EQ(counted, *tables);
  EXPECT_EQ(m->TableCounts.count("goose_db_version"), 0u);
  EXPECT_EQ(m->TableCounts.count("schema_definition"), 0u);
  EXPECT_EQ(m->TableCounts.count("river_side"), 0u);
  EXPECT_EQ(m->TableCounts.at("probe_empty"), 0);
  EXPECT_EQ(m->TableCounts.at("odd\"name"), 2);
  EXPECT_EQ(m->TableCounts.at("blob"), 2);
  for (const auto& [s, v] : m->Sequences) EXPECT_FALSE(s.starts_with("river_") || s.starts_with("goose_db_version_")) << s;

  auto reader = zipx::Reader::OpenFile(archive);
  ASSERT_TRUE(reader.ok());
  auto read_back = readManifestEntry(*reader);
  ASSERT_TRUE(read_back.ok()) << read_back.error().message();
  EXPECT_EQ(*read_back, *m);
  EXPECT_EQ(Entry(archive, "manifest.json"), marshalManifest(*m));

  // The entries: order, methods, flags, times.
  std::vector<std::string> want = {"manifest.json", "db.dump"};
  std::vector<std::string> digests = {b1, b2, orphan};
  // The order in which blobs were added says nothing about their digests, and the archive is
  // expected to list them sorted.
  std::sort(digests.begin(), digests.end());
  for (const std::string& d : digests) want.push_back(blobEntryName(d));
  for (const std::string& t : *tables) want.push_back("data/" + t + ".csv");
  json::Value got = PyCheck(archive);
  std::vector<std::string> names;
  // CreatedAt counts milliseconds and the entry times whole seconds, so the division drops the
  // remainder: 1700000000123 becomes 1700000000.
  const int64_t mtime = m->CreatedAt / 1000;
  for (size_t i = 0; i < got["entries"].size(); ++i) {
    const json::Value& en = got["entries"].At(i);
    const std::string name = *en["name"].as_string();
    names.push_back(name);
    SCOPED_TRACE(name);
    // Method 8 is deflate and 0 is stored. The manifest and the CSV copies are compressed; the
    // dump and the blobs go in as they are.
    const bool deflated = name == "manifest.json" || name.starts_with("data/");
    EXPECT_EQ(*en["method"].as_int64(), deflated ? 8 : 0);
    // Bit 3 says that checksum and sizes follow the entry's data, which lets an archive be written
    // to a sink that cannot seek back.
    EXPECT_TRUE(*en["local_flags"].as_int64() & 0x8);
    EXPECT_EQ(*en["local_mtime"].as_int64(), mtime);
    EXPECT_EQ(*en["central_mtime"].as_int64(), mtime);
    EXPECT_EQ(en["local_time"], got["entries"].At(0)["local_time"]);
    EXPECT_EQ(en["local_date"], got["entries"].At(0)["local_date"]);
    if (name.starts_with("blobs/")) {
      // The last part of a blob's entry name is its digest, so the content is checked against its
      // own name.
      EXPECT_EQ(*en["sha256"].as_string(), name.substr(name.rfind('/') + 1));
    }
  }
  EXPECT_EQ(names, want);
  auto unzip = proctest::RunProgram({"/usr/bin/unzip", "-tq", archive}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;

  // The CSV copies.
  EXPECT_EQ(Entry(archive, "data/probe_empty.csv"), "id\n");
  // The header we"ird and the value a,"b are quoted with their inner quotes doubled. The NULL row
  // becomes an empty line, and the generated column g appears in neither header nor rows.
  EXPECT_EQ(Entry(archive, "data/odd\"name.csv"), "\"we\"\"ird\"\n\"a,\"\"b\"\n\n");
  EXPECT_EQ(Entry(archive, "data/river_side.csv"), "<absent>");
  EXPECT_EQ(Entry(archive, "data/goose_db_version.csv"), "<absent>");
  EXPECT_EQ(Entry(archive, "data/schema_definition.csv"), "<absent>");
  const std::string search = Entry(archive, "data/search_document.csv");
  EXPECT_EQ(search.find("text_tsv"), std::string::npos) << search.substr(0, 200);
  // The word "text" is also part of "text_tsv", so this search means something only because the
  // previous one found nothing.
  EXPECT_NE(search.find("text"), std::string::npos);

  // The dump: rows of the probe, none of the left-out tables.
  const std::string data = DumpData(archive);
  // The dump uses COPY's text format, which leaves commas and quotes alone, so the value appears
  // here without doubling.
  EXPECT_NE(data.find("a,\"b"), std::string::npos);
  EXPECT_EQ(data.find("COPY public.river_side"), std::string::npos);
  EXPECT_EQ(data.find("COPY public.goose_db_version"), std::string::npos);
  EXPECT_EQ(data.find("COPY public.schema_definition"), std::string::npos);

  // What pg_dump was given: the snapshot, no password on its command line,
  // the URL's connection in libpq's variables, and an environment without
  // the server's secrets.
  const auto args = Lines(Slurp(dir_ + "/shim/args"));
  // Fatal, because the lines below index up to args[5]. They also fix the order of these options.
  ASSERT_GE(args.size(), 6u);
  EXPECT_EQ(args[0], "--format=custom");
  EXPECT_TRUE(args[1].starts_with("--snapshot=")) << args[1];
  EXPECT_TRUE(args[2].starts_with("--file=")) << args[2];
  EXPECT_EQ(args[3], "--exclude-table-data=goose_db_version");
  EXPECT_EQ(args[4], "--exclude-table-data=schema_definition");
  EXPECT_EQ(args[5], "--exclude-table-data=river_*");
  // Other users of a machine can often read a process's command line, so the password may travel
  // in the environment only.
  for (const std::string& a : args) EXPECT_EQ(a.find("s3cret"), std::string::npos) << a;
  std::vector<std::string> env_names;
  bool password = false;
  for (const std::string& line : Lines(Slurp(dir_ + "/shim/env"))) {
    std::string name = line.substr(0, line.find('='));
    if (name == "PWD" || name == "SHLVL" || name == "_" || name == "OLDPWD") continue;  // the shell's own
    env_names.push_back(name);
    if (line == "PGPASSWORD=s3cret") password = true;
  }
  EXPECT_TRUE(password);
  // The dump holds the tenant's data, so the directory it is written into must be closed to
  // everyone but its owner.
  EXPECT_EQ(Slurp(dir_ + "/shim/mode"), "700\n");
  const std::vector<std::string> conn = {"PGPASSWORD", "PGUSER", "PGDATABASE", "PGHOST", "PGPORT"};
  for (const std::string& n : env_names) {
    // This is a list of permitted names, so a variable newly passed to pg_dump fails the test
    // until it is added here.
    EXPECT_TRUE(n == "PATH" || n == "LANG" || n == "LC_ALL" || n == "TZ" ||
                std::find(conn.begin(), conn.end(), n) != conn.end())
        << n;
  }
  const auto& c = db_->cluster();
  const auto env_lines = Lines(Slurp(dir_ + "/shim/env"));
  // PGHOST is compared with the plain host, so the percent-encoding of the URL must have been
  // undone.
  for (const std::string& want : {"PGUSER=" + c.app_role, "PGDATABASE=" + db_->name(), "PGHOST=" + c.host,
                                  "PGPORT=" + c.port}) {
    EXPECT_NE(std::find(env_lines.begin(), env_lines.end(), want), env_lines.end()) << want;
  }
}

// A row committed by another connection after the snapshot began is in no
// count, no dump and no CSV: one lands while pg_dump starts, one while the
// writer holds its first byte.
TEST_F(ExportTest, OneSnapshotForEverything) {
  Sql("CREATE TABLE probe (id int)");
  Sql("INSERT INTO probe VALUES (1)");
  const std::string psql = real_pg_dump_.substr(0, real_pg_dump_.rfind('/')) + "/psql";
  // The shell collects any connection options on pg_dump's command line for psql, which otherwise
  // falls back on the inherited PG variables. If the insert fails, "exit 9" makes the dump fail
  // too, so the test cannot pass without the second row.
  InstallShim("conn=''; for a in \"$@\"; do case \"$a\" in --host=*|--port=*|--username=*|--dbname=*) conn=\"$conn $a\";; esac; done\n" +
              psql + " -X -q $conn -c 'INSERT INTO probe VALUES (2)' || exit 9");
  HookSink sink;
  sink.on_first = [&] { Sql("INSERT INTO probe VALUES (3)"); };
  auto m = Export(ctx_, sink, Opts());
  ASSERT_TRUE(m.ok()) << m.error().message();
  // All three rows are in the live table. The single row in the archive is thus the work of the
  // snapshot and not of inserts that failed.
  ASSERT_EQ(pgtest::QueryValue(db_->Dsn(), "SELECT count(*) FROM probe").value(), "3");

  EXPECT_EQ(m->TableCounts.at("probe"), 1);
  const std::string archive = WriteArchive(sink.out);
  EXPECT_EQ(Entry(archive, "data/probe.csv"), "id\n1\n");
  const std::string data = DumpData(archive);
  const size_t at = data.find("COPY public.probe");
  ASSERT_NE(at, std::string::npos);
  // The five characters after the COPY line are the row 1, a newline, and the \. line that ends
  // the data, so no other row follows.
  EXPECT_EQ(data.substr(data.find('\n', at) + 1, 5), "1\n\\.\n");
}

// Blob files gone from the store: the export refuses before its first byte,
// naming at most three digests in byte order; Describe counts them.
TEST_F(ExportTest, MissingBlobsRefused) {
  for (int missing : {1, 4}) {
    SCOPED_TRACE(missing);
    // The first round's row points to a removed file and would otherwise be counted again in the
    // second.
    Sql("DELETE FROM blob");
    AddBlob("kept");
    std::vector<std::string> gone;
    for (int i = 0; i < missing; ++i) {
      const std::string key = AddBlob(fmt::format("gone {}", i));
      fs::remove(store_->PathOf(key));
      gone.push_back(key);
    }
    std::sort(gone.begin(), gone.end());
    std::string named;
    // The message gives the full number but names three digests at most: with four missing it
    // starts with 4 and lists the first three in sorted order.
    for (size_t i = 0; i < gone.size() && i < 3; ++i) named += (i ? ", " : "") + gone[i];

    HookSink sink;
    auto m = Export(ctx_, sink, Opts());
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), fmt::format("{} referenced blobs missing from disk ({})", missing, named));
    EXPECT_TRUE(sink.out.empty());

    auto d = Describe(ctx_, Opts());
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_EQ(d->BlobsMissing, missing);
    // The extra one is "kept", whose file is still there: 4 missing makes 5 referenced.
    EXPECT_EQ(d->BlobsReferenced, missing + 1);
  }
}

// Without a direct URL, or without pg_dump on the search path, the archive
// carries the CSV copies alone.
TEST_F(ExportTest, NoDumpWithoutTheProgramOrUrl) {
  struct Case {
    std::string label;
    std::string dsn;
    std::string path;
  };
  // In the second case PATH holds only the shim directory, where this test has installed nothing,
  // so the lookup finds no pg_dump although the URL is given.
  const std::vector<Case> cases = {
      {"no direct url", "", saved_path_},
      {"no pg_dump", dsn_, dir_ + "/shim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::setenv("PATH", c.path.c_str(), 1);
    Options o = Opts();
    o.DumpDSN = c.dsn;
    HookSink sink;
    auto m = Export(ctx_, sink, o);
    ::setenv("PATH", saved_path_.c_str(), 1);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->Payloads, std::vector<std::string>{"csv"});
    const std::string archive = WriteArchive(sink.out);
    EXPECT_EQ(Entry(archive, "db.dump"), "<absent>");
    EXPECT_NE(Entry(archive, "data/blob.csv"), "<absent>");
  }
}

// Failures before the archive starts leave the sink untouched.
TEST_F(ExportTest, EarlyFailuresWriteNothing) {
  // arrange changes the surroundings, such as PATH or the database, and tweak changes the options
  // of this one call.
  struct Case {
    std::string label;
    std::function<void()> arrange;
    std::function<void(Options&)> tweak;
    std::string want;
  };
  // The allgen case has to stay last: nothing drops its table, and a later export would stumble
  // over it.
  const std::vector<Case> cases = {
      {"no database", [] {}, [](Options& o) { o.DB = nullptr; }, "export needs a database"},
      {"no blob store", [] {}, [](Options& o) { o.Blobs = nullptr; }, "export needs a blob store"},
      {"pg_dump fails silently",
       [&] {
         const std::string path = dir_ + "/shim/pg_dump";
         // The script writes nothing to standard error, so the expected message has only the exit
         // status to report.
         std::ofstream(path) << "#!/bin/sh\nexit 1\n";
         ::chmod(path.c_str(), 0755);
         ::setenv("PATH", (dir_ + "/shim:" + saved_path_).c_str(), 1);
       },
       [](Options&) {}, "pg_dump: exit status 1"},
      {"key=value direct dsn", [] {}, [](Options& o) { o.DumpDSN = "host=x dbname=y"; },
       "database dsn scheme \"\" is not postgres"},
      {"a secret no variable of libpq carries", [] {},
       [&](Options& o) { o.DumpDSN = dsn_ + "?sslpassword=k3y"; },
       "parse database dsn: parameter \"sslpassword\" cannot be passed to pg_dump"},
      {"a table of generated columns only", [&] { Sql("CREATE TABLE allgen (g int GENERATED ALWAYS AS (1) STORED)"); },
       [](Options&) {}, "table allgen has no readable columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    Options o = Opts();
    c.tweak(o);
    HookSink sink;
    auto m = Export(ctx_, sink, o);
    ::setenv("PATH", saved_path_.c_str(), 1);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), c.want);
    EXPECT_TRUE(sink.out.empty());
  }
}

// Cancelling the context stops the export: while the writer takes its first
// byte, and while pg_dump runs (the program is killed).
TEST_F(ExportTest, CancellationStops) {
  AddBlob("some blob");
  {
    SCOPED_TRACE("during the writing");
    auto [ctx, cancel] = WithCancel(ctx_);
    HookSink sink;
    // The first write comes after the dump is finished, so this cancellation meets the writing of
    // the archive itself.
    sink.on_first = cancel;
    auto m = Export(ctx, sink, Opts());
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(Is(m.error(), ErrCanceled)) << m.error().message();
  }
  {
    SCOPED_TRACE("during the dump");
    const std::string started = dir_ + "/shim/started";
    // The inner exec turns the shell into sleep, so the process that has to be killed is the one
    // that waits, and the real pg_dump is never reached.
    InstallShim("touch " + started + "; exec sleep 600");
    auto [ctx, cancel] = WithCancel(ctx_);
    // The init capture copies cancel out of the structured binding, which a plain capture could
    // not do before C++20.
    std::thread canceller([&, cancel = cancel] {
      // Bounded only so that a broken export cannot hold the test forever.
      for (int i = 0; i < 60000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      cancel();
    });
    HookSink sink;
    auto m = Export(ctx, sink, Opts());
    // Joined ahead of the assertions, because a fatal one returns from the test, and destroying a
    // thread that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(Is(m.error(), ErrCanceled)) << m.error().message();
    EXPECT_TRUE(sink.out.empty());
  }
  // Both cancelled exports must have given their connection back.
  EXPECT_EQ(pool_->Stats().in_use, 0);
}

// The export holds nothing after it returns: its temporary directory is gone
// and its connection is back in the pool.
TEST_F(ExportTest, LeavesNothingBehind) {
  const std::string tmp = dir_ + "/tmp";
  fs::create_directories(tmp);
  const char* old = std::getenv("TMPDIR");
  // The value is copied because a later setenv may invalidate the pointer from getenv. After that,
  // old only tells whether the variable was set.
  const std::string saved_tmp = old ? old : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  InstallShim();
  HookSink sink;
  auto m = Export(ctx_, sink, Opts());
  Options broken = Opts();
  broken.DumpDSN = "host=x";
  // The second call fails on its URL, so the error path is checked for leftovers as well as the
  // successful one.
  auto failed = Export(ctx_, sink, broken);
  // The variable is put back before the first assertion that could leave the test. If it was not
  // set before, it is removed, since an empty TMPDIR is not the same as none.
  if (old) ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(m.ok()) << m.error().message();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(pool_->Stats().in_use, 0);
}

}  // namespace
}  // namespace daze::backup

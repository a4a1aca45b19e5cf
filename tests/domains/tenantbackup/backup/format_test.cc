// The archive's names, fingerprint and manifest, and the client programs'
// arguments: no database needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "domains/tenantbackup/backup/internal.h"
#include "sandbox/proc/proc.h"

namespace daze::backup {
namespace {

using namespace std::chrono;

TEST(SlugFromHostTest, FirstLabelLettersDigitsAndDashes) {
  struct Case {
    std::string host, want;
  };
  const std::vector<Case> cases = {
      {"Büro-1.Example.COM:8443", "bro-1"},
      {"[::1]:80", "1"},
      {"", "tenant"},
      {"...", "tenant"},
      {"  Acme.example.at  ", "acme"},
      {"mueller-bau", "mueller-bau"},
      {"ÄÖÜ.example", "tenant"},
      {"firma_7:443", "firma7"},
      {"::1", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(SlugFromHost(c.host), c.want) << c.host;
}

TEST(ArchiveNameTest, StampIsUtcWhateverTheZone) {
  const sys_seconds at = sys_days(year(2025) / March / 1) + hours(14) + minutes(30) + seconds(5);
  EXPECT_EQ(ArchiveName("tenant", at), "nuv-tenant-20250301T143005Z.zip");
  // The same instant built from a local wall time two zones east of UTC.
  const auto zoned = local_days(year(2025) / March / 1) + hours(16) + minutes(30) + seconds(5);
  const sys_seconds same{zoned.time_since_epoch() - hours(2)};
  EXPECT_EQ(ArchiveName("tenant", same), "nuv-tenant-20250301T143005Z.zip");
  EXPECT_EQ(ArchiveName("bro-1", sys_days(year(2024) / December / 31) + hours(23) + minutes(59) + seconds(59)),
            "nuv-bro-1-20241231T235959Z.zip");
}

TEST(KeyFingerprintTest, TrimmedKeyHashed) {
  EXPECT_EQ(keyFingerprint("  k  "), keyFingerprint("k"));
  EXPECT_EQ(keyFingerprint("k"), blob::Sha256Hex("k").substr(0, 8));
  EXPECT_EQ(keyFingerprint(""), "");
  EXPECT_EQ(keyFingerprint(" \t\n"), "");
  EXPECT_NE(keyFingerprint("k"), keyFingerprint("K"));
}

TEST(ManifestTest, MarshalledTextIsFixed) {
  Manifest m;
  m.FormatVersion = 2;
  m.TenantSlug = "tenant";
  m.CreatedAt = 1740839405123;
  m.GooseVersion = 46;
  m.PGMajor = 15;
  m.Payloads = {"csv"};
  m.BinaryVersion = "abc123+";
  m.TableCounts = {{"zeta", 3}, {"alpha", 0}, {"Beta", 7}};
  m.Sequences = {};
  m.AuditMaxSeq = 12;
  m.ActiveEmployees = 2;
  m.IssuedDocuments = 1;
  m.BlobsReferenced = 4;
  m.BlobsMissing = 0;
  m.SecretKeyFingerprint = "";
  EXPECT_EQ(marshalManifest(m),
            "{\n"
            "  \"format_version\": 2,\n"
            "  \"tenant_slug\": \"tenant\",\n"
            "  \"created_at\": 1740839405123,\n"
            "  \"goose_version\": 46,\n"
            "  \"pg_major\": 15,\n"
            "  \"payloads\": [\n"
            "    \"csv\"\n"
            "  ],\n"
            "  \"binary_version\": \"abc123+\",\n"
            "  \"table_counts\": {\n"
            "    \"Beta\": 7,\n"
            "    \"alpha\": 0,\n"
            "    \"zeta\": 3\n"
            "  },\n"
            "  \"sequences\": {},\n"
            "  \"audit_max_seq\": 12,\n"
            "  \"active_employees\": 2,\n"
            "  \"issued_documents\": 1,\n"
            "  \"blobs_referenced\": 4,\n"
            "  \"blobs_missing\": 0,\n"
            "  \"secret_key_fingerprint\": \"\"\n"
            "}\n");
  EXPECT_FALSE(m.HasPayload("db.dump"));
  EXPECT_TRUE(m.HasPayload("csv"));
  EXPECT_FALSE(m.HasPayload("cs"));
}

class ManifestEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = proc::MakeTempDir("backup-format-");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes an archive of (name, content) entries and reads its manifest.
  Result<Manifest> Read(const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string path = dir_ + "/a.zip";
    zipx::StringSink sink;
    zipx::Writer w(sink, 1740839405);
    for (const auto& [name, content] : entries) {
      EXPECT_FALSE(w.Create(name, zipx::Method::kDeflate));
      EXPECT_FALSE(w.Write(content));
    }
    EXPECT_FALSE(w.Close());
    std::ofstream(path, std::ios::binary) << sink.out;
    auto r = zipx::Reader::OpenFile(path);
    if (!r.ok()) return r.error();
    return readManifestEntry(*r);
  }

  std::string dir_;
};

TEST_F(ManifestEntryTest, ReadingRules) {
  Manifest full;
  full.FormatVersion = 2;
  full.TenantSlug = "acme";
  full.CreatedAt = 5;
  full.GooseVersion = 46;
  full.PGMajor = 16;
  full.Payloads = {"db.dump", "csv"};
  full.BinaryVersion = "r";
  full.TableCounts = {{"a", 1}};
  full.Sequences = {{"a_seq", 9}};
  full.SecretKeyFingerprint = "0123abcd";

  auto back = Read({{"manifest.json", marshalManifest(full)}, {"db.dump", "x"}});
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, full);

  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string want_err;  // empty: reads
  };
  const std::vector<Case> cases = {
      {"no entries", {}, "archive is empty"},
      {"dump first, manifest later",
       {{"db.dump", "x"}, {"manifest.json", "{}"}},
       "archive starts with \"db.dump\", want manifest.json"},
      {"odd first name", {{"a\"b\n", "x"}}, "archive starts with \"a\\\"b\\n\", want manifest.json"},
      {"not JSON", {{"manifest.json", "{"}}, "parse manifest.json: unexpected end of JSON input"},
      {"wrong type", {{"manifest.json", "{\"format_version\": \"2\"}"}},
       "parse manifest.json: format_version is not an integer"},
      {"unknown members ignored", {{"manifest.json", "{\"format_version\": 2, \"extra\": [1, {}]}"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = Read(c.entries);
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->FormatVersion, 2);
      EXPECT_TRUE(got->Payloads.empty());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want_err);
    }
  }
}

// Every parameter the URL names, wherever it names it, reaches the program
// as the variable libpq reads it from; one without such a variable goes into
// a connection string for --dbname, a secret without one is refused. What
// the URL leaves open comes from this process's environment, as for its own
// connections.
TEST(ConnFlagsTest, FlagsAndEnvironment) {
  // The variables libpq reads, cleared for the cases and put back after.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  PQconninfoOption* defaults = PQconndefaults();
  ASSERT_NE(defaults, nullptr);
  for (const PQconninfoOption* o = defaults; o->keyword; ++o) {
    if (!o->envvar) continue;
    const char* v = std::getenv(o->envvar);
    saved.emplace_back(o->envvar, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(o->envvar);
  }
  PQconninfoFree(defaults);
  for (const char* name : {"PGSERVICEFILE", "PGSYSCONFDIR"}) {
    const char* v = std::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(name);
  }

  struct Case {
    std::string dsn;
    std::vector<std::string> flags, env;
    std::string err;
    std::vector<std::string> inherited = {};
  };
  const std::vector<Case> cases = {
      {"postgres://u:p%40ss@[::1]:5433/db?sslmode=require",
       {},
       {"PGUSER=u", "PGPASSWORD=p@ss", "PGDATABASE=db", "PGHOST=::1", "PGPORT=5433", "PGSSLMODE=require"},
       ""},
      {"postgresql://h/db", {}, {"PGDATABASE=db", "PGHOST=h"}, ""},
      {"postgres://u:@h/db", {}, {"PGUSER=u", "PGPASSWORD=", "PGDATABASE=db", "PGHOST=h"}, ""},
      {"postgres://u@%2Ftmp%2Fpg:5432/my%20db?sslmode=",
       {},
       {"PGUSER=u", "PGDATABASE=my db", "PGHOST=/tmp/pg", "PGPORT=5432", "PGSSLMODE="},
       ""},
      // The socket directory, port and user in the query.
      {"postgresql:///daze?host=/srv/pg/socket&port=5433&user=daze",
       {},
       {"PGUSER=daze", "PGDATABASE=daze", "PGHOST=/srv/pg/socket", "PGPORT=5433"},
       ""},
      {"postgres://h/db?application_name=nightly&connect_timeout=7&options=-c%20work_mem%3D64MB&sslrootcert=/etc/ca",
       {},
       {"PGCONNECT_TIMEOUT=7", "PGDATABASE=db", "PGHOST=h", "PGOPTIONS=-c work_mem=64MB", "PGAPPNAME=nightly",
        "PGSSLROOTCERT=/etc/ca"},
       ""},
      {"postgres://h/db?keepalives_idle=30&fallback_application_name=a'b%5Cc",
       {"--dbname=fallback_application_name='a\\'b\\\\c' keepalives_idle='30'"},
       {"PGDATABASE=db", "PGHOST=h"},
       ""},
      // Left open: this process's own; named: the URL's.
      {"postgres://h/db", {}, {"PGDATABASE=db", "PGHOST=h", "PGPORT=6543"}, "", {"PGPORT=6543"}},
      {"postgres://h:7/db?user=u", {}, {"PGUSER=u", "PGDATABASE=db", "PGHOST=h", "PGPORT=7"}, "",
       {"PGPORT=6543", "PGUSER=other"}},
      {"postgres:///?service=office", {}, {"PGSERVICE=office", "PGSERVICEFILE=/etc/daze/pg_service.conf"}, "",
       {"PGSERVICEFILE=/etc/daze/pg_service.conf"}},
      {"postgres://h/db?sslpassword=s",
       {},
       {},
       "parse database dsn: parameter \"sslpassword\" cannot be passed to pg_dump"},
      {"postgres://u@h/db?x=1", {}, {}, "parse database dsn: invalid URI query parameter: \"x\""},
      {"host=localhost dbname=x", {}, {}, "database dsn scheme \"\" is not postgres"},
      {"mysql://u@h/db", {}, {}, "database dsn scheme \"mysql\" is not postgres"},
      {"postgres://u:p%zz@h/db", {}, {}, "parse database dsn: invalid percent-encoded token: \"p%zz\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    for (const std::string& kv : c.inherited) {
      ::setenv(kv.substr(0, kv.find('=')).c_str(), kv.substr(kv.find('=') + 1).c_str(), 1);
    }
    auto got = connFlags(c.dsn);
    for (const std::string& kv : c.inherited) ::unsetenv(kv.substr(0, kv.find('=')).c_str());
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->flags, c.flags);
    EXPECT_EQ(got->env, c.env);
  }
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
  }
}

TEST(AvailabilityTest, ReasonsInOrder) {
  EXPECT_EQ(dumpUnavailable("  "), "database.direct_dsn is not configured");
  EXPECT_EQ(restoreUnavailable(), "");
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(dumpUnavailable("postgres://h/db"), "pg_dump is not installed");
  EXPECT_EQ(restoreUnavailable(), "pg_restore is not installed");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(dumpUnavailable("not even a url"), "");
}

// A program's failure: the name and the exit status, and its standard error
// when it wrote any.
TEST(RunPGTest, FailureText) {
  auto d = proc::MakeTempDir("backup-runpg-");
  ASSERT_TRUE(d.ok());
  const std::string dir = *d;
  struct Case {
    std::string script, want;
  };
  const std::vector<Case> cases = {
      {"exit 1", "fakepg: exit status 1"},
      {"echo '  no such database  ' >&2; exit 2", "fakepg: exit status 2: no such database"},
      {"exit 0", ""},
  };
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir + ":" + saved).c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string path = dir + "/fakepg";
    std::ofstream(path) << "#!/bin/sh\n" << c.script << "\n";
    ::chmod(path.c_str(), 0755);
    Error e = runPG(Context::Background(), "fakepg", {"--x"}, {});
    if (c.want.empty()) {
      EXPECT_FALSE(e) << e.message();
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.message(), c.want);
    }
  }
  ::setenv("PATH", saved.c_str(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace daze::backup

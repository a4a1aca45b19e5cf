// The archive's names, fingerprint and manifest, and the client programs'
// arguments: no database needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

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

TEST(ConnFlagsTest, FlagsAndEnvironment) {
  struct Case {
    std::string dsn;
    std::vector<std::string> flags, env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"postgres://u:p%40ss@[::1]:5433/db?sslmode=require&x=1",
       {"--host=::1", "--port=5433", "--username=u", "--dbname=db"},
       {"PGPASSWORD=p@ss", "PGSSLMODE=require"},
       ""},
      {"postgresql://h/db", {"--host=h", "--dbname=db"}, {}, ""},
      {"postgres://u:@h/db", {"--host=h", "--username=u", "--dbname=db"}, {"PGPASSWORD="}, ""},
      {"postgres://u@%2Ftmp%2Fpg:5432/my%20db?x=1&sslmode=", {"--host=/tmp/pg", "--port=5432", "--username=u",
                                                             "--dbname=my db"}, {}, ""},
      {"host=localhost dbname=x", {}, {}, "database dsn scheme \"\" is not postgres"},
      {"mysql://u@h/db", {}, {}, "database dsn scheme \"mysql\" is not postgres"},
      {"postgres://u:p%zz@h/db", {}, {}, "parse database dsn: invalid escape in password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto got = connFlags(c.dsn);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->flags, c.flags);
    EXPECT_EQ(got->env, c.env);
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

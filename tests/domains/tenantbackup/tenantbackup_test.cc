// The tenant backup operations on the real API chain (with the restore gate
// in front): an export streamed from one server restored into a copy that
// waits for exactly that archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>

#include "api/auth/auth.h"
#include "assembly/assembly.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "config/conf/binder.h"
#include "data/blob/blob.h"
#include "domains/tenantbackup/backup/backup.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "net/http/http.h"
#include "net/httpserver/public.h"
#include "net/httpserver/rawclient.h"
#include "net/httpserver/testserver.h"
#include "net/metrics/metrics.h"
#include "net/router/router.h"
#include "sandbox/proc/proc.h"
#include "testlib/dbtest.h"
#include "testlib/proctest.h"
#include "testlib/testpaths.h"

namespace daze::tenantbackup {
namespace {

namespace fs = std::filesystem;

// One server over its own database and blob store, with the chain the daemon
// mounts on /v1/ (development authentication, restore gate, API).
struct Instance {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string blobs;
  std::string direct;  // the direct URL of the PostgreSQL client programs
  std::unique_ptr<frame::Server> server;
  http::Handler chain;

  http::Response Call(std::string method, std::string_view target, std::string body = "",
                      bool* aborted = nullptr) {
    auto r = http::Request::Make(std::move(method), target);
    EXPECT_TRUE(r.ok());
    if (!body.empty()) r->headers.Set("Content-Type", "application/zip");
    r->body = http::Body(std::move(body));
    r->ctx = Context::Background();
    http::Recorder rec;
    chain(rec, *r);
    if (aborted) *aborted = rec.aborted();
    return rec.response();
  }
};

std::string Field(const http::Response& r, std::string_view key) {
  auto v = json::Parse(r.body);
  if (!v.ok()) return "<no json: " + r.body.substr(0, 200) + ">";
  return std::string((*v).Get(key).string_or(""));
}

class TenantBackupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Instance* i : {&src_, &copy_}) {
      i->chain = nullptr;
      i->server.reset();
      i->pool.reset();
      if (!i->blobs.empty()) fs::remove_all(i->blobs);
    }
  }

  // A server on a migrated database (or, with `digest`, a copy waiting for
  // that archive on an empty one).
  void Start(Instance* in, const std::string& digest = "") {
    auto db = digest.empty() ? dbtest::Migrated() : pgtest::Fresh();
    ASSERT_TRUE(db.ok()) << db.error().message();
    in->db = std::move(*db);
    auto pool = dbtest::OpenPool(*in->db);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    in->pool = std::move(*pool);
    auto dir = proc::MakeTempDir("tenantbackup-blobs-");
    ASSERT_TRUE(dir.ok());
    in->blobs = *dir;
    auto cfg = conf::Defaults<processconfig::Config>();
    const auto& c = in->db->cluster();
    cfg.database.direct_dsn =
        fmt::format("postgres://{}@{}:{}/{}", c.app_role, http::QueryEscape(c.host), c.port, in->db->name());
    cfg.server.public_host = "acme.example.at";
    cfg.restore.digest = digest;
    in->direct = cfg.database.direct_dsn;
    in->server = assembly::NewWithOptions(*in->pool, "off", blob::Store(in->blobs), cfg);
    frame::Server* srv = in->server.get();
    in->chain = auth::OffMiddlewareFor([](const Context&) { return std::optional<std::string>(); },
                                       auth::Principal{})(srv->RestoreGate(frame::HandlerForServer(*srv)));
  }

  void Sql(Instance& in, const std::string& sql) {
    auto n = in.pool->Exec(Context::Background(), sql);
    ASSERT_TRUE(n.ok()) << n.error().message();
  }
  static std::string PoolValue(Instance& in, const std::string& sql) {
    dbx::Row row = in.pool->QueryRow(Context::Background(), sql);
    EXPECT_FALSE(row.Err()) << row.Err().message() << "\n" << sql;
    return row.Err() ? "" : std::string(row.rows().Value(0));
  }

  Instance src_, copy_;
};

TEST_F(TenantBackupTest, ExportThenRestoreIntoAWaitingCopy) {
  Start(&src_);
  Sql(src_, fmt::format("INSERT INTO document (id, doc_type, created_at, updated_at) VALUES ('{}', 'invoice', now(), "
                        "now())", ids::New()));
  auto put = src_.server->Blobs.Put(Context::Background(), "a blob");
  ASSERT_TRUE(put.ok());
  Sql(src_, fmt::format("INSERT INTO blob (id, sha256, size_bytes, created_at) VALUES ('{}', '{}', 6, now())",
                        ids::New(), put->key));

  http::Response manifest = src_.Call("GET", "/v1/admin/backup/manifest");
  ASSERT_EQ(manifest.status, 200) << manifest.body;
  auto mv = json::Parse(manifest.body);
  ASSERT_TRUE(mv.ok());
  EXPECT_EQ((*mv).Get("tenantSlug").string_or(""), "acme");
  EXPECT_EQ((*mv).Get("blobsReferenced").as_int64().value_or(-1), 1);
  EXPECT_EQ((*mv).Get("tableCounts").Get("document").as_int64().value_or(-1), 1);
  EXPECT_TRUE(std::regex_match(std::string((*mv).Get("createdAt").string_or("")),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  http::Response archive = src_.Call("GET", "/v1/admin/backup");
  ASSERT_EQ(archive.status, 200) << archive.body;
  EXPECT_EQ(archive.headers.Get("Content-Type"), "application/zip");
  EXPECT_EQ(archive.headers.Find("Content-Length"), nullptr);
  EXPECT_TRUE(std::regex_match(std::string(archive.headers.Get("Content-Disposition")),
                               std::regex(R"(attachment; filename="nuv-acme-\d{8}T\d{6}Z\.zip")")))
      << archive.headers.Get("Content-Disposition");
  const std::string digest = blob::Sha256Hex(archive.body);

  // The copy waits for this archive; the pin is matched in any letter case.
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Start(&copy_, " " + upper + " ");
  ASSERT_TRUE(copy_.server->Restoring());
  http::Response gated = copy_.Call("GET", "/v1/admin/backup/manifest");
  EXPECT_EQ(gated.status, 503);
  EXPECT_EQ(Field(gated, "code"), "restoring");

  http::Response other = copy_.Call("POST", "/v1/admin/restore", archive.body + "x");
  EXPECT_EQ(other.status, 422) << other.body;
  EXPECT_EQ(Field(other, "code"), "archive_digest_mismatch");
  EXPECT_EQ(Field(other, "detail"), "this workload was started for a different archive");
  EXPECT_TRUE(copy_.server->Restoring());
  for (const auto& e : fs::directory_iterator(proc::TempDir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("nuv-restore-")) << e.path();
  }

  // The copy migrates its empty database, then loads the archive.
  http::Response restored = copy_.Call("POST", "/v1/admin/restore", archive.body);
  ASSERT_EQ(restored.status, 200) << restored.body;
  auto rv = json::Parse(restored.body);
  ASSERT_TRUE(rv.ok());
  EXPECT_EQ((*rv).Get("payload").string_or(""), "db.dump");
  EXPECT_EQ((*rv).Get("blobsWritten").as_int64().value_or(-1), 1);
  EXPECT_EQ((*rv).Get("manifest").Get("tenantSlug").string_or(""), "acme");
  ASSERT_TRUE((*rv).Get("mismatches").is_array());
  EXPECT_EQ((*rv).Get("mismatches").size(), 0u) << restored.body;
  EXPECT_EQ((*rv).Get("rowsLoaded").Get("document").as_int64().value_or(-1), 1);
  EXPECT_FALSE(copy_.server->Restoring());
  EXPECT_EQ(copy_.Call("GET", "/v1/admin/backup/manifest").status, 200);

  http::Response again = copy_.Call("POST", "/v1/admin/restore", archive.body);
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(Field(again, "detail"), "target database already holds data");
}

// Refusals of a server that is not restoring: an unfit archive, and an
// export whose database is gone before its first byte.
TEST_F(TenantBackupTest, RefusalsAndFailures) {
  Start(&src_);
  http::Response archive = src_.Call("GET", "/v1/admin/backup");
  ASSERT_EQ(archive.status, 200);

  Start(&copy_);
  http::Response junk = copy_.Call("POST", "/v1/admin/restore", "not a zip at all");
  EXPECT_EQ(junk.status, 422) << junk.body;
  EXPECT_EQ(Field(junk, "code"), "archive_incompatible");
  EXPECT_EQ(Field(junk, "detail"), "read archive: zip: open: Not a zip archive");

  // An archive of this very server's tenant restores into the empty copy.
  http::Response ok = copy_.Call("POST", "/v1/admin/restore", archive.body);
  EXPECT_EQ(ok.status, 200) << ok.body;

  // A failure after the first byte cuts the answer: pg_dump runs before it,
  // and here it also takes away the blob file that comes after the dump.
  auto put = src_.server->Blobs.Put(Context::Background(), "vanishing");
  ASSERT_TRUE(put.ok());
  Sql(src_, fmt::format("INSERT INTO blob (id, sha256, size_bytes, created_at) VALUES ('{}', '{}', 9, now())",
                        ids::New(), put->key));
  const std::string shim = src_.blobs + "-shim";
  fs::create_directories(shim);
  const std::string real = "/usr/bin/pg_dump";
  std::ofstream(shim + "/pg_dump") << "#!/bin/sh\n" << real << " \"$@\" || exit 1\nrm -f '"
                                   << src_.server->Blobs.PathOf(put->key) << "'\n";
  fs::permissions(shim + "/pg_dump", fs::perms::owner_all);
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", (shim + ":" + saved).c_str(), 1);
  bool aborted = false;
  http::Response cut = src_.Call("GET", "/v1/admin/backup", "", &aborted);
  ::setenv("PATH", saved.c_str(), 1);
  fs::remove_all(shim);
  EXPECT_EQ(cut.status, 200);
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(cut.body.empty());

  src_.pool->Close();
  http::Response failed = src_.Call("GET", "/v1/admin/backup");
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(Field(failed, "code"), "internal_error");
  EXPECT_EQ(failed.headers.Get("Content-Type"), "application/problem+json");
}

// An export whose client stops taking it, behind the real server: the server
// cuts the answer once the client has taken nothing for the limit, and the
// one line that tells of it is the transport's "client stopped reading":
// neither the export task nor the answer logs a failure or a client that
// left. The request is logged with the status that went out.
TEST_F(TenantBackupTest, AnExportWhoseClientStopsReadingIsCutWithOneLine) {
  Start(&src_);
  // Blobs of far more than the socket buffers between server and client hold.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2; ++i) {
    std::string content(8 << 20, '\0');
    for (char& c : content) c = static_cast<char>(random());
    auto put = src_.server->Blobs.Put(Context::Background(), content);
    ASSERT_TRUE(put.ok()) << put.error().message();
    Sql(src_, fmt::format("INSERT INTO blob (id, sha256, size_bytes, created_at) VALUES ('{}', '{}', {}, now())",
                          ids::New(), put->key, content.size()));
  }
  router::Router r;
  r.MustHandle("/v1/", src_.chain);
  metrics::Metrics m;
  daze::testing::LogCapture log;
  httpserver::Options opts = httpserver::PublicOptions(m, nullptr, &r);
  opts.io_timeout = std::chrono::seconds(1);
  auto srv = daze::testing::StartServer(httpserver::PublicHandler(m, r), std::move(opts));
  ASSERT_TRUE(srv);
  auto completed = [&] {
    for (const std::string& l : log.Lines()) {
      if (l.find("msg=\"request completed\" method=GET path=/v1/admin/backup ") != std::string::npos) return l;
    }
    return std::string();
  };
  {
    // A small window, so that the server's writes wait for this client soon;
    // it takes the answer's head and then nothing.
    daze::testing::RawClient c(srv->Addresses()[0], "", 4096);
    ASSERT_TRUE(c.ok());
    c.Send("GET /v1/admin/backup HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string head =
        c.ReadUntil([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }, 30000);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head.substr(0, 500);
    ASSERT_TRUE(daze::testing::Eventually([&] { return !completed().empty(); })) << log.All();
  }
  srv.reset();
  const std::string all = log.All();
  EXPECT_NE(completed().find(" status=200 "), std::string::npos) << all;
  size_t cuts = 0;
  for (const std::string& l : log.Lines()) cuts += l.find("msg=\"client stopped reading\"") != std::string::npos;
  EXPECT_EQ(cuts, 1u) << all;
  EXPECT_NE(all.find("level=INFO msg=\"client stopped reading\" method=GET path=/v1/admin/backup "), std::string::npos)
      << all;
  EXPECT_EQ(all.find("tenant export failed"), std::string::npos) << all;
  EXPECT_EQ(all.find("client closed the connection"), std::string::npos) << all;
  EXPECT_EQ(all.find("level=ERROR"), std::string::npos) << all;
  EXPECT_EQ(all.find("tenant exported"), std::string::npos) << all;
}

// Every file and directory below `root`, with the size of each file.
std::map<std::string, uintmax_t> Tree(const std::string& root) {
  std::map<std::string, uintmax_t> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
  }
  return out;
}

// The restore directories left in a temporary directory.
std::vector<std::string> RestoreDirs(const std::string& tmp) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (e.path().filename().string().starts_with("nuv-import-")) out.push_back(e.path().string());
  }
  return out;
}

// An archive that does not fit is refused with 422 "archive_incompatible"
// and the cause, by the API and by `daze restore` alike, before anything
// stays changed: no row, no blob, no working directory. The cases found while
// the blobs go in roll the loaded rows back and take out the blobs stored
// until then; a blob the store held before stays.
TEST_F(TenantBackupTest, UnfitArchivesRefusedWithTheirCause) {
  Start(&src_);
  std::vector<std::string> names, keys;
  for (const std::string_view content : {"the first blob", "the second blob"}) {
    auto put = src_.server->Blobs.Put(Context::Background(), content);
    ASSERT_TRUE(put.ok());
    Sql(src_, fmt::format("INSERT INTO blob (id, sha256, size_bytes, created_at) VALUES ('{}', '{}', {}, now())",
                          ids::New(), put->key, content.size()));
    names.push_back("blobs/" + put->key.substr(0, 2) + "/" + put->key);
    keys.push_back(put->key);
  }
  Sql(src_, fmt::format("INSERT INTO document (id, doc_type, created_at, updated_at) VALUES ('{}', 'invoice', now(), "
                        "now())", ids::New()));
  http::Response exported = src_.Call("GET", "/v1/admin/backup");
  ASSERT_EQ(exported.status, 200) << exported.body;

  auto dir = proc::MakeTempDir("tenantbackup-unfit-");
  ASSERT_TRUE(dir.ok());
  // The API's restores and the command's work in a temporary directory of
  // this test's own.
  const std::string tmp = *dir + "/tmp";
  fs::create_directories(tmp);
  const char* tmp_env = std::getenv("TMPDIR");
  struct Cleanup {
    std::string dir;
    std::optional<std::string> saved;
    ~Cleanup() {
      if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
      else ::unsetenv("TMPDIR");
      fs::remove_all(dir);
    }
  } cleanup{*dir, tmp_env ? std::optional<std::string>(tmp_env) : std::nullopt};
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const std::string archive = *dir + "/tenant.zip";
  std::ofstream(archive, std::ios::binary) << exported.body;

  Start(&copy_);
  // One of the archive's blobs is in the target's store already.
  ASSERT_TRUE(copy_.server->Blobs.Put(Context::Background(), "the first blob").ok());
  const auto store_before = Tree(copy_.blobs);
  const std::string lookups = "SELECT (SELECT count(*) FROM lookup_value) || '/' || (SELECT count(*) FROM audit_log)";
  const std::string rows_before = PoolValue(copy_, lookups);

  const std::string late = blob::Sha256Hex("a late blob");
  const std::string late_name = "blobs/" + late.substr(0, 2) + "/" + late;
  const std::string wrong(64, 'c');
  struct Case {
    std::string name, edits, want;  // want: the start of the cause
  };
  const std::vector<Case> cases = {
      {"not a zip at all", "", "read archive: zip: open: Not a zip archive"},
      {"cut at its end", R"({"truncate": -40})", "read archive: zip: open: Not a zip archive"},
      {"cut in half", fmt::format(R"({{"truncate": {}}})", exported.body.size() / 2),
       "read archive: zip: open: Not a zip archive"},
      {"dump longer than declared", R"({"set_size": ["db.dump", 100]})",
       "read db.dump: zip: \"db.dump\" holds more bytes than its entry declares"},
      {"dump shorter than declared", R"({"method": {"db.dump": "deflate"}, "declare": ["db.dump", "+1"]})",
       "read db.dump: zip: \"db.dump\" holds fewer bytes than its entry declares"},
      {"stored dump declaring 4 GiB", R"({"declare": ["db.dump", 4294967296]})",
       "read archive: zip: stored entry \"db.dump\" declares 4294967296 bytes but stores "},
      {"deflated dump declaring 4 GiB", R"({"method": {"db.dump": "deflate"}, "declare": ["db.dump", 4294967296]})",
       "read archive: zip: entry \"db.dump\" declares 4294967296 bytes, more than its "},
      {"second dump", R"({"duplicate": ["db.dump"]})", "read archive: zip: entry \"db.dump\" appears twice"},
      {"second manifest", R"({"duplicate": ["manifest.json"]})",
       "read archive: zip: entry \"manifest.json\" appears twice"},
      {"blob twice", fmt::format(R"({{"duplicate": ["{}"]}})", names[1]),
       fmt::format("read archive: zip: entry \"{}\" appears twice", names[1])},
      {"table copy twice", R"({"duplicate": ["data/document.csv"]})",
       "read archive: zip: entry \"data/document.csv\" appears twice"},
      {"dump with a bad CRC", R"({"bad_crc": ["db.dump"]})", "read db.dump: zip: read db.dump: CRC error"},
      {"dump in bzip2", R"({"method": {"db.dump": "bzip2"}})",
       "read archive: zip: entry \"db.dump\" uses compression method 12, not store or deflate"},
      {"manifest too large", R"({"pad_manifest": 1100000})",
       "read manifest.json: zip: manifest.json is larger than 1048576 bytes"},
      {"dump listed, not carried", R"({"drop": ["db.dump"]})", "archive lists db.dump but does not carry it"},
      {"dump that is none", R"({"drop": ["db.dump"], "add": [["db.dump", "not a dump"]]})",
       "pg_restore: exit status 1: pg_restore: error: "},
      {"last blob with a bad CRC", fmt::format(R"({{"add": [["{0}", "a late blob"]], "bad_crc": ["{0}"]}})", late_name),
       fmt::format("read {0}: zip: read {0}: CRC error", late_name)},
      {"last blob hashing elsewhere", fmt::format(R"({{"add": [["blobs/cc/{}", "not it"]]}})", wrong),
       fmt::format("blob {} hashes to {}", wrong, blob::Sha256Hex("not it"))},
  };
  const char* path_env = std::getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string crafted = *dir + "/crafted.zip";
    if (c.edits.empty()) {
      std::ofstream(crafted, std::ios::binary) << "not a zip at all";
    } else {
      auto py = proctest::RunProgram(
          {"/usr/bin/python3", testpaths::Source("tests/domains/tenantbackup/backup/craft.py"), archive, crafted, c.edits},
          {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
      ASSERT_EQ(py.status, 0) << py.err;
    }
    std::ifstream in(crafted, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    http::Response api = copy_.Call("POST", "/v1/admin/restore", body);
    EXPECT_EQ(api.status, 422) << api.body;
    EXPECT_EQ(Field(api, "code"), "archive_incompatible");
    const std::string detail = Field(api, "detail");
    EXPECT_TRUE(detail.starts_with(c.want)) << detail;

    auto cmd = proctest::RunProgram(
        {proctest::BuiltDaze(), "restore", "-blob-dir", copy_.blobs, crafted},
        {"PATH=" + std::string(path_env ? path_env : "/usr/bin:/bin"), "NUV_DB=" + copy_.db->Dsn(),
         "NUV_DB_DIRECT=" + copy_.direct, "TMPDIR=" + tmp});
    EXPECT_EQ(cmd.status, 1);
    EXPECT_EQ(cmd.err, "restore: " + detail + "\n");

    EXPECT_EQ(Tree(copy_.blobs), store_before);
    EXPECT_EQ(PoolValue(copy_, lookups), rows_before);
    auto empty = backup::Empty(Context::Background(), *copy_.pool);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(*empty);
    EXPECT_EQ(RestoreDirs(tmp), std::vector<std::string>{});
  }

  // Nothing of it stands in the way of the archive itself.
  http::Response restored = copy_.Call("POST", "/v1/admin/restore", exported.body);
  ASSERT_EQ(restored.status, 200) << restored.body;
  auto rv = json::Parse(restored.body);
  ASSERT_TRUE(rv.ok());
  EXPECT_EQ((*rv).Get("mismatches").size(), 0u) << restored.body;
  for (const std::string& key : keys) EXPECT_TRUE(fs::exists(copy_.server->Blobs.PathOf(key))) << key;
}

}  // namespace
}  // namespace daze::tenantbackup

// The tenant backup operations on the real API chain (with the restore gate
// in front): an export streamed from one server restored into a copy that
// waits for exactly that archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "auth/auth.h"
#include "backup/backup.h"
#include "blob/blob.h"
#include "conf/binder.h"
#include "domains/domains.h"
#include "handlers/chain.h"
#include "handlers/handlers.h"
#include "http/http.h"
#include "ids/ids.h"
#include "json/json.h"
#include "proc/proc.h"
#include "testlib/dbtest.h"

namespace daze::tenantbackup {
namespace {

namespace fs = std::filesystem;

// One server over its own database and blob store, with the chain the daemon
// mounts on /v1/ (development authentication, restore gate, API).
struct Instance {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string blobs;
  std::unique_ptr<handlers::Server> server;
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
    auto cfg = conf::Defaults<appconfig::Config>();
    const auto& c = in->db->cluster();
    cfg.database.direct_dsn =
        fmt::format("postgres://{}@{}:{}/{}", c.app_role, http::QueryEscape(c.host), c.port, in->db->name());
    cfg.server.public_host = "acme.example.at";
    cfg.restore.digest = digest;
    in->server = domains::NewWithOptions(*in->pool, "off", blob::Store(in->blobs), cfg);
    handlers::Server* srv = in->server.get();
    in->chain = auth::OffMiddlewareFor([](const Context&) { return std::optional<std::string>(); },
                                       auth::Principal{})(srv->RestoreGate(handlers::HandlerForServer(*srv)));
  }

  void Sql(Instance& in, const std::string& sql) {
    auto n = in.pool->Exec(Context::Background(), sql);
    ASSERT_TRUE(n.ok()) << n.error().message();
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
  EXPECT_EQ(junk.status, 500) << junk.body;
  EXPECT_EQ(Field(junk, "code"), "internal_error");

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

}  // namespace
}  // namespace daze::tenantbackup

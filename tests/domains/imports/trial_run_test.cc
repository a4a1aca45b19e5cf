// One import program end to end: the offline control plane takes the backup
// through the workspace's real export, the copy is loaded from that archive
// into a fresh database and served as a throwaway copy, and the program
// writes a company into the copy while the workspace stays as it was; the
// run is started and read through the import operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "domains/imports/imports.h"
#include "domains/imports/importtrial/importtrial.h"
#include "domains/tenantbackup/backup/backup.h"
#include "engines/zipx/zipx.h"
#include "frame/api.h"
#include "net/http/http.h"
#include "net/httpserver/server.h"
#include "services/controlplane/controlplane.h"
#include "testlib/controlfake/controlfake.h"
#include "testlib/wait.h"

namespace daze::imports {
namespace {

using frame::test::Answer;

// Used for the body and for its Content-Type header; the two have to agree or the upload cannot be
// split into parts.
constexpr std::string_view kTrialBoundary = "trial-boundary";
// Fixed ids, because they appear both in the paths scripted on the fake control plane and in the
// answers that lead the client to those paths.
const std::string kTrialBackup = "00000000-0000-4000-8000-000000000001";
const std::string kTrialInstance = "00000000-0000-4000-8000-0000000000c1";

// A connection address for the dump, which connects by itself instead of using the pool. The host
// is escaped because it may be a socket directory: /tmp/pg has to appear as %2Ftmp%2Fpg, or its
// slashes would end the host part.
std::string DirectURL(const pgtest::Database& db) {
  const auto& c = db.cluster();
  return "postgres://" + c.app_role + "@" + http::QueryEscape(c.host) + ":" + c.port + "/" + db.name();
}

class TrialRun : public frame::test::BlobAPITest {
 protected:
  // Takes the copy down in the reverse of the order it was built in: the listener first, so that
  // no request is still using the server, then the server, its pool and the database under it. A
  // take that failed halfway leaves the later members empty, which the resets tolerate.
  void TearDown() override {
    if (copy_http_) {
      auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
      (void)copy_http_->Shutdown(ctx);
      cancel();
    }
    copy_http_.reset();
    copy_server_.reset();
    copy_pool_.reset();
    copy_db_.reset();
    // With an error code remove_all reports a failure instead of throwing, so the base class's
    // TearDown still runs.
    std::error_code ec;
    if (!copy_blobs_.empty()) std::filesystem::remove_all(copy_blobs_, ec);
    BlobAPITest::TearDown();
  }

  // Exports the workspace, loads the archive into a fresh database and
  // serves that as a throwaway copy; the archive's bytes.
  Result<std::string> TakeAndBoot() {
    const blob::Store store(blobs_);
    // The import below is given the same SecretKey as this export.
    backup::Options from{.DB = pool_.get(), .DumpDSN = DirectURL(*db_), .Blobs = &store, .Slug = "acme",
                         .BinaryVersion = "test", .SecretKey = "key"};
    // The archive is collected in memory because it is needed twice: written to a file for the
    // import and returned as the answer to the take.
    zipx::StringSink sink;
    auto exported = backup::Export(Context::Background(), sink, from);
    if (!exported.ok()) return exported.error();
    std::string archive = std::move(sink.out);

    auto db = dbtest::Migrated();
    if (!db.ok()) return db.error();
    // Each finished part goes into its member at once, so TearDown also cleans up when a later
    // step returns an error.
    copy_db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*copy_db_);
    if (!pool.ok()) return pool.error();
    copy_pool_ = std::move(*pool);
    copy_blobs_ = blobs_ + "-copy";
    std::filesystem::create_directories(copy_blobs_);
    // Next to the copy's blob directory, not inside it, so the archive does not lie among the
    // copy's own blobs.
    const std::string file = copy_blobs_ + ".zip";
    {
      // The import reads from a file descriptor, so the bytes have to be on disk. Closing the file
      // writes out what is still buffered, which must happen before it is opened for reading.
      FILE* f = std::fopen(file.c_str(), "wb");
      if (!f) return Error::New("archive file");
      std::fwrite(archive.data(), 1, archive.size(), f);
      std::fclose(f);
    }
    const blob::Store copy_store(copy_blobs_);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    auto loaded = backup::Import(Context::Background(), fd, archive.size(),
                                 {.DB = copy_pool_.get(), .Blobs = &copy_store, .SecretKey = "key"});
    ::close(fd);
    // Removed before the result is looked at, so a failed import leaves no archive behind.
    std::filesystem::remove(file);
    if (!loaded.ok()) return loaded.error();

    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    // Marks the server as a throwaway copy.
    cfg.server.copy = true;
    copy_server_ = assembly::NewWithOptions(*copy_pool_, "off", copy_store, std::move(cfg));
    http::Handler chain = auth::OffMiddlewareFor([](const Context&) { return std::optional<std::string>(); },
                                                 auth::Principal{})(frame::HandlerForServer(*copy_server_));
    // Port 0 lets the system pick a free port, so the address is known only once the server
    // listens. The URL is built from it here, ready for the answers that the take scripts
    // afterwards.
    auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:0"}}, chain);
    if (!srv.ok()) return srv.error();
    copy_http_ = std::move(*srv);
    copy_url_ = "http://" + copy_http_->Addresses().at(0);
    copy_http_->Start();
    return archive;
  }

  // Declared in the order they are built on one another, so default destruction would also go from
  // the listener back to the database.
  std::unique_ptr<pgtest::Database> copy_db_;
  std::unique_ptr<dbx::Pool> copy_pool_;
  std::unique_ptr<frame::Server> copy_server_;
  std::unique_ptr<httpserver::Server> copy_http_;
  std::string copy_blobs_, copy_url_;
};

TEST_F(TrialRun, AProgramWritesIntoTheCopyAndTheWorkspaceStaysAsItWas) {
  Answer created = Call("POST", "/v1/imports", R"({"title":"Firmen"})");
  ASSERT_EQ(created.status, 201) << created.detail();
  const std::string id(created.body.Get("id").string_or(""));
  // Uploaded before the run starts, so the file is part of the export and thus of the copy. Its
  // final newline is there for the program to trim.
  Answer up = Call("POST", "/v1/imports/" + id + "/files",
                   frame::test::MultipartBody(
                       kTrialBoundary, {{"form-data; name=\"file\"; filename=\"firmen.csv\"", "Muster Bau GmbH\n"}}),
                   {{"Content-Type", "multipart/form-data; boundary=" + std::string(kTrialBoundary)}});
  ASSERT_EQ(up.status, 201) << up.detail();

  auto fake = controlfake::Fake::Start("cp-token");
  ASSERT_TRUE(fake.ok()) << fake.error().message();
  controlfake::Fake& cp = **fake;
  // The take exports the workspace and boots the copy from the archive; the
  // boot answer and the listing then name the copy's address.
  cp.OnTake([&]() -> Result<std::string> {
    // Errors are returned and not asserted: a fatal gtest assertion cannot be used in a function
    // that returns a value.
    auto archive = TakeAndBoot();
    if (!archive.ok()) return archive.error();
    const std::string instance = R"({"id":")" + kTrialInstance + R"(","url":")" + copy_url_ +
                                 R"(","state":"starting","expiresAt":"2099-01-01T00:00:00Z","token":"copy-token"})";
    // Scripted only now because copy_url_ is empty until the copy listens. The boot answers
    // "starting" and the listing "ready" for the same id, so the run goes on only after it has
    // asked the listing. The expiry in 2099 keeps the trial copy live for the whole test.
    cp.Script("POST", "/v1/self/backups/" + kTrialBackup + "/snapshot-instance", {.Status = 201, .Body = instance});
    cp.Script("GET", "/v1/self/snapshot-instances",
              {.Body = R"({"items":[{"id":")" + kTrialInstance + R"(","state":"ready","expiresAt":"2099-01-01T00:00:00Z"}]})"});
    return archive;
  });
  cp.Script("GET", "/v1/self/backups",
            {.Body = R"({"items":[{"id":")" + kTrialBackup + R"(","status":"ok","bootable":true}]})"});

  // The take answers only once the copy is booted: on a loaded machine that
  // may take longer than a control plane's call is allowed.
  controlplane::Client control = controlplane::New(cp.URL(), "cp-token");
  control.HTTP = std::make_shared<const httpclient::Client>(
      httpclient::Options{.timeout = std::chrono::seconds(300), .max_body = controlplane::kMaxAnswer});
  // Polls every 20 milliseconds, so waiting for the copy to become ready adds little to the test.
  auto runner = std::make_shared<const importtrial::Runner>(
      std::make_shared<importtrial::ClientControl>(std::move(control)),
      std::make_shared<importtrial::SessionStore>(*server_->DB, server_->Blobs), nullptr,
      importtrial::Timing{.poll = std::chrono::milliseconds(20)});
  UseRunner(*server_, std::make_shared<TrialRunner>(runner));
  // The program makes one API call and writes one log line. The file's "Muster Bau GmbH\n" is
  // trimmed, which gives the log "made Muster Bau GmbH" and a single recorded call with status
  // 201.
  Answer started = Call("POST", "/v1/imports/" + id + "/runs", json::Encode(json::Object{{"script", R"(
    const name = files.text('firmen.csv').trim();
    const made = api.post('/v1/companies', {addressee: {name: name}});
    log('made ' + name);
  )"}}).value());
  ASSERT_EQ(started.status, 202) << started.detail();
  const std::string run(started.body.Get("id").string_or(""));
  Answer done;
  // The run covers export, import and boot of a whole database, hence two minutes. Any status but
  // 200 ends the wait early; if the time runs out, the state is still "running" and the assertion
  // below fails.
  testwait::Eventually(
      [&] {
        done = Call("GET", "/v1/imports/" + id + "/runs/" + run);
        return done.status != 200 || done.body.Get("state").string_or("") != "running";
      },
      std::chrono::seconds(120));
  ASSERT_EQ(done.body.Get("state").string_or(""), "succeeded") << done.body.Get("error").string_or("");
  EXPECT_EQ(done.body.Get("log").string_or(""), "made Muster Bau GmbH");
  ASSERT_EQ(done.body.Get("calls").as_array()->size(), 1u);
  EXPECT_EQ(done.body.Get("calls").At(0).Get("status").as_int64(), 201);
  EXPECT_EQ(Call("GET", "/v1/imports/" + id).body.Get("state").string_or(""), "ready");

  // Reads the first column of the first row, for any query and not just for counts. A failed query
  // gives "?", which matches none of the expected values.
  auto count = [](dbx::Pool& pool, const std::string& sql) {
    dbx::Row row = pool.QueryRow(Context::Background(), sql, {});
    return row.Err() ? "?" : std::string(row.rows().Value(0));
  };
  // The company is in the copy and, as checked below, not in the workspace: the program's call
  // went to the copy's server.
  EXPECT_EQ(count(*copy_pool_, "SELECT count(*) FROM company"), "1");
  EXPECT_EQ(count(*copy_pool_, "SELECT count(*) FROM import_file"), "1");  // the copy is the workspace's
  EXPECT_EQ(count(*pool_, "SELECT count(*) FROM company"), "0");
  // The workspace's one import remembers the instance that the control plane booted for it.
  EXPECT_EQ(count(*pool_, "SELECT trial_tenant_id::text FROM import_session"), kTrialInstance);
}

}  // namespace
}  // namespace daze::imports

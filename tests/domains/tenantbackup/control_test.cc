// The control-plane operations over the whole API chain and PostgreSQL, and
// the backup push, against the offline control plane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "domains/tenantbackup/control.h"
#include "engines/zipx/zipx.h"
#include "frame/api.h"
#include "testlib/controlfake/controlfake.h"
#include "testlib/logcapture.h"

namespace daze::tenantbackup {
namespace {

using frame::test::Answer;

// Drives the backup endpoints of the admin API and calls PushBackup directly, with a fake control
// plane at the other end. A test builds the server from Configured, scripts the fake or adds
// backups to it, calls the API, and then compares the answer with the requests and log lines left
// behind. Scripted answers stay in force until Unscript, so cases that share a path have to clear
// theirs. The push test skips the HTTP API and takes its archive options from the built server.
constexpr std::string_view kToken = "control-token";
constexpr std::string_view kBackup = "0190a0b0-0000-7000-8000-00000000000a";

class ControlOps : public frame::test::APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    auto f = controlfake::Fake::Start(std::string(kToken));
    ASSERT_TRUE(f.ok()) << f.error().message();
    fake = std::move(*f);
  }
  // The values are deliberately untidy: a mixed-case host, a trailing slash on the URL and blanks
  // around the token, as in "  control-token ". Tests built on this therefore also depend on the
  // server normalising them. A different token can be passed to play a refused one.
  processconfig::Config Configured(std::string token = std::string(kToken)) {
    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    cfg.server.public_host = "Muster-Bau.example.com";
    cfg.services.control_url = fake->URL() + "/";
    cfg.services.control_token = "  " + token + " ";
    return cfg;
  }
  std::unique_ptr<controlfake::Fake> fake;
};

TEST_F(ControlOps, WithoutControlPlaneListsNothingAndRefusesTheRest) {
  for (bool refused_token : {false, true}) {
    SCOPED_TRACE(refused_token ? "token refused" : "no control plane");
    testlib::LogCapture log;
    Build(refused_token ? Configured("wrong") : conf::Defaults<processconfig::Config>());
    // A 403 on the list has to read like a missing control plane: status 200 with available false,
    // not an error.
    if (refused_token) fake->Script("GET", "/v1/self/backups", controlfake::Problem(403, "Forbidden"));
    Answer list = Call("GET", "/v1/admin/backups");
    ASSERT_EQ(list.status, 200);
    // Compared as encoded text, so an additional or missing field fails as well.
    EXPECT_EQ(json::Encode(list.body).value(), R"({"available":false,"instances":[],"items":[]})");
    struct Case {
      std::string method, target;
    } cases[] = {{"POST", "/v1/admin/backups"},
                 {"GET", fmt::format("/v1/admin/backups/{}/archive", kBackup)},
                 {"POST", fmt::format("/v1/admin/backups/{}/instance", kBackup)},
                 {"DELETE", fmt::format("/v1/admin/backup-instances/{}", kBackup)}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.method + " " + c.target);
      Answer a = Call(c.method, c.target);
      EXPECT_EQ(a.status, 501);
      EXPECT_EQ(a.code(), "control_plane_unconfigured");
      EXPECT_EQ(a.detail(), "this deployment runs without a control plane");
    }
    // Neither situation counts as a failed call, unlike the 502 answers in the mapping test, which
    // do write this line.
    EXPECT_EQ(log.Text().find("control plane call failed"), std::string::npos);
  }
}

TEST_F(ControlOps, ReadOnlyRefusesWritesBeforeAnyCallButStillReads) {
  fake->AddBackup(fmt::format(R"({{"id":"{}","takenAt":"2024-03-01T08:00:05Z","status":"ok"}})", kBackup), "PK-bytes");
  struct Case {
    std::string reason, detail;
  } cases[] = {
      {"import", "an import is being taken over; the workspace accepts writes again once it is done"},
      {"snapshot", "this instance serves a snapshot and accepts no writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    processconfig::Config cfg = Configured();
    cfg.server.read_only = true;
    cfg.server.read_only_reason = c.reason;
    Build(cfg);
    // Counts requests on all paths, so the comparison after the loop shows that the refusal came
    // before any contact with the control plane, not just before the write.
    size_t before = fake->Requests().size();
    for (auto [method, target] : {std::pair<std::string, std::string>{"POST", "/v1/admin/backups"},
                                  {"POST", fmt::format("/v1/admin/backups/{}/instance", kBackup)},
                                  {"DELETE", fmt::format("/v1/admin/backup-instances/{}", kBackup)}}) {
      Answer a = Call(method, target);
      EXPECT_EQ(a.status, 403) << target;
      EXPECT_EQ(a.code(), "read_only");
      EXPECT_EQ(a.detail(), c.detail);
    }
    EXPECT_EQ(fake->Requests().size(), before);
  }
  // Frozen for an import, the instance keeps its control plane for reading.
  processconfig::Config cfg = Configured();
  // The table above covers the writes; here the same frozen state has to let the list and the
  // download through, with the stored bytes unchanged.
  cfg.server.read_only = true;
  cfg.server.read_only_reason = "import";
  Build(cfg);
  Answer list = Call("GET", "/v1/admin/backups");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body.Get("available"), json::Value(true));
  http::Response dl = Raw("GET", fmt::format("/v1/admin/backups/{}/archive", kBackup));
  EXPECT_EQ(dl.status, 200);
  EXPECT_EQ(dl.body, "PK-bytes");
}

TEST_F(ControlOps, ListsTakesBootsAndDeletesThroughTheControlPlane) {
  Build(Configured());
  // The actor set here is expected later in the X-Nuv-Actor header and in the log.
  actor = NewEmployee("Muster");
  testlib::LogCapture log;
  // takenAt is given in epoch milliseconds, while the API answers in whole UTC seconds:
  // 1709280005123 becomes 2024-03-01T08:00:05Z and the 123 ms are dropped. The empty error is left
  // out of the listed item.
  fake->AddBackup(fmt::format(R"({{"id":"{}","takenAt":1709280005123,"sizeBytes":7,"kind":"nightly",)"
                              R"("status":"ok","bootable":true,"restoreTested":false,"error":""}})",
                              kBackup));
  Answer list = Call("GET", "/v1/admin/backups");
  ASSERT_EQ(list.status, 200) << list.detail();
  EXPECT_EQ(json::Encode(list.body).value(),
            fmt::format(R"({{"available":true,"instances":[],"items":[{{"bootable":true,"id":"{}","kind":"nightly",)"
                        R"("restoreTested":false,"sizeBytes":7,"status":"ok","takenAt":"2024-03-01T08:00:05Z"}}]}})",
                        kBackup));

  Answer taken = Call("POST", "/v1/admin/backups");
  // 202 with status "running": the backup has been accepted but is not finished when the call
  // returns.
  ASSERT_EQ(taken.status, 202) << taken.detail();
  EXPECT_EQ(taken.body.Get("status"), json::Value("running"));
  auto takes = fake->Requests("/v1/self/backups");
  ASSERT_FALSE(takes.empty());
  // The list call above used the same control-plane path, so the last request is the one that
  // belongs to the POST.
  EXPECT_EQ(takes.back().Headers.Get("X-Nuv-Actor"), *actor);

  Answer inst = Call("POST", fmt::format("/v1/admin/backups/{}/instance", kBackup));
  ASSERT_EQ(inst.status, 201) << inst.detail();
  EXPECT_EQ(inst.body.Get("backupId"), json::Value(std::string(kBackup)));
  EXPECT_EQ(inst.body.Get("state"), json::Value("starting"));
  // These fields must not reach the API's caller; the token among them would be a credential for
  // the instance.
  for (std::string_view hidden : {"purpose", "token", "tokenExpiresAt", "error"}) {
    EXPECT_FALSE(inst.body.Contains(hidden)) << hidden;
  }
  // The instance from the previous call still runs, so a second one is refused. This has to come
  // before the deletes below.
  Answer again = Call("POST", fmt::format("/v1/admin/backups/{}/instance", kBackup));
  EXPECT_EQ(again.brief(), "409 an instance already runs");

  // Deletion goes by the instance's own id from the answer, not by the backup's id.
  const std::string instance(inst.body.Get("id").string_or(""));
  EXPECT_EQ(Call("DELETE", "/v1/admin/backup-instances/" + instance).status, 204);
  // Repeating the delete gives 404 rather than a second 204.
  EXPECT_EQ(Call("DELETE", "/v1/admin/backup-instances/" + instance).brief(), "404 Not found");

  const std::string text = log.Text();
  for (std::string_view line : {"backup requested", "backup instance created", "backup instance deleted"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_NE(text.find(*actor), std::string::npos);
  // The log has to name who acted, but never contain the control-plane token.
  EXPECT_EQ(text.find(std::string(kToken)), std::string::npos);
}

// A 404 or 409 from the control plane keeps its status, with its own detail if it sent one and a
// fixed text otherwise. A 500, a body that is not JSON, or an id that is no UUID all turn into the
// same 502.
TEST_F(ControlOps, MapsControlPlaneFailuresToProblems) {
  Build(Configured());
  const std::string take = "/v1/self/backups";
  const std::string boot = fmt::format("/v1/self/backups/{}/snapshot-instance", kBackup);
  struct Case {
    // method and path say which control-plane route the fake answers; call_method and call_target
    // are the admin API request that leads there.
    std::string name, method, path;
    controlfake::Answer answer;
    std::string call_method, call_target;
    std::string want;  // brief
    std::string code;
  } cases[] = {
      {"409 without detail", "POST", take, {.Status = 409}, "POST", "/v1/admin/backups",
       "409 the control plane refused this instance", "conflict"},
      {"404 without detail", "POST", boot, {.Status = 404}, "POST", fmt::format("/v1/admin/backups/{}/instance", kBackup),
       "404 this backup does not exist", "not_found"},
      {"404 with detail", "POST", boot, controlfake::Problem(404, "Not found", "gone since Monday"), "POST",
       fmt::format("/v1/admin/backups/{}/instance", kBackup), "404 gone since Monday", "not_found"},
      {"500", "POST", take, controlfake::Problem(500, "Broken"), "POST", "/v1/admin/backups",
       "502 the control plane could not be reached", "control_plane_unavailable"},
      {"not json", "POST", take, {.Body = "<html>"}, "POST", "/v1/admin/backups",
       "502 the control plane could not be reached", "control_plane_unavailable"},
      {"backup id no UUID", "GET", take, {.Body = R"({"items":[{"id":"nightly-1"}]})"}, "GET", "/v1/admin/backups",
       "502 the control plane could not be reached", "control_plane_unavailable"},
      {"instance backup id no UUID", "GET", "/v1/self/snapshot-instances",
       {.Body = fmt::format(R"({{"items":[{{"id":"{}","backupId":"x"}}]}})", kBackup)}, "GET", "/v1/admin/backups",
       "502 the control plane could not be reached", "control_plane_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlib::LogCapture log;
    fake->Script(c.method, c.path, c.answer);
    Answer a = Call(c.call_method, c.call_target);
    EXPECT_EQ(a.brief(), c.want);
    EXPECT_EQ(a.code(), c.code);
    // The failure line is expected exactly when the answer is 502; passed-on refusals such as 409
    // are ordinary results and stay out of the log.
    EXPECT_EQ(log.Text().find("control plane call failed") != std::string::npos, a.status == 502);
    // Later cases reuse these paths. The instance case, for one, needs the backup list to answer
    // normally again, or its 502 would come from the wrong call.
    fake->Unscript(c.method, c.path);
  }
}

TEST_F(ControlOps, DownloadsStreamUnderAFreshName) {
  Build(Configured());
  // 3 << 20 is 3,145,728 bytes, so the body is far larger than a single small write. The
  // replacement below swaps two bytes for two and keeps that size.
  std::string archive(3 << 20, 'a');
  archive.replace(100, 2, "PK");
  fake->AddBackup(fmt::format(R"({{"id":"{}"}})", kBackup), archive);
  const std::string target = fmt::format("/v1/admin/backups/{}/archive", kBackup);
  http::Response first = Raw("GET", target);
  ASSERT_EQ(first.status, 200);
  // A plain comparison under EXPECT_TRUE, because EXPECT_EQ would print both 3 MiB strings on a
  // mismatch.
  EXPECT_TRUE(first.body == archive);
  EXPECT_EQ(first.headers.Get("Content-Type"), "application/zip");
  // No length is declared even though the whole archive arrives.
  EXPECT_TRUE(first.headers.Values("Content-Length").empty());
  const std::string disposition(first.headers.Get("Content-Disposition"));
  // The first label of "Muster-Bau.example.com", in lower case, goes into the name.
  EXPECT_TRUE(disposition.starts_with("attachment; filename=\"nuv-muster-bau-")) << disposition;
  EXPECT_TRUE(disposition.ends_with("Z.zip\"")) << disposition;

  // A later second names the download anew.
  const auto start = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  // start is taken after the first answer and cut to whole seconds, so leaving this loop means the
  // second download falls into a later second than the first. The wait lasts about one second at
  // most.
  while (std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) == start) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  http::Response second = Raw("GET", target);
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(second.headers.Get("Content-Disposition"), disposition);

  // A well-formed id that the fake does not hold, so the 404 is about the backup and not about the
  // format of the id.
  Answer missing = Call("GET", "/v1/admin/backups/0190a0b0-0000-7000-8000-0000000000ff/archive");
  EXPECT_EQ(missing.brief(), "404 Not found");
}

// The pushed archive as a file, for the ZIP reader; removed with the value.
struct TempFile {
  std::string path;
  // mkstemp replaces the X's in the string's own buffer and creates the file, which is why path is
  // taken from tmpl afterwards. The descriptor is not needed, as the stream reopens the file by
  // name. That stream is a temporary, so the bytes are flushed and the file closed before the
  // constructor returns.
  explicit TempFile(const std::string& bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "daze-push-XXXXXX").string();
    int fd = mkstemp(tmpl.data());
    if (fd >= 0) ::close(fd);
    path = tmpl;
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Runs for a copy too and would remove the same file, so a TempFile has to stay a single local
  // object that outlives the reader opened on it.
  ~TempFile() { std::filesystem::remove(path); }
};

TEST_F(ControlOps, PushesACompleteArchiveAndReportsRefusals) {
  UseTemporaryBlobs();
  Build(Configured());
  NewEmployee("Muster");
  controlplane::Client cp = ControlClient(Configured());
  backup::Options opts = ArchiveOptions(*server_);
  {
    testlib::LogCapture log;
    // A false Error means success. The upload count of 1 that follows is also the baseline for the
    // last block.
    ASSERT_FALSE(PushBackup(Context::Background(), cp, opts));
    ASSERT_EQ(fake->Uploads().size(), 1u);
    TempFile f(fake->Uploads()[0]);
    // A ZIP's directory stands at its end, so opening the file also shows that the upload was not
    // cut short.
    auto zip = zipx::Reader::OpenFile(f.path);
    ASSERT_TRUE(zip.ok()) << zip.error().message();
    auto first = zip->Stat(0);
    ASSERT_TRUE(first.ok());
    // The manifest has to be the first entry, not merely present somewhere.
    EXPECT_EQ(first->name, "manifest.json");
    EXPECT_NE(log.Text().find("backup pushed"), std::string::npos);
    // The size in the log has to match what the fake received, byte for byte.
    EXPECT_NE(log.Text().find(fmt::format("bytes={}", fake->Uploads()[0].size())), std::string::npos) << log.Text();
  }
  {
    testlib::LogCapture log;
    fake->Script("POST", "/v1/self/backups/archive", controlfake::Problem(500, "", "disk full"));
    Error e = PushBackup(Context::Background(), cp, opts);
    // An answer from the control plane yields its status and detail in the message, whereas the
    // aborted call in the next block begins with "call control plane: ".
    EXPECT_EQ(e.message(), "control plane returned 500: disk full");
    EXPECT_NE(log.Text().find("backup push failed"), std::string::npos);
    fake->Unscript("POST", "/v1/self/backups/archive");
  }
  {
    // The database fails at the start of the export: the upload is aborted
    // and no body completes.
    auto closed = dbtest::OpenPool(*db_);
    ASSERT_TRUE(closed.ok()) << closed.error().message();
    (*closed)->Close();
    // Only the database is swapped in the copy; the blob store and the other options stay usable,
    // so the closed pool is what makes the export fail.
    backup::Options broken = opts;
    broken.DB = closed->get();
    const size_t seen = fake->Requests("/v1/self/backups/archive").size();
    Error e = PushBackup(Context::Background(), cp, broken);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.message().starts_with("call control plane: ")) << e.message();
    // Still the one archive from the first block: neither the refused push nor the aborted one
    // added an upload.
    EXPECT_EQ(fake->Uploads().size(), 1u);
    EXPECT_EQ(fake->Requests("/v1/self/backups/archive").size(), seen);
  }
}

}  // namespace
}  // namespace daze::tenantbackup

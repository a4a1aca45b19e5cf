// The control-plane client against the offline control plane on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/errors.h"
#include "services/controlplane/controlplane.h"
#include "testlib/controlfake/controlfake.h"

namespace daze::controlplane {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToken = "tok-1";
constexpr std::string_view kBackupID = "0190a0b0-0000-7000-8000-000000000001";

// SetUp starts a fake that expects kToken and a client that sends it. Tests either script an
// answer for a route or use the fake's own records, then read back the requests it saw.
class ControlPlaneClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = controlfake::Fake::Start(std::string(kToken));
    ASSERT_TRUE(f.ok()) << f.error().message();
    fake = std::move(*f);
    // The URL is known only once the fake is running, so the client is made second.
    client = New(fake->URL(), kToken);
  }
  // Declared before the client, so it is destroyed after it.
  std::unique_ptr<controlfake::Fake> fake;
  Client client;
  Context ctx = Context::Background();
};

// A stream of `n` bytes, then `fail` (or the end when nil).
class Bytes : public http::ByteStream {
 public:
  // Without an error the stream ends normally. With one, the error comes only after all `n` bytes
  // were handed out, so an upload is already under way when it fails.
  Bytes(size_t n, Error fail = {}) : left_(n), fail_(fail) {}
  // A result of 0 means the end, and reading again after the end or the failure gives the same
  // answer.
  Result<size_t> Read(char* buf, size_t n) override {
    if (left_ == 0) {
      if (fail_) return fail_;
      return size_t{0};
    }
    // At most 7000 bytes per call, however large the buffer, so callers have to cope with short
    // reads.
    size_t k = std::min({n, left_, size_t{7000}});
    // The letters run on from the total sent so far. 7000 is not a multiple of 26, so after a full
    // first read the second starts at 'g', and a lost or repeated read shows up in the content.
    for (size_t i = 0; i < k; i++) buf[i] = static_cast<char>('a' + (sent_ + i) % 26);
    sent_ += k;
    left_ -= k;
    return k;
  }
  // Computed from the position alone, so it can be called after the stream has been used up.
  std::string Expected(size_t n) const {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + i % 26);
    return s;
  }

 private:
  size_t left_;
  size_t sent_ = 0;
  Error fail_;
};

// Every operation once; each returns its error.
std::vector<Error> CallAll(const Client& c, const Context& ctx) {
  // Not empty, so an upload that was wrongly sent would have something to carry.
  Bytes body(10);
  std::vector<Error> out;
  // Generic because the operations return results of different types. A success is stored as an
  // empty error, which lets the caller see which call went through; the last three operations
  // return a plain error and are stored directly.
  auto keep = [&](const auto& r) { out.push_back(r.ok() ? Error{} : r.error()); };
  keep(c.Backups(ctx));
  keep(c.TakeBackup(ctx, "emp"));
  keep(c.OpenArchive(ctx, kBackupID));
  keep(c.UploadBackup(ctx, body));
  keep(c.Instances(ctx));
  keep(c.CreateInstance(ctx, kBackupID, "emp"));
  keep(c.CreateInstanceFor(ctx, kBackupID, "import", "emp"));
  keep(c.ResetInstance(ctx, "i1", "emp"));
  out.push_back(c.PromoteInstance(ctx, "i1", "emp"));
  out.push_back(c.DeleteInstance(ctx, "i1", "emp"));
  out.push_back(c.ReportVersion(ctx, "v1", "stable"));
  return out;
}

// A blank URL or token means disabled. A URL that is present but unusable leaves the client
// enabled and gives a different error, so a mistyped setting is not taken for a deployment without
// a control plane.
TEST_F(ControlPlaneClient, RefusesBeforeSendingWhenDisabledOrMisconfigured) {
  struct Case {
    std::string url, token;
    std::string want;
    bool enabled;
  } cases[] = {
      {"   ", std::string(kToken), "this deployment has no control plane", false},
      {fake->URL(), " \t ", "this deployment has no control plane", false},
      {"", "", "this deployment has no control plane", false},
      {"ftp://x", std::string(kToken), "control plane URL must be absolute http or https", true},
      {"http:///only/a/path", std::string(kToken), "control plane URL must be absolute http or https", true},
      {"/relative", std::string(kToken), "control plane URL must be absolute http or https", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " | " + c.token);
    Client cl = New(c.url, c.token);
    EXPECT_EQ(cl.Enabled(), c.enabled);
    for (const Error& e : CallAll(cl, ctx)) {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.message(), c.want);
      // The sentinel must match exactly for the disabled cases, so callers can tell the two states
      // apart without comparing texts.
      EXPECT_EQ(Is(e, ErrNoControlPlane), !c.enabled);
    }
  }
  // The case with a blank token does point at the running fake, so an early refusal is what keeps
  // this list empty.
  EXPECT_TRUE(fake->Requests().empty());
}

TEST_F(ControlPlaneClient, SendsPathsHeadersAndEscapes) {
  // A path in the base URL is kept and its trailing slashes are dropped, giving
  // /cp/v1/self/backups.
  Client c = New(fake->URL() + "/cp///", kToken);
  fake->Script("GET", "/cp/v1/self/backups", {.Body = R"({"items":[]})"});
  ASSERT_TRUE(c.Backups(ctx).ok());
  ASSERT_EQ(fake->Requests("/cp/v1/self/backups").size(), 1u);

  // The blanks are trimmed first, then the text is cut at 200 bytes. That leaves half of the
  // two-byte letter, which is dropped, so 199 x's remain. Removing the letter before the cut would
  // let the 't' in as byte 200.
  std::string long_actor = "  " + std::string(199, 'x') + "\xc3\xa4" + "tail";  // the 200th byte cuts "ä"
  (void)client.CreateInstanceFor(ctx, "a/b", "import", long_actor);
  (void)client.TakeBackup(ctx, "\xc3\xa4\xc3\xb6\xc3\xbc");
  (void)client.DeleteInstance(ctx, "i 1", "emp-7");

  auto seen = fake->Requests();
  // Entry 0 is the call under /cp; the three calls whose results are ignored follow in order.
  ASSERT_EQ(seen.size(), 4u);
  // The slash inside the ID is escaped, so it stays one path segment.
  EXPECT_EQ(seen[1].Target, "/v1/self/backups/a%2Fb/snapshot-instance?purpose=import");
  EXPECT_EQ(seen[1].Headers.Get("X-Nuv-Actor"), std::string(199, 'x'));
  EXPECT_EQ(seen[2].Method, "POST");
  EXPECT_EQ(seen[2].Target, "/v1/self/backups");
  // An actor with no ASCII letter at all results in no header, and the request is still sent.
  EXPECT_TRUE(seen[2].Headers.Values("X-Nuv-Actor").empty());
  EXPECT_EQ(seen[3].Method, "DELETE");
  EXPECT_EQ(seen[3].Target, "/v1/self/snapshot-instances/i%201");
  EXPECT_EQ(seen[3].Headers.Get("X-Nuv-Actor"), "emp-7");
  for (const auto& s : seen) {
    EXPECT_EQ(s.Headers.Get("X-Nuv-Control-Token"), kToken);
    EXPECT_EQ(s.Headers.Get("Accept"), "application/json");
    // None of these requests has a body, so none announces a type for one.
    EXPECT_TRUE(s.Headers.Values("Content-Type").empty()) << s.Target;
  }
}

TEST(ControlPlaneInstant, ReadsStringsNullsAndMilliseconds) {
  struct Case {
    std::string raw, want, err;
  } cases[] = {
      {"1709280005123", "2024-03-01T08:00:05Z", ""},
      {" 0 ", "1970-01-01T00:00:00Z", ""},
      {"-1", "1969-12-31T23:59:59Z", ""},
      {R"("2024-03-01T09:00:05+01:00")", "2024-03-01T09:00:05+01:00", ""},
      {R"("")", "", ""},
      {"null", "", ""},
      {"", "", ""},
      {"true", "", "instant true: invalid syntax"},
      {"1.5", "", "instant 1.5: invalid syntax"},
      {"99999999999999999999", "", "instant 99999999999999999999: value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto got = ReadInstant(c.raw);
    // For the empty string, null and empty input both expectations are empty: an absent instant is
    // a success with empty text, not an error.
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST_F(ControlPlaneClient, DecodesRecordsAndRefusesBadAnswers) {
  // The instant arrives here as a number and below as a string, and both are accepted. The unknown
  // key "extra" must not make the record fail.
  fake->AddBackup(fmt::format(R"({{"id":"{}","takenAt":1709280005123,"sizeBytes":42,"kind":"nightly",)"
                              R"("status":"ok","bootable":true,"restoreTested":true,"error":"","extra":1}})",
                              kBackupID));
  fake->AddInstance(R"({"id":"i1","backupId":"b1","purpose":"import","host":"h","url":"https://h","state":"ready",)"
                    R"("expiresAt":"2030-01-01T00:00:00Z","token":"t","tokenExpiresAt":null})");
  auto backups = client.Backups(ctx);
  ASSERT_TRUE(backups.ok()) << backups.error().message();
  ASSERT_EQ(backups->size(), 1u);
  const Backup& b = (*backups)[0];
  EXPECT_EQ(b.id, kBackupID);
  EXPECT_EQ(b.takenAt, "2024-03-01T08:00:05Z");
  EXPECT_EQ(b.sizeBytes, 42);
  EXPECT_EQ(b.kind, "nightly");
  EXPECT_TRUE(b.bootable && b.restoreTested);
  auto inst = client.Instances(ctx);
  ASSERT_TRUE(inst.ok()) << inst.error().message();
  ASSERT_EQ(inst->size(), 1u);
  EXPECT_EQ((*inst)[0].expiresAt, "2030-01-01T00:00:00Z");
  // null reads as empty text, which stands for no expiry given.
  EXPECT_EQ((*inst)[0].tokenExpiresAt, "");
  EXPECT_EQ((*inst)[0].purpose, "import");

  // The oversized body is well-formed JSON and only slightly longer than 1 MiB, so its length
  // alone makes it fail. For refused statuses the detail is preferred to the title, and with
  // neither the message ends after the number.
  struct Case {
    std::string name;
    controlfake::Answer answer;
    std::string want;  // the error's text starts with this
  } cases[] = {
      {"bad instant", {.Body = R"({"items":[{"id":"x","takenAt":true}]})"},
       "decode control plane response: instant true: invalid syntax"},
      {"not json", {.Body = "<html>"}, "decode control plane response: "},
      {"over 1 MiB", {.Body = R"({"items":[],"pad":")" + std::string(1 << 20, 'p') + "\"}"},
       "decode control plane response: "},
      {"title only", controlfake::Problem(404, "Gone"), "control plane returned 404: Gone"},
      {"detail first", controlfake::Problem(409, "Conflict", "limit reached"), "control plane returned 409: limit reached"},
      {"empty body", {.Status = 404}, "control plane returned 404"},
      {"wrong kind", {.Body = R"({"items":[{"id":"x","sizeBytes":"big"}]})"}, "decode control plane response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->Script("GET", "/v1/self/backups", c.answer);
    auto got = client.Backups(ctx);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
    // A refused status must be readable from the error, and its message must match in full; for
    // the decoding errors the prefix is enough, since some go on with the parser's own text.
    if (c.answer.Status != 200) {
      EXPECT_EQ(StatusOf(got.error()), c.answer.Status);
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST_F(ControlPlaneClient, ReportsStatusOfTokenRefusalAndAcceptsAnyBodyOnDelete) {
  Client wrong = New(fake->URL(), "other");
  EXPECT_EQ(StatusOf(wrong.Backups(ctx).error()), 401);

  // Delete and promote give back no record, so the answer's body is not decoded: plain text and a
  // broken "{" both pass, under 200 as well as 202.
  fake->Script("DELETE", "/v1/self/snapshot-instances/i1", {.Status = 200, .Body = "gone, thanks", .ContentType = "text/plain"});
  EXPECT_FALSE(client.DeleteInstance(ctx, "i1", "emp"));
  fake->Script("POST", "/v1/self/snapshot-instances/i1/promote", {.Status = 202, .Body = "{"});
  EXPECT_FALSE(client.PromoteInstance(ctx, "i1", "emp"));
}

TEST_F(ControlPlaneClient, ReportsVersionAsChannelThenVersion) {
  // The version is the first argument but the second key in the body. An empty channel is sent as
  // "" and not left out.
  ASSERT_FALSE(client.ReportVersion(ctx, "abc123", "")) ;
  auto seen = fake->Requests("/v1/self/version");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Body, R"({"channel":"","version":"abc123"})");
  // This request does carry a body, so it names the type, unlike the ones without.
  EXPECT_EQ(seen[0].Headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Headers.Get("X-Nuv-Control-Token"), kToken);

  fake->Script("POST", "/v1/self/version", controlfake::Problem(500, "Broken"));
  Error e = client.ReportVersion(ctx, "abc123", "stable");
  EXPECT_EQ(e.message(), "control plane returned 500: Broken");
}

TEST_F(ControlPlaneClient, StreamsUploadsWithoutLengthAndAbortsOnReaderFailure) {
  // 3 MiB at no more than 7000 bytes a read takes at least 450 reads, so the body cannot go out in
  // one piece.
  constexpr size_t kSize = 3 << 20;
  Bytes body(kSize);
  auto b = client.UploadBackup(ctx, body);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->sizeBytes, static_cast<int64_t>(kSize));
  EXPECT_EQ(b->status, "ok");
  auto seen = fake->Requests("/v1/self/backups/archive");
  ASSERT_EQ(seen.size(), 1u);
  // The stream does not tell its size in advance, so the request cannot state a length and is sent
  // in chunks.
  EXPECT_TRUE(seen[0].Headers.Values("Content-Length").empty());
  EXPECT_EQ(seen[0].Headers.Get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(seen[0].Headers.Get("Content-Type"), "application/zip");
  ASSERT_EQ(fake->Uploads().size(), 1u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(fake->Uploads()[0] == body.Expected(kSize));

  Error broken = Error::New("disk on fire");
  Bytes failing(1 << 20, broken);
  auto f = client.UploadBackup(ctx, failing);
  ASSERT_FALSE(f.ok());
  // The reader's own error must still be found inside the "call control plane" wrapping, so the
  // caller can tell a local read failure from a remote one.
  EXPECT_TRUE(Is(f.error(), broken));
  EXPECT_TRUE(f.error().message().starts_with("call control plane: ")) << f.error().message();
  EXPECT_EQ(fake->Uploads().size(), 1u);  // nothing completed

  // The empty title leaves only the detail to form the message.
  fake->Script("POST", "/v1/self/backups/archive", controlfake::Problem(500, "", "no room"));
  Bytes again(1000);
  auto r = client.UploadBackup(ctx, again);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "control plane returned 500: no room");
}

TEST_F(ControlPlaneClient, OpensArchivesForTheCaller) {
  // Five times the 1 MiB at which a JSON answer is refused, so this fails if that limit is ever
  // applied to archives.
  std::string archive(5 << 20, 'z');
  // A body of equal bytes would hide misplaced data; the one odd byte must arrive at its own
  // position.
  archive[12345] = 'q';
  fake->AddBackup(fmt::format(R"({{"id":"{}"}})", kBackupID), archive);
  auto body = client.OpenArchive(ctx, kBackupID);
  ASSERT_TRUE(body.ok()) << body.error().message();
  std::string got;
  char buf[50000];
  for (;;) {
    auto n = (*body)->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok()) << n.error().message();
    // Zero marks the end; shorter reads before it are normal, so only the bytes reported are
    // appended.
    if (*n == 0) break;
    got.append(buf, *n);
  }
  (*body)->Close();
  EXPECT_TRUE(got == archive);
  auto seen = fake->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Headers.Get("Accept"), "application/zip");

  // Closing early ends the exchange without reading the rest.
  auto early = client.OpenArchive(ctx, kBackupID);
  ASSERT_TRUE(early.ok());
  // Proves that data has started to flow while nearly all of the archive is still unread.
  ASSERT_TRUE((*early)->Read(buf, 10).ok());
  // This resets the owning pointer, not the stream: destroying the body must be enough, without a
  // call to Close.
  early->reset();

  auto missing = client.OpenArchive(ctx, "0190a0b0-0000-7000-8000-00000000ffff");
  // The status is checked when the archive is opened, so a missing one fails here and not at the
  // first read.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "control plane returned 404: Not found");
}

TEST_F(ControlPlaneClient, EndsStalledAndDroppedCallsAtTheLimit) {
  Client c = New(fake->URL(), kToken);
  // The short limit keeps the stalled case quick, since a server that never answers would
  // otherwise hold the call until the normal limit.
  c.HTTP = std::make_shared<const httpclient::Client>(httpclient::Options{.timeout = 300ms});
  // Both fields are replaced because the loop makes a plain call and an archive call, and the two
  // must end at the same limit.
  c.Stream = c.HTTP;
  struct Case {
    std::string name;
    controlfake::Answer answer;
  } cases[] = {{"stall", {.Stall = true}}, {"drop", {.Drop = true}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fake->Script("GET", "/v1/self/backups", k.answer);
    // The archive has a route of its own and needs its own script; otherwise the fake would answer
    // that call from its records.
    fake->Script("GET", fmt::format("/v1/self/backups/{}/archive", kBackupID), k.answer);
    auto got = c.Backups(ctx);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().message().starts_with("call control plane: ")) << got.error().message();
    // The network error has to remain reachable under the prefix, so callers can tell a lost
    // connection from a refused status.
    EXPECT_NE(As<NetError>(got.error()), nullptr);
    auto open = c.OpenArchive(ctx, kBackupID);
    ASSERT_FALSE(open.ok());
    EXPECT_NE(As<NetError>(open.error()), nullptr) << open.error().message();
  }
}

}  // namespace
}  // namespace daze::controlplane

// Import sessions and their files over the whole API chain, PostgreSQL and a
// blob store in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data/blob/blob.h"
#include "domains/imports/imports.h"
#include "frame/api.h"

namespace daze::imports {
namespace {

using frame::test::Answer;
using frame::test::FormPart;
using frame::test::MultipartBody;

// Drives the import operations through whole API calls and checks both the reply and the rows left
// in PostgreSQL. A test creates a session, sends file content through the multipart helper and
// takes ids from the returned JSON for its next call. Situations that would be slow or impossible
// to reach by calls, such as a nearly full session, a later state or an expired trial, are written
// into the tables with SQL first and then met through the API. Two checks leave that path: the
// stem cases call their function directly, and the paging bounds are asked of the operation
// itself.
constexpr std::string_view kBoundary = "import-boundary";
const std::string kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

class Imports : public frame::test::BlobAPITest {
 protected:
  // The name goes unescaped into the quoted filename parameter, so callers must not pass one with
  // a double quote. The header has to name the same boundary the body was built with, or the parts
  // are not found. The answer comes back unchecked because many callers expect a refusal.
  Answer Upload(const std::string& id, const std::string& name, const std::string& content) {
    return Call("POST", "/v1/imports/" + id + "/files",
                MultipartBody(kBoundary, {{"form-data; name=\"file\"; filename=\"" + name + "\"", content}}),
                {{"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}});
  }
  // A failed create is recorded but does not end the test; the caller then goes on with an empty
  // id.
  std::string Create(const std::string& body = "{}") {
    Answer a = Call("POST", "/v1/imports", body);
    EXPECT_EQ(a.status, 201) << a.detail();
    return std::string(a.body.Get("id").string_or(""));
  }
  // A stored file row of the size, without content.
  void StoredFile(const std::string& id, int64_t size) {
    // Only the row claims the size, so a session can be brought close to its limits without
    // sending the bytes. All such rows share one name and one hash, which no content stands
    // behind, so they serve for counting and summing, not for downloads.
    Exec("INSERT INTO import_file (id, session_id, filename, sha256, size_bytes, content_type, created_at) VALUES ('" +
         ids::New() + "', '" + id + "', 'x.csv', '" + std::string(64, 'a') + "', " + std::to_string(size) +
         ", 'text/csv', now())");
  }
  // The count comes back as text, hence comparisons with "0" or "20" in quotes.
  std::string Files(const std::string& id) {
    return Scalar("SELECT count(*) FROM import_file WHERE session_id = '" + id + "'");
  }
};

TEST(FileStem, CutsTheExtensionUnlessNothingIsLeft) {
  // Only the last extension goes: "export.tar.gz" keeps "export.tar". Where the cut would leave
  // nothing or only blanks, as with ".xlsx" and "  .csv", the whole name stays. In "a.b/c" the dot
  // stands before the slash and so starts no extension.
  struct Case {
    std::string name, stem;
  } cases[] = {{"Kunden 2024.xlsx", "Kunden 2024"}, {"export.tar.gz", "export.tar"}, {"README", "README"},
               {".xlsx", ".xlsx"},                  {"  .csv", "  .csv"},           {"a.b/c", "a.b/c"}};
  for (const Case& c : cases) EXPECT_EQ(fileStem(c.name), c.stem) << c.name;
}

TEST_F(Imports, OnlyAnAdministratorMayImport) {
  // The header narrows this one call to a read claim; the same call without it succeeds below.
  Answer refused = Call("POST", "/v1/imports", "{}", {{"X-Nuv-Claims-View", "projects:read"}});
  EXPECT_EQ(refused.brief(), "403 this needs every domain at write");
  Answer admin = Call("POST", "/v1/imports", "{}");
  ASSERT_EQ(admin.status, 201) << admin.detail();
  // The fallback "?" differs from the expected empty string, so a title that is no string cannot
  // pass for an empty one.
  EXPECT_EQ(admin.body.Get("title").string_or("?"), "");
  EXPECT_EQ(admin.body.Get("state").string_or(""), "draft");
  EXPECT_TRUE(admin.body.Get("createdById").kind() == json::Kind::kNull);
  EXPECT_EQ(Scalar("SELECT count(*) FROM import_session WHERE created_by_id IS NULL"), "1");
}

TEST_F(Imports, TheFirstUploadNamesAnUntitledSession) {
  const std::string untitled = Create();
  Answer first = Upload(untitled, "Kunden 2024.xlsx", "PK-sheet");
  ASSERT_EQ(first.status, 201) << first.detail();
  // The title is the stem of "Kunden 2024.xlsx". The second upload would give "export.tar", but by
  // then the session has a title and keeps it.
  EXPECT_EQ(first.body.Get("title").string_or(""), "Kunden 2024");
  const json::Value& file = first.body.Get("files").At(0);
  EXPECT_EQ(file.Get("contentType").string_or(""), kXlsx);
  EXPECT_EQ(file.Get("sha256").string_or(""), blob::Sha256Hex("PK-sheet"));
  Answer second = Upload(untitled, "export.tar.gz", "tar");
  ASSERT_EQ(second.status, 201) << second.detail();
  EXPECT_EQ(second.body.Get("title").string_or(""), "Kunden 2024");
  EXPECT_EQ(second.body.Get("files").as_array()->size(), 2u);

  // Blanks around title and goal are trimmed on creation, and a title given by the caller is not
  // replaced by the first upload.
  const std::string titled = Create(R"({"title":" Adressen ","goal":"  Kunden "})");
  Answer kept = Upload(titled, "export.tar.gz", "tar");
  EXPECT_EQ(kept.body.Get("title").string_or(""), "Adressen");
  EXPECT_EQ(kept.body.Get("goal").string_or(""), "Kunden");

  // An update needs a title, also for a session that does not exist, and
  // always replaces the goal.
  EXPECT_EQ(Call("PUT", "/v1/imports/" + ids::New(), R"({"title":"  "})").brief(), "400 a title is required");
  // With a usable title the update gets as far as looking for the session.
  EXPECT_EQ(Call("PUT", "/v1/imports/" + ids::New(), R"({"title":"x"})").brief(), "404 import not found");
  Answer renamed = Call("PUT", "/v1/imports/" + titled, R"({"title":"Neu"})");
  ASSERT_EQ(renamed.status, 200) << renamed.detail();
  EXPECT_EQ(renamed.body.Get("goal").string_or("?"), "");
}

TEST_F(Imports, UploadLimits) {
  const std::string id = Create(R"({"title":"t"})");
  // The reader's refusals, through this operation.
  EXPECT_EQ(Upload(id, "big.csv", std::string((32 << 20) + 1, 'x')).brief(), "413 the file is larger than 32 MB");
  EXPECT_EQ(Upload(id, "empty.csv", "").brief(), "400 the file is empty");
  // Neither refusal left a row, which the count below relies on: 19 stored rows and one upload
  // must make exactly 20.
  EXPECT_EQ(Files(id), "0");

  for (int i = 0; i < 19; i++) StoredFile(id, 1);
  EXPECT_EQ(Upload(id, "20.csv", "twenty").status, 201);
  EXPECT_EQ(Upload(id, "21.csv", "twenty-one").brief(), "413 an import holds at most 20 files");
  EXPECT_EQ(Files(id), "20");

  const std::string full = Create(R"({"title":"t"})");
  // 128 MB is 134217728 bytes here, so this row leaves room for 728. An upload of 729 bytes is one
  // too many, while 728 fill the session exactly and are accepted.
  StoredFile(full, 134217000);
  Answer over = Upload(full, "over.csv", std::string(729, 'o'));
  EXPECT_EQ(over.brief(), "413 the files of one import are larger than 128 MB together");
  EXPECT_EQ(over.body.Get("code").string_or(""), "payload_too_large");
  EXPECT_EQ(Upload(full, "fits.csv", std::string(728, 'f')).status, 201);
  EXPECT_EQ(Files(full), "2");
}

TEST_F(Imports, OverlappingUploadsKeepTheFileLimit) {
  const std::string id = Create(R"({"title":"t"})");
  // One place is left, and both uploads below compete for it.
  for (int i = 0; i < 19; i++) StoredFile(id, 1);
  // Sized before the threads start, and each thread writes only its own element, so the vector
  // needs no lock. It is read after both joins.
  std::vector<int> status(2);
  std::vector<std::thread> uploads;
  for (int i = 0; i < 2; i++) {
    uploads.emplace_back([&, i] { status[i] = Upload(id, "f" + std::to_string(i) + ".csv", "c" + std::to_string(i)).status; });
  }
  for (auto& t : uploads) t.join();
  // Either upload may win, so the sum is compared instead of a fixed order: one 201 and one 413.
  EXPECT_EQ(status[0] + status[1], 201 + 413) << status[0] << " " << status[1];
  EXPECT_EQ(Files(id), "20");
}

TEST_F(Imports, StatesPastTheDraft) {
  const std::string id = Create(R"({"title":"t"})");
  Answer up = Upload(id, "a.csv", "kept content");
  ASSERT_EQ(up.status, 201);
  const std::string file = std::string(up.body.Get("files").At(0).Get("id").string_or(""));
  // The run is there so that deleting the session further down has a run to take along.
  Exec("INSERT INTO import_run (id, session_id, attempt, script, state, started_at, created_at, updated_at) VALUES ('" +
       ids::New() + "', '" + id + "', 1, 'log(1)', 'failed', now(), now(), now())");
  // The states are set by SQL, without the steps that normally lead to them. Changing the title,
  // adding a file and removing a file must all be refused in each.
  for (std::string state : {"preparing", "ready", "failed", "accepted", "discarded"}) {
    SCOPED_TRACE(state);
    Exec("UPDATE import_session SET state = '" + state + "' WHERE id = '" + id + "'");
    EXPECT_EQ(Call("PUT", "/v1/imports/" + id, R"({"title":"x"})").brief(), "409 this import has moved past its draft");
    EXPECT_EQ(Upload(id, "b.csv", "b").brief(), "409 this import has moved past its draft");
    EXPECT_EQ(Call("DELETE", "/v1/imports/" + id + "/files/" + file).brief(),
              "409 this import has moved past its draft");
  }
  Exec("UPDATE import_session SET state = 'accepted' WHERE id = '" + id + "'");
  EXPECT_EQ(Call("DELETE", "/v1/imports/" + id).brief(),
            "409 an accepted import stays as the record of what was imported");
  // Deleting follows a different rule from the other writes: "preparing" refuses edits but still
  // allows the whole import to be deleted.
  Exec("UPDATE import_session SET state = 'preparing' WHERE id = '" + id + "'");
  EXPECT_EQ(Call("DELETE", "/v1/imports/" + id).status, 204);
  EXPECT_EQ(Files(id), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM import_run"), "0");
  // The deletion takes the session's file and run rows, but the content stays, both as a blob row
  // and on disk under its hash.
  EXPECT_EQ(Scalar("SELECT count(*) FROM blob WHERE sha256 = '" + blob::Sha256Hex("kept content") + "'"), "1");
  EXPECT_TRUE(std::filesystem::exists(blob::Store(blobs_).PathOf(blob::Sha256Hex("kept content"))));
  EXPECT_EQ(Call("GET", "/v1/imports/" + id).brief(), "404 import not found");
}

TEST_F(Imports, DownloadsAndRemovesFiles) {
  const std::string id = Create(R"({"title":"t"})");
  // A second session that does exist, to show that a file id is found only under its own session.
  const std::string other = Create(R"({"title":"o"})");
  Answer up = Upload(id, "Bücher 2024.xlsx", "sheet bytes");
  ASSERT_EQ(up.status, 201) << up.detail();
  const std::string file = std::string(up.body.Get("files").At(0).Get("id").string_or(""));

  http::Response got = Raw("GET", "/v1/imports/" + id + "/files/" + file);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "sheet bytes");
  EXPECT_EQ(got.headers.Get("Content-Type"), "application/octet-stream");
  // The name itself for browsers, its ASCII form for clients that read only the plain one (curl -J).
  EXPECT_EQ(got.headers.Get("Content-Disposition"),
            "attachment; filename=\"Buecher 2024.xlsx\"; filename*=UTF-8''B%C3%BCcher%202024.xlsx");

  EXPECT_EQ(Call("GET", "/v1/imports/" + other + "/files/" + file).brief(), "404 file not found");
  EXPECT_EQ(Call("GET", "/v1/imports/" + ids::New() + "/files/" + file).brief(), "404 file not found");
  EXPECT_EQ(Call("DELETE", "/v1/imports/" + other + "/files/" + file).brief(), "404 file not found");
  // Takes the content away while the row stays, so the answer differs from that for an unknown
  // file. The row can still be deleted afterwards.
  std::filesystem::remove(blob::Store(blobs_).PathOf(blob::Sha256Hex("sheet bytes")));
  EXPECT_EQ(Call("GET", "/v1/imports/" + id + "/files/" + file).brief(), "404 the stored file is gone");

  EXPECT_EQ(Call("DELETE", "/v1/imports/" + id + "/files/" + file).status, 204);
  EXPECT_EQ(Files(id), "0");
}

TEST_F(Imports, TheTrialShowsOnlyWhileItLives) {
  const std::string id = Create(R"({"title":"t"})");
  // The expiry is an SQL expression, so the database clock sets it relative to the moment of the
  // update.
  struct Case {
    std::string expires;
    bool shown;
  } cases[] = {{"now() + interval '1 hour'", true}, {"now() - interval '1 second'", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires);
    Exec("UPDATE import_session SET trial_tenant_id = '" + ids::New() +
         "', trial_url = 'https://copy.example.test', trial_expires_at = " + c.expires + " WHERE id = '" + id + "'");
    // Reading must not write, not even when the trial has expired; the time stamp is compared
    // again after the call.
    const std::string before = Scalar("SELECT updated_at FROM import_session WHERE id = '" + id + "'");
    Answer a = Call("GET", "/v1/imports/" + id);
    ASSERT_EQ(a.status, 200);
    const json::Value& trial = a.body.Get("trial");
    EXPECT_EQ(trial.kind() == json::Kind::kObject, c.shown);
    if (c.shown) {
      EXPECT_EQ(trial.Get("url").string_or(""), "https://copy.example.test");
    }
    // The tenant behind the trial is stored in the row but must not appear in the answer.
    EXPECT_EQ(trial.Find("tenantId"), nullptr);
    EXPECT_EQ(Scalar("SELECT updated_at FROM import_session WHERE id = '" + id + "'"), before);
  }
}

TEST_F(Imports, ListBoundsItsPage) {
  Create(R"({"title":"a"})");
  Create(R"({"title":"b"})");
  // Offset 1 skips the newer "b", while the total still counts both sessions.
  Answer a = Call("GET", "/v1/imports?limit=1&offset=1");
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body.Get("total").as_int64(), 2);
  EXPECT_EQ(a.body.Get("limit").as_int64(), 1);
  EXPECT_EQ(a.body.Get("offset").as_int64(), 1);
  EXPECT_EQ(a.body.Get("items").At(0).Get("title").string_or(""), "a");  // newest first

  // The contract refuses such values before the operation; the operation
  // bounds them all the same.
  API api(*server_);
  // A missing, zero or negative limit becomes 50 and 501 is cut to 500; a missing or negative
  // offset becomes 0.
  struct Case {
    std::optional<int64_t> limit, offset;
    int64_t want_limit, want_offset;
  } cases[] = {{std::nullopt, std::nullopt, 50, 0}, {0, -3, 50, 0}, {501, 1, 500, 1}, {-1, 0, 50, 0}};
  for (const Case& c : cases) {
    apigen::ListImportsRequestObject req;
    req.Params.Limit = c.limit;
    req.Params.Offset = c.offset;
    apigen::Reply r = api.ListImports(Context::Background(), req);
    // The cast gives null for any other kind of reply, so an error answer stops the test here.
    auto* list = dynamic_cast<apigen::ListImports200JSONResponse*>(r.response());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Body.Limit, c.want_limit);
    EXPECT_EQ(list->Body.Offset, c.want_offset);
  }
}

TEST_F(Imports, WritesOnACopyAndOnAFrozenInstance) {
  // Created before the server is rebuilt as a copy, so that there is something to read there.
  const std::string id = Create(R"({"title":"t"})");
  processconfig::Config copy = conf::Defaults<processconfig::Config>();
  copy.server.copy = true;
  Build(copy);
  EXPECT_EQ(Call("POST", "/v1/imports", "{}").brief(),
            "403 this is a throwaway copy; an import belongs in the workspace it is for");
  EXPECT_EQ(Call("POST", "/v1/imports", "{}").code(), "import_on_copy");
  EXPECT_EQ(Call("GET", "/v1/imports/" + id).status, 200);

  processconfig::Config frozen = conf::Defaults<processconfig::Config>();
  frozen.server.read_only = true;
  // The blanks are deliberate: the reason must still count as "import" and let import writes
  // through although the instance is read-only.
  frozen.server.read_only_reason = " import ";
  Build(frozen);
  EXPECT_EQ(Call("POST", "/v1/imports", "{}").status, 201);
  EXPECT_EQ(Upload(id, "a.csv", "a").status, 201);
  EXPECT_EQ(Call("PUT", "/v1/imports/" + id, R"({"title":"x"})").status, 200);
}

}  // namespace
}  // namespace daze::imports

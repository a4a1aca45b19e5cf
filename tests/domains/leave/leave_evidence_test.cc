// Leave evidence files over the whole API chain, on a migrated database and
// a temporary blob store: the upload's multipart reading, limits and
// refusals, content addressing and the blob row, the download's access rule,
// its lookup in the stored profile, its headers and a vanished object; and
// the upload routines on their own.
#include <filesystem>
#include <fstream>

#include "../../frame/api.h"
#include "../../frame/logs.h"
#include "base/ids/ids.h"
#include "data/blob/blob.h"
#include "domains/leave/leave.h"
#include "domains/leave/leave_profile.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/uploads.h"

namespace daze::frame::test {
namespace {

using namespace leave;  // the leave services under test

// Stands in both the form bodies and the Content-Type header that Upload sends, and the hand-built
// broken bodies of UploadRefusals begin with it too. The two must agree, or the reader finds no
// part in the body; no content uploaded here contains it.
constexpr std::string_view kEvidenceBoundary = "leaveBoundary3Qz";

std::string EvidenceForm(const std::vector<FormPart>& parts) { return MultipartBody(kEvidenceBoundary, parts); }
// The name goes between the quotes unescaped, so a name with a quote would change the header
// itself. NUL and non-UTF-8 bytes pass through unchanged, which the refusal cases depend on.
std::string FileForm(const std::string& name, const std::string& content) {
  return EvidenceForm({{R"(form-data; name="file"; filename=")" + name + "\"", content}});
}

// Employees and profiles are written straight through the server's database handle, while uploads
// and downloads take the HTTP route. A test can so set up what a profile points at without the
// profile's own endpoints.
class LeaveEvidenceAPI : public BlobAPITest {
 protected:
  // Neither the employee's existence nor the status is checked here: callers pass unknown and
  // deleted ids on purpose and judge the answer themselves.
  Answer Upload(const std::string& employee, const std::string& form) {
    return Parsed(Raw("POST", "/v1/employees/" + employee + "/leave-evidence", form,
                      {{"Content-Type", "multipart/form-data; boundary=" + std::string(kEvidenceBoundary)}}));
  }
  // Gives back the raw response, because a successful download is the file's bytes and headers and
  // not JSON. Callers that expect a problem wrap it in Parsed. The digest is put into the path as
  // given, so malformed ones can be tried.
  http::Response Download(const std::string& employee, const std::string& sha,
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Raw("GET", "/v1/employees/" + employee + "/leave-evidence/" + sha, "", std::move(headers));
  }

  // An employee written by the employee queries.
  std::string NewStaff() {
    const SysTime now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const Context ctx = Context::Background();
    // The person must be written first, since the employee row takes its id as ContactID.
    auto person = staffstore::UpsertStaffPerson(
        ctx, *server_->DB, {.ID = ids::New(), .LastName = "Gruber", .CreatedAt = now, .UpdatedAt = now});
    // A plain EXPECT, as gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns a string. After a failure the helper goes on with an empty id and may
    // return "".
    EXPECT_TRUE(person.ok()) << person.error().message();
    auto employee = staffstore::UpsertEmployee(
        ctx, *server_->DB, {.ID = ids::New(), .ContactID = person.value_or(""), .CreatedAt = now, .UpdatedAt = now});
    EXPECT_TRUE(employee.ok()) << employee.error().message();
    return employee.value_or("");
  }

  // Stores the profile (given as JSON) of the employee as a save does.
  void SaveProfile(const std::string& employee, const std::string& profile) {
    // Both store routines below take the optional; it is filled with an empty input first so that
    // Decode has an object to write into.
    std::optional<apigen::LeaveProfileInput> in;
    in.emplace();
    // Decode's result is false on success. A failed ASSERT leaves only this helper, not the
    // calling test, which runs on without the profile.
    ASSERT_FALSE(apigen::Decode(apigen::types::LeaveProfileInput, profile, &*in, apigen::DecodeMode::kStrict))
        << profile;
    const Context ctx = Context::Background();
    // Check and replacement share one transaction. The check of the referenced blobs comes first,
    // and its error returns before the profile is touched, so files must be uploaded before a
    // profile that names them is saved.
    Error err = server_->withTx(ctx, [&](const dbx::Handle& q, searchindex::Indexer&) -> Error {
      if (Error err = checkLeaveEvidenceBlobs(ctx, q, in)) return err;
      return replaceLeaveProfile(ctx, q.db(), employee, in, std::chrono::system_clock::now());
    });
    ASSERT_FALSE(err) << err.message();
  }

  // For queries that give one number: std::stoi throws on text without leading digits, such as an
  // empty result.
  int Count(const std::string& sql) { return std::stoi(Scalar(sql)); }
};

// The JSON of an evidence reference. Name and digest are not escaped, so a quote or backslash in
// the name would break the profile text around it.
std::string Handle(const std::string& sha, const std::string& name) {
  return R"({"sha256":")" + sha + R"(","filename":")" + name + R"("})";
}

TEST_F(LeaveEvidenceAPI, UploadStoresTheFileByItsContent) {
  const std::string employee = NewStaff();
  std::string logged;
  Answer first;
  {
    // Captures only within this block, so the lines of the later uploads in this test cannot
    // satisfy the checks on the first one.
    LoggedLines logs;
    // The directories in the name and the upper-case extension are deliberate: the answer keeps
    // just "Befund.PDF", and the type is still application/pdf.
    first = Upload(employee, FileForm("scans/2024/Befund.PDF", "%PDF-1.7 evidence"));
    for (const std::string& line : logs.lines) {
      if (line.find("leave evidence uploaded") != std::string::npos) logged += line;
    }
  }
  ASSERT_EQ(first.status, 201) << first.brief();
  const std::string sha = blob::Sha256Hex("%PDF-1.7 evidence");
  EXPECT_EQ(first.body.Get("sha256").string_or(""), sha);
  EXPECT_EQ(first.body.Get("filename").string_or(""), "Befund.PDF");
  EXPECT_EQ(first.body.Get("contentType").string_or(""), "application/pdf");
  // Reads the object from disk, because no profile refers to it yet and a download would answer
  // 404.
  std::ifstream stored(blob::Store(blobs_).PathOf(sha), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "%PDF-1.7 evidence");
  // "%PDF-1.7 evidence" is 17 bytes: 8 for "%PDF-1.7", the space, and 8 for "evidence".
  EXPECT_NE(logged.find("bytes=17"), std::string::npos) << logged;
  EXPECT_NE(logged.find("employee=" + employee), std::string::npos) << logged;
  EXPECT_NE(logged.find("actor.subject=auth-off"), std::string::npos) << logged;

  // The same content under another name: one object and the first row's
  // media type, the answer with its own name and type.
  Answer again = Upload(employee, FileForm("notiz", "%PDF-1.7 evidence"));
  ASSERT_EQ(again.status, 201) << again.brief();
  EXPECT_EQ(again.body.Get("sha256").string_or(""), sha);
  EXPECT_EQ(again.body.Get("filename").string_or(""), "notiz");
  EXPECT_EQ(again.body.Get("contentType").string_or(""), "application/octet-stream");
  // The aggregates put everything into one value: a second row for the digest would turn the
  // leading 1 into 2, and a type overwritten by the later upload would show as
  // application/octet-stream.
  EXPECT_EQ(Scalar("SELECT count(*) || ' ' || min(content_type) || ' ' || min(size_bytes) FROM blob WHERE sha256 = '" +
                   sha + "'"),
            "1 application/pdf 17");

  // Fields before the file are skipped; what comes after it is not read.
  Answer fielded = Upload(employee, EvidenceForm({{R"(form-data; name="note")", "first"},
                                          {R"(form-data; name="file"; filename="a.txt")", "text"},
                                          {R"(form-data; name="file"; filename="b.png")", "other"}}));
  ASSERT_EQ(fielded.status, 201) << fielded.brief();
  EXPECT_EQ(fielded.body.Get("filename").string_or(""), "a.txt");
  EXPECT_EQ(fielded.body.Get("sha256").string_or(""), blob::Sha256Hex("text"));
  // The digest of the second "file" part has no row, which shows that the first such part ends the
  // reading.
  EXPECT_EQ(Count("SELECT count(*) FROM blob WHERE sha256 = '" + blob::Sha256Hex("other") + "'"), 0);

  // A lost row is written again by the next upload of the content.
  Exec("DELETE FROM blob WHERE sha256 = '" + sha + "'");
  // Only the row was deleted, the object is still in the store. The new row takes its type from
  // this upload's name, so image/jpeg replaces the earlier application/pdf.
  ASSERT_EQ(Upload(employee, FileForm("x.jpeg", "%PDF-1.7 evidence")).status, 201);
  EXPECT_EQ(Scalar("SELECT content_type FROM blob WHERE sha256 = '" + sha + "'"), "image/jpeg");
}

TEST_F(LeaveEvidenceAPI, UploadRefusals) {
  const std::string employee = NewStaff();
  // 32 << 20 is 33,554,432 bytes. The limit applies to the file's content and not to the request:
  // the "at the limit" form is longer than that by its boundaries and part header and is still
  // accepted, while one more content byte gives 413.
  const int64_t limit = int64_t{32} << 20;
  const std::string at_limit(static_cast<size_t>(limit), 'x');
  struct Case {
    std::string name;
    std::string employee;
    std::string form;
    std::string want;
  } cases[] = {
      {"at the limit", employee, FileForm("big.bin", at_limit), "201"},
      {"beyond", employee, FileForm("big.bin", at_limit + "y"), "413 the file is larger than 32 MB"},
      {"empty", employee, FileForm("a.pdf", ""), "400 the file is empty"},
      {"no parts", employee, EvidenceForm({}), "400 multipart body has no \"file\" part"},
      {"other field", employee, EvidenceForm({{R"(form-data; name="note")", "hello"}}),
       "400 multipart body has no \"file\" part"},
      {"attachment", employee, EvidenceForm({{R"(attachment; name="file"; filename="a")", "x"}}),
       "400 multipart body has no \"file\" part"},
      {"no filename", employee, EvidenceForm({{R"(form-data; name="file")", "x"}}), "400 the file part carries no filename"},
      {"dot", employee, FileForm(".", "x"), "400 the file part carries no filename"},
      {"slash", employee, FileForm("/", "x"), "400 the file part carries no filename"},
      {"directory", employee, FileForm("scans/", "x"), "400 the file part carries no filename"},
      // Size and emptiness are judged before the name.
      {"empty without name", employee, EvidenceForm({{R"(form-data; name="file")", ""}}), "400 the file is empty"},
      {"broken framing", employee,
       "--" + std::string(kEvidenceBoundary) + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nab",
       "400 reading part \"file\": "},
      {"broken header", employee, "--" + std::string(kEvidenceBoundary) + "\r\nno colon here\r\n\r\nab",
       "400 reading multipart body: "},
      {"no employee", ids::New(), FileForm("a.pdf", "x"), "404 employee not found"},
      // A file name is text: a NUL character or bytes that are not UTF-8 are refused naming the part.
      {"NUL in the file name", employee, FileForm(std::string("Befund\0.pdf", 11), "x"),
       "400 reading multipart body: multipart: part \"file\": file name: text cannot hold a NUL character"},
      {"Latin-1 file name", employee, FileForm("Best\xE4tigung.pdf", "x"),
       "400 reading multipart body: multipart: part \"file\": file name: text must be valid UTF-8"},
      {"NUL in a skipped part's name", employee,
       EvidenceForm({{std::string("form-data; name=\"no\0te\"", 23), "x"},
                     {R"(form-data; name="file"; filename="a.pdf")", "x"}}),
       "400 reading multipart body: multipart: part name \"no\\x00te\": text cannot hold a NUL character"},
  };
  // `want` is compared as a prefix, so "201" is enough for the accepted upload and the two framing
  // cases leave the reader's closing words open. The names with a NUL are built with explicit
  // lengths, 11 and 23, because a string made from the bare literal would end at the NUL.
  for (const Case& c : cases) {
    Answer a = Upload(c.employee, c.form);
    EXPECT_EQ(a.brief().substr(0, c.want.size()), c.want) << c.name << ": " << a.brief();
  }
  // The one accepted case: its row must record the full 33,554,432 bytes, not a shortened file.
  const std::string big = blob::Sha256Hex(at_limit);
  EXPECT_EQ(Scalar("SELECT size_bytes FROM blob WHERE sha256 = '" + big + "'"), std::to_string(limit));
  // Nothing is stored of a refused upload.
  EXPECT_EQ(Count("SELECT count(*) FROM blob"), 1);
  // Adds one for a regular file and nothing for a directory. The single object belongs to the
  // upload at the limit; a file left in the store by any refused case would raise the count.
  size_t objects = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(blobs_)) objects += e.is_regular_file();
  EXPECT_EQ(objects, 1u);

  // A deleted employee is not found; a body that is no form never reaches
  // the operation.
  Exec("UPDATE employee SET deleted_at = now() WHERE id = '" + employee + "'");
  // The row is still there with deleted_at set, so the lookup has to exclude it for this 404.
  EXPECT_EQ(Upload(employee, FileForm("a.pdf", "x")).brief(), "404 employee not found");
  // Uses a fresh, existing employee, so the 400 comes from the media type and not from the
  // employee deleted above.
  Answer plain = Parsed(Raw("POST", "/v1/employees/" + NewStaff() + "/leave-evidence", "x",
                            {{"Content-Type", "text/plain"}}));
  EXPECT_EQ(plain.status, 400) << plain.brief();
}

// Five files are uploaded for one employee, but the profiles decide who may fetch which: a
// reference in an absence or a notice opens a file, while having uploaded it does not.
TEST_F(LeaveEvidenceAPI, DownloadServesOnlyWhatTheProfilePointsAt) {
  const std::string self = NewStaff(), colleague = NewStaff(), bare = NewStaff();
  auto upload = [&](const std::string& name, const std::string& content) {
    Answer a = Upload(self, FileForm(name, content));
    EXPECT_EQ(a.status, 201) << a.brief();
    return std::string(a.body.Get("sha256").string_or(""));
  };
  // All uploads go through `self`, even `theirs`, which only the colleague's profile will name.
  // `loose` is never referenced, and the contents differ so that the digests do too.
  const std::string report = upload("befund.pdf", "report"), receipt = upload("r.pdf", "receipt"),
                    shared = upload("s.pdf", "shared"), loose = upload("l.pdf", "loose"),
                    theirs = upload("t.pdf", "theirs");
  // The first absence has no evidence, so the lookup must pass over it to reach the next. `shared`
  // is named by an absence and a notice under different names, and `receipt` by a notice alone.
  SaveProfile(self, R"({"country":"at","absences":[
      {"startsOn":"2024-01-02","reason":"illness"},
      {"startsOn":"2024-03-01","reason":"illness","evidenceFile":)" + Handle(report, "befund.pdf") + R"(},
      {"startsOn":"2024-05-01","reason":"accident","evidenceFile":)" + Handle(shared, "Befund Mai.pdf") + R"(}],
    "notices":[
      {"leaveYearStartsOn":"2024-01-01","notifiedOn":"2024-10-01","deliveryEvidenceFile":)" +
                        Handle(shared, "Rueckschein.pdf") + R"(},
      {"leaveYearStartsOn":"2023-01-01","notifiedOn":"2023-10-01","deliveryEvidenceFile":)" +
                        Handle(receipt, "Bef\u00fcnd.pdf") + R"(}]})");
  SaveProfile(colleague, R"({"country":"at","absences":[
      {"startsOn":"2024-01-02","reason":"illness","evidenceFile":)" + Handle(theirs, "t.pdf") + "}]}");

  struct Case {
    std::string name;
    std::string employee, sha;
    std::string disposition;  // or the problem
  } cases[] = {
      {"absence", self, report, "attachment; filename=\"befund.pdf\"; filename*=UTF-8''befund.pdf"},
      // The absence's name wins over the notice's.
      {"shared", self, shared, "attachment; filename=\"Befund Mai.pdf\"; filename*=UTF-8''Befund%20Mai.pdf"},
      // The name itself in the extended form, its ASCII form for clients that read only the plain one.
      {"notice", self, receipt, "attachment; filename=\"Befuend.pdf\"; filename*=UTF-8''Bef%C3%BCnd.pdf"},
      {"stored but unreferenced", self, loose, "404 no evidence with this digest is attached to this person"},
      {"another person's", self, theirs, "404 no evidence with this digest is attached to this person"},
      {"no profile", bare, report, "404 no evidence with this digest is attached to this person"},
      {"no employee", ids::New(), report, "404 no evidence with this digest is attached to this person"},
  };
  // Holds just the digests that some case expects to be served; at() would throw for another one.
  const std::map<std::string, std::string> content = {{report, "report"}, {shared, "shared"}, {receipt, "receipt"}};
  for (const Case& c : cases) {
    http::Response res = Download(c.employee, c.sha);
    if (c.disposition.starts_with("attachment")) {
      ASSERT_EQ(res.status, 200) << c.name << ": " << res.body;
      // The files were uploaded as .pdf, yet the download does not announce the stored type: it is
      // application/octet-stream together with an attachment disposition.
      EXPECT_EQ(res.headers.Get("Content-Type"), "application/octet-stream") << c.name;
      EXPECT_EQ(res.headers.Get("Content-Disposition"), c.disposition) << c.name;
      EXPECT_EQ(res.headers.Get("Content-Length"), std::to_string(content.at(c.sha).size())) << c.name;
      EXPECT_EQ(res.body, content.at(c.sha)) << c.name;
    } else {
      EXPECT_EQ(Parsed(res).brief(), c.disposition) << c.name;
    }
  }

  // Without people:read only the own profile's files are served.
  actor = self;
  // The header narrows the request to time:read, so the rule for the own profile decides.
  const std::vector<std::pair<std::string, std::string>> own_only = {{"X-Nuv-Claims-View", "time:read"}};
  EXPECT_EQ(Download(self, report, own_only).status, 200);
  // The colleague's file exists and is referenced, so the refusal is a 403 by the access rule and
  // not the lookup's 404.
  EXPECT_EQ(Parsed(Download(colleague, theirs, own_only)).brief(),
            "403 employees may only read the evidence on their own leave profile");
  // Same actor and file, now with people:read: the view alone makes the difference.
  EXPECT_EQ(Download(colleague, theirs, {{"X-Nuv-Claims-View", "people:read"}}).status, 200);

  // An object gone from the store.
  std::filesystem::remove(blob::Store(blobs_).PathOf(report));
  EXPECT_EQ(Parsed(Download(self, report)).brief(), "404 the stored file is gone");
  // The path's digest must have the contract's form.
  EXPECT_EQ(Download(self, "../../etc/passwd").status, 400);
  // The right length but upper case. A well-formed unknown digest would get 404, so the 400 shows
  // that the form is refused before any lookup.
  EXPECT_EQ(Download(self, std::string(64, 'A')).status, 400);
}

TEST_F(LeaveEvidenceAPI, OperationsRefuseIdsThatAreNoUUID) {
  // The operations are called directly, past the HTTP layer, to test their own check of the id.
  // The admin principal keeps the access rule from refusing first.
  const Context ctx = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
  apigen::UploadLeaveEvidenceRequestObject up;
  up.Id = "Gruber";
  apigen::DownloadLeaveEvidenceRequestObject down;
  // A real UUID behind a space: the id must not be trimmed into a valid one. The digest below is
  // well formed, so that the id is the only thing to refuse.
  down.Id = " " + ids::New();
  down.Sha256 = std::string(64, 'a');
  leave::API api(*server_, {.Vacation = server_->Vacation.get()});
  std::vector<apigen::Reply> replies;
  replies.push_back(api.UploadLeaveEvidence(ctx, up));
  replies.push_back(api.DownloadLeaveEvidence(ctx, down));
  for (const apigen::Reply& r : replies) {
    auto* p = dynamic_cast<apigen::ProblemResponse*>(r.response());
    // The cast gives null for any other kind of response; the ASSERT stops before the pointer is
    // used.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::to_string(p->problem.status) + " " + p->problem.detail, "404 employee not found");
  }
}

TEST(UploadRoutines, MediaTypesByExtension) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"befund.pdf", "application/pdf"},
      {"BEFUND.PDF", "application/pdf"},
      {"scan.JpG", "image/jpeg"},
      {"scan.jpeg", "image/jpeg"},
      {"scan.tif", "image/tiff"},
      {"mail.eml", "message/rfc822"},
      {"table.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"notes.txt", "text/plain"},
      {"archive.tar.zip", "application/zip"},
      {"no-extension", "application/octet-stream"},
      {"unknown.xyz", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {".pdf", "application/pdf"},
      // The extension is not looked for before the last "/".
      {"dir.pdf/readme", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  // The cases fix these rules: case is ignored, the last extension counts ("archive.tar.zip" is a
  // zip), a name that is only an extension has that type, and whatever is missing or unknown falls
  // back to application/octet-stream.
  for (const Case& c : cases) EXPECT_EQ(importContentType(c.name), c.want) << c.name;
}

// The path is copied out of the block because the file object is gone by the time its absence on
// disk is checked.
TEST(UploadRoutines, SpooledFileGoesWithItsLastHolder) {
  std::string path;
  {
    auto file = spooledFile::Create();
    ASSERT_TRUE(file.ok()) << file.error().message();
    path = (*file)->path();
    ASSERT_FALSE((*file)->Write("abc"));
    // Finish comes before the size is read, so that all 3 bytes written can be expected on disk.
    ASSERT_FALSE((*file)->Finish());
    EXPECT_EQ(std::filesystem::file_size(path), 3u);
  }
  // `file` was the only holder and ended with the block, which must have removed the file without
  // an explicit call.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace daze::frame::test

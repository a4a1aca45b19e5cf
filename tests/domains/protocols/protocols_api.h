// Protocols over HTTP on the real chain: a project with the protocol
// module on, a series, and the bodies of protocol saves as the editor sends
// them; issued protocols with a blob store of their own, their PDFs read
// back with poppler.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"
#include "data/blob/blob.h"
#include "domains/documents/docbase/writes.h"
#include "testlib/typsttest.h"

namespace daze::frame::test {

inline std::string Str(const json::Value& v) { return std::string(v.string_or("<null>")); }

inline json::Value Obj(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}


class ProtocolsAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    staff = NewEmployee("Huber");
    actor = staff;
    Answer on = Call("PUT", "/v1/org/config", R"({"capabilities":{"projects":true,"protocol":true,"participants":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
    project = NewProject("Schule");
    series = NewSeries(project);
  }

  std::string NewSeries(const std::string& of, const std::string& category = "") {
    json::Value body = Obj(R"({"title":"Baubesprechung","defaultRecipients":[]})");
    body.Set("projectId", of);
    if (!category.empty()) body.Set("categoryId", category);
    Answer a = Call("POST", "/v1/protocol-series", Text(body));
    EXPECT_EQ(a.status, 201) << a.detail();
    return Str(a.body.Get("id"));
  }
  std::string NewCompany(const std::string& name) {
    Answer a = Call("POST", "/v1/companies", R"({"addressee":{"name":")" + name + R"("}})");
    EXPECT_EQ(a.status, 201) << a.detail();
    return Str(a.body.Get("id"));
  }
  std::string NewAudience(const std::string& of, const std::string& code) {
    const std::string id = ids::New();
    Exec("INSERT INTO protocol_audience (id, project_id, kind, code, name, created_at, updated_at) VALUES ('" + id +
         "', '" + of + "', 'custom', '" + code + "', '" + code + "', now(), now())");
    return id;
  }
  // A category of protocol series with the code as stored.
  std::string NewCategory(const std::string& code) {
    const std::string id = "protocol_category:" + ids::New();
    Exec("INSERT INTO lookup_value (id, group_code, code, name, sort_order) VALUES ('" + id +
         "', 'protocol_category', '" + code + "', 'Kategorie', 50)");
    return id;
  }

  // A protocol body of the series; `extra` members replace the defaults.
  json::Value Input(const std::string& of_series, std::string_view extra = "{}") {
    json::Value body =
        Obj(R"({"language":"de","issueDate":"2025-05-01","subject":"Baubesprechung","recipients":[]})");
    body.Set("seriesId", of_series);
    const json::Value over = Obj(extra);
    if (const json::Object* members = over.as_object()) {
      for (const json::Member& m : *members) body.Set(m.key, m.value);
    }
    return body;
  }
  // The agenda items of a body completed as the editor sends them back: the
  // whole record, every member the test leaves out null or empty.
  static json::Value Completed(json::Value body) {
    json::Value* items = body.Find("items");
    if (items == nullptr || !items->is_array()) return body;
    static const char* kItem[] = {"itemNo", "rank", "title", "completedOn", "audienceId", "block",
                                  "entryId", "entryAudienceId", "dueDate"};
    static const char* kResponsible[] = {"employeeId", "companyId", "contactId", "dueDate",
                                         "employeePhoto", "companyPhoto", "contactPhoto"};
    for (json::Value& item : *items->as_array()) {
      for (const char* k : kItem) {
        if (!item.Contains(k)) item.Set(k, nullptr);
      }
      if (!item.Contains("id")) item.Set("id", "");
      if (!item.Contains("status")) item.Set("status", "open");
      if (!item.Contains("entries")) item.Set("entries", json::Value::EmptyArray());
      if (!item.Contains("responsibles")) item.Set("responsibles", json::Value::EmptyArray());
      for (json::Value& r : *item.Find("responsibles")->as_array()) {
        for (const char* k : kResponsible) {
          if (!r.Contains(k)) r.Set(k, nullptr);
        }
        if (!r.Contains("allPartners")) r.Set("allPartners", false);
        if (!r.Contains("sortOrder")) r.Set("sortOrder", 0);
        if (!r.Contains("id")) r.Set("id", ids::New());
      }
    }
    return body;
  }
  Answer Create(const json::Value& body) { return Call("POST", "/v1/protocols", Text(Completed(body))); }
  Answer Update(const std::string& id, const json::Value& body) {
    return Call("PUT", "/v1/protocols/" + id, Text(Completed(body)));
  }
  Answer Get(const std::string& id) { return Call("GET", "/v1/protocols/" + id); }
  std::string Created(const json::Value& body) {
    Answer a = Create(body);
    EXPECT_EQ(a.status, 201) << a.detail();
    return Str(a.body.Get("id"));
  }
  // The agenda item of the answer with the id.
  static json::Value ItemOf(const Answer& a, const std::string& item) {
    const json::Value& items = a.body.Get("items");
    for (size_t i = 0; i < items.size(); i++) {
      if (Str(items.At(i).Get("id")) == item) return items.At(i);
    }
    ADD_FAILURE() << "no item " << item;
    return {};
  }

  std::string staff, project, series;
};

// Protocols of the fixture's series issued through the API, with a blob
// store of their own; the document module is on for invoice documents.
class IssueAPI : public ProtocolsAPI {
 protected:
  void SetUp() override {
    ProtocolsAPI::SetUp();
    if (HasFatalFailure()) return;
    UseTemporaryBlobs();
    if (HasFatalFailure()) return;
    Answer on = Call("PUT", "/v1/org/config",
                     R"({"capabilities":{"projects":true,"protocol":true,"participants":true,"companies":true,)"
                     R"("documents":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
  }

  std::string DocOf(const std::string& protocol) {
    return Scalar("SELECT document_id FROM protocol WHERE id = '" + protocol + "'");
  }
  Answer Issue(const std::string& id) { return Call("POST", "/v1/protocols/" + id + "/issue"); }
  Answer Correct(const std::string& id, const std::string& reason) {
    json::Value body = json::Value::EmptyObject();
    body.Set("reason", reason);
    return Call("POST", "/v1/protocols/" + id + "/correct", Text(body));
  }
  // A protocol of the series issued; its document id.
  std::string Issued(std::string_view extra = "{}") {
    const std::string id = Created(Input(series, extra));
    EXPECT_EQ(Issue(id).status, 200);
    return DocOf(id);
  }
  http::Response Pdf(const std::string& doc, const std::string& query = "") {
    return Raw("GET", "/v1/documents/" + doc + "/pdf" + query);
  }
  // The PDF of a request that must succeed.
  std::string PdfOK(const std::string& doc, const std::string& query = "") {
    http::Response res = Pdf(doc, query);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/pdf");
    EXPECT_EQ(res.headers.Get("Content-Length"), std::to_string(res.body.size()));
    EXPECT_TRUE(res.headers.Get("Content-Disposition").starts_with("inline; filename=\""))
        << res.headers.Get("Content-Disposition");
    EXPECT_EQ(res.body.substr(0, 5), "%PDF-");
    return res.body;
  }

  std::string Poppler(std::vector<std::string> argv, const std::string& pdf) {
    typsttest::TempFolder dir;
    const std::string path = dir.path() + "/doc.pdf";
    typsttest::WriteFile(path, pdf);
    argv.push_back(path);
    if (argv[0] == "/usr/bin/pdftotext") argv.push_back("-");
    return typsttest::RunProgram(argv).out;
  }
  std::string PdfText(const std::string& pdf) { return Poppler({"/usr/bin/pdftotext", "-layout"}, pdf); }
  // The "CreationDate:" line of pdfinfo with ISO dates.
  std::string CreationDate(const std::string& pdf) {
    const std::string info = Poppler({"/usr/bin/pdfinfo", "-isodates"}, pdf);
    const size_t at = info.find("CreationDate:");
    return at == std::string::npos ? info : info.substr(at, info.find('\n', at) - at);
  }

  // A column of the document's newest rendering of the whole document.
  std::string Newest(const std::string& doc, const std::string& column) {
    return Scalar("SELECT coalesce(" + column + "::text, 'null') FROM rendered_document WHERE document_id = '" + doc +
                  "' AND variant_key = '' ORDER BY created_at DESC, id DESC LIMIT 1");
  }
  // The renderings of the whole document (audience variants aside).
  std::string Renderings(const std::string& doc) {
    return Scalar("SELECT count(*) FROM rendered_document WHERE document_id = '" + doc + "' AND variant_key = ''");
  }
  // Removes the stored files of every rendering of the document.
  void DropStoredPdfs(const std::string& doc) {
    const std::string shas = Scalar(
        "SELECT coalesce(string_agg(DISTINCT pdf_sha256, ','), '') FROM rendered_document WHERE document_id = '" +
        doc + "'");
    for (size_t at = 0; at < shas.size(); at += 65) {
      ASSERT_TRUE(std::filesystem::remove(blob::Store(blobs_).PathOf(shas.substr(at, 64)))) << shas;
    }
  }
};

inline std::string Today() { return docbase::FormatLocalDate(Now()); }

}  // namespace daze::frame::test

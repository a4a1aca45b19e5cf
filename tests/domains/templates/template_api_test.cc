// Render schemas, themes, templates, previews and template assignments over
// the API chain on a fresh database; previews printed by real typesetting
// workers (this binary in worker mode), their links read with pdfinfo.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <fstream>

#include "../../frame/api.h"
#include "testlib/proctest.h"

namespace daze::frame::test {
namespace {

// These tests send requests through the whole API chain and judge the answers by status, problem
// code and JSON members. The helpers fetch the built-in invoice template and the default theme
// from the API itself, so each test starts from a valid payload and changes one thing to provoke
// one refusal. Ids and update times from one answer feed the requests after it, so the order of
// calls within a test matters. PDF answers take a separate path: they are fetched raw and their
// links read by an outside program. The last test sends two requests at once and then asks the
// database which rows remain.
class TemplateAPI : public APITest {
 protected:
  // The built-in template of a kind as the render schema answers it.
  json::Value Builtin(const std::string& kind) {
    // EXPECT rather than ASSERT here: ASSERT leaves the function without a value, which does not
    // compile in one that returns something. The caller therefore goes on after a failure.
    Answer a = Call("GET", "/v1/render/schemas/" + kind);
    EXPECT_EQ(a.status, 200) << a.detail();
    return a.body.Get("builtinTemplate");
  }
  json::Value DefaultTheme() { return Call("GET", "/v1/themes/default").body.Get("theme"); }

  std::string NewTemplate(const std::string& name, json::Value tpl = {}) {
    // A null template stands for the built-in invoice one. The body below names the type invoice
    // in any case, so a template passed in must be an invoice template too.
    if (tpl.is_null()) tpl = Builtin("invoice");
    json::Value body = json::Object{{"docType", "invoice"}, {"name", name}, {"template", tpl}};
    Answer a = Call("POST", "/v1/templates", json::Encode(body).value());
    EXPECT_EQ(a.status, 201) << a.detail();
    // An answer without an id gives an empty string, so the test goes on with the failure already
    // recorded.
    return std::string(a.body.Get("id").string_or(""));
  }
  Answer Preview(json::Value body) { return Call("POST", "/v1/templates/preview", json::Encode(body).value()); }

  // The URLs of the PDF's links as pdfinfo lists them.
  static std::string Links(const std::string& pdf) {
    // mkstemp replaces the six X in place, which is why this is a writable array and not a pointer
    // to a literal. After the call it holds the real name that pdfinfo and remove need.
    char path[] = "/tmp/daze-preview-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    // A short write counts as a failure too, since pdfinfo would then read a truncated PDF.
    EXPECT_EQ(write(fd, pdf.data(), pdf.size()), static_cast<ssize_t>(pdf.size()));
    close(fd);
    // The output is returned as printed, with whatever pdfinfo puts around the URLs, so callers
    // search it for a part of a link instead of comparing it whole.
    std::string out = proctest::RunProgram({"/usr/bin/pdfinfo", "-url", path}).out;
    std::remove(path);
    return out;
  }
  // The raw answer of a request (PDF bodies).
  http::Response Raw(const std::string& method, const std::string& target, const std::string& body) {
    auto r = http::Request::Make(method, target);
    r->headers.Set("Content-Type", "application/json");
    r->body = http::Body(body);
    return Serve(*r);
  }
};

// Every field object below `fields`, depth first.
void Walk(const json::Value& fields, const std::function<void(const json::Value&)>& fn) {
  // A field without nested fields or columns gives an empty value here, so the loop does not run
  // and the recursion ends. Only these two members are followed: what lies under the elem of a
  // list is not visited.
  for (size_t i = 0; i < fields.size(); ++i) {
    fn(fields.At(i));
    Walk(fields.At(i).Get("fields"), fn);
    Walk(fields.At(i).Get("columns"), fn);
  }
}

TEST_F(TemplateAPI, RenderSchemasDescribeWhatTemplatesBind) {
  Answer list = Call("GET", "/v1/render/schemas");
  ASSERT_EQ(list.status, 200) << list.detail();
  const json::Value& items = list.body.Get("items");
  // ASSERT, because the lines below index both items. Their order is part of the expectation:
  // invoice first, then protocol.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.At(0).Get("kind").string_or(""), "invoice");
  EXPECT_EQ(items.At(0).Get("label").string_or(""), "Honorarnote");
  EXPECT_EQ(items.At(1).Get("kind").string_or(""), "protocol");
  EXPECT_EQ(items.At(1).Get("label").string_or(""), "Protokoll");
  // Compared as parsed JSON, so the order of the kinds, bases and modifiers counts but the layout
  // of the text does not.
  EXPECT_EQ(list.body.Get("formats"),
            json::Parse(R"([{"bases":["plain","symbol"],"kind":"money","modifiers":[]},)"
                        R"({"bases":["short","month","weekday"],"kind":"date","modifiers":[]},)"
                        R"({"bases":["hours","clock"],"kind":"duration","modifiers":["signed","blankZero"]},)"
                        R"({"bases":["mark"],"kind":"bool","modifiers":[]}])")
                .value());
  // The flags are collected over both schemas together: each shape has to turn up somewhere, not
  // in each schema.
  bool list_elem = false, record_fields = false, table_columns = false, required = false;
  for (size_t i = 0; i < items.size(); ++i) {
    Walk(items.At(i).Get("fields"), [&](const json::Value& f) {
      const std::string_view kind = f.Get("kind").string_or("");
      if (kind == "list" && f.Contains("elem")) list_elem = true;
      if (kind == "record" && f.Get("fields").size() > 0) record_fields = true;
      if (kind == "table" && f.Contains("columns")) table_columns = true;
      // A required field is recognised by the missing member. Where optional is present it must be
      // true, so a schema that wrote false would fail below.
      if (!f.Contains("optional")) required = true;
      if (f.Contains("optional")) {
        EXPECT_EQ(f.Get("optional"), json::Value(true));
      }
    });
  }
  EXPECT_TRUE(list_elem && record_fields && table_columns && required);

  Answer detail = Call("GET", "/v1/render/schemas/protocol");
  ASSERT_EQ(detail.status, 200) << detail.detail();
  EXPECT_EQ(detail.body.Get("sample").Get("t").string_or(""), "record");
  EXPECT_TRUE(detail.body.Get("builtinTemplate").is_object());
  EXPECT_EQ(detail.body.Get("label").string_or(""), "Protokoll");
  // worktime names a built-in theme but no render schema, and an unknown kind is answered with
  // 400, not with 404.
  EXPECT_EQ(Call("GET", "/v1/render/schemas/worktime").status, 400);
}

TEST_F(TemplateAPI, ThemesBuiltInAndStored) {
  Answer worktime = Call("GET", "/v1/themes/worktime");
  ASSERT_EQ(worktime.status, 200) << worktime.detail();
  EXPECT_EQ(worktime.body.Get("builtin"), json::Value(true));
  EXPECT_EQ(worktime.body.Get("name").string_or(""), "Arbeitszeit");
  EXPECT_TRUE(worktime.body.Get("audit").is_null());
  Answer missing = Call("GET", "/v1/themes/nope");
  EXPECT_EQ(missing.brief(), "404 resource not found");

  // This body is kept and only renamed for the later requests, so its theme stays valid and each
  // refusal can come only from the name or the address.
  json::Value body = json::Object{{"name", "Hausfarben"}, {"theme", DefaultTheme()}};
  Answer created = Call("POST", "/v1/themes", json::Encode(body).value());
  ASSERT_EQ(created.status, 201) << created.detail();
  EXPECT_EQ(created.body.Get("builtin"), json::Value(false));
  const std::string at(created.body.Get("audit").Get("createdAt").string_or(""));
  // Ten characters of date, the T, eight of time and the Z make 20; a fraction of a second would
  // make it longer.
  EXPECT_EQ(at.size(), 20u) << at;  // whole seconds: 2026-01-01T00:00:00Z
  EXPECT_TRUE(created.body.Get("audit").Get("updatedById").is_null());
  const std::string id(created.body.Get("id").string_or(""));
  EXPECT_EQ(Call("GET", "/v1/themes/" + id).body.Get("name").string_or(""), "Hausfarben");

  // A name of one blank counts as no name at all, so testing for an empty string alone would not
  // be enough.
  body.Set("name", " ");
  EXPECT_EQ(Call("POST", "/v1/themes", json::Encode(body).value()).brief(),
            "400 validation failed: name is required");
  // Fetched anew, so erasing the subject style leaves the theme inside body whole.
  json::Value plain = DefaultTheme();
  plain.Find("text")->Erase("subject");
  Answer invalid =
      Call("POST", "/v1/themes", json::Encode(json::Value(json::Object{{"name", "Ohne"}, {"theme", plain}})).value());
  // The name is valid here, so the refusal is about the theme's content. That gives 422 with a
  // list of problems, unlike the 400 for a bad name.
  EXPECT_EQ(invalid.status, 422) << invalid.detail();
  EXPECT_EQ(invalid.code(), "render_invalid");
  ASSERT_EQ(invalid.body.Get("problems").size(), 1u);
  EXPECT_EQ(invalid.body.Get("problems").At(0).Get("node").string_or(""), "theme");

  body.Set("name", "Standard neu");
  EXPECT_EQ(Call("PUT", "/v1/themes/default", json::Encode(body).value()).brief(),
            "400 validation failed: builtin theme \"default\" is read-only");

  // Two templates name the stored theme: it stays.
  for (const char* name : {"Eins", "Zwei"}) {
    // The template refers to the theme by its id. These references are what blocks the delete
    // below; the ids of the two templates are not needed.
    json::Value tpl = Builtin("invoice");
    tpl.Set("theme", id);
    NewTemplate(name, tpl);
  }
  EXPECT_EQ(Call("DELETE", "/v1/themes/" + id).brief(), "409 operation conflicts with current state");
  // An id that was never stored gives 404, which sets the 409 above apart: that theme exists and
  // is in use.
  EXPECT_EQ(Call("DELETE", "/v1/themes/" + ids::New()).brief(), "404 resource not found");
}

TEST_F(TemplateAPI, TemplatesDeletesAndPatches) {
  const std::string id = NewTemplate("Rechnung hell");
  Answer got = Call("GET", "/v1/templates/" + id);
  ASSERT_EQ(got.status, 200) << got.detail();
  EXPECT_TRUE(got.body.Get("template").is_object());
  EXPECT_TRUE(got.body.Get("deletedAt").is_null());

  // Patches: the checks before the store.
  const std::string version(got.body.Get("audit").Get("updatedAt").string_or(""));
  // A patch carries the updatedAt its sender last saw, and the store compares it with the current
  // one. The status is left to the callers, since most of them expect a refusal.
  auto patch = [&](const std::string& body, const std::string& expected) {
    return Call("PATCH", "/v1/templates/" + id, body,
                {{"Content-Type", "application/merge-patch+json"}, {"X-Nuv-Expected-Updated-At", expected}});
  };
  // Malformed patches are refused before the store (the contract's request
  // checks answer most of them first); nothing changes.
  const struct {
    // The first row fails for its version, which is no time. The next five send the current
    // version, so only the body can be at fault. The last has a good body and a well-formed but
    // outdated time, hence 409 instead of 400.
    std::string body, version;
    int status;
  } refused[] = {
      {R"({"name":"x"})", "gestern", 400},
      {"{}", version, 400},
      {R"({"docType":"protocol"})", version, 400},
      {R"({"name":null})", version, 400},
      {R"({"template":null})", version, 400},
      {R"({"template":"eine Vorlage"})", version, 400},
      {R"({"name":"x"})", "2020-01-01T00:00:00Z", 409},
  };
  for (const auto& r : refused) EXPECT_EQ(patch(r.body, r.version).status, r.status) << r.body;
  EXPECT_EQ(patch(R"({"name":"x"})", "2020-01-01T00:00:00Z").detail(), "operation conflicts with current state");
  // The old name shows that none of the refused patches wrote anything.
  EXPECT_EQ(Call("GET", "/v1/templates/" + id).body.Get("name").string_or(""), "Rechnung hell");

  Answer patched = patch(R"({"name":"Rechnung dunkel","template":{"theme":"default"}})", version);
  ASSERT_EQ(patched.status, 200) << patched.detail();
  EXPECT_EQ(patched.body.Get("name").string_or(""), "Rechnung dunkel");
  EXPECT_EQ(patched.body.Get("template").Get("theme").string_or(""), "default");
  const std::string next(patched.body.Get("audit").Get("updatedAt").string_or(""));
  // Each patch has to move updatedAt, even right after the previous write. If it stayed the same,
  // a sender with the old value would not be noticed and could overwrite this change.
  EXPECT_NE(next, version);
  EXPECT_EQ(patch(R"({"name":"Zweimal"})", next).status, 200);

  // A template an assignment names stays; a deleted one is gone.
  Answer assigned = Call("POST", "/v1/template-assignments",
                         R"({"docType":"invoice","templateId":")" + id + R"("})");
  // ASSERT, because the refusal checked next depends on this assignment being there.
  ASSERT_EQ(assigned.status, 201) << assigned.detail();
  EXPECT_EQ(Call("DELETE", "/v1/templates/" + id).brief(),
            "409 template is referenced by an assignment, a meeting series or a group");
  // No assignment names this template, so it can be deleted. A second delete finds nothing and
  // answers 404 instead of repeating the 204.
  const std::string loose = NewTemplate("Lose");
  EXPECT_EQ(Call("DELETE", "/v1/templates/" + loose).status, 204);
  EXPECT_EQ(Call("GET", "/v1/templates/" + loose).brief(), "404 resource not found");
  EXPECT_EQ(Call("DELETE", "/v1/templates/" + loose).brief(), "404 template not found");

  // The first template is still live and still an invoice, so the zero comes from the search word:
  // dunk matched its former name "Rechnung dunkel" but not the current one.
  Answer list = Call("GET", "/v1/templates?docType=invoice&q=dunk");
  ASSERT_EQ(list.status, 200) << list.detail();
  EXPECT_EQ(list.body.Get("total"), json::Value(0));  // renamed to "Zweimal"
}

TEST_F(TemplateAPI, AssignmentsAndScopes) {
  const std::string id = NewTemplate("Standard");
  // No company is named, so the assignment holds for the type as a whole and companyId is null.
  // Sending the same body again hits the same type and scope, which may be taken only once.
  const std::string body = R"({"docType":"invoice","templateId":")" + id + R"("})";
  Answer first = Call("POST", "/v1/template-assignments", body);
  ASSERT_EQ(first.status, 201) << first.detail();
  EXPECT_TRUE(first.body.Get("companyId").is_null());
  EXPECT_EQ(Call("POST", "/v1/template-assignments", body).brief(),
            "409 a template is already assigned for this document type and scope");
  Answer list = Call("GET", "/v1/template-assignments");
  // One, not two: the refused duplicate left no row.
  EXPECT_EQ(list.body.Get("total"), json::Value(1));
  const std::string assignment(first.body.Get("id").string_or(""));
  EXPECT_EQ(Call("DELETE", "/v1/template-assignments/" + assignment).status, 204);
  EXPECT_EQ(Call("DELETE", "/v1/template-assignments/" + assignment).status, 404);

  Answer scopes = Call("GET", "/v1/template-assignment-scopes");
  ASSERT_EQ(scopes.status, 200) << scopes.detail();
  // Only protocol offers scopes, none is listed for invoice. ASSERT guards the access to the first
  // item.
  ASSERT_EQ(scopes.body.Get("items").size(), 1u);
  const json::Value& protocols = scopes.body.Get("items").At(0);
  EXPECT_EQ(protocols.Get("docType").string_or(""), "protocol");
  EXPECT_EQ(protocols.Get("groupCode").string_or(""), "protocol_category");
  EXPECT_GT(protocols.Get("categories").size(), 0u);
  // The values are deleted before the group whose code they carry. Without the group the whole
  // entry disappears, so the answer is an empty list and not a protocol entry without categories.
  Exec("DELETE FROM lookup_value WHERE group_code = 'protocol_category'");
  Exec("DELETE FROM lookup_group WHERE code = 'protocol_category'");
  EXPECT_EQ(Call("GET", "/v1/template-assignment-scopes").body, json::Parse(R"({"items":[]})").value());
}

TEST_F(TemplateAPI, PreviewsPrintDraftsAndAnswerTheirFailures) {
  const json::Value tpl = Builtin("invoice");
  // Sent raw because a successful preview is a PDF, not JSON. The request leaves out blockLinks,
  // and the links found below show that they are on by default.
  http::Response linked = Raw("POST", "/v1/templates/preview",
                              json::Encode(json::Value(json::Object{{"docType", "invoice"}, {"template", tpl}})).value());
  ASSERT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(linked.headers.Get("Content-Type"), "application/pdf");
  EXPECT_NE(Links(linked.body).find("nuv-block://"), std::string::npos);
  http::Response plain =
      Raw("POST", "/v1/templates/preview",
          json::Encode(json::Value(json::Object{{"docType", "invoice"}, {"template", tpl}, {"blockLinks", false}}))
              .value());
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(Links(plain.body).find("nuv-block://"), std::string::npos);

  json::Value unknown = tpl;
  // A well-formed id that no theme has: the template is refused with one problem before anything
  // is printed.
  unknown.Set("theme", ids::New());
  Answer invalid = Preview(json::Object{{"docType", "invoice"}, {"template", unknown}});
  EXPECT_EQ(invalid.status, 422) << invalid.detail();
  EXPECT_EQ(invalid.body.Get("problems").size(), 1u);
  EXPECT_EQ(Preview(json::Object{{"docType", "invoice"}, {"template", tpl}, {"documentId", ids::New()}}).status, 404);

  // A picture that cannot be loaded fails the render, not the template.
  json::Value picture = json::Parse(R"({"body":[{"k":"picture","id":"logo","src":{"sha":")" +
                                    std::string(64, 'a') + R"("},"width":20,"height":20}]})")
                            .value();
  // The made-up digest passes the template's checks, so the failure comes only while rendering:
  // 500 with its own code, not the 422 of an invalid template.
  Answer failed = Preview(json::Object{{"docType", "invoice"}, {"template", picture}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.code(), "pdf_render_failed");
}

// A stored theme deleted while a template naming it is created, the two
// released together round after round, the delete setting out a little
// later in every other round: the delete is refused and the template stored,
// or the theme is deleted and the template refused for its unknown theme;
// no live template names a deleted theme.
TEST_F(TemplateAPI, AThemeDeletedWhileATemplateNamesItIsNamedByNoLiveTemplate) {
  constexpr int kRounds = 20;
  const json::Value theme = DefaultTheme();
  // Counts how often each pair of answers came up, for the printout at the end.
  std::map<std::string, int> seen;
  for (int round = 0; round < kRounds; ++round) {
    json::Value body = json::Object{{"name", "Hausfarben " + std::to_string(round)}, {"theme", theme}};
    const std::string id(Call("POST", "/v1/themes", json::Encode(body).value()).body.Get("id").string_or(""));
    // With an empty id the delete would address no theme and the round would test nothing.
    ASSERT_FALSE(id.empty());
    json::Value tpl = Builtin("invoice");
    tpl.Set("theme", id);
    // Encoded before the start, so that the two tasks do little besides sending their requests.
    const std::string create =
        json::Encode(json::Value(json::Object{{"docType", "invoice"}, {"name", "Mit Farben"}, {"template", tpl}}))
            .value();
    // Even rounds start together. Odd rounds delay the delete by 0, 2, 4, 6, 8 and 10 ms in turn:
    // round 3 gives 2 * (1 % 6) = 2, round 11 gives 10, and round 13 begins again with 2 * (6 % 6)
    // = 0.
    const auto later = std::chrono::milliseconds(round % 2 == 0 ? 0 : 2 * (round / 2 % 6));
    // Each task writes only its own answer, and both are read only after Together has returned, so
    // no lock is needed.
    Answer removed, named;
    Together({[&] {
                std::this_thread::sleep_for(later);
                removed = Call("DELETE", "/v1/themes/" + id);
              },
              [&] { named = Call("POST", "/v1/templates", create); }});
    const bool removed_ok = removed.status == 204 || removed.status == 409;
    const bool named_ok = named.status == 201 || (named.status == 422 && named.code() == "render_invalid");
    // Exactly one side may win: 204 with 422, or 409 with 201. The pair 204 and 201 would leave a
    // live template with a deleted theme, and 409 with 422 would refuse both for no reason.
    EXPECT_TRUE(removed_ok && named_ok && (removed.status == 204) != (named.status == 201))
        << "round " << round << ": delete " << removed.brief() << ", template " << named.brief();
    ++seen[std::to_string(removed.status) + " / " + std::to_string(named.status) + " " + named.code()];
  }
  // Shows which outcomes the timing produced. The test does not require both, since that depends
  // on the machine.
  for (const auto& [answers, n] : seen) std::printf("%dx %s\n", n, answers.c_str());
  // Deleted themes keep their row with deleted_at set, so the join can still find them. The id is
  // cast to text, not the template's value to an id, because a template may also name a built-in
  // theme such as default.
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_template t JOIN document_theme th ON th.id::text = t.template ->> "
                   "'theme' WHERE t.deleted_at IS NULL AND th.deleted_at IS NOT NULL"),
            "0");
}

}  // namespace
}  // namespace daze::frame::test

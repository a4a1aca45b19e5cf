// Free texts have a length of their own: a text one past it is refused by
// the request's check naming the member and the length, and nothing is
// stored; the length itself is taken and answered back.
#include <functional>
#include <string>
#include <vector>

#include "../domains/reckoning/worktime_api.h"
#include "base/ids/ids.h"

namespace daze::frame::test {
namespace {

// Empty when the answer carries no id, as a refusal does; a failed setup call then shows up as an
// empty id in the bodies built from it.
std::string IdOf(const Answer& a) { return std::string(a.body.Get("id").string_or("")); }

// Every office module switched on, the development-mode caller (the
// synthetic administrator) in front of the work-time server.
class TextLengths : public TimeAPI {
 protected:
  void SetUp() override {
    TimeAPI::SetUp();
    // A fatal assertion returns only from the function it stands in, so the base's SetUp can fail
    // and still come back here. Going on would use a server that may not exist.
    if (HasFatalFailure()) return;
    // The lambda holds this and not a copy of actor, so it reads the member's value whenever it is
    // asked.
    chain_ = auth::OffMiddlewareFor([this](const Context&) { return actor; }, auth::Principal{})(
        HandlerForServer(*server_));
    // The writes below reach across companies, projects, documents, invoices, protocols and work
    // time. With one of these modules off, its refusal could take the place of the answer about
    // the length.
    Answer on = Call("PUT", "/v1/org/config",
                     R"({"capabilities":{"projects":true,"companies":true,"documents":true,"invoicing":true,)"
                     R"("protocol":true,"contractors":true,"timeTracking":true,"worktime":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
    SetIssuer();
  }
};

// One write of a text: the body with the text (a JSON string) in place.
struct Write {
  std::string member;  // as the refusal names it
  // The greatest length that is still accepted. The fill is a one-byte character, so characters
  // and bytes come to the same number.
  size_t most;
  std::string method;
  std::function<std::string()> target;  // called once the rows it names are made
  // The text arrives already quoted as JSON, so a body joins it in without quotes of its own. It
  // is called once for the text that is too long and once for the longest allowed, which lets a
  // body count on to a new date or number.
  std::function<std::string(const std::string& text)> body;
  // The answer to the text at its length: empty for a success that carries
  // it back, otherwise the refusal that follows once the length passed.
  std::string edge;
  // Matters where the text is an id that must name an existing row: 100 times 'x' is the role and
  // 100 times 'k' the meeting category inserted in the test.
  char fill = 'x';  // the text is this character repeated
};

TEST_F(TextLengths, OnePastTheLengthIsRefusedByNameTheLengthIsStored) {
  const std::string project = NewProject("Bau");
  const std::string company = IdOf(Call("POST", "/v1/companies", R"({"addressee":{"name":"Kunde"}})"));
  const std::string series = IdOf(Call(
      "POST", "/v1/protocol-series", R"({"projectId":")" + project + R"(","title":"Baubesprechung","defaultRecipients":[]})"));
  Answer protocol = Call("POST", "/v1/protocols",
                         R"({"language":"de","issueDate":"2026-06-01","subject":"Baubesprechung","recipients":[],)"
                         R"("seriesId":")" + series + R"("})");
  ASSERT_EQ(protocol.status, 201) << protocol.detail();
  const std::string protocol_doc(protocol.body.Get("documentId").string_or(""));
  Answer invoice = NewInvoice(project);
  ASSERT_EQ(invoice.status, 201) << invoice.detail();
  const std::string invoice_doc(invoice.body.Get("documentId").string_or(""));
  // Employed from January, so that the day recorded for 2026-06-01 falls within the employment.
  const Staff worker = Employee({}, "2026-01-01");
  const json::Value invoice_template =
      Call("GET", "/v1/render/schemas/invoice").body.Get("builtinTemplate");
  const json::Value theme = Call("GET", "/v1/themes/default").body.Get("theme");
  Answer item = Call("POST", "/v1/items", R"({"projectId":")" + project + R"(","title":"Gerüst"})");
  ASSERT_EQ(item.status, 201) << item.detail();
  // The block is inserted directly under an id chosen here, because the share's target has to name
  // it. It belongs to the item made just above.
  const std::string block = ids::New();
  Exec("INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) VALUES ('" + block +
       "', '" + IdOf(item) + "', 0, '{}', now(), now())");
  // An assignment to a meeting category needs a stored protocol template. The built-in one is
  // saved under a name to get an id.
  const std::string protocol_template = IdOf(Call(
      "POST", "/v1/templates",
      R"({"docType":"protocol","name":"Protokoll","template":)" +
          Text(Call("GET", "/v1/render/schemas/protocol").body.Get("builtinTemplate")) + "}"));
  ASSERT_FALSE(protocol_template.empty());
  // A protocol of its own for each agenda: its members (`item`) besides the
  // ones every item carries.
  int day = 1;
  // Gives each body a date of its own. The day starts at 1 and is raised first, so the two agenda
  // writes, with two bodies each, use 2026-05-02 to 2026-05-05. The zero is put in front only
  // below 10. The argument is placed last in the item, so it must supply the remaining members
  // without a trailing comma.
  auto agenda = [&](const std::string& item) {
    ++day;
    return R"({"language":"de","issueDate":"2026-05-)" + std::string(day < 10 ? "0" : "") + std::to_string(day) +
           R"(","subject":"Baubesprechung","recipients":[],"seriesId":")" + series +
           R"(","items":[{"id":"","itemNo":null,"rank":null,"status":"open","completedOn":null,"audienceId":null,)"
           R"("block":null,"entryId":null,"entryAudienceId":null,"dueDate":null,"entries":[],)" + item + "}]}";
  };
  // The last sub-project number handed out. It is raised for each body, so the refused one carries
  // 1 and the accepted one 2.
  int sub = 0;
  // A role and a meeting category whose ids are as long as ids may be.
  Exec("INSERT INTO lookup_value (id, group_code, name) VALUES (repeat('x', 100), 'trade', 'Rolle'), "
       "(repeat('k', 100), 'protocol_category', 'Kategorie')");
  std::string statement;  // a month of the worker's, once a day is recorded

  // The start of an invoice body, left open after a comma: each user must add the meta member and
  // close the object.
  const std::string invoice_head = R"({"party":{"recipient":{"companyId":")" + company +
                                   R"("}},"content":{"subject":"Rohbau"},"terms":{},"billing":{},)"
                                   R"("lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":10000,"vatBp":0}],)";
  // The order counts. The note on a work-time statement must come after the note on a day, since
  // recording that day is what gives the statement its id. Entries without the last two values
  // expect success and are filled with 'x'.
  const std::vector<Write> writes = {
      {"addressee.address.city", 200, "POST", [] { return "/v1/companies"; },
       [](const std::string& t) { return R"({"addressee":{"name":"K","address":{"city":)" + t + "}}}"; }},
      {"addressee.name", 300, "POST", [] { return "/v1/companies"; },
       [](const std::string& t) { return R"({"addressee":{"name":)" + t + "}}"; }},
      {"contactNote", 20000, "POST", [] { return "/v1/companies"; },
       [](const std::string& t) { return R"({"addressee":{"name":"K"},"contactNote":)" + t + "}"; }},
      {"note", 20000, "POST", [] { return "/v1/contacts"; },
       [&](const std::string& t) {
         return R"({"companyId":")" + company + R"(","lastName":"Berger","note":)" + t + "}";
       }},
      {"notes", 20000, "POST", [] { return "/v1/contractors"; },
       [&](const std::string& t) {
         return R"({"projectId":")" + project + R"(","name":"Zimmerei","notes":)" + t + "}";
       }},
      {"note", 20000, "POST", [] { return "/v1/employees"; },
       [](const std::string& t) { return R"({"lastName":"Auer","note":)" + t + "}"; }},
      {"meta.buyerReference", 200, "POST", [] { return "/v1/invoices"; },
       [&](const std::string& t) {
         return invoice_head + R"("meta":{"language":"de","issueDate":"2026-06-01","projectId":")" + project +
                R"(","buyerReference":)" + t +
                "}}";
       }},
      {"adjustments[1].label", 500, "POST", [] { return "/v1/invoices"; },
       [&](const std::string& t) {
         // The text is put in the second adjustment, so the refusal has to name index 1 and not
         // just the list.
         return invoice_head + R"("meta":{"language":"de","issueDate":"2026-06-01","projectId":")" + project +
                R"("},"adjustments":[{"kind":"vat","sortOrder":0},{"kind":"subtotal","sortOrder":1,"label":)" + t + "}]}";
       }},
      {"sectionRoleId", 100, "POST", [] { return "/v1/items"; },
       [&](const std::string& t) { return R"({"projectId":")" + project + R"(","sectionRoleId":)" + t + "}"; }},
      {"items[0].title", 500, "POST", [] { return "/v1/protocols"; },
       [&](const std::string& t) { return agenda(R"("responsibles":[],"title":)" + t); }},
      {"items[0].responsibles[0].name", 300, "POST", [] { return "/v1/protocols"; },
       [&](const std::string& t) {
         // The other members of the responsible are given as null or false, so the name is the
         // only text in it that can be too long.
         return agenda(R"("title":"Gerüst","responsibles":[{"sortOrder":0,"employeeId":null,"companyId":null,)"
                       R"("contactId":null,"dueDate":null,"allPartners":false,"employeePhoto":null,)"
                       R"("companyPhoto":null,"contactPhoto":null,"name":)" + t + "}]");
       }},
      {"sectionRoleId", 100, "POST", [&] { return "/v1/protocols/" + IdOf(protocol) + "/items"; },
       [](const std::string& t) { return R"({"title":"Dach","sectionRoleId":)" + t + "}"; }},
      {"anchor", 200, "POST", [&] { return "/v1/documents/" + protocol_doc + "/blocks"; },
       [](const std::string& t) { return R"({"anchor":)" + t + R"(,"block":{"kind":"text","text":[]}})"; }},
      {"displayName", 300, "POST", [&] { return "/v1/document-blocks/" + block + "/shares"; },
       [](const std::string& t) { return R"({"recipientType":"custom","displayName":)" + t + "}"; }},
      {"subject", 500, "POST", [&] { return "/v1/documents/" + invoice_doc + "/mail"; },
       [](const std::string& t) { return R"({"subject":)" + t + "}"; }, "409 only an issued document can be sent"},
      {"body", 20000, "POST", [&] { return "/v1/documents/" + invoice_doc + "/mail"; },
       [](const std::string& t) { return R"({"body":)" + t + "}"; }, "409 only an issued document can be sent"},
      {"name", 300, "POST", [] { return "/v1/sub-projects"; },
       [&](const std::string& t) {
         return R"({"projectId":")" + project + R"(","subNo":)" + std::to_string(++sub) + R"(,"name":)" + t + "}";
       }},
      {"name", 300, "POST", [] { return "/v1/templates"; },
       [&](const std::string& t) {
         return R"({"docType":"invoice","name":)" + t + R"(,"template":)" + Text(invoice_template) + "}";
       }},
      {"categoryId", 100, "POST", [] { return "/v1/template-assignments"; },
       [&](const std::string& t) {
         return R"({"docType":"protocol","templateId":")" + protocol_template + R"(","categoryId":)" + t + "}";
       },
       "", 'k'},
      {"name", 300, "POST", [] { return "/v1/themes"; },
       [&](const std::string& t) { return R"({"name":)" + t + R"(,"theme":)" + Text(theme) + "}"; }},
      {"note", 20000, "POST", [] { return "/v1/time/days"; },
       [&](const std::string& t) { return Body(worker.id, "2026-06-01", "arbeitszeit", "[]", R"(,"note":)" + t); }},
      {"note", 20000, "PUT", [&] { return "/v1/worktime-statements/" + statement + "/note"; },
       [](const std::string& t) { return R"({"note":)" + t + "}"; }},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.method + " " + w.member);
    // Resolved once for both calls and only now, when the rows made by earlier writes exist.
    const std::string target = w.target();
    // For a city the limit is 200, so 201 characters are sent and the answer must be "400 request
    // body has an error: addressee.address.city: maximum string length is 200".
    const std::string past = Text(json::Value(std::string(w.most + 1, w.fill)));
    const std::string edge(w.most, w.fill);
    EXPECT_EQ(Call(w.method, target, w.body(past)).brief(),
              "400 request body has an error: " + w.member + ": maximum string length is " + std::to_string(w.most));
    // Sent after the refused text, to the same target. Success here shows that the text's length
    // alone caused the refusal, as the rest of the body is built the same way.
    Answer a = Call(w.method, target, w.body(Text(json::Value(edge))));
    if (!w.edge.empty()) {
      // The 409 also proves the length was accepted: the request got past its check and met the
      // rule that a draft invoice can't be mailed.
      EXPECT_EQ(a.brief(), w.edge);
    } else {
      EXPECT_TRUE(a.status == 200 || a.status == 201) << a.brief();
      // The quotes are part of what is searched for, so a text that was shortened or lengthened
      // does not match.
      EXPECT_NE(Text(a.body).find('"' + edge + '"'), std::string::npos) << "the text is not answered back";
    }
    if (w.member == "note" && target == "/v1/time/days") {
      // The accepted day has created the worker's statement for June, which is found by the first
      // day of its month. Its id completes the target of the last write in the list.
      statement = Scalar("SELECT id FROM worktime_statement WHERE employee_id = '" + worker.id +
                         "' AND month = '2026-06-01'");
    }
  }
  // If the condition in the loop no longer matched the day's write, the id would stay empty and
  // the last target would name no statement.
  EXPECT_FALSE(statement.empty());
  // Of each refused text nothing was stored; each text at its length was.
  EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM addressee WHERE length(name) > 300) + "
                   "(SELECT count(*) FROM contact WHERE length(note) > 20000) + "
                   "(SELECT count(*) FROM contractor WHERE length(notes) > 20000) + "
                   "(SELECT count(*) FROM time_day WHERE length(note) > 20000)"),
            "0");
  // Two person notes, from the contact and the employee, one contractor's notes and one day's note
  // make 4. A new write to one of these columns at its full length changes the sum.
  EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM contact WHERE length(note) = 20000) + "
                   "(SELECT count(*) FROM contractor WHERE length(notes) = 20000) + "
                   "(SELECT count(*) FROM time_day WHERE length(note) = 20000)"),
            "4");  // the employee's note is its person's
}

}  // namespace
}  // namespace daze::frame::test

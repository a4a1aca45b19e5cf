// The shipped operations on the real router: how it binds their parameters
// and bodies, and the names the strict middlewares are given.
#include <gtest/gtest.h>

#include <string>

#include "api/apigen/api.h"
#include "api/apigen/runtime.h"
#include "net/problem/problem.h"
#include "net/router/router.h"
#include "serve_support.h"

namespace daze::apigen::test {
namespace {

// The shipped operations on the real router: each answers its bound values
// (and what it read of its body) as the detail of a 200 problem.
#define DAZE_ECHO(Op) \
  Reply Op(const Context&, Op##RequestObject& r) override { return Echo(ops::Op, r); }
// Stands in for the real operations and overrides those that the cases call. The macro covers
// operations for which the bound parameters are enough; the methods written out add something
// about the body, or a fixed word that shows which method was reached.
class EchoServer : public StrictServerInterface {
 public:
  // Shared by all overrides. The parameters come first, as DumpParams lists them for the
  // operation, with "-" for one that was not sent; what the method adds follows after a blank.
  static Reply Echo(const Operation& op, RequestObject& ro, const std::string& more = "") {
    std::string detail = DumpParams(op, ro);
    // The blank is put in only when there are parameters before it, so an operation without any
    // answers just its own text, such as "config".
    if (!more.empty()) detail += (detail.empty() ? "" : " ") + more;
    // Success is sent as a problem too, with status 200, so the loop can read the detail of a good
    // and of a rejected request in the same way.
    return ProblemResponse(problem::Make(200, "bound", "Bound", detail));
  }
  DAZE_ECHO(DeleteBackupInstance)
  DAZE_ECHO(SuggestAddresses)
  Reply RestoreTenantBackup(const Context&, RestoreTenantBackupRequestObject& r) override {
    // Room for 64 bytes, filled by a single Read; the bodies sent by the cases are a few bytes
    // long. A longer one would be echoed only in part.
    std::string all(64, '\0');
    Result<size_t> n = r.Body->Read(all.data(), all.size());
    // A failed read is answered with its error instead of an echo, and *n below is then never
    // reached.
    if (!n) return n.error();
    // Cuts the buffer to what was read; otherwise the zero bytes that fill it would become part of
    // the detail.
    all.resize(*n);
    return Echo(ops::RestoreTenantBackup, r, "body=" + all);
  }
  Reply ImportBankStatement(const Context&, ImportBankStatementRequestObject& r) override {
    // The word shows that the request got as far as the handler. The parts are not read, so the
    // cases test that a body of another type is turned away before this point.
    return Echo(ops::ImportBankStatement, r, "multipart");
  }
  Reply IngestBankTransactions(const Context&, IngestBankTransactionsRequestObject& r) override {
    // Tells a list that is absent from one that is empty: the body null gives "items=-", while an
    // empty list would give "items=0".
    return Echo(ops::IngestBankTransactions, r, "items=" + std::string(r.Body.Items ? std::to_string(r.Body.Items->size()) : "-"));
  }
  Reply PatchContact(const Context&, PatchContactRequestObject& r) override {
    // value_or gives "-" for a member without a value, so null and a member left out look the same
    // in the echo.
    return Echo(ops::PatchContact, r, "lastName=" + r.Body.LastName.value_or("-"));
  }
  DAZE_ECHO(RevokeDocumentBlockShare)
  DAZE_ECHO(ListEmployees)
  Reply PatchEmployee(const Context&, PatchEmployeeRequestObject& r) override {
    // The case sends firstName as null and address as an empty object. It expects firstName=- but
    // address=set: an object without members still counts as given.
    const EmployeePatch& b = r.Body;
    return Echo(ops::PatchEmployee, r,
                "firstName=" + b.FirstName.value_or("-") + " lastName=" + b.LastName.value_or("-") +
                    " address=" + (b.Address ? "set" : "-"));
  }
  Reply UpdateEmployee(const Context&, UpdateEmployeeRequestObject& r) override {
    // Country stands for the whole leave profile, and the number of periods for their content. The
    // other case for this route puts a number where a cycle week must be a list, and is rejected
    // before this method runs.
    const EmployeeInput& b = r.Body;
    return Echo(ops::UpdateEmployee, r,
                "periods=" + (b.EmploymentPeriods ? std::to_string(b.EmploymentPeriods->size()) : "-") +
                    " leaveProfile=" + (b.LeaveProfile ? b.LeaveProfile->Country : "-"));
  }
  Reply UploadLeaveEvidence(const Context&, UploadLeaveEvidenceRequestObject& r) override {
    return Echo(ops::UploadLeaveEvidence, r, "multipart");
  }
  DAZE_ECHO(DownloadLeaveEvidence)
  DAZE_ECHO(GetEmployeePhotoThumb)
  DAZE_ECHO(ListInvoices)
  Reply PreviewInvoiceTotals(const Context&, PreviewInvoiceTotalsRequestObject& r) override {
    // The project comes from the nested meta object. Lines sent as [] show as 0 and adjustments
    // not sent as "-", so both forms of an empty list can be told apart.
    const InvoiceInput& b = r.Body;
    return Echo(ops::PreviewInvoiceTotals, r,
                "projectId=" + b.Meta.ProjectId + " lines=" + (b.Lines ? std::to_string(b.Lines->size()) : "-") +
                    " adjustments=" + (b.Adjustments ? std::to_string(b.Adjustments->size()) : "-"));
  }
  // No body is looked at: the case sends broken JSON and an unknown query argument and still
  // expects "id=R-1 issue".
  Reply IssueInvoice(const Context&, IssueInvoiceRequestObject& r) override { return Echo(ops::IssueInvoice, r, "issue"); }
  DAZE_ECHO(DeleteInvoicePayment)
  DAZE_ECHO(ListItems)
  Reply UpdateItem(const Context&, UpdateItemRequestObject& r) override {
    // The project id appears twice in the echo, first as the query parameter and then from the
    // body, so a mix-up of the two sources would show if their values differed.
    const ItemInput& b = r.Body;
    return Echo(ops::UpdateItem, r,
                "projectId=" + b.ProjectId + " title=" + b.Title.value_or("-") + " status=" + b.Status.value_or("-") +
                    " completedOn=" + b.CompletedOn.value_or("-") + " audienceId=" + b.AudienceId.value_or("-"));
  }
  DAZE_ECHO(GetDocumentPdf)
  Reply CreateImport(const Context&, CreateImportRequestObject& r) override {
    // The body is optional here: null, an empty body and an object without a title all give
    // "title=-", while a single blank is rejected as broken JSON.
    return Echo(ops::CreateImport, r, "title=" + r.Body.Title.value_or("-"));
  }
  DAZE_ECHO(DownloadImportFile)
  DAZE_ECHO(ListHolidays)
  Reply GetFeedbackConfig(const Context&, GetFeedbackConfigRequestObject& r) override {
    return Echo(ops::GetFeedbackConfig, r, "config");
  }
  DAZE_ECHO(ListFlextimePeriodChecks)
  DAZE_ECHO(WithdrawFlextimePeriodDisposition)
  Reply ReplaceTrades(const Context&, ReplaceTradesRequestObject& r) override {
    // The body is itself the list. The ids are joined in the order sent, so el and ma give
    // "items=2 ids=el,ma", and an empty or null list gives "items=0 ids=".
    std::string ids;
    for (const LookupItem& i : r.Body) ids += (ids.empty() ? "" : ",") + i.Id;
    return Echo(ops::ReplaceTrades, r, "items=" + std::to_string(r.Body.size()) + " ids=" + ids);
  }
  DAZE_ECHO(StartMailAccountOauth)
  Reply VerifyMailAccount(const Context&, VerifyMailAccountRequestObject& r) override {
    return Echo(ops::VerifyMailAccount, r, "verify");
  }
  Reply ReplaceMailIdentity(const Context&, ReplaceMailIdentityRequestObject& r) override {
    // Both members are used without a check for absence, unlike the optional members elsewhere,
    // which need value_or or a test first.
    return Echo(ops::ReplaceMailIdentity, r, "fromEmail=" + r.Body.FromEmail + " port=" + std::to_string(r.Body.Port));
  }
  DAZE_ECHO(CompleteMailAccountOauth)
  DAZE_ECHO(GetMonthEnd)
  DAZE_ECHO(ListParties)
  DAZE_ECHO(GetProject)
  Reply GetProjectNextNumber(const Context&, GetProjectNextNumberRequestObject& r) override {
    // The fixed word tells this literal route from GetProject: if the path were taken for a
    // project id, the echo would be "id=next-number" and the middleware would see the other name.
    return Echo(ops::GetProjectNextNumber, r, "next-number");
  }
  DAZE_ECHO(GetProjectHours)
  Reply CreateNextProtocol(const Context&, CreateNextProtocolRequestObject& r) override {
    // An empty body reaches this method too, with both members unset, and gives "title=-
    // location=-".
    return Echo(ops::CreateNextProtocol, r, "title=" + r.Body.Title.value_or("-") + " location=" + r.Body.Location.value_or("-"));
  }
  Reply UpdateOrgLogo(const Context&, UpdateOrgLogoRequestObject& r) override { return Echo(ops::UpdateOrgLogo, r, "multipart"); }
  // Like IssueInvoice, answers whatever the body holds, broken JSON included.
  Reply IssueProtocol(const Context&, IssueProtocolRequestObject& r) override { return Echo(ops::IssueProtocol, r, "issue"); }
  DAZE_ECHO(RemoveProtocolAgendaItem)
  DAZE_ECHO(GetRenderSchema)
  DAZE_ECHO(Search)
  Reply CreateDAVCredential(const Context&, CreateDAVCredentialRequestObject& r) override {
    return Echo(ops::CreateDAVCredential, r, "credential");
  }
  Reply GetTemplateAssistantCapability(const Context&, GetTemplateAssistantCapabilityRequestObject& r) override {
    return Echo(ops::GetTemplateAssistantCapability, r, "capability");
  }
  Reply RunTemplateAssistant(const Context&, RunTemplateAssistantRequestObject& r) override {
    // An absent list counts as 0 here and not as "-", so this echo does not tell a missing list
    // from an empty one; the same holds for the ids and days below.
    return Echo(ops::RunTemplateAssistant, r, "messages=" + std::to_string(r.Body.Messages ? r.Body.Messages->size() : 0));
  }
  Reply PreviewTemplate(const Context&, PreviewTemplateRequestObject& r) override {
    // Three outcomes: "-" when the flag was not sent, else its value. The leading text is made a
    // std::string first because two C strings cannot be added.
    return Echo(ops::PreviewTemplate, r, std::string("blockLinks=") + (r.Body.BlockLinks ? (*r.Body.BlockLinks ? "true" : "false") : "-"));
  }
  Reply ApproveTimeDays(const Context&, ApproveTimeDaysRequestObject& r) override {
    return Echo(ops::ApproveTimeDays, r, "ids=" + std::to_string(r.Body.Ids ? r.Body.Ids->size() : 0));
  }
  Reply CreateTimeDaysBulk(const Context&, CreateTimeDaysBulkRequestObject& r) override {
    return Echo(ops::CreateTimeDaysBulk, r, "days=" + std::to_string(r.Body.Days ? r.Body.Days->size() : 0));
  }
  Reply ListRequestedTimeDays(const Context&, ListRequestedTimeDaysRequestObject& r) override {
    return Echo(ops::ListRequestedTimeDays, r, "requested");
  }
  Reply PatchTimeEntry(const Context&, PatchTimeEntryRequestObject& r) override {
    // The number is read through the optional only after testing it, so a patch without minutes
    // shows as "-".
    return Echo(ops::PatchTimeEntry, r, "minutes=" + (r.Body.Minutes ? std::to_string(*r.Body.Minutes) : "-"));
  }
  DAZE_ECHO(ListTimeSettlements)
};

#undef DAZE_ECHO

// Sends real requests through router, binding, middleware and strict handler to EchoServer. The
// object server and the string seen_name are used by reference further on, so both are declared
// before the handler and outlive it.
TEST(ContentRoutes, BindingAndBodies) {
  EchoServer server;
  // The name the strict middlewares are given.
  std::string seen_name;
  // A middleware gets the next step and the operation's name and returns the function that wraps
  // that step; this one notes the name and otherwise changes nothing.
  const StrictMiddleware record = [&seen_name](StrictOperationFunc next, std::string_view name) -> StrictOperationFunc {
    // The name is copied into a string because the view it arrives in may not live as long as the
    // returned function.
    return [&seen_name, next, name = std::string(name)](const Context& ctx, http::ResponseWriter& w, http::Request& r,
                                                         RequestObject& ro) {
      // Noted before the call, so it is in place whatever the operation answers.
      seen_name = name;
      return next(ctx, w, r, ro);
    };
  };
  // Two layers, both with error handling of their own: the inner one runs the middleware and the
  // operations of server, the outer one adds the routes. The error handler turns what the router
  // reports into a validation problem, whose detail the cases compare.
  const http::Handler h = HandlerWithOptions(
      NewStrictHandlerWithOptions(server, {record}, ProblemOptions()),
      RouterOptions{.error_handler = [](http::ResponseWriter& w, http::Request&, const Error& err) {
        problem::WriteRequestValidationProblem(w, err);
      }});
  struct Case {
    Call call;
    int status;
    // An expected detail that ends in ": " is a prefix, and the text after it is left open; any
    // other is compared whole.
    std::string detail;
    std::string name = "";  // when given, the name the strict middlewares saw
  };
  // In lower case and without braces, the form the echo must show. The first two cases send the
  // same id in capitals and in encoded braces, and both expect this text.
  const std::string uuid = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
  // Where a request has two errors, the case fixes which one is reported: a missing q comes before
  // the bad limit=x, and a doubled fnmatch before both a missing from and a bad limit. The first
  // failing parameter in the operation's order ends the binding. Numbers are checked for form and
  // size, not for sense: limit=-5 passes, while year=2147483648 is one more than an int32 can
  // hold. Text is not checked at all, so the date 2026-13-99 is handed on. Unknown query arguments
  // such as sortOrder=x are ignored.
  const Case cases[] = {
      {{"DELETE", "/v1/admin/backup-instances/0190A6C4-1B2C-7D3E-8F40-123456789ABC"}, 200, "instanceId=" + uuid},
      {{"DELETE", "/v1/admin/backup-instances/%7B" + uuid + "%7D"}, 200, "instanceId=" + uuid},
      {{"DELETE", "/v1/admin/backup-instances/abc"}, 400,
       "Invalid format for parameter instanceId: error unmarshaling 'abc' text as ids::Uuid: invalid UUID length: 3"},
      {{"GET", "/v1/address/suggest?q=Wien&limit=0"}, 200, "q=Wien country=- limit=0"},
      {{"GET", "/v1/address/suggest?q=Wien&limit=-5&country=ch"}, 200, "q=Wien country=ch limit=-5"},
      {{"GET", "/v1/address/suggest?limit=x"}, 400, "Query argument q is required, but not found"},
      {{"POST", "/v1/admin/restore", {{"Content-Type", "text/plain"}}, "PK\x03\x04"}, 200, "body=PK\x03\x04"},
      {{"POST", "/v1/admin/restore", {}, "zip"}, 200, "body=zip"},
      {{"POST", "/v1/bank/statements", {{"Content-Type", "application/json"}}, "{}"}, 400, "can't decode multipart body: "},
      {{"POST", "/v1/bank/transactions", {}, "null"}, 200, "items=-"},
      {{"PATCH", "/v1/contacts/Meier?companyId=ACME", {{"X-Nuv-Expected-Updated-At", "2026-01-01T00:00:00Z"}},
        R"({"lastName":"Maier"})"},
       200, "id=Meier companyId=ACME X-Nuv-Expected-Updated-At=2026-01-01T00:00:00Z lastName=Maier"},
      {{"DELETE", "/v1/document-block-shares/s1?documentId=D&sortOrder=x"}, 200, "id=s1"},
      {{"GET", "/v1/documents/D1/pdf"}, 200, "id=D1 revision=-"},
      {{"GET", "/v1/documents/D1/pdf?revision=0"}, 200, "id=D1 revision=0"},
      {{"GET", "/v1/documents/D1/pdf?revision=-1"}, 200, "id=D1 revision=-1"},
      {{"GET", "/v1/employees?limit=0&offset=-1"}, 200, "fnmatch=- limit=0 offset=-1"},
      {{"PATCH", "/v1/employees/Meier", {{"X-Nuv-Expected-Updated-At", "yesterday"}},
        R"({"firstName":null,"lastName":"Maier","address":{}})"},
       200, "id=Meier X-Nuv-Expected-Updated-At=yesterday firstName=- lastName=Maier address=set"},
      {{"PATCH", "/v1/employees/Meier", {}, R"({"lastName":"Maier"})"}, 400,
       "Header parameter X-Nuv-Expected-Updated-At is required, but not found"},
      {{"PUT", "/v1/employees/E1", {},
        R"({"employmentPeriods":[{"startsOn":"2026-01-01","weekdayMinutes":[480,480,480,480,480,0,0],)"
        R"("additionalCycleWeeks":[[0,0,0,0,0,0,0]]}],"leaveProfile":{"country":"de","absences":[]}})"},
       200, "id=E1 periods=1 leaveProfile=de"},
      {{"PUT", "/v1/employees/E1", {}, R"({"employmentPeriods":[{"additionalCycleWeeks":[7]}]})"}, 400,
       "can't decode JSON body: "},
      // The digest is handed on after the id as sent, its form unchecked.
      {{"GET", "/v1/employees/E1/leave-evidence/NOT-A-DIGEST"}, 200, "id=E1 sha256=NOT-A-DIGEST"},
      {{"POST", "/v1/employees/E1/leave-evidence", {{"Content-Type", "multipart/form-data; boundary=x"}}, "--x--"}, 200,
       "id=E1 multipart"},
      {{"POST", "/v1/employees/E1/leave-evidence", {{"Content-Type", "application/json"}}, "{}"}, 400,
       "can't decode multipart body: "},
      {{"GET", "/v1/employees/E1/photo/thumb", {{"If-None-Match", "\"a\", \"b\""}}}, 200,
       "id=E1 If-None-Match=\"a\", \"b\""},
      {{"GET", "/v1/invoices?status=lost&direction=sideways&projectId="}, 200,
       "fnmatch=- limit=- offset=- direction=sideways contractorId=- projectId= subProjectId=- status=lost q=-"},
      {{"GET", "/v1/invoices?fnmatch=a&fnmatch=b&limit=x"}, 400,
       "Invalid format for parameter fnmatch: multiple values for single value parameter 'fnmatch'"},
      // The literal route wins over the invoice id.
      {{"POST", "/v1/invoices/preview-totals", {},
        R"({"meta":{"projectId":"P","language":"de"},"party":{},"content":{},"terms":{},"billing":{},"lines":[]})"},
       200, "projectId=P lines=0 adjustments=-"},
      {{"POST", "/v1/invoices/R-1/issue?force=1", {{"Content-Type", "application/json"}}, "{not json"}, 200,
       "id=R-1 issue"},
      {{"DELETE", "/v1/invoices/R-1/payments/not-a-uuid"}, 200, "id=R-1 paymentId=not-a-uuid"},
      {{"GET", "/v1/items"}, 200,
       "fnmatch=- limit=- offset=- q=- projectId=- status=- scope=- series=- responsible=- sectionRoleId=- "
       "meetingDate=- overdue=- order=-"},
      {{"GET", "/v1/items?scope=sideways&order=up&status=lost&overdue=true"}, 200,
       "fnmatch=- limit=- offset=- q=- projectId=- status=lost scope=sideways series=- responsible=- sectionRoleId=- "
       "meetingDate=- overdue=true order=up"},
      {{"PATCH", "/v1/items/A-7?projectId=P1", {{"Content-Type", "application/json"}},
        R"({"projectId":"P1","title":"Fenster","status":"done","completedOn":"2026-03-01","audienceId":null})"},
       200, "id=A-7 projectId=P1 projectId=P1 title=Fenster status=done completedOn=2026-03-01 audienceId=-"},
      {{"POST", "/v1/imports", {}, R"({"title":"Altdaten"})"}, 200, "title=Altdaten"},
      {{"POST", "/v1/imports", {}, "null"}, 200, "title=-"},
      // An optional body left empty reads as the empty object, however the request says so;
      // a body that is there must be JSON.
      {{"POST", "/v1/imports", {}, ""}, 200, "title=-"},
      {{"POST", "/v1/imports", {{"Transfer-Encoding", "chunked"}}, ""}, 200, "title=-"},
      {{"POST", "/v1/imports", {}, " "}, 400, "can't decode JSON body: unexpected end of JSON input"},
      {{"POST", "/v1/employees/E1/leave-evidence", {}, ""}, 400, "can't decode multipart body: "},
      {{"POST", "/v1/time/days", {}, ""}, 400, "can't decode JSON body: unexpected end of JSON input"},
      {{"GET", "/v1/imports/I1/files/" + uuid}, 200, "id=I1 fileId=" + uuid},
      {{"GET", "/v1/imports/I1/files/xyz"}, 400, "Invalid format for parameter fileId: "},
      {{"GET", "/v1/holidays?to=2026-12-31"}, 400, "Query argument from is required, but not found"},
      {{"GET", "/v1/holidays?fnmatch=a&fnmatch=b&to=x"}, 400,
       "Invalid format for parameter fnmatch: multiple values for single value parameter 'fnmatch'"},
      {{"GET", "/v1/holidays?from=2026-01-01&to=2026-13-99"}, 200, "fnmatch=- from=2026-01-01 to=2026-13-99"},
      {{"GET", "/v1/feedback/config", {{"Content-Type", "application/json"}}, "{not json"}, 200, "config"},
      {{"GET", "/v1/flextime/period-checks?includeSuperseded=true&orphaned=no"}, 400,
       "Invalid format for parameter orphaned: error binding string parameter: invalid boolean \"no\""},
      {{"GET", "/v1/flextime/period-checks?employeeId=self&limit=0"}, 200,
       "limit=0 offset=- employeeId=self from=- to=- includeSuperseded=- orphaned=-"},
      {{"DELETE", "/v1/flextime/period-checks/Meier/disposition"}, 200, "id=Meier"},
      // A lookup list is replaced by an array; null is an empty list, an object no list at all.
      {{"PUT", "/v1/lookups/trades", {}, "[]"}, 200, "items=0 ids=", "ReplaceTrades"},
      {{"PUT", "/v1/lookups/trades", {}, "null"}, 200, "items=0 ids=", "ReplaceTrades"},
      {{"PUT", "/v1/lookups/trades", {}, R"([{"id":"el","name":"Elektro","sortOrder":1},{"id":"ma","code":null}])"}, 200,
       "items=2 ids=el,ma"},
      {{"PUT", "/v1/lookups/trades", {}, R"({"id":"el"})"}, 400, "can't decode JSON body: "},
      // The identity kind and the provider are bound as sent, outside their enumerations too.
      {{"PUT", "/v1/mail/identities/personal", {}, R"({"fromEmail":"a@b.at","host":"h","port":587})"}, 200,
       "kind=personal fromEmail=a@b.at port=587", "ReplaceMailIdentity"},
      {{"PUT", "/v1/mail/identities/company", {}, "{"}, 400, "can't decode JSON body: "},
      {{"POST", "/v1/mail/account/oauth/yahoo"}, 200, "provider=yahoo", "StartMailAccountOauth"},
      {{"POST", "/v1/mail/account/verify", {{"Content-Type", "application/json"}}, "{not json"}, 200, "verify"},
      {{"GET", "/v1/mail/oauth/callback?state=s1"}, 200, "state=s1 code=- error=-", "CompleteMailAccountOauth"},
      {{"GET", "/v1/mail/oauth/callback?code=c"}, 400, "Query argument state is required, but not found"},
      {{"GET", "/v1/month-end?employeeId=self"}, 400, "Query argument month is required, but not found"},
      {{"GET", "/v1/month-end?month=M%C3%A4rz"}, 200, "month=März employeeId=-"},
      {{"GET", "/v1/parties?kinds=company&kinds=employee"}, 200,
       R"(fnmatch=- limit=- offset=- q=- kinds=["company","employee"])"},
      // A comma joins nothing: one element holds the whole text.
      {{"GET", "/v1/parties?kinds=company,person"}, 200, R"(fnmatch=- limit=- offset=- q=- kinds=["company,person"])"},
      {{"GET", "/v1/projects/next-number"}, 200, "next-number", "GetProjectNextNumber"},
      {{"GET", "/v1/projects/P-12"}, 200, "id=P-12", "GetProject"},
      {{"GET", "/v1/projects/P1/hours?from=2026-01-01&to=2026-01-31"}, 400,
       "Query argument groupBy is required, but not found"},
      {{"GET", "/v1/projects/P1/hours?from=2026-01-01&to=2026-01-31&groupBy=week"}, 200,
       "id=P1 from=2026-01-01 to=2026-01-31 groupBy=week"},
      {{"POST", "/v1/protocol-series/S1/next?projectId=P1", {}, R"({"title":null,"location":"Baubüro"})"}, 200,
       "id=S1 projectId=P1 subProjectId=- categoryId=- title=- location=Baubüro", "CreateNextProtocol"},
      {{"POST", "/v1/protocol-series/S1/next", {}, ""}, 200,
       "id=S1 projectId=- subProjectId=- categoryId=- title=- location=-", "CreateNextProtocol"},
      {{"PUT", "/v1/org/logo", {{"Content-Type", "application/json"}}, "{}"}, 400, "can't decode multipart body: "},
      {{"PUT", "/v1/org/logo", {{"Content-Type", "multipart/form-data; boundary=x"}}, "--x--"}, 200, "multipart",
       "UpdateOrgLogo"},
      // The document kind is bound as sent, outside its enumeration too.
      {{"GET", "/v1/render/schemas/protocol"}, 200, "kind=protocol", "GetRenderSchema"},
      {{"GET", "/v1/render/schemas/letter"}, 200, "kind=letter", "GetRenderSchema"},
      {{"DELETE", "/v1/protocols/P1/items/I2"}, 200, "id=P1 itemId=I2", "RemoveProtocolAgendaItem"},
      {{"POST", "/v1/protocols/P1/issue", {{"Content-Type", "application/json"}}, "{not json"}, 200, "id=P1 issue"},
      {{"POST", "/v1/sync/dav/credential", {{"Content-Type", "application/json"}}, "{not json"}, 200, "credential",
       "CreateDAVCredential"},
      {{"GET", "/v1/search?limit=x"}, 400, "Query argument q is required, but not found"},
      {{"GET", "/v1/search?q=&q=Haus&limit=x"}, 400, "Query argument q is required, but not found"},
      {{"GET", "/v1/search?q=Haus&types=company&types=protocol_item"}, 200,
       R"(q=Haus types=["company","protocol_item"] limit=-)", "Search"},
      {{"PATCH", "/v1/templates/T1?docType=invoice&docType=protocol", {}, "{}"}, 400,
       "Invalid format for parameter docType: multiple values for single value parameter 'docType'"},
      {{"GET", "/v1/time/settlements?year=2147483648"}, 400,
       "Invalid format for parameter year: error binding string parameter: value '2147483648' overflows destination of "
       "type: int32"},
      {{"GET", "/v1/time/settlements?year=2026&employeeId=self"}, 200, "limit=- offset=- employeeId=self year=2026"},
      {{"GET", "/v1/worktime/day-targets?from=2026-01-01&to=2026-01-31"}, 400,
       "Query argument employeeId is required, but not found"},
      // The expected version is handed on whole, its offset and its plus sign kept.
      {{"PATCH", "/v1/time/entries/E1", {{"X-Nuv-Expected-Updated-At", "2024-05-01T12:00:00+02:00"}},
        R"({"minutes":30})"},
       200, "id=E1 X-Nuv-Expected-Updated-At=2024-05-01T12:00:00+02:00 minutes=30", "PatchTimeEntry"},
      // The literal routes win over the template and day ids.
      {{"POST", "/v1/templates/preview", {}, R"({"docType":"invoice","template":{}})"}, 200, "blockLinks=-",
       "PreviewTemplate"},
      {{"POST", "/v1/time/days/bulk", {}, R"({"days":[]})"}, 200, "days=0", "CreateTimeDaysBulk"},
      {{"POST", "/v1/time/days/approve", {}, R"({"ids":["D1","D2"]})"}, 200, "ids=2", "ApproveTimeDays"},
      {{"GET", "/v1/time/days/requested"}, 200, "requested", "ListRequestedTimeDays"},
      {{"GET", "/v1/template-assistant"}, 200, "capability", "GetTemplateAssistantCapability"},
      {{"POST", "/v1/template-assistant", {},
        R"({"docType":"invoice","template":{},"messages":[{"role":"user","text":"Logo größer"}]})"},
       200, "messages=1", "RunTemplateAssistant"},
      {{"PUT", "/v1/themes/T1", {}, R"({"name":"Karte","theme":[1]})"}, 400, "can't decode JSON body: "},
  };
  // One handler serves all cases in turn; what is carried from one to the next is seen_name alone,
  // which is why it is cleared below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.method + " " + c.call.target);
    // Without this, a request that never reached the middleware could pass with the name left by
    // the case before it.
    seen_name.clear();
    const http::Response r = Send(h, c.call);
    // An empty name means that nothing is claimed about the middleware. The rejected requests
    // leave it empty, so the table does not say whether the middleware ran for them.
    if (!c.name.empty()) {
      EXPECT_EQ(seen_name, c.name);
    }
    // Prints the whole body on a mismatch, since the detail alone may not explain an unexpected
    // status.
    EXPECT_EQ(r.status, c.status) << r.body;
    // The prefix form keeps the decoder's own wording out of the table where it does not matter:
    // "can't decode JSON body: " accepts any cause, while the same text with "unexpected end of
    // JSON input" after it must match to the end. No complete detail in the table ends in a colon
    // and a blank, so the two forms cannot be confused.
    if (c.detail.ends_with(": ")) {
      EXPECT_TRUE(Detail(r).starts_with(c.detail)) << Detail(r);
    } else {
      EXPECT_EQ(Detail(r), c.detail);
    }
  }
}

}  // namespace
}  // namespace daze::apigen::test

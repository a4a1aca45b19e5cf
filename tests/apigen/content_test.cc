// The shipped operations of addresses, backups, audit, authentication, bank,
// companies, contacts, contractors, document blocks, documents, employees,
// feedback, flextime, holidays, imports, invoices, protocol items, lookups, mail,
// the connector status, month-end, number ranges, the organisation, parties,
// projects, protocol audiences, protocol series, protocols, render schemas,
// search, sub-projects, contact sync, templates, themes, time, leave
// statements, voice and work-time statements: what their generated writers
// put on the wire, and how the real router binds their requests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apigen/api.h"
#include "apigen/runtime.h"
#include "problem/problem.h"
#include "router/router.h"
#include "serve_support.h"

namespace daze::apigen::test {
namespace {

// Spliced into the expected bodies wherever an unset member is held as a UUID value. Ids held as
// plain text behave differently when unset: they come out as an empty string, or their key is left
// out.
const std::string kZero = "00000000-0000-0000-0000-000000000000";

// The status the route table declares for a response type.
int DeclaredStatus(std::string_view type) {
  // Walks the whole route table and takes the first response entry with this type name. The status
  // thus comes from the table and not from the test case, so a writer that sends another status
  // than its operation declares is noticed.
  for (const Operation* op : Routes()) {
    for (const ResponseInfo& r : op->responses) {
      if (r.type == type) return r.status;
    }
  }
  // No HTTP answer has status 0, so a response type that is not in the route table cannot match
  // what was written.
  return 0;
}

// A file answer of type T over `body`; the downloads also send `disposition`.
template <typename T>
std::function<Reply()> FileAnswer(std::string body, int64_t length, std::string disposition = "") {
  // The captures are copies, so the returned function can outlive its arguments, as it must when
  // it sits in a table of cases. Each call builds a fresh stream over the body, which matters
  // because a stream is used up by reading it.
  return [=]() -> Reply {
    T r;
    r.Body = std::make_unique<http::StringStream>(body);
    // A length of 0 stands for unknown: the cases built with it expect no Content-Length header at
    // all. The number is independent of the body, so the caller has to pass a fitting one, such as
    // 4 for %PDF.
    r.ContentLength = length;
    // Some of the file responses have no disposition member, and the check at compile time lets
    // one template serve them too. For such a type a disposition that is passed in is dropped
    // silently; for the others it is set even when empty.
    if constexpr (requires { r.Headers.ContentDisposition; }) r.Headers.ContentDisposition = disposition;
    return r;
  };
}

// A list answer holding an empty list.
template <class R>
Reply EmptyList() {
  // A default response has no list and is written as null. The emplace call makes the list present
  // with no elements, which is written as []. Clients can tell the two apart, so the cases test
  // both forms for these answers.
  R r;
  r.Body.emplace();
  return r;
}

// Written bodies of the generated response types, unset and partly set.
TEST(ContentResponses, WrittenBodies) {
  // The function is run by the loop and not while the table is built, and it returns the common
  // Reply type, so responses of unrelated types fit into one table. The body is given without the
  // final newline, which the loop appends.
  struct Case {
    std::string name;
    std::function<Reply()> make;
    std::string body;
  };
  // The expected texts are compared as whole strings, so key order counts as much as content.
  // Three kinds of unset member occur: plain ones show their zero value, nullable ones show null,
  // and optional ones have no key. The first case shows two of them: mode is written as an empty
  // text, while brokerProviders is missing.
  const Case cases[] = {
      {"auth config without providers", [] { return GetAuthConfig200JSONResponse{}; }, R"({"mode":""})"},
      {"auth config with an empty provider list",
       [] {
         // With the optional list present but empty, brokerProviders appears as []. In the case
         // before, the same member was unset and its key was missing, so presence decides and not
         // the number of elements.
         GetAuthConfig200JSONResponse r;
         r.Body.Mode = AuthConfigModeOff;
         r.Body.BrokerProviders.emplace();
         return r;
       },
       R"({"brokerProviders":[],"mode":"off"})"},
      {"token answer without refresh expiry",
       [] {
         // ExpiresIn is a plain member, so its 0 is written. The expiry of the refresh token is
         // not set here and must leave no key behind, not even a null.
         ExchangeAuthToken200JSONResponse r;
         r.Body = AuthTokenResponse{.AccessToken = "a", .ExpiresIn = 0, .RefreshToken = "r", .TokenType = "Bearer"};
         return r;
       },
       R"({"accessToken":"a","expiresIn":0,"refreshToken":"r","tokenType":"Bearer"})"},
      {"view answer: principal always, token members only when set",
       [] { return SetAuthView200JSONResponse{}; },
       R"({"principal":{"actualClaims":null,"claims":null,"employeeId":"","managesProjects":false,"uiLanguage":null}})"},
      {"view answer with a token pair",
       [] {
         // The four token members appear once they are set, sorted in between the others:
         // expiresIn comes before principal and refreshToken after it. The two claim lists change
         // from null to [] because they are emplaced, although nothing is put into them.
         SetAuthView200JSONResponse r;
         r.Body.AccessToken = "a";
         r.Body.ExpiresIn = 60;
         r.Body.RefreshToken = "r";
         r.Body.TokenType = "Bearer";
         r.Body.Principal.Claims.emplace();
         r.Body.Principal.ActualClaims.emplace();
         return r;
       },
       R"({"accessToken":"a","expiresIn":60,"principal":{"actualClaims":[],"claims":[],"employeeId":"",)"
       R"("managesProjects":false,"uiLanguage":null},"refreshToken":"r","tokenType":"Bearer"})"},
      {"principal without e-mail, empty claim lists",
       [] {
         // EmployeeId is plain text in this type, so the nil UUID has to be assigned by hand. In
         // the view answer above it was left alone and came out as an empty string.
         GetAuthPrincipal200JSONResponse r;
         r.Body.ActualClaims.emplace();
         r.Body.Claims.emplace();
         r.Body.EmployeeId = kZero;
         return r;
       },
       R"({"actualClaims":[],"claims":[],"employeeId":")" + kZero + R"(","managesProjects":false,"uiLanguage":null})"},
      {"principal with e-mail and language",
       [] {
         // Email and UiLanguage are both unset in the case before, yet only uiLanguage had a key
         // there, with null. Setting them shows the other half: email now appears between claims
         // and employeeId. ActualClaims is left unset and stays null next to the filled claims
         // list.
         GetAuthPrincipal200JSONResponse r;
         r.Body.Claims = std::vector<std::string>{std::string(ClaimBackupRead)};
         r.Body.Email = "a@b.at";
         r.Body.UiLanguage = UILanguageDe;
         return r;
       },
       R"({"actualClaims":null,"claims":["backup:read"],"email":"a@b.at","employeeId":"","managesProjects":false,"uiLanguage":"de"})"},
      {"unset bank transaction: read-only members left out, matches null",
       [] { return GetBankTransaction200JSONResponse{}; },
       R"({"amountCents":0,"bankTxId":null,"bookedOn":"","counterpartIban":null,"counterpartName":null,"currency":"",)"
       R"("iban":"","matchedInvoiceId":null,"matchedInvoiceNumber":null,"matchedRecipientName":null,"proposal":null,)"
       R"("reference":null,"remittanceText":null,"valueOn":null})"},
      {"bank transaction with its server-set members",
       [] {
         // These members have no key in the unset transaction above. Here they are set, two of
         // them to 0 and false, and those values must still be written: a writer that dropped
         // members by their zero value, and not by their absence, would lose matchedOpenCents and
         // payerDiffers.
         GetBankTransaction200JSONResponse r;
         r.Body.Id = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
         r.Body.State = BankTransactionStateOpen;
         r.Body.PaidOn = "2026-01-02";
         // Inside the audit the same rules apply again. Its updatedAt is set and written, while
         // updatedById was not touched and is written as null.
         r.Body.Audit.emplace().UpdatedAt = "2026-01-02T00:00:00Z";
         r.Body.MatchedOpenCents = 0;
         r.Body.PayerDiffers = false;
         return r;
       },
       R"({"amountCents":0,"audit":{"updatedAt":"2026-01-02T00:00:00Z","updatedById":null},"bankTxId":null,)"
       R"("bookedOn":"","counterpartIban":null,"counterpartName":null,"currency":"","iban":"",)"
       R"("id":"0190a6c4-1b2c-7d3e-8f40-123456789abc","matchedInvoiceId":null,"matchedInvoiceNumber":null,)"
       R"("matchedOpenCents":0,"matchedRecipientName":null,"paidOn":"2026-01-02","payerDiffers":false,"proposal":null,)"
       R"("reference":null,"remittanceText":null,"state":"open","valueOn":null})"},
      {"contractor always has its audit",
       [] { return GetContractor200JSONResponse{}; },
       R"({"audit":{"updatedById":null},"companyId":null,"companyPhoto":null,"contactId":null,"contactPhoto":null,)"
       R"("contractDate":null,"contractNo":null,"contractSumCents":null,"deletedAt":null,"name":"","notes":null,)"
       R"("projectId":"","retentionGuarantee":null,"subProjectId":null,"trade":null})"},
      {"company leaves out an unset id; its optional texts are null",
       [] { return GetCompany200JSONResponse{}; },
       R"({"addressee":{"address":null,"attention":null,"buildingObject":null,"department":null,"endpointId":null,)"
       R"("endpointScheme":null,"legalName":null,"name":null,"salutation":null,"vatId":null},"contactDetails":null,"contactNote":null,"deletedAt":null,"photo":null,"profession":null,"tradeId":null})"},
      {"unused, unrevoked share link",
       [] { return CreateDocumentBlockShare201JSONResponse{}; },
       R"({"blockId":"","createdAt":"","displayName":"","id":"","lastActivityAt":null,"recipientType":"","revokedAt":null,"shareUrl":null})"},
      {"block list without a list", [] { return ListDocumentBlocks200JSONResponse{}; }, R"({"items":null})"},
      {"block list with an empty list",
       [] {
         // The pair of list cases fixes that an unset list is null and an emplaced one is []. A
         // handler that finds no rows therefore has to emplace the list itself if the client is to
         // receive an array.
         ListDocumentBlocks200JSONResponse r;
         r.Body.Items.emplace();
         return r;
       },
       R"({"items":[]})"},
      {"unset block: id and audit left out, free-form block null",
       [] { return CreateDocumentBlock201JSONResponse{}; },
       R"({"anchor":null,"block":null,"collaboration":null,"createdById":null,"documentId":null,"itemId":null,"sortOrder":0})"},
      {"manifest maps in byte order of their keys",
       [] {
         // The keys are parsed in the order project, Zeta, company and must come out as Zeta,
         // company, project. Capital Z is byte 0x5A and small c is 0x63, so plain byte order puts
         // Zeta first, where an order that ignores case would put it last.
         GetTenantBackupManifest200JSONResponse r;
         r.Body.TableCounts = *json::Parse(R"({"project":2,"Zeta":1,"company":3})");
         // An empty object is a value of its own and stays {}; it must turn neither into null nor
         // into a missing key.
         r.Body.Sequences = *json::Parse("{}");
         r.Body.Payloads = std::vector<std::string>{"csv"};
         return r;
       },
       R"({"activeEmployees":0,"auditMaxSeq":0,"binaryVersion":"","blobsMissing":0,"blobsReferenced":0,"createdAt":"",)"
       R"("formatVersion":0,"gooseVersion":0,"issuedDocuments":0,"payloads":["csv"],"pgMajor":0,"secretKeyFingerprint":"",)"
       R"("sequences":{},"tableCounts":{"Zeta":1,"company":3,"project":2},"tenantSlug":""})"},
      {"unset backup id is the nil UUID",
       [] { return CreateTenantBackup202JSONResponse{}; },
       R"({"bootable":false,"id":")" + kZero + R"(","kind":"","restoreTested":false,"sizeBytes":0,"status":"","takenAt":""})"},
      {"instance ids canonical",
       [] {
         // The parser takes 32 hex digits in capitals and without hyphens, and the writer gives
         // the usual 8-4-4-4-12 form in small letters. The result is dereferenced without a check,
         // so this literal has to be one that parses. BackupId is not set and shows the nil UUID.
         CreateBackupInstance201JSONResponse r;
         r.Body.Id = *ids::ParseUuid("0190A6C41B2C7D3E8F40123456789ABC");
         return r;
       },
       R"({"backupId":")" + kZero + R"(","expiresAt":"","host":"","id":"0190a6c4-1b2c-7d3e-8f40-123456789abc","state":"","url":""})"},
      {"holiday list: region and provider beside the items, no paging",
       [] {
         // Country, subdivision and provider are given twice, in the item and beside the list,
         // because the writer derives neither from the other. There is no limit, offset or total
         // in the expected text, unlike in the paged lists. The umlaut is written as it is and not
         // as an escape.
         ListHolidays200JSONResponse r;
         r.Body.Items = std::vector<Holiday>{{.CountryCode = "AT", .Date = "2026-01-06", .Name = "Heilige Drei Könige",
                                              .Provider = "openholidays", .SubdivisionCode = "AT-WI"}};
         r.Body.CountryCode = "AT";
         r.Body.SubdivisionCode = "AT-WI";
         r.Body.Provider = "openholidays";
         return r;
       },
       R"({"countryCode":"AT","items":[{"countryCode":"AT","date":"2026-01-06","name":"Heilige Drei Könige",)"
       R"("provider":"openholidays","subdivisionCode":"AT-WI"}],"provider":"openholidays","subdivisionCode":"AT-WI"})"},
      {"feedback receipt", 
       [] {
         SubmitFeedback200JSONResponse r;
         r.Body = {.IssueNumber = 42, .ScreenshotAttached = true};
         return r;
       },
       R"({"issueNumber":42,"screenshotAttached":true})"},
      {"unset document: its server-set members left out, the others null",
       [] { return GetDocument200JSONResponse{}; },
       R"({"correction":null,"issuedAt":null,"sent":null,"subject":null})"},
      {"document with its members set",
       [] {
         // Language is set to an empty text and Revision to 0. Both keys must appear, whereas the
         // unset document above has neither. For these members a handler says "no value" by
         // leaving them unset and not by assigning an empty one.
         GetDocument200JSONResponse r;
         r.Body.DocType = DocumentTypeInvoice;
         r.Body.Id = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
         r.Body.Language = "";
         r.Body.OwnerId = "0190a6c4-1b2c-7d3e-8f40-123456789abd";
         r.Body.Revision = 0;
         // The sent state is an object with nullable parts of its own: at and byId were not given
         // and are written as null inside it. When the whole state is unset, as in the case
         // before, sent itself is null.
         r.Body.Sent = DocumentSentState{.DispatchId = "d", .DispatchState = "queued", .State = "queued"};
         return r;
       },
       R"({"correction":null,"docType":"invoice","id":"0190a6c4-1b2c-7d3e-8f40-123456789abc","issuedAt":null,)"
       R"("language":"","ownerId":"0190a6c4-1b2c-7d3e-8f40-123456789abd","revision":0,)"
       R"("sent":{"at":null,"byId":null,"dispatchId":"d","dispatchState":"queued","state":"queued"},"subject":null})"},
      {"unset employee: no id key, the audit always, restricted members null",
       [] { return GetEmployee200JSONResponse{}; },
       R"({"address":null,"audit":{"updatedById":null},"claims":null,"contactDetails":null,"deletedAt":null,)"
       R"("employmentPeriods":null,"firstName":null,"flextimeAgreements":null,"hourlyRateCents":null,"isActive":false,)"
       R"("lastName":"","leaveProfile":null,"middleName":null,"note":null,"photo":null,"pronouns":null,"title":null,)"
       R"("vacationStatement":null})"},
      {"employee with its lists and a leave profile",
       [] {
         PatchEmployee200JSONResponse r;
         r.Body.Id = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
         r.Body.Claims = std::vector<std::string>{std::string(ClaimProjectsRead)};
         // The first emplace makes the list present, the second call adds one period and gives a
         // reference into it. That reference holds only as long as the list does not grow, so a
         // second period would have to be added after the last use of p.
         EmploymentPeriod& p = r.Body.EmploymentPeriods.emplace().emplace_back();
         // Five days of 480 minutes make 2400 a week, yet referenceMinutesPerWeek is expected as
         // 0. The writer puts down the members as they stand and computes nothing from others.
         p.WeekdayMinutes = std::vector<int64_t>{480, 480, 480, 480, 480, 0, 0};
         // A list of lists: one additional week with seven zeros. The expected text keeps the
         // inner list and all its zeros, [[0,0,0,0,0,0,0]].
         p.AdditionalCycleWeeks = std::vector<std::vector<int64_t>>{{0, 0, 0, 0, 0, 0, 0}};
         // The fraction one half goes out as its two whole numbers and not as 0.5. Den comes
         // before num because keys are sorted, whatever order people write fractions in.
         p.AgreedWeeks = Rational{.Den = 2, .Num = 1};
         r.Body.FlextimeAgreements.emplace();
         LeaveProfile& l = r.Body.LeaveProfile.emplace();
         l.Country = LeaveCountryAt;
         // One carryover in its default state shows which of its members are plain:
         // leaveYearStartsOn and reason are written as empty texts, and nothing else of it
         // appears. The other parts of the leave profile that were not set are null.
         l.Carryovers = std::vector<LeaveCarryover>(1);
         return r;
       },
       R"({"address":null,"audit":{"updatedById":null},"claims":["projects:read"],"contactDetails":null,"deletedAt":null,)"
       R"("employmentPeriods":[{"additionalCycleWeeks":[[0,0,0,0,0,0,0]],"agreedWeeks":{"den":2,"num":1},"endsOn":null,)"
       R"("hoursDeductionAgreed":false,"recordedDays":null,"reduction":"","referenceMinutesPerWeek":0,"startsOn":"",)"
       R"("supplement":null,"weekdayMinutes":[480,480,480,480,480,0,0],"weeklyWageCents":null,"workloadPercent":0}],)"
       R"("firstName":null,"flextimeAgreements":[],"hourlyRateCents":null,"id":"0190a6c4-1b2c-7d3e-8f40-123456789abc",)"
       R"("isActive":false,"lastName":"","leaveProfile":{"absences":null,"agreement":null,"asOf":null,"bornOn":null,)"
       R"("calendarSwitch":null,"carryovers":[{"leaveYearStartsOn":"","reason":""}],"country":"at","exit":null,)"
       R"("nightHeavyWork":null,"notices":null,"paidOut":null,"parentalReduction":null,"priorEmployerLeave":null,)"
       R"("priorService":null,"severelyDisabled":null,"verjaehrung":null},"middleName":null,"note":null,"photo":null,)"
       R"("pronouns":null,"title":null,"vacationStatement":null})"},
      {"unset invoice: server-set members left out, the audit always, the parts as objects",
       [] { return GetInvoice200JSONResponse{}; },
       R"({"adjustments":null,"amounts":{"allowanceTotalCents":0,"lineExtensionCents":0,"payableCents":0,)"
       R"("priorBilled":{"grossCents":0,"netCents":0,"vatCents":0},"priorTaxes":null,"skontoCents":0,)"
       R"("taxExclusiveCents":0,"taxInclusiveCents":0,"taxes":null,"vatCents":0},"audit":{"updatedById":null},)"
       R"("billing":{"correctedById":null,"correctedByNumber":null,"correctsInvoiceId":null,"correctsNumber":null,)"
       R"("predecessorInvoiceId":null,"predecessorNumber":null},"content":{"notes":null,"subject":null,"subjectExtra":null},)"
       R"("deletedAt":null,"documentId":null,"issueDate":null,"lines":null,"meta":{"buyerReference":null,)"
       R"("contractorId":null,"issueDate":null,"language":"","projectId":"","serviceEndsOn":null,"serviceStartsOn":null,)"
       R"("subProjectId":null,"supplierNumber":null},"number":null,"paidDate":null,"party":{"recipient":null,)"
       R"("recipientName":null},"sent":null,"skontoUntil":null,"terms":{"dueDate":null}})"},
      {"invoice list: the sums beside the page",
       [] {
         // The sums are set while the list is empty, and total stays 0: the writer does not add up
         // items or check them against the sums. The sorted keys place amountCents before items
         // and openCents between offset and total, so the sums are not grouped together on the
         // wire.
         ListInvoices200JSONResponse r;
         r.Body.Items.emplace();
         r.Body.AmountCents = 10000;
         r.Body.OpenCents = 9800;
         return r;
       },
       R"({"amountCents":10000,"items":[],"limit":0,"offset":0,"openCents":9800,"total":0})"},
      {"invoice payments: the one list member, no paging",
       [] {
         // The calls chain: the list is made present, one payment is added, and its amount is set
         // on the returned reference. The answer has items as its sole key; a limit, offset or
         // total would break the comparison.
         ListInvoicePayments200JSONResponse r;
         r.Body.Items.emplace().emplace_back().AmountCents = 500;
         return r;
       },
       R"({"items":[{"amountCents":500,"bankTransactionId":null,"createdById":null,"paidOn":""}]})"},
      {"unset item: server-set members left out, the newest entry's facts null",
       [] { return GetItem200JSONResponse{}; },
       R"({"audienceId":null,"block":null,"completedOn":null,"dueDate":null,"dueMeetingDate":null,"dueProtocolId":null,)"
       R"("entryAudienceId":null,"entryMeetingDate":null,"entryProtocolId":null,"entrySequenceNo":null,"itemNo":null,)"
       R"("lastMeetingDate":null,"lastProtocolId":null,"lastSequenceNo":null,"originSeriesId":null,"projectId":"","rank":null,)"
       R"("responsible":null,"sectionCode":null,"sectionName":null,"sectionRoleId":null,"status":"","title":null})"},
      {"item body keys sorted at every depth",
       [] {
         // EntryCount 0 and an empty list of responsibles are both present values and both
         // written. In the unset item before, neither key exists. Note that responsible is another
         // member than responsibles and stays null here.
         GetItem200JSONResponse r;
         r.Body.EntryCount = 0;
         r.Body.Responsibles.emplace();
         // This free-form value is stored with z before a, b before a and y before x, and must
         // come out sorted on all three levels, also in the object inside the array. Sorting
         // touches object keys only; the elements of an array keep their order, since that carries
         // meaning.
         r.Body.Block.emplace().Block = *json::Parse(R"({"z":{"b":1,"a":[{"y":1,"x":2}]},"a":null})");
         return r;
       },
       R"({"audienceId":null,"block":{"anchor":null,"block":{"a":null,"z":{"a":[{"x":2,"y":1}],"b":1}},)"
       R"("collaboration":null,"createdById":null,"documentId":null,"itemId":null,"sortOrder":0},"completedOn":null,)"
       R"("dueDate":null,"dueMeetingDate":null,"dueProtocolId":null,"entryAudienceId":null,"entryCount":0,)"
       R"("entryMeetingDate":null,"entryProtocolId":null,"entrySequenceNo":null,"itemNo":null,"lastMeetingDate":null,)"
       R"("lastProtocolId":null,"lastSequenceNo":null,"originSeriesId":null,"projectId":"","rank":null,"responsible":null,)"
       R"("responsibles":[],"sectionCode":null,"sectionName":null,"sectionRoleId":null,"status":"","title":null})"},
      {"item entries: items and total, no limit or offset", [] { return ListItemEntries200JSONResponse{}; },
       R"({"items":null,"total":0})"},
      {"item history: the steps alone",
       [] {
         // One step in its default state is enough to show the plain members, issued and
         // sequenceNo, with their zero values and the nullable ones as null. Steps is the sole key
         // of the answer.
         ListItemHistory200JSONResponse r;
         r.Body.Steps = std::vector<ItemHistoryStep>(1);
         return r;
       },
       R"({"steps":[{"changes":null,"issued":false,"meetingDate":null,"sequenceNo":0,"subject":null}]})"},
      {"import runs: the one list member, no paging",
       [] {
         ListImportRuns200JSONResponse r;
         r.Body.Items.emplace();
         return r;
       },
       R"({"items":[]})"},
      {"import session: summary left out when unset, trial and creator null",
       [] {
         // The state is set so that the expected text shows a real value between the nulls. The id
         // is a UUID here, so it appears as the nil UUID although it was never assigned, while
         // createdAt and updatedAt are texts and appear empty.
         GetImport200JSONResponse r;
         r.Body.State = ImportSessionStateDraft;
         return r;
       },
       R"({"createdAt":"","createdById":null,"files":null,"goal":"","id":")" + kZero +
           R"(","plan":null,"state":"draft","title":"","trial":null,"updatedAt":""})"},
      {"flextime period without a check", [] { return ListFlextimePeriods200JSONResponse{}; },
       R"({"items":null,"limit":0,"offset":0,"total":0})"},
      // The five list answers are the array itself: empty, or not set at all.
      {"activities, empty", EmptyList<ListActivities200JSONResponse>, "[]"},
      {"activities, not set", [] { return ListActivities200JSONResponse{}; }, "null"},
      {"trades, empty", EmptyList<ListTrades200JSONResponse>, "[]"},
      {"trades, not set", [] { return ListTrades200JSONResponse{}; }, "null"},
      {"project statuses, empty", EmptyList<ListProjectStatuses200JSONResponse>, "[]"},
      {"project statuses, not set", [] { return ListProjectStatuses200JSONResponse{}; }, "null"},
      {"protocol categories, empty",
       EmptyList<ListProtocolCategories200JSONResponse>, "[]"},
      {"protocol categories, not set", [] { return ListProtocolCategories200JSONResponse{}; }, "null"},
      {"project hours, empty", EmptyList<GetProjectHours200JSONResponse>, "[]"},
      {"project hours, not set", [] { return GetProjectHours200JSONResponse{}; }, "null"},
      {"trade with and without a code: the nullable code always written",
       [] {
         ListTrades200JSONResponse r;
         // The second item names no code and no sort order: code is written as null and sortOrder
         // as 0. Items are written in list order, not sorted by sortOrder, otherwise the one with
         // 0 would come first. There is no object around the array.
         r.Body = std::vector<LookupItem>{{.Code = "EL", .Id = "el", .Name = "Elektro", .SortOrder = 1}, {.Id = "x", .Name = "X"}};
         return r;
       },
       R"([{"code":"EL","id":"el","name":"Elektro","sortOrder":1},{"code":null,"id":"x","name":"X","sortOrder":0}])"},
      {"connector status written when off", [] { return GetMCPStatus200JSONResponse{}; }, R"({"enabled":false})"},
      {"assistant capability written when off", [] { return GetNumberRangeAICapability200JSONResponse{}; },
       R"({"available":false})"},
      {"project without id: id and open left out, notes null, audit written",
       [] { return GetProject200JSONResponse{}; },
       R"({"audit":{"updatedById":null},"client":null,"contractSumCents":null,"deletedAt":null,"manager":null,)"
       R"("managerId":null,"name":"","notes":null,"number":"","owner":null,"siteAddress":null,"statusId":null})"},
      {"project with its server-set members",
       [] {
         // The created project uses the same body as a project that is read, but through a type
         // declared with 201, so the expected status changes with the type alone.
         CreateProject201JSONResponse r;
         r.Body.Id = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
         r.Body.Open = true;
         r.Body.StatusName = "Laufend";
         // Only the last name is given, and the other three parts of the manager are null.
         // ManagerId remains null beside a filled manager, so a handler has to set both; the
         // writer does not take one from the other.
         r.Body.Manager.emplace().LastName = "Berger";
         return r;
       },
       R"({"audit":{"updatedById":null},"client":null,"contractSumCents":null,"deletedAt":null,)"
       R"("id":"0190a6c4-1b2c-7d3e-8f40-123456789abc","manager":{"firstName":null,"lastName":"Berger","middleName":null,)"
       R"("title":null},"managerId":null,"name":"","notes":null,"number":"","open":true,"owner":null,"siteAddress":null,)"
       R"("statusId":null,"statusName":"Laufend"})"},
      {"capabilities in byte order whatever order they were stored in",
       [] {
         // Capabilities are free-form objects and follow the sorting rule: documents comes before
         // voiceAssistant although it was parsed second. The overrides carry a capabilities object
         // of their own, written inside overrides and not merged into the outer one, which is why
         // voiceAssistant may be true outside and false inside.
         GetOrgConfig200JSONResponse r;
         r.Body.Capabilities = *json::Parse(R"({"voiceAssistant":true,"documents":false})");
         r.Body.Fields = *json::Parse("{}");
         r.Body.Overrides.Capabilities = *json::Parse(R"({"voiceAssistant":false})");
         return r;
       },
       R"({"capabilities":{"documents":false,"voiceAssistant":true},"catalogVersion":"","copy":false,"fields":{},)"
       R"("overrides":{"capabilities":{"voiceAssistant":false}},"readOnly":false,"readOnlyReason":null})"},
      {"mail account without an account: configured left out",
       [] { return GetMailAccount200JSONResponse{}; },
       R"({"address":null,"fromName":null,"hasGrant":false,"hasPassword":false,"imapHost":null,"imapPort":null,)"
       R"("imapSecurity":null,"provider":null,"sentFolder":null,"smtpHost":null,"smtpPort":null,"smtpSecurity":null,)"
       R"("username":null,"verifiedAt":null,"verifyError":null})"},
      {"mail configuration: sink only when set",
       [] {
         ReplaceMailRouting200JSONResponse r;
         // Of the routing, only this one entry is set and only its key appears. Identities was
         // never set and is null, while the emplaced issues list is [].
         r.Body.Routing.Protokoll = MailRoutingEntry{.Kind = std::string(MailKindIndividual), .OnUnavailable = "company"};
         r.Body.Issues.emplace();
         // False is assigned on purpose: the key appears because the member is set, whatever its
         // value. If it were left unset, sink would be missing from the answer.
         r.Body.Sink = false;
         return r;
       },
       R"({"identities":null,"issues":[],"routing":{"protokoll":{"kind":"individual","onUnavailable":"company"}},)"
       R"("sink":false})"},
      {"number range state sorted, audit and id left out when unset",
       [] {
         UpdateNumberRange200JSONResponse r;
         r.Body.Kind = NumberRangeKindInvoice;
         // Keys are sorted on both levels, so count precedes year and 2025 precedes 2026. The
         // years are object keys and thus compared as text, which for four digits gives the same
         // order as comparing numbers.
         r.Body.State = *json::Parse(R"({"year":{"2026":3,"2025":9},"count":1})");
         return r;
       },
       R"({"aiIntent":null,"kind":"invoice","script":"","state":{"count":1,"year":{"2025":9,"2026":3}},"tests":null})"},
      {"membership without participants: the list left out",
       [] { return ListProtocolAudienceMembers200JSONResponse{}; }, R"({"audienceId":"","kind":""})"},
      {"next protocol: server-set members left out, audit always, lists only when set, sent null",
       [] { return CreateNextProtocol201JSONResponse{}; },
       R"({"audit":{"updatedById":null},"correction":null,"deletedAt":null,"employeeId":null,"endTime":null,)"
       R"("issueDate":null,"language":"","location":null,"nextDate":null,"nextEndTime":null,"nextLocation":null,)"
       R"("nextStartTime":null,"nextSubject":null,"notes":null,"number":null,"previousProtocolId":null,"sent":null,)"
       R"("sequenceNo":0,"seriesId":"","startTime":null,"subProjectId":null,"subject":null,"subjectExtra":null,)"
       R"("subjectExtraEnabled":false})"},
      {"issued protocol with an empty agenda: items [], no recipients, sent null",
       [] {
         // In the unset protocol before, items and status have no keys. Here the emplaced agenda
         // gives items as [] and the status appears as issued. Sent stays null in both, so setting
         // the status does not touch it.
         IssueProtocol200JSONResponse r;
         r.Body.Items.emplace();
         r.Body.Status = ProtocolStatusIssued;
         return r;
       },
       R"({"audit":{"updatedById":null},"correction":null,"deletedAt":null,"employeeId":null,"endTime":null,)"
       R"("issueDate":null,"items":[],"language":"","location":null,"nextDate":null,"nextEndTime":null,)"
       R"("nextLocation":null,"nextStartTime":null,"nextSubject":null,"notes":null,"number":null,)"
       R"("previousProtocolId":null,"sent":null,"sequenceNo":0,"seriesId":"","startTime":null,"status":"issued",)"
       R"("subProjectId":null,"subject":null,"subjectExtra":null,"subjectExtraEnabled":false})"},
      {"agenda item: its block's rich text with sorted keys, entries left out, sections null",
       [] {
         // The item has an id of two characters, written unchanged, since it is plain text and not
         // checked as a UUID by the writer.
         AddProtocolAgendaItem201JSONResponse r;
         r.Body.Id = "I1";
         // Sorting moves content before type in the document and text before type in the
         // paragraph. Anyone comparing stored rich text with what the API returns has to compare
         // values and not bytes.
         r.Body.Block.emplace().Block = *json::Parse(R"({"type":"doc","content":[{"type":"p","text":"a"}]})");
         return r;
       },
       R"({"audienceId":null,"block":{"anchor":null,"block":{"content":[{"text":"a","type":"p"}],"type":"doc"},)"
       R"("collaboration":null,"createdById":null,"documentId":null,"itemId":null,"sortOrder":0},"completedOn":null,)"
       R"("dueDate":null,"entryAudienceId":null,"entryId":null,"id":"I1","itemNo":null,"rank":null,"responsibles":null,)"
       R"("sectionCode":null,"sectionHeading":null,"sectionName":null,"sectionParty":null,"sectionRoleId":null,)"
       R"("status":"","title":null})"},
      {"render schema: built-in template and sample with sorted keys",
       [] {
         // The template and the sample are both free-form and are sorted separately, body before k
         // and t before v. Fields and formats are not set, so both are null and not empty lists.
         GetRenderSchema200JSONResponse r;
         r.Body.Kind = DocumentTypeInvoice;
         r.Body.Label = "Honorarnote";
         r.Body.BuiltinTemplate = *json::Parse(R"({"meta":{"k":"x","body":"y"}})");
         r.Body.Sample = *json::Parse(R"({"v":{"title":"A"},"t":"record"})");
         return r;
       },
       R"({"builtinTemplate":{"meta":{"body":"y","k":"x"}},"fields":null,"formats":null,"kind":"invoice",)"
       R"("label":"Honorarnote","sample":{"t":"record","v":{"title":"A"}}})"},
      {"template stored with k before body comes back body first",
       [] {
         GetTemplate200JSONResponse r;
         r.Body.DocType = DocumentTypeProtocol;
         r.Body.Name = "Protokoll";
         // The node is stored with k first and must come back with body first. Code that reads
         // templates therefore cannot rely on k being the first key of a node. Nodes precedes
         // theme in the outer object by the same rule.
         r.Body.Template = *json::Parse(R"({"nodes":[{"k":"text","body":"Hallo"}],"theme":"standard"})");
         return r;
       },
       R"({"audit":{"updatedById":null},"deletedAt":null,"docType":"protocol","name":"Protokoll",)"
       R"("template":{"nodes":[{"body":"Hallo","k":"text"}],"theme":"standard"}})"},
      {"theme without audit: audit null, id and builtin left out",
       [] { return GetTheme200JSONResponse{}; }, R"({"audit":null,"name":"","theme":null})"},
      {"built-in theme with sorted keys",
       [] {
         // Id and builtin have no keys in the theme case before and appear here because they are
         // set. The audit is null in both cases, unlike in the template answers, where an unset
         // audit is still written as an object.
         UpdateTheme200JSONResponse r;
         r.Body.Id = "card";
         r.Body.Builtin = true;
         r.Body.Name = "Karte";
         // Font moves before page and margin before size, and the number 10 keeps its form,
         // without a decimal point.
         r.Body.Theme = *json::Parse(R"({"page":{"size":"A4","margin":10},"font":"Inter"})");
         return r;
       },
       R"({"audit":null,"builtin":true,"id":"card","name":"Karte","theme":{"font":"Inter","page":{"margin":10,"size":"A4"}}})"},
      {"assistant unavailable: available written although false",
       [] { return GetTemplateAssistantCapability200JSONResponse{}; }, R"({"available":false})"},
      {"voice unavailable", [] { return GetVoiceCapability200JSONResponse{}; }, R"({"available":false})"},
      {"time summary, empty: a bare array", EmptyList<GetTimeSummary200JSONResponse>, "[]"},
      {"time summary without a list", [] { return GetTimeSummary200JSONResponse{}; }, "null"},
      {"time summary rows, never wrapped",
       [] {
         // The row shows that the summary stays a bare array when it has content. Code, id and
         // name are null because they were not given, and overtimeMinutes is a plain number
         // written as 0.
         GetTimeSummary200JSONResponse r;
         r.Body = std::vector<TimeSummary>{{.GroupBy = "project", .Key = "P-1", .Minutes = 90}};
         return r;
       },
       R"([{"code":null,"groupBy":"project","id":null,"key":"P-1","minutes":90,"name":null,"overtimeMinutes":0}])"},
      {"unset day: approval, id and findings left out, audit always",
       [] { return CreateTimeDay201JSONResponse{}; },
       R"({"absenceEndTime":null,"absenceStartTime":null,"audit":{"updatedById":null},"day":"","deletedAt":null,)"
       R"("employeeId":"","entries":null,"kind":"","note":null,"overtimeCarryMinutes":null,"settledInId":null,)"
       R"("travelNote":null})"},
      {"undone voice action: request sorted, result null, server-set lists left out",
       [] {
         // The request is sorted on both levels: args before tool, and a before z inside args. The
         // result was never assigned and is null. The undone status does not fill undoneAt or
         // undoneBy, which stay null until a handler sets them.
         UndoVoiceAction200JSONResponse r;
         r.Body.Request = *json::Parse(R"({"tool":"x","args":{"z":1,"a":2}})");
         r.Body.Status = VoiceActionStatusUndone;
         return r;
       },
       R"({"createdAt":"","error":null,"request":{"args":{"a":2,"z":1},"tool":"x"},"result":null,"segmentId":null,)"
       R"("seq":0,"sessionId":"","status":"undone","tool":"","undoneAt":null,"undoneBy":null})"},
      {"stopped session: id and hasAudio left out",
       [] { return StopVoiceSession200JSONResponse{}; },
       R"({"agentModel":"","createdAt":"","createdById":null,"documentId":null,"endedAt":null,"projectId":null,)"
       R"("sampleRate":0,"scope":"","startedAt":"","status":"","transcribeModel":"","weekStart":null})"},
  };
  for (const Case& c : cases) {
    // Names the case in the output of a failure. Without it a wrong body in this long table could
    // hardly be traced to its row, because the failing line is the same for all of them.
    SCOPED_TRACE(c.name);
    Reply reply = c.make();
    // The next line reads through this pointer, so the check has to be one that stops. It leaves
    // the whole test function, which means that the cases after a failing one are not run.
    ASSERT_NE(reply.response(), nullptr);
    // The status expected is looked up by the type name of the answer, which ties the writer to
    // the route table. The newline is added here because a written JSON body ends with one, and
    // the raw strings of the table leave it out.
    ExpectWritten(reply, DeclaredStatus(reply.response()->TypeName()), "application/json", c.body + "\n");
  }
}

// Status, content type and headers of the answers that are not plain JSON.
TEST(ContentResponses, Answers) {
  // Unlike in the first test the status is spelled out per case, since 202, 304 and the problem
  // answers are the point here. The body is compared as given, so JSON cases carry their own
  // newline and file cases have none added.
  struct Case {
    std::string name;
    std::function<Reply()> make;
    int status;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  using Evidence = DownloadLeaveEvidence200ApplicationoctetStreamResponse;
  using ImportFile = DownloadImportFile200ApplicationoctetStreamResponse;
  using Export = ExportTenantBackup200ApplicationzipResponse;
  // Makes a function that builds the 409 answer for 409 and the 422 answer for any other argument.
  // Both get the same problem, so a difference in the written status can come from the response
  // type alone.
  auto restore_problem = [](int type_status) {
    return [type_status]() -> Reply {
      problem::Problem p = problem::Conflict("busy");
      // The status in the body is set to one that neither response type has. The written answer
      // must then have status 409 or 422 while the JSON text still says 500, so the writer neither
      // takes the status from the body nor corrects the body.
      p.status = 500;
      if (type_status == 409) {
        RestoreTenantBackup409ApplicationProblemPlusJSONResponse r;
        r.Body = p;
        return r;
      }
      RestoreTenantBackup422ApplicationProblemPlusJSONResponse r;
      r.Body = p;
      return r;
    };
  };
  // One text serves both restore cases: the body is the same whether the answer is sent with 409
  // or with 422. It ends with a newline like the other JSON bodies.
  const std::string problem = R"({"code":"conflict","detail":"busy","status":500,"title":"Conflict","type":"about:blank"})" "\n";
  // The length is passed on its own and deliberately need not fit: the first case gives 2048 for a
  // body of four bytes and expects 2048 in the header. The writer trusts the member and does not
  // measure the stream.
  auto logo = [](int64_t length, std::string etag) {
    return [length, etag]() -> Reply {
      GetOrgLogo200ImagepngResponse r;
      r.Body = std::make_unique<http::StringStream>("\x89PNG");
      r.ContentLength = length;
      r.Headers.ETag = etag;
      // With an empty tag the two other headers stay empty too. The second logo case then expects
      // all three to be sent with empty values, which differs from the length, whose header is
      // dropped at 0.
      if (!etag.empty()) {
        r.Headers.CacheControl = "private, max-age=0, must-revalidate";
        r.Headers.XContentTypeOptions = "nosniff";
      }
      return r;
    };
  };
  // The answer for an unchanged logo carries no body and no content type, but still has its two
  // headers. CacheControl is not set here, so it must appear with an empty value next to the given
  // tag.
  auto logo_unchanged = [](std::string etag) {
    return [etag]() -> Reply {
      GetOrgLogo304Response r;
      r.Headers.ETag = etag;
      return r;
    };
  };
  // Two rules about headers run through these cases. A length of 0 drops Content-Length: the
  // document preview is expected without it. A header that belongs to the response type is sent
  // even when empty: leave evidence without a disposition still expects Content-Disposition with
  // an empty value. A handler thus has to fill these headers itself.
  const Case cases[] = {
      {"logo with its length and headers", logo(2048, "\"a1\""), 200, "image/png",
       {{"Content-Length", "2048"}, {"Cache-Control", "private, max-age=0, must-revalidate"}, {"ETag", "\"a1\""},
        {"X-Content-Type-Options", "nosniff"}},
       "\x89PNG"},
      {"logo without a length: its headers set although empty", logo(0, ""), 200, "image/png",
       {{"Cache-Control", ""}, {"ETag", ""}, {"X-Content-Type-Options", ""}}, "\x89PNG"},
      {"logo unchanged: 304 with its two headers, no content type, no body", logo_unchanged("\"a1\""), 304, "",
       {{"Cache-Control", ""}, {"ETag", "\"a1\""}}, ""},
      {"mail dispatch queued again: 202, an unset id left out", [] { return RetryMailDispatch202JSONResponse{}; }, 202,
       "application/json", {},
       R"({"attachmentBytes":null,"attachmentFilename":null,"attachmentSha256":null,"bodyText":"","createdAt":"",)"
       R"("deliveries":null,"fallbackApplied":false,"fromEmail":"","fromName":"","identityKind":"","messageId":"",)"
       R"("provider":"","providerLabel":"","purpose":"","replyToEmail":null,"requestedById":null,"revision":0,)"
       R"("sendGroupId":"","settledAt":null,"state":"","subjectId":"","subjectLine":"","updatedAt":"","variantKey":""})" "\n"},
      {"assistant job started: 202 with the whole job",
       [] {
         // The running job has its list of tests emplaced, so tests is []. Error and script are
         // nullable and null, and the id is a plain text that appears empty.
         CreateNumberRangeAIJob202JSONResponse r;
         r.Body.Status = "running";
         r.Body.Tests.emplace();
         return r;
       },
       202, "application/json", {},
       R"({"error":null,"id":"","script":null,"status":"running","tests":[]})" "\n"},
      {"document PDF with its length and name",
       FileAnswer<GetDocumentPdf200ApplicationpdfResponse>("%PDF", 4, "inline; filename=\"R.pdf\""), 200,
       "application/pdf", {{"Content-Disposition", "inline; filename=\"R.pdf\""}, {"Content-Length", "4"}}, "%PDF"},
      {"preview without a length", FileAnswer<PreviewDocument200ApplicationpdfResponse>("%PDF", 0), 200,
       "application/pdf", {}, "%PDF"},
      {"document queued for sending: 202 with the send group",
       [] {
         // The group id is set on the answer alone. The single dispatch keeps an empty
         // sendGroupId, so the writer does not copy the group into its dispatches. The dispatch's
         // own id was not set and has no key.
         SendDocument202JSONResponse r;
         r.Body.GroupId = "g";
         r.Body.Dispatches = std::vector<MailDispatch>(1);
         return r;
       },
       202, "application/json", {},
       R"({"dispatches":[{"attachmentBytes":null,"attachmentFilename":null,"attachmentSha256":null,"bodyText":"",)"
       R"("createdAt":"","deliveries":null,"fallbackApplied":false,"fromEmail":"","fromName":"","identityKind":"",)"
       R"("messageId":"","provider":"","providerLabel":"","purpose":"","replyToEmail":null,"requestedById":null,)"
       R"("revision":0,"sendGroupId":"","settledAt":null,"state":"","subjectId":"","subjectLine":"","updatedAt":"",)"
       R"("variantKey":""}],"groupId":"g"})" "\n"},
      {"leave evidence", FileAnswer<Evidence>("a;b", 3, "attachment; filename=\"a.pdf\""), 200,
       "application/octet-stream", {{"Content-Disposition", "attachment; filename=\"a.pdf\""}, {"Content-Length", "3"}},
       "a;b"},
      {"leave evidence with an empty disposition", FileAnswer<Evidence>("a;b", 0), 200, "application/octet-stream",
       {{"Content-Disposition", ""}}, "a;b"},
      {"ebInterface export with its length", FileAnswer<GetInvoiceEbInterface200ApplicationxmlResponse>("<x/>\n", 5),
       200, "application/xml", {{"Content-Length", "5"}}, "<x/>\n"},
      {"Peppol export without a length", FileAnswer<GetInvoicePeppol200ApplicationxmlResponse>("<x/>\n", 0), 200,
       "application/xml", {}, "<x/>\n"},
      {"import file", FileAnswer<ImportFile>("a;b", 0, "attachment; filename=\"a.csv\""), 200,
       "application/octet-stream", {{"Content-Disposition", "attachment; filename=\"a.csv\""}}, "a;b"},
      {"import file with a length and an empty disposition", FileAnswer<ImportFile>("a;b", 3), 200,
       "application/octet-stream", {{"Content-Disposition", ""}, {"Content-Length", "3"}}, "a;b"},
      {"import run started: 202 with the whole run", [] { return StartImportRun202JSONResponse{}; }, 202,
       "application/json", {},
       R"({"attempt":0,"calls":null,"createdAt":"","createdById":null,"finishedAt":null,"id":")" + kZero +
           R"(","log":"","script":"","sessionId":")" + kZero + R"(","startedAt":"","state":"","updatedAt":""})" "\n"},
      {"export", FileAnswer<Export>("PK", 0, "attachment; filename=\"t.zip\""), 200, "application/zip",
       {{"Content-Disposition", "attachment; filename=\"t.zip\""}}, "PK"},
      {"export with an empty disposition", FileAnswer<Export>("PK", 0), 200, "application/zip",
       {{"Content-Disposition", ""}}, "PK"},
      {"download", FileAnswer<DownloadTenantBackup200ApplicationzipResponse>("PK", 0, "attachment; filename=\"b.zip\""),
       200, "application/zip", {{"Content-Disposition", "attachment; filename=\"b.zip\""}}, "PK"},
      {"restore 409 keeps its status whatever the body says", restore_problem(409), 409, "application/problem+json", {}, problem},
      {"restore 422", restore_problem(422), 422, "application/problem+json", {}, problem},
      {"backup requested: 202 with the whole record", [] { return CreateTenantBackup202JSONResponse{}; }, 202,
       "application/json", {},
       R"({"bootable":false,"id":")" + kZero + R"(","kind":"","restoreTested":false,"sizeBytes":0,"status":"","takenAt":""})" "\n"},
      {"CardDAV profile with its length",
       FileAnswer<GetCardDAVProfile200ApplicationxAppleAspenConfigResponse>("<?xml", 5), 200,
       "application/x-apple-aspen-config", {{"Content-Length", "5"}}, "<?xml"},
      {"template preview without a length", FileAnswer<PreviewTemplate200ApplicationpdfResponse>("%PDF", 0), 200,
       "application/pdf", {}, "%PDF"},
      {"statement PDF with its length and name",
       FileAnswer<GetWorktimeStatementPdf200ApplicationpdfResponse>("%PDF", 4, "inline; filename=\"M.pdf\""), 200,
       "application/pdf", {{"Content-Disposition", "inline; filename=\"M.pdf\""}, {"Content-Length", "4"}}, "%PDF"},
      {"session recording without a length", FileAnswer<GetVoiceSessionAudio200AudiowavResponse>("RIFF", 0), 200,
       "audio/wav", {}, "RIFF"},
      {"withdrawn disposition: 201 with the whole check, although the method is DELETE",
       [] { return WithdrawFlextimePeriodDisposition201JSONResponse{}; }, 201, "application/json", {},
       R"({"checkStatus":"","checkedAt":"","checkedById":"","checkedByName":"","daysInPeriod":0,"digest":"",)"
       R"("disposition":null,"dispositionAt":null,"dispositionById":null,"dispositionByName":null,"dispositionMinutes":0,)"
       R"("dispositionReason":null,"dispositionSettlementId":null,"employeeId":"","employeeName":"",)"
       R"("forfeitureRunning":false,"forfeitureSuspendedReason":null,"id":"","incompleteDays":0,"incompleteMonths":0,)"
       R"("isShortPeriod":false,"months":null,"movedMonths":null,"observation":{"absenceMinutesCredited":0,)"
       R"("averageAllowedMinutes":0,"averageBreach":false,"averageWeekMinutes":0,"carriedMinutes":0,)"
       R"("closingBalanceMinutes":0,"excessMinutes":0,"excludedMinutes":0,"fictitiousMinutesSum":0,"findings":null,)"
       R"("incomplete":null,"normalMinutes":0,"openingBalanceMinutes":0,"overDebitMinutes":0,"recordsComplete":false},)"
       R"("periodEndsOn":"","periodIndex":0,"periodMonths":0,"periodStartsOn":"","recordsComplete":false,)"
       R"("shortReason":null,"supersededById":null,"supersedesId":null,"terms":{"agreementStartsOn":"",)"
       R"("creditCapMinutes":0,"debitCapMinutes":0,"fictitiousNormalMinutes":null,"flextimeAgreementId":null,)"
       R"("frameEndsMinutes":0,"frameStartsMinutes":0,"wholeDayConsumption":false}})" "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = c.make();
    // The helper hands back the response it has compared, and the two checks below use it for
    // things that the lists of the case cannot express, namely headers that must be missing.
    const http::Response r = ExpectWritten(reply, c.status, c.content_type, c.body, c.headers);
    // An empty content type in a case means that the header is absent. A header that is present
    // with an empty value would be wrong, hence the separate look at its presence.
    if (c.content_type.empty()) {
      EXPECT_FALSE(r.headers.Has("Content-Type"));
    }
    bool length_given = false;
    // Looks for Content-Length among the headers the case lists. Starting from false and joining
    // with "or", the flag stays true once found, wherever the entry stands in the list.
    for (const auto& [name, value] : c.headers) length_given = length_given || name == "Content-Length";
    // Works in both directions: a length that is listed must be sent, and one that is not listed
    // must not be. So a file case built with length 0 fails if the writer starts to send
    // Content-Length: 0, which would tell a client that the file is empty.
    EXPECT_EQ(r.headers.Has("Content-Length"), length_given);
  }
  // The empty answers: 204, no content type, no body.
  const std::vector<std::function<Reply()>> empty = {
      [] { return DeleteBackupInstance204Response{}; },   [] { return LogoutAuth204Response{}; },
      [] { return DeleteCompany204Response{}; },          [] { return DeleteCompanyPhoto204Response{}; },
      [] { return DeleteContact204Response{}; },          [] { return DeleteContactPhoto204Response{}; },
      [] { return DeleteContractor204Response{}; },       [] { return RevokeDocumentBlockShare204Response{}; },
      [] { return DeleteDocumentBlock204Response{}; },    [] { return UpdateDocumentBlockProjection204Response{}; },
      [] { return ReorderDocumentBlocks204Response{}; },  [] { return DeleteImport204Response{}; },
      [] { return DiscardImport204Response{}; },          [] { return DeleteImportFile204Response{}; },
      [] { return DeleteItem204Response{}; },           [] { return DeleteEmployee204Response{}; },
      [] { return DeleteEmployeePhoto204Response{}; },    [] { return DeleteInvoice204Response{}; },
      [] { return DeleteInvoicePayment204Response{}; },
      [] { return ReplaceActivities204Response{}; },      [] { return ReplaceProjectStatuses204Response{}; },
      [] { return ReplaceProtocolCategories204Response{}; }, [] { return ReplaceTrades204Response{}; },
      [] { return DeleteMailAccount204Response{}; },      [] { return CancelNumberRangeAIJob204Response{}; },
      [] { return DeleteNumberRange204Response{}; },      [] { return DeleteOrgLogo204Response{}; },
      [] { return DeleteProjectParticipant204Response{}; }, [] { return DeleteProject204Response{}; },
      [] { return DeleteProtocolAudience204Response{}; }, [] { return DeleteProtocolSeries204Response{}; },
      [] { return DeleteProtocol204Response{}; },         [] { return RemoveProtocolAgendaItem204Response{}; },
      [] { return DeleteSubProject204Response{}; },       [] { return DeleteTemplateAssignment204Response{}; },
      [] { return DeleteTemplate204Response{}; },         [] { return DeleteTheme204Response{}; },
      [] { return ApproveTimeDays204Response{}; },        [] { return DeleteTimeDay204Response{}; },
      [] { return DeleteTimeSettlement204Response{}; },   [] { return DeleteVoiceAction204Response{}; },
  };
  // These answers have no names of their own, so the type name of the reply serves as the trace.
  // The reply has to be made first for that. An empty answer added to the API is covered by adding
  // one line to the list above.
  for (const auto& make : empty) {
    Reply reply = make();
    SCOPED_TRACE(std::string(reply.response()->TypeName()));
    EXPECT_FALSE(ExpectWritten(reply, 204, "", "").headers.Has("Content-Type"));
  }
}

// The shipped operations on the real router: each answers its bound values
// (and what it read of its body) as the detail of a 200 problem.
#define DAZE_ECHO(Op) \
  Reply Op(const Context&, Op##RequestObject& r) override { return Echo(ops::Op, r); }
// Overrides just the operations whose handler is reached by the requests below. Rows that end in
// 400, such as the one for day targets, need no override because binding fails before the handler.
// A new row that expects 200 needs one here first, either by the macro or written out when the
// body is to be shown.
class EchoServer : public StrictServerInterface {
 public:
  // Lists the bound parameters as name=value pairs and appends what the handler read of the body.
  // The space is added only when there are parameters in front: creating an import gives
  // "title=Altdaten", while patching a contact gives "id=Meier companyId=ACME" and so on, followed
  // by " lastName=Maier".
  static Reply Echo(const Operation& op, RequestObject& ro, const std::string& more = "") {
    std::string detail = DumpParams(op, ro);
    if (!more.empty()) detail += (detail.empty() ? "" : " ") + more;
    // Success is sent as a problem too, so that the test can read bound values and binding errors
    // in the same way, from the detail member.
    return ProblemResponse(problem::Make(200, "bound", "Bound", detail));
  }
  // The macro makes the method name, the request type and the operation entry from one word, so
  // they cannot drift apart. It suits operations without a body to show. The instance id is bound
  // as a UUID: capitals or encoded braces around it are accepted and echoed in canonical form,
  // while abc is refused with its length of 3.
  DAZE_ECHO(DeleteBackupInstance)
  DAZE_ECHO(SuggestAddresses)
  Reply RestoreTenantBackup(const Context&, RestoreTenantBackupRequestObject& r) override {
    // The restore body is a raw stream and not decoded. One read of up to 64 bytes is enough for
    // the short bodies of the table; a longer one would be echoed in part. The content type is not
    // looked at: text/plain and no type at all both arrive here.
    std::string all(64, '\0');
    Result<size_t> n = r.Body->Read(all.data(), all.size());
    // A failed read is returned as the error itself, before the buffer is cut to the number of
    // bytes read.
    if (!n) return n.error();
    all.resize(*n);
    return Echo(ops::RestoreTenantBackup, r, "body=" + all);
  }
  Reply ImportBankStatement(const Context&, ImportBankStatementRequestObject& r) override {
    // The fixed word shows that the handler was reached with a body accepted as multipart; the
    // parts themselves are not read. A JSON body sent to such an operation must fail earlier with
    // 400.
    return Echo(ops::ImportBankStatement, r, "multipart");
  }
  Reply IngestBankTransactions(const Context&, IngestBankTransactionsRequestObject& r) override {
    // A dash stands for a list that is not there, a number for one that is. The body null is
    // accepted and leaves the list unset, so it gives "items=-" and not "items=0".
    return Echo(ops::IngestBankTransactions, r, "items=" + std::string(r.Body.Items ? std::to_string(r.Body.Items->size()) : "-"));
  }
  Reply PatchContact(const Context&, PatchContactRequestObject& r) override {
    // An absent last name and one sent as null would both give a dash, since the member is an
    // optional text. The companyId and the expected version in front of it come from the query and
    // the header.
    return Echo(ops::PatchContact, r, "lastName=" + r.Body.LastName.value_or("-"));
  }
  // Query values that the operation does not declare are ignored: the share is revoked with
  // documentId and sortOrder in the URL, and the detail is still just "id=s1". For the employee
  // list, a limit of 0 and an offset of -1 are bound as sent, so range checks are not the binder's
  // work.
  DAZE_ECHO(RevokeDocumentBlockShare)
  DAZE_ECHO(ListEmployees)
  Reply PatchEmployee(const Context&, PatchEmployeeRequestObject& r) override {
    // A first name sent as null ends as a dash. The address is checked for presence only, and an
    // empty object {} counts as set. The version header is required for this operation and is
    // passed on as text: "yesterday" is accepted, a missing header is not.
    const EmployeePatch& b = r.Body;
    return Echo(ops::PatchEmployee, r,
                "firstName=" + b.FirstName.value_or("-") + " lastName=" + b.LastName.value_or("-") +
                    " address=" + (b.Address ? "set" : "-"));
  }
  Reply UpdateEmployee(const Context&, UpdateEmployeeRequestObject& r) override {
    // The number of periods shows that the nested lists were decoded, including the additional
    // weeks as lists of numbers. A plain 7 in place of such a week makes the whole body fail with
    // 400, so the handler never sees part of an employee.
    const EmployeeInput& b = r.Body;
    return Echo(ops::UpdateEmployee, r,
                "periods=" + (b.EmploymentPeriods ? std::to_string(b.EmploymentPeriods->size()) : "-") +
                    " leaveProfile=" + (b.LeaveProfile ? b.LeaveProfile->Country : "-"));
  }
  Reply UploadLeaveEvidence(const Context&, UploadLeaveEvidenceRequestObject& r) override {
    return Echo(ops::UploadLeaveEvidence, r, "multipart");
  }
  // The thumb request sends two tags in If-None-Match, which arrive as one text, commas and quotes
  // included. In the invoice list an empty projectId is echoed as "projectId=" and an absent one
  // as "projectId=-", so the two stay distinct. Status and direction are passed on even when they
  // name nothing known.
  DAZE_ECHO(DownloadLeaveEvidence)
  DAZE_ECHO(GetEmployeePhotoThumb)
  DAZE_ECHO(ListInvoices)
  Reply PreviewInvoiceTotals(const Context&, PreviewInvoiceTotalsRequestObject& r) override {
    // An empty list of lines gives 0 and the missing adjustments give a dash. The project is taken
    // from the meta part of the body, as this route has no id in its path.
    const InvoiceInput& b = r.Body;
    return Echo(ops::PreviewInvoiceTotals, r,
                "projectId=" + b.Meta.ProjectId + " lines=" + (b.Lines ? std::to_string(b.Lines->size()) : "-") +
                    " adjustments=" + (b.Adjustments ? std::to_string(b.Adjustments->size()) : "-"));
  }
  // The operation takes no body, so the malformed JSON that the table sends with it goes unread
  // and must not cause an error. The same holds for the query value force, which it does not
  // declare. The fixed word marks that the handler was reached.
  Reply IssueInvoice(const Context&, IssueInvoiceRequestObject& r) override { return Echo(ops::IssueInvoice, r, "issue"); }
  // The payment id is plain text, so not-a-uuid passes, unlike the id of a backup instance. For
  // the item list the parameters come out in declared order: a request with scope, order, status,
  // overdue is echoed as status, scope, overdue, order, with dashes for all that were not sent.
  DAZE_ECHO(DeleteInvoicePayment)
  DAZE_ECHO(ListItems)
  Reply UpdateItem(const Context&, UpdateItemRequestObject& r) override {
    // ProjectId appears twice in the detail, first from the query and then from the body; the
    // binder does not compare them. An audienceId sent as null gives a dash. The request uses
    // PATCH, though the operation is an update and its body is the full input type.
    const ItemInput& b = r.Body;
    return Echo(ops::UpdateItem, r,
                "projectId=" + b.ProjectId + " title=" + b.Title.value_or("-") + " status=" + b.Status.value_or("-") +
                    " completedOn=" + b.CompletedOn.value_or("-") + " audienceId=" + b.AudienceId.value_or("-"));
  }
  // Without a revision the value is a dash, while 0 and -1 are both bound as numbers. A handler
  // can thus tell "not asked for" from "asked for revision 0" and has to judge negative numbers
  // itself.
  DAZE_ECHO(GetDocumentPdf)
  Reply CreateImport(const Context&, CreateImportRequestObject& r) override {
    // The body null is decoded to an input without a title and gives a dash. An empty body is
    // something else and is refused, because no JSON value is found in it.
    return Echo(ops::CreateImport, r, "title=" + r.Body.Title.value_or("-"));
  }
  // The file id must be a UUID, so xyz is refused, while the import id before it is taken as sent.
  // Holiday dates are texts to the binder: 2026-13-99 passes, and checking the calendar is left to
  // the handler. A missing from is still an error, since it is required.
  DAZE_ECHO(DownloadImportFile)
  DAZE_ECHO(ListHolidays)
  Reply GetFeedbackConfig(const Context&, GetFeedbackConfigRequestObject& r) override {
    // There are no parameters, so the detail would be empty without a word of its own, and an
    // empty detail would say little about which handler answered.
    return Echo(ops::GetFeedbackConfig, r, "config");
  }
  // Flags are parsed strictly enough that "no" is refused, and the error names orphaned although
  // includeSuperseded before it was fine. A flag that is not sent stays unset and is echoed as a
  // dash, not as false.
  DAZE_ECHO(ListFlextimePeriodChecks)
  DAZE_ECHO(WithdrawFlextimePeriodDisposition)
  Reply ReplaceTrades(const Context&, ReplaceTradesRequestObject& r) override {
    // The body is the list itself and not an object with a list in it, so there is no unset state
    // to show: null and [] both give "items=0 ids=". The ids are joined with commas in the order
    // sent, as in "items=2 ids=el,ma".
    std::string ids;
    for (const LookupItem& i : r.Body) ids += (ids.empty() ? "" : ",") + i.Id;
    return Echo(ops::ReplaceTrades, r, "items=" + std::to_string(r.Body.size()) + " ids=" + ids);
  }
  DAZE_ECHO(StartMailAccountOauth)
  Reply VerifyMailAccount(const Context&, VerifyMailAccountRequestObject& r) override {
    return Echo(ops::VerifyMailAccount, r, "verify");
  }
  Reply ReplaceMailIdentity(const Context&, ReplaceMailIdentityRequestObject& r) override {
    return Echo(ops::ReplaceMailIdentity, r, "fromEmail=" + r.Body.FromEmail + " port=" + std::to_string(r.Body.Port));
  }
  // The callback needs state, while code and error may be missing. The month is decoded from its
  // percent form, M%C3%A4rz to März, and otherwise taken as any text. For parties, a repeated
  // kinds parameter gives one element per occurrence.
  DAZE_ECHO(CompleteMailAccountOauth)
  DAZE_ECHO(GetMonthEnd)
  DAZE_ECHO(ListParties)
  DAZE_ECHO(GetProject)
  Reply GetProjectNextNumber(const Context&, GetProjectNextNumberRequestObject& r) override {
    // The fixed word is what tells this handler from the one above it. If the router took
    // next-number for a project id, the detail would read "id=next-number".
    return Echo(ops::GetProjectNextNumber, r, "next-number");
  }
  // From, to and groupBy must all be there; the row without groupBy gets 400 although the dates
  // are fine. The value of groupBy is not checked against a list at this stage.
  DAZE_ECHO(GetProjectHours)
  Reply CreateNextProtocol(const Context&, CreateNextProtocolRequestObject& r) override {
    // Title and location come from the body. A null title gives a dash, and the umlaut in the
    // location arrives unharmed. An operation whose body is optional still needs some JSON value
    // here.
    return Echo(ops::CreateNextProtocol, r, "title=" + r.Body.Title.value_or("-") + " location=" + r.Body.Location.value_or("-"));
  }
  Reply UpdateOrgLogo(const Context&, UpdateOrgLogoRequestObject& r) override { return Echo(ops::UpdateOrgLogo, r, "multipart"); }
  Reply IssueProtocol(const Context&, IssueProtocolRequestObject& r) override { return Echo(ops::IssueProtocol, r, "issue"); }
  // The two ids of the path keep their places, the protocol first and the item second; swapped
  // arguments would show at once as "id=I2 itemId=P1". In the search, q counts as missing when its
  // first value is empty, even if a second one follows, and that error comes before the one for a
  // bad limit.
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
    // Here a missing list counts as 0, as in the two list operations on days below, so this detail
    // cannot tell an absent list from an empty one. The rows using it all send the list.
    return Echo(ops::RunTemplateAssistant, r, "messages=" + std::to_string(r.Body.Messages ? r.Body.Messages->size() : 0));
  }
  Reply PreviewTemplate(const Context&, PreviewTemplateRequestObject& r) override {
    // Three outcomes are possible: true, false, or a dash when the flag was not sent. Testing the
    // optional alone would be true for a flag that was sent as false, hence the second
    // dereference.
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
    // The minutes are optional, so a patch to 0 would be echoed as 0 and a patch without them as a
    // dash. The version header in front is echoed with its offset.
    return Echo(ops::PatchTimeEntry, r, "minutes=" + (r.Body.Minutes ? std::to_string(*r.Body.Minutes) : "-"));
  }
  // The year is bound as a 32-bit number, whose largest value is 2147483647. The table sends
  // 2147483648, one more, and expects an overflow error rather than a wrapped negative year.
  DAZE_ECHO(ListTimeSettlements)
};

#undef DAZE_ECHO

TEST(ContentRoutes, BindingAndBodies) {
  EchoServer server;
  // The name the strict middlewares are given.
  std::string seen_name;
  // Records the operation name on the way to the handler. The returned function is called later
  // than this one, so it holds its own copies of next and of the name, turned from a view into a
  // string. The variable seen_name is held by reference and lives in the test body, as long as the
  // handler does.
  const StrictMiddleware record = [&seen_name](StrictOperationFunc next, std::string_view name) -> StrictOperationFunc {
    return [&seen_name, next, name = std::string(name)](const Context& ctx, http::ResponseWriter& w, http::Request& r,
                                                         RequestObject& ro) {
      seen_name = name;
      return next(ctx, w, r, ro);
    };
  };
  // The router is wrapped around the strict handler, and each layer has its own way of reporting
  // errors: the lambda here for the router, the problem options for the strict layer. Both have to
  // answer with a problem body, because the rows that expect 400 are also read through the detail.
  const http::Handler h = HandlerWithOptions(
      NewStrictHandlerWithOptions(server, {record}, ProblemOptions()),
      RouterOptions{.error_handler = [](http::ResponseWriter& w, http::Request&, const Error& err) {
        problem::WriteRequestValidationProblem(w, err);
      }});
  struct Case {
    // Method, target, headers and body of the request. The target is written in URL form, so
    // reserved characters have to be percent-encoded in it, as the braces around a UUID are.
    Call call;
    int status;
    // Compared whole, unless it ends in a colon and a space; then it is a prefix. The prefix form
    // suits errors whose tail is the text of a parser, as in "can't decode JSON body: ". An
    // expected text that must match in full may therefore not end in these two characters.
    std::string detail;
    // Given on rows where a wrong route could still yield a plausible detail, and on others to fix
    // the exact spelling. An empty name skips the check and does not mean that no middleware ran.
    std::string name = "";  // when given, the name the strict middlewares saw
  };
  // The canonical form that differently written ids must be echoed in. It also serves as the file
  // id of an import.
  const std::string uuid = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
  // The table fixes what binding does not do as much as what it does. Limits such as 0 or -5,
  // unknown enumeration values and impossible dates are handed on, so handlers have to check them.
  // When several parameters are wrong, one is reported: with q missing and limit=x the answer
  // names q, and with fnmatch doubled and limit=x it names fnmatch.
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
      // An optional body left empty is the handler chain's to replace; the adapter refuses it.
      {{"POST", "/v1/imports", {}, ""}, 400, "can't decode JSON body: unexpected end of JSON input"},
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
      // The optional body left empty is the handler chain's to replace; the adapter refuses it.
      {{"POST", "/v1/protocol-series/S1/next", {}, ""}, 400, "can't decode JSON body: "},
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.method + " " + c.call.target);
    // A request that fails in binding may not reach the middleware. Without clearing, the name of
    // an earlier row would then remain and could satisfy the check of this one.
    seen_name.clear();
    const http::Response r = Send(h, c.call);
    if (!c.name.empty()) {
      EXPECT_EQ(seen_name, c.name);
    }
    // The body is added to the message because it holds the reason: for an unexpected 400 it names
    // the parameter or the decoding error.
    EXPECT_EQ(r.status, c.status) << r.body;
    // Chooses between prefix and full comparison by the end of the expected text. For a multipart
    // body that cannot be decoded only "can't decode multipart body: " is fixed, while "Query
    // argument q is required, but not found" has to match to the last character.
    if (c.detail.ends_with(": ")) {
      EXPECT_TRUE(Detail(r).starts_with(c.detail)) << Detail(r);
    } else {
      EXPECT_EQ(Detail(r), c.detail);
    }
  }
}

}  // namespace
}  // namespace daze::apigen::test

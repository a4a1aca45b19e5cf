// The shipped operations of addresses, backups, audit, authentication, bank,
// companies, contacts, contractors, document blocks, documents, employees,
// feedback, flextime, holidays, imports, invoices, protocol items, lookups, mail,
// the connector status, month-end, number ranges, the organisation, parties,
// projects, protocol audiences, protocol series, protocols, render schemas,
// search, sub-projects, contact sync, templates, themes, time, leave
// statements, voice and work-time statements: the JSON bodies their
// generated writers put on the wire, unset and partly set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/apigen/api.h"
#include "api/apigen/runtime.h"
#include "content_support.h"
#include "serve_support.h"

namespace daze::apigen::test {
namespace {

// The status the route table declares for a response type.
int DeclaredStatus(std::string_view type) {
  // Scans the operations in table order and returns the status of the first response entry that
  // matches, so when a type is declared more than once the earlier entry decides.
  for (const Operation* op : Routes()) {
    for (const ResponseInfo& r : op->responses) {
      // Compares by text, so the name a reply reports for itself must be spelled exactly as the
      // route table spells it.
      if (r.type == type) return r.status;
    }
  }
  // Reached when no route declares the type. The 0 is then handed on as the expected status, since
  // nothing here stops the test for an unknown type.
  return 0;
}

// A list answer holding an empty list.
template <class R>
Reply EmptyList() {
  // Freshly made, the body holds no list at all, and the "not set" cases below show that this
  // state is written as null.
  R r;
  // Puts an empty list into the body, which turns the expected text from null into []. Without
  // this line the "empty" cases would produce the same body as the "not set" ones.
  r.Body.emplace();
  // The response converts to Reply here. That gives each instantiation the signature Case::make
  // needs, so EmptyList<...> can stand in the table without a lambda around it.
  return r;
}

// Written bodies of the generated response types, unset and partly set.
TEST(ContentResponses, WrittenBodies) {
  // One row of the table: a label for failure messages, a function that builds the reply, and the
  // exact text expected. The test compares text rather than parsed JSON, so key order, spacing and
  // the difference between a missing key and a null all count.
  struct Case {
    std::string name;
    // Builds the reply only when the loop reaches the row. The lambdas return many different
    // response types, and std::function converts each result to Reply, so a row needs no cast of
    // its own.
    std::function<Reply()> make;
    // Held without the final newline, which the loop appends before comparing.
    std::string body;
  };
  // Adjacent string literals are joined with nothing between them, so a long body split over
  // several lines is still one line of compact JSON. Where kZero is needed, the raw literal is
  // closed, the constant is added and a new literal is opened. When a member is added to a
  // response type, its key belongs at its sorted place in the expected text, and in the unset rows
  // too if it is written while unset.
  const Case cases[] = {
      {"auth config without providers", [] { return GetAuthConfig200JSONResponse{}; }, R"({"mode":""})"},
      {"auth config with an empty provider list",
       [] {
         GetAuthConfig200JSONResponse r;
         // Mode is written in both configuration cases: as "" when untouched, as "off" here.
         r.Body.Mode = AuthConfigModeOff;
         // An unset provider list loses its key, as the case above shows, while an engaged but
         // empty one is written as []. A client can therefore tell "no list" from "a list with
         // nothing in it".
         r.Body.BrokerProviders.emplace();
         return r;
       },
       R"({"brokerProviders":[],"mode":"off"})"},
      {"token answer without refresh expiry",
       [] {
         ExchangeAuthToken200JSONResponse r;
         // ExpiresIn is 0 on purpose of the case: the zero still appears as "expiresIn":0. The
         // refresh expiry is not named in the initialiser, stays unset, and its key is missing
         // from the expected text.
         r.Body = AuthTokenResponse{.AccessToken = "a", .ExpiresIn = 0, .RefreshToken = "r", .TokenType = "Bearer"};
         return r;
       },
       R"({"accessToken":"a","expiresIn":0,"refreshToken":"r","tokenType":"Bearer"})"},
      {"view answer: principal always, token members only when set",
       [] { return SetAuthView200JSONResponse{}; },
       R"({"principal":{"actualClaims":null,"claims":null,"employeeId":"","managesProjects":false,"uiLanguage":null}})"},
      {"view answer with a token pair",
       [] {
         SetAuthView200JSONResponse r;
         // The four token members sit on the body itself, beside the principal. None of their keys
         // appears in the previous case, where they are unset. In the text they end up on both
         // sides of "principal", because the keys are sorted.
         r.Body.AccessToken = "a";
         r.Body.ExpiresIn = 60;
         r.Body.RefreshToken = "r";
         r.Body.TokenType = "Bearer";
         // Claims and ActualClaims behave differently from the token members: unset they are
         // written as null, as in the case above, and engaged but empty they become [].
         r.Body.Principal.Claims.emplace();
         r.Body.Principal.ActualClaims.emplace();
         return r;
       },
       R"({"accessToken":"a","expiresIn":60,"principal":{"actualClaims":[],"claims":[],"employeeId":"",)"
       R"("managesProjects":false,"uiLanguage":null},"refreshToken":"r","tokenType":"Bearer"})"},
      {"principal without e-mail, empty claim lists",
       [] {
         GetAuthPrincipal200JSONResponse r;
         r.Body.ActualClaims.emplace();
         r.Body.Claims.emplace();
         // EmployeeId is written just as it is stored. Left alone it gives "", not the nil UUID,
         // so the zero id has to be assigned for it to show up.
         r.Body.EmployeeId = kZero;
         return r;
       },
       R"({"actualClaims":[],"claims":[],"employeeId":")" + kZero + R"(","managesProjects":false,"uiLanguage":null})"},
      {"principal with e-mail and language",
       [] {
         GetAuthPrincipal200JSONResponse r;
         // Only Claims is set. ActualClaims stays null in the expected text, which shows that the
         // writer does not copy one list into the other.
         r.Body.Claims = std::vector<std::string>{std::string(ClaimBackupRead)};
         // Email and UiLanguage follow different rules. Without a value the e-mail key disappears,
         // whereas uiLanguage stays and reads null, as the previous case shows.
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
         GetBankTransaction200JSONResponse r;
         // Id, State, PaidOn, Audit, MatchedOpenCents and PayerDiffers are the members whose keys
         // are missing from the unset case above. Setting all six makes each key appear at its
         // sorted place.
         r.Body.Id = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
         r.Body.State = BankTransactionStateOpen;
         r.Body.PaidOn = "2026-01-02";
         // emplace() returns the new audit object, so its time can be set in the same statement.
         // updatedById is not set and is written as null inside the object.
         r.Body.Audit.emplace().UpdatedAt = "2026-01-02T00:00:00Z";
         // Zero here and false on the next line are real values. Both keys must be written,
         // because leaving a member out depends on whether it was set and not on whether its value
         // is zero or false.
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
      {"company always has its audit, leaves out an unset id; its optional texts are null",
       [] { return GetCompany200JSONResponse{}; },
       R"({"addressee":{"address":null,"attention":null,"buildingObject":null,"department":null,"endpointId":null,)"
       R"("endpointScheme":null,"legalName":null,"name":null,"salutation":null,"vatId":null},"audit":{"updatedById":null},)"
       R"("contactDetails":null,"contactNote":null,"deletedAt":null,"photo":null,"profession":null,"tradeId":null})"},
      {"unused, unrevoked share link",
       [] { return CreateDocumentBlockShare201JSONResponse{}; },
       R"({"blockId":"","createdAt":"","displayName":"","id":"","lastActivityAt":null,"recipientType":"","revokedAt":null,"shareUrl":null})"},
      {"block list without a list", [] { return ListDocumentBlocks200JSONResponse{}; }, R"({"items":null})"},
      {"block list with an empty list",
       [] {
         ListDocumentBlocks200JSONResponse r;
         // Engages the list without adding a block, so items changes from the null of the previous
         // case to [].
         r.Body.Items.emplace();
         return r;
       },
       R"({"items":[]})"},
      {"unset block: id and audit left out, free-form block null",
       [] { return CreateDocumentBlock201JSONResponse{}; },
       R"({"anchor":null,"block":null,"collaboration":null,"createdById":null,"documentId":null,"itemId":null,"sortOrder":0})"},
      {"manifest maps in byte order of their keys",
       [] {
         GetTenantBackupManifest200JSONResponse r;
         // The keys are given as project, Zeta, company and expected as Zeta, company, project.
         // Byte order puts capital letters before small ones, so "Z" comes ahead of "c"; a sort
         // that ignored case would put Zeta last. The parsed value is taken straight out with *,
         // so the literal must be valid JSON.
         r.Body.TableCounts = *json::Parse(R"({"project":2,"Zeta":1,"company":3})");
         // An empty object has to stay {} and must not turn into null or lose its key.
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
         CreateBackupInstance201JSONResponse r;
         // The input has 32 capital hex digits and no hyphens. The expected text has small letters
         // in groups of 8-4-4-4-12, so 0190A6C41B2C... becomes 0190a6c4-1b2c-.... The spelling
         // that was read in is not kept. BackupId is left unset and comes out as the nil UUID.
         r.Body.Id = *ids::ParseUuid("0190A6C41B2C7D3E8F40123456789ABC");
         return r;
       },
       R"({"backupId":")" + kZero + R"(","expiresAt":"","host":"","id":"0190a6c4-1b2c-7d3e-8f40-123456789abc","state":"","url":""})"},
      {"holiday list: region and provider beside the items, no paging",
       [] {
         ListHolidays200JSONResponse r;
         r.Body.Items = std::vector<Holiday>{{.CountryCode = "AT", .Date = "2026-01-06", .Name = "Heilige Drei Könige",
                                              .Provider = "openholidays", .SubdivisionCode = "AT-WI"}};
         // Country, subdivision and provider are set again on the answer itself. The writer does
         // not derive them from the items, so both places need their own values.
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
         // Assigns the whole body at once; both members are plain values and both keys are
         // expected.
         r.Body = {.IssueNumber = 42, .ScreenshotAttached = true};
         return r;
       },
       R"({"issueNumber":42,"screenshotAttached":true})"},
      {"unset document: its server-set members left out, the others null",
       [] { return GetDocument200JSONResponse{}; },
       R"({"correction":null,"issuedAt":null,"sent":null,"subject":null})"},
      {"document with its members set",
       [] {
         GetDocument200JSONResponse r;
         r.Body.DocType = DocumentTypeInvoice;
         r.Body.Id = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
         // An empty language is still a language that was set, so the key appears with "". In the
         // unset case above, language is missing altogether. The same holds for the revision of 0
         // two lines below.
         r.Body.Language = "";
         r.Body.OwnerId = "0190a6c4-1b2c-7d3e-8f40-123456789abd";
         r.Body.Revision = 0;
         // Sent is null until it has a value; then it is written as an object. Its time and sender
         // are not given here and appear as null inside it.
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
         // Creates the list, appends one default period and keeps a reference to it. The reference
         // is valid only while nothing more is appended to EmploymentPeriods, because a growing
         // vector may move its elements. The lines after it touch other members of the body only.
         EmploymentPeriod& p = r.Body.EmploymentPeriods.emplace().emplace_back();
         p.WeekdayMinutes = std::vector<int64_t>{480, 480, 480, 480, 480, 0, 0};
         // The outer braces make the list of weeks and the inner ones a single week of seven
         // zeros, which gives [[0,0,0,0,0,0,0]].
         p.AdditionalCycleWeeks = std::vector<std::vector<int64_t>>{{0, 0, 0, 0, 0, 0, 0}};
         // One half, written as {"den":2,"num":1}: a pair of integers, not the decimal 0.5.
         p.AgreedWeeks = Rational{.Den = 2, .Num = 1};
         // Engaged without entries, so flextimeAgreements reads [] where the unset employee above
         // has null.
         r.Body.FlextimeAgreements.emplace();
         LeaveProfile& l = r.Body.LeaveProfile.emplace();
         l.Country = LeaveCountryAt;
         // Parentheses make this a count: one default carryover, written as
         // {"leaveYearStartsOn":"","reason":""}. Its two plain strings appear even though they are
         // empty.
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
         ListInvoices200JSONResponse r;
         r.Body.Items.emplace();
         // The sums are independent of the page. The list is empty and total stays 0, yet
         // amountCents and openCents carry the values set here, so the writer does not add them up
         // from the items.
         r.Body.AmountCents = 10000;
         r.Body.OpenCents = 9800;
         return r;
       },
       R"({"amountCents":10000,"items":[],"limit":0,"offset":0,"openCents":9800,"total":0})"},
      {"invoice payments: the one list member, no paging",
       [] {
         ListInvoicePayments200JSONResponse r;
         // Creates the list, appends one payment and sets its amount in a single statement. The
         // other members of the payment keep their defaults: null for the two ids and "" for the
         // date.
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
         GetItem200JSONResponse r;
         // EntryCount and Responsibles have no key in the unset item above. A count of 0 and an
         // empty list are enough to bring both keys into the body.
         r.Body.EntryCount = 0;
         r.Body.Responsibles.emplace();
         // The outer Block is the record around the content, the inner one the free-form JSON.
         // Sorting must reach every level: z, a becomes a, z; within z the keys b, a become a, b;
         // and within the object in the array y, x becomes x, y.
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
         ListItemHistory200JSONResponse r;
         // One default step. Its plain members appear as false, 0 or null, so the row shows the
         // full set of keys for a step.
         r.Body.Steps = std::vector<ItemHistoryStep>(1);
         return r;
       },
       R"({"steps":[{"changes":null,"issued":false,"meetingDate":null,"sequenceNo":0,"subject":null}]})"},
      {"import runs: the one list member, no paging",
       [] {
         ListImportRuns200JSONResponse r;
         // Only the list is engaged; the expected answer has no limit, offset or total beside it,
         // unlike the flextime periods further down.
         r.Body.Items.emplace();
         return r;
       },
       R"({"items":[]})"},
      {"import session: summary left out when unset, trial and creator null",
       [] {
         GetImport200JSONResponse r;
         // Only the state is set. The id is left alone and comes out as the nil UUID, while the
         // times and the title come out as "".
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
         // The body is itself the list, so the items are assigned straight to it. The second item
         // has no code and no sort order and is written with "code":null and "sortOrder":0, so
         // both objects carry the same keys.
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
         CreateProject201JSONResponse r;
         r.Body.Id = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
         // Id, Open and StatusName are the three keys that the unset project above lacks.
         r.Body.Open = true;
         r.Body.StatusName = "Laufend";
         // Creates the manager object with just a last name; the other name parts are null.
         // managerId stays null as well, since the writer does not link the two members.
         r.Body.Manager.emplace().LastName = "Berger";
         return r;
       },
       R"({"audit":{"updatedById":null},"client":null,"contractSumCents":null,"deletedAt":null,)"
       R"("id":"0190a6c4-1b2c-7d3e-8f40-123456789abc","manager":{"firstName":null,"lastName":"Berger","middleName":null,)"
       R"("title":null},"managerId":null,"name":"","notes":null,"number":"","open":true,"owner":null,"siteAddress":null,)"
       R"("statusId":null,"statusName":"Laufend"})"},
      {"capabilities in byte order whatever order they were stored in",
       [] {
         GetOrgConfig200JSONResponse r;
         // Given as voiceAssistant, documents and expected as documents, voiceAssistant.
         r.Body.Capabilities = *json::Parse(R"({"voiceAssistant":true,"documents":false})");
         r.Body.Fields = *json::Parse("{}");
         // The override says false while the capability above says true, and both appear
         // unchanged. The writer does not apply overrides to the capabilities; each is written as
         // it was stored.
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
         r.Body.Routing.Protokoll = MailRoutingEntry{.Kind = std::string(MailKindIndividual), .OnUnavailable = "company"};
         // Engaged and empty, so issues is [] while the untouched identities beside it are null.
         r.Body.Issues.emplace();
         // Even false counts as set, so the sink key must appear.
         r.Body.Sink = false;
         return r;
       },
       R"({"identities":null,"issues":[],"routing":{"protokoll":{"kind":"individual","onUnavailable":"company"}},)"
       R"("sink":false})"},
      {"number range state sorted, audit and id left out when unset",
       [] {
         UpdateNumberRange200JSONResponse r;
         r.Body.Kind = NumberRangeKindInvoice;
         // Both levels are reordered: count comes before year, and within year "2025" comes before
         // "2026". The years are keys and therefore compared as text, and each keeps its own
         // value, 9 and 3.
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
         IssueProtocol200JSONResponse r;
         // The next-protocol case above has no items key at all. Engaging the empty list is what
         // makes "items":[] appear, and setting the status does the same for "status".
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
         AddProtocolAgendaItem201JSONResponse r;
         r.Body.Id = "I1";
         // The rich text is sorted like any other free-form JSON: content moves ahead of type, and
         // text ahead of type inside the paragraph. Entries are not set, so the item has no key
         // for them.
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
         GetRenderSchema200JSONResponse r;
         r.Body.Kind = DocumentTypeInvoice;
         r.Body.Label = "Honorarnote";
         // The template and the sample are separate free-form values, and each is sorted by
         // itself: k, body becomes body, k here, and v, t becomes t, v in the sample. Fields and
         // formats are not set and read null.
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
         // The node is stored with k first and must come back with body first. Anyone comparing a
         // stored template with an answer has to expect the key order to change while the values
         // stay the same.
         r.Body.Template = *json::Parse(R"({"nodes":[{"k":"text","body":"Hallo"}],"theme":"standard"})");
         return r;
       },
       R"({"audit":{"updatedById":null},"deletedAt":null,"docType":"protocol","name":"Protokoll",)"
       R"("template":{"nodes":[{"body":"Hallo","k":"text"}],"theme":"standard"}})"},
      {"theme without audit: audit null, id and builtin left out",
       [] { return GetTheme200JSONResponse{}; }, R"({"audit":null,"name":"","theme":null})"},
      {"built-in theme with sorted keys",
       [] {
         UpdateTheme200JSONResponse r;
         r.Body.Id = "card";
         // Builtin and Id are left out of the unset theme above. Setting them adds their keys,
         // while audit stays null because nothing sets it.
         r.Body.Builtin = true;
         r.Body.Name = "Karte";
         // Sorted on both levels: font before page, and margin before size inside page.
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
         GetTimeSummary200JSONResponse r;
         // Code, Id, Name and OvertimeMinutes are not given. The first three are written as null
         // and the last as 0, so a row keeps all its keys.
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
         UndoVoiceAction200JSONResponse r;
         // The request sorts to args before tool and, inside args, a before z. The result is not
         // set and reads null, in contrast to the request.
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
    // Adds the row's name to any failure reported until the end of this pass of the loop. All rows
    // share the same checks below, so without it a failure would not say which row it belongs to.
    SCOPED_TRACE(c.name);
    Reply reply = c.make();
    // Has to come before the next line, which calls TypeName() through this pointer. A null
    // response ends the whole test here, so the rows after it are not run.
    ASSERT_NE(reply.response(), nullptr);
    // The expected status is looked up from the reply's own type name and so comes from the route
    // table, not from the row. The newline is added because a written body ends with one.
    ExpectWritten(reply, DeclaredStatus(reply.response()->TypeName()), "application/json", c.body + "\n");
  }
}

}  // namespace
}  // namespace daze::apigen::test

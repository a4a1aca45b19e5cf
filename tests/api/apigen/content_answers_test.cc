// The answers of the shipped operations that are not plain JSON: their
// status, content type, headers and body as their generated writers put them
// on the wire, and the empty answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/apigen/api.h"
#include "api/apigen/runtime.h"
#include "content_support.h"
#include "net/problem/problem.h"
#include "serve_support.h"

namespace daze::apigen::test {
namespace {

// A file answer of type T over `body`; the downloads also send `disposition`.
template <typename T>
std::function<Reply()> FileAnswer(std::string body, int64_t length, std::string disposition = "") {
  // Captures copies, so the returned function can run after the arguments are gone, as it does for
  // the case table, which is built first and walked later.
  return [=]() -> Reply {
    T r;
    // A new stream is made in the call, because the reply owns its body through a unique_ptr; the
    // captured text stays as it is.
    r.Body = std::make_unique<http::StringStream>(body);
    // Handed on as given and not measured from the body. The cases below expect no Content-Length
    // header when it is 0.
    r.ContentLength = length;
    // Decided at compile time: a type without a ContentDisposition header skips the assignment, so
    // a disposition passed for such a type would be dropped without a message. The types that have
    // it get it even when it is empty.
    if constexpr (requires { r.Headers.ContentDisposition; }) r.Headers.ContentDisposition = disposition;
    return r;
  };
}

// Status, content type and headers of the answers that are not plain JSON.
TEST(ContentResponses, Answers) {
  // One answer and what it must look like on the wire. The headers list the expected names and
  // values, an empty value meaning a header that is sent empty; an empty content_type means that
  // the header is absent.
  struct Case {
    std::string name;
    // A function and not a finished Reply, so that the answer is made when its case runs.
    std::function<Reply()> make;
    int status;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  using Evidence = DownloadLeaveEvidence200ApplicationoctetStreamResponse;
  using ImportFile = DownloadImportFile200ApplicationoctetStreamResponse;
  using Export = ExportTenantBackup200ApplicationzipResponse;
  // Makes one of two response types around the same problem: 409 picks the first, any other number
  // the 422 type.
  auto restore_problem = [](int type_status) {
    return [type_status]() -> Reply {
      problem::Problem p = problem::Conflict("busy");
      // Differs on purpose from both 409 and 422, so the case can tell the status fixed by the
      // response type from the one in the body.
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
  // The body keeps its own "status":500 while the answer is sent with 409 or 422. The text ends
  // with a newline, as do the JSON bodies of the other cases.
  const std::string problem = R"({"code":"conflict","detail":"busy","status":500,"title":"Conflict","type":"about:blank"})" "\n";
  // Builds the logo answer from a length and an entity tag; logo(0, "") is the bare variant, in
  // which no header field is filled in.
  auto logo = [](int64_t length, std::string etag) {
    return [length, etag]() -> Reply {
      GetOrgLogo200ImagepngResponse r;
      // The escape ends before P, which is no hexadecimal digit, so the text is one byte 0x89
      // followed by PNG.
      r.Body = std::make_unique<http::StringStream>("\x89PNG");
      // The first case passes 2048 for a body of four bytes: the header must repeat the given
      // number, whatever the stream holds.
      r.ContentLength = length;
      r.Headers.ETag = etag;
      // With an empty tag the other two fields stay empty as well, and the second case then
      // expects all three headers to be present with empty values.
      if (!etag.empty()) {
        r.Headers.CacheControl = "private, max-age=0, must-revalidate";
        r.Headers.XContentTypeOptions = "nosniff";
      }
      return r;
    };
  };
  // Sets the tag alone, so Cache-Control stays unset and its case expects it as an empty header
  // next to the ETag.
  auto logo_unchanged = [](std::string etag) {
    return [etag]() -> Reply {
      GetOrgLogo304Response r;
      r.Headers.ETag = etag;
      return r;
    };
  };
  // Many answers are made with {} to show the wire form of unset fields: empty text for a plain
  // string, 0 for a number, false for a flag and null for a nullable field or list. A whole body
  // is spelled out, so a member added to one of these schemas changes the expected text here.
  // Where a file type has a Content-Disposition, the cases cover it both filled and empty; where
  // it has none, nothing of the kind is expected.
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
         CreateNumberRangeAIJob202JSONResponse r;
         r.Body.Status = "running";
         // An engaged but empty list is written as "tests":[]; left unset it would be null, like
         // the error and script members beside it.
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
         SendDocument202JSONResponse r;
         r.Body.GroupId = "g";
         // One default element, so the nested dispatch shows the same defaults as the answer
         // queued again above, and its unset id is left out here too.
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
    // Built inside the loop and kept in a variable, since ExpectWritten is given the reply by
    // name.
    Reply reply = c.make();
    // Checks status, content type, body and the listed headers, and hands back the response for
    // the two checks of absent headers that follow.
    const http::Response r = ExpectWritten(reply, c.status, c.content_type, c.body, c.headers);
    // Has tells a missing header from an empty one, which comparing with an empty string might
    // not.
    if (c.content_type.empty()) {
      EXPECT_FALSE(r.headers.Has("Content-Type"));
    }
    // A case states a length by listing the header. Its presence must then agree in both
    // directions, so the cases with length 0 fail if a Content-Length of any value is sent.
    bool length_given = false;
    for (const auto& [name, value] : c.headers) length_given = length_given || name == "Content-Length";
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
  // These types are all sent alike, so the list holds nothing but their makers; a new 204
  // operation needs one more entry.
  for (const auto& make : empty) {
    Reply reply = make();
    // The reply is made before the trace because the trace takes its text from the reply: a
    // failure then names the response type, which the list itself does not.
    SCOPED_TRACE(std::string(reply.response()->TypeName()));
    // Status 204 with empty content type and body; the returned response is asked once more, so
    // that an empty Content-Type header does not count as none.
    EXPECT_FALSE(ExpectWritten(reply, 204, "", "").headers.Has("Content-Type"));
  }
}

}  // namespace
}  // namespace daze::apigen::test

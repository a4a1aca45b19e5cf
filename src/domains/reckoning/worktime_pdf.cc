// The monthly work-time statement as a PDF: a released month prints its
// frozen release (the latest, or the one asked for), an unreleased month its
// live figures as a draft. Every request prints anew; nothing is stored.
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "domains/documents/doccore/printable.h"
#include "domains/documents/doccore/templates.h"
#include "domains/reckoning/closing.h"
#include "domains/reckoning/worktime.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "net/http/http.h"
#include "frame/validation.h"

namespace daze::reckoning {

namespace {

// The lookup by id and the lookup of the latest release answer two row types with these same
// fields. Bringing the first into worktimeReleaseRow lets worktimePrintedRelease return one type
// for both paths. The row is taken by value, so its texts, the payload among them, are moved and
// not copied again.
worktimeReleaseRow releaseRowOf(worktimestore::sql::GetWorktimeStatementReleaseRow r) {
  return {.ID = std::move(r.ID),
          .EmployeeID = std::move(r.EmployeeID),
          .Month = r.Month,
          .Digest = std::move(r.Digest),
          .Payload = std::move(r.Payload),
          .ReleasedAt = r.ReleasedAt,
          .ReleasedByID = std::move(r.ReleasedByID),
          .ReleasedByName = std::move(r.ReleasedByName)};
}

problem::Problem releaseNotFound() { return problem::NotFound(std::string(kWorktimeReleaseNotFound)); }

}  // namespace

worktimedoc::Statement worktimeDocStatement(const std::optional<worktimeLegacyFlextime>& legacy,
                                            const apigen::WorktimeStatement& st,
                                            const orgsettings::OrganizationSettings& org) {
  // Turns an answer, live or read back from a release, into the record the printout is made from.
  // Organisation fields that are not set become empty texts.
  worktimedoc::Statement doc;
  // Assigns the Snapshot part of doc as a whole and leaves its other members alone. It has to come
  // before the lines below, because it would overwrite whatever they had already set in that part.
  static_cast<worktimestatement::Snapshot&>(doc) = worktimeSnapshot(st);
  doc.Employee.Name = st.EmployeeName;
  doc.Org = {.Name = org.OrgName.value_or(""),
             .Street = org.OrgStreet.value_or(""),
             .PostalCode = org.OrgPostalCode.value_or(""),
             .City = org.OrgCity.value_or("")};
  // A snapshot that never recorded agreements says nothing about them.
  doc.AgreementsUnknown = !st.Agreements.has_value();
  // An old flextime block has no closing balance, so the decoded one stands at its zero value. The
  // flag tells the printout that the balance was not stated, so that this 0 is not taken for a
  // balance of 0, and the converted minutes are handed over in its place.
  if (legacy && doc.Flextime) {
    doc.FlextimeBalanceNotStated = true;
    doc.FlextimeConvertedMinutes = legacy->ConvertedMinutes;
  }
  return doc;
}

problem::OrProblem<std::optional<worktimeReleaseRow>> worktimePrintedRelease(
    const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& release_id,
    const worktimestore::sql::GetWorktimeStatementDetailRow& detail) {
  using Found = std::optional<worktimeReleaseRow>;
  // A release asked for by id must exist, so failing to find it is a problem. Without an id, a
  // month that has no release is a normal case and ends in an empty optional.
  if (release_id) {
    // The check comes before ParseUuid, whose result is dereferenced without a test. Parsing and
    // printing the id again gives its canonical form for the query.
    if (!frame::isUUID(*release_id)) return releaseNotFound();
    auto row = worktimestore::GetWorktimeStatementRelease(ctx, q.db(), ids::ParseUuid(*release_id)->String());
    if (!row.ok()) {
      if (Is(row.error(), ErrNoRows)) return releaseNotFound();
      return problem::Internal(row.error());
    }
    // Only a release of the statement's own employee and month.
    if (row->EmployeeID != detail.EmployeeID || row->Month != detail.Month) return releaseNotFound();
    return Found(releaseRowOf(std::move(*row)));
  }
  auto latest = worktimestore::GetLatestWorktimeStatementRelease(
      ctx, q.db(), {.EmployeeID = detail.EmployeeID, .Month = detail.Month});
  if (!latest.ok()) {
    // An empty Found is a success that says "no release", which worktimePrintOf turns into a
    // draft. Other read errors become an internal problem, so a failed read is not printed as a
    // draft.
    if (Is(latest.error(), ErrNoRows)) return Found();
    return problem::Internal(latest.error());
  }
  return Found(std::move(*latest));
}

worktimePrint worktimePrintOf(const std::optional<worktimeReleaseRow>& release, apigen::WorktimeStatement live,
                              const worktimestore::sql::GetWorktimeStatementDetailRow& detail) {
  if (release) {
    if (auto read = worktimeSnapshotOf(release->Payload)) {
      // The digest compared is that of the release being printed, not of the latest one. With
      // release 1 at digest A, release 2 at B and the statement now at B, printing release 1 says
      // changed and printing release 2 does not.
      return worktimePrint{std::move(*read),
                           {.Draft = false,
                            .ReleasedOn = frame::localDateFrom(release->ReleasedAt),
                            .ReleaseChanged = release->Digest != detail.Digest,
                            .DatedAt = release->ReleasedAt}};
    }
  }
  // No release, or one whose payload does not read: the live figures.
  return worktimePrint{{.Statement = std::move(live)}, {.Draft = true, .DatedAt = detail.ComputedAt}};
}

problem::OrProblem<worktimedoc::Statement> worktimeStatementDoc(const Context& ctx, const dbx::Handle& q,
                                                                const std::string& id,
                                                                const std::optional<std::string>& release_id) {
  // The view rule runs first. It also refuses an id that is no UUID, and the dereferenced
  // ParseUuid on the next line relies on that.
  if (problem::Refusal r = requireWorktimeStatementView(ctx, q, id)) return std::move(*r);
  Result<worktimeStatementRecord> live = worktimeStatementParts(ctx, q, ids::ParseUuid(id)->String());
  if (!live.ok()) return problem::FromTagged(live.error());
  auto org = orgsettings::GetOrganizationSettings(ctx, q);
  if (!org.ok()) return problem::Internal(org.error());
  problem::OrProblem<std::optional<worktimeReleaseRow>> release =
      worktimePrintedRelease(ctx, q, release_id, live->Detail);
  if (!release.ok()) return release.problem();

  // The live statement is passed as a copy, while live->Detail is still needed afterwards for the
  // current name.
  const worktimePrint print = worktimePrintOf(*release, live->Statement, live->Detail);
  worktimedoc::Statement doc = worktimeDocStatement(print.Legacy, print.Statement, *org);
  // The name as it stands now, not as frozen.
  doc.Employee.Name = live->Detail.EmployeeName;
  // Copies just the Release part of print (draft flag, dates, changed flag) into doc. The figures
  // came in through worktimeDocStatement.
  static_cast<worktimedoc::Release&>(doc) = print;
  return doc;
}

namespace {

// "<month>_<employee>_Monatsnachweis.pdf" as a file name:
// "2026-03_Björn_Weiß_Monatsnachweis.pdf".
std::string worktimeStatementFilename(const worktimedoc::Statement& doc) {
  // Keeps year and month of the date text: "2026-03-01" gives "2026-03".
  const std::string month = doc.Month.substr(0, 7);
  return frame::fileNameOf(month + "_" + doc.Employee.Name + "_Monatsnachweis") + ".pdf";
}

// The statement's print record printed by the document core's printing,
// dated as the statement: its release, else its computation.
Result<std::string> printStatement(const Context& ctx, const doccore::TemplateService& printing,
                                   const worktimedoc::Statement& doc) {
  Result<builtins::Worktime> record = worktimedoc::Record(doc);
  if (!record.ok()) return record.error();
  return printing.printPrintable(ctx, false,
                                 doccore::Printable{.Kind = "worktime", .Record = std::move(*record),
                                                      .Epoch = doccore::epochOf(doc.DatedAt)});
}

}  // namespace

apigen::Reply ClosingAPI::GetWorktimeStatementPdf(const Context& ctx,
                                                  apigen::GetWorktimeStatementPdfRequestObject& request) {
  problem::OrProblem<worktimedoc::Statement> doc =
      worktimeStatementDoc(ctx, srv_.Q, request.Id, request.Params.Release);
  // Problems found while loading the statement keep their own answer, such as a 404. A failure in
  // the printing further down is answered as a PDF rendering problem instead.
  if (!doc.ok()) return frame::answer(doc.problem());
  const doccore::TemplateService printing(*srv_.DB, srv_.Printer.get());
  http::EndWhenPeerLeaves(ctx);
  Result<std::string> pdf = printStatement(ctx, printing, *doc);
  if (!pdf.ok()) return frame::answer(problem::PdfRender(pdf.error()));
  apigen::GetWorktimeStatementPdf200ApplicationpdfResponse r;
  // The length is read before the next line moves the text into the stream; after the move the
  // size would no longer be reliable.
  r.ContentLength = static_cast<int64_t>(pdf->size());
  r.Body = std::make_unique<http::StringStream>(std::move(*pdf));
  r.Headers.ContentDisposition = frame::inlineDisposition(worktimeStatementFilename(*doc));
  return r;
}

}  // namespace daze::reckoning

// Time settlements: list, read, create, update, delete and refresh of
// drafts through the API, and the lifecycle routines the month-end close
// calls on its own transaction (create, load, close).
#include "domains/reckoning/settlement.h"

#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "domains/reckoning/closing.h"
#include "domains/reckoning/worktimelaw/targets.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/refusal.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::reckoning {

namespace {

// Serves a malformed id and an id without a row alike.
constexpr std::string_view kNotFound = "time settlement not found";
constexpr std::string_view kClosed = "this settlement is closed; reopen the month instead";
constexpr std::string_view kSuperseded = "this settlement has been superseded by a correction and cannot be changed";
// For a row that was a draft when loaded but no longer when the write ran; the writes report that
// as ErrNoRows.
constexpr std::string_view kNoLongerDraft = "this settlement is no longer a draft";

// The status is kept as text in the row, so these names are compared with it directly.
constexpr std::string_view kDraft = apigen::TimeSettlementStatusDraft;
constexpr std::string_view kClosedStatus = apigen::TimeSettlementStatusClosed;
constexpr std::string_view kSupersededStatus = apigen::TimeSettlementStatusSuperseded;

// The refusal is tagged, so a caller can turn it into an answer with problem::FromTagged, or pass
// it up through the month-end steps untouched.
Error conflict(std::string_view detail) { return recording::Refuse(recording::Refused::kConflict, detail); }

Error invalidInput(std::string_view detail) { return recording::Refuse(recording::Refused::kValidation, detail); }

// Only a draft may change: the precise refusal of a closed or superseded row.
Error requireDraft(const worktimestore::sql::TimeSettlement& row) {
  // A superseded row gets its own message; every other status that is not a draft is answered as
  // closed.
  if (row.Status == kDraft) return {};
  if (row.Status == kSupersededStatus) return conflict(kSuperseded);
  return conflict(kClosed);
}

// The path's row, still a draft.
Result<worktimestore::sql::TimeSettlement> draftOf(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  // Not found is settled before the status is looked at. This is a plain read, so the status can
  // change before the caller writes; the callers therefore still handle a write that finds no
  // draft.
  Result<worktimestore::sql::TimeSettlement> row = timeSettlementOf(ctx, q, id);
  if (!row.ok()) return row;
  if (Error err = requireDraft(*row)) return err;
  return row;
}

// Keeps the database error as the payload's cause, so settlementAnswers can tell by the broken
// constraint which answer of kSettlementWrite applies. The message alone would not allow that.
Error writeFailed(const Error& err) {
  return Error::WithPayload(err.message(), settlementWriteFailed{.cause = err});
}

// The statements of the settlement's employee from its first month on
// (none without a statement store).
Error recomputeFromStart(const Stores& stores, const Context& ctx, const dbx::Handle& q,
                         const worktimestore::sql::TimeSettlement& row) {
  if (!stores.Worktime) return {};
  // The store is given the month the period starts in, so a period starting on 15 March hands over
  // March. Creating a draft does not call this; updating, deleting and closing do.
  return stores.Worktime->Recompute(ctx, q, row.EmployeeID, {worktimestore::Month(SysTime(row.PeriodStart))});
}

// The mapped row as the operation's answer.
template <class Response>
apigen::Reply settlementReply(const worktimestore::sql::TimeSettlement& row) {
  // Stored JSON that cannot be mapped becomes the internal problem rather than a partial answer.
  auto out = mapTimeSettlement(row);
  if (!out.ok()) return frame::answer(problem::Internal(out.error()));
  return frame::reply<Response>(std::move(*out));
}

// The figures, lines and note a new draft starts with.
struct draftStart {
  // Filled from one of three sources in createSettlement: a correction, the caller's figures, or
  // the previous settlement with the facts. Only a correction brings lines and a note.
  settlementFigures figures;
  std::vector<apigen::TimeSettlementLine> lines;
  std::optional<std::string> note;
};

// A correction's start: the figures, lines and note of the closed
// settlement it replaces.
Result<draftStart> correctionStart(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                   const std::string& supersedes_id, const apigen::TimeSettlementFacts& facts,
                                   int64_t lieu) {
  // Checked before the lookup, because the parsed id is dereferenced there without a test of its
  // own; createSettlement relies on this check too when it parses the id again.
  if (!frame::isUUID(supersedes_id)) return invalidInput("supersedesId must be a valid UUID");
  auto replaced = worktimestore::GetTimeSettlement(ctx, q.db(), ids::ParseUuid(supersedes_id)->String());
  if (!replaced.ok()) {
    // A missing row is the request's mistake and gets a refusal; any other database error is
    // passed on as it is.
    if (Is(replaced.error(), ErrNoRows)) {
      return recording::Refuse(recording::Refused::kNotFound, "superseded settlement not found");
    }
    return replaced.error();
  }
  // Without this a correction could carry one employee's balance and lines into another's
  // settlement.
  if (replaced->EmployeeID != employee_id) {
    return invalidInput("supersedesId belongs to a different employee");
  }
  // A draft can still be edited in place, and a superseded row already has its replacement, so
  // neither can be the base of a correction.
  if (replaced->Status != kClosedStatus) return conflict("only a closed settlement can be corrected");
  auto statement = decodeStatement(replaced->SettledJson);
  if (!statement.ok()) return statement.error();
  // A closed row without a stored statement offers nothing to copy. The correction then starts
  // from today's facts, with no lines, no note and no opening balance taken over.
  if (!*statement) return draftStart{.figures = {.Earned = facts.DifferenceMinutes, .Lieu = lieu}};
  const apigen::TimeSettlementStatement& st = **statement;
  // The figures come from the statement frozen at the close, not from the facts just computed. If
  // the close recorded 90 earned minutes and the facts now say 120, the correction starts at 90,
  // while the 120 are stored beside it as the proposal.
  return draftStart{.figures = {.Opening = st.OpeningBalanceMinutes,
                                .Earned = st.EarnedMinutes,
                                .Payout = st.PayoutMinutes,
                                .Lieu = st.LieuMinutes},
                    .lines = st.Lines.value_or(std::vector<apigen::TimeSettlementLine>{}),
                    .note = st.Note};
}

// The answers of a failed insert or close that broke a settlement constraint.
constexpr problem::WriteAnswers kSettlementWrite{
    .exclusion = {&problem::kConflict, "another settlement of this employee already covers part of this period"},
    .unique = {&problem::kConflict, "this employee already has a settlement starting on this date"},
    .foreign_key = {&problem::kValidationFailed, "one or more settlement references do not exist"}};

}  // namespace

// ---------------------------------------------------------------------------
// Shared routines

std::span<const problem::Entry> settlementAnswers() {
  // Each entry pairs a test with its answer, and an answer may dereference the payload because its
  // test has found it. The array is static, so the returned span stays valid after the call.
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) { return As<settlementRequestsPending>(err) != nullptr; },
       [](const Error& err) {
         // The holder receives the error that carries the payload, so the detail is that error's
         // own message even when another error wraps it.
         Error holder;
         const settlementRequestsPending* p = As<settlementRequestsPending>(err, &holder);
         // Period and count are sent as values beside the text, so a client need not read them out
         // of the sentence.
         problem::Params params = problem::PeriodParams(FormatDate(p->start), FormatDate(p->end));
         params.count = p->count;
         return problem::ConflictWith("requests_pending", holder.message(), std::move(params));
       }},
      {[](const Error& err) { return As<settlementHolidaysUnknown>(err) != nullptr; },
       [](const Error& err) { return problem::FromTagged(As<settlementHolidaysUnknown>(err)->cause); }},
      {[](const Error& err) { return As<settlementWriteFailed>(err) != nullptr; },
       [](const Error& err) { return problem::FromWrite(As<settlementWriteFailed>(err)->cause, kSettlementWrite); }},
  };
  return kEntries;
}

Result<worktimestore::sql::TimeSettlement> timeSettlementOf(const Context& ctx, const dbx::Handle& q,
                                                            const std::string& id) {
  // A malformed id is answered like an unknown one and never reaches the query.
  if (!frame::isUUID(id)) return recording::Refuse(recording::Refused::kNotFound, kNotFound);
  auto row = worktimestore::GetTimeSettlement(ctx, q.db(), id);
  if (!row.ok() && Is(row.error(), ErrNoRows)) return recording::Refuse(recording::Refused::kNotFound, kNotFound);
  return row;
}

// Expects a settlement already known to exist: the query's count is 0 when the viewer may not see
// the row, and an unknown id could not be told apart from that here.
problem::Refusal requireTimeSettlementView(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  // The right to read work time lets the viewer see all settlements; otherwise the viewer's own
  // employee id decides.
  auto n = worktimestore::CanViewTimeSettlement(ctx, q.db(),
                                                {.ID = id,
                                                 .ViewerSeesAll = frame::can(ctx, "worktime", "read") ? 1 : 0,
                                                 .ViewerEmployeeID = frame::currentEmployeeID(ctx)});
  if (!n.ok()) return problem::Internal(n.error());
  if (*n == 0) return problem::Forbidden("a settlement is visible only to its employee and administrators");
  return {};
}

std::optional<std::pair<Date, Date>> settlementYearRange(std::optional<int32_t> year) {
  // No year means no range, and the list is then not limited by date.
  if (!year) return std::nullopt;
  const std::chrono::year y(*year);
  // The bounds are the first and last day of the calendar year: 2024 gives 2024-01-01 and
  // 2024-12-31.
  return std::pair<Date, Date>(Date(y / std::chrono::January / 1), Date(y / std::chrono::December / 31));
}

// Guards both ways a settlement gets superseded, the month-end step and the close of a correction.
// It must run before the status changes, as the payout decision refers to this settlement.
Error excessPaidBy(const Context& ctx, const dbx::Handle& q, const std::string& settlement_id) {
  auto pays = worktimestore::SettlementPaysFlextimeExcess(ctx, q.db(), settlement_id);
  if (!pays.ok()) return pays.error();
  if (*pays) return conflict("an averaging period is paid out by this settlement; withdraw that decision first");
  return {};
}

// Validates its input itself, since the month-end close calls it without the API's form checks.
// The start figures are chosen in a fixed order: a correction's, then the caller's, then those
// derived from the previous settlement and the facts. It writes one draft on the caller's handle
// and recomputes no statements.
Result<worktimestore::sql::TimeSettlement> createSettlement(const Stores& stores, const Context& ctx,
                                                            const dbx::Handle& q,
                                                            const std::optional<settlementFigures>& figures,
                                                            const apigen::TimeSettlementCreate& in) {
  auto start_day = frame::localDay(in.PeriodStart);
  if (!start_day.ok()) return invalidInput("periodStart must be a local date in YYYY-MM-DD form");
  auto end_day = frame::localDay(in.PeriodEnd);
  if (!end_day.ok()) return invalidInput("periodEnd must be a local date in YYYY-MM-DD form");
  const Date start = *start_day, end = *end_day;
  // Equal dates pass, so a period of a single day is allowed.
  if (end < start) return invalidInput("periodEnd must be on or after periodStart");
  auto parsed_id = ids::ParseUuid(in.EmployeeId);
  if (!parsed_id.ok()) return invalidInput("employeeId must be a valid UUID");
  // From here on the parsed id's own text form is used, so another spelling of the same UUID does
  // not fail the comparison with the replaced settlement's employee.
  const std::string employee_id = parsed_id->String();
  // Asked ahead of the insert so that the refusal can name the field, and before facts are
  // computed for an employee who does not exist.
  auto known = staffstore::ExistsEmployee(ctx, q.db(), employee_id);
  if (!known.ok()) return known.error();
  if (*known == 0) return invalidInput("employeeId reference does not exist");

  // Needed whichever start is chosen, because the facts are stored as the draft's proposal even
  // when the figures come from elsewhere.
  auto facts = settlementFacts(stores, ctx, q, employee_id, start, end);
  if (!facts.ok()) return facts.error();
  const int64_t lieu = proposedLieuMinutes(*facts);

  draftStart begin;
  // Wins over figures when both are given.
  if (in.SupersedesId) {
    Result<draftStart> corrected = correctionStart(ctx, q, employee_id, *in.SupersedesId, *facts, lieu);
    if (!corrected.ok()) return corrected.error();
    begin = *corrected;
  } else if (figures) {
    begin.figures = *figures;
  } else {
    // The closing balance of the previous settlement becomes the opening balance. If that one
    // closed at 300 and the facts show a difference of -60, the draft starts with Opening 300 and
    // Earned -60. The balance is copied once; a later change to the previous settlement does not
    // reach this row.
    auto previous =
        worktimestore::GetPreviousTimeSettlement(ctx, q.db(), {.EmployeeID = employee_id, .PeriodStart = start});
    if (previous.ok()) {
      // No previous settlement is the normal case for an employee's first one, and Opening then
      // keeps its default. Any other error stops the creation, or a failed read would pass for a
      // missing balance.
      begin.figures.Opening = previous->ClosingBalanceMinutes;
    } else if (!Is(previous.error(), ErrNoRows)) {
      return previous.error();
    }
    begin.figures.Earned = facts->DifferenceMinutes;
    begin.figures.Lieu = lieu;
  }

  auto proposed = encodeJSON(*facts);
  if (!proposed.ok()) return proposed.error();
  // Without lines an empty list is encoded, so AgreedJson is written in every case.
  auto agreed = encodeJSON(begin.lines);
  if (!agreed.ok()) return agreed.error();
  std::optional<std::string> supersedes;
  if (in.SupersedesId) supersedes = ids::ParseUuid(*in.SupersedesId)->String();  // checked above
  const SysTime now = Now();
  // No query looks for overlapping periods beforehand; the table's constraints decide, and
  // writeFailed carries a violation to its answer. ClosingBalanceMinutes is 0 only until
  // closeSettlement works out and writes the real one.
  auto row = worktimestore::CreateTimeSettlement(ctx, q.db(),
                                                 {.ID = ids::New(),
                                                  .EmployeeID = employee_id,
                                                  .PeriodStart = start,
                                                  .PeriodEnd = end,
                                                  .Status = std::string(kDraft),
                                                  .OpeningBalanceMinutes = begin.figures.Opening,
                                                  .ProposedJson = std::move(*proposed),
                                                  .AgreedJson = std::move(*agreed),
                                                  .EarnedMinutes = begin.figures.Earned,
                                                  .PayoutMinutes = begin.figures.Payout,
                                                  .LieuMinutes = begin.figures.Lieu,
                                                  .ClosingBalanceMinutes = 0,
                                                  .SupersedesID = std::move(supersedes),
                                                  .Note = std::move(begin.note),
                                                  .CreatedAt = now,
                                                  .UpdatedAt = now,
                                                  .UpdatedByID = frame::nullCurrentEmployee(ctx)});
  if (!row.ok()) return writeFailed(row.error());
  return std::move(*row);
}

// Checks come first, then the replaced settlement is superseded, the draft closed, its days
// claimed and the statements recomputed. These are several dependent writes, so the caller must
// pass a handle on a transaction and roll back on error.
Result<worktimestore::sql::TimeSettlement> closeSettlement(const Stores& stores, const Context& ctx,
                                                           const dbx::Handle& q, const std::string& id) {
  Result<worktimestore::sql::TimeSettlement> loaded = draftOf(ctx, q, id);
  if (!loaded.ok()) return loaded;
  const worktimestore::sql::TimeSettlement& row = *loaded;

  // A later settlement may have copied its opening balance from an earlier one when it was
  // created. Closing March with a new balance while April exists would leave April starting from
  // the old figure, so the close is refused.
  auto later = worktimestore::CountLaterTimeSettlements(
      ctx, q.db(), {.EmployeeID = row.EmployeeID, .ID = row.ID, .PeriodEnd = row.PeriodEnd});
  if (!later.ok()) return later.error();
  if (*later > 0) {
    return conflict(
        "a later settlement already exists for this employee; correct the later periods too, in order, so the "
        "carried balances stay consistent");
  }

  // Receives the reason when the facts come back without the public holidays; facts->HolidaysKnown
  // itself only says that they are missing.
  settlementHolidayDays holidays;
  auto facts = settlementFacts(stores, ctx, q, row.EmployeeID, row.PeriodStart, row.PeriodEnd, &holidays);
  if (!facts.ok()) return facts.error();
  // Frozen facts without the public holidays would owe them as working days
  // for good.
  if (!facts->HolidaysKnown) {
    // The cause is wrapped, so settlementAnswers can answer by the error of the holiday lookup
    // itself.
    return Error::WithPayload(holidays.Err.message(), settlementHolidaysUnknown{.cause = holidays.Err});
  }
  auto lines = decodeAgreed(row.AgreedJson);
  if (!lines.ok()) return lines.error();
  // Worked out from the figures in the row, not from the fresh facts. If the draft says 90 earned
  // minutes and the facts now show 120, the balance rests on 90, and the 120 appear only in the
  // facts frozen beside it.
  const int64_t closing =
      worktimelaw::ClosingBalance(row.OpeningBalanceMinutes, row.EarnedMinutes, row.PayoutMinutes, row.LieuMinutes);
  auto proposed = encodeJSON(*facts);
  if (!proposed.ok()) return proposed.error();
  // This is the lasting record of the close: a later correction reads its figures, lines and note
  // from here.
  auto settled = encodeJSON(apigen::TimeSettlementStatement{.ClosingBalanceMinutes = closing,
                                                            .EarnedMinutes = row.EarnedMinutes,
                                                            .Facts = *facts,
                                                            .LieuMinutes = row.LieuMinutes,
                                                            .Lines = std::move(*lines),
                                                            .Note = row.Note,
                                                            .OpeningBalanceMinutes = row.OpeningBalanceMinutes,
                                                            .PayoutMinutes = row.PayoutMinutes});
  if (!settled.ok()) return settled.error();

  // Still ahead of the first write. An open request could change the period's days after its
  // figures are frozen, so every requested day must be decided first.
  auto pending = worktimestore::CountRequestedTimeDaysInPeriod(
      ctx, q.db(), {.EmployeeID = row.EmployeeID, .PeriodStart = row.PeriodStart, .PeriodEnd = row.PeriodEnd});
  if (!pending.ok()) return pending.error();
  if (*pending > 0) {
    // The dates and the count travel in the payload as well as in the text, as the answer sends
    // them as separate values.
    return Error::WithPayload(
        fmt::format("this period holds {} requested days awaiting a decision; approve or decline them before closing",
                    *pending),
        settlementRequestsPending{.start = row.PeriodStart, .end = row.PeriodEnd, .count = *pending});
  }

  // One time and one actor serve both the superseded and the closed row, so the two sides of a
  // correction match.
  const SysTime now = Now();
  const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);
  if (row.SupersedesID) {
    // Loaded again although createSettlement has checked it: the draft may have been open for
    // long, and another correction may have replaced the same settlement meanwhile.
    auto replaced = worktimestore::GetTimeSettlement(ctx, q.db(), *row.SupersedesID);
    if (!replaced.ok()) return replaced.error();
    if (replaced->Status != kClosedStatus) {
      return conflict(
          "the settlement this correction replaces is no longer the closed one; reload and start the correction again");
    }
    // Checked here and not when the correction was drafted, because only the close takes the old
    // settlement out of force.
    if (Error err = excessPaidBy(ctx, q, replaced->ID)) return err;
    if (Error err = worktimestore::SupersedeTimeSettlement(
            ctx, q.db(), {.ID = replaced->ID, .UpdatedAt = now, .UpdatedByID = actor})) {
      return err;
    }
    // The replaced settlement gives up its days before the claim below assigns the period's days
    // to the new one.
    if (Error err = recordstore::ReleaseTimeDaysFromSettlement(ctx, q.db(), replaced->ID)) return err;
  }

  // The proposal is overwritten with the same facts the statement holds, so a closed row does not
  // keep an outdated proposal next to its statement.
  auto closed = worktimestore::CloseTimeSettlement(ctx, q.db(),
                                                   {.ID = row.ID,
                                                    .ProposedJson = std::move(*proposed),
                                                    .SettledJson = std::move(*settled),
                                                    .ClosingBalanceMinutes = closing,
                                                    .ClosedAt = now,
                                                    .ClosedByID = actor});
  if (!closed.ok()) {
    // No row back means the draft was closed, changed in status or deleted after it was loaded at
    // the top. The error ends the action, including the superseding above.
    if (Is(closed.error(), ErrNoRows)) return conflict(kNoLongerDraft);
    return writeFailed(closed.error());
  }
  // Comes after the close, with the identity and period of the row as stored, so days are never
  // claimed for a settlement that failed to close.
  if (Error err = recordstore::ClaimTimeDaysForSettlement(ctx, q.db(),
                                                          {.SettlementID = closed->ID,
                                                           .EmployeeID = closed->EmployeeID,
                                                           .PeriodStart = closed->PeriodStart,
                                                           .PeriodEnd = closed->PeriodEnd})) {
    return err;
  }
  // Last, so that the statements are computed with the new status and the claimed days in place.
  if (Error err = recomputeFromStart(stores, ctx, q, *closed)) return err;
  return std::move(*closed);
}

// ---------------------------------------------------------------------------
// Operations

apigen::Reply SettlementsAPI::ListTimeSettlements(const Context& ctx,
                                                  apigen::ListTimeSettlementsRequestObject& request) {
  const apigen::ListTimeSettlementsParams& params = request.Params;
  if (problem::Refusal p = frame::validateOptionalUUID(params.EmployeeId, "employeeId"))
    return frame::answer(std::move(*p));
  // Unpacked into two separate optionals, as the queries take each bound on its own; both are set
  // or both are empty.
  const std::optional<std::pair<Date, Date>> range = settlementYearRange(params.Year);
  const std::optional<Date> from = range ? std::optional<Date>(range->first) : std::nullopt;
  const std::optional<Date> to = range ? std::optional<Date>(range->second) : std::nullopt;
  const frame::listWindow w = frame::windowOf(params.Limit, params.Offset);
  // Visibility is part of the queries rather than a check on each row. Viewers without the right
  // get a list and a total narrowed to what they may see, not a refusal.
  const int64_t sees_all = frame::can(ctx, "worktime", "read") ? 1 : 0;
  const std::string viewer = frame::currentEmployeeID(ctx);

  // Takes the same filters as the list below. Change them together, or Total no longer fits the
  // pages.
  auto total = worktimestore::CountTimeSettlements(ctx, srv_.Q.db(),
                                                   {.ViewerSeesAll = sees_all,
                                                    .ViewerEmployeeID = viewer,
                                                    .EmployeeID = params.EmployeeId,
                                                    .FromDay = from,
                                                    .ToDay = to});
  if (!total.ok()) return frame::answer(problem::Internal(total.error()));
  auto rows = worktimestore::ListTimeSettlements(ctx, srv_.Q.db(),
                                                 {.Limit = static_cast<int32_t>(w.Limit),
                                                  .Offset = static_cast<int32_t>(w.Offset),
                                                  .ViewerSeesAll = sees_all,
                                                  .ViewerEmployeeID = viewer,
                                                  .EmployeeID = params.EmployeeId,
                                                  .FromDay = from,
                                                  .ToDay = to});
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));

  apigen::TimeSettlementList out{.Limit = w.Limit, .Offset = w.Offset, .Total = *total};
  // Creates the list even when there are no rows, so an empty page answers with an empty list
  // instead of a missing field.
  out.Items.emplace();
  out.Items->reserve(rows->size());
  for (const worktimestore::sql::TimeSettlement& row : *rows) {
    auto item = mapTimeSettlement(row);
    // One row that cannot be mapped fails the whole page; leaving it out would make the page
    // disagree with Total.
    if (!item.ok()) return frame::answer(problem::Internal(item.error()));
    out.Items->push_back(std::move(*item));
  }
  return frame::reply<apigen::ListTimeSettlements200JSONResponse>(std::move(out));
}

apigen::Reply SettlementsAPI::GetTimeSettlement(const Context& ctx, apigen::GetTimeSettlementRequestObject& request) {
  Result<worktimestore::sql::TimeSettlement> row = timeSettlementOf(ctx, srv_.Q, request.Id);
  if (!row.ok()) return frame::answer(problem::FromTagged(row.error()));
  // Follows the load, so an unknown id is answered as not found and only an existing settlement as
  // forbidden.
  if (problem::Refusal r = requireTimeSettlementView(ctx, srv_.Q, row->ID)) return frame::answer(std::move(*r));
  return settlementReply<apigen::GetTimeSettlement200JSONResponse>(*row);
}

apigen::Reply SettlementsAPI::CreateTimeSettlement(const Context& ctx,
                                                   apigen::CreateTimeSettlementRequestObject& request) {
  problem::OrProblem<worktimestore::sql::TimeSettlement> created =
      frame::withTxValue<worktimestore::sql::TimeSettlement>(srv_, ctx, [&](const dbx::Handle& q) {
        const apigen::TimeSettlementCreate& in = request.Body;
        // Run before createSettlement, whose own checks are narrower: the form also puts both
        // dates through validateWorktimeDay.
        frame::checks form{
            frame::field(in.EmployeeId, "employeeId", {frame::validateUUID}),
            frame::field(in.PeriodStart, "periodStart",
                            {frame::validateRequiredLocalDate, frame::validateWorktimeDay}),
            frame::field(in.PeriodEnd, "periodEnd",
                            {frame::validateRequiredLocalDate, frame::validateWorktimeDay}),
        };
        if (problem::Refusal p = frame::run(form, ctx))
          return frame::refused<worktimestore::sql::TimeSettlement>(std::move(*p));
        // No figures are given, so the draft starts from the corrected settlement if one is named,
        // else from the previous balance and the facts.
        Result<worktimestore::sql::TimeSettlement> row = createSettlement(stores_, ctx, q, std::nullopt, in);
        if (!row.ok()) return frame::refused<worktimestore::sql::TimeSettlement>(problem::FromTagged(row.error()));
        return problem::OrProblem<worktimestore::sql::TimeSettlement>(*row);
      });
  if (!created.ok()) return frame::answer(std::move(created).problem());
  return settlementReply<apigen::CreateTimeSettlement201JSONResponse>(created.value());
}

apigen::Reply SettlementsAPI::UpdateTimeSettlement(const Context& ctx,
                                                   apigen::UpdateTimeSettlementRequestObject& request) {
  // Read outside the transaction to give the precise refusal early. It does not secure the status;
  // the write below reports a draft lost in between.
  Result<worktimestore::sql::TimeSettlement> row = draftOf(ctx, srv_.Q, request.Id);
  if (!row.ok()) return frame::answer(problem::FromTagged(row.error()));
  const apigen::TimeSettlementInput& in = request.Body;
  // Omitted lines are written as an empty list, so they clear the stored ones rather than keep
  // them.
  auto agreed = encodeJSON(in.Lines.value_or(std::vector<apigen::TimeSettlementLine>{}));
  if (!agreed.ok()) return frame::answer(problem::Internal(agreed.error()));

  problem::OrProblem<worktimestore::sql::TimeSettlement> updated =
      frame::withTxValue<worktimestore::sql::TimeSettlement>(srv_, ctx, [&](const dbx::Handle& q) {
        // Replaces everything editable with the body's values, the opening balance included, which
        // the month-end UpdateDraft step keeps. The stored proposal is not among the parameters.
        auto stored = worktimestore::UpdateTimeSettlementDraft(ctx, q.db(),
                                                               {.ID = row->ID,
                                                                .OpeningBalanceMinutes = in.OpeningBalanceMinutes,
                                                                .AgreedJson = *agreed,
                                                                .EarnedMinutes = in.EarnedMinutes,
                                                                .PayoutMinutes = in.PayoutMinutes,
                                                                .LieuMinutes = in.LieuMinutes,
                                                                .Note = in.Note,
                                                                .UpdatedAt = Now(),
                                                                .UpdatedByID = frame::nullCurrentEmployee(ctx)});
        if (!stored.ok()) {
          if (Is(stored.error(), ErrNoRows))
            return frame::refused<worktimestore::sql::TimeSettlement>(
                problem::Conflict(std::string(kNoLongerDraft)));
          return frame::refused<worktimestore::sql::TimeSettlement>(problem::Internal(stored.error()));
        }
        // Within the same transaction as the update, so a failed recomputation is returned as a
        // refusal of the whole change.
        if (Error err = recomputeFromStart(stores_, ctx, q, *stored)) {
          return frame::refused<worktimestore::sql::TimeSettlement>(problem::Internal(err));
        }
        return problem::OrProblem<worktimestore::sql::TimeSettlement>(std::move(*stored));
      });
  if (!updated.ok()) return frame::answer(std::move(updated).problem());
  return settlementReply<apigen::UpdateTimeSettlement200JSONResponse>(updated.value());
}

apigen::Reply SettlementsAPI::DeleteTimeSettlement(const Context& ctx,
                                                   apigen::DeleteTimeSettlementRequestObject& request) {
  Result<worktimestore::sql::TimeSettlement> row = draftOf(ctx, srv_.Q, request.Id);
  if (!row.ok()) return frame::answer(problem::FromTagged(row.error()));
  problem::OrProblem<bool> deleted = frame::withTxValue<bool>(srv_, ctx, [&](const dbx::Handle& q) {
    // Returns the number of rows deleted, so a vanished draft shows as 0 further down and not as
    // ErrNoRows.
    auto n = worktimestore::DeleteTimeSettlement(ctx, q.db(), row->ID);
    if (!n.ok()) {
      // A flextime decision may name a draft as the settlement that pays it out. The foreign key
      // then blocks the delete, and this turns it into a conflict the user can act on.
      if (problem::IsForeignKeyViolation(n.error())) {
        return frame::refused<bool>(problem::Conflict("a flextime payout names this settlement"));
      }
      return frame::refused<bool>(problem::Internal(n.error()));
    }
    if (*n == 0) return frame::refused<bool>(problem::Conflict(std::string(kNoLongerDraft)));
    // Uses the row loaded before the delete, the only place its employee and first day can still
    // be read from.
    if (Error err = recomputeFromStart(stores_, ctx, q, *row)) return frame::refused<bool>(problem::Internal(err));
    return problem::OrProblem<bool>(true);
  });
  if (!deleted.ok()) return frame::answer(std::move(deleted).problem());
  return apigen::DeleteTimeSettlement204Response{};
}

apigen::Reply SettlementsAPI::RefreshTimeSettlementProposal(
    const Context& ctx, apigen::RefreshTimeSettlementProposalRequestObject& request) {
  Result<worktimestore::sql::TimeSettlement> row = draftOf(ctx, srv_.Q, request.Id);
  if (!row.ok()) return frame::answer(problem::FromTagged(row.error()));
  // Computed before the write starts, so the stored proposal shows the records as they stood at
  // this read.
  auto facts = settlementFacts(stores_, ctx, srv_.Q, row->EmployeeID, row->PeriodStart, row->PeriodEnd);
  if (!facts.ok()) return frame::answer(problem::Internal(facts.error()));
  auto proposed = encodeJSON(*facts);
  if (!proposed.ok()) return frame::answer(problem::Internal(proposed.error()));
  // Replaces only the proposal and the update marks. The draft's own figures, lines and note stay,
  // so they may now differ from the proposal, and no statements are recomputed.
  auto refreshed = frame::writeRow(
      srv_, ctx,
      [](const dbx::Handle& q, const Context& c, const worktimestore::sql::RefreshTimeSettlementProposalParams& arg) {
        return worktimestore::RefreshTimeSettlementProposal(c, q.db(), arg);
      },
      worktimestore::sql::RefreshTimeSettlementProposalParams{.ID = row->ID,
                                                              .ProposedJson = std::move(*proposed),
                                                              .UpdatedAt = Now(),
                                                              .UpdatedByID = frame::nullCurrentEmployee(ctx)});
  if (!refreshed.ok()) {
    // The draft was closed or removed while the facts were being computed.
    if (Is(refreshed.error(), ErrNoRows)) return frame::answer(problem::Conflict(std::string(kNoLongerDraft)));
    return frame::answer(problem::Internal(refreshed.error()));
  }
  return settlementReply<apigen::RefreshTimeSettlementProposal200JSONResponse>(*refreshed);
}

}  // namespace daze::reckoning

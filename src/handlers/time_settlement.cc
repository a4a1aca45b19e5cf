// Time settlements: list, read, create, update, delete and refresh of
// drafts through the API, and the lifecycle routines the month-end close
// calls on its own transaction (create, load, close).
#include "handlers/time_settlement.h"

#include <fmt/format.h>

#include "core/errors.h"
#include "handlers/helpers.h"
#include "handlers/holiday.h"
#include "handlers/records.h"
#include "handlers/server.h"
#include "handlers/time.h"
#include "handlers/validation.h"
#include "ids/ids.h"
#include "worktime/targets.h"
#include "worktimestore/worktimestore.h"

namespace daze::handlers {

namespace {

constexpr std::string_view kNotFound = "time settlement not found";
constexpr std::string_view kClosed = "this settlement is closed; reopen the month instead";
constexpr std::string_view kSuperseded = "this settlement has been superseded by a correction and cannot be changed";
// The row loaded as a draft but stopped being one before the write reached it. kClosed and
// kSuperseded answer the earlier case, where the load already shows the other status.
constexpr std::string_view kNoLongerDraft = "this settlement is no longer a draft";

constexpr std::string_view kDraft = apigen::TimeSettlementStatusDraft;
constexpr std::string_view kClosedStatus = apigen::TimeSettlementStatusClosed;
constexpr std::string_view kSupersededStatus = apigen::TimeSettlementStatusSuperseded;

// Only a draft may change: the precise refusal of a closed or superseded row.
Refusal requireDraft(const db::TimeSettlement& row) {
  if (row.Status == kDraft) return {};
  if (row.Status == kSupersededStatus) return problem::Conflict(std::string(kSuperseded));
  // A row that is neither draft nor superseded ends up here, so a further status value would be
  // reported as closed until it gets a branch of its own.
  return problem::Conflict(std::string(kClosed));
}

// The path's row, still a draft.
OrProblem<db::TimeSettlement> draftOf(const Context& ctx, const db::Queries& q, const std::string& id) {
  // The check holds for the moment of the read only. The writers therefore still handle a row that
  // changed since, by turning ErrNoRows or a count of zero into kNoLongerDraft.
  OrProblem<db::TimeSettlement> row = timeSettlementOf(ctx, q, id);
  if (!row.ok()) return row;
  if (Refusal r = requireDraft(*row)) return std::move(*r);
  return row;
}

// The statements of the settlement's employee from its first month on
// (none without a statement store).
Error recomputeFromStart(const Frame& s, const Context& ctx, const db::Queries& q, const db::TimeSettlement& row) {
  if (!s.Worktime) return {};
  // Runs on the caller's q, so the statements are recomputed in the same transaction as the write
  // and see its result.
  return s.Worktime->Recompute(ctx, q, row.EmployeeID, {worktimestore::Month(SysTime(row.PeriodStart))});
}

// The mapped row as the operation's answer.
template <class Response>
apigen::Reply settlementReply(const db::TimeSettlement& row) {
  // The write operations call this after their transaction, so a mapping error is answered as
  // internal without undoing the stored row.
  auto out = mapTimeSettlement(row);
  if (!out.ok()) return answer(problem::Internal(out.error()));
  return reply<Response>(std::move(*out));
}

// The figures, lines and note a new draft starts with.
struct draftStart {
  // Filled from one of three sources in createSettlement. Lines and note stay empty unless a
  // correction copies them from a closed statement.
  settlementFigures figures;
  std::vector<apigen::TimeSettlementLine> lines;
  std::optional<std::string> note;
};

// A correction's start: the figures, lines and note of the closed
// settlement it replaces.
OrProblem<draftStart> correctionStart(const Context& ctx, const db::Queries& q, const std::string& employee_id,
                                      const std::string& supersedes_id, const apigen::TimeSettlementFacts& facts,
                                      int64_t lieu) {
  // The text has to pass this check first, because the result of ParseUuid on the next line is
  // dereferenced without a test of its own.
  if (auto [p, failed] = validateUUID(supersedes_id, "supersedesId"); failed) return std::move(p);
  auto replaced = q.GetTimeSettlement(ctx, ids::ParseUuid(supersedes_id)->String());
  if (!replaced.ok()) {
    if (auto p = problem::NoRows(replaced.error(), "superseded settlement not found")) return std::move(*p);
    return problem::Internal(replaced.error());
  }
  // Plain string comparison is enough here: createSettlement passes the employee id parsed and
  // written back as text, not the spelling used in the request.
  if (replaced->EmployeeID != employee_id) {
    return problem::Validation("supersedesId belongs to a different employee");
  }
  // A draft can still be edited directly and a superseded row has already been replaced, so
  // neither can be the base of a correction.
  if (replaced->Status != kClosedStatus) return problem::Conflict("only a closed settlement can be corrected");
  // Two outcomes are kept apart: a statement that cannot be decoded is an internal error, while an
  // absent one decodes to an empty value and is handled below.
  auto statement = decodeStatement(replaced->SettledJson);
  if (!statement.ok()) return problem::Internal(statement.error());
  // With no statement to copy, earned and lieu minutes start from the facts just computed, as they
  // do for a draft that corrects nothing.
  if (!*statement) return draftStart{.figures = {.Earned = facts.DifferenceMinutes, .Lieu = lieu}};
  const apigen::TimeSettlementStatement& st = **statement;
  // The figures come from the frozen statement and not from the new facts. If 120 earned minutes
  // were agreed and the facts now give 90, the correction still starts at 120; the 90 shows up
  // only in the stored proposal.
  return draftStart{.figures = {.Opening = st.OpeningBalanceMinutes,
                                .Earned = st.EarnedMinutes,
                                .Payout = st.PayoutMinutes,
                                .Lieu = st.LieuMinutes},
                    .lines = st.Lines.value_or(std::vector<apigen::TimeSettlementLine>{}),
                    .note = st.Note};
}

// The problem of a failed settlement write: a constraint's, else internal.
problem::Problem writeFailure(const Error& err) {
  if (auto p = settlementWriteProblem(err)) return std::move(*p);
  return problem::Internal(err);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared routines

OrProblem<db::TimeSettlement> timeSettlementOf(const Context& ctx, const db::Queries& q, const std::string& id) {
  auto [row, p, failed] = liveRow(ctx, std::bind_front(&db::Queries::GetTimeSettlement, q), id, kNotFound);
  if (failed) return std::move(p);
  return std::move(row);
}

// One query decides the rule: the worktime read right sets ViewerSeesAll to 1, otherwise the
// viewer's own employee id has to qualify. The answer is a number, and zero means forbidden.
// GetTimeSettlement loads the row first, so an unknown id is reported as not found and not as
// forbidden.
Refusal requireTimeSettlementView(const Context& ctx, const db::Queries& q, const std::string& id) {
  auto n = q.CanViewTimeSettlement(ctx, {.ID = id,
                                         .ViewerSeesAll = can(ctx, "worktime", "read") ? 1 : 0,
                                         .ViewerEmployeeID = currentEmployeeID(ctx)});
  if (!n.ok()) return problem::Internal(n.error());
  if (*n == 0) return problem::Forbidden("a settlement is visible only to its employee and administrators");
  return {};
}

// Overlapping periods and equal start dates are left to the database constraints, so two
// concurrent writers cannot both slip past a check made beforehand. An error that matches none of
// the three gives nullopt and the caller picks the fallback; writeFailure makes it internal.
std::optional<problem::Problem> settlementWriteProblem(const Error& err) {
  if (problem::IsExclusionViolation(err)) {
    return problem::Conflict("another settlement of this employee already covers part of this period");
  }
  if (problem::IsUniqueViolation(err)) {
    return problem::Conflict("this employee already has a settlement starting on this date");
  }
  if (problem::IsForeignKeyViolation(err)) return problem::Validation("one or more settlement references do not exist");
  return std::nullopt;
}

// Year 2024 gives the pair 2024-01-01 and 2024-12-31. Without a year the result is nullopt, which
// the list operation passes on as two absent bounds.
std::optional<std::pair<Date, Date>> settlementYearRange(std::optional<int32_t> year) {
  if (!year) return std::nullopt;
  const std::chrono::year y(*year);
  return std::pair<Date, Date>(Date(y / std::chrono::January / 1), Date(y / std::chrono::December / 31));
}

// closeSettlement asks this about the row a correction replaces, before that row is superseded. A
// failed query is refused as well, so the change does not go ahead on an unknown answer.
Refusal excessPaidBy(const Context& ctx, const db::Queries& q, const std::string& settlement_id) {
  auto pays = q.SettlementPaysFlextimeExcess(ctx, settlement_id);
  if (!pays.ok()) return problem::Internal(pays.error());
  if (*pays) return problem::Conflict("an averaging period is paid out by this settlement; withdraw that decision first");
  return {};
}

// Inserts a draft in three stages: check the request, compute the facts of the period, choose the
// starting figures. A correction takes precedence over figures handed in by the caller, and those
// over values derived from the previous settlement and the facts. It opens no transaction itself;
// the caller supplies q.
OrProblem<db::TimeSettlement> createSettlement(const Frame& s, const Context& ctx, const db::Queries& q,
                                               const std::optional<settlementFigures>& figures,
                                               const apigen::TimeSettlementCreate& in) {
  checks form{
      field(in.EmployeeId, "employeeId", {validateUUID}),
      field(in.PeriodStart, "periodStart", {validateRequiredLocalDate, validateWorktimeDay}),
      field(in.PeriodEnd, "periodEnd", {validateRequiredLocalDate, validateWorktimeDay}),
  };
  if (auto [p, failed] = run(form, ctx); failed) return std::move(p);
  auto start_day = localDay(in.PeriodStart);
  if (!start_day.ok()) return problem::Validation("periodStart must be a local date in YYYY-MM-DD form");
  auto end_day = localDay(in.PeriodEnd);
  if (!end_day.ok()) return problem::Validation("periodEnd must be a local date in YYYY-MM-DD form");
  const Date start = *start_day, end = *end_day;
  // A single day is a valid period, since equal dates pass. A start of 2024-03-01 with an end of
  // 2024-02-29 is refused.
  if (end < start) return problem::Validation("periodEnd must be on or after periodStart");
  auto parsed_id = ids::ParseUuid(in.EmployeeId);
  if (!parsed_id.ok()) return problem::Validation("employeeId must be a valid UUID");
  // The UUID check accepts several spellings, such as braces or no hyphens. From here on only the
  // parsed form is used, so lookups and comparisons do not depend on how the client wrote it.
  const std::string employee_id = parsed_id->String();
  // The lookup lets the refusal name employeeId. The foreign key mapping in settlementWriteProblem
  // could only say that some reference is missing.
  auto known = q.ExistsEmployee(ctx, employee_id);
  if (!known.ok()) return problem::Internal(known.error());
  if (*known == 0) return problem::Validation("employeeId reference does not exist");

  // Needed whichever source the figures have, because the facts are stored as the proposal of each
  // new draft.
  auto facts = settlementFacts(s, ctx, q, employee_id, start, end);
  if (!facts.ok()) return problem::Internal(facts.error());
  const int64_t lieu = proposedLieuMinutes(*facts);

  draftStart begin;
  if (in.SupersedesId) {
    OrProblem<draftStart> corrected = correctionStart(ctx, q, employee_id, *in.SupersedesId, *facts, lieu);
    if (!corrected.ok()) return corrected.problem();
    begin = *corrected;
  } else if (figures) {
    begin.figures = *figures;
  } else {
    // Carries the balance forward: if the previous settlement closed at 300 minutes, this draft
    // opens at 300, while earned and lieu minutes come from the facts of its own period.
    auto previous = q.GetPreviousTimeSettlement(ctx, {.EmployeeID = employee_id, .PeriodStart = start});
    if (previous.ok()) {
      begin.figures.Opening = previous->ClosingBalanceMinutes;
    } else if (!Is(previous.error(), ErrNoRows)) {
      // ErrNoRows is no failure but an employee without an earlier settlement; the opening balance
      // then keeps its initial value.
      return problem::Internal(previous.error());
    }
    begin.figures.Earned = facts->DifferenceMinutes;
    begin.figures.Lieu = lieu;
  }

  auto proposed = encodeJSON(*facts);
  if (!proposed.ok()) return problem::Internal(proposed.error());
  auto agreed = encodeJSON(begin.lines);
  if (!agreed.ok()) return problem::Internal(agreed.error());
  std::optional<std::string> supersedes;
  if (in.SupersedesId) supersedes = ids::ParseUuid(*in.SupersedesId)->String();  // checked above
  // One reading serves both timestamps, so a new row has equal CreatedAt and UpdatedAt.
  const SysTime now = nowUTC();
  // The closing balance is stored as 0 as a placeholder. The figures of a draft can still change,
  // so closeSettlement computes the balance at the end.
  auto row = q.CreateTimeSettlement(ctx, {.ID = ids::New(),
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
                                          .UpdatedByID = nullCurrentEmployee(ctx)});
  if (!row.ok()) return writeFailure(row.error());
  return std::move(*row);
}

// Works in a fixed order: refuse whatever blocks the close, supersede the row a correction
// replaces, close the draft, claim the days of the period, recompute the statements. These are
// several dependent writes, so q has to belong to a transaction that the caller rolls back on a
// problem. Otherwise a late refusal could leave the old row superseded without a closed successor.
OrProblem<db::TimeSettlement> closeSettlement(const Frame& s, const Context& ctx, const db::Queries& q,
                                              const std::string& id) {
  OrProblem<db::TimeSettlement> loaded = draftOf(ctx, q, id);
  if (!loaded.ok()) return loaded;
  const db::TimeSettlement& row = *loaded;

  // Later settlements may have carried a balance from this period. If March opened with 300
  // minutes from February and February then closed at 240, March would start 60 too high.
  auto later = q.CountLaterTimeSettlements(ctx, {.EmployeeID = row.EmployeeID, .ID = row.ID, .PeriodEnd = row.PeriodEnd});
  if (!later.ok()) return problem::Internal(later.error());
  if (*later > 0) {
    return problem::Conflict(
        "a later settlement already exists for this employee; correct the later periods too, in order, so the "
        "carried balances stay consistent");
  }

  // Handed to settlementFacts so that the error behind unknown holidays is at hand for the refusal
  // below.
  settlementHolidayDays holidays;
  auto facts = settlementFacts(s, ctx, q, row.EmployeeID, row.PeriodStart, row.PeriodEnd, &holidays);
  if (!facts.ok()) return problem::Internal(facts.error());
  // Frozen facts without the public holidays would owe them as working days
  // for good.
  if (!facts->HolidaysKnown) return holidayProblem(holidays.Err);
  auto lines = decodeAgreed(row.AgreedJson);
  if (!lines.ok()) return problem::Internal(lines.error());
  // Derived from the figures agreed on the row and not from the facts just computed, so earned
  // minutes edited in the draft keep their edited value.
  const int64_t closing =
      worktime::ClosingBalance(row.OpeningBalanceMinutes, row.EarnedMinutes, row.PayoutMinutes, row.LieuMinutes);
  // The facts are taken anew at closing and replace the draft's proposal, so the proposal and the
  // settled statement hold the same facts even if the draft is old.
  auto proposed = encodeJSON(*facts);
  if (!proposed.ok()) return problem::Internal(proposed.error());
  // This is the statement correctionStart reads back later. A figure left out here would be
  // missing from a correction's starting values.
  auto settled = encodeJSON(apigen::TimeSettlementStatement{.ClosingBalanceMinutes = closing,
                                                            .EarnedMinutes = row.EarnedMinutes,
                                                            .Facts = *facts,
                                                            .LieuMinutes = row.LieuMinutes,
                                                            .Lines = std::move(*lines),
                                                            .Note = row.Note,
                                                            .OpeningBalanceMinutes = row.OpeningBalanceMinutes,
                                                            .PayoutMinutes = row.PayoutMinutes});
  if (!settled.ok()) return problem::Internal(settled.error());

  // A request decided after the close could change a period whose facts are already frozen. With 2
  // requested days the refusal carries the count 2 and both period dates as parameters, next to
  // the readable text.
  auto pending = q.CountRequestedTimeDaysInPeriod(
      ctx, {.EmployeeID = row.EmployeeID, .PeriodStart = row.PeriodStart, .PeriodEnd = row.PeriodEnd});
  if (!pending.ok()) return problem::Internal(pending.error());
  if (*pending > 0) {
    problem::Params params = problem::PeriodParams(FormatDate(row.PeriodStart), FormatDate(row.PeriodEnd));
    params.count = *pending;
    return problem::ConflictWith(
        "requests_pending",
        fmt::format("this period holds {} requested days awaiting a decision; approve or decline them before closing",
                    *pending),
        std::move(params));
  }

  const SysTime now = nowUTC();
  const std::optional<std::string> actor = nullCurrentEmployee(ctx);
  if (row.SupersedesID) {
    // The replaced row is read again because time may have passed since the correction was
    // drafted; another correction may have superseded it meanwhile.
    auto replaced = q.GetTimeSettlement(ctx, *row.SupersedesID);
    if (!replaced.ok()) return problem::Internal(replaced.error());
    if (replaced->Status != kClosedStatus) {
      return problem::Conflict(
          "the settlement this correction replaces is no longer the closed one; reload and start the correction again");
    }
    if (Refusal r = excessPaidBy(ctx, q, replaced->ID)) return std::move(*r);
    if (Error err = q.SupersedeTimeSettlement(ctx, {.ID = replaced->ID, .UpdatedAt = now, .UpdatedByID = actor})) {
      return problem::Internal(err);
    }
    // The old row gives up its days before the new one claims its period. The two periods need not
    // be equal, since createSettlement does not compare them, and a day outside the new period
    // would otherwise stay tied to the superseded row.
    if (Error err = q.ReleaseTimeDaysFromSettlement(ctx, replaced->ID)) return problem::Internal(err);
  }

  auto closed = q.CloseTimeSettlement(ctx, {.ID = row.ID,
                                            .ProposedJson = std::move(*proposed),
                                            .SettledJson = std::move(*settled),
                                            .ClosingBalanceMinutes = closing,
                                            .ClosedAt = now,
                                            .ClosedByID = actor});
  if (!closed.ok()) {
    // No row came back, so the draft read at the top was no longer there as a draft when the write
    // ran.
    if (Is(closed.error(), ErrNoRows)) return problem::Conflict(std::string(kNoLongerDraft));
    return writeFailure(closed.error());
  }
  // Follows the close, so days are claimed only for a row that did close, with the employee and
  // period as that row returns them.
  if (Error err = q.ClaimTimeDaysForSettlement(ctx, {.SettlementID = closed->ID,
                                                     .EmployeeID = closed->EmployeeID,
                                                     .PeriodStart = closed->PeriodStart,
                                                     .PeriodEnd = closed->PeriodEnd})) {
    return problem::Internal(err);
  }
  // Comes last so that the recomputation sees the new status and the claimed days.
  if (Error err = recomputeFromStart(s, ctx, q, *closed)) return problem::Internal(err);
  return std::move(*closed);
}

// ---------------------------------------------------------------------------
// Operations

apigen::Reply Server::ListTimeSettlements(const Context& ctx, apigen::ListTimeSettlementsRequestObject& request) {
  const apigen::ListTimeSettlementsParams& params = request.Params;
  if (auto [p, failed] = validateOptionalUUID(params.EmployeeId, "employeeId"); failed) return answer(std::move(p));
  const std::optional<std::pair<Date, Date>> range = settlementYearRange(params.Year);
  const std::optional<Date> from = range ? std::optional<Date>(range->first) : std::nullopt;
  const std::optional<Date> to = range ? std::optional<Date>(range->second) : std::nullopt;
  const listWindow w = windowOf(params.Limit, params.Offset);
  // Without the right the request is not refused; the flag and the viewer's id go into the queries
  // and narrow the result there.
  const int64_t sees_all = can(ctx, "worktime", "read") ? 1 : 0;
  const std::string viewer = currentEmployeeID(ctx);

  // Count and page use the same viewer, employee and date filters, so Total matches the list being
  // paged. A filter added to one query has to be added to the other.
  auto total = Q.CountTimeSettlements(ctx, {.ViewerSeesAll = sees_all,
                                            .ViewerEmployeeID = viewer,
                                            .EmployeeID = params.EmployeeId,
                                            .FromDay = from,
                                            .ToDay = to});
  if (!total.ok()) return answer(problem::Internal(total.error()));
  auto rows = Q.ListTimeSettlements(ctx, {.Limit = static_cast<int32_t>(w.Limit),
                                          .Offset = static_cast<int32_t>(w.Offset),
                                          .ViewerSeesAll = sees_all,
                                          .ViewerEmployeeID = viewer,
                                          .EmployeeID = params.EmployeeId,
                                          .FromDay = from,
                                          .ToDay = to});
  if (!rows.ok()) return answer(problem::Internal(rows.error()));

  apigen::TimeSettlementList out{.Limit = w.Limit, .Offset = w.Offset, .Total = *total};
  // Items is optional, and creating it here makes an empty result an empty list and not an absent
  // field.
  out.Items.emplace();
  out.Items->reserve(rows->size());
  for (const db::TimeSettlement& row : *rows) {
    auto item = mapTimeSettlement(row);
    // One row that cannot be mapped fails the whole answer; a silently shortened page would
    // disagree with Total.
    if (!item.ok()) return answer(problem::Internal(item.error()));
    out.Items->push_back(std::move(*item));
  }
  return reply<apigen::ListTimeSettlements200JSONResponse>(std::move(out));
}

apigen::Reply Server::GetTimeSettlement(const Context& ctx, apigen::GetTimeSettlementRequestObject& request) {
  OrProblem<db::TimeSettlement> row = timeSettlementOf(ctx, Q, request.Id);
  if (!row.ok()) return answer(row.problem());
  if (Refusal r = requireTimeSettlementView(ctx, Q, row->ID)) return answer(std::move(*r));
  return settlementReply<apigen::GetTimeSettlement200JSONResponse>(*row);
}

apigen::Reply Server::CreateTimeSettlement(const Context& ctx, apigen::CreateTimeSettlementRequestObject& request) {
  Outcome<db::TimeSettlement> created = withTxValue<db::TimeSettlement>(*this, ctx, [&](const db::Queries& q) {
    // nullopt means no figures are preset, so an API draft starts either from the settlement it
    // corrects or from the previous balance and the facts.
    OrProblem<db::TimeSettlement> row = createSettlement(*this, ctx, q, std::nullopt, request.Body);
    if (!row.ok()) return refused<db::TimeSettlement>(row.problem());
    return Outcome<db::TimeSettlement>{*row, {}, false};
  });
  if (created.Failed) return answer(std::move(created.Problem));
  return settlementReply<apigen::CreateTimeSettlement201JSONResponse>(created.Value);
}

// Replaces the editable part of a draft as a whole: a note left out is stored as absent, and lines
// left out become an empty list. Employee, period and the stored proposal are not touched.
apigen::Reply Server::UpdateTimeSettlement(const Context& ctx, apigen::UpdateTimeSettlementRequestObject& request) {
  OrProblem<db::TimeSettlement> row = draftOf(ctx, Q, request.Id);
  if (!row.ok()) return answer(row.problem());
  const apigen::TimeSettlementInput& in = request.Body;
  auto agreed = encodeJSON(in.Lines.value_or(std::vector<apigen::TimeSettlementLine>{}));
  if (!agreed.ok()) return answer(problem::Internal(agreed.error()));

  Outcome<db::TimeSettlement> updated = withTxValue<db::TimeSettlement>(*this, ctx, [&](const db::Queries& q) {
    // The draft check above ran outside this transaction, so the outcome of the write decides
    // whether the row was still a draft.
    auto stored = q.UpdateTimeSettlementDraft(ctx, {.ID = row->ID,
                                                    .OpeningBalanceMinutes = in.OpeningBalanceMinutes,
                                                    .AgreedJson = *agreed,
                                                    .EarnedMinutes = in.EarnedMinutes,
                                                    .PayoutMinutes = in.PayoutMinutes,
                                                    .LieuMinutes = in.LieuMinutes,
                                                    .Note = in.Note,
                                                    .UpdatedAt = nowUTC(),
                                                    .UpdatedByID = nullCurrentEmployee(ctx)});
    if (!stored.ok()) {
      if (Is(stored.error(), ErrNoRows)) return refused<db::TimeSettlement>(problem::Conflict(std::string(kNoLongerDraft)));
      return refused<db::TimeSettlement>(problem::Internal(stored.error()));
    }
    if (Error err = recomputeFromStart(*this, ctx, q, *stored)) {
      return refused<db::TimeSettlement>(problem::Internal(err));
    }
    return Outcome<db::TimeSettlement>{std::move(*stored), {}, false};
  });
  if (updated.Failed) return answer(std::move(updated.Problem));
  return settlementReply<apigen::UpdateTimeSettlement200JSONResponse>(updated.Value);
}

apigen::Reply Server::DeleteTimeSettlement(const Context& ctx, apigen::DeleteTimeSettlementRequestObject& request) {
  // The loaded copy is also needed after the delete, when its employee and period start tell
  // recomputeFromStart what to recompute.
  OrProblem<db::TimeSettlement> row = draftOf(ctx, Q, request.Id);
  if (!row.ok()) return answer(row.problem());
  Outcome<bool> deleted = withTxValue<bool>(*this, ctx, [&](const db::Queries& q) {
    auto n = q.DeleteTimeSettlement(ctx, row->ID);
    if (!n.ok()) {
      // The row is still referenced. This is a conflict the user can resolve, so it is kept apart
      // from other database errors.
      if (problem::IsForeignKeyViolation(n.error())) {
        return refused<bool>(problem::Conflict("a flextime payout names this settlement"));
      }
      return refused<bool>(problem::Internal(n.error()));
    }
    // The delete reports a count and not a missing row, so zero is the sign that the draft changed
    // or vanished since it was loaded.
    if (*n == 0) return refused<bool>(problem::Conflict(std::string(kNoLongerDraft)));
    if (Error err = recomputeFromStart(*this, ctx, q, *row)) return refused<bool>(problem::Internal(err));
    return Outcome<bool>{true, {}, false};
  });
  if (deleted.Failed) return answer(std::move(deleted.Problem));
  return apigen::DeleteTimeSettlement204Response{};
}

// Replaces only the proposed facts of a draft. The opening balance, the figures, the lines and the
// note that were agreed so far stay as they are, even where the new facts differ.
apigen::Reply Server::RefreshTimeSettlementProposal(const Context& ctx,
                                                    apigen::RefreshTimeSettlementProposalRequestObject& request) {
  OrProblem<db::TimeSettlement> row = draftOf(ctx, Q, request.Id);
  if (!row.ok()) return answer(row.problem());
  // No holiday details are requested and HolidaysKnown is not tested, so a draft may hold facts
  // with holidays unknown; closeSettlement is the step that refuses them.
  auto facts = settlementFacts(*this, ctx, Q, row->EmployeeID, row->PeriodStart, row->PeriodEnd);
  if (!facts.ok()) return answer(problem::Internal(facts.error()));
  auto proposed = encodeJSON(*facts);
  if (!proposed.ok()) return answer(problem::Internal(proposed.error()));
  auto refreshed = writeRow(*this, ctx, &db::Queries::RefreshTimeSettlementProposal,
                            db::RefreshTimeSettlementProposalParams{.ID = row->ID,
                                                                    .ProposedJson = std::move(*proposed),
                                                                    .UpdatedAt = nowUTC(),
                                                                    .UpdatedByID = nullCurrentEmployee(ctx)});
  if (!refreshed.ok()) {
    if (Is(refreshed.error(), ErrNoRows)) return answer(problem::Conflict(std::string(kNoLongerDraft)));
    return answer(problem::Internal(refreshed.error()));
  }
  return settlementReply<apigen::RefreshTimeSettlementProposal200JSONResponse>(*refreshed);
}

}  // namespace daze::handlers

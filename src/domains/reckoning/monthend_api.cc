// The month-end close: the rows of a month and the three actions on one
// employee's month (close, reopen, adjust), each in one transaction after
// the employee's row lock, so actions and flextime checks of one employee
// run one after the other.
#include "domains/reckoning/monthend_api.h"

#include <algorithm>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "domains/reckoning/closing.h"
#include "domains/reckoning/flextime.h"
#include "domains/reckoning/reckoning.h"
#include "domains/reckoning/settlement.h"
#include "domains/reckoning/worktime.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/recording/daykind/daykind.h"
#include "domains/recording/recordstore/recordstore.h"
#include "frame/answers.h"
#include "frame/helpers.h"
#include "frame/validation.h"

namespace daze::reckoning {

namespace {

// Leave statements are asked for once, at offset 0, so this bounds how many employees can get a
// leave summary.
constexpr int32_t kLeaveStatements = 1000;

constexpr std::string_view kNoStatement = "no Monatsnachweis for this employee and month";

template <class T>
std::optional<T> present(const T& v) {
  // Turns the empty texts that the month-end records use for "none" into an absent field of the
  // answer.
  if (v.empty()) return std::nullopt;
  return v;
}

// The facts' period filled from the employee's record, when there is one.
const apigen::FlextimePeriod* attachPeriod(const monthEndPeriodMap& periods, monthend::Facts& facts) {
  // Does two things: it sets facts.Period, which Done and Plan read, and returns the full API
  // period for the row. The pointer goes into the map, so the map must outlive it. Without an
  // entry the period stays unset, which counts as nothing pending.
  auto it = periods.find(facts.EmployeeID);
  if (it == periods.end()) return nullptr;
  facts.Period = monthEndPeriodOf(it->second);
  return &it->second;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows

problem::OrProblem<monthend::Month> monthEndMonth(std::string_view text) {
  // Tested ahead of MonthOf so that a malformed text and a date inside a month get different
  // messages; MonthOf reports both only as an error.
  if (!ParseDate(text)) return problem::Validation("month must be a local date in YYYY-MM-DD form");
  auto month = monthend::MonthOf(text);
  if (!month.ok()) return problem::Validation("month must be the first day of a month");
  return *month;
}

monthend::Period monthEndPeriodOf(const apigen::FlextimePeriod& p) {
  // Starts from the period's own observation, which stands as long as there is no check.
  monthend::Period out{.StartsOn = p.PeriodStartsOn,
                       .Stale = p.CheckStatus == apigen::FlextimePeriodCheckStatusStale,
                       .Excess = p.Observation.ExcessMinutes,
                       .OverDebit = p.Observation.OverDebitMinutes};
  // Once a check exists, its recorded figures replace the observed ones, so Pending judges the
  // excess that the disposition refers to. If 90 minutes are observed now but the check recorded
  // 60, Excess is 60; whether the two have drifted apart is told by Stale.
  if (p.Check) {
    out.CheckID = p.Check->Id;
    out.Checked = true;
    out.Decided = p.Check->Disposition.has_value();
    out.Excess = p.Check->Observation.ExcessMinutes;
    out.OverDebit = p.Check->Observation.OverDebitMinutes;
  }
  return out;
}

Result<monthEndPeriodMap> monthEndPeriods(const Stores& stores, const Context& ctx, const dbx::Handle& q,
                                          const monthend::Month& month, const std::optional<std::string>& employee,
                                          SysTime today) {
  monthEndPeriodMap out;
  if (!stores.Worktime) return out;
  auto windows = stores.Worktime->ListWindows(ctx, q, employee, today);
  if (!windows.ok()) return windows.error();
  for (const worktimestore::PeriodWindow& w : *windows) {
    // A period belongs only to the month in which it ends: one from 2025-01-01 to 2025-03-31
    // appears in March and in neither of the months before.
    if (!month.Contains(w.Window.EndsOn)) continue;
    // A single period that fails ends the whole call, so no row is shown as if its employee had no
    // period.
    Result<apigen::FlextimePeriod> period = flextimePeriodOf(stores, ctx, q, today, w);
    if (!period.ok()) {
      // Its own failure is answered (and logged) as the operations answer
      // it; the rows tell only that the period could not be observed.
      (void)problem::FromTagged(period.error());
      return Error::New("flextime period could not be observed");
    }
    // The map holds one period per employee; if two windows end in the same month, the later one
    // in the listing replaces the other.
    out.insert_or_assign(w.EmployeeID, *period);
  }
  return out;
}

Result<monthEndLeaveMap> monthEndVacation(const frame::Frame& s, const Stores& stores, const Context& ctx,
                                          const std::optional<std::string>& employee) {
  const leaveSummaryOf summaryOf = stores.LeaveSummary;
  // Without a summary function the rows simply carry no vacation; this is not an error.
  if (summaryOf == nullptr) return monthEndLeaveMap{};
  if (stores.Vacation) {
    // Has to run before the listing below, which would otherwise read statements that are still
    // out of date.
    if (Error err = stores.Vacation->RecomputeStale(ctx, employee.value_or(""))) return err;
  }
  auto rows = vacationstore::ListStatementSummaries(
      ctx, *s.DB, {.Limit = kLeaveStatements, .Offset = 0, .ViewerSeesAll = 1, .ViewerEmployeeID = "", .EmployeeID = employee});
  if (!rows.ok()) return rows.error();
  monthEndLeaveMap out;
  // The bounds start out reversed so that the first summary sets both. They then widen to the span
  // of all summaries: 2025-01-01 to 2025-12-31 and 2024-04-01 to 2025-03-31 give 2024-04-01 to
  // 2025-12-31. A summary without a start or end opens that side fully.
  std::string from = "9999-12-31", to = "0001-01-01";
  for (const vacationstore::sql::ListVacationStatementSummariesRow& row : *rows) {
    // An employee whose statement carries an error gets no entry, and so no vacation in the row.
    if (row.Error) continue;
    apigen::VacationStatementSummary summary = summaryOf(row);
    from = std::min(from, summary.StartsOn.value_or("0001-01-01"));
    to = std::max(to, summary.EndsOn.value_or("9999-12-31"));
    out.insert_or_assign(row.EmployeeID, std::move(summary));
  }
  // Returning here keeps the reversed starting bounds from reaching the query.
  if (out.empty()) return out;

  auto requested = recordstore::ListRequestedTimeDaysIn(
      ctx, *s.DB, {.FromDay = Date(*ParseDate(from)), .ToDay = Date(*ParseDate(to)), .EmployeeID = employee});
  if (!requested.ok()) return requested.error();
  std::map<std::string, std::vector<std::string>> quota_days;
  for (const recordstore::sql::ListRequestedTimeDaysInRow& d : *requested) {
    // Only days whose kind draws on a quota are counted; other requested days still show in the
    // row through facts.Requested.
    if (daykind::TreatmentOf(d.Kind) == daykind::kQuota) quota_days[d.EmployeeID].push_back(FormatDate(d.Day));
  }
  for (auto& [id, summary] : out) {
    int64_t n = 0;
    // The query covered the span of all employees, so each day is tested again against its own
    // summary, both ends included. For a summary ending 2025-03-31, a request on 2025-04-01 is
    // skipped. An employee without requests gets an empty list here and so a count of 0.
    for (const std::string& day : quota_days[id]) {
      if (summary.StartsOn && day < *summary.StartsOn) continue;
      if (summary.EndsOn && day > *summary.EndsOn) continue;
      ++n;
    }
    summary.RequestedDays = n;
  }
  return out;
}

apigen::MonthEndRow monthEndRowOf(const apigen::FlextimePeriod* period, const monthEndLeaveMap& leave,
                                  const monthend::Facts& facts) {
  // Every figure is derived from facts as they stand, so the caller must have refreshed an open
  // draft and attached the period first.
  const auto [target, recorded] = facts.Totals();
  const monthend::Balance balance = facts.Balance();
  const monthend::Blocker blocker = facts.Blocker();
  // The blocking settlement is named only when there is a blocker, because Blocking can find a
  // later settlement even for a settled month that nothing blocks. The correction comes from the
  // statement whatever the balance is read from.
  apigen::MonthEndRow out{
      .Balance = {.ClosingMinutes = balance.Closing,
                  .CorrectionMinutes = facts.Correction,
                  .EarnedMinutes = balance.Earned,
                  .LieuMinutes = balance.Lieu,
                  .OpeningMinutes = balance.Opening,
                  .PayoutMinutes = balance.Payout,
                  .SettlementId = present(balance.SettlementID),
                  .Status = balance.Status},
      .Blocker = present(blocker),
      .BlockingSettlementId = blocker.empty() ? std::nullopt : present(facts.Blocking()),
      .CreditCapMinutes = facts.CreditCap,
      .DebitCapMinutes = facts.DebitCap,
      .Done = facts.Done(),
      .EmployeeId = facts.EmployeeID,
      .EmployeeName = facts.EmployeeName,
      .Error = present(facts.Error),
      .MissingDays = facts.Missing(),
      .Month = facts.Month.First,
      .RecordedMinutes = recorded,
      .ReleaseStatus = facts.ReleaseStatus,
      .Reopenable = facts.Reopenable(),
      .RequestedDays = facts.Requested,
      .StatementId = facts.StatementID,
      .TargetMinutes = target};
  if (period) out.Period = *period;
  if (auto it = leave.find(facts.EmployeeID); it != leave.end()) out.Vacation = it->second;
  return out;
}

Result<std::vector<apigen::MonthEndRow>> monthEndRows(const frame::Frame& s, const Stores& stores,
                                                      const Context& ctx, const monthend::Month& month,
                                                      const std::optional<std::string>& employee) {
  // Taken once, so that the rows and the periods are judged at the same day even if midnight
  // passes in between.
  const SysTime today = flextimeToday();
  auto loaded = monthend::Load(ctx, s.Q, month, employee, today);
  if (!loaded.ok()) return loaded.error();
  auto periods = monthEndPeriods(stores, ctx, s.Q, month, employee, today);
  if (!periods.ok()) return periods.error();
  auto leave = monthEndVacation(s, stores, ctx, employee);
  if (!leave.ok()) return leave.error();

  // Only its Draft step is used here, to read what an open draft would become.
  monthEndSteps reader(stores, s.Q);
  std::vector<apigen::MonthEndRow> out;
  out.reserve(loaded->size());
  for (monthend::Facts& facts : *loaded) {
    // The balance of a draft month should show what a close would store now, not what was last
    // saved, so the draft is refreshed before the row is built. Current returns copies, so
    // changing Settlements in Refresh leaves draft untouched.
    if (auto [status, draft] = facts.Current(); status == monthend::kDraft) {
      auto state = reader.Draft(ctx, draft.ID);
      if (!state.ok()) return state.error();
      facts.Refresh(draft.ID, *state);
    }
    const apigen::FlextimePeriod* period = attachPeriod(*periods, facts);
    out.push_back(monthEndRowOf(period, *leave, facts));
  }
  return out;
}

problem::OrProblem<apigen::MonthEndRow> monthEndRow(const frame::Frame& s, const Stores& stores,
                                                    const Context& ctx, const monthend::Month& month,
                                                    const std::string& employee) {
  auto rows = monthEndRows(s, stores, ctx, month, employee);
  if (!rows.ok()) return problem::Internal(rows.error());
  // An employee without a statement for the month is answered as not found, whereas the listing in
  // GetMonthEnd answers an empty list.
  if (rows->empty()) return problem::NotFound(std::string(kNoStatement));
  return rows->front();
}

// ---------------------------------------------------------------------------
// Actions

std::span<const problem::Entry> monthEndAnswers() {
  // Static, because the returned span points at the array after the function has ended.
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) { return As<monthend::Refusal>(err) != nullptr; },
       [](const Error& err) {
         const monthend::Refusal* r = As<monthend::Refusal>(err);
         // Forbidden is tested before Conflict, so it wins if both are set; with neither, the
         // refusal is invalid input. The pointer needs no test, as the matcher above has already
         // found a Refusal in the same error.
         if (r->Forbidden) return problem::Forbidden(r->Detail);
         if (r->Conflict) return problem::Conflict(r->Detail);
         return problem::Validation(r->Detail);
       }},
  };
  return kEntries;
}

problem::OrProblem<apigen::MonthEndRow> monthEndAction(frame::Frame& s, const Stores& stores,
                                                       const Context& ctx, const std::string& employee_id,
                                                       std::string_view month_text, const monthEndActionFunc& action) {
  // The id and the month are checked before the transaction, so bad input neither opens one nor
  // waits for the lock.
  if (!frame::isUUID(employee_id)) return problem::Validation("employeeId must be a valid UUID");
  problem::OrProblem<monthend::Month> month = monthEndMonth(month_text);
  if (!month.ok()) return month.problem();
  // The one form of the id used for the lock, the load and the final row.
  const std::string employee = canonicalID(employee_id);

  problem::OrProblem<bool> done = frame::withTxValue<bool>(s, ctx, [&](const dbx::Handle& q) {
    // The lock comes before every read: facts loaded earlier could be changed by another action on
    // the same employee while this one waits.
    if (Error err = lockFlextimeEmployee(ctx, q, employee)) return frame::refused<bool>(problem::FromTagged(err));
    // Read after the lock, so an action that waited past midnight is judged at the new day.
    const SysTime today = flextimeToday();
    auto loaded = monthend::Load(ctx, q, *month, employee, today);
    if (!loaded.ok()) return frame::refused<bool>(problem::Internal(loaded.error()));
    // Also guards front() below.
    if (loaded->empty()) return frame::refused<bool>(problem::NotFound(std::string(kNoStatement)));
    monthend::Facts& facts = loaded->front();
    auto periods = monthEndPeriods(stores, ctx, q, *month, employee, today);
    if (!periods.ok()) return frame::refused<bool>(problem::Internal(periods.error()));
    // Must precede the action, because the plan of a close asks for a check only when facts.Period
    // is set.
    attachPeriod(*periods, facts);
    // Built on the transaction's handle, so what the action writes belongs to the same transaction
    // as the lock and the reads.
    monthEndSteps steps(stores, q);
    // Errors of the action go through FromTagged, so a refusal can keep its own answer; failures
    // while loading are internal errors.
    if (Error err = action(steps, facts)) return frame::refused<bool>(problem::FromTagged(err));
    return problem::OrProblem<bool>(true);
  });
  if (!done.ok()) return std::move(done).problem();
  // The row is loaded afresh, since the facts above describe the month as it was before the action
  // wrote anything.
  return monthEndRow(s, stores, ctx, *month, employee);
}

// ---------------------------------------------------------------------------
// Operations

apigen::Reply ClosingAPI::GetMonthEnd(const Context& ctx, apigen::GetMonthEndRequestObject& request) {
  const apigen::GetMonthEndParams& params = request.Params;
  problem::OrProblem<monthend::Month> month = monthEndMonth(params.Month);
  if (!month.ok()) return frame::answer(month.problem());
  if (params.EmployeeId && !frame::isUUID(*params.EmployeeId)) {
    return frame::answer(problem::Validation("employeeId must be a valid UUID"));
  }
  std::optional<std::string> named;
  if (params.EmployeeId) named = canonicalID(*params.EmployeeId);
  problem::OrProblem<flextimeReadScope> scope = flextimeScope(ctx, named);
  if (!scope.ok()) return frame::answer(scope.problem());
  // A restricted scope loads exactly the employee the scope names, not the raw request parameter;
  // otherwise nullopt loads every employee with a statement.
  auto rows = monthEndRows(srv_, stores_, ctx, *month,
                           scope->Restricted ? std::optional<std::string>(scope->EmployeeID) : std::nullopt);
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));
  // Ended is worked out from the month alone, so it is answered even when there are no rows.
  return frame::reply<apigen::GetMonthEnd200JSONResponse>(
      apigen::MonthEnd{.Ended = month->Ended(frame::localDateFrom(flextimeToday())),
                       .Month = month->First,
                       .Rows = std::move(*rows)});
}

apigen::Reply ClosingAPI::CloseMonthEnd(const Context& ctx, apigen::CloseMonthEndRequestObject& request) {
  const apigen::MonthEndCloseInput& in = request.Body;
  // Whether the caller has an employee of their own is read off the id: anything that is not a
  // UUID counts as not linked.
  const bool linked = frame::isUUID(frame::currentEmployeeID(ctx));
  problem::OrProblem<apigen::MonthEndRow> row =
      monthEndAction(srv_, stores_, ctx, in.EmployeeId, in.Month,
                     [&](monthend::Steps& steps, const monthend::Facts& facts) {
                       // An omitted payout becomes 0 and an omitted disposition an empty text,
                       // which Close reads as none; the reason stays optional.
                       return monthend::Close(ctx, in.PayoutMinutes.value_or(0), in.ExcessDisposition.value_or(""),
                                              in.ExcessReason, linked, steps, facts);
                     });
  if (!row.ok()) return frame::answer(row.problem());
  return frame::reply<apigen::CloseMonthEnd200JSONResponse>(*row);
}

apigen::Reply ClosingAPI::ReopenMonthEnd(const Context& ctx, apigen::ReopenMonthEndRequestObject& request) {
  problem::OrProblem<apigen::MonthEndRow> row = monthEndAction(
      srv_, stores_, ctx, request.Body.EmployeeId, request.Body.Month,
      [&](monthend::Steps& steps, const monthend::Facts& facts) { return monthend::Reopen(ctx, steps, facts); });
  if (!row.ok()) return frame::answer(row.problem());
  return frame::reply<apigen::ReopenMonthEnd200JSONResponse>(*row);
}

apigen::Reply ClosingAPI::AdjustMonthEnd(const Context& ctx, apigen::AdjustMonthEndRequestObject& request) {
  // Filled by the lambda through its reference capture, and only when Adjust succeeds; the action
  // itself can return no more than an error.
  std::string draft;
  problem::OrProblem<apigen::MonthEndRow> row =
      monthEndAction(srv_, stores_, ctx, request.Body.EmployeeId, request.Body.Month,
                     [&](monthend::Steps& steps, const monthend::Facts& facts) -> Error {
                       Result<std::string> id = monthend::Adjust(ctx, steps, facts);
                       if (!id.ok()) return id.error();
                       draft = *id;
                       return {};
                     });
  if (!row.ok()) return frame::answer(row.problem());
  // The answer is the draft settlement, not the month's row, so the row serves only to report
  // failure. The draft is read once the transaction is over, by the id kept above, whether it was
  // just created or already there.
  Result<worktimestore::sql::TimeSettlement> settlement = timeSettlementOf(ctx, srv_.Q, draft);
  if (!settlement.ok()) return frame::answer(problem::FromTagged(settlement.error()));
  auto out = mapTimeSettlement(*settlement);
  if (!out.ok()) return frame::answer(problem::Internal(out.error()));
  return frame::reply<apigen::AdjustMonthEnd200JSONResponse>(std::move(*out));
}

}  // namespace daze::reckoning

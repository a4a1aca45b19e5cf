// Flextime periods: the API records filled from the engine's windows and
// observations, the fit rule of a decision, who may read whose periods, and
// the list of periods with their live figures and current checks.
#include "domains/reckoning/flextime.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/core/errors.h"
#include "domains/reckoning/closing.h"
#include "domains/reckoning/worktime.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::reckoning {

namespace fp = flextimeperiod;

// ---------------------------------------------------------------------------
// Records

apigen::FlextimePeriodTerms flextimeTermsOfWindow(const fp::Window& w) {
  // An empty agreement id is answered as absent, so a client never receives an empty text as an
  // id.
  return {.AgreementStartsOn = w.AgreementStartsOn,
          .CreditCapMinutes = w.CreditCapMinutes,
          .DebitCapMinutes = w.DebitCapMinutes,
          .FictitiousNormalMinutes = std::vector<int64_t>(w.FictitiousMinutes.begin(), w.FictitiousMinutes.end()),
          .FlextimeAgreementId = w.FlextimeAgreementID.empty() ? std::nullopt
                                                                : std::optional<std::string>(w.FlextimeAgreementID),
          .FrameEndsMinutes = w.FrameEndsMinutes,
          .FrameStartsMinutes = w.FrameStartsMinutes,
          .WholeDayConsumption = w.WholeDayConsumption};
}

apigen::FlextimePeriodObservation flextimeObservationOf(const fp::Observation& o) {
  std::string findings;
  // worktimeFindingList takes one text, so the findings are joined with commas and no leading one:
  // "a" and "b" become "a,b". No findings leave the text empty.
  for (const std::string& f : o.Findings) findings += (findings.empty() ? "" : ",") + f;
  std::vector<apigen::FlextimeIncomplete> incomplete;
  incomplete.reserve(o.Incomplete.size());
  for (const fp::Incomplete& i : o.Incomplete) {
    // Day and Month are tested separately, and an empty one is left out of the answer, so an entry
    // may name either, both or neither.
    incomplete.push_back({.Day = i.Day.empty() ? std::nullopt : std::optional<std::string>(i.Day),
                          .Month = i.Month.empty() ? std::nullopt : std::optional<std::string>(i.Month),
                          .Reason = i.Reason});
  }
  return {.AbsenceMinutesCredited = o.AbsenceMinutesCredited,
          .AverageAllowedMinutes = o.AverageAllowedMinutes,
          .AverageBreach = o.AverageBreach,
          .AverageWeekMinutes = o.AverageWeekMinutes,
          .CarriedMinutes = o.CarriedMinutes,
          .ClosingBalanceMinutes = o.ClosingBalanceMinutes,
          .ExcessMinutes = o.ExcessMinutes,
          .ExcludedMinutes = o.ExcludedMinutes,
          .FictitiousMinutesSum = o.FictitiousMinutesSum,
          .Findings = worktimeFindingList(findings),
          .Incomplete = std::move(incomplete),
          .NormalMinutes = o.NormalMinutes,
          .OpeningBalanceMinutes = o.OpeningBalanceMinutes,
          .OverDebitMinutes = o.OverDebitMinutes,
          .RecordsComplete = o.RecordsComplete};
}

std::vector<apigen::FlextimePeriodCheckMonth> flextimeMonthsOf(const std::vector<worktimestore::MonthDigest>& months,
                                                               const std::set<std::string>* moved) {
  std::vector<apigen::FlextimePeriodCheckMonth> out;
  out.reserve(months.size());
  for (const worktimestore::MonthDigest& m : months) {
    // The same text is the answered month and the key looked up in moved, so a caller must fill
    // that set with months in the form localDateFrom writes.
    const std::string month = frame::localDateFrom(m.Month);
    out.push_back({.Digest = m.Digest,
                   .Month = month,
                   .Moved = moved != nullptr && moved->contains(month),
                   .ReleaseId = m.ReleaseID.empty() ? std::nullopt : std::optional<std::string>(m.ReleaseID)});
  }
  return out;
}

// Counterpart of flextimeDispositionOfRow: read from one row and applied to the parameters of the
// next, the pair carries a decision over unchanged. A field added to the struct has to be added in
// both, or it is lost on the way.
void flextimeDisposition::applyTo(worktimestore::sql::InsertFlextimePeriodCheckParams& p) const {
  p.Disposition = Disposition;
  p.DispositionMinutes = Minutes;
  p.DispositionByID = By;
  p.DispositionAt = At;
  p.DispositionReason = Reason;
}

flextimeDisposition flextimeDispositionOfRow(const worktimestore::sql::FlextimePeriodCheck& row) {
  return {.Disposition = row.Disposition,
          .Minutes = row.DispositionMinutes,
          .By = row.DispositionByID,
          .At = row.DispositionAt,
          .Reason = row.DispositionReason};
}

Error flextimeDispositionFits(int64_t excess_minutes, int64_t over_debit_minutes, const flextimeDisposition& d) {
  // The fit also names the limit that was exceeded. If it refuses 400 minutes with LimitMinutes
  // 300, the message reports a disposition of 400 minutes against a limit of 300 minutes.
  const fp::Fit fit = fp::DispositionFits(excess_minutes, over_debit_minutes, d.Disposition, d.Minutes);
  if (fit.Fits) return {};
  return recording::Refuse(recording::Refused::kConflict,
                           fmt::format("a disposition of {} minutes exceeds the {} the check reports, {} minutes",
                                       d.Minutes, fit.LimitName, fit.LimitMinutes));
}

// ---------------------------------------------------------------------------
// Periods

SysTime flextimeToday() { return worktimestore::Today(Now()); }

problem::OrProblem<flextimeReadScope> flextimeScope(const Context& ctx, const std::optional<std::string>& employee_id) {
  if (frame::can(ctx, "worktime", "read")) {
    // Without a named employee the id is empty and Restricted is false. Callers must test
    // Restricted, not the id, to tell everyone from one person.
    return flextimeReadScope{.EmployeeID = employee_id.value_or(""), .Restricted = employee_id.has_value()};
  }
  const std::string own = frame::currentEmployeeID(ctx);
  // The empty test comes first because a user without an employee would otherwise get a scope
  // restricted to an empty id. Naming somebody else is refused, not silently narrowed; naming
  // nobody means their own periods.
  if (own.empty() || (employee_id && *employee_id != own)) {
    return problem::Forbidden("employees may only read their own flextime periods");
  }
  return flextimeReadScope{.EmployeeID = own, .Restricted = true};
}

problem::Refusal validateFlextimeRange(const std::optional<std::string>& from, const std::optional<std::string>& to) {
  // "from" is checked first, so it is the one reported when both are malformed. The list handler
  // compares these values as text and needs their form settled here.
  for (const auto& [value, name] : {std::pair{&from, "from"}, std::pair{&to, "to"}}) {
    if (problem::Refusal p = frame::validateOptionalLocalDate(*value, name)) return p;
  }
  return {};
}

Result<apigen::FlextimePeriod> flextimePeriodOf(const Stores& stores, const Context& ctx,
                                                const dbx::Handle& q, SysTime today,
                                                const worktimestore::PeriodWindow& pw) {
  if (!stores.Worktime) return Error::New("the worktime engine is not running");
  const fp::Window& w = pw.Window;
  auto period = stores.Worktime->ObservePeriod(ctx, q, pw.EmployeeID, w, today);
  if (!period.ok()) return period.error();
  // These are the answers for a period without a stored check: status none, no moved months,
  // forfeiture not running. A check found below replaces them; the observation, the terms and Due
  // stay live.
  apigen::FlextimePeriod out{
      .CheckStatus = std::string(apigen::FlextimePeriodCheckStatusNone),
      .DaysInPeriod = w.DaysInPeriod,
      .Due = pw.Due,
      .EmployeeId = pw.EmployeeID,
      .EmployeeName = pw.EmployeeName,
      .ForfeitureRunning = false,
      .ForfeitureSuspendedReason = std::string("not_checked"),
      .IsShortPeriod = w.IsShort,
      .Months = flextimeMonthsOf(period->Months),
      .MovedMonths = std::vector<std::string>{},
      .Observation = flextimeObservationOf(period->Observation),
      .PeriodEndsOn = w.EndsOn,
      .PeriodIndex = w.Index,
      .PeriodMonths = w.Months,
      .PeriodStartsOn = w.StartsOn,
      .ShortReason = w.ShortReason.empty() ? std::nullopt : std::optional<std::string>(w.ShortReason),
      .Terms = flextimeTermsOfWindow(w)};
  auto starts = frame::localDay(w.StartsOn);
  if (!starts.ok()) return starts.error();
  auto ends = frame::localDay(w.EndsOn);
  if (!ends.ok()) return ends.error();
  // The check is found by employee and the exact first and last day. A check stored for other
  // boundaries does not match, and the window then counts as unchecked.
  auto current = worktimestore::GetCurrentFlextimePeriodCheckForWindow(
      ctx, q.db(), {.EmployeeID = pw.EmployeeID, .PeriodStartsOn = *starts, .PeriodEndsOn = *ends});
  if (!current.ok()) {
    // No row is the ordinary case of an unchecked period and returns the defaults; any other error
    // fails the record.
    if (Is(current.error(), ErrNoRows)) return out;
    return current.error();
  }
  // Orphaned is passed as false because the window at hand is a live one with the same days as the
  // check. Passing the months just observed spares computing them again.
  Result<apigen::FlextimePeriodCheck> check =
      flextimeCheckOf(stores, ctx, q, current->ID, pw.EmployeeName, false, period->Months);
  if (!check.ok()) return check.error();
  // Status, months and forfeiture are copied from the check, so the period and its nested Check
  // agree.
  out.CheckStatus = check->CheckStatus;
  out.Months = check->Months;
  out.MovedMonths = check->MovedMonths;
  out.ForfeitureRunning = check->ForfeitureRunning;
  out.ForfeitureSuspendedReason = check->ForfeitureSuspendedReason;
  out.Check = *check;
  return out;
}

apigen::Reply ClosingAPI::ListFlextimePeriods(const Context& ctx, apigen::ListFlextimePeriodsRequestObject& request) {
  const apigen::ListFlextimePeriodsParams& params = request.Params;
  // Parameters are checked before the scope, so a malformed request gets its own answer whoever
  // sends it. The scope comes before the engine is asked, so nothing is read for a refused user.
  if (problem::Refusal p = frame::validateOptionalUUID(params.EmployeeId, "employeeId"))
    return frame::answer(std::move(*p));
  if (problem::Refusal r = validateFlextimeRange(params.From, params.To)) return frame::answer(std::move(*r));
  problem::OrProblem<flextimeReadScope> scope = flextimeScope(ctx, params.EmployeeId);
  if (!scope.ok()) return frame::answer(scope.problem());
  if (!stores_.Worktime) return frame::answer(problem::Internal(Error::New("the worktime engine is not running")));
  const SysTime today = flextimeToday();
  auto windows = stores_.Worktime->ListWindows(
      ctx, srv_.Q, scope->Restricted ? std::optional<std::string>(scope->EmployeeID) : std::nullopt, today);
  if (!windows.ok()) return frame::answer(problem::Internal(windows.error()));

  std::vector<worktimestore::PeriodWindow> kept;
  for (worktimestore::PeriodWindow& pw : *windows) {
    // Keeps periods that overlap the range, both ends included. Days written year first sort as
    // text in date order. A period from 2025-01-01 to 2025-03-31 stays for a from of 2025-03-31
    // and drops out for 2025-04-01.
    if (params.From && pw.Window.EndsOn < *params.From) continue;
    if (params.To && pw.Window.StartsOn > *params.To) continue;
    // A due of false acts like none given: it does not select the periods that are not due.
    if (params.Due.value_or(false) && !pw.Due) continue;
    kept.push_back(std::move(pw));
  }
  // Latest start first. The stable sort keeps the engine's order among periods that start on the
  // same day, which is common across employees, so equal starts are not shuffled between pages.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.Window.StartsOn > b.Window.StartsOn;
  });
  const frame::listWindow page = frame::windowOf(params.Limit, params.Offset);
  // Total counts what passed the filters, before the page is cut.
  apigen::FlextimePeriodList out{.Limit = page.Limit, .Offset = page.Offset,
                                 .Total = static_cast<int64_t>(kept.size())};
  // Creates the list up front, so a page past the end answers an empty list instead of none.
  out.Items.emplace();
  // Only the periods of the page are observed, as each one costs an observation and queries. With
  // 45 kept, offset 40 and limit 20, indexes 40 to 44 are built and Total stays 45.
  for (size_t i = static_cast<size_t>(page.Offset);
       i < kept.size() && i < static_cast<size_t>(page.Offset + page.Limit); ++i) {
    Result<apigen::FlextimePeriod> period = flextimePeriodOf(stores_, ctx, srv_.Q, today, kept[i]);
    // One period that fails ends the whole request; no partial page is answered.
    if (!period.ok()) return frame::answer(problem::FromTagged(period.error()));
    out.Items->push_back(*period);
  }
  return frame::reply<apigen::ListFlextimePeriods200JSONResponse>(std::move(out));
}

}  // namespace daze::reckoning

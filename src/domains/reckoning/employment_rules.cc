// The rules of work time an employee save asks of the reckoning
// (staff::EmploymentRules), over the work-time statement store and the
// checks of employment terms and flextime agreements.
#include <fmt/format.h>

#include <chrono>

#include "domains/reckoning/flextimeperiod/flextimeperiod.h"
#include "domains/reckoning/reckoning.h"
#include "domains/reckoning/worktimelaw/rules.h"
#include "domains/reckoning/worktimestatement/employment.h"
#include "domains/reckoning/worktimestore/worktimestore.h"

namespace daze::reckoning {

namespace {

// The detail of the first finding of the agreements against the terms;
// none for a finding of the country, whose rule the caller checks first.
std::optional<std::string> flextimeFinding(std::string_view country, const std::vector<staff::ContractInput>& terms,
                                           const std::vector<staff::FlextimeInput>& agreements) {
  // Both lists are copied in order, without skipping an element, so position i in flextime is
  // agreements[i]. The messages below depend on that when they print the finding's Index as the
  // position in the caller's list.
  std::vector<worktimestatement::ContractTerm> contracts;
  contracts.reserve(terms.size());
  for (const staff::ContractInput& t : terms) {
    contracts.push_back(worktimestatement::ContractTerm{
        .Span = t.Span, .WeekMinutes = t.WeekMinutes, .ExtraWeeks = t.ExtraWeeks, .Recorded = t.Recorded});
  }
  std::vector<worktimestatement::FlextimeTerm> flextime;
  flextime.reserve(agreements.size());
  for (const staff::FlextimeInput& a : agreements) {
    flextime.push_back(worktimestatement::FlextimeTerm{.Span = a.Span, .FictitiousMinutes = a.FictitiousMinutes});
  }
  using worktimestatement::FlextimeFinding;
  std::optional<FlextimeFinding> f = worktimestatement::CheckFlextime(country, contracts, flextime);
  if (!f) return std::nullopt;
  // Two kinds have a text. Any other kind, including one added to the enum later, ends in the
  // default branch and looks to the caller like no finding.
  switch (f->Kind) {
    case FlextimeFinding::kUncovered:
      return fmt::format("flextimeAgreements[{}] covers {}, a day with no employment period", f->Index,
                         FormatDate(f->Day));
    case FlextimeFinding::kMinutes:
      // With Index 1, ScheduledMinutes 2400, OwedMinutes 2280 and Weeks 1, the text says that
      // flextimeAgreements[1].fictitiousNormalMinutes schedules 2400 minutes a week while the
      // employment period owes 2280 over 1 week(s).
      return fmt::format(
          "flextimeAgreements[{}].fictitiousNormalMinutes schedules {} minutes a week; the employment period from {} "
          "owes {} over {} week(s)",
          f->Index, f->ScheduledMinutes, FormatDate(f->From), f->OwedMinutes, f->Weeks);
    default:
      return std::nullopt;
  }
}

// Used by the two span lookups, which have to answer something. WarmHolidays and Recompute treat a
// missing engine as nothing to do instead.
Error worktimeNotRunning() { return Error::New("the worktime engine is not running"); }

}  // namespace

staff::EmploymentRules employmentRulesPart(const Stores& stores) {
  // The callbacks capture this shared pointer by value and never the stores reference, so they
  // keep the engine alive and may outlive stores. The pointer may be null, hence the test in each
  // callback that uses it.
  std::shared_ptr<const worktimestore::Service> worktime = stores.Worktime;
  return staff::EmploymentRules{
      .DueFlextimeSpans = [worktime](const Context& ctx, const dbx::Handle& q,
                                     const std::string& employee_id) -> Result<std::vector<std::string>> {
        // An empty list would tell the caller that no period is due, so a missing engine has to be
        // an error.
        if (!worktime) return worktimeNotRunning();
        // The day is read on each call, so rules built once at start still follow the calendar.
        auto windows = worktime->ListWindows(ctx, q, employee_id, worktimestore::Today(Now()));
        if (!windows.ok()) return windows.error();
        std::vector<std::string> due;
        for (const worktimestore::PeriodWindow& w : *windows) {
          if (w.Due) due.push_back(flextimeperiod::WindowSpan(w.Window));
        }
        return due;
      },
      .FlextimeSpans = [worktime](const Context& ctx, const dbx::Handle& q,
                                  const std::string& employee_id) -> Result<std::vector<std::string>> {
        if (!worktime) return worktimeNotRunning();
        // PeriodWindows yields bare windows without a Due flag, so every span is returned here,
        // while the callback above keeps the due ones only. Both write spans with WindowSpan,
        // which lets the two lists be compared as text.
        auto windows = worktime->PeriodWindows(ctx, q, employee_id, worktimestore::Today(Now()));
        if (!windows.ok()) return windows.error();
        std::vector<std::string> spans;
        for (const flextimeperiod::Window& w : *windows) spans.push_back(flextimeperiod::WindowSpan(w));
        return spans;
      },
      .WarmHolidays =
          [worktime](const Context& ctx, std::optional<Date> earliest) {
            if (!worktime) return;
            using std::chrono::days;
            const SysTime now = Now();
            Date from = std::chrono::floor<days>(worktimestore::Month(now));
            // The given day can only move the start back. If Month(now) falls on 1 March, an
            // earliest of 20 January starts the range on 20 January, while one of 5 April, or
            // none, leaves it at 1 March.
            if (earliest && *earliest < from) from = *earliest;
            worktime->WarmHolidays(ctx, from, std::chrono::floor<days>(now));
          },
      .Lock = [](const Context& ctx, const dbx::Handle& q, const std::string& employee_id) -> Error {
        return worktimestore::LockEmployee(ctx, q.db(), employee_id);
      },
      .Recompute = [worktime](const Context& ctx, const dbx::Handle& q, const std::string& employee_id) -> Error {
        // An empty Error means success, so without an engine the caller goes on with nothing
        // recomputed.
        if (!worktime) return {};
        return worktime->RecomputeAll(ctx, q, employee_id);
      },
      .StatutoryBreakMinutes = worktimelaw::StatutoryBreakMinutes,
      .FlextimeApplies = worktimestatement::FlextimeAppliesInCountry,
      .FlextimeFinding = flextimeFinding,
  };
}

}  // namespace daze::reckoning

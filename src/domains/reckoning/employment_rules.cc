// The rules of work time an employee save asks of the reckoning
// (staff::EmploymentRules), over the work-time statement store.
#include <chrono>

#include "domains/reckoning/flextimeperiod/flextimeperiod.h"
#include "domains/reckoning/reckoning.h"
#include "domains/reckoning/worktimestore/worktimestore.h"

namespace daze::reckoning {

staff::EmploymentRules employmentRulesPart() {
  return staff::EmploymentRules{
      .DueFlextimeSpans = [](const worktimestore::Service* worktime, const Context& ctx, const dbx::Handle& q,
                             const std::string& employee_id) -> Result<std::vector<std::string>> {
        auto windows = worktime->ListWindows(ctx, q, employee_id, worktimestore::Today(Now()));
        if (!windows.ok()) return windows.error();
        std::vector<std::string> due;
        for (const worktimestore::PeriodWindow& w : *windows) {
          if (w.Due) due.push_back(flextimeperiod::WindowSpan(w.Window));
        }
        return due;
      },
      .FlextimeSpans = [](const worktimestore::Service* worktime, const Context& ctx, const dbx::Handle& q,
                          const std::string& employee_id) -> Result<std::vector<std::string>> {
        auto windows = worktime->PeriodWindows(ctx, q, employee_id, worktimestore::Today(Now()));
        if (!windows.ok()) return windows.error();
        std::vector<std::string> spans;
        for (const flextimeperiod::Window& w : *windows) spans.push_back(flextimeperiod::WindowSpan(w));
        return spans;
      },
      .WarmHolidays =
          [](const worktimestore::Service* worktime, const Context& ctx, std::optional<Date> earliest) {
            if (!worktime) return;
            using std::chrono::days;
            const SysTime now = Now();
            Date from = std::chrono::floor<days>(worktimestore::Month(now));
            if (earliest && *earliest < from) from = *earliest;
            worktime->WarmHolidays(ctx, from, std::chrono::floor<days>(now));
          },
      .Recompute = [](const worktimestore::Service* worktime, const Context& ctx, const dbx::Handle& q,
                      const std::string& employee_id) -> Error {
        if (!worktime) return {};
        return worktime->RecomputeAll(ctx, q, employee_id);
      },
  };
}

}  // namespace daze::reckoning

// Loading a month: one Facts per stored work-time statement, filled from five
// queries joined in memory by employee id.
#include <chrono>
#include <unordered_map>

#include "domains/reckoning/monthend/monthend.h"
#include "domains/reckoning/monthend/sql/queries.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/recording/recordstore/recordstore.h"

namespace daze::monthend {

namespace {

// Load asks for statements once, at offset 0, so this is also the most Facts a single call can
// return.
constexpr int32_t kMaxStatements = 10000;

}  // namespace

Result<std::vector<Facts>> Load(const Context& ctx, const dbx::Handle& q, const Month& month,
                                const std::optional<std::string>& employee, SysTime today) {
  const std::optional<std::chrono::year_month_day> parsed = ParseDate(month.First);
  if (!parsed) return Errorf("month {} is not a date in YYYY-MM-DD form", Quote(month.First));
  const Date first = Date(*parsed);
  // Month arithmetic has to start from day 1, because adding months to a year_month_day does not
  // clamp the day: one month before 2025-03-31 would be 2025-02-31, which is no date. For
  // 2025-02-01, last becomes 2025-03-01 minus one day, 2025-02-28, and previous becomes
  // 2025-01-01.
  const std::chrono::year_month_day start{parsed->year(), parsed->month(), std::chrono::day{1}};
  const Date last = Date(start + std::chrono::months{1}) - std::chrono::days{1};
  const Date previous = Date(start - std::chrono::months{1});

  // The listing is asked as a viewer who sees everything, so whose rows may be shown has to be
  // decided before Load is called; GetMonthEnd does it with flextimeScope.
  auto statements = worktimestore::ListStatements(ctx, q.db(), {.Limit = kMaxStatements,
                                                                .Offset = 0,
                                                                .ViewerSeesAll = 1,
                                                                .ViewerEmployeeID = "",
                                                                .EmployeeID = employee,
                                                                .Month = first});
  if (!statements.ok()) return statements.error();
  const sql::Queries own(q.db());
  auto days = own.ListMonthEndDays(ctx, {.Month = first, .EmployeeID = employee});
  if (!days.ok()) return days.error();
  auto requested =
      recordstore::ListRequestedTimeDaysIn(ctx, q.db(), {.FromDay = first, .ToDay = last, .EmployeeID = employee});
  if (!requested.ok()) return requested.error();
  // No month is passed on purpose of the rules: previousOpen needs the settlements before the
  // month, and later and Reopenable those after it.
  auto settlements = own.ListMonthEndSettlements(ctx, employee);
  if (!settlements.ok()) return settlements.error();
  // Takes only the previous month and no employee, so ids outside this load can come back; the
  // lookup below drops them.
  auto employed = own.ListMonthEndEmployed(ctx, previous);
  if (!employed.ok()) return employed.error();

  const std::string today_text = FormatDate(std::chrono::floor<std::chrono::days>(today));
  std::vector<Facts> out;
  out.reserve(statements->size());
  std::unordered_map<std::string, size_t> at;
  for (const worktimestore::sql::ListWorktimeStatementsRow& r : *statements) {
    Facts f;
    f.StatementID = r.ID;
    f.EmployeeID = r.EmployeeID;
    f.EmployeeName = r.EmployeeName;
    f.Error = r.Error.value_or("");
    f.ReleaseStatus = r.ReleaseStatus;
    f.Correction = r.OvertimeCorrectionMinutes;
    f.CreditCap = r.FlextimeCreditCapMinutes;
    f.DebitCap = r.FlextimeDebitCapMinutes;
    f.Month = month;
    f.Today = today_text;
    // An error that is present but empty counts as no failure, which matches Facts::Error being
    // empty in both cases.
    f.Failed = r.Error && !r.Error->empty();
    // A statement whose status is "changed" is not released, so Done stays false until it is
    // released again.
    f.Released = r.ReleaseStatus == "released";
    f.Account = {.Opening = r.OvertimeOpeningMinutes,
                 .Earned = r.OvertimeEarnedMinutes,
                 .Payout = r.OvertimePayoutMinutes,
                 .Lieu = r.OvertimeLieuMinutes,
                 .Closing = r.OvertimeClosingMinutes};
    // The index is taken before the push, and the id is read before f is moved from. Should an
    // employee appear twice, emplace keeps the first entry, and days and settlements go to that
    // one.
    at.emplace(f.EmployeeID, out.size());
    out.push_back(std::move(f));
  }
  // Returns nullptr for an employee without a statement, whose rows are then skipped. The pointer
  // goes into out, which no longer grows from here on.
  auto of = [&](const std::string& employee_id) -> Facts* {
    auto it = at.find(employee_id);
    return it == at.end() ? nullptr : &out[it->second];
  };

  // Rows are appended in query order and never sorted afterwards, so the ascending order of
  // Row::Days, and with it that of Missing, comes from the query.
  for (const sql::ListMonthEndDaysRow& d : *days) {
    if (Facts* f = of(d.EmployeeID)) {
      f->Days.push_back({.Date = FormatDate(d.Day),
                         .Kind = d.Kind,
                         .Recorded = d.RecordedMinutes,
                         .Target = d.TargetMinutes.value_or(0),
                         .Absence = d.AbsenceMinutes.value_or(0),
                         .Holiday = d.IsHoliday,
                         .HasRecord = d.HasRecord});
    }
  }
  for (const recordstore::sql::ListRequestedTimeDaysInRow& d : *requested) {
    if (Facts* f = of(d.EmployeeID)) f->Requested.push_back(FormatDate(d.Day));
  }
  // Any status other than "closed" is taken as an open draft. Row::Current and Row::later depend
  // on these arriving in ascending order of start.
  for (const sql::ListMonthEndSettlementsRow& s : *settlements) {
    if (Facts* f = of(s.EmployeeID)) {
      f->Settlements.push_back({.ID = s.ID,
                                .StartsOn = FormatDate(s.PeriodStart),
                                .EndsOn = FormatDate(s.PeriodEnd),
                                .Closed = s.Status == "closed",
                                .Figures = {.Opening = s.OpeningBalanceMinutes,
                                            .Earned = s.EarnedMinutes,
                                            .Payout = s.PayoutMinutes,
                                            .Lieu = s.LieuMinutes,
                                            .Closing = s.ClosingBalanceMinutes}});
    }
  }
  for (const std::string& id : *employed) {
    if (Facts* f = of(id)) f->PreviousEmployed = true;
  }
  return out;
}

}  // namespace daze::monthend

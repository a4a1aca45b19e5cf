// The daily sweep ("worktime_accrual"): missing months, the current and the
// previous month, and a bounded share of statements older than the last
// sweep.
#include <algorithm>
#include <chrono>

#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "domains/reckoning/worktimestore/worktimestore.h"

namespace daze::worktimestore {

using namespace std::chrono;

namespace {

// Stale statements refreshed per sweep.
constexpr int32_t kStaleLimit = 500;

}  // namespace

int64_t sweepDue(const dueSet& due,
                 const std::function<Error(const std::string&, const std::vector<SysTime>&)>& recompute,
                 const std::function<void(const std::string&, const Error&)>& report,
                 const std::function<bool()>& stopped) {
  int64_t count = 0;
  for (const auto& [employee, months] : due) {  // std::map: ascending by id text
    // Asked between employees only; a recompute under way is not cut short by this check.
    if (stopped && stopped()) break;
    std::vector<SysTime> list(months.begin(), months.end());
    if (Error err = recompute(employee, list)) {
      report(employee, err);
      continue;
    }
    // Counts the months handed over, not those rewritten: only January due in May adds 1, though
    // Recompute runs through May.
    count += static_cast<int64_t>(list.size());
  }
  return count;
}

Result<int64_t> Service::SweepOnce(const Context& ctx) const {
  dbx::Handle q = dbx::Handle(*DB);
  std::optional<SysTime> ran_at;
  auto ran = sql::Queries(q.db()).GetWorktimeSweepRanAt(ctx);
  // Without a recorded run `ran_at` stays empty, and the stale statements are left out below.
  if (ran.ok()) {
    ran_at = *ran;
  } else if (!Is(ran.error(), ErrNoRows)) {
    return ran.error();
  }
  // Taken before any recompute and stamped at the end, so statements computed during this sweep
  // are not older than the stamp and the next sweep does not take them for stale.
  SysTime at = now();
  SysTime current = Month(at);
  SysTime today = Today(at);
  // One day before the first of the current month lies in the previous one: 2025-03-01 gives
  // 2025-02-28, and the list starts with February.
  SysTime previous = MonthsIn(current - days(1), current).front();

  auto coverage = sql::Queries(q.db()).ListWorktimeCoverage(ctx, floor<days>(today));
  if (!coverage.ok()) return coverage.error();
  auto stored_rows = sql::Queries(q.db()).ListWorktimeStatementMonths(ctx);
  if (!stored_rows.ok()) return stored_rows.error();
  std::map<std::string, std::set<SysTime>> stored;
  for (const auto& r : *stored_rows) stored[r.EmployeeID].insert(Month(instantOf(r.Month)));

  dueSet due;
  for (const auto& c : *coverage) {
    SysTime start = Month(instantOf(c.FirstDay));
    // Coverage reaching into the future ends at the current month; if it only starts later, the
    // range is empty and nothing is due.
    SysTime end = std::min(Month(instantOf(c.LastDay)), current);
    const std::set<SysTime>* have = nullptr;
    if (auto it = stored.find(c.EmployeeID); it != stored.end()) have = &it->second;
    for (SysTime m : MonthsIn(start, end)) {
      if (!have || !have->contains(m)) due[c.EmployeeID].insert(m);
    }
    // These two are due even when stored, but only where the employee's coverage includes them.
    for (SysTime m : {previous, current}) {
      if (start <= m && m <= end) due[c.EmployeeID].insert(m);
    }
  }
  if (ran_at) {
    // Statements beyond the limit stay older than the next stamp, so later sweeps can still pick
    // them up.
    auto stale = sql::Queries(q.db()).ListStaleWorktimeStatements(ctx, {.Limit = kStaleLimit, .ComputedBefore = *ran_at});
    if (!stale.ok()) return stale.error();
    for (const auto& r : *stale) due[r.EmployeeID].insert(Month(instantOf(r.Month)));
  }

  int64_t count = sweepDue(
      due,
      [&](const std::string& employee, const std::vector<SysTime>& months) {
        // Each employee gets a transaction of its own, so a failure undoes that employee's months
        // only and locks are not held across the whole sweep.
        return dbx::InTx(ctx, *DB, {.name = "worktime.sweep"},
                         [&](const dbx::Handle& tq) { return Recompute(ctx, tq, employee, months); });
      },
      [&](const std::string& employee, const Error& err) {
        if (ctx.Done()) return;  // the sweep ends below with the context's error
        logging::Warn("worktime sweep skipped employee", {logging::Err(err), {"employee_id", employee}});
      },
      [&] { return ctx.Done(); });
  // A job whose time ran out stops here; the run time would not be written.
  if (Error err = ctx.Err()) return err;
  // Reached even if single employees were skipped, but not after the context has ended.
  if (Error err = orgsettings::StampSweep(ctx, q.db(), orgsettings::Sweep::Worktime, at)) return err;
  return count;
}

jobs::PeriodicJob Service::PeriodicJob() const {
  return jobs::PeriodicJob{.kind = std::string(AccrualArgs::Kind()),
                           .args = [] { return std::string("{}"); },
                           .interval = hours(24),
                           .run_on_start = false,
                           .opts = AccrualArgs::InsertOpts()};
}

Error AccrualWorker::Work(const Context& ctx, const jobs::Job& job) {
  (void)job;
  auto count = service_->SweepOnce(ctx);
  // Skipped employees do not show up here; an error means that a listing read or the stamp failed,
  // or that the context ended.
  if (!count.ok()) return count.error();
  if (*count > 0) logging::Info("worktime statements recomputed", {{"count", *count}});
  return {};
}

}  // namespace daze::worktimestore

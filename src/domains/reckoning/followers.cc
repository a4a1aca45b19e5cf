// What the reckoning fills in of the recording's stores: the recomputes that
// follow a write of recorded time and the work-time figures of its answers,
// both over the work-time statement store.
#include <utility>

#include "data/dbx/handle.h"
#include "domains/reckoning/stores.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/recording/recordstore/recordstore.h"

namespace daze::reckoning {

// Wraps the work-time statement service in the callback structs the recording expects, so the
// recording can trigger recomputes and ask for figures through plain functions. TimeFollowersOf
// supplies the recomputes that follow a write, and WorktimeFiguresOf supplies the violation
// checkers and day targets. The callbacks hold the shared pointer or an object obtained from the
// service, translate arguments and results between the two sides' types and pass errors on
// unchanged. Without a service both return a struct with its callbacks unset.
recordservice::TimeFollowers TimeFollowersOf(std::shared_ptr<const worktimestore::Service> worktime) {
  recordservice::TimeFollowers out;
  if (!worktime) return out;
  out.Recompute = [worktime](const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                             const std::vector<SysTime>& dates) {
    std::vector<SysTime> months;
    months.reserve(dates.size());
    // Dates become months one for one. Two dates in the same month pass that month twice, and the
    // order is kept.
    for (SysTime d : dates) months.push_back(worktimestore::Month(d));
    return worktime->Recompute(ctx, q, employee_id, months);
  };
  out.RecomputeBatch = [worktime]() -> recordservice::RecomputeDates {
    // SettingsReadOnce runs when the batch function is requested, not when it is called. All calls
    // through one returned function share that object, so a caller should request it once per
    // batch and reuse it. Unlike Recompute, it hands over the days themselves.
    return [statements = worktime->SettingsReadOnce()](const Context& ctx, const dbx::Handle& q,
                                                        const std::string& employee_id,
                                                        const std::vector<SysTime>& dates) {
      return statements.RecomputeDays(ctx, q, employee_id, dates);
    };
  };
  return out;
}

namespace {

// The recording's checker over the store's.
recording::WorktimeChecker checkerOf(worktimestore::Violations checker) {
  // An empty checker becomes an empty function, so the recording can still test whether there is
  // one.
  if (!checker) return {};
  // The function owns the checker, and `mutable` lets Day change it, so what it holds can last
  // from one call to the next.
  return [checker = std::move(checker)](const Context& ctx, const std::string& employee_id, SysTime day,
                                        const std::vector<recordstore::TimeEntry>& entries,
                                        const std::vector<recordstore::TimeEntry>& previous) mutable
         -> Result<std::vector<recording::WorktimeFinding>> {
    auto findings = checker.Day(ctx, employee_id, day, entries, previous);
    if (!findings.ok()) return findings.error();
    std::vector<recording::WorktimeFinding> found;
    found.reserve(findings->size());
    for (worktimelaw::Finding& f : *findings) {
      found.push_back({.Kind = std::move(f.Kind), .Minutes = f.Minutes, .Limit = f.Limit});
    }
    return found;
  };
}

}  // namespace

recording::WorktimeFigures WorktimeFiguresOf(std::shared_ptr<const worktimestore::Service> worktime) {
  recording::WorktimeFigures out;
  if (!worktime) return out;
  out.Violations = [worktime](const Context& ctx, const dbx::Handle& q) -> recording::WorktimeChecker {
    return checkerOf(worktime->Violations(ctx, q));
  };
  out.PageViolations = [worktime](const Context& ctx, const dbx::Handle& q,
                                  const std::vector<std::pair<std::string, SysTime>>& days)
      -> Result<recording::WorktimeChecker> {
    worktimestore::Violations checker = worktime->Violations(ctx, q);
    // Priming has to happen before the checker is wrapped, because the wrapped function exposes
    // nothing but Day. A failure here returns the error in place of a checker.
    if (Error err = checker.Prime(ctx, days)) return err;
    return checkerOf(std::move(checker));
  };
  out.DayTargets = [worktime](const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime from,
                              SysTime to) -> Result<std::vector<recording::DayTarget>> {
    auto days = worktime->DayTargets(ctx, q, employee_id, from, to);
    if (!days.ok()) return days.error();
    std::vector<recording::DayTarget> targets;
    targets.reserve(days->size());
    // The result is local to this call, so the day texts can be moved out of it. The order of the
    // days is kept.
    for (worktimestore::DayTarget& d : *days) {
      targets.push_back({.Day = std::move(d.Day),
                         .ContractMinutes = d.ContractMinutes,
                         .TargetMinutes = d.TargetMinutes,
                         .AccruedTargetMinutes = d.AccruedTargetMinutes});
    }
    return targets;
  };
  return out;
}

}  // namespace daze::reckoning

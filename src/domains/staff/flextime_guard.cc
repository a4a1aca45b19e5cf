// The guards an employee save runs around replacing the employment periods
// and flextime agreements: an ended period that was never checked must still
// be cut exactly as before.
#include "domains/staff/flextime_guard.h"

#include <fmt/format.h>

#include <set>

#include "domains/reckoning/flextimeperiod/flextimeperiod.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/staff/errors.h"
#include "frame/helpers.h"

namespace daze::staff {


const Error ErrFlextimePeriodRecut = Error::New("an ended, unchecked flextime period would be re-cut");

namespace {

Error worktimeNotRunning() { return Error::New("the worktime engine is not running"); }

}  // namespace

Result<std::vector<std::string>> flextimeDueWindows(const worktimestore::Service* worktime, const Context& ctx,
                                                    const dbx::Handle& q, const std::string& employee_id) {
  if (!worktime) return worktimeNotRunning();
  auto windows = worktime->ListWindows(ctx, q, employee_id, worktimestore::Today(Now()));
  if (!windows.ok()) return windows.error();
  std::vector<std::string> due;
  for (const worktimestore::PeriodWindow& w : *windows) {
    if (w.Due) due.push_back(flextimeperiod::WindowSpan(w.Window));
  }
  return due;
}

Error flextimeWindowsKept(const worktimestore::Service* worktime, const Context& ctx, const dbx::Handle& q,
                          const std::string& employee_id, const std::vector<std::string>& due) {
  if (due.empty()) return {};
  if (!worktime) return worktimeNotRunning();
  auto windows = worktime->PeriodWindows(ctx, q, employee_id, worktimestore::Today(Now()));
  if (!windows.ok()) return windows.error();
  std::set<std::string> spans;
  for (const flextimeperiod::Window& w : *windows) spans.insert(flextimeperiod::WindowSpan(w));
  for (const std::string& span : due) {
    if (!spans.contains(span)) {
      return Refuse(Refused::Kind::kConflict,
                    fmt::format("the flextime period {} has ended and was never checked, so an edit may not re-cut it",
                                span),
                    {ErrFlextimePeriodRecut});
    }
  }
  return {};
}

}  // namespace daze::staff

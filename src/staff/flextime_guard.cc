// The guards an employee save runs around replacing the employment periods
// and flextime agreements: an ended period that was never checked must still
// be cut exactly as before.
#include "handlers/flextime_guard.h"

#include <fmt/format.h>

#include <set>

#include "flextimeperiod/flextimeperiod.h"
#include "handlers/helpers.h"
#include "worktimestore/worktimestore.h"

namespace daze::handlers {

// Has to run before the agreements are replaced: its result is the list flextimeWindowLossProblem
// takes afterwards. Windows not marked Due are left out, so an empty list means no period needs
// protecting.
OrProblem<std::vector<std::string>> flextimeDueWindows(const Frame& s, const Context& ctx, const db::Queries& q,
                                                       const std::string& employee_id) {
  if (!s.Worktime) return problem::Internal(Error::New("the worktime engine is not running"));
  auto windows = s.Worktime->ListWindows(ctx, q, employee_id, worktimestore::Today(nowUTC()));
  if (!windows.ok()) return problem::Internal(windows.error());
  std::vector<std::string> due;
  for (const worktimestore::PeriodWindow& w : *windows) {
    if (w.Due) due.push_back(flextimeperiod::WindowSpan(w.Window));
  }
  return due;
}

Refusal flextimeWindowLossProblem(const Frame& s, const Context& ctx, const db::Queries& q,
                                  const std::string& employee_id, const std::vector<std::string>& due) {
  // With nothing due this guard passes before it looks at the engine, and no windows are computed.
  if (due.empty()) return {};
  if (!s.Worktime) return problem::Internal(Error::New("the worktime engine is not running"));
  // Reads through the caller's q after the replacement, so the windows are those the new
  // agreements cut.
  auto windows = s.Worktime->PeriodWindows(ctx, q, employee_id, worktimestore::Today(nowUTC()));
  if (!windows.ok()) return problem::Internal(windows.error());
  std::set<std::string> spans;
  for (const flextimeperiod::Window& w : *windows) spans.insert(flextimeperiod::WindowSpan(w));
  for (const std::string& span : due) {
    // Spans are compared as whole texts, so a period whose first or last day moved by a single day
    // counts as lost. The first missing span ends the check.
    if (!spans.contains(span)) {
      return problem::Conflict(
          fmt::format("the flextime period {} has ended and was never checked, so an edit may not re-cut it", span));
    }
  }
  return {};
}

}  // namespace daze::handlers

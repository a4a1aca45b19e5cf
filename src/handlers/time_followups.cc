// The statements recomputed after a write of recorded time, and the forward
// step of a version token.
#include "handlers/time.h"

#include "worktimestore/worktimestore.h"

namespace daze::handlers {

Error recomputeWorktimeDays(const Frame& s, const Context& ctx, const db::Queries& q,
                            const std::string& employee_id, const std::vector<SysTime>& days) {
  if (!s.Worktime) return {};
  std::vector<SysTime> months;
  months.reserve(days.size());
  for (SysTime d : days) months.push_back(worktimestore::Month(d));
  return s.Worktime->Recompute(ctx, q, employee_id, months);
}

SysTime laterTimestamp(SysTime a, SysTime b) { return a > b ? a : b + std::chrono::microseconds(1); }

}  // namespace daze::handlers

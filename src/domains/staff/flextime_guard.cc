// The guards an employee save runs around replacing the employment periods
// and flextime agreements: an ended period that was never checked must still
// be cut exactly as before.
#include "domains/staff/flextime_guard.h"

#include <fmt/format.h>

#include <set>

#include "domains/staff/employment_rules.h"
#include "domains/staff/errors.h"
#include "frame/helpers.h"

namespace daze::staff {


const Error ErrFlextimePeriodRecut = Error::New("an ended, unchecked flextime period would be re-cut");

Result<std::vector<std::string>> flextimeDueWindows(const EmploymentRules& rules, const Context& ctx,
                                                    const dbx::Handle& q, const std::string& employee_id) {
  return rules.DueFlextimeSpans(ctx, q, employee_id);
}

Error flextimeWindowsKept(const EmploymentRules& rules, const Context& ctx, const dbx::Handle& q,
                          const std::string& employee_id, const std::vector<std::string>& due) {
  if (due.empty()) return {};
  auto cut = rules.FlextimeSpans(ctx, q, employee_id);
  if (!cut.ok()) return cut.error();
  const std::set<std::string> spans(cut->begin(), cut->end());
  for (const std::string& span : due) {
    if (!spans.contains(span)) {
      return Conflict(
          fmt::format("the flextime period {} has ended and was never checked, so an edit may not re-cut it", span),
          {ErrFlextimePeriodRecut});
    }
  }
  return {};
}

}  // namespace daze::staff

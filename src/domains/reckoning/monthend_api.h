// The month-end close as the API serves it: the month of a request, the rows
// of a month (the facts loaded, the averaging periods ending in the month,
// the leave column, open drafts refreshed), one action in one transaction
// under the employee's lock, the answer to a refused action, and the steps
// the actions write through (settlements, statement releases, flextime
// checks and decisions). Included by the closing files
// only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/apigen/parts/month_end.h"
#include "api/apigen/shared.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/reckoning/monthend/monthend.h"
#include "domains/reckoning/reckoning.h"
#include "frame/frame.h"
#include "net/problem/problem.h"

namespace daze::reckoning {

using frame::Frame;

// ---------------------------------------------------------------------------
// Steps

// The steps of the month-end actions over the server's settlement, release
// and flextime operations, every write on `q` (the action's transaction).
// The acting employee is the caller's (currentEmployeeID).
class monthEndSteps final : public monthend::Steps {
 public:
  monthEndSteps(const Stores& stores, const dbx::Handle& q) : stores_(stores), q_(q) {}

  Result<monthend::Check> Check(const Context& ctx, const monthend::Facts& facts) override;
  Result<std::string> CreateDraft(const Context& ctx, const monthend::Facts& facts,
                                  const monthend::Figures& figures) override;
  Error Dispose(const Context& ctx, const monthend::Check& check, std::string_view disposition, int64_t minutes,
                const std::optional<std::string>& reason) override;
  Result<monthend::DraftState> Draft(const Context& ctx, const std::string& id) override;
  Error Release(const Context& ctx, const std::string& statement_id) override;
  Error Settle(const Context& ctx, const std::string& id) override;
  Error Supersede(const Context& ctx, const std::string& id) override;
  Error UpdateDraft(const Context& ctx, const std::string& id, const monthend::Figures& figures) override;

 private:
  const Stores& stores_;
  dbx::Handle q_;
};

// ---------------------------------------------------------------------------
// Rows

// The month of a request: 400 unless a date, 400 unless the first of a month.
problem::OrProblem<monthend::Month> monthEndMonth(std::string_view text);

// Employee id to the averaging period ending in the month, and to the leave
// column's entry.
using monthEndPeriodMap = std::map<std::string, apigen::FlextimePeriod>;
using monthEndLeaveMap = std::map<std::string, apigen::VacationStatementSummary>;

// The averaging periods of every employee (or the one) whose last day lies
// in the month, observed on `today`; none without a statement store.
Result<monthEndPeriodMap> monthEndPeriods(const Stores& stores, const Context& ctx, const dbx::Handle& q,
                                          const monthend::Month& month, const std::optional<std::string>& employee,
                                          SysTime today);
// The leave column: stale statements recomputed first, then the first 1000
// summaries without an error, each with its requested quota days.
Result<monthEndLeaveMap> monthEndVacation(const Frame& s, const Stores& stores, const Context& ctx,
                                          const std::optional<std::string>& employee);
// The period record as the close judges it.
monthend::Period monthEndPeriodOf(const apigen::FlextimePeriod& p);
apigen::MonthEndRow monthEndRowOf(const apigen::FlextimePeriod* period, const monthEndLeaveMap& leave,
                                  const monthend::Facts& facts);
// The rows of the month read through the pool, open drafts refreshed.
Result<std::vector<apigen::MonthEndRow>> monthEndRows(const Frame& s, const Stores& stores,
                                                      const Context& ctx, const monthend::Month& month,
                                                      const std::optional<std::string>& employee);
// One employee's row; 404 without a statement.
problem::OrProblem<apigen::MonthEndRow> monthEndRow(const Frame& s, const Stores& stores, const Context& ctx,
                                                    const monthend::Month& month, const std::string& employee);

// ---------------------------------------------------------------------------
// Actions

using monthEndActionFunc = std::function<Error(monthend::Steps&, const monthend::Facts&)>;

// The action in one transaction: the employee locked, the facts and the
// period read under the lock, the action run over steps on the transaction;
// any refusal or error rolls back. The row read after the commit.
problem::OrProblem<apigen::MonthEndRow> monthEndAction(Frame& s, const Stores& stores, const Context& ctx,
                                                       const std::string& employee_id, std::string_view month,
                                                       const monthEndActionFunc& action);

// The errors of the close are answered by problem::FromTagged: a refusal of
// the close 403, 409 or 400 with its detail (monthEndAnswers), a closing
// service's and a settlement routine's errors by their entries (anything
// else the internal problem).

}  // namespace daze::reckoning

// Bulk week entry: a batch of days with their entries, of one or many
// employees, checked here and written all or nothing in one transaction by
// the day service (two set-based inserts; in mode "replace" the open days
// at the batch's employees and dates are soft-deleted first).
#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>

#include "base/ids/ids.h"
#include "domains/recording/recording.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/time_days.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::recording {

namespace {

// A lookup remembering its successful answers under key(arg).
template <class Value, class Arg, class KeyFn>
std::function<Result<Value>(const Context&, const Arg&)> memoized(
    std::function<Result<Value>(const Context&, const Arg&)> ask, KeyFn key) {
  auto seen = std::make_shared<std::map<std::string, Value, std::less<>>>();
  return [ask = std::move(ask), key = std::move(key), seen](const Context& ctx, const Arg& arg) -> Result<Value> {
    std::string k = key(arg);
    if (auto it = seen->find(k); it != seen->end()) return it->second;
    Result<Value> r = ask(ctx, arg);
    if (r.ok()) seen->emplace(std::move(k), *r);
    return r;
  };
}

const auto byText = [](const std::string& id) { return id; };

}  // namespace

timeRefProbes timeRefProbes::cached() const {
  return timeRefProbes{
      .employee = memoized(employee, byText),
      .project = memoized(project, byText),
      .activity = memoized(activity, byText),
      .subProject =
          memoized(subProject,
                   [](const recordstore::sql::ExistsSubProjectInProjectParams& p) { return p.ProjectID + "|" + p.ID; }),
      .leaveCountry = memoized(leaveCountry, byText),
      .contracts = memoized(contracts, byText),
  };
}

problem::OrProblem<timeDayBatch> prepareTimeDayBatch(const Context& ctx, const timeRefProbes& probes,
                                                     const std::vector<apigen::TimeDayInput>& days, SysTime now) {
  timeDayBatch batch;
  batch.dayRows.reserve(days.size());
  batch.refs.reserve(days.size());
  batch.pairs.reserve(days.size());
  const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);
  for (size_t i = 0; i < days.size(); ++i) {
    const apigen::TimeDayInput in = normalizeTimeDayInput(days[i]);
    if (!frame::canSelfOr(ctx, in.EmployeeId, "worktime", "write")) {
      return frame::refused<timeDayBatch>(problem::Forbidden("employees may only record their own work time"));
    }
    if (problem::Refusal p = validateTimeDayInput(ctx, probes, in)) {
      return frame::refused<timeDayBatch>(atBatchDay(i, std::move(*p)));
    }
    const std::string kind = timeDayKind(in);
    problem::OrProblem<SysTime> date_or = frame::worktimeDay(in.Day, "day");
    if (!date_or.ok()) return frame::refused<timeDayBatch>(atBatchDay(i, date_or.problem()));
    const SysTime date = *date_or;
    const recordservice::DayInput day = dayInputOf(in);
    recordstore::sql::CreateTimeDayParams row = recordservice::CreateDayRow(
        ids::New(), timeDayApproval(ctx, kind), actor, day, Date(std::chrono::floor<std::chrono::days>(date)), now);
    for (size_t j = 0; j < day.Entries.size(); ++j) {
      batch.entryRows.push_back(
          recordservice::EntryRow(ids::New(), row.ID, static_cast<int64_t>(j), day.Entries[j]));
    }
    batch.refs.push_back({.Day = in.Day, .EmployeeId = in.EmployeeId, .Id = row.ID, .Kind = kind});
    batch.pairs.push_back({.employeeId = in.EmployeeId, .day = in.Day, .at = date});
    batch.noteLeaveKind(in.EmployeeId, kind);
    batch.dayRows.push_back(std::move(row));
  }
  return problem::OrProblem<timeDayBatch>(std::move(batch));
}

apigen::Reply Recording::CreateTimeDaysBulk(const Context& ctx, apigen::CreateTimeDaysBulkRequestObject& request) {
  // One reading for every timestamp of the batch, at the database's
  // precision, so a replaced day's deleted_at equals its successor's
  // created_at.
  const SysTime now = std::chrono::floor<std::chrono::microseconds>(Now());
  const bool replace = request.Body.Mode == apigen::TimeDayBulkInputModeReplace;
  timeDayBatch batch;
  // The checks run in the write's transaction: the projects and
  // sub-projects they find stay live until the days are stored.
  problem::OrProblem<int64_t> written = frame::withTxValue<int64_t>(srv_, ctx, [&](const dbx::Handle& q) {
    const timeRefProbes probes = timeRefProbesOver(q, *stores_.Leave).cached();
    problem::OrProblem<timeDayBatch> prepared =
        prepareTimeDayBatch(ctx, probes, frame::listOrEmpty(request.Body.Days), now);
    if (!prepared.ok()) return frame::refused<int64_t>(std::move(prepared).problem());
    batch = std::move(prepared).value();
    Result<int64_t> stored = recordservice::Days::StoreBatch(ctx, q, batch, replace, now);
    if (!stored.ok()) return frame::refused<int64_t>(problem::FromTagged(stored.error()));
    if (Error err = daysOf(stores_).FollowUpBatch(ctx, q, batch, now))
      return frame::refused<int64_t>(problem::Internal(err));
    return problem::OrProblem<int64_t>(*stored);
  });
  if (!written.ok()) return frame::answer(std::move(written).problem());
  return frame::reply<apigen::CreateTimeDaysBulk201JSONResponse>(apigen::TimeDayBulkResult{
      .Created = static_cast<int64_t>(batch.refs.size()), .Days = std::move(batch.refs), .Replaced = written.value()});
}

}  // namespace daze::recording

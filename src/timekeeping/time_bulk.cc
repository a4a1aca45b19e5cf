// Bulk week entry: a batch of days with their entries, of one or many
// employees, written all or nothing in one transaction with two set-based
// inserts; in mode "replace" the open days at the batch's employees and
// dates are soft-deleted first.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>

#include "timekeeping/daykind/daykind.h"
#include "handlers/records.h"
#include "handlers/validation.h"
#include "handlers/validation.h"
#include "ids/ids.h"
#include "timekeeping/recordstore/recordstore.h"
#include "timekeeping/timeguard/timeguard.h"
#include "timekeeping/recording.h"
#include "timekeeping/time_days.h"
#include "timekeeping/vacationstore/vacationstore.h"
#include "timekeeping/worktimestore/worktimestore.h"

namespace daze::timekeeping {

namespace {

// A lookup remembering its successful answers under key(arg).
template <class Value, class Arg, class KeyFn>
std::function<Result<Value>(const Context&, const Arg&)> memoized(
    std::function<Result<Value>(const Context&, const Arg&)> ask, KeyFn key) {
  // The memory is shared through a pointer because a std::function can be copied: all copies then
  // use the same map. There is no lock, so the lookup is meant for one thread at a time.
  auto seen = std::make_shared<std::map<std::string, Value, std::less<>>>();
  return [ask = std::move(ask), key = std::move(key), seen](const Context& ctx, const Arg& arg) -> Result<Value> {
    std::string k = key(arg);
    if (auto it = seen->find(k); it != seen->end()) return it->second;
    Result<Value> r = ask(ctx, arg);
    // Only successes are kept; after an error the same key is asked again.
    if (r.ok()) seen->emplace(std::move(k), *r);
    return r;
  };
}

const auto byText = [](const std::string& id) { return id; };

// The set-based insert of the rows as one JSON text; nothing without rows.
// The database's refusal is also known as `refused`, under its own text.
template <class Row>
Error execBulkInsert(const Context& ctx, const std::vector<Row>& rows,
                     Result<std::string> (*encode)(const std::vector<Row>&),
                     const std::function<Error(const Context&, const std::string&)>& insert, const Error& refused) {
  // A batch of days without entries stops here for the entries and sends no statement.
  if (rows.empty()) return {};
  Result<std::string> text = encode(rows);
  if (!text.ok()) return text.error();
  // Wraps the database's error and `refused` together, so a caller can recognise either one while
  // the text stays the database's.
  if (Error err = insert(ctx, *text)) return Error::Wrapping(err.message(), {err, refused});
  return {};
}

// The first pair, in batch order, that lies in a closed settlement: a
// SettledDay error at its index.
Error settledPairs(const Context& ctx, const dbx::Handle& q, const std::vector<bulkTimeDayPair>& pairs) {
  // One lookup covers the whole batch. The loop below relies on the answer holding one period per
  // pair in the same order, as the index in `periods` becomes the index of the day.
  std::vector<timeguard::Day> days;
  days.reserve(pairs.size());
  for (const bulkTimeDayPair& p : pairs) days.push_back({p.employeeId, p.at});
  auto periods = timeguard::Settled(ctx, q.db(), days);
  if (!periods.ok()) return periods.error();
  for (size_t i = 0; i < periods->size(); ++i) {
    const timeguard::Period& period = (*periods)[i];
    if (!period.Closed()) continue;
    Error settled = Error::WithPayload("day is settled in " + period.String(), SettledDay{period});
    // For the third day the text starts with "days[2]: day is settled in". The SettledDay error
    // stays inside as the cause, so both the index and the period can be read from the result.
    return Error::WithPayload(fmt::format("days[{}]: {}", i, settled.message()), BatchDay{i}, {settled});
  }
  return {};
}

// The live days at the batch's employees and dates.
Result<std::vector<recordstore::TimeDay>> replaceableTimeDays(const Context& ctx, const dbx::Handle& q,
                                                              const std::vector<bulkTimeDayPair>& pairs) {
  // The keys use the day as text, not the time point that the settled check takes.
  std::vector<recordstore::DayKey> keys;
  keys.reserve(pairs.size());
  for (const bulkTimeDayPair& p : pairs) keys.push_back({.EmployeeID = p.employeeId, .Day = p.day});
  Result<std::string> text = recordstore::PairsDocument(keys);
  if (!text.ok()) return text.error();
  return recordstore::ListOpenTimeDaysByEmployeeDays(ctx, q.db(), *text);
}

}  // namespace

// Each call starts with empty memories, so the copy should live no longer than one request. Five
// days of one employee ask for that employee once. Sub-projects are keyed by project and id
// together, as "p1|s1", because the same id may get another answer under another project.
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

void timeDayBatch::noteLeaveKind(const std::string& employee_id, const std::string& kind) {
  // The first quota kind of an employee is kept and later ones are ignored: one is enough to mark
  // the leave statement. Kinds outside the quota leave no note.
  if (daykind::TreatmentOf(kind) == daykind::kQuota) leaveKinds.try_emplace(employee_id, kind);
}

// Writes nothing; it only checks and collects. The first bad day refuses the whole batch. Rows,
// refs and pairs grow by one per day in input order, so an index means the same day in all three.
problem::OrProblem<timeDayBatch> prepareTimeDayBatch(const Context& ctx, const timeRefProbes& probes,
                                                     const std::vector<apigen::TimeDayInput>& days, SysTime now) {
  timeDayBatch batch;
  batch.dayRows.reserve(days.size());
  batch.refs.reserve(days.size());
  batch.pairs.reserve(days.size());
  const std::optional<std::string> actor = handlers::nullCurrentEmployee(ctx);
  for (size_t i = 0; i < days.size(); ++i) {
    // The checks and the rows below use the normalised input, so what is checked is also what is
    // stored.
    const apigen::TimeDayInput in = normalizeTimeDayInput(days[i]);
    // Asked for each day, since a batch may hold several employees, and before the validation runs
    // its lookups.
    if (!handlers::canSelfOr(ctx, in.EmployeeId, "worktime", "write")) {
      return handlers::refused<timeDayBatch>(problem::Forbidden("employees may only record their own work time"));
    }
    if (problem::Refusal p = validateTimeDayInput(ctx, probes, in)) {
      return handlers::refused<timeDayBatch>(atBatchDay(i, std::move(*p)));
    }
    const std::string kind = timeDayKind(in);
    problem::OrProblem<SysTime> date_or = handlers::worktimeDay(in.Day, "day");
    if (!date_or.ok()) return handlers::refused<timeDayBatch>(atBatchDay(i, date_or.problem()));
    const SysTime date = *date_or;
    // The id is made here, not by the database, so that the entries and the answer can name the
    // day before it is inserted.
    recordstore::sql::CreateTimeDayParams row = createTimeDayParams(
        ids::New(), timeDayApproval(ctx, kind), actor, in, Date(std::chrono::floor<std::chrono::days>(date)), now);
    const std::vector<apigen::TimeEntryInput> entries = handlers::listOrEmpty(in.Entries);
    for (size_t j = 0; j < entries.size(); ++j) {
      // The position in the input becomes the sort order: three entries get 0, 1 and 2.
      batch.entryRows.push_back(timeEntryInsertParams(ids::New(), row.ID, static_cast<int64_t>(j), entries[j]));
    }
    batch.refs.push_back({.Day = in.Day, .EmployeeId = in.EmployeeId, .Id = row.ID, .Kind = kind});
    batch.pairs.push_back({.employeeId = in.EmployeeId, .day = in.Day, .at = date});
    batch.noteLeaveKind(in.EmployeeId, kind);
    // Moved last, because the entries and the ref above still read `row.ID`.
    batch.dayRows.push_back(std::move(row));
  }
  return problem::OrProblem<timeDayBatch>(std::move(batch));
}

Result<int64_t> Days::StoreBatch(const Context& ctx, const dbx::Handle& q, timeDayBatch& batch, bool replace,
                                 SysTime now) {
  // Comes before any write. It also covers the days to be replaced, as they lie at the same
  // employees and dates.
  if (Error err = settledPairs(ctx, q, batch.pairs)) return err;
  int64_t replaced = 0;
  if (replace) {
    // Must run before the insert: looked up afterwards, the batch's own new days would be found
    // and deleted too.
    auto existing = replaceableTimeDays(ctx, q, batch.pairs);
    if (!existing.ok()) return existing.error();
    std::vector<std::string> gone;
    gone.reserve(existing->size());
    for (const recordstore::TimeDay& d : *existing) {
      gone.push_back(d.ID);
      // The old kind counts as well: a vacation day replaced by a working day changes the leave
      // quota although the new kind does not draw on it.
      batch.noteLeaveKind(d.EmployeeID, d.Kind);
    }
    // The entries of a replaced day stay with it.
    if (!gone.empty()) {
      if (Error err = recordstore::SoftDeleteTimeDays(ctx, q.db(), {.At = now, .Ids = gone})) return err;
    }
    replaced = static_cast<int64_t>(existing->size());
  }
  // Days go in before entries, since each entry refers to its day's id.
  if (Error err = execBulkInsert(ctx, batch.dayRows, &recordstore::DaysDocument,
                                 recordstore::Bound<recordstore::InsertTimeDays>(q.db()), ErrDayRefused)) {
    return err;
  }
  if (Error err = execBulkInsert(ctx, batch.entryRows, &recordstore::EntriesDocument,
                                 recordstore::Bound<recordstore::InsertTimeEntries>(q.db()), ErrEntriesRefused)) {
    return err;
  }
  return replaced;
}

Error Days::FollowUpBatch(const Context& ctx, const dbx::Handle& q, const timeDayBatch& batch, SysTime now) const {
  // The statements recompute what the written days reach (a replaced day
  // lies at its successor's date).
  std::map<std::string, std::vector<SysTime>> written;
  // Groups the dates by employee: two days of A and one of B give two recomputes, not three.
  for (const bulkTimeDayPair& p : batch.pairs) written[p.employeeId].push_back(p.at);
  std::optional<worktimestore::Service> statements;
  // Made once for all employees of the batch. Without a statement store it stays empty and only
  // the leave statements are handled.
  if (storesOf(srv_).Worktime) statements = storesOf(srv_).Worktime->SettingsReadOnce();
  // Ascending by id, so that two batches lock shared employees' statements
  // in the same order.
  for (const auto& [employee, days] : written) {
    if (statements) {
      if (Error err = statements->RecomputeDays(ctx, q, employee, days)) return err;
    }
    // Holds one kind or none; MarkStale is called either way and gets the empty list when no quota
    // day was noted.
    std::vector<std::string> kinds;
    if (auto it = batch.leaveKinds.find(employee); it != batch.leaveKinds.end()) kinds.push_back(it->second);
    if (Error err = vacationstore::MarkStale(ctx, q, employee, now, kinds)) return err;
  }
  return {};
}

// Checks and lookups run on the frame's own handle before the transaction opens, so an invalid
// batch never starts one. Storing and follow-up then share one transaction.
apigen::Reply Recording::CreateTimeDaysBulk(const Context& ctx, apigen::CreateTimeDaysBulkRequestObject& request) {
  const timeRefProbes probes = timeRefProbesOver(srv_.Q).cached();
  // One reading for every timestamp of the batch, at the database's
  // precision, so a replaced day's deleted_at equals its successor's
  // created_at.
  const SysTime now = std::chrono::floor<std::chrono::microseconds>(Now());
  const bool replace = request.Body.Mode == apigen::TimeDayBulkInputModeReplace;
  problem::OrProblem<timeDayBatch> prepared =
      prepareTimeDayBatch(ctx, probes, handlers::listOrEmpty(request.Body.Days), now);
  if (!prepared.ok()) return handlers::answer(std::move(prepared).problem());
  timeDayBatch& batch = prepared.value();

  problem::OrProblem<int64_t> written = handlers::withTxValue<int64_t>(srv_, ctx, [&](const dbx::Handle& q) {
    Result<int64_t> stored = Days::StoreBatch(ctx, q, batch, replace, now);
    // Errors of the store are answered by their tags, such as a settled day; a failed follow-up is
    // always internal.
    if (!stored.ok()) return handlers::refused<int64_t>(problem::FromTagged(stored.error()));
    if (Error err = Days(srv_).FollowUpBatch(ctx, q, batch, now))
      return handlers::refused<int64_t>(problem::Internal(err));
    return problem::OrProblem<int64_t>(*stored);
  });
  if (!written.ok()) return handlers::answer(std::move(written).problem());
  // The braces evaluate from left to right, so the size is read before the refs are moved out.
  // `Created` has to stay ahead of `Days`.
  return handlers::reply<apigen::CreateTimeDaysBulk201JSONResponse>(apigen::TimeDayBulkResult{
      .Created = static_cast<int64_t>(batch.refs.size()), .Days = std::move(batch.refs), .Replaced = written.value()});
}

}  // namespace daze::timekeeping

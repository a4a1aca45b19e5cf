// Batches of days: the settled check of every day, in mode replace the
// soft delete of the live days at the batch's employees and dates, two
// set-based inserts, and the follow-ups per employee.
#include <fmt/format.h>

#include <functional>
#include <map>

#include "data/dbx/handle.h"
#include "domains/recording/daykind/daykind.h"
#include "domains/recording/recordservice/days.h"

namespace daze::recordservice {

namespace {

// The set-based insert of the rows as one JSON text; nothing without rows.
// The database's refusal is also known as `refused`, under its own text.
template <class Row>
Error execBulkInsert(const Context& ctx, const std::vector<Row>& rows,
                     Result<std::string> (*encode)(const std::vector<Row>&),
                     const std::function<Error(const Context&, const std::string&)>& insert, const Error& refused) {
  if (rows.empty()) return {};
  Result<std::string> text = encode(rows);
  if (!text.ok()) return text.error();
  if (Error err = insert(ctx, *text)) return Error::Wrapping(err.message(), {err, refused});
  return {};
}

// The first pair, in batch order, that lies in a closed settlement: a
// SettledDay error at its index.
Error settledPairs(const Context& ctx, const dbx::Handle& q, const std::vector<BatchPair>& pairs) {
  std::vector<timeguard::Day> days;
  days.reserve(pairs.size());
  for (const BatchPair& p : pairs) days.push_back({p.employeeId, p.at});
  auto periods = timeguard::Settled(ctx, q.db(), days);
  if (!periods.ok()) return periods.error();
  for (size_t i = 0; i < periods->size(); ++i) {
    const timeguard::Period& period = (*periods)[i];
    if (!period.Closed()) continue;
    Error settled = Error::WithPayload("day is settled in " + period.String(), SettledDay{period});
    return Error::WithPayload(fmt::format("days[{}]: {}", i, settled.message()), BatchDay{i}, {settled});
  }
  return {};
}

// The live days at the batch's employees and dates.
Result<std::vector<recordstore::TimeDay>> replaceableTimeDays(const Context& ctx, const dbx::Handle& q,
                                                              const std::vector<BatchPair>& pairs) {
  std::vector<recordstore::DayKey> keys;
  keys.reserve(pairs.size());
  for (const BatchPair& p : pairs) keys.push_back({.EmployeeID = p.employeeId, .Day = p.day});
  Result<std::string> text = recordstore::PairsDocument(keys);
  if (!text.ok()) return text.error();
  return recordstore::ListOpenTimeDaysByEmployeeDays(ctx, q.db(), *text);
}

}  // namespace

void Batch::noteLeaveKind(const std::string& employee_id, const std::string& kind) {
  if (daykind::TreatmentOf(kind) == daykind::kQuota) leaveKinds.try_emplace(employee_id, kind);
}

Result<int64_t> Days::StoreBatch(const Context& ctx, const dbx::Handle& q, Batch& batch, bool replace,
                                 SysTime now) {
  if (Error err = settledPairs(ctx, q, batch.pairs)) return err;
  int64_t replaced = 0;
  if (replace) {
    auto existing = replaceableTimeDays(ctx, q, batch.pairs);
    if (!existing.ok()) return existing.error();
    std::vector<std::string> gone;
    gone.reserve(existing->size());
    for (const recordstore::TimeDay& d : *existing) {
      gone.push_back(d.ID);
      batch.noteLeaveKind(d.EmployeeID, d.Kind);
    }
    // The entries of a replaced day stay with it.
    if (!gone.empty()) {
      if (Error err = recordstore::SoftDeleteTimeDays(ctx, q.db(), {.At = now, .Ids = gone})) return err;
    }
    replaced = static_cast<int64_t>(existing->size());
  }
  if (Error err = execBulkInsert(ctx, batch.dayRows, &recordstore::DaysDocument,
                                 dbx::Bind<recordstore::InsertTimeDays>(q.db()), ErrDayRefused)) {
    return err;
  }
  if (Error err = execBulkInsert(ctx, batch.entryRows, &recordstore::EntriesDocument,
                                 dbx::Bind<recordstore::InsertTimeEntries>(q.db()), ErrEntriesRefused)) {
    return err;
  }
  return replaced;
}

Error Days::FollowUpBatch(const Context& ctx, const dbx::Handle& q, const Batch& batch, SysTime now) const {
  // The statements recompute what the written days reach (a replaced day
  // lies at its successor's date).
  std::map<std::string, std::vector<SysTime>> written;
  for (const BatchPair& p : batch.pairs) written[p.employeeId].push_back(p.at);
  RecomputeDates statements;
  if (followers_ && followers_->RecomputeBatch) statements = followers_->RecomputeBatch();
  // Ascending by id, so that two batches lock shared employees' statements
  // in the same order; each employee's leave mark before the statements, as
  // FollowUp.
  for (const auto& [employee, days] : written) {
    std::vector<std::string> kinds;
    if (auto it = batch.leaveKinds.find(employee); it != batch.leaveKinds.end()) kinds.push_back(it->second);
    if (Error err = MarkLeaveStale(ctx, q, employee, now, kinds)) return err;
    if (statements) {
      if (Error err = statements(ctx, q, employee, days)) return err;
    }
  }
  return {};
}

}  // namespace daze::recordservice

// The process's services the time recording runs on, handed to its adapters
// when the domain is attached: the holiday client, what follows a write of
// recorded time (the statements that rest on the days; the record service
// declares it, recordservice/followers.h) and the work-time figures its
// answers show. The recording computes neither: the domains
// that own the statements fill both in when the server is assembled.
//
//   recording::Attach(srv, stores);  // as assembly::Attach does
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "domains/recording/recordservice/followers.h"

namespace daze::holiday {
struct Client;  // services/holiday/holiday.h
}  // namespace daze::holiday
namespace daze::dbx {
class Handle;  // data/dbx/handle.h
}  // namespace daze::dbx
namespace daze::recordstore::sql {
struct TimeEntry;  // domains/recording/recordstore/sql/queries.h (recordstore::TimeEntry)
}  // namespace daze::recordstore::sql

namespace daze::staff {
struct EmployeeLeave;  // domains/staff/employee_leave.h
}  // namespace daze::staff

namespace daze::recording {

// One breach of a working-time limit on a day: its kind (the stored term,
// "hoechstarbeitszeit"), the minutes found and the rule's limit (0 where it
// has none).
struct WorktimeFinding {
  std::string Kind;
  int64_t Minutes = 0;
  int64_t Limit = 0;
};

// The working-time checker of one answer: a day's findings (daily limits,
// then the weekly maximum, then the average on a Sunday) from its entries
// and those of the day before. Each week is read once per checker; used by
// one request on one thread. An empty checker reports nothing.
using WorktimeChecker = std::function<Result<std::vector<WorktimeFinding>>(
    const Context& ctx, const std::string& employee_id, SysTime day,
    const std::vector<recordstore::sql::TimeEntry>& entries, const std::vector<recordstore::sql::TimeEntry>& previous)>;

// The minutes an employee owes on one day ("YYYY-MM-DD").
struct DayTarget {
  std::string Day;
  std::optional<int64_t> ContractMinutes;
  std::optional<int64_t> TargetMinutes;
  std::optional<int64_t> AccruedTargetMinutes;  // the target of a day before today
};

// The work-time figures the recording's answers show. Either absent on a
// server built without the statement store.
struct WorktimeFigures {
  // A checker for one answer reading the stored weeks on q; an empty one
  // when the limits do not apply.
  std::function<WorktimeChecker(const Context& ctx, const dbx::Handle& q)> Violations;
  // The same for a page of (employee, day) pairs, with the weeks their
  // findings need read at once; absent where Violations serves alone.
  std::function<Result<WorktimeChecker>(const Context& ctx, const dbx::Handle& q,
                                        const std::vector<std::pair<std::string, SysTime>>& days)>
      PageViolations;
  // The targets of every day from `from` to `to` (midnight UTC); a failing
  // holiday lookup is returned.
  std::function<Result<std::vector<DayTarget>>(const Context& ctx, const dbx::Handle& q,
                                               const std::string& employee_id, SysTime from, SysTime to)>
      DayTargets;
};

// The server's holiday client (its cache may be swapped while it serves),
// the followers of a write, the figures and the leave part of employees
// (the leave country the time checks read), all kept by the server (a
// server built without them leaves a follower or figure absent).
struct Stores {
  const holiday::Client* Holidays = nullptr;
  const recordservice::TimeFollowers* Followers = nullptr;
  const WorktimeFigures* Figures = nullptr;
  const staff::EmployeeLeave* Leave = nullptr;
};

}  // namespace daze::recording

// The checks of recorded time: every rule a time day and its blocks must
// pass before anything is written, and the read-only lookups they ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/apigen/parts/time.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/timeguard/timeguard.h"
#include "domains/staff/employee_leave.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/validation.h"
#include "net/problem/problem.h"

namespace daze::recording {

using frame::existsQuery;

// The read-only lookups of the time validators, each under the request's
// context. A count above zero means the reference exists.
struct timeRefProbes {
  existsQuery employee;
  existsQuery project;
  existsQuery activity;  // a lookup value of group "activity"
  // A live sub-project within the project.
  std::function<Result<int64_t>(const Context&, const recordstore::sql::ExistsSubProjectInProjectParams&)> subProject;
  // The country of the employee's leave profile; "" without one.
  std::function<Result<std::string>(const Context&, const std::string&)> leaveCountry;
  // The employee's employment periods by start date.
  std::function<Result<std::vector<staffstore::EmploymentPeriod>>(const Context&, const std::string&)> contracts;

  // The same lookups, each remembering its successful answers by key for
  // as long as the copy lives (one request); a failure is passed on and
  // asked again next time. Not for concurrent use.
  timeRefProbes cached() const;
};
// Probes asking q every time; the leave country through the server's leave
// part. The employee, project and sub-project probes hold the rows they find
// for the write whose transaction q is (frame::heldLookup): run in it, a
// day's employee and a block's project and sub-project stay live until the
// write ends.
timeRefProbes timeRefProbesOver(const dbx::Handle& q, const staff::EmployeeLeave& leave);

// The path of one member of a block, from its JSON key.
using fieldPathFunc = std::function<std::string(std::string_view key)>;

// A time day: date, employee id, every block (by index), the employee,
// the absence span, clashing blocks, part-day leave.
problem::Refusal validateTimeDayInput(const Context& ctx, const timeRefProbes& probes, const apigen::TimeDayInput& in);
// One block, its members named "entries[<index>].<key>"; a single time entry
// is block 0.
problem::Refusal validateTimeBlock(const Context& ctx, size_t index, const apigen::TimeEntryInput& in,
                                   const timeRefProbes& probes);
// Clocked blocks: not zero-length, minutes equal to the span, a correction
// within it.
problem::Refusal validateTimeBlockSpan(const fieldPathFunc& path, const apigen::TimeEntryInput& in);
// Project, activity and sub-project: together, existing, the sub-project
// within the project.
problem::Refusal validateTimeBlockScope(const Context& ctx, const fieldPathFunc& path, const apigen::TimeEntryInput& in,
                                        const timeRefProbes& probes);
// Both absence times or neither, only on a day of an absence kind, the end
// after the start.
problem::Refusal validateAbsenceSpan(const apigen::TimeDayInput& in);
// Two clocked blocks of the input covering the same minutes: 400
// "blocks_overlap" naming the later block.
problem::Refusal validateBlockClash(Date day, const std::vector<apigen::TimeEntryInput>& entries);
// The overlap answer: `label` runs start-end and overlaps otherStart-otherEnd
// on the day.
problem::Problem clashProblem(Date day, std::string_view label, std::string_view start, std::string_view end,
                              std::string_view other_start, std::string_view other_end);
// A block as the clash checks see it.
timeguard::Block clashBlock(const apigen::TimeEntryInput& e);
// Part-day absence times on a day taken from the leave quota: refused for
// "de" and "ch" employees, and for "at" ones unless the employment period
// covering the day has the hours deduction agreed.
problem::Refusal validateWholeDayQuota(const Context& ctx, const decltype(timeRefProbes::leaveCountry)& leave_country,
                                       const decltype(timeRefProbes::contracts)& contracts,
                                       const apigen::TimeDayInput& in);
// Some period covers the day and has the hours deduction agreed.
bool hoursDeductionAgreedOn(const std::vector<staffstore::EmploymentPeriod>& periods, Date day);

}  // namespace daze::recording

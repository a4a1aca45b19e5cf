// What an employee save asks of the reckoning of work time and of the leave
// law: the flextime periods an edit of the agreements must keep cut as
// before, the holidays the save's statements will need, the work-time
// statements recomputed after it, and the checks of an employment against
// the law (the statutory break, where flextime applies, the agreements
// against the employment, the leave law's countries and closed value sets).
// The reckoning and the leave domain keep them; assembly::Attach builds
// their part for each server over its stores and hands it to staff with the
// leave part (staff::Parts, parts.h).
//
//   staff::EmploymentRules rules = reckoning::employmentRulesPart(stores);  // as assembly::Attach does
//   leave::addLeaveLaw(rules);
//   auto due = rules.DueFlextimeSpans(ctx, q, employee_id);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clocktime/datespan.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"

namespace daze::staff {

// An employment period as the checks read it: its days, the minutes of the
// first week of its cycle (Monday first) and of the further weeks, and
// whether its working days are kept as a list instead of a schedule.
struct ContractInput {
  clocktime::DateSpan Span;
  std::array<int64_t, 7> WeekMinutes{};
  std::vector<std::array<int64_t, 7>> ExtraWeeks;
  bool Recorded = false;
};

// A flextime agreement as the checks read it: its days and the fictitious
// normal minutes of each weekday (Monday first).
struct FlextimeInput {
  clocktime::DateSpan Span;
  std::array<int64_t, 7> FictitiousMinutes{};
};

// The store-bound members work with the work-time statement store the
// reckoning's part carries (none on a server built without it) as of today.
struct EmploymentRules {
  // The spans ("2024-01-01..2024-06-30") of the employee's flextime periods
  // that have ended and were never checked; without the store the server's
  // own failure.
  std::function<Result<std::vector<std::string>>(const Context& ctx, const dbx::Handle& q,
                                                 const std::string& employee_id)>
      DueFlextimeSpans;
  // The spans of every flextime period the stored agreements cut; without
  // the store the server's own failure.
  std::function<Result<std::vector<std::string>>(const Context& ctx, const dbx::Handle& q,
                                                 const std::string& employee_id)>
      FlextimeSpans;
  // Fills the holiday cache from `earliest` (at the latest the first of this
  // month) to today; nothing without the store.
  std::function<void(const Context& ctx, std::optional<Date> earliest)> WarmHolidays;
  // Takes the employee's working-time lock until the transaction ends, after
  // the leave lock (EmployeeLeave::Lock).
  std::function<Error(const Context& ctx, const dbx::Handle& q, const std::string& employee_id)> Lock;
  // Recomputes and stores every month of the employee's work-time statements
  // on the caller's transaction; nothing without the store.
  std::function<Error(const Context& ctx, const dbx::Handle& q, const std::string& employee_id)> Recompute;

  // The checks of an employment against the law, pure functions of their
  // arguments. The break a day of this much work requires.
  std::function<int64_t(int64_t work_minutes)> StatutoryBreakMinutes;
  // Whether flextime agreements apply under the leave country ("" counts as
  // none given).
  std::function<bool(std::string_view leave_country)> FlextimeApplies;
  // The refusal's detail of the first agreement that the employment does not
  // carry (a day with no employment period, fictitious minutes other than the
  // contracted week's); none when all is well. The country's own rule is the
  // caller's to check first.
  std::function<std::optional<std::string>(std::string_view leave_country, const std::vector<ContractInput>& terms,
                                           const std::vector<FlextimeInput>& agreements)>
      FlextimeFinding;
  // Whether the leave law knows the country.
  std::function<bool(std::string_view country)> LeaveCountryKnown;
  // Whether `value` is a member of the country's closed set for the input
  // member `field`, named by its path without list positions
  // ("leaveProfile.absences.reason", "employmentPeriods.reduction"); no for
  // a member that names no set.
  std::function<bool(std::string_view field, std::string_view country, std::string_view value)> LeaveValueKnown;
};

}  // namespace daze::staff

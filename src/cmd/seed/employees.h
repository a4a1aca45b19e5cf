// The demo firm's staff: the first administrator employee, the generated
// employees, and each one's work rhythm (planned minutes per day, leave days,
// whether hours may be deducted, the target balance) that the working-time
// steps follow.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "cmd/seed/days.h"
#include "cmd/seed/rng.h"

namespace daze::seed {

class Generator;

using WeekMinutes = std::array<int64_t, 7>;  // Monday first

inline constexpr WeekMinutes kFullTimeWeek = {480, 480, 480, 480, 480, 0, 0};
inline constexpr WeekMinutes kShortWeek = {480, 480, 0, 480, 0, 0, 0};
inline constexpr WeekMinutes kPartTimeWeek = {384, 384, 384, 384, 384, 0, 0};

struct EmploymentPeriod {
  Date starts_on;
  std::optional<Date> ends_on;
  WeekMinutes weekday_minutes{};
  int64_t reference_minutes_per_week = 2400;
  std::optional<bool> hours_deduction_agreed;
};

struct FlextimeAgreement {
  Date starts_on;
  std::optional<Date> ends_on;
  int64_t period_months = 0;
  int64_t credit_cap_minutes = 0;
  int64_t debit_cap_minutes = 0;
  int64_t frame_starts_minutes = 390;
  int64_t frame_ends_minutes = 1170;
  WeekMinutes fictitious_normal_minutes{};
  bool whole_day_consumption = false;
};

// How many months before the anchor the first administrator employee entered.
inline constexpr int kDevMonthsBack = 6 * 12 + 7;

// What the employees step sends for one employee.
struct EmployeeInput {
  std::string title, first_name, last_name, pronouns;
  std::string email, phone;
  int64_t hourly_rate_cents = 0;
  std::vector<std::string> claims;
  std::vector<EmploymentPeriod> periods;
  std::vector<FlextimeAgreement> agreements;  // none: sent as null
  json::Value ToJSON() const;
};

struct EmployeePlan {
  EmployeeInput input;
  Date entry;
  std::optional<Date> left_on;
  int64_t index = 0;
};

// A weekly pattern valid from `from` to `to` (day texts; `to` empty: open).
struct WorkWeek {
  std::string from, to;
  WeekMinutes minutes{};
  bool Covers(const std::string& day) const { return from <= day && (to.empty() || day <= to); }
};

struct Schedule {
  std::vector<WorkWeek> contracts;
  std::vector<WorkWeek> agreements;
  // The planned minutes of a day: none outside every contract; within one,
  // the first covering agreement's value, else the contract's.
  int64_t Minutes(Date day) const;
};

struct Rhythm {
  Schedule week;
  LeaveCalendar leave;
  bool hours_deduction = false;
  int64_t goal_minutes = 0;
};

// The employees whose months the month-end step closes in particular ways.
struct MonthEndRoles {
  std::string missing, changed, period;
  // The first administrator employee's days left open by time tracking and
  // booked as vacation requests at month-end.
  std::vector<std::string> requested;
};

EmployeeInput DevEmployeeInput(Date anchor);
// Plans the generated employees 0 … count-1, drawing in a fixed order.
std::vector<EmployeePlan> PlanEmployees(Rng& rng, Date anchor, int64_t count);
Schedule ScheduleOf(const EmployeeInput& input);
Rhythm RhythmOf(Date anchor, const HolidayMap& holidays, int64_t index, Date entry, std::optional<Date> exit,
                int64_t goal_hours, const EmployeeInput& input);

// The step.
Error SeedEmployees(Generator& g, const Context& ctx);

}  // namespace daze::seed

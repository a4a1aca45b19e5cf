// Internal pieces of the Swiss computation: the contract model, the readers
// of the Swiss inputs and the 30-day month convention.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domains/leave/vacation/ch.h"

namespace daze::vacation::ch {

// Days of first..last as if every month had 30 days (only the last day is
// normalised: the last day of a month counts as its 30th); 0 when negative.
int64_t conventionDays(Date first, Date last);
int64_t conventionDayOfMonth(Date d);
int64_t lastDayOfMonth(Date d);

struct chContract {
  const Contract* in = nullptr;
  int64_t index = 0;
  Date start{}, end{};
  bool open = false;

  bool contains(Date d) const { return start <= d && d <= end; }
  bool patterned() const { return !in->Pattern.Cycle.empty(); }
  bool scheduled(Date d) const;
  std::optional<mpq_class> daysPerWeek() const;
  std::optional<mpq_class> minutesPerWeek() const;
  // The workload as a share of a full-time week; 1 without a pattern.
  mpq_class pensum() const;
};

struct chSpan {
  Date start{}, end{};
};

struct chSpell : chSpan {
  std::string reason;
  int64_t percent = 100;
  int64_t events = 0;
};

Result<chContract> newCHContract(int64_t index, const Contract& c);
Result<std::vector<chContract>> chContractsOf(const Employment& e);
Result<Date> chAsOfOf(Date start, const Employment& e);
Result<Date> chBornOf(const Employment& e);
// The exit day, or none without an exit.
Result<std::optional<Date>> chExitOf(Date start, const Employment& e);
// The household periods of the limitation facts are valid.
Error chHouseholdCheck(const Employment& e);
// Sorted holiday dates.
Result<std::vector<Date>> chHolidaysOf(Date start, Date end, const Employment& e);
Result<std::vector<chSpell>> chAbsencesOf(Date start, Date end, const Employment& e);

// Weeks that first..last consumes: every scheduled day weighs 1/daysPerWeek
// of the contract in force on it; holidays count only when not skipped.
mpq_class chConsumedWeeks(const std::vector<chContract>& contracts, const std::vector<Date>& holidays, Date first,
                          bool skipHolidays, Date last);

// The readers every Swiss step runs first, in their fixed order.
struct chInputs {
  std::vector<chContract> contracts;
  Date start{}, end{};
  bool closed = false;
  Date asOf{};
  Date born{};
  std::optional<Date> exit;
  std::vector<Date> holidays;
  std::vector<chSpell> spells;
};
// With agreementCheck, the grace months are read between the exit and the
// household periods.
Error readInputs(const Employment& e, chInputs& in, const std::function<Error()>& agreementCheck);

bool isHoliday(const std::vector<Date>& holidays, Date d);

}  // namespace daze::vacation::ch

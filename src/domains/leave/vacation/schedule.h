// The working calendar of one employment, and the joining of booked leave
// days into the periods of leave taken that the engine consumes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "domains/leave/vacation/vacation.h"

namespace daze::vacation {

// One day of leave booked in time recording; Minutes is 0 for a whole day.
struct BookedDay {
  std::string On;
  int64_t Minutes = 0;
};

// Whether the employee is due to work on a day, under the contract reader
// and workday rule of one jurisdiction. Cheap to copy; immutable.
class Schedule {
 public:
  // ErrUnknownJurisdiction, or the jurisdiction's contract error.
  static Result<Schedule> New(std::string_view country, const Employment& employment);
  Schedule() = default;

  // Due to work: inside the employment, no public holiday, scheduled by the
  // first contract that contains the day. False for a text that is no date.
  bool Scheduled(std::string_view day) const;
  // Not a workday but inside the employment (Austria: inside a contract), so
  // it may bridge two booked workdays.
  bool Bridged(std::string_view day) const;
  // The Austrian contract in force lets leave be charged in hours.
  bool HoursDeduction(std::string_view day) const;

  struct Data;

 private:
  explicit Schedule(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  bool scheduled(Date d) const;
  bool bridged(Date d) const;
  std::shared_ptr<const Data> d_;
};

Result<Schedule> NewSchedule(std::string_view country, const Employment& employment);

// The booked days joined into periods: runs of scheduled days, bridged over
// days off and holidays; a partial-day booking under an Austrian contract with
// hours deduction stands alone with its minutes. Never fails: an employment
// whose contracts do not validate gives no periods.
std::vector<Taken> TakenFromBookings(std::string_view country, const std::vector<BookedDay>& booked,
                                     const Employment& employment);

}  // namespace daze::vacation

// Booked leave days: the approved quota days of time recording, turned into
// the periods of leave taken that the engine consumes.
#include "base/clocktime/clocktime.h"
#include "domains/leave/vacation/schedule.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::vacationstore {

std::vector<bookedDay> bookedDaysOf(const std::vector<sql::ListVacationBookingDaysRow>& rows) {
  std::vector<bookedDay> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    int64_t minutes = 0;
    if (r.AbsenceStartTime && r.AbsenceEndTime) {
      auto from = clocktime::Minutes(*r.AbsenceStartTime);
      auto to = clocktime::Minutes(*r.AbsenceEndTime);
      if (from && to && *from < *to) minutes = *to - *from;
    }
    out.push_back({.on = r.Day, .minutes = minutes});
  }
  return out;
}

std::vector<vacation::Taken> bookedTaken(std::string_view country, const std::vector<bookedDay>& booked,
                                         const vacation::Employment& employment) {
  std::vector<vacation::BookedDay> days;
  days.reserve(booked.size());
  for (const auto& b : booked) days.push_back({.On = dayString(b.on), .Minutes = b.minutes});
  return vacation::TakenFromBookings(country, days, employment);
}

}  // namespace daze::vacationstore

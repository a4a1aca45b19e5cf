// Small builders for statement inputs.
#pragma once

#include <string>
#include <vector>

#include "domains/reckoning/worktimestatement/month.h"

namespace daze::worktimestatement::testing {

// Sums to 2400, which matches the reference week set in MakeContract.
inline constexpr worktimelaw::WeekdayMinutes kFullTime = {480, 480, 480, 480, 480, 0, 0};

// An empty end leaves the contract open.
inline Contract MakeContract(std::string starts, std::string ends = "",
                             worktimelaw::WeekdayMinutes week = kFullTime) {
  Contract c;
  c.StartsOn = std::move(starts);
  c.EndsOn = std::move(ends);
  c.WeekdayMinutes = week;
  // Fixed, whatever week the caller passes; a test that depends on the reference has to set it
  // itself.
  c.ReferenceMinutesPerWeek = 2400;
  c.WorkloadPercent = 100;
  return c;
}

// 0 months give an agreement without a reckoning period. The debit cap is a positive amount: 300
// lets the balance go down to -300.
inline Agreement MakeAgreement(std::string starts, std::string ends, int64_t months, int64_t credit = 600,
                               int64_t debit = 300, worktimelaw::WeekdayMinutes week = kFullTime) {
  Agreement a;
  a.StartsOn = std::move(starts);
  a.EndsOn = std::move(ends);
  a.PeriodMonths = months;
  a.CreditCapMinutes = credit;
  a.DebitCapMinutes = debit;
  a.FictitiousMinutes = week;
  return a;
}

// A working day with its entries ("08:00", "12:00" pairs); its minutes are
// the entries' sum.
inline Recorded Worked(std::vector<std::pair<std::string, std::string>> spans) {
  Recorded r;
  for (auto& [start, end] : spans) {
    Entry e{start, end, 0};
    // Reads fixed positions, so times need the form "HH:MM" with leading zeros.
    int64_t s = std::stoi(start.substr(0, 2)) * 60 + std::stoi(start.substr(3, 2));
    int64_t t = std::stoi(end.substr(0, 2)) * 60 + std::stoi(end.substr(3, 2));
    // An end not after the start belongs to the next day: 22:00 to 06:00 is 360 + 1440 - 1320 =
    // 480. Equal times give 1440.
    e.Minutes = t > s ? t - s : t + 1440 - s;
    r.Minutes += e.Minutes;
    r.Entries.push_back(e);
  }
  return r;
}

// A day of only a duration.
inline Recorded WorkedMinutes(int64_t minutes) {
  Recorded r;
  r.Minutes = minutes;
  // The entry has no times, so the minutes count without a span to check.
  r.Entries.push_back({"", "", minutes});
  return r;
}

// Without times the absence is a whole day. Neither minutes nor entries are recorded.
inline Recorded Absent(std::string kind, std::string from = "", std::string to = "") {
  Recorded r;
  r.Kind = std::move(kind);
  r.AbsenceStartTime = std::move(from);
  r.AbsenceEndTime = std::move(to);
  return r;
}

}  // namespace daze::worktimestatement::testing

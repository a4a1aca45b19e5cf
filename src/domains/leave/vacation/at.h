// Austria: leave years, entitlement, consumption, conversion and exit
// settlement. All leave is exact fractions of a week; amounts are shown in
// weeks and in the days and minutes of the current contract.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "domains/leave/vacation/at_contract.h"
#include "domains/leave/vacation/vacation.h"

namespace daze::vacation {

extern const Error ErrATContracts;     // "vacation: at contracts must be a non-empty ordered non-overlapping range of valid dates"
extern const Error ErrATAsOf;          // "vacation: at asOf is missing, malformed or before the first contract"
extern const Error ErrATExit;          // "vacation: at exit needs a known kind and the last contract ending on the exit date"
extern const Error ErrATSwitch;        // "vacation: at a calendar year switch needs a valid date and an agreement basis"
extern const Error ErrATPriorService;  // "vacation: at prior service items need a known kind, positive months, ..."
extern const Error ErrATHoliday;       // "vacation: at a public holiday date is not in 2006-01-02 form"
extern const Error ErrATDate;          // "vacation: at a date is not in 2006-01-02 form"
extern const Error ErrATNotice;        // "vacation: at an expiry notice needs a known leave year, a valid given date and delivery evidence"
extern const Error ErrATTaken;         // "vacation: at taken leave must fall on scheduled workdays inside the employment"
extern const Error ErrATTakenMinutes;  // "vacation: at taken minutes may not be negative"
extern const Error ErrATPartialDay;    // "vacation: at partial-day consumption needs the wertneutrale umrechnung agreement"

struct ATEntitledYear : Period {
  LeaveYearKind Kind;
  bool First = false;   // the year begins at the anchor
  bool Vested = false;  // the full measure is due
  Amount Base;
  Amount Zusatzurlaub;
  Amount Entitled;
  Amount Accrued;
  Weeks FullAccrued;
  Weeks LastMeasure;
  std::vector<SegmentResult> Segments;
};

// The entitlement of an Austrian employment; Period runs from the first
// contract's start to the last contract's end (empty when open).
struct ATEntitlement : Period {
  std::string WaitingPeriodEndsOn;
  std::vector<ATEntitledYear> Years;
};

Result<ATEntitlement> EntitlementAT(const Employment& e);
// Charges the taken leave against the entitlement and states the result.
Result<Statement> ResolveAT(const ATEntitlement& ent, const std::vector<Taken>& taken, const Employment& e);

// Reading operations shared by the entitlement, the resolution and the
// booking schedule.
Result<std::vector<atContract>> atContractsOf(const Employment& e);
Result<Date> atAsOfOf(const std::vector<atContract>& cs, const Employment& e);
// The last contract whose start is on or before asOf (the first at least).
const atContract& atCurrentOf(const std::vector<atContract>& cs, Date asOf);
// The exit date, none without an exit.
Result<std::optional<Date>> atExitOf(const std::vector<atContract>& cs, const Employment& e);
// The end of the last contract when it is closed and ends after asOf, else asOf.
Date atHorizonOf(const std::vector<atContract>& cs, Date asOf);

struct atAbsences {
  std::vector<dateSpan> karenz;      // merged
  std::vector<dateSpan> incapacity;  // unmerged
};
Result<atAbsences> atAbsencesOf(const std::vector<atContract>& cs, Date asOf, const Employment& e);
Result<std::set<Date>> atHolidaysOf(const Employment& e);
// The days of the spans within from..to.
int64_t atKarenzDaysIn(const std::vector<dateSpan>& spans, Date from, Date to);
// Creditable prior service.
struct atPriorCredit {
  Date anchor{};  // work years and the waiting period count from here
  int64_t priorMonths = 0;
  int64_t nightYearsSame = 0, nightYearsOther = 0;
};
Result<atPriorCredit> atPriorServiceOf(const Employment& e, Date start);
// The lapse date of a year ending on yearEnd: two years after it, later by
// the Karenz taken after it.
Date atExpiry(const std::vector<dateSpan>& karenz, Date yearEnd);
// The statutory measure raised by agreed weeks and agreed base days, plus
// the Zusatzurlaub.
mpq_class atContractMeasure(const mpq_class& statutory, const mpq_class& zusatz,
                            const std::optional<Agreement>& agreement, const atContract& c);

}  // namespace daze::vacation

// Swiss leave law (OR Art. 329a-329d): service years measured in 30-day
// months, the measure by age, the reduction for absences in twelfths,
// consumption oldest year first, limitation after five years, payouts only
// at the end of the employment and the exit settlement. Amounts are weeks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "domains/leave/vacation/vacation.h"

namespace daze::vacation {

extern const Error ErrCHNoContracts;            // "vacation: ch no contracts"
extern const Error ErrCHDateForm;               // "vacation: ch date is not in 2006-01-02 form"
extern const Error ErrCHUnordered;              // "vacation: ch contract dates are unordered or overlapping"
extern const Error ErrCHPattern;                // "vacation: ch pattern cycle is empty or carries negative minutes"
extern const Error ErrCHPercent;                // "vacation: ch a percentage input is outside 0 to 100"
extern const Error ErrCHSupplementIrregular;    // "... admissible only for genuinely irregular work"
extern const Error ErrCHSupplementStated;       // "... must be stated in the contract and on every payslip"
extern const Error ErrCHAsOf;                   // "vacation: ch as-of is missing or before the service start"
extern const Error ErrCHBorn;                   // "vacation: ch born-on is missing, Art. 329a OR ties ..."
extern const Error ErrCHExit;                   // "vacation: ch the exit date is before the service start"
extern const Error ErrCHHousehold;              // "vacation: ch a Hausgemeinschaft period needs valid dates in order"
extern const Error ErrCHHoliday;                // "vacation: ch a declared gesetzlicher Feiertag is not in ..."
extern const Error ErrCHAgreement;              // "vacation: ch Art. 329b Abs 4 OR admits a deviating Kuerzung rule ..."
extern const Error ErrCHNotice;                 // "vacation: ch a balance notice needs a valid date, ..."
extern const Error ErrCHPayout;                 // "vacation: ch Art. 329d Abs 2 OR forbids paying leave out ..."
extern const Error ErrCHLeaveDates;             // "vacation: ch leave dates are invalid or outside the employment"
extern const Error ErrCHPatternless;            // "vacation: ch a patternless contract needs declared leave weeks, ..."

// One service year as the entitlement step leaves it.
struct CHEntitledYear : Period {
  Days360 Served = 0;
  int64_t FullMonths = 0;
  int64_t KuerzungTwelfths = 0;
  Amount Base;      // weeks
  Amount Entitled;  // weeks
  Amount Accrued;   // weeks
  // Contract, Period, Fraction and Entitlement (weeks) per contract.
  std::vector<SegmentResult> Segments;
  // Entitled in weeks, days and minutes of the contract in force; empty
  // when that contract has no pattern.
  Amount Materialised;
  std::optional<Fraction> SupplementRate;
};

struct CHEntitlement : Period {  // EndsOn empty while the last contract is open
  std::vector<CHEntitledYear> Years;
};

Result<CHEntitlement> EntitlementCH(const Employment& employment);

Result<Statement> ResolveCH(const CHEntitlement& entitlement, const std::vector<Taken>& taken,
                            const Employment& employment);

}  // namespace daze::vacation

// German leave law: calendar leave years in working days of the employee's
// own rhythm (base in days of a six-day week), the Wartezeit, Zwölftelung,
// Zusatzurlaub and Kürzung; then consumption, carryover, lapse after a timely
// notice, conversion on a change of rhythm and the exit settlement.
#pragma once

#include <string>
#include <vector>

#include "base/core/error.h"
#include "domains/leave/vacation/vacation.h"

namespace daze::vacation {

extern const Error ErrDEDate;              // "vacation: de a date does not match the layout 2006-01-02"
extern const Error ErrDEContracts;         // "vacation: de contracts are missing or do not form a gapless ordered sequence"
extern const Error ErrDEPattern;           // "vacation: de a contract needs exactly one of a week pattern ..."
extern const Error ErrDEAsOf;              // "vacation: de asOf is missing or lies before the start of employment"
extern const Error ErrDEExit;              // "vacation: de exit needs a known kind and the last contract ending on the exit date"
extern const Error ErrDEHoliday;           // "vacation: de a public holiday date is invalid or lies outside the employment"
extern const Error ErrDESeverelyDisabled;  // "vacation: de a severely disabled period is invalid or lies outside ..."
extern const Error ErrDEParental;          // "vacation: de the Elternzeit reduction declaration is invalid or ..."
extern const Error ErrDEAgreement;         // "vacation: de the collective agreement deviation is invalid"
extern const Error ErrDEPriorEmployer;     // "vacation: de leave granted by a previous employer is negative or ..."
extern const Error ErrDENoYear;            // "vacation: de the entitlement carries no leave year"
extern const Error ErrDENotice;            // "vacation: de a notice lies before its leave year starts or states no days"
extern const Error ErrDECarryover;         // "vacation: de a carryover needs a valid reason and employment in that leave year"
extern const Error ErrDETaken;             // "vacation: de a taken day is not a workday or lies outside the employment"

// One calendar leave year as the entitlement step leaves it; amounts carry
// days only.
struct DEEntitledYear : Period {
  EntitlementBasis Basis;
  int64_t FullMonths = 0;
  int64_t KuerzungTwelfths = 0;
  Amount Base;
  Amount Zusatzurlaub;
  Amount Unrounded;
  Amount Entitled;
  Amount Accrued;
  // Contract, Period, Fraction and Accrued.Days per contract in the year.
  std::vector<SegmentResult> Segments;
};

struct DEEntitlement : Period {  // EndsOn only when the last contract ends
  std::string WaitingPeriodEndsOn;
  std::vector<DEEntitledYear> Years;
};

// The entitlement of every leave year, or the first failed input check.
Result<DEEntitlement> EntitlementDE(const Employment& employment);

// Charges the taken leave against the entitlement and yields the statement.
Result<Statement> ResolveDE(const DEEntitlement& entitlement, const std::vector<Taken>& taken,
                            const Employment& employment);

}  // namespace daze::vacation

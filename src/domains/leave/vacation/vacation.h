// The leave-law engine's vocabulary: input records, closed value sets per
// jurisdiction with their checks, and the output records.
//
// The engine is a pure calculator: everything it needs arrives in one
// Employment, everything it decides leaves in one Statement or one error.
// Dates are text YYYY-MM-DD; an empty end date means the period is open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "domains/leave/vacation/amount.h"
#include "domains/leave/vacation/calendar.h"

namespace daze::vacation {

// Errors shared by every jurisdiction.
extern const Error ErrAbsenceDates;         // "vacation: absence dates are invalid or outside the employment"
extern const Error ErrAbsenceReason;        // "vacation: absence reason is not in the closed set of the jurisdiction"
extern const Error ErrUnknownJurisdiction;  // "vacation: unknown jurisdiction"

// "at", "de" or "ch".
using Country = std::string;
using AbsenceReason = std::string;
using ExitKind = std::string;
using SwitchBasis = std::string;
using PriorTerminationCause = std::string;
using WorkingTimeReduction = std::string;
using PriorServiceKind = std::string;
using CarryoverReason = std::string;
using RoundingRule = std::string;
using LeaveYearKind = std::string;
using EntitlementBasis = std::string;
using ExpiryBasis = std::string;
using ConversionBasis = std::string;
using AgreementBasis = std::string;
// Days reckoned in 30-day months.
using Days360 = int64_t;

// Minutes per weekday, Monday first.
using WeekMinutes = std::array<int64_t, 7>;

// Every record that covers a stretch of time derives from Period.
struct Period {
  std::string StartsOn;
  std::string EndsOn;  // inclusive; empty = open

  bool Open() const { return EndsOn.empty(); }
  // StartsOn is a date; EndsOn is empty or a date not before StartsOn.
  bool Valid() const;
  // False for an open period; else whether it counts more than n days.
  bool longerThan(int64_t n) const;
};

struct RecordedDay {
  std::string On;
  int64_t Minutes = 0;
};

struct Pattern {
  std::vector<WeekMinutes> Cycle;  // weeks that repeat in order
  std::vector<RecordedDay> Recorded;

  // Exactly one of Cycle and Recorded is non-empty.
  bool Declared() const { return Cycle.empty() != Recorded.empty(); }
};

struct Supplement {
  bool StatedInContract = false;
  bool StatedOnEveryPayslip = false;
};

struct Contract : Period {
  vacation::Period Declared;  // the declared whole when this is one piece; both empty otherwise
  vacation::Pattern Pattern;
  std::optional<WeekMinutes> FictitiousNormalMinutes;
  int64_t ReferenceMinutesPerWeek = 0;
  std::optional<vacation::Weeks> AgreedWeeks;
  bool HoursDeductionAgreed = false;
  std::optional<int64_t> WeeklyWageCents;
  std::optional<vacation::Supplement> Supplement;
  WorkingTimeReduction Reduction;
  int64_t WorkloadPercent = 0;
};

struct Absence : Period {
  AbsenceReason Reason;
  std::string Evidence;
  bool EvidenceAttached = false;
  bool ContinuedPay = false;
  int64_t IncapacityPercent = 0;  // 0 is read as 100
  bool SelfInflicted = false;
  bool ConflictingWorkCausal = false;
  int64_t Events = 0;

  bool HasEvidence() const { return !Evidence.empty() || EvidenceAttached; }
};

struct Notice {
  std::string LeaveYearStartsOn;
  std::string On;
  std::optional<vacation::Weeks> BalanceStatedWeeks;
  std::optional<vacation::Days> BalanceStatedDays;
  std::string DeliveryEvidence;
  bool DeliveryEvidenceAttached = false;

  bool HasDeliveryEvidence() const { return DeliveryEvidenceAttached || !DeliveryEvidence.empty(); }
};

struct Agreement {
  AgreementBasis Basis;
  std::optional<vacation::Days> BaseDays;
  std::optional<vacation::Days> ZusatzurlaubDays;
  RoundingRule Rounding;       // empty = none stated
  std::string CarryoverUntil;  // MM-DD; empty = statutory
  bool CarryoverWithoutReason = false;
  int64_t IncapacityCarryoverMonths = 0;
  std::optional<vacation::Weeks> MaxCarryoverWeeks;
  std::optional<int64_t> GraceMonths;
  bool AtLeastEquivalentOverall = false;
};

struct CalendarYearSwitch {
  std::string On;
  SwitchBasis Basis;
  bool TwelfthsForNewcomers = false;
  bool HigherMeasureInMajorityYear = false;
};

struct PriorService : Period {  // both dates empty when undated
  PriorServiceKind Kind;
  int64_t Months = 0;
  int64_t InterruptionMonths = 0;
  PriorTerminationCause EndedBy;  // empty = not stated
  bool Completed = false;
  bool Foreign = false;
};

struct Carryover {
  std::string LeaveYearStartsOn;
  CarryoverReason Reason;
  vacation::Amount Amount;
};

struct Payout {
  std::string On;
  vacation::Weeks Weeks;
};

struct PriorEmployerLeave {
  std::string LeaveYearStartsOn;
  vacation::Days Days;
  std::string Evidence;
};

struct ParentalReduction {
  std::string DeclaredOn;
  bool OverGrantReduced = false;
};

struct NightHeavyWork {
  std::string LeaveYearStartsOn;
  int64_t Nights = 0;
};

struct Verjaehrung {
  bool EinredeWaived = false;
  std::vector<Period> Hausgemeinschaft;
};

struct Exit {
  std::string On;
  ExitKind Kind;
};

// The whole input of one computation.
struct Employment {
  std::vector<vacation::Contract> Contracts;
  std::string BornOn;
  std::vector<vacation::PriorService> PriorService;
  std::optional<CalendarYearSwitch> CalendarSwitch;
  std::vector<Absence> Absences;
  std::vector<Payout> PaidOut;
  std::vector<Carryover> Carryovers;
  std::vector<Notice> Notices;
  std::optional<vacation::Agreement> Agreement;
  std::optional<vacation::Verjaehrung> Verjaehrung;
  std::optional<vacation::Exit> Exit;
  std::string AsOf;
  std::vector<std::string> Holidays;
  std::vector<Period> SeverelyDisabled;
  std::vector<vacation::PriorEmployerLeave> PriorEmployerLeave;
  std::optional<vacation::ParentalReduction> ParentalReduction;
  std::vector<vacation::NightHeavyWork> NightHeavyWork;
};

// One period of leave taken: closed, at most 366 days.
struct Taken : Period {
  int64_t Minutes = 0;  // minutes on every workday (Austria); 0 for whole days
  std::optional<vacation::Weeks> Weeks;  // stated by the caller (Switzerland, no pattern)
};

// The share of one contract in one leave year; Period is the overlap.
struct SegmentResult : Period {
  int64_t Contract = 0;  // index in the jurisdiction's contract list
  vacation::Fraction Fraction;
  Amount Entitlement;
  Amount Accrued;
  Amount Materialised;
};

struct LeaveYear : Period {
  LeaveYearKind Kind;
  EntitlementBasis Basis;
  int64_t FullMonths = 0;
  Days360 Served = 0;
  int64_t KuerzungTwelfths = 0;
  Amount Base;
  Amount Zusatzurlaub;
  std::vector<SegmentResult> Segments;
  Amount Unrounded;
  Amount Entitled;
  Amount Accrued;
  bool Vested = false;
  Amount Taken;
  Amount NotClawbackable;
  Amount Balance;
  std::string CarryoverUntil;
  std::string ExpiresOn;
  Amount Expirable;
  Amount Expired;
  int64_t ExpiryNoticeIndex = -1;
  vacation::ExpiryBasis ExpiryBasis;
  Amount ExitAliquot;
  Amount Materialised;
  std::optional<vacation::Fraction> SupplementRate;
  bool TwoConsecutiveWeeksTaken = false;
};

struct Conversion {
  std::string On;  // first day of the new rhythm
  Amount Before;
  Amount After;
  ConversionBasis Basis;
};

struct Settlement {
  std::string On;
  Amount CurrentYearAliquot;
  Amount Excluded;
  Amount TakenCurrent;
  Amount PayableCurrent;
  Amount PayablePrior;
  Amount Clawback;
  Amount Total;
  std::optional<vacation::Fraction> Cents;
  std::optional<vacation::Fraction> ClawbackCents;
};

// The whole output of one computation.
struct Statement : Period {
  std::string AsOf;
  std::string WaitingPeriodEndsOn;
  std::vector<LeaveYear> Years;
  std::vector<Conversion> Conversions;
  Amount Balance;
  std::optional<vacation::Settlement> Settlement;
};

// Value sets. Each names the set of one enumerated type; per country a
// closed list of members.
enum class ValueSet {
  kAbsenceReason,
  kExitKind,
  kSwitchBasis,
  kPriorTerminationCause,
  kWorkingTimeReduction,
  kPriorServiceKind,
  kCarryoverReason,
  kRoundingRule,
  kLeaveYearKind,
  kEntitlementBasis,
  kExpiryBasis,
  kConversionBasis,
  kAgreementBasis,
};

struct Set {
  std::vector<std::string_view> members;
  // Exact, case-sensitive membership.
  bool Valid(std::string_view v) const;
};

// The set of that type for the country; empty for an unknown country.
const Set& SetOf(ValueSet kind, std::string_view country);
// "at", "de", "ch", in this order.
const std::vector<std::string_view>& Countries();

bool ValidCountry(std::string_view country);
bool ValidAbsenceReason(std::string_view country, std::string_view v);
bool ValidExitKind(std::string_view country, std::string_view v);
bool ValidSwitchBasis(std::string_view country, std::string_view v);
bool ValidPriorTerminationCause(std::string_view country, std::string_view v);
bool ValidWorkingTimeReduction(std::string_view country, std::string_view v);
bool ValidPriorServiceKind(std::string_view country, std::string_view v);
bool ValidCarryoverReason(std::string_view country, std::string_view v);
bool ValidRoundingRule(std::string_view country, std::string_view v);
bool ValidAgreementBasis(std::string_view country, std::string_view v);
// A real calendar date in the form YYYY-MM-DD.
bool ValidDate(std::string_view s);
// Leave is charged in whole days only ("de", "ch").
bool CountsWholeDaysOnly(std::string_view country);

// Every period valid, only the last open, each starting strictly after the
// previous one ends (gaps allowed). An empty list is ordered.
bool Ordered(const std::vector<const Period*>& periods);
template <class T>
bool Ordered(const std::vector<T>& items) {
  std::vector<const Period*> ps;
  ps.reserve(items.size());
  for (const T& it : items) ps.push_back(&it);
  return Ordered(ps);
}

// A new list of the segments with their own copies of every figure.
std::vector<SegmentResult> copySegments(const std::vector<SegmentResult>& segs);

// Two absences of the same reason share a day. Absences whose dates do not
// parse (open ones included) are passed over.
bool sameReasonOverlap(const std::vector<Absence>& absences);
// Merges the spans into the fewest disjoint spans, sorted by start; spans
// that overlap or touch are joined.
std::vector<dateSpan> unionSpans(std::vector<dateSpan> spans);

// The check every jurisdiction's absence reader runs on each absence in
// order, after sameReasonOverlap and before its own rules: the reason is in
// the country's set (else ErrAbsenceReason) and the Period is Valid (else
// ErrAbsenceDates).
Error checkAbsence(std::string_view country, const Absence& a);

}  // namespace daze::vacation

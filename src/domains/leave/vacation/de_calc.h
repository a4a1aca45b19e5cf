// Internal working records of the German computation, shared by the
// entitlement and the resolution step.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domains/leave/vacation/de.h"

namespace daze::vacation::de {

struct deContract {
  const Contract* in = nullptr;
  int64_t index = 0;
  Date start{}, end{};
  bool open = false;
  std::vector<WeekMinutes> cycle;
  bool isRecorded = false;
  std::vector<Date> recorded;  // sorted, unique

  bool contains(Date d) const { return start <= d && d <= end; }
  bool scheduled(Date d) const;
  // Workdays per week of the cycle; none for recorded days.
  std::optional<mpq_class> daysPerWeek() const;
  // Recorded dates in from..to, both included.
  int64_t recordedCount(Date from, Date to) const;
};

// Builds the contract; ErrDEPattern for a bad pattern.
Result<deContract> newDEContract(int64_t index, const Contract& c);
// The contracts of the employment: dated, ordered, gapless, each with one
// valid pattern.
Result<std::vector<deContract>> deContractsOf(const Employment& e);

struct deAbsence {
  Date start{}, end{};
  std::string reason;
  bool hasEvidence = false;
  bool continuedPay = false;
};

struct deParental {
  Date declaredOn{};
  bool overGrantReduced = false;
  std::optional<Date> end;  // latest end of the parental-leave absences
  bool blocked = false;     // an Elternteilzeit contract overlaps parental leave
};

struct deSegment {
  int64_t index = 0;
  Date start{}, end{};
  mpq_class fraction;
  mpq_class accrued;
};

struct deStage {
  Date on{};
  ExpiryBasis basis;
};

struct deYear {
  int64_t year = 0;
  Date start{}, end{};
  int64_t fullMonths = 0;
  EntitlementBasis basis;
  mpq_class base, rate;
  std::vector<deSegment> segments;
  int64_t kuerzung = 0;
  mpq_class zusatz, unrounded, entitled, accrued, priorEmployer;

  mpq_class taken;
  bool hasNotice = false;
  int64_t noticeIndex = -1;
  Date noticeOn{};
  mpq_class noticeStated;
  bool armed = false;
  bool carried = false, carriedStated = false, onDemand = false;
  mpq_class carriedAmount;
  bool wholeYearIncapacity = false;
  std::vector<deStage> stages;
  mpq_class balance, expired, expirable;
  std::string expiresOn;
  ExpiryBasis expiryBasis;
  int64_t expiryNotice = -1;
  std::string carryoverUntil;
  mpq_class notClawbackable, overGrant;
  bool twoWeeks = false;
};

// The checked inputs of one German computation.
struct deCalc {
  const Employment* employment = nullptr;
  std::vector<deContract> contracts;
  Date start{}, end{};
  bool ended = false;
  Date asOf{};
  Date waitingEnd{};
  std::vector<Date> holidays;  // sorted
  std::vector<deAbsence> absences;
  std::optional<deParental> parental;
  std::vector<Period> severelyDisabled;  // checked copies
  std::vector<deYear> years;

  // The input checks shared by both steps, in their fixed order.
  Error load(const Employment& e);

  bool holiday(Date d) const;
  bool employed(Date d) const { return start <= d && d <= end; }
  // Employed, no public holiday, and scheduled by the first contract that
  // contains the day.
  bool workday(Date d) const;
  // A workday on which no evidenced illness or accident, nor a
  // rehabilitation with continued pay, keeps leave from being taken.
  bool granted(Date d) const;
  // The year built for the calendar year, or nullptr.
  deYear* yearFor(int64_t y);
};

mpq_class deRoundHalfUp(const mpq_class& x);
// The segments as the output records carry them (Fraction and Accrued days).
std::vector<SegmentResult> segmentResults(const std::vector<deSegment>& segments);
// A days-only amount.
Amount dayAmount(const mpq_class& v);

}  // namespace daze::vacation::de

// Swiss contracts, the readers of the Swiss inputs and the 30-day convention.

#include <algorithm>

#include "domains/leave/vacation/ch_calc.h"

namespace daze::vacation {

const Error ErrCHNoContracts = Error::New("vacation: ch no contracts");
const Error ErrCHDateForm = Error::New("vacation: ch date is not in 2006-01-02 form");
const Error ErrCHUnordered = Error::New("vacation: ch contract dates are unordered or overlapping");
const Error ErrCHPattern = Error::New("vacation: ch pattern cycle is empty or carries negative minutes");
const Error ErrCHPercent = Error::New("vacation: ch a percentage input is outside 0 to 100");
const Error ErrCHSupplementIrregular =
    Error::New("vacation: ch the percentage supplement is admissible only for genuinely irregular work");
const Error ErrCHSupplementStated =
    Error::New("vacation: ch the percentage supplement must be stated in the contract and on every payslip");
const Error ErrCHAsOf = Error::New("vacation: ch as-of is missing or before the service start");
const Error ErrCHBorn = Error::New("vacation: ch born-on is missing, Art. 329a OR ties the entitlement to age");
const Error ErrCHExit = Error::New("vacation: ch the exit date is before the service start");
const Error ErrCHHousehold = Error::New("vacation: ch a Hausgemeinschaft period needs valid dates in order");
const Error ErrCHHoliday = Error::New(
    "vacation: ch a declared gesetzlicher Feiertag is not in 2006-01-02 form or lies outside the employment");
const Error ErrCHAgreement = Error::New(
    "vacation: ch Art. 329b Abs 4 OR admits a deviating Kuerzung rule only from a Normalarbeitsvertrag or a "
    "Gesamtarbeitsvertrag, so the basis must be stated and inside the Swiss set");
const Error ErrCHNotice = Error::New(
    "vacation: ch a balance notice needs a valid date, a known leave year where it names one, and may not predate "
    "that year or the service start");
const Error ErrCHPayout = Error::New("vacation: ch Art. 329d Abs 2 OR forbids paying leave out during the employment");
const Error ErrCHLeaveDates = Error::New("vacation: ch leave dates are invalid or outside the employment");
const Error ErrCHPatternless = Error::New(
    "vacation: ch a patternless contract needs declared leave weeks, a patterned contract determines them itself");

namespace ch {

int64_t lastDayOfMonth(Date d) {
  std::chrono::year_month_day ymd(d);
  return static_cast<unsigned>(
      std::chrono::year_month_day_last(ymd.year(), std::chrono::month_day_last(ymd.month())).day());
}

// 28 February counts as 30 in a common year but as 28 in a leap year, where the 29th is the
// month's last day.
int64_t conventionDayOfMonth(Date d) {
  int64_t day = static_cast<unsigned>(std::chrono::year_month_day(d).day());
  return day == lastDayOfMonth(d) ? 30 : day;
}

// 15 January to 14 February gives 30 + 14 - 15 + 1 = 30, and a calendar year gives 360. The first
// day stays as it is, so a 31st on its own counts 0. Because of this, adjoining spans add up
// exactly to the count of the whole span, which Calc::measure relies on when it compares the
// served days with the year.
int64_t conventionDays(Date first, Date last) {
  if (last < first) return 0;
  int64_t v = 30 * (monthIndex(last) - monthIndex(first)) + conventionDayOfMonth(last) -
              static_cast<unsigned>(std::chrono::year_month_day(first).day()) + 1;
  return std::max<int64_t>(0, v);
}

// The cycle is anchored on the Monday of the contract's first week, not on the start day. With two
// rows and a start on Wednesday 3 January 2024, Monday 8 January is 7 days after the anchor and
// uses row 1; a week later row 0 returns. Without a pattern no day is scheduled.
bool chContract::scheduled(Date d) const {
  const auto& cycle = in->Pattern.Cycle;
  if (cycle.empty()) return false;
  int64_t n = static_cast<int64_t>(cycle.size());
  int64_t row = ((spanDays(mondayOf(start), mondayOf(d)) - 1) / 7) % n;
  if (row < 0) row = 0;
  return cycle[static_cast<size_t>(row)][static_cast<size_t>(weekdayIndex(d))] > 0;
}

// Average number of days with minutes per week of the cycle: weeks of 5 and 4 days give 9/2.
// newCHContract demands a working day in each week, so the result is above zero and may serve as a
// divisor.
std::optional<mpq_class> chContract::daysPerWeek() const {
  const auto& cycle = in->Pattern.Cycle;
  if (cycle.empty()) return std::nullopt;
  int64_t days = 0;
  for (const WeekMinutes& w : cycle) {
    for (int64_t m : w) days += m > 0;
  }
  mpq_class r(days, static_cast<int64_t>(cycle.size()));
  // GMP arithmetic expects reduced fractions, and this constructor does not reduce: 10/2 has to
  // become 5/1.
  r.canonicalize();
  return r;
}

std::optional<mpq_class> chContract::minutesPerWeek() const {
  const auto& cycle = in->Pattern.Cycle;
  if (cycle.empty()) return std::nullopt;
  int64_t sum = 0;
  for (const WeekMinutes& w : cycle) {
    for (int64_t m : w) sum += m;
  }
  mpq_class r(sum, static_cast<int64_t>(cycle.size()));
  r.canonicalize();
  return r;
}

mpq_class chContract::pensum() const {
  auto mpw = minutesPerWeek();
  if (!mpw) return mpq_class(1);
  // Without a stated reference the full week is 2400 minutes, so 1200 minutes give 1/2. The share
  // is not capped at 1.
  int64_t ref = in->ReferenceMinutesPerWeek > 0 ? in->ReferenceMinutesPerWeek : 2400;
  return *mpw / mpq_class(ref);
}

// Both dates must already be known to parse, since they are dereferenced unchecked; chContractsOf
// sees to that. The result keeps a pointer to c, so the Employment has to outlive it.
Result<chContract> newCHContract(int64_t index, const Contract& c) {
  chContract k;
  k.in = &c;
  k.index = index;
  k.start = *parseDate(c.StartsOn);
  k.open = c.EndsOn.empty();
  // An open contract gets a real far end, so contains and overlapOf need no special case for it.
  k.end = k.open ? kOpenEnd : *parseDate(c.EndsOn);
  // A week without a single working day is refused as well as one with negative minutes. An empty
  // cycle skips the loop and passes as a patternless contract.
  for (const WeekMinutes& w : c.Pattern.Cycle) {
    if (std::any_of(w.begin(), w.end(), [](int64_t m) { return m < 0; }) ||
        std::none_of(w.begin(), w.end(), [](int64_t m) { return m > 0; })) {
      return ErrCHPattern;
    }
  }
  if (c.WorkloadPercent < 0 || c.WorkloadPercent > 100) return ErrCHPercent;
  if (c.Supplement) {
    // Either a pattern or a workload of exactly 100 rules the supplement out; a patternless
    // contract at 60 percent goes on to the disclosure check.
    if (!c.Pattern.Cycle.empty() || c.WorkloadPercent == 100) return ErrCHSupplementIrregular;
    if (!c.Supplement->StatedInContract || !c.Supplement->StatedOnEveryPayslip) return ErrCHSupplementStated;
  }
  return k;
}

Result<std::vector<chContract>> chContractsOf(const Employment& e) {
  if (e.Contracts.empty()) return ErrCHNoContracts;
  // All dates are checked before the order test and before newCHContract dereferences them. An
  // unreadable date in the last contract is therefore reported ahead of a bad pattern in the
  // first.
  for (const Contract& c : e.Contracts) {
    if (!parseDate(c.StartsOn) || (!c.EndsOn.empty() && !parseDate(c.EndsOn))) return ErrCHDateForm;
  }
  // readInputs takes the first start and the last end as the bounds of the employment, and
  // Calc::contractNear walks the contracts by start, so order matters beyond this check.
  if (!Ordered(e.Contracts)) return ErrCHUnordered;
  std::vector<chContract> out;
  out.reserve(e.Contracts.size());
  for (size_t i = 0; i < e.Contracts.size(); ++i) {
    auto k = newCHContract(static_cast<int64_t>(i), e.Contracts[i]);
    if (!k.ok()) return k.error();
    out.push_back(*k);
  }
  return out;
}

// A missing as-of and one before the start share an error; an unreadable one is a form error. The
// start day itself is accepted.
Result<Date> chAsOfOf(Date start, const Employment& e) {
  if (e.AsOf.empty()) return ErrCHAsOf;
  auto d = parseDate(e.AsOf);
  if (!d) return ErrCHDateForm;
  if (*d < start) return ErrCHAsOf;
  return *d;
}

Result<Date> chBornOf(const Employment& e) {
  if (e.BornOn.empty()) return ErrCHBorn;
  auto d = parseDate(e.BornOn);
  if (!d) return ErrCHDateForm;
  return *d;
}

Result<std::optional<Date>> chExitOf(Date start, const Employment& e) {
  // No exit is a success holding an empty optional, which callers must keep apart from an error.
  if (!e.Exit) return std::optional<Date>();
  auto d = parseDate(e.Exit->On);
  if (!d) return ErrCHDateForm;
  // Any kind other than "beendigung" is refused with the same error as an exit that is too early.
  if (*d < start || e.Exit->Kind != "beendigung") return ErrCHExit;
  return std::optional<Date>(*d);
}

Error chHouseholdCheck(const Employment& e) {
  if (!e.Verjaehrung) return Error();
  for (const Period& p : e.Verjaehrung->Hausgemeinschaft) {
    if (!p.Valid()) return ErrCHHousehold;
  }
  return Error();
}

Result<std::vector<Date>> chHolidaysOf(Date start, Date end, const Employment& e) {
  std::vector<Date> out;
  out.reserve(e.Holidays.size());
  for (const std::string& h : e.Holidays) {
    auto d = parseDate(h);
    if (!d || *d < start || *d > end) return ErrCHHoliday;
    out.push_back(*d);
  }
  // isHoliday searches by bisection and needs this order. Duplicates may stay, since only presence
  // is asked.
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::vector<chSpell>> chAbsencesOf(Date start, Date end, const Employment& e) {
  if (sameReasonOverlap(e.Absences)) return ErrAbsenceDates;
  std::vector<chSpell> out;
  out.reserve(e.Absences.size());
  for (const Absence& a : e.Absences) {
    // This check and the test for an open absence come before the dates are dereferenced below.
    DAZE_RETURN_IF_ERROR(checkAbsence("ch", a));
    if (a.Open()) return ErrAbsenceDates;
    Date s = *parseDate(a.StartsOn), en = *parseDate(a.EndsOn);
    if (s < start || en > end) return ErrAbsenceDates;
    if (a.IncapacityPercent < 0 || a.IncapacityPercent > 100) return ErrCHPercent;
    chSpell sp;
    sp.start = s;
    sp.end = en;
    sp.reason = a.Reason;
    // A percentage of 0 is read as full incapacity, while 50 stays 50, so no spell carries a
    // weight of zero.
    sp.percent = a.IncapacityPercent == 0 ? 100 : a.IncapacityPercent;
    sp.events = a.Events;
    out.push_back(std::move(sp));
  }
  // Calc::kuerzung draws yearly quotas in this sequence, so the earliest spell uses them first.
  // Spells with the same start keep their input order.
  std::stable_sort(out.begin(), out.end(), [](const chSpell& a, const chSpell& b) { return a.start < b.start; });
  return out;
}

bool isHoliday(const std::vector<Date>& holidays, Date d) {
  return std::binary_search(holidays.begin(), holidays.end(), d);
}

// Under a five-day pattern Monday to Friday consumes 5/5 = 1 week; under a three-day pattern the
// same five days hold three scheduled ones and again consume 3/3 = 1 week.
mpq_class chConsumedWeeks(const std::vector<chContract>& contracts, const std::vector<Date>& holidays, Date first,
                          bool skipHolidays, Date last) {
  // Days counted per contract first, so that each contract's day weighs in
  // once.
  std::vector<int64_t> days(contracts.size());
  for (Date d = first; d <= last; d = nextDay(d)) {
    for (size_t i = 0; i < contracts.size(); ++i) {
      const chContract& k = contracts[i];
      if (!k.contains(d)) continue;
      if (k.scheduled(d) && !(skipHolidays && isHoliday(holidays, d))) ++days[i];
      // The first contract that contains the day settles it, whether or not the day counted. A day
      // in a gap between contracts counts nowhere.
      break;
    }
  }
  mpq_class weeks(0);
  for (size_t i = 0; i < contracts.size(); ++i) {
    // A count above zero means scheduled returned true, so the contract has a pattern and
    // daysPerWeek holds a value.
    if (days[i] > 0) weeks += days[i] / *contracts[i].daysPerWeek();
  }
  return weeks;
}

// The order of the steps decides which error is reported when several inputs are wrong. Later
// steps also need earlier results: as-of and exit are held against the start, holidays and
// absences against both ends. On an error, in stays partly filled and must not be used.
Error readInputs(const Employment& e, chInputs& in, const std::function<Error()>& agreementCheck) {
  auto contracts = chContractsOf(e);
  if (!contracts.ok()) return contracts.error();
  in.contracts = std::move(*contracts);
  in.start = in.contracts.front().start;
  in.end = in.contracts.back().end;
  in.closed = !in.contracts.back().open;
  auto asOf = chAsOfOf(in.start, e);
  if (!asOf.ok()) return asOf.error();
  in.asOf = *asOf;
  auto born = chBornOf(e);
  if (!born.ok()) return born.error();
  in.born = *born;
  auto exit = chExitOf(in.start, e);
  if (!exit.ok()) return exit.error();
  in.exit = *exit;
  // An empty function skips this step; Calc passes its agreement reader here to keep the error's
  // place in the sequence.
  if (agreementCheck) DAZE_RETURN_IF_ERROR(agreementCheck());
  DAZE_RETURN_IF_ERROR(chHouseholdCheck(e));
  auto holidays = chHolidaysOf(in.start, in.end, e);
  if (!holidays.ok()) return holidays.error();
  in.holidays = std::move(*holidays);
  auto spells = chAbsencesOf(in.start, in.end, e);
  if (!spells.ok()) return spells.error();
  in.spells = std::move(*spells);
  return Error();
}

}  // namespace ch

}  // namespace daze::vacation

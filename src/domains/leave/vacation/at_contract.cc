// Austrian contracts checked and indexed (declared period, cycle or recorded days,
// fictitious week), and what a day or minutes cost in weeks and how weeks read.
#include "domains/leave/vacation/at_contract.h"

namespace daze::vacation {

const Error ErrATDeclared = Error::New("vacation: at a declared period must be valid and cover its contract");
const Error ErrATPattern = Error::New("vacation: at a contract needs exactly one of a weekday cycle or recorded days");
const Error ErrATCycle = Error::New("vacation: at every cycle week must schedule at least one weekday");
const Error ErrATRecorded = Error::New("vacation: at recorded days must be unique valid dates inside their contract");
const Error ErrATFik = Error::New("vacation: at a fiktive normal week must schedule at least one weekday");
const Error ErrATReference = Error::New("vacation: at reference minutes per week must be positive");

namespace {

// The day count since the epoch keys the recorded days; the weekly sums use the key of the week's
// Monday.
int64_t Key(Date d) { return d.time_since_epoch().count(); }

// No negative entry and at least one positive one.
bool SchedulesADay(const WeekMinutes& w) {
  bool any = false;
  for (int64_t m : w) {
    if (m < 0) return false;
    any = any || m > 0;
  }
  return any;
}

// A missing key reads as 0, so a day without a record has 0 minutes.
int64_t Lookup(const std::unordered_map<int64_t, int64_t>& m, int64_t k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

// Checks run in a fixed order and the first that fails decides the error. The lookups and weekly
// averages built here are what the cost and amount methods below read.
Result<atContract> newATContract(int64_t index, const Contract& c) {
  atContract a;
  static_cast<Contract&>(a) = c;
  a.index = index;
  a.start = parseDate(c.StartsOn).value_or(kZeroDate);
  a.open = c.EndsOn.empty();
  a.end = a.open ? kOpenEnd : parseDate(c.EndsOn).value_or(kZeroDate);

  // Without a declared start the contract's own period serves as the declared one.
  a.declared = c.Declared.StartsOn.empty() ? static_cast<const Period&>(c) : c.Declared;
  if (!a.declared.Valid()) return ErrATDeclared;
  a.phaseFrom = *parseDate(a.declared.StartsOn);
  a.declaredEnd = a.declared.Open() ? kOpenEnd : *parseDate(a.declared.EndsOn);
  // The declared period must enclose the contract: January to December covers a contract from
  // March to June. An open contract has the open end and so needs an open declared period.
  if (a.phaseFrom > a.start || a.declaredEnd < a.end) return ErrATDeclared;

  if (!c.Pattern.Declared()) return ErrATPattern;
  for (const WeekMinutes& w : c.Pattern.Cycle) {
    if (!SchedulesADay(w)) return ErrATCycle;
  }
  a.cycle = c.Pattern.Cycle;
  // Recorded days are bounded by the declared period, which may be wider than the contract, so the
  // weekly sums can include days outside the contract itself.
  for (const RecordedDay& r : c.Pattern.Recorded) {
    auto d = parseDate(r.On);
    if (!d || r.Minutes <= 0 || *d < a.phaseFrom || *d > a.declaredEnd) return ErrATRecorded;
    // A second record for the same day fails to insert and is refused, which keeps the weekly sums
    // from counting a day twice.
    if (!a.recorded.emplace(Key(*d), r.Minutes).second) return ErrATRecorded;
    int64_t monday = Key(mondayOf(*d));
    a.weekDays[monday] += 1;
    a.weekMins[monday] += r.Minutes;
  }
  if (c.FictitiousNormalMinutes) {
    if (!SchedulesADay(*c.FictitiousNormalMinutes)) return ErrATFik;
    a.fik = c.FictitiousNormalMinutes;
  }
  if (c.ReferenceMinutesPerWeek <= 0) return ErrATReference;

  // The fictitious week goes before the cycle. A cycle is averaged over its weeks: weeks of 5 and
  // 4 days give 9/2 days per week. With recorded days alone both averages stay unset.
  if (a.fik) {
    int64_t days = 0, mins = 0;
    for (int64_t m : *a.fik) {
      days += m > 0;
      mins += m;
    }
    a.dpw_ = newRat(days);
    a.mpw_ = newRat(mins);
  } else if (!a.cycle.empty()) {
    int64_t days = 0, mins = 0;
    for (const WeekMinutes& w : a.cycle) {
      for (int64_t m : w) {
        days += m > 0;
        mins += m;
      }
    }
    int64_t n = static_cast<int64_t>(a.cycle.size());
    a.dpw_ = newRat(days, n);
    a.mpw_ = newRat(mins, n);
  }
  return a;
}

// Needs a fictitious week or a non-empty cycle, so callers handle recorded-only contracts first.
// Weeks count from the Monday of the declared start; the double remainder keeps the index in range
// for earlier dates: with 3 weeks, -1 becomes 2.
const WeekMinutes& atContract::week(Date d) const {
  if (fik) return *fik;
  if (cycle.size() == 1) return cycle[0];
  int64_t n = static_cast<int64_t>(cycle.size());
  int64_t k = (mondayOf(d) - mondayOf(phaseFrom)).count() / 7;
  return cycle[static_cast<size_t>(((k % n) + n) % n)];
}

bool atContract::scheduled(Date d) const {
  if (recordedOnly()) return recorded.count(Key(d)) != 0;
  return week(d)[static_cast<size_t>(weekdayIndex(d))] > 0;
}

int64_t atContract::dayMinutes(Date d) const {
  if (recordedOnly()) return Lookup(recorded, Key(d));
  return week(d)[static_cast<size_t>(weekdayIndex(d))];
}

// A day costs its share of the week: 1/4 where four days are recorded in that week. With hours
// deduction its minutes count instead, so 600 of 2400 minutes also cost 1/4. For a recorded-only
// contract the week of the date must hold a record, as its sum is the divisor.
mpq_class atContract::dayCost(Date d) const {
  if (recordedOnly()) {
    int64_t monday = Key(mondayOf(d));
    if (HoursDeductionAgreed) return newRat(dayMinutes(d), Lookup(weekMins, monday));
    return newRat(1, Lookup(weekDays, monday));
  }
  if (HoursDeductionAgreed) return ratQuo(mpq_class(dayMinutes(d)), ratOf(mpw_));
  return ratQuo(mpq_class(1), ratOf(dpw_));
}

// Divides by the recorded minutes of that very week, or else by the weekly average: 90 minutes of
// a 2400-minute week cost 3/80.
mpq_class atContract::minuteCost(int64_t minutes, Date d) const {
  if (recordedOnly()) {
    int64_t sum = Lookup(weekMins, Key(mondayOf(d)));
    return sum > 0 ? newRat(minutes, sum) : dayCost(d);
  }
  return ratQuo(mpq_class(minutes), ratOf(mpw_));
}

// Compares averages, not weekdays: a cycle of 5 and 3 days matches a steady 4-day week if the
// average minutes agree too. Two recorded-only contracts always match, a mixed pair never.
bool atContract::sameRhythm(const atContract& o) const {
  if (recordedOnly() || o.recordedOnly()) return recordedOnly() && o.recordedOnly();
  return ratEqual(dpw_, o.dpw_) && ratEqual(mpw_, o.mpw_);
}

// Weeks are stated even where days and minutes cannot be.
Amount atAmountIn(const atContract* c, const mpq_class& w) {
  Amount a = atMaterialisedIn(c, w);
  a.Weeks = Weeks(w);
  return a;
}

// Without a contract, or with recorded days only, there is no weekly average to multiply by, so
// all units stay unstated rather than zero. Half a week at 5 days and 2400 minutes gives 5/2 days
// and 1200 minutes.
Amount atMaterialisedIn(const atContract* c, const mpq_class& w) {
  Amount a;
  if (c == nullptr || c->recordedOnly()) return a;
  a.Days = Days(mpq_class(w * *c->dpw_));
  a.Minutes = Minutes(mpq_class(w * *c->mpw_));
  return a;
}

}  // namespace daze::vacation

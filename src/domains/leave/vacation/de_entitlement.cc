// German leave: input checks, calendar leave years and their entitlement.

#include <algorithm>

#include "domains/leave/vacation/de_calc.h"

namespace daze::vacation {

const Error ErrDEDate = Error::New("vacation: de a date does not match the layout 2006-01-02");
const Error ErrDEContracts =
    Error::New("vacation: de contracts are missing or do not form a gapless ordered sequence");
const Error ErrDEPattern =
    Error::New("vacation: de a contract needs exactly one of a week pattern with workdays or recorded worked days");
const Error ErrDEAsOf = Error::New("vacation: de asOf is missing or lies before the start of employment");
const Error ErrDEExit = Error::New("vacation: de exit needs a known kind and the last contract ending on the exit date");
const Error ErrDEHoliday = Error::New("vacation: de a public holiday date is invalid or lies outside the employment");
const Error ErrDESeverelyDisabled =
    Error::New("vacation: de a severely disabled period is invalid or lies outside the employment");
const Error ErrDEParental =
    Error::New("vacation: de the Elternzeit reduction declaration is invalid or lies outside the employment");
const Error ErrDEAgreement = Error::New("vacation: de the collective agreement deviation is invalid");
const Error ErrDEPriorEmployer = Error::New(
    "vacation: de leave granted by a previous employer is negative or names a calendar year without employment");
const Error ErrDENoYear = Error::New("vacation: de the entitlement carries no leave year");
const Error ErrDENotice = Error::New("vacation: de a notice lies before its leave year starts or states no days");
const Error ErrDECarryover =
    Error::New("vacation: de a carryover needs a valid reason and employment in that leave year");
const Error ErrDETaken = Error::New("vacation: de a taken day is not a workday or lies outside the employment");

namespace de {

namespace {

const mpq_class kSix(6);

Date firstOfMonth(int64_t y, int64_t m) { return mkDate(y, m, 1); }
// Day 0 of the following month stands for the last day of this one, so mkDate has to normalise
// both day 0 and, for December, month 13.
Date lastOfMonth(int64_t y, int64_t m) { return mkDate(y, m + 1, 0); }

// Calls f(first, last) for every calendar month that a..b touches.
template <class F>
void forMonths(Date a, Date b, F f) {
  for (int64_t mi = monthIndex(a), last = monthIndex(b); mi <= last; ++mi) {
    int64_t y = mi / 12, m = mi % 12 + 1;
    f(firstOfMonth(y, m), lastOfMonth(y, m));
  }
}

// Months whose first and last day both lie in a..b.
int64_t countFullMonths(Date a, Date b) {
  // Partial months at either end do not count: 15 January to 30 April gives 3.
  int64_t n = 0;
  forMonths(a, b, [&](Date first, Date last) { n += (a <= first && last <= b); });
  return n;
}

// The share of a full year that a..b covers, month by month.
mpq_class monthFraction(Date a, Date b) {
  // Whole months add 1/12 each, partial ones their share of days in that month. 16 April to 30
  // June gives 15/30 of 1/12 plus 2/12, which is 5/24.
  mpq_class sum(0);
  forMonths(a, b, [&](Date first, Date last) {
    if (a <= first && last <= b) {
      sum += mpq_class(1, 12);
    } else {
      Date s = std::max(a, first), e = std::min(b, last);
      mpq_class part(spanDays(s, e), spanDays(first, last) * 12);
      // The two-argument mpq_class constructor does not reduce the fraction, and GMP arithmetic
      // expects reduced operands.
      part.canonicalize();
      sum += part;
    }
  });
  return sum;
}

// The months of year y that lie wholly inside one single span that passes.
template <class Spans>
int64_t monthsCovered(int64_t y, const Spans& spans) {
  // Two spans that meet in mid-month do not cover it together: 1 to 15 March and 16 March to 30
  // April yield only April. The break keeps overlapping spans from counting a month twice.
  int64_t n = 0;
  for (int64_t m = 1; m <= 12; ++m) {
    Date first = firstOfMonth(y, m), last = lastOfMonth(y, m);
    for (const auto& [s, e] : spans) {
      if (s <= first && last <= e) {
        ++n;
        break;
      }
    }
  }
  return n;
}

bool isDate(const std::string& s) { return parseDate(s).has_value(); }

// A closed, valid period that touches start..horizon (it may begin before).
std::optional<std::pair<Date, Date>> touching(const Period& p, Date start, Date horizon) {
  // Returns the period's own dates, not clipped to the employment. Open or invalid periods yield
  // nothing, which callers in load turn into their error.
  if (!p.Valid() || p.Open()) return std::nullopt;
  Date s = *parseDate(p.StartsOn), e = *parseDate(p.EndsOn);
  if (e < start || s > horizon) return std::nullopt;
  return std::make_pair(s, e);
}

Error checkAgreement(const Agreement& a) {
  if (!ValidAgreementBasis("de", a.Basis)) return ErrDEAgreement;
  for (const auto* d : {&a.BaseDays, &a.ZusatzurlaubDays}) {
    if (d->has_value() && (!(*d)->Stated() || sgn((*d)->Rat()) < 0)) return ErrDEAgreement;
  }
  if (!a.Rounding.empty() && !ValidRoundingRule("de", a.Rounding)) return ErrDEAgreement;
  if (a.IncapacityCarryoverMonths < 0 || a.IncapacityCarryoverMonths > 1200) return ErrDEAgreement;
  // The value is a month and day such as 03-31. Putting the leap year 2000 in front lets the
  // ordinary date parser check it and also accepts 02-29.
  if (!a.CarryoverUntil.empty() && (a.CarryoverUntil.size() != 5 || !isDate("2000-" + a.CarryoverUntil))) {
    return ErrDEAgreement;
  }
  return Error();
}

// The first two reasons reduce on their own. Parental leave does so only when a reduction was
// declared and no part-time contract marked elternteilzeit overlaps the leave.
bool isReducing(const deCalc& c, const deAbsence& a) {
  if (a.reason == "kurzarbeit-null" || a.reason == "sonderurlaub-unbezahlt") return true;
  return a.reason == "parental-leave" && c.parental && !c.parental->blocked;
}

// Age is judged on 1 January of the leave year. Someone born on 1 March 2005 gets 30 days for
// 2021, 27 for 2022, 25 for 2023 and 24 from 2024. A birthday on 1 January counts as reached, and
// a missing or unreadable birth date gives the adult 24.
mpq_class statutoryBase(const Employment& e, int64_t y) {
  auto born = parseDate(e.BornOn);
  if (born) {
    Date jan1 = mkDate(y, 1, 1);
    if (addYears(*born, 16) > jan1) return mpq_class(30);
    if (addYears(*born, 17) > jan1) return mpq_class(27);
    if (addYears(*born, 18) > jan1) return mpq_class(25);
  }
  return mpq_class(24);
}

// Rounding is switched off only by the rule "keine" under one of these two bases; any other
// agreement leaves it on.
bool roundsTwelfths(const Employment& e) {
  if (!e.Agreement) return true;
  const Agreement& a = *e.Agreement;
  return !(a.Rounding == "keine" && (a.Basis == "tarifvertrag" || a.Basis == "bezugnahme"));
}

}  // namespace

Result<std::vector<deContract>> deContractsOf(const Employment& e) {
  // All dates are checked in this first pass, because the gap check and newDEContract dereference
  // parsed dates without testing them.
  for (const Contract& k : e.Contracts) {
    if (!isDate(k.StartsOn) || (!k.EndsOn.empty() && !isDate(k.EndsOn))) return ErrDEDate;
  }
  if (e.Contracts.empty() || !Ordered(e.Contracts)) return ErrDEContracts;
  for (size_t i = 1; i < e.Contracts.size(); ++i) {
    if (*parseDate(e.Contracts[i].StartsOn) != nextDay(*parseDate(e.Contracts[i - 1].EndsOn))) return ErrDEContracts;
  }
  std::vector<deContract> out;
  out.reserve(e.Contracts.size());
  for (size_t i = 0; i < e.Contracts.size(); ++i) {
    auto k = newDEContract(static_cast<int64_t>(i), e.Contracts[i]);
    if (!k.ok()) return k.error();
    out.push_back(std::move(*k));
  }
  return out;
}

// StartsOn and a non-empty EndsOn must already be known to parse. The result keeps a pointer to c,
// so the employment has to outlive it.
Result<deContract> newDEContract(int64_t index, const Contract& c) {
  deContract k;
  k.in = &c;
  k.index = index;
  k.start = *parseDate(c.StartsOn);
  k.open = c.EndsOn.empty();
  // The far end date lets contains and the overlap checks treat an open contract like any other.
  k.end = k.open ? kOpenEnd : *parseDate(c.EndsOn);
  if (!c.Pattern.Declared()) return ErrDEPattern;
  if (!c.Pattern.Cycle.empty()) {
    for (const WeekMinutes& w : c.Pattern.Cycle) {
      bool any = false;
      for (int64_t m : w) {
        if (m < 0) return ErrDEPattern;
        any = any || m > 0;
      }
      // Every week of the cycle needs at least one day with minutes, so a rota with a completely
      // free week is refused.
      if (!any) return ErrDEPattern;
    }
    k.cycle = c.Pattern.Cycle;
    return k;
  }
  k.isRecorded = true;
  for (const RecordedDay& r : c.Pattern.Recorded) {
    auto d = parseDate(r.On);
    if (!d || !k.contains(*d) || r.Minutes < 0) return ErrDEPattern;
    k.recorded.push_back(*d);
  }
  // The lookups in scheduled and recordedCount are binary searches and need sorted dates. Removing
  // duplicates makes two records on one date count as one workday.
  std::sort(k.recorded.begin(), k.recorded.end());
  k.recorded.erase(std::unique(k.recorded.begin(), k.recorded.end()), k.recorded.end());
  return k;
}

bool deContract::scheduled(Date d) const {
  if (isRecorded) return std::binary_search(recorded.begin(), recorded.end(), d);
  // Weeks are counted from the Monday of the week in which the contract starts, so that week uses
  // cycle entry 0 even when the start is a Wednesday. In a two-week cycle, a day three calendar
  // weeks later uses entry 1.
  int64_t weeks = (mondayOf(d) - mondayOf(start)).count() / 7;
  int64_t n = static_cast<int64_t>(cycle.size());
  int64_t w = ((weeks % n) + n) % n;
  return cycle[static_cast<size_t>(w)][static_cast<size_t>(weekdayIndex(d))] > 0;
}

std::optional<mpq_class> deContract::daysPerWeek() const {
  if (isRecorded) return std::nullopt;
  int64_t n = 0;
  for (const WeekMinutes& w : cycle) {
    for (int64_t m : w) n += m > 0;
  }
  // Averages over the cycle: weeks of 5 and 4 workdays give 9/2.
  mpq_class r(n, static_cast<int64_t>(cycle.size()));
  r.canonicalize();
  return r;
}

int64_t deContract::recordedCount(Date from, Date to) const {
  // Without this guard a reversed range could produce a negative count.
  if (to < from) return 0;
  return std::upper_bound(recorded.begin(), recorded.end(), to) -
         std::lower_bound(recorded.begin(), recorded.end(), from);
}

// Contracts come first because they set start and end, against which the later checks measure. The
// order also decides which error is reported when several inputs are bad. After an error the
// record is only partly filled.
Error deCalc::load(const Employment& e) {
  employment = &e;
  auto cs = deContractsOf(e);
  if (!cs.ok()) return cs.error();
  contracts = std::move(*cs);
  start = contracts.front().start;
  end = contracts.back().end;
  ended = !contracts.back().open;
  waitingEnd = periodEnd(start, 6);

  auto a = parseDate(e.AsOf);
  if (!a || *a < start) return ErrDEAsOf;
  asOf = *a;

  if (e.Exit) {
    auto on = parseDate(e.Exit->On);
    // An exit needs a closed last contract ending on the very exit date. The reverse does not
    // hold: a closed contract without an exit passes.
    if (!on || !ValidExitKind("de", e.Exit->Kind) || !ended || end != *on) return ErrDEExit;
  }
  const Date horizon = end;

  holidays.clear();
  for (const std::string& h : e.Holidays) {
    auto d = parseDate(h);
    if (!d || *d < start || *d > horizon) return ErrDEHoliday;
    holidays.push_back(*d);
  }
  std::sort(holidays.begin(), holidays.end());

  if (sameReasonOverlap(e.Absences)) return ErrAbsenceDates;
  absences.clear();
  for (const Absence& ab : e.Absences) {
    DAZE_RETURN_IF_ERROR(checkAbsence("de", ab));
    // An absence may begin before the employment or run past it as long as it touches it; its full
    // dates are kept.
    auto span = touching(ab, start, horizon);
    if (!span) return ErrAbsenceDates;
    absences.push_back({span->first, span->second, ab.Reason, ab.HasEvidence(), ab.ContinuedPay});
  }

  severelyDisabled.clear();
  for (const Period& p : e.SeverelyDisabled) {
    if (!touching(p, start, horizon)) return ErrDESeverelyDisabled;
    severelyDisabled.push_back(p);
  }

  // This has to follow the absence loop, since the latest end and the blocked flag come from the
  // parental-leave absences collected there.
  parental.reset();
  if (e.ParentalReduction) {
    auto on = parseDate(e.ParentalReduction->DeclaredOn);
    if (!on || *on < start || *on > horizon) return ErrDEParental;
    deParental p;
    p.declaredOn = *on;
    p.overGrantReduced = e.ParentalReduction->OverGrantReduced;
    for (const deAbsence& ab : absences) {
      if (ab.reason != "parental-leave") continue;
      if (!p.end || ab.end > *p.end) p.end = ab.end;
      for (const deContract& k : contracts) {
        if (k.in->Reduction == "elternteilzeit" && overlapOf(k.start, k.end, ab.start, ab.end)) p.blocked = true;
      }
    }
    parental = p;
  }

  if (e.Agreement) DAZE_RETURN_IF_ERROR(checkAgreement(*e.Agreement));
  return Error();
}

bool deCalc::holiday(Date d) const { return std::binary_search(holidays.begin(), holidays.end(), d); }

bool deCalc::workday(Date d) const {
  if (!employed(d) || holiday(d)) return false;
  for (const deContract& k : contracts) {
    if (k.contains(d)) return k.scheduled(d);
  }
  return false;
}

bool deCalc::granted(Date d) const {
  if (!workday(d)) return false;
  for (const deAbsence& a : absences) {
    if (d < a.start || d > a.end) continue;
    if ((a.reason == "illness" || a.reason == "accident") && a.hasEvidence) return false;
    if (a.reason == "medizinische-vorsorge-oder-rehabilitation" && a.continuedPay) return false;
  }
  return true;
}

// The pointer refers into years and becomes invalid if that vector grows.
deYear* deCalc::yearFor(int64_t y) {
  for (deYear& yr : years) {
    if (yr.year == y) return &yr;
  }
  return nullptr;
}

// Despite its name it rounds only upwards: a fraction of at least one half goes to the next whole
// day, a smaller one is kept as it is. 11 2/3 becomes 12, while 8 1/3 stays 8 1/3.
mpq_class deRoundHalfUp(const mpq_class& x) {
  mpz_class n;
  mpz_fdiv_q(n.get_mpz_t(), x.get_num_mpz_t(), x.get_den_mpz_t());
  if (x == mpq_class(n)) return x;
  if (x - mpq_class(n) < mpq_class(1, 2)) return x;
  return mpq_class(n + 1);
}

std::vector<SegmentResult> segmentResults(const std::vector<deSegment>& segments) {
  std::vector<SegmentResult> out;
  out.reserve(segments.size());
  for (const deSegment& s : segments) {
    SegmentResult sr;
    sr.Contract = s.index;
    sr.StartsOn = stampDate(s.start);
    sr.EndsOn = stampDate(s.end);
    sr.Fraction = Fraction(s.fraction);
    sr.Accrued.Days = Days(s.accrued);
    out.push_back(std::move(sr));
  }
  return out;
}

Amount dayAmount(const mpq_class& v) {
  Amount a;
  a.Days = Days(v);
  return a;
}

namespace {

// Everything the entitlement step adds after the input checks.
class Entitlement {
 public:
  explicit Entitlement(deCalc& c) : c_(c) {}

  // The years must exist before previous leave can be booked to them, and measure subtracts that
  // leave, so it runs last.
  Error run() {
    buildYears();
    DAZE_RETURN_IF_ERROR(readPriorEmployer());
    for (deYear& y : c_.years) measure(y);
    return Error();
  }

 private:
  void buildYears() {
    // Years run up to the earlier of the end of employment and asOf. Start in 2021, end in 2023
    // and asOf in 2025 build 2021 to 2023. asOf only picks the last year; it does not shorten it.
    int64_t last = (c_.ended && c_.end < c_.asOf) ? yearOf(c_.end) : yearOf(c_.asOf);
    // Fractions copy rather than move when a vector grows.
    c_.years.reserve(static_cast<size_t>(std::max<int64_t>(0, last - yearOf(c_.start) + 1)));
    for (int64_t y = yearOf(c_.start); y <= last; ++y) {
      deYear yr;
      yr.year = y;
      yr.start = std::max(c_.start, mkDate(y, 1, 1));
      yr.end = dec31(y);
      if (c_.ended && c_.end < yr.end) yr.end = c_.end;
      if (yr.end < yr.start) continue;
      yr.fullMonths = countFullMonths(yr.start, yr.end);
      yr.basis = basisOf(y);
      c_.years.push_back(std::move(yr));
    }
  }

  EntitlementBasis basisOf(int64_t y) const {
    if (c_.ended && yearOf(c_.end) == y) {
      // The open waiting period is tested before the half-year rule, so leaving in May after three
      // months is reported as an exit before the Wartezeit. An exit after 30 June with the waiting
      // period met keeps the full year's claim.
      if (c_.waitingEnd > c_.end) return "zwoelftelung-austritt-vor-wartezeit";
      if (c_.end <= mkDate(y, 6, 30)) return "zwoelftelung-austritt-erste-jahreshaelfte";
      return "voller-jahresanspruch";
    }
    if (c_.waitingEnd > dec31(y)) return "zwoelftelung-wartezeit-offen";
    return "voller-jahresanspruch";
  }

  Error readPriorEmployer() {
    for (const PriorEmployerLeave& p : c_.employment->PriorEmployerLeave) {
      auto d = parseDate(p.LeaveYearStartsOn);
      if (!d || !p.Days.Stated() || sgn(p.Days.Rat()) < 0) return ErrDEPriorEmployer;
      // Only the calendar year of the date is used, and several entries for one year add up. A
      // year beyond the last one built is refused.
      deYear* y = c_.yearFor(yearOf(*d));
      if (!y) return ErrDEPriorEmployer;
      y->priorEmployer += p.Days.Rat();
    }
    return Error();
  }

  // Turns one year into days: contract segments give a full-year rate, twelfths and reductions
  // scale it, then extra leave is added and previous leave deducted.
  void measure(deYear& y) {
    const Employment& e = *c_.employment;
    y.base = statutoryBase(e, y.year);
    if (e.Agreement && e.Agreement->BaseDays && e.Agreement->BaseDays->Stated()) {
      // The agreement can raise the base but never lower it below the statutory figure.
      y.base = ratMax(y.base, e.Agreement->BaseDays->Rat());
    }

    mpq_class fractions(0);
    for (const deContract& k : c_.contracts) {
      auto ov = overlapOf(k.start, k.end, y.start, y.end);
      if (!ov) continue;
      deSegment s;
      s.index = k.index;
      s.start = ov->start;
      s.end = ov->end;
      s.fraction = monthFraction(ov->start, ov->end);
      if (auto dpw = k.daysPerWeek()) {
        // Converts the six-day base to the contract's rhythm: 24 days at 5 workdays a week is 20
        // for a full year, and 10 for a fraction of one half.
        s.accrued = y.base * *dpw / kSix * s.fraction;
      } else {
        // No fraction is applied here, because the count already covers only the days inside this
        // segment: 24 times 260 recorded days over 312 gives 20.
        s.accrued = y.base * k.recordedCount(ov->start, ov->end) / mpq_class(312);
      }
      y.accrued += s.accrued;
      fractions += s.fraction;
      y.segments.push_back(std::move(s));
    }
    // Scales the accrued days back to a full year, weighted by time. Half a year at 5 days and
    // half at 3 accrue 10 plus 6, a rate of 16; a single half year at 5 days accrues 10 but still
    // has a rate of 20.
    y.rate = ratQuo(y.accrued, fractions);

    std::vector<std::pair<Date, Date>> reducing;
    for (const deAbsence& a : c_.absences) {
      if (isReducing(c_, a)) reducing.emplace_back(a.start, a.end);
    }
    y.kuerzung = monthsCovered(y.year, reducing);

    const bool full = y.basis == "voller-jahresanspruch";
    // A full claim starts from 12 twelfths even if the employment did not last all year. Otherwise
    // only full months count: a rate of 20 with 7 full months and 1 month of Kürzung gives 20
    // times 6/12, or 10 days.
    int64_t months = full ? 12 : y.fullMonths;
    y.unrounded = y.rate * std::max<int64_t>(0, months - y.kuerzung) / mpq_class(12);
    // Only the twelfths case is rounded, and before the extra leave is added, since zusatzurlaub
    // does its own rounding.
    mpq_class basic = (full || !roundsTwelfths(e)) ? y.unrounded : deRoundHalfUp(y.unrounded);

    y.zusatz = zusatzurlaub(y);
    // Leave already granted by an earlier employer may exceed the claim; the result then stops at
    // zero.
    y.entitled = ratFloorZero(basic + y.zusatz - y.priorEmployer);
  }

  mpq_class zusatzurlaub(const deYear& y) const {
    std::vector<std::pair<Date, Date>> spans;
    for (const Period& p : c_.severelyDisabled) spans.emplace_back(*parseDate(p.StartsOn), *parseDate(p.EndsOn));
    int64_t months = monthsCovered(y.year, spans);
    if (months == 0) return mpq_class(0);
    // Dividing by the base undoes it and leaves the average workdays per week, so a rate of 20 on
    // base 24 gives 5 days. measure must have set rate and base first; the base is at least 24, so
    // it cannot be zero.
    mpq_class d = ratQuo(y.rate * kSix, y.base);
    const Employment& e = *c_.employment;
    if (e.Agreement && e.Agreement->ZusatzurlaubDays && e.Agreement->ZusatzurlaubDays->Stated()) {
      d = ratMax(d, e.Agreement->ZusatzurlaubDays->Rat());
    }
    // A full year is returned unrounded. Part of a year is scaled first: 5 days for 7 months is 2
    // 11/12, rounded up to 3.
    if (months == 12) return d;
    return deRoundHalfUp(d * months / mpq_class(12));
  }

  deCalc& c_;
};

}  // namespace

}  // namespace de

// The working record holds pointers into employment and is dropped on return; the result is built
// from formatted dates and amounts. EndsOn stays empty while the last contract is open.
Result<DEEntitlement> EntitlementDE(const Employment& employment) {
  de::deCalc c;
  DAZE_RETURN_IF_ERROR(c.load(employment));
  DAZE_RETURN_IF_ERROR(de::Entitlement(c).run());

  DEEntitlement out;
  out.StartsOn = stampDate(c.start);
  if (c.ended) out.EndsOn = stampDate(c.end);
  out.WaitingPeriodEndsOn = stampDate(c.waitingEnd);
  for (const de::deYear& y : c.years) {
    DEEntitledYear r;
    r.StartsOn = stampDate(y.start);
    r.EndsOn = stampDate(y.end);
    r.Basis = y.basis;
    r.FullMonths = y.fullMonths;
    r.KuerzungTwelfths = y.kuerzung;
    r.Base = de::dayAmount(y.base);
    r.Zusatzurlaub = de::dayAmount(y.zusatz);
    r.Unrounded = de::dayAmount(y.unrounded);
    r.Entitled = de::dayAmount(y.entitled);
    r.Accrued = de::dayAmount(y.accrued);
    r.Segments = de::segmentResults(y.segments);
    out.Years.push_back(std::move(r));
  }
  return out;
}

}  // namespace daze::vacation

// Austria: leave years and entitlement.
#include <algorithm>
#include <set>

#include "domains/leave/vacation/at.h"
#include "domains/leave/vacation/at_internal.h"

namespace daze::vacation {

// Turns an employment record into leave years whose entitlement is worked out as exact fractions
// of weeks. atCalc::accrue reads contracts, exit, calendar switch, prior service and absences in
// that order, lays out the years from the anchor date, then adds the night-work supplement and
// finally measures each year. Each stage reads members set by the ones before it, so the calls
// cannot be reordered. entitlement() then only converts the finished years into result units. The
// free helpers and readEmployment also serve the resolution, which keeps both calculations on the
// same contracts, spans and horizon.
const Error ErrATContracts =
    Error::New("vacation: at contracts must be a non-empty ordered non-overlapping range of valid dates");
const Error ErrATAsOf = Error::New("vacation: at asOf is missing, malformed or before the first contract");
const Error ErrATExit = Error::New("vacation: at exit needs a known kind and the last contract ending on the exit date");
const Error ErrATSwitch = Error::New("vacation: at a calendar year switch needs a valid date and an agreement basis");
const Error ErrATPriorService = Error::New(
    "vacation: at prior service items need a known kind, positive months, a known termination cause where stated and "
    "a closed period covering exactly those months where dated");
const Error ErrATHoliday = Error::New("vacation: at a public holiday date is not in 2006-01-02 form");

// Rejects an empty list, so later code may call front() and back() unchecked. The loop index
// becomes the contract's index, which segments report, and the first contract that fails ends the
// whole read.
Result<std::vector<atContract>> atContractsOf(const Employment& e) {
  if (e.Contracts.empty() || !Ordered(e.Contracts)) return ErrATContracts;
  std::vector<atContract> out;
  out.reserve(e.Contracts.size());
  for (size_t i = 0; i < e.Contracts.size(); ++i) {
    auto c = newATContract(static_cast<int64_t>(i), e.Contracts[i]);
    if (!c) return c.error();
    out.push_back(std::move(*c));
  }
  return out;
}

Result<Date> atAsOfOf(const std::vector<atContract>& cs, const Employment& e) {
  auto d = parseDate(e.AsOf);
  if (!d || *d < cs.front().start) return ErrATAsOf;
  return *d;
}

// The latest contract started by asOf, even if it has already ended, so a day in a gap belongs to
// the contract before it. The reference points into cs, which must outlive it and not reallocate.
const atContract& atCurrentOf(const std::vector<atContract>& cs, Date asOf) {
  const atContract* cur = &cs.front();
  for (const atContract& c : cs) {
    if (c.start <= asOf) cur = &c;
  }
  return *cur;
}

// An empty optional means no exit and is a success. A stated exit must fall exactly on the end of
// a closed last contract; an open one is an error.
Result<std::optional<Date>> atExitOf(const std::vector<atContract>& cs, const Employment& e) {
  if (!e.Exit) return std::optional<Date>();
  auto d = parseDate(e.Exit->On);
  const atContract& last = cs.back();
  if (!d || !ValidExitKind("at", e.Exit->Kind) || last.open || last.end != *d) return ErrATExit;
  return std::optional<Date>(*d);
}

// Open absences and open contracts are cut here. A closed last contract ending after asOf extends
// the horizon to its end, so planned absences up to then count; otherwise it stops at asOf.
Date atHorizonOf(const std::vector<atContract>& cs, Date asOf) {
  const atContract& last = cs.back();
  return !last.open && last.end > asOf ? last.end : asOf;
}

Result<atAbsences> atAbsencesOf(const std::vector<atContract>& cs, Date asOf, const Employment& e) {
  if (sameReasonOverlap(e.Absences)) return ErrAbsenceDates;
  Date horizon = atHorizonOf(cs, asOf);
  atAbsences out;
  std::vector<dateSpan> karenz;
  for (const Absence& a : e.Absences) {
    if (Error err = checkAbsence("at", a)) return err;
    // The unchecked dereferences here rest on checkAbsence having passed just above.
    Date s = *parseDate(a.StartsOn);
    Date en = a.Open() ? horizon : *parseDate(a.EndsOn);
    if (en < cs.front().start) return ErrAbsenceDates;
    if (cs.back().open && s > asOf) return ErrAbsenceDates;
    bool karenzReason = a.Reason == "parental-leave";
    bool incapacity = (a.Reason == "illness" || a.Reason == "accident") && a.HasEvidence() && !a.SelfInflicted &&
                      !a.ConflictingWorkCausal;
    // Other absences are still validated above but have no effect on leave, so they produce no
    // span.
    if (!karenzReason && !incapacity) continue;
    for (const atContract& c : cs) {
      Date cend = c.open ? horizon : c.end;
      auto piece = overlapOf(s, en, c.start, cend);
      if (!piece) continue;
      if (karenzReason) {
        karenz.push_back(*piece);
      } else if (spanDays(piece->start, piece->end) >= 4) {
        out.incapacity.push_back(*piece);
      }
    }
  }
  // atKarenzDaysIn adds the spans up one by one, so a day held by two of them would be counted
  // twice.
  out.karenz = unionSpans(std::move(karenz));
  return out;
}

// Contracts must reach their member before current_ is set, because current_ points into that
// vector. For the same reason a copied object would still point at the source's contracts. An exit
// before asOf pulls the horizon back; a later exit leaves it at asOf.
Error atEmploymentBasics::readEmployment(const Employment& e) {
  auto cs = atContractsOf(e);
  if (!cs) return cs.error();
  contracts_ = std::move(*cs);
  start_ = contracts_.front().start;
  auto asOf = atAsOfOf(contracts_, e);
  if (!asOf) return asOf.error();
  asOf_ = horizon_ = *asOf;
  current_ = &atCurrentOf(contracts_, asOf_);
  auto exit = atExitOf(contracts_, e);
  if (!exit) return exit.error();
  if (*exit) {
    hasExit_ = true;
    exit_ = **exit;
    if (exit_ < horizon_) horizon_ = exit_;
  }
  return Error();
}

Result<std::set<Date>> atHolidaysOf(const Employment& e) {
  std::set<Date> out;
  for (const std::string& h : e.Holidays) {
    auto d = parseDate(h);
    if (!d) return ErrATHoliday;
    out.insert(*d);
  }
  return out;
}

// Expects spans that do not overlap each other, as atAbsencesOf delivers them.
int64_t atKarenzDaysIn(const std::vector<dateSpan>& spans, Date from, Date to) {
  int64_t n = 0;
  for (const dateSpan& s : spans) {
    if (auto o = overlapOf(s.start, s.end, from, to)) n += spanDays(o->start, o->end);
  }
  return n;
}

// Leave lapses two years after its year ends: a year ending 31 December 2023 lapses on 31 December
// 2025. A Karenz span that begins by then pushes the date on by its days after the year end. The
// test uses the date as already extended, so one span can bring the next into reach.
Date atExpiry(const std::vector<dateSpan>& karenz, Date yearEnd) {
  Date f = nextDay(yearEnd);
  Date lapse = prevDay(addYears(f, 2));
  for (const dateSpan& s : karenz) {
    if (s.end >= f && s.start <= lapse) lapse = addDays(lapse, spanDays(std::max(s.start, f), s.end));
  }
  return lapse;
}

// The best of the statutory weeks, the contract's agreed weeks and the agreement's days counts; 30
// days at 5 days a week compare as 6 weeks. The supplement is added after the comparison, so a
// better agreement does not swallow it. Agreed days are passed over when the contract has no
// positive days per week.
mpq_class atContractMeasure(const mpq_class& statutory, const mpq_class& zusatz,
                            const std::optional<Agreement>& agreement, const atContract& c) {
  mpq_class m = statutory;
  if (c.AgreedWeeks && c.AgreedWeeks->Stated()) m = ratMax(m, c.AgreedWeeks->Rat());
  if (agreement && agreement->BaseDays && agreement->BaseDays->Stated()) {
    const OptRat& dpw = c.daysPerWeek();
    if (dpw && sgn(*dpw) > 0) m = ratMax(m, agreement->BaseDays->Rat() / *dpw);
  }
  return m + zusatz;
}

Result<atPriorCredit> atPriorServiceOf(const Employment& e, Date start) {
  struct dated {
    const PriorService* item;
    int64_t from, until;  // month numbers; from = -1 when undated
  };
  std::vector<dated> items;
  for (const PriorService& p : e.PriorService) {
    if (!ValidPriorServiceKind("at", p.Kind) || p.Months < 1 || p.Months > 1200 || p.InterruptionMonths < 0 ||
        p.InterruptionMonths > 1200 || (!p.EndedBy.empty() && !ValidPriorTerminationCause("at", p.EndedBy))) {
      return ErrATPriorService;
    }
    dated d{&p, -1, -1};
    if (!p.StartsOn.empty() || !p.EndsOn.empty()) {
      if (!p.Valid() || p.Open()) return ErrATPriorService;
      Date s = *parseDate(p.StartsOn);
      // A dated item must end exactly where its stated months end, so the month range built below
      // always has p.Months entries.
      if (periodEnd(s, p.Months) != *parseDate(p.EndsOn)) return ErrATPriorService;
      d.from = monthIndex(s);
      // The range is half open: from is counted, until is not.
      d.until = d.from + p.Months;
    }
    items.push_back(d);
  }

  std::set<int64_t> seen;
  int64_t same = 0, other = 0, self = 0, school = 0, studium = 0;
  bool anchorSet = false;
  atPriorCredit out;
  out.anchor = start;
  for (const dated& d : items) {
    const PriorService& p = *d.item;
    int64_t counted = p.Months;
    if (d.from >= 0) {
      counted = 0;
      // Months are shared across all dated items through seen, so overlapping periods count once,
      // for the item listed first. Two 12-month items overlapping by 3 months give 12 and 9.
      // Undated items keep their stated months.
      for (int64_t m = d.from; m < d.until; ++m) counted += seen.insert(m).second;
    }
    const std::string& k = p.Kind;
    if (k == "studium") {
      if (p.Completed) studium += counted;
    } else if (k == "schulzeit") {
      school += counted;
    } else if (k == "selber-arbeitgeber") {
      // Service with the same employer joins on without a cap if the break was at most 3 months
      // and the ending was none of these three. Otherwise it is treated like service elsewhere,
      // with the same 6-month minimum.
      bool combined = p.InterruptionMonths <= 3 && p.EndedBy != "kuendigung-arbeitnehmer" &&
                      p.EndedBy != "verschuldete-entlassung" && p.EndedBy != "unbegruendeter-vorzeitiger-austritt";
      if (combined) {
        same += counted;
        // Only the first joined item with a break moves the anchor, back by break and service
        // together: a start on 1 July 2024 with 2 months' break and 10 months' service gives 1
        // July 2023.
        if (!anchorSet && p.InterruptionMonths >= 1) {
          out.anchor = subMonths(start, p.InterruptionMonths + p.Months);
          anchorSet = true;
        }
      } else if (!p.Foreign && p.Months >= 6) {
        other += counted;
      }
    } else if (k == "selbstaendige-taetigkeit") {
      if (!p.Foreign) self += counted;
    } else if (k == "anderes-dienstverhaeltnis") {
      if (!p.Foreign && p.Months >= 6) other += counted;
    } else if (k == "nachtschwerarbeit-selber-arbeitgeber") {
      // Whole years only: 23 months give 1.
      out.nightYearsSame += counted / 12;
    } else if (k == "nachtschwerarbeit-anderes-arbeitsverhaeltnis") {
      out.nightYearsOther += std::min<int64_t>(counted / 12, 5);
    }
  }
  // Service elsewhere and self-employment share a cap of 60 months, schooling has 48, and all of
  // these together 84. With 60 and 48, schooling shrinks to 24. Completed studies have their own
  // 60 on top, and joined same-employer months stay uncapped.
  int64_t a = std::min<int64_t>(other + self, 60);
  int64_t c = std::min<int64_t>(school, 48);
  if (a + c > 84) c = std::max<int64_t>(84 - a, 0);
  out.priorMonths = same + a + c + std::min<int64_t>(studium, 60);
  return out;
}

namespace {

// The state of one entitlement calculation.
class atCalc : atEmploymentBasics {
 public:
  explicit atCalc(const Employment& e) : e_(e) {}

  Error accrue();
  ATEntitlement entitlement() const;

 private:
  Error readSwitch();
  Error readPriorService();
  void buildYears();
  int64_t nights(const atYear& y) const;
  void zusatzurlaub();
  mpq_class statutory(const atYear& y) const;
  mpq_class contractMeasure(const atYear& y, const atContract& c) const;
  void measure();
  mpq_class unvestedAccrued(const atYear& y, const mpq_class& m) const;
  mpq_class shortened(const atYear& y, const mpq_class& m) const;
  mpq_class umstellungMeasure(const atYear& y) const;

  // Held by reference, so the Employment must outlive the calculation.
  const Employment& e_;
  bool hasSwitch_ = false;
  Date switchOn_{};
  Date anchor_{};
  // Last day of the six months counted from anchor_, not from start_.
  Date waitingEnds_{};
  int64_t priorMonths_ = 0;
  // First day with six weeks of leave; sixthWeekYear_ is the first calendar year that gets them.
  Date sixthWeekFrom_{};
  int64_t sixthWeekYear_ = 0;
  int64_t nightYearsSame_ = 0, nightYearsOther_ = 0;
  std::vector<atYear> years_;
  std::vector<dateSpan> karenz_;
};

// readPriorService looks at hasSwitch_, so readSwitch runs first. Any error stops before years are
// built.
Error atCalc::accrue() {
  if (Error err = readEmployment(e_)) return err;
  if (Error err = readSwitch()) return err;
  if (Error err = readPriorService()) return err;
  auto abs = atAbsencesOf(contracts_, asOf_, e_);
  if (!abs) return abs.error();
  karenz_ = std::move(abs->karenz);
  buildYears();
  zusatzurlaub();
  measure();
  return Error();
}

Error atCalc::readSwitch() {
  if (!e_.CalendarSwitch) return Error();
  auto on = parseDate(e_.CalendarSwitch->On);
  if (!on || !ValidSwitchBasis("at", e_.CalendarSwitch->Basis)) return ErrATSwitch;
  hasSwitch_ = true;
  switchOn_ = *on;
  return Error();
}

Error atCalc::readPriorService() {
  auto credit = atPriorServiceOf(e_, start_);
  if (!credit) return credit.error();
  anchor_ = credit->anchor;
  priorMonths_ = credit->priorMonths;
  nightYearsSame_ = credit->nightYearsSame;
  nightYearsOther_ = credit->nightYearsOther;
  waitingEnds_ = periodEnd(anchor_, 6);
  // Six weeks need 300 months, less the credited prior months. A start on 1 January 2020 with 60
  // prior months gives 1 January 2040. The clamp covers prior service beyond 300 months.
  sixthWeekFrom_ = nextDay(periodEnd(start_, std::max<int64_t>(300 - priorMonths_, 0)));
  sixthWeekYear_ = yearOf(sixthWeekFrom_);
  // Where agreed, the sixth week waits for the next calendar year if less than half of the year
  // beginning on that day lies before 31 December. From 1 September about 122 of 365 days remain,
  // so it moves on; from 1 March it stays.
  if (hasSwitch_ && e_.CalendarSwitch->HigherMeasureInMajorityYear &&
      2 * spanDays(sixthWeekFrom_, yearEndDec(sixthWeekFrom_)) < spanDays(sixthWeekFrom_, yearEndOf(sixthWeekFrom_))) {
    ++sixthWeekYear_;
  }
  return Error();
}

// Builds consecutive years from the anchor until one ends on or after the exit or horizon. With a
// switch, the work year running on the switch date becomes a transition to 31 December: anchor 1
// July 2020 and switch 1 January 2024 give 1 July 2023 to 31 December 2024, then calendar years.
void atCalc::buildYears() {
  Date limit = hasExit_ ? exit_ : atHorizonOf(contracts_, asOf_);
  Date switchStart{}, switchEnd{};
  if (hasSwitch_) {
    switchStart = anchor_;
    for (int64_t k = 1;; ++k) {
      Date d = addYears(anchor_, k);
      if (d > switchOn_) break;
      switchStart = d;
    }
    if (switchStart < start_) switchStart = start_;
    switchEnd = yearEndDec(switchOn_);
  }
  Date ys = anchor_;
  int64_t n = 0;
  bool firstGenerated = true;
  for (;;) {
    atYear y;
    y.start = ys;
    y.kind = kArbeitsjahr;
    // Counted from the anchor each time rather than from the previous year, so a 29 February
    // anchor does not drift. For a transition year only end is replaced below; aj keeps the last
    // day of the ordinary work year.
    y.end = y.aj = prevDay(addYears(anchor_, n + 1));
    if (hasSwitch_) {
      if (switchStart <= ys && ys < switchEnd) {
        y.kind = kUmstellungszeitraum;
        y.end = switchEnd;
      } else if (ys > switchEnd) {
        y.kind = kKalenderjahr;
        y.end = y.aj = yearEndDec(ys);
      }
    }
    // The flag goes to the first year generated, even if it ended before employment began and is
    // dropped. With an anchor a year before the start, no stored year is first, so all of them are
    // vested.
    y.first = firstGenerated;
    firstGenerated = false;
    // end and kind are read before the push because the push moves y away.
    Date end = y.end;
    bool work = y.kind == kArbeitsjahr;
    if (end >= start_) years_.push_back(std::move(y));
    if (end >= limit) break;
    if (work) {
      ys = addYears(anchor_, n + 1);
      ++n;
    } else {
      ys = nextDay(end);
    }
  }
}

// A record counts only if its date equals the leave year's start exactly; without one the year has
// 0 nights.
int64_t atCalc::nights(const atYear& y) const {
  std::string start = stampDate(y.start);
  for (const NightHeavyWork& n : e_.NightHeavyWork) {
    if (n.LeaveYearStartsOn == start) return n.Nights;
  }
  return 0;
}

void atCalc::zusatzurlaub() {
  int64_t qualified = 0;
  int64_t prevNights = 0;
  for (size_t i = 0; i < years_.size(); ++i) {
    atYear& y = years_[i];
    int64_t n = nights(y);
    // 50 nights qualify alone, 40 only together with the previous year: 45 after 55 does, 45 after
    // 50 does not. prevNights is therefore updated for years that fail as well.
    bool q = n >= 50 || (n >= 40 && i > 0 && n + prevNights >= 100);
    prevNights = n;
    y.zusatz = 0;
    if (!q) continue;
    int64_t counted = nightYearsSame_ + nightYearsOther_ + qualified;
    // Counts qualifying years before this one: fewer than 5 give 2/6 of a week, fewer than 15 give
    // 4/6, from then on a full week.
    y.zusatz = newRat(counted < 5 ? 2 : counted < 15 ? 4 : 6, 6);
    ++qualified;
  }
}

// Work and transition years get six weeks once the threshold falls on or before their last day,
// even late in the year. Calendar years go by sixthWeekYear_, which may have been moved on.
mpq_class atCalc::statutory(const atYear& y) const {
  if (y.kind == kKalenderjahr) return mpq_class(yearOf(y.start) >= sixthWeekYear_ ? 6 : 5);
  return mpq_class(sixthWeekFrom_ <= y.end ? 6 : 5);
}

mpq_class atCalc::contractMeasure(const atYear& y, const atContract& c) const {
  return atContractMeasure(statutory(y), y.zusatz, e_.Agreement, c);
}

// Reduces the measure by the share of Karenz days and rounds up to a sixth of a week; without
// Karenz it stays unrounded. Five weeks with 100 of 365 days lost give 30 * 265 / 365 = 21.8, so
// 22 sixths. In the exit year only days served up to the exit count, so the result is already cut
// to the exit.
mpq_class atCalc::shortened(const atYear& y, const mpq_class& m) const {
  if (y.karenzDays == 0) return m;
  int64_t c = spanDays(y.start, y.end);
  int64_t d = c - y.karenzDays;
  if (hasExit_ && y.end >= exit_) {
    Date from = std::max(y.start, start_);
    d = spanDays(from, exit_) - atKarenzDaysIn(karenz_, from, exit_);
  }
  return ratCeil(m * 6 * d / c) / 6;
}

// Share of the work year elapsed at the horizon: 5 weeks after 73 of 365 days give 1. With Karenz
// it starts from the unshortened m, because lastMeasure already contains the reduction and would
// apply it twice.
mpq_class atCalc::unvestedAccrued(const atYear& y, const mpq_class& m) const {
  Date g = std::min(horizon_, y.end);
  int64_t l = spanDays(y.start, g);
  int64_t d = spanDays(y.start, y.aj);
  if (y.karenzDays == 0 || y.kind == kUmstellungszeitraum) return ratQuo(y.lastMeasure * l, mpq_class(d));
  return ratCeil(ratQuo(m * 6 * (l - atKarenzDaysIn(karenz_, y.start, g)), mpq_class(d))) / 6;
}

mpq_class atCalc::umstellungMeasure(const atYear& y) const {
  const mpq_class& b = y.lastMeasure;
  int64_t Y = yearOf(switchOn_);
  // In the first year of employment the transition gets double the measure, or, where agreed and
  // the waiting period still runs, a twelfth for each month through December: 5 weeks from April
  // give 5 * 9 / 12 = 3.75.
  if (switchOn_ < addYears(start_, 1)) {
    if (e_.CalendarSwitch->TwelfthsForNewcomers && waitingEnds_ > switchOn_) {
      int64_t months = Y * 12 + 11 - monthIndex(y.start) + 1;
      return b * months / 12;
    }
    return 2 * b;
  }
  // Later switches add the share of the work year lying before the switch year. A year from 1 July
  // 2023 switched in 2024 adds 184 of 366 days, so 5 weeks become about 7.5.
  int64_t added = spanDays(y.start, dec31(Y - 1));
  return b + ratQuo(b * added, mpq_class(spanDays(y.start, y.aj)));
}

void atCalc::measure() {
  struct piece {
    const atContract* ct;
    Date from, to;
    int64_t days;
    mpq_class value;
  };
  for (atYear& y : years_) {
    y.karenzDays = atKarenzDaysIn(karenz_, y.start, y.end);
    int64_t a = spanDays(y.start, y.end);
    bool umst = y.kind == kUmstellungszeitraum;
    std::vector<piece> pieces;
    int64_t s = 0;
    const atContract* last = nullptr;
    for (const atContract& c : contracts_) {
      auto o = overlapOf(y.start, y.end, c.start, c.end);
      if (!o) continue;
      mpq_class v = contractMeasure(y, c);
      if (!umst) v = shortened(y, v);
      int64_t days = spanDays(o->start, o->end);
      s += days;
      pieces.push_back({&c, o->start, o->end, days, std::move(v)});
      last = &c;
    }
    // A year that touches no contract is measured by the current one.
    if (last == nullptr) last = current_;
    mpq_class m = contractMeasure(y, *last);
    y.lastMeasure = umst ? m : shortened(y, m);
    y.base = statutory(y);

    mpq_class sum;
    for (const piece& p : pieces) {
      mpq_class share = s == 0 ? mpq_class(0) : mpq_class(p.value * p.days / s);
      SegmentResult seg;
      seg.StartsOn = stampDate(p.from);
      seg.EndsOn = stampDate(p.to);
      seg.Contract = p.ct->index;
      // The fraction is taken of the whole year, the share above of covered days only. A contract
      // covering 100 of 365 days alone shows 100/365 but carries the full value.
      seg.Fraction = Fraction(newRat(p.days, a));
      seg.Entitlement = atAmountIn(p.ct, p.value);
      seg.Accrued = atAmountIn(p.ct, share);
      seg.Materialised = atMaterialisedIn(p.ct, share);
      y.segments.push_back(std::move(seg));
      sum += share;
    }
    // A transition year is shortened once, on its final measure; that is why its pieces and
    // lastMeasure were left unshortened above.
    y.measure = umst ? shortened(y, umstellungMeasure(y)) : y.lastMeasure;
    y.vested = !y.first || horizon_ > waitingEnds_;
    y.fullAccrued = y.kind == kArbeitsjahr ? sum : y.measure;
    y.accrued = y.vested ? y.fullAccrued : unvestedAccrued(y, m);
  }
}

// Year figures are expressed in the current contract's units, while segments keep the units of
// their own contract. FullAccrued and LastMeasure pass on as plain weeks, for the resolution to
// calculate with.
ATEntitlement atCalc::entitlement() const {
  ATEntitlement out;
  out.StartsOn = stampDate(start_);
  out.EndsOn = contracts_.back().open ? "" : stampDate(contracts_.back().end);
  out.WaitingPeriodEndsOn = stampDate(waitingEnds_);
  out.Years.reserve(years_.size());
  for (const atYear& y : years_) {
    ATEntitledYear r;
    r.StartsOn = stampDate(y.start);
    r.EndsOn = stampDate(y.end);
    r.Kind = y.kind;
    r.First = y.first;
    r.Vested = y.vested;
    r.Base = atAmountIn(current_, y.base);
    r.Zusatzurlaub = atAmountIn(current_, y.zusatz);
    r.Entitled = atAmountIn(current_, y.measure);
    r.Accrued = atAmountIn(current_, y.accrued);
    r.FullAccrued = Weeks(y.fullAccrued);
    r.LastMeasure = Weeks(y.lastMeasure);
    r.Segments = y.segments;
    out.Years.push_back(std::move(r));
  }
  return out;
}

}  // namespace

Result<ATEntitlement> EntitlementAT(const Employment& e) {
  atCalc calc(e);
  if (Error err = calc.accrue()) return err;
  return calc.entitlement();
}

}  // namespace daze::vacation

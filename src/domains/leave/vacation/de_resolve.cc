// German leave: charging taken days, carryover, lapse, conversion on a
// change of rhythm and the exit settlement.

#include <algorithm>

#include "domains/leave/vacation/de_calc.h"

namespace daze::vacation {

namespace de {

namespace {

// Turns the German entitlement and the leave taken into a statement of balances, lapses,
// conversions and exit pay. ResolveDE runs one Resolution, whose steps all work on the leave years
// held in the shared calc state: inputs are copied in, lapse dates are planned, taken days are
// charged, and what is left over is lapsed, converted and settled. The order matters, since
// charging a day looks at the planned lapse dates and the lapse looks at the charged days. The
// first failed check ends the run, and no statement is built.
bool overlaps(const deAbsence& a, Date s, Date e) { return !(a.end < s || a.start > e); }

class Resolution {
 public:
  // Notices and carryovers come before plan(), which picks the lapse stages from them. settle()
  // comes after expire(), which sets the balances and over-grants it sums.
  Error run(const DEEntitlement& ent, const std::vector<Taken>& taken, const Employment& e) {
    DAZE_RETURN_IF_ERROR(load(ent, e));
    DAZE_RETURN_IF_ERROR(readNotices());
    DAZE_RETURN_IF_ERROR(readCarryovers());
    plan();
    DAZE_RETURN_IF_ERROR(consume(taken));
    DAZE_RETURN_IF_ERROR(checkCarryoverAmounts());
    expire();
    convert();
    settle();
    return Error();
  }

  Statement statement() const;

 private:
  Error load(const DEEntitlement& ent, const Employment& e) {
    DAZE_RETURN_IF_ERROR(c_.load(e));
    auto w = parseDate(ent.WaitingPeriodEndsOn);
    if (!w) return ErrDEDate;
    c_.waitingEnd = *w;
    // Refusing an empty list here lets chargeYear() fall back on the last year without a check of
    // its own.
    if (ent.Years.empty()) return ErrDENoYear;
    c_.years.clear();
    c_.years.reserve(ent.Years.size());
    for (const DEEntitledYear& in : ent.Years) {
      deYear y;
      auto s = parseDate(in.StartsOn), en = parseDate(in.EndsOn);
      if (!s || !en) return ErrDEDate;
      y.start = *s;
      y.end = *en;
      y.year = yearOf(y.start);
      y.basis = in.Basis;
      y.fullMonths = in.FullMonths;
      y.kuerzung = in.KuerzungTwelfths;
      y.base = ratOf(in.Base.Days.Opt());
      y.zusatz = ratOf(in.Zusatzurlaub.Days.Opt());
      y.unrounded = ratOf(in.Unrounded.Days.Opt());
      y.entitled = ratOf(in.Entitled.Days.Opt());
      y.accrued = ratOf(in.Accrued.Days.Opt());
      for (const SegmentResult& sr : in.Segments) {
        auto ss = parseDate(sr.StartsOn), se = parseDate(sr.EndsOn);
        if (!ss || !se) return ErrDEDate;
        y.segments.push_back({sr.Contract, *ss, *se, ratOf(sr.Fraction.Opt()), ratOf(sr.Accrued.Days.Opt())});
      }
      c_.years.push_back(std::move(y));
    }
    return Error();
  }

  // Ties each notice to the leave year it names, matched by calendar year. If several name the
  // same year, the last in the list counts, because it overwrites the fields.
  Error readNotices() {
    const auto& notices = c_.employment->Notices;
    for (size_t i = 0; i < notices.size(); ++i) {
      const Notice& n = notices[i];
      auto on = parseDate(n.On), ly = parseDate(n.LeaveYearStartsOn);
      if (!on || !ly || *on < *ly) return ErrDENotice;
      bool days = n.BalanceStatedDays && n.BalanceStatedDays->Stated();
      bool weeks = n.BalanceStatedWeeks && n.BalanceStatedWeeks->Stated();
      if (!days && !weeks) return ErrDENotice;
      deYear* y = c_.yearFor(yearOf(*ly));
      // The notice day is held against the start from the entitlement too, not just the start the
      // notice itself states.
      if (!y || *on < y->start) return ErrDENotice;
      mpq_class stated;
      if (days) {
        stated = n.BalanceStatedDays->Rat();
      } else {
        // Weeks count in the days per week of the contract in force on the
        // notice day; without a week pattern the notice states no days.
        auto dpw = contractOn(*on).daysPerWeek();
        if (!dpw) return ErrDENotice;
        // Two weeks under a five-day pattern become 10 days, the unit timely() counts in.
        stated = n.BalanceStatedWeeks->Rat() * *dpw;
      }
      y->hasNotice = true;
      y->noticeIndex = static_cast<int64_t>(i);
      y->noticeOn = *on;
      y->noticeStated = std::move(stated);
    }
    return Error();
  }

  // The contract that contains the day, else the last one.
  const deContract& contractOn(Date d) const {
    for (const deContract& k : c_.contracts) {
      if (k.contains(d)) return k;
    }
    return c_.contracts.back();
  }

  // Stated amounts for the same year add up. An entry without an amount only marks the year as
  // carried; if none states one, plan() gives the whole rest the later deadline.
  Error readCarryovers() {
    for (const Carryover& co : c_.employment->Carryovers) {
      if (!ValidCarryoverReason("de", co.Reason)) return ErrDECarryover;
      auto ly = parseDate(co.LeaveYearStartsOn);
      if (!ly) return ErrDECarryover;
      deYear* y = c_.yearFor(yearOf(*ly));
      if (!y) return ErrDECarryover;
      if (co.Amount.Days.Stated() && sgn(co.Amount.Days.Rat()) < 0) return ErrDECarryover;
      const bool request = co.Reason == "verlangen-des-arbeitnehmers";
      // Carryover at the employee's request is accepted only for a year whose entitlement was cut
      // to twelfths with the waiting period still open.
      if (request && y->basis != "zwoelftelung-wartezeit-offen") return ErrDECarryover;
      y->carried = true;
      if (request) y->onDemand = true;
      if (co.Amount.Days.Stated()) {
        y->carriedAmount += co.Amount.Days.Rat();
        y->carriedStated = true;
      }
    }
    return Error();
  }

  // Last day for carried leave of year y: 31 March of the next year unless an agreement moves it.
  // A later agreed day counts on any basis, an earlier one only under the two bases tested below.
  // So 06-30 is always taken, while 02-28 on another basis still gives 31 March.
  Date carryoverDeadline(int64_t y) const {
    Date deadline = mkDate(y + 1, 3, 31);
    const auto& ag = c_.employment->Agreement;
    if (!ag || ag->CarryoverUntil.empty()) return deadline;
    // The year 2000 is a leap year, so an agreed 02-29 parses.
    Date md = *parseDate("2000-" + ag->CarryoverUntil);
    std::chrono::year_month_day ymd(md);
    int64_t month = static_cast<unsigned>(ymd.month());
    // Day 0 of the following month is the last day of the agreed month. The minimum keeps 02-29 on
    // 28 February in a common year instead of letting it run into March.
    Date candidate = std::min(mkDate(y + 1, month, static_cast<unsigned>(ymd.day())), mkDate(y + 1, month + 1, 0));
    if (ag->Basis == "tarifvertrag" || ag->Basis == "bezugnahme" || candidate > deadline) return candidate;
    return deadline;
  }

  // Gives each year its lapse stages and decides whether it can lapse at all. The branches go by
  // priority: incapacity at the year's end, parental leave, pregnancy or a request, other
  // carryover, then none. Each branch adds at least one stage, which later calls to stages.back()
  // rely on.
  void plan() {
    const auto& ag = c_.employment->Agreement;
    for (deYear& y : c_.years) {
      const Date dec = dec31(y.year);
      const deAbsence* incapacity = nullptr;
      std::optional<Date> parentalEnd;
      bool pregnancy = false;
      for (const deAbsence& a : c_.absences) {
        // The illness must cover the last day of the leave year; one that ended earlier does not
        // extend the deadline.
        if (!incapacity && (a.reason == "illness" || a.reason == "accident") && a.start <= y.end && a.end >= y.end) {
          incapacity = &a;
        }
        if (a.reason == "parental-leave" && overlaps(a, y.start, y.end) && (!parentalEnd || a.end > *parentalEnd)) {
          parentalEnd = a.end;
        }
        if (a.reason == "pregnancy" && overlaps(a, y.start, y.end)) pregnancy = true;
      }
      y.stages.clear();
      if (incapacity) {
        int64_t months = (ag && ag->IncapacityCarryoverMonths > 15) ? ag->IncapacityCarryoverMonths : 15;
        // With 15 months, year 2023 gives month 28, day 0, which is 31 March 2025. An agreement
        // can only lengthen this.
        y.stages.push_back({mkDate(y.year, 12 + months + 1, 0), "fuenfzehn-monats-frist"});
        y.wholeYearIncapacity = incapacity->start <= y.start;
      } else if (parentalEnd) {
        y.stages.push_back({dec31(yearOf(*parentalEnd) + 1), "uebertragsfrist"});
      } else if (pregnancy || y.onDemand) {
        y.stages.push_back({dec31(y.year + 1), "uebertragsfrist"});
      } else if (y.carried || (ag && ag->CarryoverWithoutReason)) {
        // Only a stated amount splits the rest: the uncarried part goes at year's end, the carried
        // part at the deadline. expire() pairs its shares with the stages in this order.
        if (y.carriedStated) y.stages.push_back({dec, "jahresende"});
        y.stages.push_back({carryoverDeadline(y.year), "uebertragsfrist"});
      } else {
        Date on = dec;
        // A notice given in a later year moves the lapse to the end of that later year.
        if (y.hasNotice && yearOf(y.noticeOn) > y.year) on = dec31(yearOf(y.noticeOn));
        y.stages.push_back({on, "jahresende"});
      }
      // Unless armed, a year keeps its balance past any stage. The stages must be set by now, as
      // timely() reads the last one.
      y.armed = y.wholeYearIncapacity || (y.hasNotice && timely(y));
      y.carryoverUntil = y.stages.back().on != dec ? stampDate(y.stages.back().on) : std::string();
    }
  }

  // Enough workdays remain after the notice to take the balance it states.
  bool timely(const deYear& y) const {
    const Date last = y.stages.back().on;
    int64_t count = 0;
    // Counting starts the day after the notice. A stated balance of 3 needs three workdays up to
    // and including the last day; a balance of 0 passes at once.
    for (Date d = nextDay(y.noticeOn); d <= last; d = nextDay(d)) {
      if (y.noticeStated <= count) return true;
      if (c_.workday(d)) ++count;
    }
    return y.noticeStated <= count;
  }

  // Picks the oldest year that still has leave and has not lapsed by day d, so old leave is used
  // up first. The early break needs the years in ascending order.
  deYear& chargeYear(Date d) {
    const int64_t dy = yearOf(d);
    for (deYear& y : c_.years) {
      if (y.year > dy) break;
      // An entitlement of 20.5 days still takes a 21st day here, as 20 is below 20.5.
      if (y.taken < y.entitled && (!y.armed || y.stages.back().on >= d)) return y;
    }
    // With no leave open, the day goes to its own calendar year and shows up there as an
    // over-grant.
    if (deYear* y = c_.yearFor(dy)) return *y;
    return c_.years.back();
  }

  Error consume(const std::vector<Taken>& taken) {
    std::vector<const Taken*> sorted;
    sorted.reserve(taken.size());
    for (const Taken& t : taken) sorted.push_back(&t);
    // ISO dates sort by time as plain text. Charging in date order matters, because each charge
    // changes which year the next day falls to.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Taken* a, const Taken* b) { return a->StartsOn < b->StartsOn; });
    for (const Taken* t : sorted) {
      if (!t->Valid() || t->longerThan(366)) return ErrDETaken;
      const Date s = *parseDate(t->StartsOn);
      const Date e = t->EndsOn.empty() ? s : *parseDate(t->EndsOn);
      int64_t sixDay = 0;
      for (Date d = s; d <= e; d = nextDay(d)) {
        if (c_.granted(d)) {
          chargeYear(d).taken += 1;
          takenDays_.push_back(d);
        } else if (s == e && !c_.workday(d)) {
          // A single-day entry on a non-workday is an error, while the same day inside a longer
          // span is just skipped.
          return ErrDETaken;
        }
        // Counts six days a week whatever the contract's pattern. Fourteen days in a row without a
        // holiday give 12 and set the flag; one holiday on a counted day leaves 11 and does not.
        if (weekdayIndex(d) != 6 && !c_.holiday(d) && c_.employed(d)) ++sixDay;
      }
      if (sixDay >= 12) {
        if (deYear* y = c_.yearFor(yearOf(s))) y->twoWeeks = true;
      }
    }
    applyParentalOverGrant();
    return Error();
  }

  // Deals with days taken beyond the entitlement. It must run before expire(), since it may lower
  // the entitlement of another year.
  void applyParentalOverGrant() {
    for (deYear& y : c_.years) {
      mpq_class excess = y.taken - y.entitled;
      if (sgn(excess) <= 0) continue;
      if (c_.parental) {
        if (c_.parental->overGrantReduced) {
          if (!c_.parental->end) continue;
          if (deYear* next = c_.yearFor(yearOf(*c_.parental->end) + 1)) {
            // With 22 days taken of 20, the year after the parental leave ends drops from 24 to 22
            // days, and never below zero.
            next->entitled = ratFloorZero(next->entitled - excess);
          }
        } else {
          y.notClawbackable = excess;
        }
      } else if (y.basis == "zwoelftelung-austritt-erste-jahreshaelfte") {
        y.notClawbackable = excess;
      }
    }
  }

  Error checkCarryoverAmounts() const {
    for (const deYear& y : c_.years) {
      // With 24 days entitled and 20 taken, a stated carryover of 4 passes and 5 fails.
      if (y.carriedStated && y.carriedAmount > ratFloorZero(y.entitled - y.taken)) return ErrDECarryover;
    }
    return Error();
  }

  // Splits what is left of each year into expired, still expirable and remaining days, as of the
  // statement's date.
  void expire() {
    for (deYear& y : c_.years) {
      mpq_class rest = ratFloorZero(y.entitled - y.taken);
      y.overGrant = ratFloorZero(y.taken - y.entitled);
      if (!y.armed) {
        y.balance = rest;
        continue;
      }
      std::vector<mpq_class> shares;
      if (y.stages.size() == 2) {
        mpq_class carried = std::min(y.carriedAmount, rest);
        // With 8 days left and 3 carried, 5 fall under the first stage and 3 under the second. In
        // January the 5 are gone and the balance is 3.
        shares = {rest - carried, carried};
      } else {
        shares = {rest};
      }
      for (size_t i = 0; i < shares.size(); ++i) {
        if (sgn(shares[i]) == 0) continue;
        const deStage& st = y.stages[i];
        // Leave can still be used on the deadline day itself; it lapses the day after. If both
        // shares lapse, the later stage is the one reported.
        if (c_.asOf > st.on) {
          y.expired += shares[i];
          y.expiresOn = stampDate(st.on);
          y.expiryBasis = st.basis;
          y.expiryNotice = y.noticeIndex;
        } else {
          y.expirable += shares[i];
        }
      }
      y.balance = ratFloorZero(rest - y.expired);
    }
  }

  // Reports the leave left at each change in days per week. It changes no balance.
  void convert() {
    for (size_t i = 1; i < c_.contracts.size(); ++i) {
      const deContract& a = c_.contracts[i - 1];
      const deContract& b = c_.contracts[i];
      auto before = a.daysPerWeek(), after = b.daysPerWeek();
      if (!before || !after || *before == *after) continue;
      const Date t = b.start;
      mpq_class earned(0);
      for (const deYear& y : c_.years) {
        if (y.end < t) {
          earned += y.entitled;
          continue;
        }
        for (const deSegment& s : y.segments) {
          // In a year that reaches the change or beyond, only segments finished before that day
          // count, with their accrued part.
          if (s.end < t) earned += s.accrued;
        }
      }
      int64_t takenBefore = std::count_if(takenDays_.begin(), takenDays_.end(), [&](Date d) { return d < t; });
      mpq_class remaining = ratFloorZero(earned - takenBefore);
      Conversion cv;
      cv.On = stampDate(t);
      cv.Before.Weeks = Weeks(ratQuo(remaining, *before));
      cv.Before.Days = Days(remaining);
      // The days stay and the weeks shift: 10 days are 2 weeks at five days a week and 2.5 weeks
      // at four.
      cv.After.Weeks = Weeks(ratQuo(remaining, *after));
      cv.After.Days = Days(remaining);
      cv.Basis = "tageserhalt";
      conversions_.push_back(std::move(cv));
    }
  }

  // The average weekly wage of the 13 weeks that end on the last day.
  std::optional<mpq_class> averageWeeklyWage() const {
    bool any = std::any_of(c_.contracts.begin(), c_.contracts.end(),
                           [](const deContract& k) { return k.in->WeeklyWageCents.has_value(); });
    if (!any) return std::nullopt;
    std::vector<int64_t> counted;  // oldest first
    for (int64_t k = 12; k >= 0; --k) {
      const Date ws = addDays(c_.end, -(7 * k + 6)), we = addDays(c_.end, -7 * k);
      const deContract* in = nullptr;
      for (const deContract& ct : c_.contracts) {
        if (ct.contains(ws)) {
          in = &ct;
          break;
        }
      }
      // A week takes the wage of the contract in force on its first day. Weeks without one drop
      // out of the average, as do those touched by zero-hours short-time work.
      if (!in || !in->in->WeeklyWageCents) continue;
      bool kurzarbeit = std::any_of(c_.absences.begin(), c_.absences.end(), [&](const deAbsence& a) {
        return a.reason == "kurzarbeit-null" && overlaps(a, ws, we);
      });
      if (!kurzarbeit) counted.push_back(*in->in->WeeklyWageCents);
    }
    if (counted.empty()) return std::nullopt;
    const int64_t w = counted.back();
    // Walks back to the latest wage change. After a raise the new wage counts in full: 60000 then
    // 65000 cents gives 65000. After a cut the mean of the counted weeks is used.
    for (size_t i = counted.size() - 1; i-- > 0;) {
      if (counted[i] == w) continue;
      if (counted[i] < w) return mpq_class(w);
      break;
    }
    mpq_class sum(0);
    for (int64_t v : counted) sum += v;
    mpq_class mean = sum / mpq_class(static_cast<int64_t>(counted.size()));
    return mean;
  }

  void settle() {
    if (!c_.ended) return;
    mpq_class total(0), clawback(0);
    for (const deYear& y : c_.years) {
      total += y.balance;
      // Over-granted days are reclaimed only for an exit before the waiting period ended.
      if (y.basis == "zwoelftelung-austritt-vor-wartezeit") clawback += y.overGrant;
    }
    Settlement s;
    s.On = stampDate(c_.end);
    s.Total = dayAmount(total);
    s.Clawback = dayAmount(clawback);
    auto wage = averageWeeklyWage();
    auto dpw = c_.contracts.back().daysPerWeek();
    // With 5 days left, 100000 cents a week and five days a week, the payout is 100000 cents.
    // Without a wage or a week pattern the amount stays unset.
    if (wage && dpw) s.Cents = Fraction(ratQuo(total * *wage, *dpw));
    settlement_ = std::move(s);
  }

  deCalc c_;
  std::vector<Date> takenDays_;
  std::vector<Conversion> conversions_;
  std::optional<Settlement> settlement_;
};

Statement Resolution::statement() const {
  Statement st;
  st.StartsOn = stampDate(c_.start);
  if (c_.ended) st.EndsOn = stampDate(c_.end);
  st.AsOf = c_.employment->AsOf;
  st.WaitingPeriodEndsOn = stampDate(c_.waitingEnd);
  // Vesting is judged once, as of the statement's date, and applies to every year listed.
  const bool vested = c_.waitingEnd <= c_.asOf;
  mpq_class balance(0);
  for (const deYear& y : c_.years) {
    LeaveYear ly;
    ly.StartsOn = stampDate(y.start);
    ly.EndsOn = stampDate(y.end);
    ly.Kind = "kalenderjahr";
    ly.Basis = y.basis;
    ly.FullMonths = y.fullMonths;
    ly.KuerzungTwelfths = y.kuerzung;
    ly.Base = dayAmount(y.base);
    ly.Zusatzurlaub = dayAmount(y.zusatz);
    ly.Unrounded = dayAmount(y.unrounded);
    ly.Entitled = dayAmount(y.entitled);
    ly.Accrued = dayAmount(y.accrued);
    ly.Segments = segmentResults(y.segments);
    ly.Vested = vested;
    ly.Taken = dayAmount(y.taken);
    ly.NotClawbackable = dayAmount(y.notClawbackable);
    ly.Balance = dayAmount(y.balance);
    ly.CarryoverUntil = y.carryoverUntil;
    ly.ExpiresOn = y.expiresOn;
    ly.ExpiryBasis = y.expiryBasis;
    ly.ExpiryNoticeIndex = y.expiryNotice;
    ly.Expirable = dayAmount(y.expirable);
    ly.Expired = dayAmount(y.expired);
    ly.TwoConsecutiveWeeksTaken = y.twoWeeks;
    balance += y.balance;
    st.Years.push_back(std::move(ly));
  }
  st.Conversions = conversions_;
  st.Balance = dayAmount(balance);
  st.Settlement = settlement_;
  return st;
}

}  // namespace

}  // namespace de

Result<Statement> ResolveDE(const DEEntitlement& entitlement, const std::vector<Taken>& taken,
                            const Employment& employment) {
  // A fresh Resolution per call matters, because charges, conversions and expired days add up in
  // its members.
  de::Resolution r;
  DAZE_RETURN_IF_ERROR(r.run(entitlement, taken, employment));
  return r.statement();
}

}  // namespace daze::vacation

// Swiss leave: consumption oldest year first, limitation, payouts and the
// exit settlement.

#include <algorithm>

#include "domains/leave/vacation/ch_calc.h"

namespace daze::vacation {

namespace ch {

namespace {

// The two measures serve different tests in consume: weeks is charged against the entitlement,
// covered decides whether the block makes two consecutive weeks. Under a contract without a
// pattern both hold the stated weeks.
struct chTakenBlock : chSpan {
  mpq_class weeks;    // holidays not counted
  mpq_class covered;  // holidays counted
};

// The in pointer refers into the caller's entitlement, so that object has to outlive this record;
// statement() still reads through it at the end.
struct chResolvedYear {
  const CHEntitledYear* in = nullptr;
  Date start{}, end{};
  mpq_class entitled, taken, unabsorbed, expired, balance;
  std::string expiresOn;
  bool twoWeeks = false;
  Amount exitPart;
};

// Whole months and remaining days from `from` up to the day before `to`.
std::pair<int64_t, int64_t> monthsAndDays(Date from, Date to) {
  int64_t n = 0;
  while (addMonths(from, n + 1) <= to) ++n;
  return {n, spanDays(addMonths(from, n), to) - 1};
}

Amount weeksOnly(const mpq_class& w) {
  Amount a;
  a.Weeks = Weeks(w);
  return a;
}

class Resolution {
 public:
  explicit Resolution(const Employment& e) : e_(e) {}

  // The order matters. load fills in_ and years_, which the readers check against; consume sets
  // what was taken, expire works on what is left of it, and settle adds up the balances and
  // expired parts. The first error ends the run before anything is charged.
  Error run(const CHEntitlement& ent, const std::vector<Taken>& taken) {
    DAZE_RETURN_IF_ERROR(load(ent));
    DAZE_RETURN_IF_ERROR(readPayouts());
    DAZE_RETURN_IF_ERROR(readTaken(taken));
    consume();
    expire();
    settle();
    return Error();
  }

  Statement statement() const;

 private:
  Error load(const CHEntitlement& ent) {
    DAZE_RETURN_IF_ERROR(readInputs(e_, in_, nullptr));
    // The wage of the last contract values the whole settlement, including balances from years
    // under earlier contracts.
    wage_ = in_.contracts.back().in->WeeklyWageCents;
    years_.reserve(ent.Years.size());
    for (const CHEntitledYear& y : ent.Years) {
      chResolvedYear r;
      r.in = &y;
      auto s = parseDate(y.StartsOn), en = parseDate(y.EndsOn);
      if (!s || !en) return ErrCHDateForm;
      r.start = *s;
      r.end = *en;
      r.entitled = ratOf(y.Entitled.Weeks.Opt());
      years_.push_back(std::move(r));
    }
    if (in_.exit && !years_.empty()) years_.back().exitPart = weeksOnly(years_.back().entitled);
    return readNotices();
  }

  // A notice that names a leave year must match that year's StartsOn text exactly and may not
  // precede it. One that names no year only has to fall on or after in_.start.
  Error readNotices() const {
    for (const Notice& n : e_.Notices) {
      auto on = parseDate(n.On);
      if (!on) return ErrCHNotice;
      if (!n.LeaveYearStartsOn.empty()) {
        auto y = std::find_if(years_.begin(), years_.end(),
                              [&](const chResolvedYear& r) { return r.in->StartsOn == n.LeaveYearStartsOn; });
        if (y == years_.end() || *on < y->start) return ErrCHNotice;
      } else if (*on < in_.start) {
        return ErrCHNotice;
      }
    }
    return Error();
  }

  Error readPayouts() {
    for (const Payout& p : e_.PaidOut) {
      auto on = parseDate(p.On);
      if (!on) return ErrCHDateForm;
      // A payout counts only when there is an exit, and only from the exit date on; an earlier one
      // is an error, not ignored.
      if (!in_.exit || *on < *in_.exit) return ErrCHPayout;
      if (p.Weeks.Stated()) paidOut_ += p.Weeks.Rat();
    }
    return Error();
  }

  Error readTaken(const std::vector<Taken>& taken) {
    for (const Taken& t : taken) {
      if (!t.Valid() || t.Open() || t.longerThan(366)) return ErrCHLeaveDates;
      const Date s = *parseDate(t.StartsOn), e = *parseDate(t.EndsOn);
      if (s < in_.start || e > in_.end) return ErrCHLeaveDates;
      // The contract in force on the first day decides whether weeks must be stated or are
      // computed, even if the block runs into the next contract. Stating weeks under a pattern, or
      // omitting them without one, is refused.
      auto k = std::find_if(in_.contracts.begin(), in_.contracts.end(),
                            [&](const chContract& c) { return c.contains(s); });
      if (k == in_.contracts.end()) return ErrCHLeaveDates;
      const bool stated = t.Weeks && t.Weeks->Stated();
      chTakenBlock b;
      b.start = s;
      b.end = e;
      if (k->patterned()) {
        if (stated) return ErrCHPatternless;
        b.weeks = chConsumedWeeks(in_.contracts, in_.holidays, s, true, e);
        b.covered = chConsumedWeeks(in_.contracts, in_.holidays, s, false, e);
      } else {
        if (!stated) return ErrCHPatternless;
        b.weeks = b.covered = t.Weeks->Rat();
      }
      blocks_.push_back(std::move(b));
    }
    std::stable_sort(blocks_.begin(), blocks_.end(),
                     [](const chTakenBlock& a, const chTakenBlock& b) { return a.start < b.start; });
    return Error();
  }

  // Leave is pooled and charged to years in list order, whenever it was taken. With two years of 4
  // weeks each and 5 taken, the first year gets 4 and the second 1; with 9 taken, 1 week is left
  // over and goes to the last year as unabsorbed.
  void consume() {
    mpq_class total(0);
    for (const chTakenBlock& b : blocks_) {
      total += b.weeks;
      // One block alone must reach two weeks; two separate single weeks do not add up. The year
      // holding the block's first day gets the mark.
      if (b.covered < 2) continue;
      for (chResolvedYear& y : years_) {
        if (y.start <= b.start && b.start <= y.end) y.twoWeeks = true;
      }
    }
    for (chResolvedYear& y : years_) {
      if (sgn(total) <= 0) break;
      y.taken = std::min(total, y.entitled);
      total -= y.taken;
    }
    if (sgn(total) > 0 && !years_.empty()) years_.back().unabsorbed = total;
  }

  // Computes the last date of the limitation period for one year, or an empty string if it has no
  // end for now. The period starts the day after the leave year, is first pushed back by shared
  // household time, and only then restarted by notices.
  std::string expiryOf(const chResolvedYear& y) const {
    Date begin = nextDay(y.end);
    Date until = periodEnd(begin, 60);
    if (e_.Verjaehrung) {
      std::vector<const Period*> household;
      for (const Period& p : e_.Verjaehrung->Hausgemeinschaft) household.push_back(&p);
      std::stable_sort(household.begin(), household.end(),
                       [](const Period* a, const Period* b) { return a->StartsOn < b->StartsOn; });
      for (const Period* p : household) {
        auto s = parseDate(p->StartsOn);
        if (!s || *s > until) continue;
        if (p->Open()) return std::string();
        auto e = parseDate(p->EndsOn);
        if (!e || *e < begin) continue;
        // Moves the start by the length of the overlap. With begin on 1 January and a household
        // period from 1 March to 30 April, the overlap is 2 months and 0 days, so begin becomes 1
        // March and the 60 months run from there.
        auto [months, days] = monthsAndDays(std::max(*s, begin), nextDay(*e));
        begin = addDays(addMonths(begin, months), days);
        until = periodEnd(begin, 60);
      }
    }
    std::vector<const Notice*> notices;
    for (const Notice& n : e_.Notices) notices.push_back(&n);
    std::stable_sort(notices.begin(), notices.end(), [](const Notice* a, const Notice* b) { return a->On < b->On; });
    const std::string yearStart = stampDate(y.start);
    for (const Notice* n : notices) {
      if (!n->LeaveYearStartsOn.empty() && n->LeaveYearStartsOn != yearStart) continue;
      auto on = parseDate(n->On);
      // A notice works only inside the period then running, so the notices must be walked in date
      // order: an earlier one may extend the period far enough for a later one to count.
      if (!on || *on < begin || *on > until) continue;
      begin = nextDay(*on);
      until = periodEnd(begin, n->HasDeliveryEvidence() ? 120 : 60);
    }
    return stampDate(until);
  }

  void expire() {
    const bool waived = e_.Verjaehrung && e_.Verjaehrung->EinredeWaived;
    for (chResolvedYear& y : years_) y.expiresOn = expiryOf(y);
    for (chResolvedYear& y : years_) {
      mpq_class rest = ratFloorZero(y.entitled - y.taken);
      // The expiry date itself already counts as expired. With a waiver the date is still reported
      // but nothing is written off, and an empty date must be tested before it is parsed.
      if (!waived && !y.expiresOn.empty() && *parseDate(y.expiresOn) <= in_.asOf) y.expired = rest;
      y.balance = ratFloorZero(rest - y.expired);
    }
  }

  void settle() {
    if (!in_.exit || years_.empty()) return;
    const chResolvedYear& last = years_.back();
    mpq_class excluded(0), prior(0);
    for (size_t i = 0; i < years_.size(); ++i) {
      excluded += years_[i].expired;
      if (i + 1 < years_.size()) prior += years_[i].balance;
    }
    Settlement s;
    s.On = stampDate(*in_.exit);
    s.CurrentYearAliquot = weeksOnly(last.entitled);
    s.Excluded = weeksOnly(excluded);
    s.TakenCurrent = weeksOnly(last.taken);
    s.PayableCurrent = weeksOnly(last.balance);
    s.PayablePrior = weeksOnly(prior);
    s.Clawback = weeksOnly(mpq_class(0));
    // Payouts are set against the last year and the earlier years together, never below zero: 2
    // weeks current plus 1.5 prior less 1 paid leaves 2.5.
    const mpq_class total = ratFloorZero(last.balance + prior - paidOut_);
    s.Total = weeksOnly(total);
    if (wage_) {
      s.Cents = Fraction(mpq_class(total * *wage_));
      s.ClawbackCents = Fraction(mpq_class(0));
    }
    settlement_ = std::move(s);
  }

  const Employment& e_;
  chInputs in_;
  std::optional<int64_t> wage_;
  std::vector<chResolvedYear> years_;
  std::vector<chTakenBlock> blocks_;
  mpq_class paidOut_{0};
  std::optional<Settlement> settlement_;
};

// Only meaningful after run has succeeded, since it just reads the results. The settlement stays
// empty when there is no exit.
Statement Resolution::statement() const {
  Statement st;
  st.StartsOn = stampDate(in_.start);
  if (in_.closed) st.EndsOn = stampDate(in_.end);
  st.AsOf = e_.AsOf;
  mpq_class balance(0);
  for (const chResolvedYear& y : years_) {
    const CHEntitledYear& in = *y.in;
    LeaveYear ly;
    ly.StartsOn = stampDate(y.start);
    ly.EndsOn = stampDate(y.end);
    ly.Kind = "arbeitsjahr";
    ly.Basis = "not-applicable";
    ly.FullMonths = in.FullMonths;
    ly.Served = in.Served;
    ly.KuerzungTwelfths = in.KuerzungTwelfths;
    ly.Base = in.Base;
    ly.Segments = copySegments(in.Segments);
    ly.Accrued = in.Accrued;
    ly.Materialised = in.Materialised;
    ly.SupplementRate = in.SupplementRate;
    ly.Unrounded = in.Entitled;
    ly.Entitled = in.Entitled;
    ly.Vested = true;
    ly.Taken = weeksOnly(y.taken);
    ly.NotClawbackable = weeksOnly(y.unabsorbed);
    ly.Balance = weeksOnly(y.balance);
    ly.ExpiresOn = y.expiresOn;
    // This is the rest before expiry, so it still shows the full amount in a year whose balance
    // has dropped to zero.
    ly.Expirable = weeksOnly(ratFloorZero(y.entitled - y.taken));
    ly.Expired = weeksOnly(y.expired);
    ly.ExpiryNoticeIndex = -1;
    ly.ExpiryBasis = "verjaehrung";
    ly.ExitAliquot = y.exitPart;
    ly.TwoConsecutiveWeeksTaken = y.twoWeeks;
    balance += y.balance;
    st.Years.push_back(std::move(ly));
  }
  st.Balance = weeksOnly(balance);
  st.Settlement = settlement_;
  return st;
}

}  // namespace

}  // namespace ch

Result<Statement> ResolveCH(const CHEntitlement& entitlement, const std::vector<Taken>& taken,
                            const Employment& employment) {
  ch::Resolution r(employment);
  DAZE_RETURN_IF_ERROR(r.run(entitlement, taken));
  return r.statement();
}

}  // namespace daze::vacation

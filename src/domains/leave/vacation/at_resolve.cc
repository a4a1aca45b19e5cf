// Austria: consumption, conversion and exit settlement.
#include <algorithm>
#include <initializer_list>
#include <map>

#include "domains/leave/vacation/at.h"
#include "domains/leave/vacation/at_internal.h"

namespace daze::vacation {

// Charges taken leave to the leave years and derives balances, lapsed leave, conversions between
// contracts and the exit settlement. ResolveAT drives atResolution: load rebuilds the years from
// the entitlement, notices are attached to them, taken periods become dated chunks, consume
// charges those, and settle works from the balances and charges that result. The years and chunks
// are shared through pointers, so neither vector may change size once charging has begun.
// Arithmetic stays in exact weeks; days and minutes appear only when figures are written out in a
// contract's units.
const Error ErrATDate = Error::New("vacation: at a date is not in 2006-01-02 form");
const Error ErrATNotice =
    Error::New("vacation: at an expiry notice needs a known leave year, a valid given date and delivery evidence");
const Error ErrATTaken = Error::New("vacation: at taken leave must fall on scheduled workdays inside the employment");
const Error ErrATTakenMinutes = Error::New("vacation: at taken minutes may not be negative");
const Error ErrATPartialDay =
    Error::New("vacation: at partial-day consumption needs the wertneutrale umrechnung agreement");

namespace {

mpq_class WeeksOf(const Amount& a) { return ratOf(a.Weeks.Opt()); }

bool ExitKindIn(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The state of one resolution.
class atResolution : atEmploymentBasics {
 public:
  explicit atResolution(const Employment& e) : e_(e) {}

  Error load(const ATEntitlement& ent);
  Error readNotices();
  Error readTaken(const std::vector<Taken>& taken);
  void consume();
  void settle();
  Statement statement() const;

 private:
  bool incapacitated(Date d) const;
  atYear* chargeTo(Date d);
  bool armed(const atYear& y) const;
  // Leave can still be used on expiresOn itself.
  bool verjaehrt(const atYear& y, Date d) const { return armed(y) && d > y.expiresOn; }
  mpq_class liftedMeasure(const atYear& y) const;
  mpq_class consumedBeforeKarenz(const atYear& y) const;
  mpq_class accruedAt(const atYear& y, Date d) const;
  mpq_class openWeeks(Date d) const;
  void convert();
  OptRat wageOf(const atContract& c) const;
  OptRat wageIn(const atYear& y) const;
  Amount in(const mpq_class& w) const { return atAmountIn(current_, w); }

  const Employment& e_;
  Date waitingEnds_{};
  std::vector<atYear> years_;
  // Sorted before any part points at them.
  std::vector<atChunk> chunks_;
  // Each charge of all years in date order, for openWeeks; the same charges also sit in the parts
  // of their year.
  std::vector<atPart> charged_;
  std::vector<Conversion> conversions_;
  std::vector<dateSpan> karenz_, incapacity_;
  std::set<Date> holidays_;
  // Points into years_; null without a transition year.
  atYear* umstellung_ = nullptr;
  std::optional<Settlement> settlement_;
};

Error atResolution::load(const ATEntitlement& ent) {
  if (Error err = readEmployment(e_)) return err;
  auto abs = atAbsencesOf(contracts_, asOf_, e_);
  if (!abs) return abs.error();
  karenz_ = std::move(abs->karenz);
  incapacity_ = std::move(abs->incapacity);
  auto hol = atHolidaysOf(e_);
  if (!hol) return hol.error();
  holidays_ = std::move(*hol);

  if (!parseInto(waitingEnds_, ent.WaitingPeriodEndsOn)) return ErrATDate;
  years_.reserve(ent.Years.size());
  for (const ATEntitledYear& ey : ent.Years) {
    atYear y;
    if (!parseInto(y.start, ey.StartsOn) || !parseInto(y.end, ey.EndsOn)) return ErrATDate;
    y.kind = ey.Kind;
    y.first = ey.First;
    y.vested = ey.Vested;
    y.segments = ey.Segments;
    // The entitlement does not carry aj, so it is derived again. A transition from 1 July 2023 to
    // 31 December 2024 gets 30 June 2024; for a calendar year it equals the end.
    y.aj = y.kind == kArbeitsjahr ? y.end : yearEndOf(y.start);
    y.base = WeeksOf(ey.Base);
    y.zusatz = WeeksOf(ey.Zusatzurlaub);
    y.measure = WeeksOf(ey.Entitled);
    y.accrued = WeeksOf(ey.Accrued);
    y.fullAccrued = ratOf(ey.FullAccrued.Opt());
    y.lastMeasure = ratOf(ey.LastMeasure.Opt());
    // Capacity is what can still be charged and falls with consumption, while accrued stays as the
    // basis of the balance.
    y.capacity = y.accrued;
    y.karenzDays = atKarenzDaysIn(karenz_, y.start, y.end);
    y.expiresOn = atExpiry(karenz_, y.end);
    years_.push_back(std::move(y));
  }
  // Needs its own loop after years_ is filled, since the pointer must refer to the stored element.
  for (atYear& y : years_) {
    if (y.kind == kUmstellungszeitraum) umstellung_ = &y;
  }
  return Error();
}

// A notice names its leave year by the exact start date and may not be given before that day. One
// unusable notice fails the whole resolution. The stored index is the position in the employment's
// notices and stays -1 for years without one.
Error atResolution::readNotices() {
  for (size_t i = 0; i < e_.Notices.size(); ++i) {
    const Notice& n = e_.Notices[i];
    auto on = parseDate(n.On);
    auto ys = parseDate(n.LeaveYearStartsOn);
    if (!on || !n.HasDeliveryEvidence() || !ys) return ErrATNotice;
    auto it = std::find_if(years_.begin(), years_.end(), [&](const atYear& y) { return y.start == *ys; });
    if (it == years_.end() || *on < it->start) return ErrATNotice;
    it->hasNotice = true;
    it->noticeOn = *on;
    it->noticeIndex = static_cast<int64_t>(i);
  }
  return Error();
}

Error atResolution::readTaken(const std::vector<Taken>& taken) {
  std::vector<const atContract*> in;
  for (const Taken& t : taken) {
    // Only closed periods of limited length pass, which bounds the day loops below.
    if (!t.Valid() || t.Open() || t.longerThan(366)) return ErrATTaken;
    if (t.Minutes < 0) return ErrATTakenMinutes;
    Date s = *parseDate(t.StartsOn), en = *parseDate(t.EndsOn);
    in.clear();
    // A first pass over all days makes sure each lies in a contract, so that the second can look
    // contracts up by position.
    for (Date d = s; d <= en; d = nextDay(d)) {
      auto c = std::find_if(contracts_.begin(), contracts_.end(), [&](const atContract& c) { return c.contains(d); });
      if (c == contracts_.end()) return ErrATTaken;
      in.push_back(&*c);
    }
    size_t i = 0;
    for (Date d = s; d <= en; d = nextDay(d), ++i) {
      const atContract& c = *in[i];
      if (!c.scheduled(d) || holidays_.count(d) != 0) {
        // A single day on a non-workday or public holiday is an error, but inside a longer period
        // such days simply cost nothing. Friday to Monday in a Monday-to-Friday week costs two
        // days.
        if (s == en) return ErrATTaken;
        continue;
      }
      if (t.Minutes > 0 && !c.HoursDeductionAgreed) return ErrATPartialDay;
      // Cost follows the contract in force on that day, so a period across a contract change is
      // priced by both rhythms. Stated minutes are charged on each scheduled day, not once for the
      // period.
      chunks_.push_back({d, &c, t.Minutes > 0 ? c.minuteCost(t.Minutes, d) : c.dayCost(d)});
    }
  }
  // Charging must run by date, whatever order the periods came in. Entries of the same day keep
  // their input order.
  std::stable_sort(chunks_.begin(), chunks_.end(), [](const atChunk& a, const atChunk& b) { return a.on < b.on; });
  return Error();
}

bool atResolution::incapacitated(Date d) const {
  for (const dateSpan& s : incapacity_) {
    if (s.start <= d && d <= s.end) return true;
  }
  return false;
}

// Leave lapses only after a notice given at least six months before expiry, and not when the
// defence is waived. For an expiry on 14 March 2026 the last day is 14 September 2025. A year that
// is not armed keeps its balance and stays chargeable after expiresOn.
bool atResolution::armed(const atYear& y) const {
  if (!y.hasNotice) return false;
  if (e_.Verjaehrung && e_.Verjaehrung->EinredeWaived) return false;
  return y.noticeOn <= subMonths(y.expiresOn, 6);
}

// During its first year a transition with capacity goes first; otherwise the oldest started year
// with capacity that has not lapsed. If none is left, the latest started year takes the charge and
// may go negative, and days before all years fall to the first. Null is returned only when there
// are no years.
atYear* atResolution::chargeTo(Date d) {
  if (umstellung_ && sgn(umstellung_->capacity) > 0 && umstellung_->start <= d && d <= umstellung_->aj) {
    return umstellung_;
  }
  for (atYear& y : years_) {
    if (y.start <= d && sgn(y.capacity) > 0 && !verjaehrt(y, d)) return &y;
  }
  atYear* last = nullptr;
  for (atYear& y : years_) {
    if (y.start <= d) last = &y;
  }
  if (last) return last;
  return years_.empty() ? nullptr : &years_.front();
}

mpq_class atResolution::consumedBeforeKarenz(const atYear& y) const {
  if (y.karenzDays == 0) return 0;
  std::optional<Date> firstKarenz;
  for (const dateSpan& s : karenz_) {
    if (auto o = overlapOf(s.start, s.end, y.start, y.end)) {
      if (!firstKarenz || o->start < *firstKarenz) firstKarenz = o->start;
    }
  }
  mpq_class sum;
  for (const atPart& p : y.parts) {
    // firstKarenz is set here: karenzDays above zero was counted over the same spans and year, so
    // at least one overlap exists.
    if (p.chunk->on < *firstKarenz) sum += p.weeks;
  }
  return sum;
}

// Leave used before Karenz began is not taken back by the reduction, so it sets a floor for the
// year's measure. In the exit year the floor is capped at the unshortened measure up to the exit:
// with 5 weeks and 146 of 365 days served, 3 weeks used lift it only to 2.
mpq_class atResolution::liftedMeasure(const atYear& y) const {
  mpq_class lifted = consumedBeforeKarenz(y);
  if (hasExit_ && y.start <= exit_ && exit_ <= y.end) {
    mpq_class full = atContractMeasure(y.base, y.zusatz, e_.Agreement, *current_);
    mpq_class cap = full * spanDays(std::max(y.start, start_), exit_) / spanDays(y.start, y.end);
    if (cap < lifted) lifted = cap;
  }
  return lifted;
}

void atResolution::consume() {
  for (const atChunk& c : chunks_) {
    // Leave on days of evidenced incapacity is dropped altogether and uses up no year.
    if (incapacitated(c.on)) continue;
    mpq_class r = c.weeks;
    while (sgn(r) > 0) {
      atYear* y = chargeTo(c.on);
      if (!y) break;
      mpq_class a = r;
      // A chunk larger than the remaining capacity is split: 0.2 weeks against 0.1 puts 0.1 here
      // and the rest in the next round. A year without capacity takes all that remains, which ends
      // the loop.
      if (sgn(y->capacity) > 0 && y->capacity < r) a = y->capacity;
      y->taken += a;
      y->capacity -= a;
      y->parts.push_back({&c, a});
      charged_.push_back({&c, a});
      r -= a;
    }
  }
  // Runs after all charging because the floor depends on the complete parts of each year. It only
  // raises figures: a measure cut to 2 weeks with 3 used before Karenz becomes 3, leaving a
  // balance of 0.
  for (atYear& y : years_) {
    mpq_class lifted = liftedMeasure(y);
    if (lifted > y.measure) {
      y.measure = lifted;
      y.accrued = lifted;
      y.fullAccrued = lifted;
    }
    mpq_class r = ratFloorZero(y.accrued - y.taken);
    // The rest of an armed year is either expired, once the horizon has passed expiresOn, or still
    // expirable. Only the expired part reduces the balance.
    if (armed(y)) {
      if (horizon_ > y.expiresOn) {
        y.expired = r;
      } else {
        y.expirable = r;
      }
    }
    y.balance = ratFloorZero(r - y.expired);
  }
  convert();
}

// Up to the end of the waiting period the first year grows by days; from the day after it counts
// in full, as do later years on any day.
mpq_class atResolution::accruedAt(const atYear& y, Date d) const {
  if (!y.first || d > waitingEnds_) return y.fullAccrued;
  return ratQuo(y.lastMeasure * spanDays(y.start, d), mpq_class(spanDays(y.start, y.aj)));
}

// Weeks open at the start of day d: charges before d are deducted, leave on d itself is not, since
// it already falls under the next contract.
mpq_class atResolution::openWeeks(Date d) const {
  mpq_class w;
  for (const atYear& y : years_) {
    if (y.start <= d) w += accruedAt(y, d);
  }
  for (const atPart& p : charged_) {
    if (p.chunk->on < d) w -= p.weeks;
  }
  return ratFloorZero(w);
}

void atResolution::convert() {
  for (size_t i = 1; i < contracts_.size(); ++i) {
    const atContract& prev = contracts_[i - 1];
    const atContract& next = contracts_[i];
    // Only contracts that follow each other without a gap are converted.
    if (prev.open || next.start != nextDay(prev.end)) continue;
    // Two contracts with the same declared period count as one here, and their boundary is no
    // conversion.
    if (prev.declared.StartsOn == next.declared.StartsOn && prev.declared.EndsOn == next.declared.EndsOn) continue;
    // Recorded-only contracts have no days or minutes to convert into, and an equal rhythm changes
    // nothing.
    if (prev.recordedOnly() || next.recordedOnly() || prev.sameRhythm(next)) continue;
    mpq_class w = openWeeks(next.start);
    // The weeks stay the same and only their reading changes: 2 weeks are 10 days at 5 days a week
    // and 6 at 3.
    conversions_.push_back({next.StartsOn, atAmountIn(&prev, w), atAmountIn(&next, w), "wochenerhalt"});
  }
}

OptRat atResolution::wageOf(const atContract& c) const {
  if (!c.WeeklyWageCents) return std::nullopt;
  return newRat(*c.WeeklyWageCents);
}

// The wage that applied on most days of the year, adding up separate contracts with equal pay: 100
// days at one wage, 150 at another and 80 at the first again pick the first with 180. On a tie the
// wage met first stays. Without a stated wage the result is empty.
OptRat atResolution::wageIn(const atYear& y) const {
  // Days per distinct wage, in the order the wages are first met.
  std::vector<std::pair<int64_t, int64_t>> days;
  for (const atContract& c : contracts_) {
    if (!c.WeeklyWageCents) continue;
    auto o = overlapOf(y.start, y.end, c.start, c.end);
    if (!o) continue;
    int64_t n = spanDays(o->start, o->end);
    auto it = std::find_if(days.begin(), days.end(), [&](const auto& p) { return p.first == *c.WeeklyWageCents; });
    if (it == days.end()) {
      days.emplace_back(*c.WeeklyWageCents, n);
    } else {
      it->second += n;
    }
  }
  if (days.empty()) return std::nullopt;
  auto best = days.begin();
  for (auto it = days.begin(); it != days.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return newRat(best->first);
}

// Needs consume to have run, as it reads taken, balances and parts. The entitlement stops building
// years at the exit, so the last year is the one the exit falls in. Without an exit no settlement
// is made.
void atResolution::settle() {
  if (!hasExit_ || years_.empty()) return;
  atYear& L = years_.back();
  const std::string& kind = e_.Exit->Kind;
  Date g = std::max(L.start, start_);
  int64_t D = spanDays(L.start, L.end);
  int64_t served = spanDays(g, exit_);
  mpq_class p = newRat(served, D);
  mpq_class q = newRat(served - atKarenzDaysIn(karenz_, g, exit_), D);
  // With Karenz the measure was already cut to the days up to the exit, so applying p again would
  // count the exit twice. Otherwise 5 weeks with 146 of 365 days served give 2.
  mpq_class N = L.karenzDays > 0 ? L.measure : mpq_class(L.measure * p);
  mpq_class X;
  // This kind of exit keeps at most the share of four weeks: with N = 2 and q = 0.4, 1.6 weeks
  // remain and 0.4 are excluded.
  if (kind == "unberechtigter-vorzeitiger-austritt") X = ratFloorZero(N - 4 * q);
  const mpq_class& T = L.taken;
  mpq_class P = ratFloorZero(N - X - T);
  mpq_class prior;
  for (size_t i = 0; i + 1 < years_.size(); ++i) prior += years_[i].balance;
  mpq_class C;
  // Leave taken beyond the aliquot is claimed back for these two kinds only; for others it stays
  // with the employee.
  if (kind == "unberechtigter-vorzeitiger-austritt" || kind == "verschuldete-entlassung") C = ratFloorZero(T - N);
  L.exitAliquot = N - X;

  Settlement s;
  s.On = e_.Exit->On;
  s.CurrentYearAliquot = in(N);
  s.Excluded = in(X);
  s.TakenCurrent = in(T);
  s.PayableCurrent = in(P);
  s.PayablePrior = in(prior);
  s.Clawback = in(C);
  s.Total = in(P + prior);

  bool anyWage = std::any_of(contracts_.begin(), contracts_.end(), [](const atContract& c) {
    return c.WeeklyWageCents.has_value();
  });
  // Without any stated wage the settlement is given in leave amounts alone, and its cents stay
  // unset.
  if (anyWage) {
    // For these kinds, if the current contract states a reduction, each year is paid at its own
    // prevailing wage; in other cases the current wage applies to all years.
    bool byYear = ExitKindIn(kind, {"tod", "kuendigung-arbeitgeber", "unverschuldete-entlassung",
                                    "einvernehmliche-aufloesung", "begruendeter-vorzeitiger-austritt"}) &&
                  !current_->Reduction.empty() && current_->Reduction != "not-applicable";
    OptRat currentWage = wageOf(*current_);
    mpq_class cents;
    for (const atYear& y : years_) {
      OptRat wage = byYear ? wageIn(y) : currentWage;
      if (!wage) continue;
      // The last year pays P, which reflects the exit, instead of its ordinary balance.
      cents += (&y == &L ? P : y.balance) * *wage;
    }
    s.Cents = Fraction(cents);
    if (sgn(C) > 0) {
      mpq_class rest = C, back;
      // Parts lie in date order, so walking backwards claims the latest leave first, each at the
      // wage of the contract it was taken under. For 1 week, with parts of 0.6 and then 0.8, it
      // takes 0.8 from the later and 0.2 from the earlier.
      for (auto it = L.parts.rbegin(); it != L.parts.rend() && sgn(rest) > 0; ++it) {
        mpq_class take = it->weeks < rest ? it->weeks : rest;
        if (OptRat w = wageOf(*it->chunk->ct)) back += take * *w;
        rest -= take;
      }
      s.ClawbackCents = Fraction(back);
    }
  }
  settlement_ = std::move(s);
}

// Figures are in the current contract's units, apart from segments and conversions, which keep
// their own. Must follow settle, which sets the settlement and the last year's exit aliquot.
Statement atResolution::statement() const {
  Statement st;
  st.StartsOn = stampDate(start_);
  st.EndsOn = contracts_.back().open ? "" : stampDate(contracts_.back().end);
  st.AsOf = e_.AsOf;
  st.WaitingPeriodEndsOn = stampDate(waitingEnds_);
  mpq_class balance;
  st.Years.reserve(years_.size());
  for (const atYear& y : years_) {
    LeaveYear ly;
    ly.StartsOn = stampDate(y.start);
    ly.EndsOn = stampDate(y.end);
    ly.Kind = y.kind;
    ly.Vested = y.vested;
    ly.Basis = "not-applicable";
    ly.ExpiryBasis = "verjaehrung";
    ly.Base = in(y.base);
    ly.Zusatzurlaub = in(y.zusatz);
    ly.Entitled = in(y.measure);
    ly.Accrued = in(y.accrued);
    ly.Segments = copySegments(y.segments);
    ly.Taken = in(y.taken);
    ly.Balance = in(y.balance);
    ly.Expirable = in(y.expirable);
    ly.Expired = in(y.expired);
    ly.ExitAliquot = in(y.exitAliquot);
    ly.Materialised = in(y.balance);
    ly.ExpiresOn = stampDate(y.expiresOn);
    ly.ExpiryNoticeIndex = y.noticeIndex;
    balance += y.balance;
    st.Years.push_back(std::move(ly));
  }
  st.Conversions = conversions_;
  // Weeks are added up first and converted once.
  st.Balance = in(balance);
  st.Settlement = settlement_;
  return st;
}

}  // namespace

// ent must come from the same employment as e: contracts, absences and exit are read again from e,
// while years and waiting period are taken from ent.
Result<Statement> ResolveAT(const ATEntitlement& ent, const std::vector<Taken>& taken, const Employment& e) {
  atResolution r(e);
  if (Error err = r.load(ent)) return err;
  if (Error err = r.readNotices()) return err;
  if (Error err = r.readTaken(taken)) return err;
  r.consume();
  r.settle();
  return r.statement();
}

}  // namespace daze::vacation

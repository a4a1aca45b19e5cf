// Swiss leave: service years, the weekly measure and the reduction for
// absences.

#include <algorithm>

#include "domains/leave/vacation/ch_calc.h"

namespace daze::vacation {

namespace ch {

namespace {

// A stretch in which neither the contract nor the age measure changes. A null contract marks a gap
// in the employment.
struct chSlice : chSpan {
  const chContract* contract = nullptr;
};

struct chWeighted : chSpan {
  int64_t percent = 100;
};

struct chYear {
  Date start{}, end{};
  int64_t served = 0;
  int64_t fullMonths = 0;
  // Exact weeks: the measure averaged over the year, the share covered by contracts, that share
  // after the reduction, and the part earned up to the horizon. They become Amounts only at the
  // end, so no rounding enters the steps between.
  mpq_class annual, proRata, entitled, accrued;
  int64_t twelfths = 0;
  std::vector<SegmentResult> segments;
  Amount materials;
  std::optional<mpq_class> supplement;
};

// Days of the pool, overlapping spans counted once at the highest percent.
mpq_class chPooledDays(const std::vector<chWeighted>& spans) {
  // Starts and the days after ends cut the time line into pieces with a constant set of covering
  // spans. 1 to 20 March at 50 and 11 to 30 March at 100 give 10 days at 50, then 10 and 10 at
  // 100: 5 + 10 + 10 = 25.
  std::vector<Date> bounds;
  bounds.reserve(spans.size() * 2);
  for (const chWeighted& s : spans) {
    bounds.push_back(s.start);
    bounds.push_back(nextDay(s.end));
  }
  std::sort(bounds.begin(), bounds.end());
  mpq_class days(0);
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const Date p = bounds[i], last = prevDay(bounds[i + 1]);
    // Equal bounds leave an empty piece between them.
    if (last < p) continue;
    int64_t best = 0;
    for (const chWeighted& s : spans) {
      if (s.start <= p && last <= s.end) best = std::max(best, s.percent);
    }
    if (best > 0) {
      mpq_class part(conventionDays(p, last) * best, 100);
      part.canonicalize();
      days += part;
    }
  }
  return days;
}

// Drops the fraction of a day, then counts full blocks of 30: 75.5 days give 2.
int64_t floorMonths(const mpq_class& days) {
  if (sgn(days) <= 0) return 0;
  mpz_class q;
  mpz_fdiv_q(q.get_mpz_t(), days.get_num_mpz_t(), days.get_den_mpz_t());
  return q.get_si() / 30;
}

// Computes the service years in two steps: accrue must succeed first, then entitlement turns the
// stored years into the result. The contracts in in_ point into the Employment behind e_, which
// therefore has to outlive the object.
class Calc {
 public:
  explicit Calc(const Employment& e) : e_(e) {}

  Error accrue() {
    // Also sets grace_ through the callback, which kuerzung needs once the years are measured.
    DAZE_RETURN_IF_ERROR(readInputs(e_, in_, [this] { return readAgreement(); }));
    b20_ = addYears(in_.born, 20);
    b30_ = addYears(in_.born, 30);
    // Nothing accrues after the as-of day or after the end of a closed employment, whichever is
    // earlier.
    horizon_ = (in_.closed && in_.end < in_.asOf) ? in_.end : in_.asOf;
    // Fractions copy rather than move when a vector grows.
    years_.reserve(static_cast<size_t>(std::max<int64_t>(0, yearOf(horizon_) - yearOf(in_.start) + 1)));
    for (int64_t i = 0;; ++i) {
      chYear y;
      // Each start is counted from the first day of service, not from the previous year. A start
      // on 29 February 2020 moves to 1 March in 2021 but returns to 29 February in 2024; chaining
      // would lose that.
      y.start = addYears(in_.start, i);
      // A year already begun on the horizon is included, even if unfinished.
      if (y.start > horizon_) break;
      y.end = prevDay(addYears(in_.start, i + 1));
      measure(y);
      years_.push_back(std::move(y));
    }
    return Error();
  }

  CHEntitlement entitlement() const;

 private:
  Error readAgreement() {
    grace_ = 1;
    if (!e_.Agreement) return Error();
    const Agreement& a = *e_.Agreement;
    if (!a.Basis.empty() && !ValidAgreementBasis("ch", a.Basis)) return ErrCHAgreement;
    if (!a.GraceMonths) return Error();
    // Stated grace months need a basis, while a basis without grace months is only checked for
    // validity.
    if (a.Basis.empty()) return ErrCHAgreement;
    const int64_t g = *a.GraceMonths;
    if (g < 0 || g > 1200) return ErrCHAgreement;
    // A grace of 0 takes effect only with overall equivalence and one of these two bases.
    // Otherwise it is passed over without an error and the default of 1 month stays.
    if (g > 0 || (a.AtLeastEquivalentOverall && (a.Basis == "tarifvertrag" || a.Basis == "normalarbeitsvertrag"))) {
      grace_ = g;
    }
    return Error();
  }

  const chContract* containing(Date d) const {
    for (const chContract& k : in_.contracts) {
      if (k.contains(d)) return &k;
    }
    return nullptr;
  }

  // Finds a contract even for a day in a gap: the latest one begun by then, or the first if none
  // has begun. chContractsOf guarantees that there is one.
  const chContract& contractNear(Date d) const {
    if (const chContract* k = containing(d)) return *k;
    const chContract* last = nullptr;
    for (const chContract& k : in_.contracts) {
      if (k.start <= d) last = &k;
    }
    return last ? *last : in_.contracts.front();
  }

  // Working days that can use up a quota. Holidays, gaps and days under a patternless contract are
  // left out.
  std::vector<Date> arbeitstage(Date first, Date last) const {
    std::vector<Date> out;
    for (Date d = first; d <= last; d = nextDay(d)) {
      const chContract* k = containing(d);
      if (k && k->scheduled(d) && !isHoliday(in_.holidays, d)) out.push_back(d);
    }
    return out;
  }

  // Covers first to last without holes. If one contract ends on 31 March and the next starts on 1
  // June, April and May form a slice of their own without a contract.
  std::vector<chSlice> measureSlices(Date first, Date last) const {
    std::vector<Date> bounds = {first};
    auto inside = [&](Date d) { return d > first && d <= last; };
    if (inside(b20_)) bounds.push_back(b20_);
    for (const chContract& k : in_.contracts) {
      if (inside(k.start)) bounds.push_back(k.start);
      if (!k.open && inside(nextDay(k.end))) bounds.push_back(nextDay(k.end));
    }
    std::sort(bounds.begin(), bounds.end());
    // A contract that follows directly on another yields the same bound twice, as an end and as a
    // start.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<chSlice> out;
    for (size_t i = 0; i < bounds.size(); ++i) {
      chSlice s;
      s.start = bounds[i];
      s.end = i + 1 < bounds.size() ? prevDay(bounds[i + 1]) : last;
      s.contract = containing(s.start);
      out.push_back(s);
    }
    return out;
  }

  mpq_class weekMeasure(const chSlice& s) const {
    // Testing the slice's first day is enough, because measureSlices cuts at the twentieth
    // birthday. Agreed weeks can only raise this minimum.
    mpq_class m(s.start < b20_ ? 5 : 4);
    if (s.contract && s.contract->in->AgreedWeeks && s.contract->in->AgreedWeeks->Stated() &&
        s.contract->in->AgreedWeeks->Rat() > m) {
      m = s.contract->in->AgreedWeeks->Rat();
    }
    return m;
  }

  // n is the length of the reference year: 180 of 360 days at 4 weeks give 2 weeks. Gaps add
  // nothing.
  mpq_class weeksOver(Date first, Date last, int64_t n) const {
    mpq_class sum(0);
    for (const chSlice& s : measureSlices(first, last)) {
      if (!s.contract) continue;
      sum += mpq_class(conventionDays(s.start, s.end)) / n * weekMeasure(s);
    }
    return sum;
  }

  void measure(chYear& y) const {
    const int64_t g = conventionDays(y.start, y.end);
    y.annual = 0;
    y.served = 0;
    for (const chSlice& s : measureSlices(y.start, y.end)) {
      const int64_t cd = conventionDays(s.start, s.end);
      // Gaps count here with the measure by age, so the weights sum to 1. Turning twenty after 90
      // of 360 days gives 5/4 + 3 = 4.25 weeks.
      y.annual += mpq_class(cd) / g * weekMeasure(s);
      if (s.contract) y.served += cd;
    }
    y.fullMonths = y.served / 30;
    // A year served in full takes its measure whole, even where its convention days are not 360,
    // as in a year begun on 29 February.
    y.proRata = y.served == g ? y.annual : weeksOver(y.start, y.end, 360);
    y.twelfths = kuerzung(y);
    const mpq_class r = mpq_class(y.twelfths) / 12 * y.annual;
    y.entitled = ratFloorZero(y.proRata - r);
    if (horizon_ >= y.end) {
      y.accrued = y.entitled;
    } else {
      // The whole reduction is set against the part earned so far. With 180 days at 4 weeks and
      // one twelfth this is 2 - 1/3 = 5/3 weeks.
      y.accrued = std::min(y.entitled, ratFloorZero(weeksOver(y.start, horizon_, 360) - r));
    }
    for (const chContract& k : in_.contracts) {
      auto ov = overlapOf(k.start, k.end, y.start, y.end);
      if (!ov) continue;
      SegmentResult sr;
      sr.Contract = k.index;
      sr.StartsOn = stampDate(ov->start);
      sr.EndsOn = stampDate(ov->end);
      sr.Fraction = Fraction(mpq_class(mpq_class(conventionDays(ov->start, ov->end)) / 360));
      // The segment's weeks are those before the reduction for absences, so segments need not add
      // up to the entitled weeks.
      sr.Entitlement.Weeks = Weeks(weeksOver(ov->start, ov->end, 360));
      y.segments.push_back(std::move(sr));
    }
    // Weeks are converted with the contract at the horizon or at the year's end, whichever is
    // earlier: 4 weeks at 3 days a week are 12 days. Without a pattern the amount stays empty.
    const chContract& k = contractNear(std::min(y.end, horizon_));
    if (k.patterned()) {
      y.materials.Weeks = Weeks(y.entitled);
      y.materials.Days = Days(mpq_class(y.entitled * *k.daysPerWeek()));
      y.materials.Minutes = Minutes(mpq_class(y.entitled * *k.minutesPerWeek()));
    }
    // Sets the leave weeks against the remaining weeks of the year: 4 against 48.
    if (k.in->Supplement) y.supplement = ratQuo(y.annual, 52 - y.annual);
  }

  // Covered part, quota drawn and rest of first..last under a quota left.
  struct Draw {
    std::optional<chSpan> covered;
    mpq_class drawn;
    std::optional<chSpan> rest;
  };

  Draw split(Date first, Date last, const mpq_class& left) const {
    const std::vector<Date> days = arbeitstage(first, last);
    const int64_t n = static_cast<int64_t>(days.size());
    // A quota that ends within a day still covers that whole day, while drawn keeps the fraction.
    // With 5/2 left and 4 working days, the span is covered through the third and 5/2 are drawn.
    const int64_t k = std::min<int64_t>(n, ratCeil(left).get_num().get_si());
    Draw d;
    d.drawn = mpq_class(n) < left ? mpq_class(n) : left;
    // Reached when the quota is used up, but also when the span has no working day.
    if (k < 1) {
      d.rest = chSpan{first, last};
    } else if (k == n) {
      d.covered = chSpan{first, last};
    } else {
      const Date cut = days[static_cast<size_t>(k - 1)];
      d.covered = chSpan{first, cut};
      // The rest starts on the next calendar day, so free days after the last covered working day
      // belong to it.
      d.rest = chSpan{nextDay(cut), last};
    }
    return d;
  }

  Draw drawYouth(Date first, Date last, const chYear& y, const mpq_class& drawn) const {
    mpq_class quota(0);
    // The age is tested once, at the start of the service year; a thirtieth birthday during the
    // year leaves the quota of one working week intact.
    if (y.start < b30_) {
      auto dpw = contractNear(first).daysPerWeek();
      quota = dpw ? *dpw : mpq_class(5);
    }
    return split(first, last, ratFloorZero(quota - drawn));
  }

  Draw drawCare(Date first, Date last, const mpq_class& drawn, const chSpell& s) const {
    const mpq_class p = contractNear(first).pensum();
    mpq_class left = ratFloorZero(10 * p - drawn);
    // Without events only the yearly quota limits the draw. At half workload with one event, the
    // smaller of 5 and 3/2 days remains.
    if (s.events > 0) left = std::min(left, mpq_class(mpq_class(3 * s.events) * p));
    return split(first, last, left);
  }

  // Sorts the year's part of each spell into three pools and turns each into twelfths. The drawn
  // quotas start at zero for each service year.
  int64_t kuerzung(const chYear& y) const {
    std::vector<chWeighted> own, pregnancy, nofault;
    mpq_class youthDrawn(0), careDrawn(0);
    auto add = [](std::vector<chWeighted>& pool, const std::optional<chSpan>& s, int64_t percent) {
      if (s) pool.push_back({{s->start, s->end}, percent});
    };
    for (const chSpell& s : in_.spells) {
      auto ov = overlapOf(s.start, s.end, y.start, y.end);
      if (!ov) continue;
      const chSpan part{ov->start, ov->end};
      if (s.reason == "own-fault") {
        add(own, part, s.percent);
      } else if (s.reason == "pregnancy") {
        add(pregnancy, part, s.percent);
      } else if (s.reason == "protected-leave") {
        // Protected leave enters no pool and so reduces nothing.
        continue;
      } else if (s.reason == "jugendurlaub" || s.reason == "betreuungsurlaub-angehoerige") {
        const bool youth = s.reason == "jugendurlaub";
        Draw d = youth ? drawYouth(part.start, part.end, y, youthDrawn) : drawCare(part.start, part.end, careDrawn, s);
        (youth ? youthDrawn : careDrawn) += d.drawn;
        add(nofault, d.covered, s.percent);
        // Days beyond the quota are treated like own-fault absence and lose the grace months.
        add(own, d.rest, s.percent);
      } else {
        add(nofault, part, s.percent);
      }
    }
    const mpq_class ownDays = chPooledDays(own);
    // Exactly 30 days reduce nothing, 31 give one twelfth and 60 give two.
    const int64_t ownTwelfths = ownDays > 30 ? floorMonths(ownDays) : 0;
    // The grace is taken off after rounding down: 95 days are 3 months, less 1 leaves 2 twelfths.
    // Pools are rounded separately, so their leftover days do not combine into another month.
    const int64_t nofaultTwelfths = std::max<int64_t>(0, floorMonths(chPooledDays(nofault)) - grace_);
    const int64_t pregnancyTwelfths = std::max<int64_t>(0, floorMonths(chPooledDays(pregnancy)) - 2);
    return ownTwelfths + nofaultTwelfths + pregnancyTwelfths;
  }

  const Employment& e_;
  chInputs in_;
  Date b20_{}, b30_{}, horizon_{};
  int64_t grace_ = 1;
  std::vector<chYear> years_;
};

Amount weeksAmount(const mpq_class& w) {
  Amount a;
  a.Weeks = Weeks(w);
  return a;
}

CHEntitlement Calc::entitlement() const {
  CHEntitlement out;
  out.StartsOn = stampDate(in_.start);
  if (in_.closed) out.EndsOn = stampDate(in_.end);
  for (const chYear& y : years_) {
    CHEntitledYear r;
    r.StartsOn = stampDate(y.start);
    r.EndsOn = stampDate(y.end);
    r.Served = y.served;
    r.FullMonths = y.fullMonths;
    r.KuerzungTwelfths = y.twelfths;
    r.Base = weeksAmount(y.annual);
    r.Entitled = weeksAmount(y.entitled);
    r.Accrued = weeksAmount(y.accrued);
    r.Segments = y.segments;
    r.Materialised = y.materials;
    if (y.supplement) r.SupplementRate = Fraction(*y.supplement);
    out.Years.push_back(std::move(r));
  }
  return out;
}

}  // namespace

}  // namespace ch

Result<CHEntitlement> EntitlementCH(const Employment& employment) {
  ch::Calc c(employment);
  // An error ends the call here, so entitlement only reads years that were measured completely.
  DAZE_RETURN_IF_ERROR(c.accrue());
  return c.entitlement();
}

}  // namespace daze::vacation

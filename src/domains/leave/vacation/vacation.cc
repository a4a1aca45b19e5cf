// The closed value sets per jurisdiction and their checks, the period checks, and
// the absence checks (dates, reason, overlaps of one reason).
#include "domains/leave/vacation/vacation.h"

#include <algorithm>
#include <array>

namespace daze::vacation {

// Answers whether a value belongs to the closed set of a jurisdiction, and checks the dates, order
// and overlap of periods. The value checks share one path: SetOf picks a row of the table by the
// enum's number and a column by country, and Set::Valid searches that list. The period functions
// work on date text, which they parse again on each call, so they keep no state between calls. The
// tables are constants built on first use and handed out by reference.
const Error ErrAbsenceDates = Error::New("vacation: absence dates are invalid or outside the employment");
const Error ErrAbsenceReason = Error::New("vacation: absence reason is not in the closed set of the jurisdiction");
const Error ErrUnknownJurisdiction = Error::New("vacation: unknown jurisdiction");

namespace {

// Has to equal the number of ValueSet enumerators. One row too many fails to compile, but a
// missing row compiles as empty lists, and every value of that type would then be rejected.
constexpr size_t kSets = 13;

// Per set: the members for "at", "de", "ch".
struct SetRow {
  // The rows of the table are filled by position, so this order decides which list belongs to
  // which country.
  Set at, de, ch;
};

// Rows stand in the order of the ValueSet enumerators, because SetOf indexes by the enumerator's
// number. They all have the same type, so the compiler does not notice two swapped rows.
// "not-applicable" is an ordinary member: it is valid for SwitchBasis in "de" but not in "at".
const std::array<SetRow, kSets>& Table() {
  static const std::array<SetRow, kSets> table = {{
      // AbsenceReason
      {{{"illness", "accident", "pregnancy", "parental-leave", "unpaid-leave"}},
       {{"illness", "accident", "pregnancy", "no-fault-other", "parental-leave",
         "medizinische-vorsorge-oder-rehabilitation", "sonderurlaub-unbezahlt", "kurzarbeit-null"}},
       {{"illness", "accident", "pregnancy", "no-fault-other", "protected-leave", "own-fault",
         "betreuungsurlaub-angehoerige", "jugendurlaub"}}},
      // ExitKind
      {{{"sonstige-beendigung", "unberechtigter-vorzeitiger-austritt", "verschuldete-entlassung",
         "kuendigung-arbeitgeber", "kuendigung-arbeitnehmer", "begruendeter-vorzeitiger-austritt",
         "unverschuldete-entlassung", "einvernehmliche-aufloesung", "tod"}},
       {{"beendigung"}},
       {{"beendigung"}}},
      // SwitchBasis
      {{{"kv", "bv", "individual"}}, {{"not-applicable"}}, {{"not-applicable"}}},
      // PriorTerminationCause
      {{{"kuendigung-arbeitnehmer", "unbegruendeter-vorzeitiger-austritt", "verschuldete-entlassung",
         "sonstige-beendigung"}},
       {{"not-applicable"}},
       {{"not-applicable"}}},
      // WorkingTimeReduction
      {{{"elternteilzeit", "herabsetzung-avrag"}}, {{"elternteilzeit"}}, {{"not-applicable"}}},
      // PriorServiceKind
      {{{"selber-arbeitgeber", "anderes-dienstverhaeltnis", "selbstaendige-taetigkeit", "schulzeit", "studium",
         "nachtschwerarbeit-selber-arbeitgeber", "nachtschwerarbeit-anderes-arbeitsverhaeltnis"}},
       {{"not-applicable"}},
       {{"not-applicable"}}},
      // CarryoverReason
      {{{"not-applicable"}},
       {{"dringende-betriebliche-gruende", "in-der-person-liegende-gruende", "verlangen-des-arbeitnehmers"}},
       {{"not-applicable"}}},
      // RoundingRule
      {{{"not-applicable", "werktage-auf"}}, {{"halbe-tage-auf", "keine"}}, {{"not-applicable"}}},
      // LeaveYearKind
      {{{"arbeitsjahr", "umstellungszeitraum", "kalenderjahr"}}, {{"kalenderjahr"}}, {{"arbeitsjahr"}}},
      // EntitlementBasis
      {{{"not-applicable"}},
       {{"voller-jahresanspruch", "zwoelftelung-wartezeit-offen", "zwoelftelung-austritt-vor-wartezeit",
         "zwoelftelung-austritt-erste-jahreshaelfte"}},
       {{"not-applicable"}}},
      // ExpiryBasis
      {{{"verjaehrung"}}, {{"jahresende", "uebertragsfrist", "fuenfzehn-monats-frist"}}, {{"verjaehrung"}}},
      // ConversionBasis
      {{{"wochenerhalt"}}, {{"tageserhalt"}}, {{"not-applicable"}}},
      // AgreementBasis
      {{{"not-applicable"}},
       {{"tarifvertrag", "bezugnahme", "betriebsvereinbarung", "individualvertrag"}},
       {{"tarifvertrag", "normalarbeitsvertrag", "individualvertrag"}}},
  }};
  return table;
}

}  // namespace

// An empty set matches nothing, which is how values for an unknown country come to be rejected.
bool Set::Valid(std::string_view v) const {
  for (std::string_view m : members) {
    if (m == v) return true;
  }
  return false;
}

const std::vector<std::string_view>& Countries() {
  static const std::vector<std::string_view> countries = {"at", "de", "ch"};
  return countries;
}

// The kind is cast to an index without a range check, so it must be a declared enumerator. The
// reference points to static storage and stays valid after the call.
const Set& SetOf(ValueSet kind, std::string_view country) {
  static const Set empty;
  const SetRow& row = Table()[static_cast<size_t>(kind)];
  if (country == "at") return row.at;
  if (country == "de") return row.de;
  if (country == "ch") return row.ch;
  // An unknown country is not reported as such: checkAbsence for "fr" gives ErrAbsenceReason, not
  // ErrUnknownJurisdiction. Ask ValidCountry first where the difference matters.
  return empty;
}

// The country codes are also written out in Countries, SetOf and CountsWholeDaysOnly, and as
// columns of SetRow; a new country has to be added in each.
bool ValidCountry(std::string_view c) { return c == "at" || c == "de" || c == "ch"; }
bool ValidAbsenceReason(std::string_view c, std::string_view v) { return SetOf(ValueSet::kAbsenceReason, c).Valid(v); }
bool ValidExitKind(std::string_view c, std::string_view v) { return SetOf(ValueSet::kExitKind, c).Valid(v); }
bool ValidSwitchBasis(std::string_view c, std::string_view v) { return SetOf(ValueSet::kSwitchBasis, c).Valid(v); }
bool ValidPriorTerminationCause(std::string_view c, std::string_view v) {
  return SetOf(ValueSet::kPriorTerminationCause, c).Valid(v);
}
bool ValidWorkingTimeReduction(std::string_view c, std::string_view v) {
  return SetOf(ValueSet::kWorkingTimeReduction, c).Valid(v);
}
bool ValidPriorServiceKind(std::string_view c, std::string_view v) {
  return SetOf(ValueSet::kPriorServiceKind, c).Valid(v);
}
bool ValidCarryoverReason(std::string_view c, std::string_view v) {
  return SetOf(ValueSet::kCarryoverReason, c).Valid(v);
}
bool ValidRoundingRule(std::string_view c, std::string_view v) { return SetOf(ValueSet::kRoundingRule, c).Valid(v); }
bool ValidAgreementBasis(std::string_view c, std::string_view v) {
  return SetOf(ValueSet::kAgreementBasis, c).Valid(v);
}
bool ValidDate(std::string_view s) { return parseDate(s).has_value(); }
// False for an unknown country too, so false alone does not mean "at".
bool CountsWholeDaysOnly(std::string_view c) { return c == "de" || c == "ch"; }

bool Period::Valid() const {
  auto s = parseDate(StartsOn);
  if (!s) return false;
  if (EndsOn.empty()) return true;
  auto e = parseDate(EndsOn);
  // Equal dates pass: the end is inclusive, so this is a period of one day.
  return e && *e >= *s;
}

bool Period::longerThan(int64_t n) const {
  if (Open()) return false;
  auto s = parseDate(StartsOn);
  auto e = parseDate(EndsOn);
  // Dates that do not parse also give false, so false does not prove that the period is short.
  if (!s || !e) return false;
  return spanDays(*s, *e) > n;
}

bool Ordered(const std::vector<const Period*>& periods) {
  std::optional<Date> prevEnd;
  for (size_t i = 0; i < periods.size(); ++i) {
    const Period& p = *periods[i];
    if (!p.Valid()) return false;
    if (p.Open() && i + 1 != periods.size()) return false;
    Date start = *parseDate(p.StartsOn);
    // Ends are inclusive, so a start on the previous end would share that day. After an end on
    // 2024-03-31, a start on 2024-03-31 fails and one on 2024-04-01 passes.
    if (prevEnd && start <= *prevEnd) return false;
    // Valid has already parsed both dates, so the dereference holds. kOpenEnd is never compared,
    // as only the last period may be open.
    prevEnd = p.Open() ? kOpenEnd : *parseDate(p.EndsOn);
  }
  return true;
}

std::vector<SegmentResult> copySegments(const std::vector<SegmentResult>& segs) { return segs; }

bool sameReasonOverlap(const std::vector<Absence>& absences) {
  struct Parsed {
    std::string_view reason;
    Date start, end;
  };
  std::vector<Parsed> seen;
  seen.reserve(absences.size());
  for (const Absence& a : absences) {
    auto s = parseDate(a.StartsOn);
    auto e = parseDate(a.EndsOn);
    if (!s || !e) continue;
    for (const Parsed& p : seen) {
      // Two closed ranges are apart only if one ends before the other starts. 1 to 5 March and 5
      // to 8 March overlap; 1 to 5 and 6 to 8 do not.
      if (p.reason == a.Reason && !(*e < p.start) && !(*s > p.end)) return true;
    }
    seen.push_back({a.Reason, *s, *e});
  }
  return false;
}

std::vector<dateSpan> unionSpans(std::vector<dateSpan> spans) {
  if (spans.empty()) return spans;
  // Once sorted by start, a span can only join the last one written, so a single pass is enough.
  std::stable_sort(spans.begin(), spans.end(), [](const dateSpan& a, const dateSpan& b) { return a.start < b.start; });
  std::vector<dateSpan> out;
  out.push_back(spans[0]);
  for (size_t i = 1; i < spans.size(); ++i) {
    dateSpan& last = out.back();
    // Comparing with the day after the end joins neighbours: 1 to 5 and 6 to 8 become 1 to 8,
    // while 1 to 5 and 7 to 8 stay apart.
    if (spans[i].start > nextDay(last.end)) {
      out.push_back(spans[i]);
    } else if (spans[i].end > last.end) {
      last.end = spans[i].end;
    }
  }
  return out;
}

Error checkAbsence(std::string_view country, const Absence& a) {
  // The reason is checked first, so an absence with both a wrong reason and wrong dates reports
  // the reason. An open absence passes, and the bounds of the employment are not looked at here.
  if (!ValidAbsenceReason(country, a.Reason)) return ErrAbsenceReason;
  if (!a.Valid()) return ErrAbsenceDates;
  return Error();
}

}  // namespace daze::vacation

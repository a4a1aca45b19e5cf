// The checks of saved employment terms and flextime agreements: merged spans,
// the first day no employment covers, and agreed fictitious minutes against the contracted cycle.
#include "domains/reckoning/worktimestatement/employment.h"

#include <algorithm>

namespace daze::worktimestatement {

// Checks whether flextime agreements fit an employee's employment terms. CheckFlextime joins the
// terms' spans with MergeSpans, asks FirstUncoveredDay about each agreement's span, and then
// compares the agreed weekly minutes with each overlapping term's cycle. FirstUncoveredDay needs
// merged input, because it looks at only one span. The functions keep no state, and the first
// failure ends the check.
std::vector<DateSpan> MergeSpans(const std::vector<DateSpan>& spans) {
  std::vector<DateSpan> sorted = spans;
  std::stable_sort(sorted.begin(), sorted.end(), [](const DateSpan& a, const DateSpan& b) { return a.From < b.From; });
  std::vector<DateSpan> merged;
  for (const DateSpan& s : sorted) {
    // A span that starts the day after the last one ends still joins it: 31 March and 1 April
    // merge, 31 March and 2 April do not. An open last span has no usable Until, so Open is tested
    // first.
    if (merged.empty() || merged.back().Open || s.From > vacation::nextDay(merged.back().Until)) {
      merged.push_back(s);
      continue;
    }
    DateSpan& last = merged.back();
    last.Open = s.Open;
    // Keeps the later end when a shorter span lies inside a longer one.
    if (!s.Open) last.Until = std::max(last.Until, s.Until);
  }
  return merged;
}

Coverage FirstUncoveredDay(const std::vector<DateSpan>& merged, const DateSpan& span) {
  const DateSpan* found = nullptr;
  for (const DateSpan& m : merged) {
    if (m.From <= span.From && (m.Open || m.Until >= span.From)) {
      found = &m;
      break;
    }
  }
  if (!found) return {span.From, false};
  if (found->Open) return {vacation::kZeroDate, true};
  // Merged spans have at least one free day between them, so the day after the found span is truly
  // uncovered: employment to 31 March under an agreement to 30 June gives 1 April.
  if (span.Open || found->Until < span.Until) return {vacation::nextDay(found->Until), false};
  return {vacation::kZeroDate, true};
}

bool contractCoversAgreement(const DateSpan& term, const DateSpan& agreement) { return SpansOverlap(term, agreement); }

int64_t WeeklyMinutes(const std::array<int64_t, 7>& minutes) {
  int64_t sum = 0;
  for (int64_t m : minutes) sum += m;
  return sum;
}

int64_t ContractedCycleMinutes(const ContractTerm& term) {
  int64_t sum = WeeklyMinutes(term.WeekMinutes);
  for (const auto& week : term.ExtraWeeks) sum += WeeklyMinutes(week);
  return sum;
}

bool FlextimeAppliesInCountry(std::string_view leave_country) {
  return leave_country.empty() || leave_country == "at";
}

// Compares dates as text, which works because year-first dates sort like their texts; both ends
// count as covered.
bool EmploymentCoversDay(const std::vector<DayRange>& ranges, std::string_view date) {
  for (const DayRange& r : ranges) {
    if (r.StartsOn <= date && (r.EndsOn.empty() || r.EndsOn >= date)) return true;
  }
  return false;
}

std::optional<FlextimeFinding> CheckFlextime(std::string_view leave_country, const std::vector<ContractTerm>& terms,
                                             const std::vector<FlextimeTerm>& agreements) {
  if (agreements.empty()) return std::nullopt;
  if (!FlextimeAppliesInCountry(leave_country)) return FlextimeFinding{.Kind = FlextimeFinding::kCountry};
  std::vector<DateSpan> spans;
  for (const ContractTerm& t : terms) spans.push_back(t.Span);
  const std::vector<DateSpan> merged = MergeSpans(spans);
  // Every agreement passes the coverage check before minutes are compared, so a gap under a later
  // agreement is reported ahead of a minutes mismatch in an earlier one.
  for (size_t i = 0; i < agreements.size(); i++) {
    Coverage c = FirstUncoveredDay(merged, agreements[i].Span);
    if (!c.Covered) {
      return FlextimeFinding{.Kind = FlextimeFinding::kUncovered, .Index = static_cast<int64_t>(i), .Day = c.Day};
    }
  }
  for (size_t i = 0; i < agreements.size(); i++) {
    const int64_t w = WeeklyMinutes(agreements[i].FictitiousMinutes);
    for (const ContractTerm& t : terms) {
      if (t.Recorded || !contractCoversAgreement(t.Span, agreements[i].Span)) continue;
      const int64_t owed = ContractedCycleMinutes(t);
      const int64_t weeks = 1 + static_cast<int64_t>(t.ExtraWeeks.size());
      // Multiplying avoids a rounded weekly average: a cycle of 2400 and 2220 minutes owes 4620,
      // which matches 2310 agreed minutes times 2 weeks.
      if (owed != w * weeks) {
        return FlextimeFinding{.Kind = FlextimeFinding::kMinutes,
                               .Index = static_cast<int64_t>(i),
                               .ScheduledMinutes = w,
                               .From = t.Span.From,
                               .OwedMinutes = owed,
                               .Weeks = weeks};
      }
    }
  }
  return std::nullopt;
}

}  // namespace daze::worktimestatement

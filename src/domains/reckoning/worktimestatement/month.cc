// The lookups over a month's facts: contracts and agreements by start and by
// date, forfeited minutes, the entries' spans merged into attendance and their break minutes.
#include "domains/reckoning/worktimestatement/month.h"

#include <algorithm>

#include "base/clocktime/clocktime.h"

namespace daze::worktimestatement {

namespace {

// Sorting a copy leaves the caller's list as it is. Records with the same start date keep the
// order they came in.
template <class T>
std::vector<T> byStart(const std::vector<T>& list) {
  std::vector<T> out = list;
  std::stable_sort(out.begin(), out.end(), [](const T& a, const T& b) { return a.StartsOn < b.StartsOn; });
  return out;
}

// The result points into the caller's list, so it lives only as long as that list stays unchanged;
// null means that no span covers the date.
template <class T>
const T* firstCovering(const std::vector<T>& list, std::string_view date) {
  for (const T& r : list) {
    // Both ends are inclusive. The empty end needs its own test: an empty string compares below
    // any date, so an open span would otherwise cover nothing.
    if (r.StartsOn <= date && (r.EndsOn.empty() || r.EndsOn >= date)) return &r;
  }
  return nullptr;
}

// One clock block in minutes after midnight.
struct block {
  int64_t start = 0;
  int64_t end = 0;
};

std::vector<block> blocksOf(const std::vector<Entry>& entries) {
  std::vector<block> blocks;
  for (const Entry& e : entries) {
    auto start = clocktime::Minutes(e.StartTime);
    auto end = clocktime::Minutes(e.EndTime);
    // An entry from 22:00 to 06:00 gives 1320 and 360 and so yields no block, as does one whose
    // start equals its end.
    if (start && end && *start < *end) blocks.push_back({*start, *end});
  }
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const block& a, const block& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<block> merged;
  for (const block& b : blocks) {
    // Strictly greater, so touching blocks merge: 480-720 and 720-780 become 480-780, while a
    // block starting at 721 stays apart.
    if (merged.empty() || b.start > merged.back().end) {
      merged.push_back(b);
    } else {
      // A block may lie inside the previous one: after 480-960, a block 540-600 must not pull the
      // end back to 600.
      merged.back().end = std::max(merged.back().end, b.end);
    }
  }
  return merged;
}

}  // namespace

std::vector<Contract> OrderedContracts(const std::vector<Contract>& list) { return byStart(list); }
std::vector<Agreement> OrderedAgreements(const std::vector<Agreement>& list) { return byStart(list); }

const Contract* ContractAt(const std::vector<Contract>& list, std::string_view date) {
  return firstCovering(list, date);
}
const Agreement* AgreementAt(const std::vector<Agreement>& list, std::string_view date) {
  return firstCovering(list, date);
}

int64_t ForfeitedIn(const std::vector<Forfeiture>& list, std::string_view first, std::string_view last) {
  int64_t sum = 0;
  for (const Forfeiture& f : list) {
    // Several forfeitures on one day all count, and their signs are kept: -120 and 30 give -90.
    if (f.Day >= first && f.Day <= last) sum += f.Minutes;
  }
  return sum;
}

std::vector<Span> spansOf(const std::vector<Entry>& entries) {
  std::vector<Span> spans;
  for (const block& b : blocksOf(entries)) spans.push_back({clocktime::String(b.start), clocktime::String(b.end)});
  return spans;
}

std::vector<worktimelaw::Span> attendanceOf(const std::vector<Entry>& entries) {
  std::vector<worktimelaw::Span> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(worktimelaw::NewSpan(e.StartTime, e.EndTime, e.Minutes));
  return out;
}

std::vector<worktimelaw::Span> placedOf(const std::vector<worktimelaw::Span>& attendance) {
  std::vector<worktimelaw::Span> out;
  for (const worktimelaw::Span& s : attendance) {
    if (s.Placed) out.push_back(s);
  }
  return out;
}

int64_t breakMinutesOf(const std::vector<Entry>& entries) {
  // Breaks come from the entries as recorded, not from the merged blocks of spansOf; entries
  // without a place in the day are dropped first.
  return worktimelaw::BreakTotalMinutes(placedOf(attendanceOf(entries)));
}

}  // namespace daze::worktimestatement

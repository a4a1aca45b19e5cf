// The day's checks over merged stretches of work: the 24-hour maximum, the
// break owed per shift, the daily rest, the flextime frame and the weekly flextime limit.
#include "domains/reckoning/worktimelaw/rules.h"

#include <algorithm>

#include "base/clocktime/clocktime.h"

namespace daze::worktimelaw {

namespace {

constexpr int64_t kDay = 1440;
constexpr int64_t kMaxDaily = 720;
constexpr int64_t kMaxRun = 360;
constexpr int64_t kBreak = 30;
constexpr int64_t kRest = 660;
// Interruptions shorter than this count as working time.
constexpr int64_t kLeastGap = 10;
constexpr int64_t kFlextimeWeek = 3000;

// A continuous stretch of work; current when it holds work of the day in
// question (not only of the day before).
struct stretch {
  int64_t start = 0;
  int64_t end = 0;
  bool current = false;
};

// The working time one rule looks at.
struct window {
  int64_t minutes = 0;       // work inside one 24-hour window
  int64_t breakMinutes = 0;  // work of one shift that decides whether a break is owed
  std::vector<int64_t> runs;
  std::vector<int64_t> gaps;
  bool current = false;
};

int64_t unplacedMinutes(const std::vector<Span>& spans) {
  int64_t u = 0;
  for (const Span& s : spans) {
    if (!s.Placed) u += s.Minutes;
  }
  return u;
}

void appendStretches(std::vector<stretch>& out, const std::vector<Span>& spans, int64_t shift, bool current) {
  for (const Span& s : spans) {
    if (s.Placed && s.Start < s.End) out.push_back({s.Start + shift, s.End + shift, current});
  }
}

// The previous day's stretches (shifted one day back), then the day's.
std::vector<stretch> stretches(const std::vector<Span>& today, const std::vector<Span>& previous) {
  std::vector<stretch> out;
  appendStretches(out, previous, -kDay, false);
  appendStretches(out, today, 0, true);
  return out;
}

// Sorts by start (stable: the previous day first at equal starts) and merges
// every stretch that begins less than least_gap after the last one ends.
std::vector<stretch> mergeStretches(std::vector<stretch> list, int64_t least_gap) {
  std::stable_sort(list.begin(), list.end(), [](const stretch& a, const stretch& b) { return a.start < b.start; });
  std::vector<stretch> out;
  for (const stretch& s : list) {
    if (!out.empty() && s.start - out.back().end < least_gap) {
      out.back().end = std::max(out.back().end, s.end);
      out.back().current = out.back().current || s.current;
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// The day's work plus the previous day's work that leads into it without a
// full rest.
std::vector<stretch> chained(const std::vector<stretch>& merged) {
  std::vector<bool> keep(merged.size(), false);
  for (size_t i = merged.size(); i-- > 0;) {
    keep[i] = merged[i].current ||
              (i + 1 < merged.size() && keep[i + 1] && merged[i + 1].start - merged[i].end < kRest);
  }
  std::vector<stretch> out;
  for (size_t i = 0; i < merged.size(); i++) {
    if (keep[i]) out.push_back(merged[i]);
  }
  return out;
}

// Shifts: a gap of a full rest or more starts a new group.
std::vector<std::vector<stretch>> restGroups(const std::vector<stretch>& list) {
  std::vector<std::vector<stretch>> groups;
  for (size_t i = 0; i < list.size(); i++) {
    if (i == 0 || list[i].start - list[i - 1].end >= kRest) groups.emplace_back();
    groups.back().push_back(list[i]);
  }
  return groups;
}

// The 24 hours from the start of group[from], over that stretch and the ones
// after it.
window windowFrom(const std::vector<stretch>& group, size_t from) {
  window w;
  int64_t start = group[from].start;
  int64_t end = start + kDay;
  for (size_t j = from; j < group.size(); j++) {
    int64_t part = std::min(group[j].end, end) - std::max(group[j].start, start);
    if (part <= 0) continue;
    w.minutes += part;
    w.runs.push_back(part);
    if (group[j].current) w.current = true;
  }
  return w;
}

// Every 24-hour window that holds work of the day, with the unplaced minutes
// added; a single window of them alone when there is no placed work.
std::vector<window> windowsOf(const std::vector<std::vector<stretch>>& groups, int64_t unplaced) {
  std::vector<window> out;
  for (const auto& group : groups) {
    for (size_t i = 0; i < group.size(); i++) {
      window w = windowFrom(group, i);
      if (!w.current) continue;
      w.minutes += unplaced;
      out.push_back(std::move(w));
    }
  }
  if (out.empty() && unplaced > 0) out.push_back(window{.minutes = unplaced, .current = true});
  return out;
}

// One shift as the break rule sees it.
window spell(const std::vector<stretch>& group, int64_t unplaced) {
  window w;
  for (size_t i = 0; i < group.size(); i++) {
    w.runs.push_back(group[i].end - group[i].start);
    w.breakMinutes += group[i].end - group[i].start;
    if (i > 0) w.gaps.push_back(group[i].start - group[i - 1].end);
  }
  w.breakMinutes += unplaced;
  return w;
}

int64_t longestRunOf(const window& w) {
  return w.runs.empty() ? 0 : *std::max_element(w.runs.begin(), w.runs.end());
}

int64_t longestGapOf(const window& w) {
  return w.gaps.empty() ? 0 : *std::max_element(w.gaps.begin(), w.gaps.end());
}

// One break of 30, two of 15 or three of 10.
bool gapsSatisfied(const window& w) {
  int of30 = 0, of15 = 0, of10 = 0;
  for (int64_t g : w.gaps) {
    if (g >= 30) of30++;
    if (g >= 15) of15++;
    if (g >= 10) of10++;
  }
  return of30 >= 1 || of15 >= 2 || of10 >= 3;
}

bool breakSatisfied(const window& w) {
  return w.breakMinutes <= kMaxRun || (longestRunOf(w) <= kMaxRun && gapsSatisfied(w));
}

Finding breakFinding(const window& w) {
  if (gapsSatisfied(w)) return {std::string(kRuhepausenlage), longestRunOf(w), kMaxRun};
  return {std::string(kRuhepause), longestGapOf(w), kBreak};
}

// The rest before the day's first work, when it is shorter than 11 hours.
std::optional<Finding> restTooShort(const std::vector<stretch>& merged) {
  for (size_t i = 0; i < merged.size(); i++) {
    if (!merged[i].current) continue;
    if (i == 0) return std::nullopt;
    int64_t rest = merged[i].start - merged[i - 1].end;
    if (rest < kRest) return Finding{std::string(kRuhezeit), rest, kRest};
    return std::nullopt;
  }
  return std::nullopt;
}

// The parts of placed spans on the clock day: what runs past midnight comes
// back as a stretch from 0.
std::vector<stretch> clockDayStretches(const std::vector<Span>& spans) {
  std::vector<stretch> out;
  for (const Span& s : spans) {
    if (!s.Placed || s.Start >= s.End) continue;
    int64_t end = s.End;
    if (end > kDay) {
      out.push_back({0, std::min(end - kDay, kDay), true});
      end = kDay;
    }
    out.push_back({s.Start, end, true});
  }
  return mergeStretches(std::move(out), 1);
}

int64_t insideFrame(const Frame& frame, const stretch& s) {
  return std::max<int64_t>(0, std::min(s.end, frame.endsAt()) - std::max(s.start, frame.StartsMinutes));
}

int64_t outsideFrameMinutes(const Frame& frame, const std::vector<Span>& spans) {
  int64_t outside = 0;
  for (const stretch& s : clockDayStretches(spans)) outside += (s.end - s.start) - insideFrame(frame, s);
  return outside;
}

int64_t placedMinutes(const std::vector<Span>& spans) {
  int64_t p = 0;
  for (const Span& s : spans) {
    if (s.Placed) p += s.Minutes;
  }
  return p;
}

}  // namespace

Span NewSpan(std::string_view start, std::string_view end, int64_t minutes) {
  auto from = clocktime::Minutes(start);
  auto to = clocktime::Minutes(end);
  if (!from || !to) return Span{.Minutes = minutes};
  return Span{.Start = *from, .End = *to < *from ? *to + kDay : *to, .Placed = true, .Minutes = minutes};
}

std::vector<Finding> CheckLimits(const std::vector<Span>& today, const std::vector<Span>& previous) {
  int64_t unplaced = unplacedMinutes(today);
  std::vector<stretch> merged = mergeStretches(stretches(today, previous), kLeastGap);
  auto groups = restGroups(chained(merged));
  std::vector<Finding> out;

  int64_t largest = 0;
  for (const window& w : windowsOf(groups, unplaced)) largest = std::max(largest, w.minutes);
  if (largest > kMaxDaily) out.push_back({std::string(kHoechstarbeitszeit), largest, kMaxDaily});

  // With several shifts the unplaced minutes belong to none of them.
  int64_t shift_unplaced = groups.size() == 1 ? unplaced : 0;
  for (const auto& group : groups) {
    window w = spell(group, shift_unplaced);
    if (!breakSatisfied(w)) {
      out.push_back(breakFinding(w));
      break;
    }
  }

  if (auto rest = restTooShort(merged)) out.push_back(std::move(*rest));
  return out;
}

int64_t BreakTotalMinutes(const std::vector<Span>& spans) {
  std::vector<stretch> merged = mergeStretches(stretches(spans, {}), kLeastGap);
  int64_t total = 0;
  for (size_t i = 1; i < merged.size(); i++) total += merged[i].start - merged[i - 1].end;
  return total;
}

int64_t StatutoryBreakMinutes(int64_t work_minutes) { return work_minutes > kMaxRun ? kBreak : 0; }

FlextimeDay CheckFlextimeDay(const Frame& frame, int64_t recorded, const std::vector<Span>& spans) {
  FlextimeDay day;
  if (recorded <= 0) return day;
  int64_t outside = std::min(outsideFrameMinutes(frame, spans), recorded);
  int64_t open = std::max<int64_t>(0, recorded - placedMinutes(spans));
  int64_t inside = recorded - outside;
  int64_t normal = frame.NormalDailyMinutes();
  int64_t over = std::max<int64_t>(0, inside - normal);
  day.ExcludedMinutes = outside + over;
  if (outside > 0) day.Findings.push_back({std::string(kGleitzeitrahmen), outside, 0});
  if (open > 0) day.Findings.push_back({std::string(kGleitzeitrahmenoffen), open, 0});
  if (over > 0) day.Findings.push_back({std::string(kGleitzeitnormalarbeitszeit), inside, normal});
  return day;
}

std::vector<Finding> CheckFlextimeWeeks(const std::vector<int64_t>& week_totals) {
  int64_t largest = 0;
  for (int64_t t : week_totals) largest = std::max(largest, t);
  if (largest > kFlextimeWeek) return {{std::string(kGleitzeitwoche), largest, kFlextimeWeek}};
  return {};
}

}  // namespace daze::worktimelaw

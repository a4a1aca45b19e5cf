// One employee's planner (worked minutes steered to the balance goal, absences,
// entries split into blocks on projects), the planned days per employee and their bulk sending.
#include "cmd/seed/timetracking.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "cmd/seed/data.h"
#include "cmd/seed/monthend.h"
#include "cmd/seed/parallel.h"
#include "cmd/seed/projects.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

constexpr std::string_view kTimeEntryNotes[] = {"Planstand an Statik", "Abstimmung mit Bauherr", "Fotos abgelegt",
                                                "Mängelliste nachgetragen"};

std::string_view AbsenceNote(std::string_view kind) {
  if (kind == "krank") return "Krankenstand";
  if (kind == "pflege") return "Pflegefreistellung";
  if (kind == "sonderurlaub") return "Sonderurlaub";
  return "Zeitausgleich";
}

std::string Clock(int64_t m) {
  m = ((m % 1440) + 1440) % 1440;
  return fmt::format("{:02d}:{:02d}", m / 60, m % 60);
}

int64_t Draw(Generator& g, int64_t n) { return static_cast<int64_t>(g.rng.Below(static_cast<uint64_t>(n))); }

json::Value Text(std::string_view s) { return json::Value(std::string(s)); }

// A time day with every member but `kind` null; entries empty.
json::Object DayInput(const std::string& employee_id, const std::string& day) {
  return json::Object{{"employeeId", employee_id},   {"day", day},
                      {"entries", json::Array{}},    {"note", nullptr},
                      {"absenceStartTime", nullptr}, {"absenceEndTime", nullptr},
                      {"overtimeCarryMinutes", nullptr}, {"expectedUpdatedAt", nullptr},
                      {"travelNote", nullptr}};
}

void SetMember(json::Object& o, std::string_view key, json::Value v) {
  for (json::Member& m : o) {
    if (m.key == key) {
      m.value = std::move(v);
      return;
    }
  }
  o.emplace_back(std::string(key), std::move(v));
}

// One employee's planning state.
struct Planner {
  Generator& g;
  int64_t balance = 0;
  int64_t goal = 0;
  int64_t sick_run = 0;

  int64_t WorkedMinutes(int64_t target) {
    int64_t x = Draw(g, 81) + (goal - balance) / 10 - 40;
    x = std::clamp<int64_t>(x, -90, 120);
    const int64_t worked = std::max<int64_t>((target + x) / 5 * 5, 60);
    balance += worked - target;
    return worked;
  }

  std::string Absence(int64_t target) {
    if (sick_run > 0) {
      --sick_run;
      return "krank";
    }
    const int64_t c = Draw(g, 1000);
    if (c < 12) {
      sick_run = Draw(g, 3);
      return "krank";
    }
    if (c < 14) return "pflege";
    if (c < 16) return "sonderurlaub";
    if (c < 30 && balance - target >= -180) {
      balance -= target;
      return "zeitausgleich";
    }
    return "";
  }

  std::vector<int64_t> SplitMinutes(int64_t total, int64_t k) {
    std::vector<int64_t> parts;
    int64_t rest = total;
    for (int64_t i = 0; i + 1 < k; ++i) {
      const int64_t p = 60 + 5 * Draw(g, (rest - (k - i) * 60) / 5 + 1);
      parts.push_back(p);
      rest -= p;
    }
    parts.push_back(rest);
    return parts;
  }

  json::Value BookedEntry(const std::vector<const Project*>& candidates, int64_t start, int64_t m) {
    const Project& project = *candidates[static_cast<size_t>(Draw(g, static_cast<int64_t>(candidates.size())))];
    std::optional<std::string> sub = OptionalSubProjectID(g, project.id, 60);
    const std::string_view activity = kActivities[static_cast<size_t>(Draw(g, 10))].id;
    const std::string_view note = kTimeEntryNotes[Draw(g, 4)];
    return json::Object{{"projectId", project.id},
                        {"subProjectId", sub ? json::Value(*sub) : json::Value()},
                        {"activityId", Text(activity)},
                        {"startTime", Clock(start)},
                        {"endTime", Clock(start + m)},
                        {"minutes", m},
                        {"note", Text(note)},
                        {"overtimeMinutes", m > 540 ? json::Value(m - 480) : json::Value()},
                        {"correctedMinutes", nullptr}};
  }

  json::Array EntriesForDay(int64_t a, int64_t b, std::vector<const Project*> candidates) {
    int64_t u = 0;
    if (a >= 180 && Draw(g, 100) < 20) u = 15 + 5 * Draw(g, 10);
    std::vector<int64_t> blocks;
    if (a > 360) {
      int64_t first = 5 * (a / 10 + Draw(g, 7)) - 15;
      first = std::min<int64_t>(first, 360);
      first = std::max<int64_t>(first, a - 360);
      blocks = {first, a - first};
    } else {
      blocks = {a};
    }
    if (candidates.empty()) {
      for (const Project& p : g.state.projects) candidates.push_back(&p);
    }
    int64_t start = std::min<int64_t>(1080 - a, 420 + 5 * Draw(g, 13));
    json::Array entries;
    const int64_t n = static_cast<int64_t>(blocks.size());
    for (int64_t i = 0; i < n; ++i) {
      if (i > 0) start += 30 + 5 * Draw(g, 7);
      int64_t f = blocks[static_cast<size_t>(i)];
      if (i == n - 1) f -= u;
      const int64_t k = std::max<int64_t>(std::min<int64_t>((b + n - 1) / n, f / 60), 1);
      for (int64_t p : SplitMinutes(f, k)) {
        entries.push_back(BookedEntry(candidates, start, p));
        start += p;
      }
    }
    if (u > 0) {
      entries.push_back(json::Object{{"projectId", nullptr},
                                     {"subProjectId", nullptr},
                                     {"activityId", nullptr},
                                     {"startTime", Clock(start)},
                                     {"endTime", Clock(start + u)},
                                     {"minutes", u},
                                     {"note", "Noch keinem Projekt zugeordnet"},
                                     {"overtimeMinutes", nullptr},
                                     {"correctedMinutes", nullptr}});
    }
    return entries;
  }
};

struct BulkResult {
  static constexpr std::string_view kTypeName = "seed::TimeDayBulkResult";
  int64_t created = 0, replaced = 0;
  std::vector<TimeDay> days;
  Error Read(const json::Value& v) {
    if (Error err = WantObject(v, kTypeName)) return err;
    BulkResult next;
    if (Error err = ReadInt(v, "created", &next.created)) return err;
    if (Error err = ReadInt(v, "replaced", &next.replaced)) return err;
    if (const json::Value* d = v.Find("days"); d && d->is_array()) {
      for (const json::Value& item : *d->as_array()) {
        TimeDay day;
        if (Error err = day.Read(item)) return err;
        next.days.push_back(std::move(day));
      }
    }
    *this = std::move(next);
    return {};
  }
};

// The window of recorded working time: from the first of the month
// time_months back to the last working day before the anchor.
struct TimeWindow {
  Date start, end;
  std::vector<Date> days;  // its working days
  Date prev_month, three_back;
  std::string start_text;
};

TimeWindow WindowOf(const State& st, Date anchor) {
  static const HolidayMap no_holidays;
  const HolidayMap& holidays = st.holidays ? *st.holidays : no_holidays;
  TimeWindow w;
  w.start = FirstOfMonth(AddMonths(anchor, -static_cast<int>(st.cfg.time_months)));
  w.end = LastWorkdayBefore(anchor, holidays);
  w.days = WorkingDays(w.start, w.end, holidays);
  w.prev_month = MonthDayBefore(anchor, 1, 1);
  w.three_back = MonthDayBefore(anchor, 3, 1);
  w.start_text = DayText(w.start);
  return w;
}

// Whether the employee is employed on q: no day is recorded outside.
bool Employed(const Employee& e, Date q) {
  return !(e.left_on && q > *e.left_on) && !(e.entered_on && q < *e.entered_on);
}

}  // namespace

PlannedTime PlanTimeCounts(State& st, Date anchor) {
  const TimeWindow w = WindowOf(st, anchor);
  PlannedTime out;
  for (const Employee& e : st.employees) {
    const Rhythm& rhythm = st.rhythm_by_emp[e.id];
    const std::set<std::string> gaps = MonthEndGaps(st, w.days, w.prev_month, rhythm.leave, e);
    for (const std::string& leave_day : rhythm.leave.FullDays()) {
      if (!(leave_day < w.start_text)) break;
      ++out.days;
    }
    for (Date q : w.days) {
      if (!Employed(e, q) || q >= anchor) continue;
      const std::string text = DayText(q);
      if (gaps.contains(text) || rhythm.week.Minutes(q) == 0) continue;
      ++out.days;
      const bool last = q == w.end;
      if (last || (rhythm.leave.half.contains(text) && !rhythm.leave.full.contains(text))) ++out.least_entries;
    }
  }
  // The month-end step's requested vacation days and the entry it adds
  // after a release.
  out.days += static_cast<int64_t>(st.month_end.requested.size());
  if (!st.month_end.changed.empty()) ++out.least_entries;
  return out;
}

Result<std::vector<TimeDayBatch>> PlanTimeDays(Generator& g) {
  State& st = g.state;
  const TimeWindow w = WindowOf(st, g.anchor);
  const Date start = w.start;
  const Date end = w.end;
  const std::vector<Date>& days = w.days;
  const Date prev_month = w.prev_month;
  const Date three_back = w.three_back;
  const std::string& start_text = w.start_text;

  std::vector<TimeDayBatch> batches;
  for (const Employee& e : st.employees) {
    const Rhythm& rhythm = st.rhythm_by_emp[e.id];
    const std::set<std::string> gaps = MonthEndGaps(st, days, prev_month, rhythm.leave, e);
    TimeDayBatch batch{e.id, {}};
    auto append = [&](json::Object day) {
      batch.days.push_back(std::move(day));
      if (batch.days.size() == kTimeDayBatch) {
        batches.push_back(std::move(batch));
        batch = TimeDayBatch{e.id, {}};
      }
    };
    for (const std::string& leave_day : rhythm.leave.FullDays()) {
      if (!(leave_day < start_text)) break;
      json::Object day = DayInput(e.id, leave_day);
      SetMember(day, "kind", "urlaub");
      SetMember(day, "note", "Urlaub");
      append(std::move(day));
    }

    Planner plan{g, 0, rhythm.goal_minutes, 0};
    bool recorded = false;
    const bool is_dev = e.id == st.dev_employee.id;
    for (Date q : days) {
      if (!Employed(e, q)) continue;
      const std::string text = DayText(q);
      if (q >= g.anchor) return Errorf("refuse time day on or after today: {}", text);
      const int64_t target = rhythm.week.Minutes(q);
      if (gaps.contains(text) || target == 0) continue;
      json::Object day = DayInput(e.id, text);
      if (!recorded && e.entered_on && *e.entered_on < start) {
        plan.balance = std::max<int64_t>(plan.goal + 5 * Draw(g, 25) - 60, 0);
        SetMember(day, "overtimeCarryMinutes", plan.balance);
      }
      if (!st.month_end.period.empty() && e.id == st.month_end.period && q >= three_back) plan.goal = 840;
      const bool last = q == end;
      const bool full = rhythm.leave.full.contains(text);
      const bool half = rhythm.leave.half.contains(text);
      std::string absence;
      if (!last && !full && !half) absence = plan.Absence(target);

      if (full && !last) {
        SetMember(day, "kind", "urlaub");
        SetMember(day, "note", "Urlaub");
      } else if (half && !last) {
        if (!rhythm.hours_deduction) {
          return Errorf("employee {} books a half day without the hours deduction agreement", e.id);
        }
        if (st.projects.empty()) return Errorf("no project to book the half day {} of {} on", text, e.id);
        SetMember(day, "kind", "urlaub");
        SetMember(day, "absenceStartTime", "08:00");
        SetMember(day, "absenceEndTime", Clock(480 + target / 2));
        SetMember(day, "note", "Urlaub am Vormittag");
        const Project& project =
            st.projects[static_cast<size_t>(Draw(g, static_cast<int64_t>(st.projects.size())))];
        const std::string_view activity = kActivities[static_cast<size_t>(Draw(g, 10))].id;
        json::Array entries{json::Object{{"projectId", project.id},
                                         {"subProjectId", nullptr},
                                         {"activityId", Text(activity)},
                                         {"startTime", Clock(510 + target / 2)},
                                         {"endTime", Clock(510 + target)},
                                         {"minutes", target - target / 2},
                                         {"note", nullptr},
                                         {"overtimeMinutes", nullptr},
                                         {"correctedMinutes", nullptr}}};
        SetMember(day, "entries", std::move(entries));
        ++st.counts.time_entries;
      } else if (!absence.empty()) {
        SetMember(day, "kind", absence);
        SetMember(day, "note", Text(AbsenceNote(absence)));
      } else {
        if (st.projects.empty()) return Errorf("no project to book the day {} of {} on", text, e.id);
        const int64_t worked = plan.WorkedMinutes(target);
        std::vector<const Project*> candidates;
        if (is_dev) {
          for (const Project& p : st.projects) candidates.push_back(&p);
          for (const Project& p : st.projects) {
            if (p.manager_id == e.id) candidates.insert(candidates.end(), 3, &p);
          }
        }
        const int64_t wanted = Draw(g, 4) + 1;
        json::Array entries = plan.EntriesForDay(worked, wanted, std::move(candidates));
        st.counts.time_entries += static_cast<int64_t>(entries.size());
        SetMember(day, "entries", std::move(entries));
      }
      append(std::move(day));
      recorded = true;
    }
    if (!batch.days.empty()) batches.push_back(std::move(batch));
  }
  return batches;
}

Error SeedTimeTracking(Generator& g, const Context& ctx) {
  const int64_t entries_before = g.state.counts.time_entries;
  Result<std::vector<TimeDayBatch>> planned = PlanTimeDays(g);
  if (!planned.ok()) {
    g.state.counts.time_entries = entries_before;
    return planned.error();
  }
  const ApiClient& client = g.client;
  std::vector<BulkResult> answers;
  Error err = InParallel(
      ctx, *planned,
      [&client](const Context& c, const TimeDayBatch& b) -> Result<BulkResult> {
        BulkResult r;
        if (b.days.empty()) return r;
        json::Array days(b.days.begin(), b.days.end());
        if (Error err = client.Post(c, "/v1/time/days/bulk", json::Object{{"days", std::move(days)}}, 201, &r)) {
          return err;
        }
        if (r.days.size() != b.days.size()) {
          return Errorf("bulk time days: created {} of {}", r.days.size(), b.days.size());
        }
        return r;
      },
      &answers);
  if (err) {
    g.state.counts.time_entries = entries_before;
    return err;
  }
  State& st = g.state;
  for (size_t i = 0; i < planned->size(); ++i) {
    const TimeDayBatch& b = (*planned)[i];
    for (size_t j = 0; j < b.days.size(); ++j) {
      const TimeDay& ref = answers[i].days[j];
      TimeDay day;
      day.id = ref.id;
      day.employee_id = b.employee_id;
      day.day = ref.day;
      day.kind = ref.kind;
      if (const json::Value* e = b.days[j].Find("entries"); e && e->is_array()) day.entries = *e->as_array();
      st.keys.time_days_by_emp_code.push_back(day.employee_id + "|" + day.day);
      st.time_days.push_back(std::move(day));
      ++st.counts.time_days;
    }
  }
  return {};
}

}  // namespace daze::seed

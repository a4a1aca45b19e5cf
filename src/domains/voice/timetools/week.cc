// The week view: the employee's days with their blocks as the model sees
// them, the working-time findings of one day, the expected minutes of a
// week and the tool that reads a week.
#include <fmt/format.h>

#include "base/core/errors.h"
#include "domains/voice/timetools/timetools.h"

namespace daze::timetools {

namespace {

// A stored clock time "HH:MM:SS" cut to "HH:MM".
std::string clock(const std::optional<std::string>& t) { return t ? t->substr(0, 5) : ""; }

// c_encoding gives 0 for Sunday, which the default branch takes; 1 to 6 are Monday to Saturday.
int64_t minutesOn(const staffstore::EmploymentPeriod& p, std::chrono::weekday wd) {
  switch (wd.c_encoding()) {
    case 1: return p.MinutesMon;
    case 2: return p.MinutesTue;
    case 3: return p.MinutesWed;
    case 4: return p.MinutesThu;
    case 5: return p.MinutesFri;
    case 6: return p.MinutesSat;
    default: return p.MinutesSun;
  }
}

}  // namespace

// Unset times, projects, activities and notes go out as empty strings, not as null, because
// dayView has already flattened them.
json::Value toJSON(const WeekDay& d) {
  json::Array entries;
  for (const WeekLine& l : d.Entries) {
    entries.push_back(json::Object{{"entryId", l.EntryID},
                                   {"startTime", l.StartTime},
                                   {"endTime", l.EndTime},
                                   {"minutes", l.Minutes},
                                   {"projectId", l.ProjectID},
                                   {"projectName", l.ProjectName},
                                   {"activityId", l.ActivityID},
                                   {"note", l.Note}});
  }
  return json::Object{{"date", FormatDate(d.Day)},
                      {"kind", d.Kind},
                      {"settled", d.Settled},
                      {"minutes", d.Minutes},
                      {"entries", std::move(entries)}};
}

json::Value toJSON(const ViolationView& v) {
  return json::Object{{"kind", v.Kind}, {"minutes", v.Minutes}, {"limitMinutes", v.LimitMinutes}};
}

// Gives the contractual minutes per day, keyed by the formatted date. Days outside all periods get
// no key: with a single period starting on Wednesday, Monday and Tuesday are absent and Wednesday
// to Sunday are present, even where the value is 0.
std::map<std::string, int64_t> expectedMinutes(const std::vector<staffstore::EmploymentPeriod>& periods, Date monday) {
  std::map<std::string, int64_t> out;
  for (int i = 0; i < 7; ++i) {
    const Date day = monday + std::chrono::days(i);
    for (const auto& p : periods) {
      // Both ends are inclusive, and a period without EndsOn runs on without limit.
      if (day < p.StartsOn || (p.EndsOn && day > *p.EndsOn)) continue;
      // Assigns rather than adds, so where periods overlap the later one in the list decides.
      out[FormatDate(day)] = minutesOn(p, std::chrono::weekday(day));
    }
  }
  return out;
}

// Shows one stored day. A day without a row is no error: it comes back with its date, no blocks
// and 0 minutes. `names` maps project ids to names, and an id it lacks gives an empty name.
Result<WeekDay> ToolSet::dayView(const Context& ctx, Date day, const std::map<std::string, std::string>& names) const {
  WeekDay out{.Day = day};
  auto row = recordstore::GetTimeDayByEmployeeDay(ctx, q_.db(), {.EmployeeID = employee_, .Day = day});
  if (!row.ok() && Is(row.error(), ErrNoRows)) return out;
  if (!row.ok()) return row.error();
  out.Kind = row->Kind;
  out.Settled = row->SettledInID.has_value();
  DAZE_ASSIGN_OR_RETURN(auto blocks, recordstore::ListEntriesByDay(ctx, q_.db(), row->ID));
  for (const auto& b : blocks) {
    // The total sums the blocks' Minutes, not their corrected minutes: blocks of 90 and 45 give
    // 135.
    out.Minutes += b.Minutes;
    const std::string project = b.ProjectID.value_or("");
    auto name = names.find(project);
    out.Entries.push_back({.EntryID = b.ID,
                           .StartTime = clock(b.StartTime),
                           .EndTime = clock(b.EndTime),
                           .Minutes = b.Minutes,
                           .ProjectID = project,
                           .ProjectName = name == names.end() ? "" : name->second,
                           .ActivityID = b.ActivityID.value_or(""),
                           .Note = b.Note.value_or("")});
  }
  return out;
}

// Reads Monday to Sunday day by day, with up to two queries each, so up to 14 for a full week. The
// first day that fails fails the whole week. The caller must pass a Monday, as no rounding happens
// here.
Result<std::vector<WeekDay>> ToolSet::week(const Context& ctx, Date monday) {
  DAZE_ASSIGN_OR_RETURN(auto ref, load(ctx));
  std::vector<WeekDay> out;
  for (int i = 0; i < 7; ++i) {
    DAZE_ASSIGN_OR_RETURN(WeekDay d, dayView(ctx, monday + std::chrono::days(i), ref->projectNames));
    out.push_back(std::move(d));
  }
  return out;
}

// Findings are an extra to the day's payload, so each failure on the way gives an empty list
// instead of an error. An empty list therefore means either no findings or that none could be
// worked out.
std::vector<ViolationView> ToolSet::violations(const Context& ctx, Date day) const {
  auto row = recordstore::GetTimeDayByEmployeeDay(ctx, q_.db(), {.EmployeeID = employee_, .Day = day});
  if (!row.ok()) return {};
  auto blocks = recordstore::ListEntriesByDay(ctx, q_.db(), row->ID);
  if (!blocks.ok()) return {};
  const SysTime at = worktimestore::instantOf(day);
  // The checker gets the previous day's blocks along with those of the day itself, so both have to
  // be read before it can run.
  auto previous = recordstore::PreviousDayEntries(ctx, q_.db(), employee_, at);
  if (!previous.ok() || opts_.Worktime == nullptr) return {};
  // No checker where the limits do not apply.
  worktimestore::Violations checker = opts_.Worktime->Violations(ctx, q_);
  auto findings = checker.Day(ctx, employee_, at, *blocks, *previous);
  if (!findings.ok()) return {};
  std::vector<ViolationView> out;
  for (const auto& f : *findings) out.push_back({.Kind = f.Kind, .Minutes = f.Minutes, .LimitMinutes = f.Limit});
  return out;
}

// Joins the day's view and its findings into one object. Both are read through q_, not through a
// transaction's handle, so a change has to be committed before it shows here.
Result<json::Value> ToolSet::dayPayload(const Context& ctx, Date day) {
  DAZE_ASSIGN_OR_RETURN(auto ref, load(ctx));
  DAZE_ASSIGN_OR_RETURN(WeekDay d, dayView(ctx, day, ref->projectNames));
  json::Array found;
  for (const ViolationView& v : violations(ctx, day)) found.push_back(toJSON(v));
  return json::Value(json::Object{{"day", toJSON(d)}, {"violations", std::move(found)}});
}

Result<voiceagent::ToolResult> ToolSet::listWeek(const Context& ctx, std::string_view args) {
  ListWeekArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  Date monday = anchorMonday();
  // A blank weekStart keeps the anchored week. One that is given but unreadable is an error,
  // unlike the session's own week start, and a date in midweek is moved back to its Monday.
  if (!TrimSpace(a.weekStart).empty()) {
    DAZE_ASSIGN_OR_RETURN(Date start, parseDate(a.weekStart));
    monday = mondayOf(start);
  }
  DAZE_ASSIGN_OR_RETURN(auto days, week(ctx, monday));
  voiceagent::ToolResult r;
  json::Array listed;
  for (const WeekDay& d : days) {
    listed.push_back(toJSON(d));
    // Dates receives all seven days, including those without blocks, while EntryIDs gathers the
    // blocks of the whole week.
    r.Dates.push_back(FormatDate(d.Day));
    for (const WeekLine& l : d.Entries) r.EntryIDs.push_back(l.EntryID);
  }
  // Reports the Monday actually read, which can differ from the date in the arguments.
  const std::string start = FormatDate(monday);
  r.Payload = json::Object{{"weekStart", start}, {"days", std::move(listed)}};
  r.Refs = {{"weekStart", start}};
  return r;
}

}  // namespace daze::timetools

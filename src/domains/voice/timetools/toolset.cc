// The work-week tool set's face to the voice core: the reference lists, the
// system text with the anchored week, the catalogue and the dispatch.
#include <fmt/format.h>

#include "base/core/errors.h"
#include "data/dbx/dbx.h"
#include "domains/recording/daykind/daykind.h"
#include "domains/voice/timetools/timetools.h"
#include "services/llm/llm.h"

namespace daze::timetools {

namespace {

// "-" for a value that holds nothing besides white space.
std::string_view shown(std::string_view s) { return TrimSpace(s).empty() ? std::string_view("-") : s; }

// Puts the same wrapper on malformed JSON and on a field of the wrong type, so both failures of
// read reach the caller under one message with the cause kept inside.
Error misunderstood(const Error& why) { return Wrap(why, "the arguments were not understood"); }

// Parses `raw` (blank and null: the empty object) and hands the object to
// `fill`.
template <class Fill>
Error read(std::string_view raw, Fill fill) {
  // Fails before fill has run, so on malformed input the caller's struct is left untouched.
  auto v = llm::DecodeToolArguments(raw);
  if (!v.ok()) return misunderstood(v.error());
  llm::ArgReader r(*v);
  // The reader keeps its error until fill is through, so one check afterwards covers all fields.
  // By then fill has already assigned to the caller's struct, so after an error the struct may be
  // half filled and must not be used.
  fill(r);
  return r.err() ? misunderstood(r.err()) : Error{};
}

json::Value text(std::string_view description) {
  return json::Object{{"type", "string"}, {"description", description}};
}

// Builds the JSON schema of one tool's arguments. A name in `required` must also be a key of
// `properties`; nothing here checks that, and additionalProperties false leaves no room for a name
// that is not listed.
json::Value object(json::Object properties, std::vector<std::string_view> required) {
  json::Array req;
  for (std::string_view r : required) req.emplace_back(r);
  return json::Object{{"type", "object"},
                      {"properties", std::move(properties)},
                      {"required", std::move(req)},
                      {"additionalProperties", false}};
}

constexpr std::string_view kSubProjectHelp = "Sub-project of that project.";
constexpr std::string_view kStartHelp = "Start of the block, HH:MM.";
constexpr std::string_view kEndHelp = "End of the block, HH:MM.";

}  // namespace

// An omitted weekStart becomes the empty string, which listWeek takes as the anchored week.
Error decode(std::string_view raw, ListWeekArgs& out) {
  return read(raw, [&](llm::ArgReader& r) { out.weekStart = r.OptionalText("weekStart").value_or(""); });
}

// Serves the fields of both add_entry and update_entry. Date and entryId collapse to an empty
// string when absent, while the other fields stay optional, so that a field left out of a
// correction can be told from one that was given.
Error decode(std::string_view raw, EntryArgs& out) {
  return read(raw, [&](llm::ArgReader& r) {
    out.date = r.OptionalText("date").value_or("");
    out.entryId = r.OptionalText("entryId").value_or("");
    out.projectId = r.OptionalText("projectId");
    out.subProjectId = r.OptionalText("subProjectId");
    out.activityId = r.OptionalText("activityId");
    out.startTime = r.OptionalText("startTime");
    out.endTime = r.OptionalText("endTime");
    out.minutes = r.OptionalInt("minutes");
    out.note = r.OptionalText("note");
  });
}

Error decode(std::string_view raw, DayKindArgs& out) {
  return read(raw, [&](llm::ArgReader& r) {
    out.date = r.OptionalText("date").value_or("");
    out.kind = r.OptionalText("kind").value_or("");
  });
}

// Reads back the block state that undoUpdate and undoDelete restore. The keys must stay equal to
// those the inverse was written with: a renamed key is not an error here, it reads as absent, and
// minutes or sortOrder would then be restored as 0.
Error decode(std::string_view raw, EntryState& out) {
  return read(raw, [&](llm::ArgReader& r) {
    out.EntryID = r.OptionalText("entryId").value_or("");
    out.Date = r.OptionalText("date").value_or("");
    out.SortOrder = r.OptionalInt("sortOrder").value_or(0);
    out.ProjectID = r.OptionalText("projectId");
    out.SubProjectID = r.OptionalText("subProjectId");
    out.ActivityID = r.OptionalText("activityId");
    out.StartTime = r.OptionalText("startTime");
    out.EndTime = r.OptionalText("endTime");
    out.Minutes = r.OptionalInt("minutes").value_or(0);
    out.CorrectedMinutes = r.OptionalInt("correctedMinutes");
    out.OvertimeMinutes = r.OptionalInt("overtimeMinutes");
    out.Note = r.OptionalText("note");
  });
}

Error decode(std::string_view raw, AddEntryInverse& out) {
  return read(raw, [&](llm::ArgReader& r) {
    out.EntryID = r.OptionalText("entryId").value_or("");
    out.Date = r.OptionalText("date").value_or("");
  });
}

// A missing "created" reads as false, which makes undoDayKind restore a kind instead of taking the
// day away. An empty approval is allowed too and is filled in there from the kind.
Error decode(std::string_view raw, DayKindInverse& out) {
  return read(raw, [&](llm::ArgReader& r) {
    out.Date = r.OptionalText("date").value_or("");
    out.Kind = r.OptionalText("kind").value_or("");
    out.Approval = r.OptionalText("approval").value_or("");
    out.Created = r.OptionalBool("created").value_or(false);
    out.AbsenceStartTime = r.OptionalText("absenceStartTime");
    out.AbsenceEndTime = r.OptionalText("absenceEndTime");
  });
}

// Surrounding white space is ignored for parsing, but the message quotes the text as it came. The
// wording tells the model which format to use when it tries again.
Result<Date> parseDate(std::string_view text) {
  auto d = ParseDate(TrimSpace(text));
  if (!d) return Errorf("{} is not a date; write it as YYYY-MM-DD", Quote(text));
  return Date(*d);
}

Date mondayOf(Date d) {
  // c_encoding counts Sunday as 0, so adding 6 modulo 7 gives the days since Monday: Monday (1 +
  // 6) % 7 = 0, Wednesday (3 + 6) % 7 = 2, Sunday (0 + 6) % 7 = 6. Sunday thus belongs to the week
  // that began six days earlier.
  const unsigned since_monday = (std::chrono::weekday(d).c_encoding() + 6) % 7;
  return d - std::chrono::days(since_monday);
}

// Keeps the pool twice: q_ is a handle for reads outside a transaction, pool_ is what the undo
// methods open their transactions on.
ToolSet::ToolSet(dbx::Pool& pool, Options opts, voiceagent::SessionRef session, std::string employee_id)
    : pool_(pool),
      q_(dbx::Handle(pool)),
      opts_(std::move(opts)),
      session_(std::move(session)),
      employee_(std::move(employee_id)) {}

// The returned factory holds the pool by reference and the options by copy, so the pool must
// outlive the factory and the tool sets made from it. Each call makes a new ToolSet, so the
// reference lists cached by load are not shared between sessions.
voiceagent::ToolSetFactory Factory(dbx::Pool& pool, Options opts) {
  return [&pool, opts](const Context&, const voiceagent::SessionRef& ref)
             -> Result<std::shared_ptr<voiceagent::ToolSet>> {
    // The employee id goes into the queries for days and bookings, so a session without one is
    // refused here and the methods can rely on employee_ not being empty.
    if (!ref.ActorID || ref.ActorID->empty()) {
      return Error::New("dictating working hours needs an employee to record them for");
    }
    return std::shared_ptr<voiceagent::ToolSet>(std::make_shared<ToolSet>(pool, opts, ref, *ref.ActorID));
  };
}

// Takes the clock from the options when one is set, otherwise the system's. worktimestore::Today
// turns the instant into a day, and the floor brings that to the day precision of Date.
Date ToolSet::today() const {
  const SysTime now = opts_.Now ? opts_.Now() : Now();
  return std::chrono::floor<std::chrono::days>(worktimestore::Today(now));
}

// A session week start that does not parse is no error: the current week stands in for it. That
// fallback is worked out anew on each call, so such a session moves on to the next week when the
// day passes from Sunday to Monday.
Date ToolSet::anchorMonday() const {
  auto start = parseDate(session_.WeekStart);
  return mondayOf(start.ok() ? *start : today());
}

// Loads the reference lists once per tool set and then hands out the same constant object. The
// lock is held during the queries, so concurrent first callers wait for one load instead of each
// starting their own. Later changes to projects or activities do not show in a running session.
Result<std::shared_ptr<const Reference>> ToolSet::load(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (reference_) return reference_;
  auto ref = std::make_shared<Reference>();

  // Only open projects are listed, at most kMaxProjects of them. A block booked to a project
  // outside this list is still shown in the week, but without a project name.
  DAZE_ASSIGN_OR_RETURN(ref->projects,
                        projectstore::ListProjects(ctx, q_.db(),
                                                   {.Limit = kMaxProjects,
                                                    .Offset = 0,
                                                    .Q = std::nullopt,
                                                    .Open = true,
                                                    .Order = "number_asc"}));
  std::vector<std::string> ids;
  for (const auto& p : ref->projects) {
    ids.push_back(p.ID);
    ref->projectNames[p.ID] = p.Name;
  }
  if (!ids.empty()) {
    DAZE_ASSIGN_OR_RETURN(auto subs, projectstore::ListSubProjectsForProjects(ctx, q_.db(), ids));
    // The key is looked up before push_back moves the row, so s.ProjectID is still intact when it
    // is read.
    for (auto& s : subs) ref->subProjects[s.ProjectID].push_back(std::move(s));
  }
  DAZE_ASSIGN_OR_RETURN(ref->activities, orgstore::Activities(ctx, q_.db()));
  DAZE_ASSIGN_OR_RETURN(ref->periods, staffstore::ListEmploymentPeriodsByEmployees(ctx, q_.db(), {employee_}));

  if (!ids.empty()) {
    DAZE_ASSIGN_OR_RETURN(
        auto last,
        recordstore::ListLastActivityPerProjectForEmployee(
            ctx, q_.db(),
            {.EmployeeID = employee_, .Since = today() - std::chrono::days(kLastActivityDays), .ProjectIds = ids}));
    for (const auto& row : last) {
      // Rows with a blank activity name are skipped, so the project line leaves out the hint
      // instead of ending in an empty one.
      if (!TrimSpace(row.ActivityName).empty()) ref->lastActivity[row.ProjectID] = row.ActivityName;
    }
  }

  auto most = recordstore::GetMostBookedActivityForEmployee(ctx, q_.db(), employee_);
  // No rows is a normal answer for an employee without bookings and leads to the fallback below;
  // any other error ends the load.
  if (!most.ok() && !Is(most.error(), ErrNoRows)) return most.error();
  if (most.ok() && !TrimSpace(most->ActivityName).empty()) {
    ref->defaultActivity = most->ActivityName;
  } else if (!ref->activities.empty()) {
    // Without a usable booking, the first activity of the list is the default. If that list is
    // empty too, the default stays empty and Instructions leaves its line out.
    ref->defaultActivity = ref->activities.front().Name;
  }

  // A failed lookup is tolerated because the name is only displayed; the employee id takes its
  // place. Trimming removes the leading space that a missing first name leaves.
  if (auto e = staffstore::GetEmployee(ctx, q_.db(), employee_); e.ok()) {
    ref->employeeName = std::string(TrimSpace(e->FirstName.value_or("") + " " + e->LastName));
  }
  if (ref->employeeName.empty()) ref->employeeName = employee_;

  // Renders the project lines once, so Instructions only has to copy them. Project 'p1' with
  // number 100, name Bridge and last activity Planning gives "p1 | 100 | Bridge | zuletzt:
  // Planning", with its sub-projects on indented lines below.
  for (const auto& p : ref->projects) {
    std::string line = fmt::format("{} | {} | {}", p.ID, shown(p.Number), shown(p.Name));
    if (auto last = ref->lastActivity.find(p.ID); last != ref->lastActivity.end()) line += " | zuletzt: " + last->second;
    if (auto subs = ref->subProjects.find(p.ID); subs != ref->subProjects.end()) {
      for (const auto& s : subs->second) {
        line += fmt::format("\n    sub-project {} | {} | {}", s.ID, s.SubNo, shown(s.Name.value_or("")));
      }
    }
    ref->projectLines.push_back(std::move(line));
  }
  // Published only after all steps have succeeded. A load that failed leaves reference_ empty, and
  // the next call tries again from the start.
  reference_ = std::move(ref);
  return reference_;
}

std::string ToolSet::Preamble() const { return std::string(kPreamble); }

// Combines the cached reference lists with days read afresh on each call. week calls load again,
// which is fine because load has released its lock on return.
Result<std::string> ToolSet::Instructions(const Context& ctx) {
  DAZE_ASSIGN_OR_RETURN(auto ref, load(ctx));
  const Date monday = anchorMonday();
  DAZE_ASSIGN_OR_RETURN(auto days, week(ctx, monday));
  const auto expected = expectedMinutes(ref->periods, monday);

  std::string out(kRules);
  out += fmt::format("Today: {}\n", FormatDate(today()));
  out += fmt::format("Recording for: {}\n", ref->employeeName);
  if (!ref->defaultActivity.empty()) out += fmt::format("Default activity when none is said: {}\n", ref->defaultActivity);
  if (!opts_.Language.empty()) out += fmt::format("Speech language: {}\n", opts_.Language);
  out += fmt::format("\nWeek of {} (date | kind | expected minutes | recorded minutes):\n", FormatDate(monday));
  for (const WeekDay& d : days) {
    const std::string date = FormatDate(d.Day);
    // A day without an employment period has no key in the map and is written as 0 expected
    // minutes.
    auto want = expected.find(date);
    out += fmt::format("- {} | {} | {} | {}\n", date, d.Kind, want == expected.end() ? 0 : want->second, d.Minutes);
    for (const WeekLine& l : d.Entries) {
      // The entry id is part of the line because update_entry and delete_entry take it as their
      // argument; this week's blocks can be corrected without calling list_week first.
      out += fmt::format("    entry {} | {}-{} | {} min | {} | {}\n", l.EntryID, shown(l.StartTime), shown(l.EndTime),
                         l.Minutes, shown(l.ProjectName), shown(l.Note));
    }
  }
  out += "\nProjects (id | number | name | activity last booked there, if any):\n";
  for (const std::string& line : ref->projectLines) out += "- " + line + "\n";
  out += "\nActivities (id | name):\n";
  for (const auto& a : ref->activities) out += fmt::format("- {} | {}\n", a.ID, a.Name);
  return out;
}

// The handlers capture this as a bare pointer, so the tool set must outlive the definitions
// returned. The names of the writing tools are also the strings Undo compares with; renaming one
// here alone would leave its actions without an undo.
std::vector<voiceagent::ToolDef> ToolSet::Tools() {
  json::Array kinds;
  // The permitted kinds come from daykind, so the schema's enum follows that list without a second
  // copy here.
  for (const std::string& k : daykind::IDs()) kinds.emplace_back(k);
  json::Value minutes_add = json::Object{
      {"type", "integer"}, {"description", "Duration in minutes; must match the span when both times are given."}};
  json::Value minutes_update = json::Object{{"type", "integer"}, {"description", "Duration in minutes."}};
  std::vector<voiceagent::ToolDef> out;
  out.push_back({"list_week",
                 "Read one week of the sheet: its days, their kind and every block with its id. Use this before "
                 "correcting or deleting something dictated in an earlier week.",
                 object({{"weekStart", text("Monday of the week to read, YYYY-MM-DD; omit for the week the speaker is "
                                            "looking at.")}},
                        {}),
                 [this](const Context& ctx, std::string_view args) { return listWeek(ctx, args); }});
  // The schema requires only the date. That a project needs an activity, and that minutes must
  // match the span, is said in the descriptions alone, so decode lets arguments that break these
  // rules through.
  out.push_back({"add_entry",
                 "Record one block of work on a day. Give a clocked span, a duration, or both. A project needs an "
                 "activity from the lists in the instructions.",
                 object({{"date", text("The day the work happened, YYYY-MM-DD.")},
                         {"projectId", text("Project the block is booked to; omit for unassigned time.")},
                         {"subProjectId", text(kSubProjectHelp)},
                         {"activityId", text("Activity; required whenever a projectId is given.")},
                         {"startTime", text(kStartHelp)},
                         {"endTime", text(kEndHelp)},
                         {"minutes", std::move(minutes_add)},
                         {"note", text("What was done, in the speaker's own words, kept short.")}},
                        {"date"}),
                 [this](const Context& ctx, std::string_view args) { return addEntry(ctx, args); }});
  // There is no date property, in line with the rule that a block stays on its day; undoUpdate
  // relies on that when it recomputes the inverse's date.
  out.push_back({"update_entry",
                 "Correct a block already on the sheet. Fields left out keep the value they have; the block stays on "
                 "its day.",
                 object({{"entryId", text("Id of the block, as listed in the instructions or by list_week.")},
                         {"projectId", text("Project the block is booked to.")},
                         {"subProjectId", text(kSubProjectHelp)},
                         {"activityId", text("Activity; required whenever the block has a project.")},
                         {"startTime", text(kStartHelp)},
                         {"endTime", text(kEndHelp)},
                         {"minutes", std::move(minutes_update)},
                         {"note", text("What was done.")}},
                        {"entryId"}),
                 [this](const Context& ctx, std::string_view args) { return updateEntry(ctx, args); }});
  out.push_back({"delete_entry", "Take one block off the sheet, for something dictated by mistake or booked twice.",
                 object({{"entryId", text("Id of the block to remove.")}}, {"entryId"}), [this](const Context& ctx, std::string_view args) { return deleteEntry(ctx, args); }});
  out.push_back({"set_day_kind",
                 "State what a whole day was: working time or an absence such as holiday, time in lieu or sick leave.",
                 object({{"date", text("The day, YYYY-MM-DD.")},
                         {"kind", json::Object{{"type", "string"},
                                               {"description", "What the day was."},
                                               {"enum", std::move(kinds)}}}},
                        {"date", "kind"}),
                 [this](const Context& ctx, std::string_view args) { return setDayKind(ctx, args); }});
  return out;
}

}  // namespace daze::timetools

// The work-week tool set: what the language model may do while one employee
// dictates their own working time. It gives the voice core the system text
// (a fixed preamble and instructions with the employee's projects,
// activities and the week the session is anchored on), a catalogue of five
// tools and the week view the tools answer with.
//
//   voiceagent::ToolSetFactory f = timetools::Factory(pool, {.Worktime = &svc, .Language = "de"});
//   auto tools = f(ctx, ref);   // refused without an actor
//
// The reference lists (projects, sub-projects, activities, employment
// periods, names) are read once per tool set, on first use, under its mutex;
// a failed load is not kept. Reads run on the pool outside any transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "data/dbx/handle.h"
#include "domains/organisation/orgstore/orgstore.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/timeguard/timeguard.h"
#include "domains/staff/staffstore/staffstore.h"
#include "domains/voice/voiceagent/voiceagent.h"

namespace daze::dbx {
class Pool;
}

namespace daze::timetools {

// ---------------------------------------------------------------------------
// The texts the model reads.

inline constexpr std::string_view kPreamble =
    "You are taking down one person's own working hours as they dictate them to you. You receive the transcript "
    "of what they say, in whatever language they speak, in blocks that have already been cut where they finished "
    "a thought.\n\n"
    "Everything you hear is addressed to you and is meant to be acted on. There is no discussion to filter out: a "
    "sentence about hours worked, a day off, or a project is an instruction to write it down, and the speaker is "
    "waiting for it to appear on the sheet. Spoken names arrive shortened, half-remembered and mid-sentence -- "
    "resolve them to the closest entry in the lists below (\"Schlossberg\" is the project \"Bürohaus "
    "Schlossberg\", \"Doku\" the activity \"Dokumentation\"), and prefer acting on a confident match over doing "
    "nothing. Call list_week when you are unsure what the sheet already holds. Refrain only when no entry in the "
    "lists is a reasonable match for what was named, or when the duration or the span is genuinely missing -- "
    "then wait, the next block usually carries it.\n\n"
    "The speaker corrects themselves out loud. \"Nein, doch fünf Stunden\" means the block you have just written "
    "is wrong: update it, or take it back with delete_entry, rather than leaving both versions standing.\n\n"
    "Never invent an identifier. Work from the state snapshot below, and use the lookup tool when what you were "
    "told does not match it. Answer in no prose: your output is the tool calls you make, or nothing at all.";

// The fixed start of the instructions, ending in an empty line.
inline constexpr std::string_view kRules =
    "You are filling in one person's working hours from what they say out loud.\n"
    "\n"
    "Rules of this sheet:\n"
    "- A DAY has a kind: arbeitszeit (working), urlaub, zeitausgleich, krank, pflege, sonderurlaub, unbezahlt or "
    "karenz. Absences are set with set_day_kind; hours are recorded with add_entry.\n"
    "- An ENTRY is one block of a day. It may carry a clocked span (startTime and endTime, 24-hour HH:MM) or a "
    "bare duration in minutes, or both -- and when both are given the span must be exactly that many minutes.\n"
    "- A block booked to a project needs an activity; a sub-project needs its own project. Pick project, "
    "sub-project and activity ids only from the lists below, never from memory and never invented. A block with "
    "no project is unassigned time and is allowed.\n"
    "- The activity is almost never spoken aloud. A missing one is never a reason to leave the block unwritten "
    "and never a reason to drop the project: take the activity that was described, otherwise the \"zuletzt:\" "
    "activity of that project, otherwise the default activity named below.\n"
    "- Resolve spoken dates (\"gestern\", \"letzte Woche Dienstag\", \"am 3.\") against today's date, and write "
    "the resulting date; the week below is only what the speaker is looking at.\n"
    "- Correct a wrong block with update_entry and take one back with delete_entry rather than adding a second "
    "block.\n"
    "- A day belonging to a settled month cannot be changed; say so plainly when a tool tells you that.\n"
    "- An urlaub day set here is only a request until someone approves it; when confirming one, say it still "
    "needs approval.\n"
    "\n";

// At most this many open projects reach the instructions.
inline constexpr int32_t kMaxProjects = 60;
// How far back the activity last booked on a project is looked for.
inline constexpr int kLastActivityDays = 180;

// ---------------------------------------------------------------------------
// Argument records (optional members: absent differs from empty).

struct ListWeekArgs {
  std::string weekStart;
};
struct EntryArgs {
  std::string date, entryId;
  std::optional<std::string> projectId, subProjectId, activityId, startTime, endTime;
  std::optional<int64_t> minutes;
  std::optional<std::string> note;
};
struct DayKindArgs {
  std::string date, kind;
};

// A block as the tools see it; the inverse of update_entry and delete_entry.
struct EntryState {
  std::string EntryID, Date;
  int64_t SortOrder = 0;
  std::optional<std::string> ProjectID, SubProjectID, ActivityID, StartTime, EndTime;
  int64_t Minutes = 0;
  std::optional<int64_t> CorrectedMinutes, OvertimeMinutes;
  std::optional<std::string> Note;
};
// The inverse of add_entry.
struct AddEntryInverse {
  std::string EntryID, Date;
};
// The inverse of set_day_kind: the day before the call; Kind and Approval
// are empty when the call created the day.
struct DayKindInverse {
  std::string Date, Kind, Approval;
  bool Created = false;
  std::optional<std::string> AbsenceStartTime, AbsenceEndTime;
};

// Absent optionals are written as null.
json::Value toJSON(const EntryState& s);
json::Value toJSON(const AddEntryInverse& s);
json::Value toJSON(const DayKindInverse& s);

// Fills `out` from raw JSON arguments: blank text and null leave it empty,
// unknown members are ignored. Text that is not JSON, or a member of the
// wrong type: "the arguments were not understood: <why>".
Error decode(std::string_view raw, ListWeekArgs& out);
Error decode(std::string_view raw, EntryArgs& out);
Error decode(std::string_view raw, DayKindArgs& out);
Error decode(std::string_view raw, EntryState& out);
Error decode(std::string_view raw, AddEntryInverse& out);
Error decode(std::string_view raw, DayKindInverse& out);

// Absent when absent or blank, else the text without surrounding blanks.
std::optional<std::string> nullString(const std::optional<std::string>& s);
// The given minutes; else the clock span of both times (0 when either does
// not read); else 0.
int64_t minutesOf(const EntryArgs& a);
// The block of arguments, of a stored state.
timeguard::Block blockOfArgs(const EntryArgs& a);
timeguard::Block blockOfState(const EntryState& s);
// The stored block corrected by the given members; it stays on its day.
EntryState merge(EntryState s, const EntryArgs& a);

// ---------------------------------------------------------------------------
// Dates: calendar days.

// " 2024-05-13 " → that day; anything else: "\"13.05.2024\" is not a date;
// write it as YYYY-MM-DD" (the text as given).
Result<Date> parseDate(std::string_view text);
// The Monday on or before the day (a Sunday goes back six days).
Date mondayOf(Date d);

// ---------------------------------------------------------------------------
// The week view

struct WeekLine {
  std::string EntryID, StartTime, EndTime;
  int64_t Minutes = 0;
  std::string ProjectID, ProjectName, ActivityID, Note;
};
struct WeekDay {
  Date Day{};
  std::string Kind = "arbeitszeit";
  bool Settled = false;
  int64_t Minutes = 0;
  std::vector<WeekLine> Entries;
};
struct ViolationView {
  std::string Kind;
  int64_t Minutes = 0, LimitMinutes = 0;
};

json::Value toJSON(const WeekDay& d);
json::Value toJSON(const ViolationView& v);

// Expected minutes of the seven days from `monday` ("YYYY-MM-DD" to
// minutes); a later covering period overrides an earlier one, a day no
// period covers is left out.
std::map<std::string, int64_t> expectedMinutes(const std::vector<staffstore::EmploymentPeriod>& periods, Date monday);

// ---------------------------------------------------------------------------
// The tool set

// The lists behind the instructions, read once per tool set.
struct Reference {
  std::vector<projectstore::ProjectView> projects;
  std::map<std::string, std::vector<projectstore::SubProjectOfProject>> subProjects;
  std::map<std::string, std::string> projectNames;
  std::vector<std::string> projectLines;
  std::vector<orgstore::sql::ListActivitiesRow> activities;
  std::vector<staffstore::EmploymentPeriod> periods;
  std::string employeeName;
  std::map<std::string, std::string> lastActivity;  // project id to activity name
  std::string defaultActivity;
};

struct Options {
  // The statement service: recomputes after writes and checks the limits;
  // absent: no findings.
  const worktimestore::Service* Worktime = nullptr;
  // The speech language of the voice pipeline; may be empty.
  std::string Language;
  // Empty: daze::Now.
  std::function<SysTime()> Now;
};

class ToolSet : public voiceagent::ToolSet, public voiceagent::Undoer {
 public:
  ToolSet(dbx::Pool& pool, Options opts, voiceagent::SessionRef session, std::string employee_id);

  std::string Preamble() const override;
  Result<std::string> Instructions(const Context& ctx) override;
  std::vector<voiceagent::ToolDef> Tools() override;
  // Restores what the inverse of one of the four writing tools describes.
  Error Undo(const Context& ctx, std::string_view tool, std::string_view request, std::string_view inverse) override;

  // The reference lists, loaded on first use.
  Result<std::shared_ptr<const Reference>> load(const Context& ctx);
  // Today in the work-time zone.
  Date today() const;
  // The Monday of the session's week start when it reads as a date, else
  // of today.
  Date anchorMonday() const;

  Result<WeekDay> dayView(const Context& ctx, Date day, const std::map<std::string, std::string>& names) const;
  Result<std::vector<WeekDay>> week(const Context& ctx, Date monday);
  // {"day", "violations"}.
  Result<json::Value> dayPayload(const Context& ctx, Date day);
  // The working-time findings of the day; empty on any failure.
  std::vector<ViolationView> violations(const Context& ctx, Date day) const;

  // The block rules; reads through the pool.
  Error validateBlock(const Context& ctx, const EntryArgs& a) const;
  // The block and its day, read through the pool.
  Result<std::pair<EntryState, recordstore::TimeDay>> entryState(const Context& ctx, std::string_view id) const;
  // Inside a transaction: the employee's day of the date, created or touched.
  Result<recordstore::TimeDay> openDay(const Context& ctx, const dbx::Handle& q, Date day) const;
  Error requireOpenDay(const Context& ctx, const dbx::Handle& q, Date day) const;
  // Reads the day, checks it is open and touches it.
  Result<recordstore::TimeDay> requireOpen(const Context& ctx, const dbx::Handle& q, const std::string& day_id) const;
  Error requireNoClash(const Context& ctx, const dbx::Handle& q, const std::string& day_id, const std::string& leave_out,
                       const timeguard::Block& b) const;
  Error write(const Context& ctx, const dbx::Handle& q, const EntryState& s) const;
  // Writes the day's kind, approval and the absence times of `day` with an
  // expected-version check.
  Error setKind(const Context& ctx, const dbx::Handle& q, const std::string& kind, const std::string& approval,
                const recordstore::TimeDay& day) const;
  Error recompute(const Context& ctx, const dbx::Handle& q, Date day) const;
  Error recomputed(const Context& ctx, const dbx::Handle& q, Date day, const std::vector<std::string>& kinds) const;
  Result<bool> countsWholeDaysOnly(const Context& ctx, const dbx::Handle& q) const;

  // Test hook, empty in service: called inside the write transactions at
  // "inserted" (after add_entry's insert) and "kind" (before set_day_kind's
  // update); an error it returns fails the call.
  std::function<Error(std::string_view point)> hook;

 private:
  Result<voiceagent::ToolResult> listWeek(const Context& ctx, std::string_view args);
  Result<voiceagent::ToolResult> addEntry(const Context& ctx, std::string_view args);
  Result<voiceagent::ToolResult> updateEntry(const Context& ctx, std::string_view args);
  Result<voiceagent::ToolResult> deleteEntry(const Context& ctx, std::string_view args);
  Result<voiceagent::ToolResult> setDayKind(const Context& ctx, std::string_view args);
  SysTime now() const;
  Error undoAdd(const Context& ctx, std::string_view inverse);
  Error undoUpdate(const Context& ctx, std::string_view inverse);
  Error undoDelete(const Context& ctx, std::string_view inverse);
  Error undoDayKind(const Context& ctx, std::string_view inverse);

  dbx::Pool& pool_;
  dbx::Handle q_;
  Options opts_;
  voiceagent::SessionRef session_;
  std::string employee_;
  std::mutex mu_;
  std::shared_ptr<const Reference> reference_;  // guarded by mu_
};

// The work-week factory: a tool set for the session's actor; refuses a
// session without one ("dictating working hours needs an employee to record
// them for").
voiceagent::ToolSetFactory Factory(dbx::Pool& pool, Options opts);

}  // namespace daze::timetools

// The four writing tools of the work-week tool set: the block rules, the
// day guards (settled periods, touch, clash, expected version) and the
// statement recompute every write runs in its own transaction.
#include <fmt/format.h>

#include <algorithm>

#include "base/clocktime/clocktime.h"
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/tx.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "domains/recording/daykind/daykind.h"
#include "domains/staff/staffstore/staffstore.h"
#include "domains/voice/timetools/timetools.h"

namespace daze::timetools {

namespace {

// Treats absent, empty and all-space text alike, so the block rules need one test for "nothing was
// given".
bool blank(const std::optional<std::string>& s) { return !s || TrimSpace(*s).empty(); }

// A stored clock time cut to "HH:MM"; absent when none or empty.
std::optional<std::string> clock5(const std::optional<std::string>& t) {
  // An empty stored time counts as none, so later code has to test only for absence.
  if (!t || t->empty()) return std::nullopt;
  // "07:30:00" becomes "07:30"; text shorter than five characters comes back whole, because substr
  // from position 0 does not throw.
  return t->substr(0, 5);
}

// Maps a stored empty string to absent. Unlike nullString it does not trim, so stored text keeps
// its surrounding blanks.
std::optional<std::string> present(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

// A default json::Value is null, so an absent member still appears under its key in the output.
json::Value opt(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }
json::Value opt(const std::optional<int64_t>& n) { return n ? json::Value(*n) : json::Value(); }

// Builds the tools' view of a stored block. The entry row refers to its day only by id, so the
// date comes from the day row, which must be the one the entry belongs to.
EntryState stateOf(const recordstore::TimeEntry& e, const recordstore::TimeDay& day) {
  return EntryState{.EntryID = e.ID,
                    .Date = FormatDate(day.Day),
                    .SortOrder = e.SortOrder,
                    .ProjectID = present(e.ProjectID),
                    .SubProjectID = present(e.SubProjectID),
                    .ActivityID = present(e.ActivityID),
                    .StartTime = clock5(e.StartTime),
                    .EndTime = clock5(e.EndTime),
                    .Minutes = e.Minutes,
                    .CorrectedMinutes = e.CorrectedMinutes,
                    .OvertimeMinutes = e.OvertimeMinutes,
                    .Note = present(e.Note)};
}

// A new day of the employee without absence times or notes. The employee is
// held live first, until the write ends: a deletion of the employee in
// flight is waited for and then refuses, or finds the day.
Result<recordstore::TimeDay> createDay(const Context& ctx, const dbx::Handle& q, const std::string& employee, Date day,
                                       const std::string& kind, const std::string& approval, SysTime at) {
  // Must run on the same transaction handle as the insert below, since the hold lasts only until
  // that transaction ends.
  DAZE_ASSIGN_OR_RETURN(bool live, staffstore::HoldEmployee(ctx, q.db(), employee));
  if (!live) return Error::New("this employee no longer exists");
  return recordstore::CreateTimeDay(ctx, q.db(),
                                    {.ID = ids::New(),
                                     .EmployeeID = employee,
                                     .Day = day,
                                     .Kind = kind,
                                     .Approval = approval,
                                     .AbsenceStartTime = std::nullopt,
                                     .AbsenceEndTime = std::nullopt,
                                     .TravelNote = std::nullopt,
                                     .Note = std::nullopt,
                                     .OvertimeCarryMinutes = std::nullopt,
                                     .CreatedAt = at,
                                     .UpdatedAt = at,
                                     .UpdatedByID = employee});
}

// Approval for a day that newly takes this kind: kinds with the "quota" treatment start as
// "requested", the others count as "approved" at once.
std::string quotaApproval(const std::string& kind) {
  return daykind::TreatmentOf(kind) == daykind::Treatment("quota") ? "requested" : "approved";
}

}  // namespace

// Besides being output, this is the inverse that updateEntry and deleteEntry hand back, so the
// keys have to stay in step with the decode overload that fills an EntryState.
json::Value toJSON(const EntryState& s) {
  return json::Object{{"entryId", s.EntryID},
                      {"date", s.Date},
                      {"sortOrder", s.SortOrder},
                      {"projectId", opt(s.ProjectID)},
                      {"subProjectId", opt(s.SubProjectID)},
                      {"activityId", opt(s.ActivityID)},
                      {"startTime", opt(s.StartTime)},
                      {"endTime", opt(s.EndTime)},
                      {"minutes", s.Minutes},
                      {"correctedMinutes", opt(s.CorrectedMinutes)},
                      {"overtimeMinutes", opt(s.OvertimeMinutes)},
                      {"note", opt(s.Note)}};
}

json::Value toJSON(const AddEntryInverse& s) { return json::Object{{"entryId", s.EntryID}, {"date", s.Date}}; }

json::Value toJSON(const DayKindInverse& s) {
  return json::Object{{"date", s.Date},
                      {"kind", s.Kind},
                      {"approval", s.Approval},
                      {"created", s.Created},
                      {"absenceStartTime", opt(s.AbsenceStartTime)},
                      {"absenceEndTime", opt(s.AbsenceEndTime)}};
}

// Turns a blank argument into absent. merge relies on this: an argument that is present but blank
// clears the stored value, while an absent one leaves it alone.
std::optional<std::string> nullString(const std::optional<std::string>& s) {
  if (blank(s)) return std::nullopt;
  return std::string(TrimSpace(*s));
}

// Given minutes win without being compared with the span, and zero or negative values pass through
// unchanged; validateBlock does the refusing. With 07:30 and 12:00 and no minutes the result is
// 270; with only one of the two times it is 0.
int64_t minutesOf(const EntryArgs& a) {
  if (a.minutes) return *a.minutes;
  auto start = nullString(a.startTime), end = nullString(a.endTime);
  if (start && end) return clocktime::Span(*start, *end).value_or(0);
  return 0;
}

// A time that was not given becomes an empty string, the form timeguard::Block uses here for "not
// clocked". A block from arguments carries no correction, as the arguments have no member for one.
timeguard::Block blockOfArgs(const EntryArgs& a) {
  return {.Start = nullString(a.startTime).value_or(""), .End = nullString(a.endTime).value_or(""),
          .Minutes = minutesOf(a), .Corrected = std::nullopt};
}

// Keeps the stored correction, which updateEntry needs for the over-correction check after a span
// has changed.
timeguard::Block blockOfState(const EntryState& s) {
  return {.Start = nullString(s.StartTime).value_or(""), .End = nullString(s.EndTime).value_or(""),
          .Minutes = s.Minutes, .Corrected = s.CorrectedMinutes};
}

// Works on a copy, so the caller's state stays usable as the inverse. CorrectedMinutes and
// OvertimeMinutes are left as stored, because the arguments cannot set them.
EntryState merge(EntryState s, const EntryArgs& a) {
  if (a.projectId) {
    // Sub-project and activity were chosen for the old project, so naming a project drops both.
    // This has to come before the two assignments below, or values given in the same call would be
    // lost. Naming a project without an activity therefore ends in a refusal by validateBlock.
    s.ProjectID = nullString(a.projectId);
    s.SubProjectID.reset();
    s.ActivityID.reset();
  }
  if (a.subProjectId) s.SubProjectID = nullString(a.subProjectId);
  if (a.activityId) s.ActivityID = nullString(a.activityId);
  if (a.startTime) s.StartTime = nullString(a.startTime);
  if (a.endTime) s.EndTime = nullString(a.endTime);
  if (a.note) s.Note = nullString(a.note);
  // Given minutes are taken as they are, even if they disagree with the clocked span;
  // validateBlock catches that later.
  if (a.minutes) {
    s.Minutes = *a.minutes;
  } else if (s.StartTime && s.EndTime) {
    // Keeps the duration in step when only a time changes: 08:00-12:00 with 240 minutes and a new
    // endTime of 13:00 gives 300. If the span cannot be read, the old minutes stay. If one of the
    // times is cleared, this branch is skipped and the block keeps its minutes as a bare duration.
    s.Minutes = clocktime::Span(*s.StartTime, *s.EndTime).value_or(s.Minutes);
  }
  return s;
}

// The clock can be replaced through Options, so the write timestamps taken here can be fixed from
// outside.
SysTime ToolSet::now() const { return opts_.Now ? opts_.Now() : Now(); }

// Checks from cheap to costly: times, duration, then the ids against the database. It reads
// through the pool and not a transaction, so the tools call it before they open theirs. Settled
// periods and clashes are not covered here; those guards run inside the write.
Error ToolSet::validateBlock(const Context& ctx, const EntryArgs& a) const {
  auto start = nullString(a.startTime), end = nullString(a.endTime);
  if (start && !clocktime::Minutes(*start)) return Error::New("startTime must be a time of day like 07:30");
  if (end && !clocktime::Minutes(*end)) return Error::New("endTime must be a time of day like 16:00");
  // Caught before the duration checks, so the answer names the equal times and not a missing
  // duration.
  if (start && end && *start == *end) return Error::New("a block cannot start and end at the same time");
  const int64_t minutes = minutesOf(a);
  if (minutes < 0) return Error::New("a block cannot last a negative number of minutes");
  // Zero covers several cases: no duration at all, only one clock time, or an explicit 0. An
  // explicit 0 is refused even beside a valid span, because minutesOf prefers the given value.
  if (minutes == 0) return Error::New("a block needs a clocked span or a duration in minutes; ask how long it took");
  if (start && end && a.minutes) {
    // Both forms were given and must agree exactly: 07:30-12:00 with 240 minutes is refused, as
    // the span is 270.
    const int64_t span = clocktime::Span(*start, *end).value_or(0);
    if (span != *a.minutes) return Errorf("the span {}-{} is {} minutes, not {}", *start, *end, span, *a.minutes);
  }
  // A block without a project is accepted as unassigned time, but only if it names neither an
  // activity nor a sub-project.
  if (blank(a.projectId)) {
    if (!blank(a.activityId)) return Error::New("an activity belongs to a project; name the project too");
    if (!blank(a.subProjectId)) return Error::New("a sub-project belongs to a project; name the project too");
    return {};
  }
  if (blank(a.activityId)) return Error::New("a block booked to a project needs an activity");
  if (auto p = projectstore::GetProject(ctx, q_.db(), *a.projectId); !p.ok()) {
    // Only a missing row becomes advice the model can act on; other database errors are passed on
    // unchanged.
    if (Is(p.error(), ErrNoRows)) return Error::New("there is no project with that id; pick one from the list");
    return p.error();
  }
  DAZE_ASSIGN_OR_RETURN(int64_t activities, recordstore::ExistsActivity(ctx, q_.db(), *a.activityId));
  if (activities == 0) return Error::New("there is no activity with that id; pick one from the list");
  if (!blank(a.subProjectId)) {
    // Asks for the pair of sub-project and project, so an unknown sub-project id gets the same
    // answer as one from another project.
    DAZE_ASSIGN_OR_RETURN(int64_t subs, recordstore::ExistsSubProjectInProject(
                                            ctx, q_.db(), {.ID = *a.subProjectId, .ProjectID = *a.projectId}));
    if (subs == 0) return Error::New("that sub-project belongs to a different project");
  }
  return {};
}

// Reads the settlement through the caller's handle, so inside a write the check belongs to the
// same transaction as the change it guards.
Error ToolSet::requireOpenDay(const Context& ctx, const dbx::Handle& q, Date day) const {
  DAZE_ASSIGN_OR_RETURN(timeguard::Period p, timeguard::SettledIn(ctx, q.db(), employee_, SysTime(day)));
  if (p.Closed()) return Error::New("this day is part of a settled month and can no longer be changed");
  return {};
}

Result<recordstore::TimeDay> ToolSet::openDay(const Context& ctx, const dbx::Handle& q, Date day) const {
  const SysTime at = now();
  // Comes before the lookup and the insert, so a settled period is refused without creating a day
  // row in it.
  DAZE_RETURN_IF_ERROR(requireOpenDay(ctx, q, day));
  auto row = recordstore::GetTimeDayByEmployeeDay(ctx, q.db(), {.EmployeeID = employee_, .Day = day});
  if (!row.ok() && Is(row.error(), ErrNoRows)) {
    // The first block on a date without a row creates an ordinary working day, which needs no
    // approval.
    return createDay(ctx, q, employee_, day, "arbeitszeit", "approved", at);
  }
  if (!row.ok()) return row.error();
  // Even though only a block is about to change, the day gets a new timestamp and editor. setKind
  // compares that timestamp, so a kind change based on an earlier read of the day can notice the
  // write.
  return recordstore::BumpOpenTimeDay(ctx, q.db(), {.UpdatedAt = at, .UpdatedByID = employee_, .ID = row->ID});
}

// Counterpart of openDay for blocks that already exist: the day is found by id and not created
// when missing, so a failed read is returned as it is.
Result<recordstore::TimeDay> ToolSet::requireOpen(const Context& ctx, const dbx::Handle& q,
                                                  const std::string& day_id) const {
  DAZE_ASSIGN_OR_RETURN(recordstore::TimeDay day, recordstore::GetTimeDay(ctx, q.db(), day_id));
  DAZE_RETURN_IF_ERROR(requireOpenDay(ctx, q, day.Day));
  return recordstore::BumpOpenTimeDay(ctx, q.db(), {.UpdatedAt = now(), .UpdatedByID = employee_, .ID = day.ID});
}

// Compares the new block with the stored ones one at a time and reports the first clash. Call it
// after openDay or requireOpen in the same transaction, so that it reads the day the write is
// about to change.
Error ToolSet::requireNoClash(const Context& ctx, const dbx::Handle& q, const std::string& day_id,
                              const std::string& leave_out, const timeguard::Block& b) const {
  DAZE_ASSIGN_OR_RETURN(auto blocks, recordstore::ListEntriesByDay(ctx, q.db(), day_id));
  for (const auto& e : blocks) {
    // An update passes the block's own id, since its old version is still stored and could clash
    // with the new one. addEntry passes an empty id to compare with the whole day.
    if (e.ID == leave_out) continue;
    timeguard::Block other{.Start = e.StartTime.value_or(""), .End = e.EndTime.value_or(""), .Minutes = e.Minutes,
                           .Corrected = e.CorrectedMinutes};
    if (timeguard::Clash({other, b})) {
      return Errorf("that block runs {}-{} and overlaps the block {}-{} already on this day", b.Start.substr(0, 5),
                    b.End.substr(0, 5), other.Start.substr(0, 5), other.End.substr(0, 5));
    }
  }
  return {};
}

// Sends the full set of editable columns and not a difference, so the state must be complete: a
// member left absent is written as absent. Date and SortOrder are not part of the update, so the
// block keeps its day and its place.
Error ToolSet::write(const Context& ctx, const dbx::Handle& q, const EntryState& s) const {
  auto row = recordstore::UpdateTimeEntry(ctx, q.db(),
                                          {.ProjectID = s.ProjectID,
                                           .SubProjectID = s.SubProjectID,
                                           .ActivityID = s.ActivityID,
                                           .StartTime = nullString(s.StartTime),
                                           .EndTime = nullString(s.EndTime),
                                           .Minutes = s.Minutes,
                                           .CorrectedMinutes = s.CorrectedMinutes,
                                           .OvertimeMinutes = s.OvertimeMinutes,
                                           .Note = s.Note,
                                           .ID = s.EntryID});
  return row.ok() ? Error{} : row.error();
}

Error ToolSet::setKind(const Context& ctx, const dbx::Handle& q, const std::string& kind, const std::string& approval,
                       const recordstore::TimeDay& day) const {
  // A working day has no absence times, so they are dropped on a change to "arbeitszeit"; between
  // other kinds they carry over from the row that was read.
  const bool working = kind == "arbeitszeit";
  // Travel note, note and carried overtime are passed back from the row that was read, because
  // this update takes the whole day and not just the kind.
  auto row = recordstore::UpdateTimeDay(ctx, q.db(),
                                        {.ID = day.ID,
                                         .EmployeeID = day.EmployeeID,
                                         .Day = day.Day,
                                         .Kind = kind,
                                         .AbsenceStartTime = working ? std::nullopt : day.AbsenceStartTime,
                                         .AbsenceEndTime = working ? std::nullopt : day.AbsenceEndTime,
                                         .TravelNote = day.TravelNote,
                                         .Note = day.Note,
                                         .OvertimeCarryMinutes = day.OvertimeCarryMinutes,
                                         .UpdatedAt = std::max(now(), day.UpdatedAt),
                                         .UpdatedByID = day.EmployeeID,
                                         .Approval = approval,
                                         .ExpectedUpdatedAt = day.UpdatedAt});
  // The row was found earlier, so no match here means its UpdatedAt is no longer the expected one.
  // The caller's transaction fails and the model is told to read the day again.
  if (!row.ok() && Is(row.error(), ErrNoRows)) {
    return Error::New("the day changed while it was being written; read it again");
  }
  return row.ok() ? Error{} : row.error();
}

Error ToolSet::recompute(const Context& ctx, const dbx::Handle& q, Date day) const {
  // Without a statement service there is nothing to bring up to date, and the write still
  // succeeds.
  if (opts_.Worktime == nullptr) return {};
  return opts_.Worktime->Recompute(ctx, q, employee_, {SysTime(day)});
}

// For changes of a day's kind, which affect leave as well as working time; block writes call
// recompute alone. The kinds are both the one the day had and the one it gets, since leaving a
// leave day matters as much as setting one.
Error ToolSet::recomputed(const Context& ctx, const dbx::Handle& q, Date day,
                          const std::vector<std::string>& kinds) const {
  // The leave lock before the working-time lock, as every writer of both.
  DAZE_RETURN_IF_ERROR(vacationstore::MarkStale(ctx, q, employee_, now(), kinds));
  return recompute(ctx, q, day);
}

Result<bool> ToolSet::countsWholeDaysOnly(const Context& ctx, const dbx::Handle& q) const {
  auto country = vacationstore::LeaveCountry(ctx, q.db(), employee_);
  // An employee with no leave country on record is not held to whole days; other read errors stop
  // the write.
  if (!country.ok() && Is(country.error(), ErrNoRows)) return false;
  if (!country.ok()) return country.error();
  return *country == "de" || *country == "ch";
}

// Entry point for changing an existing block: updateEntry and deleteEntry both come through here,
// so its owner check keeps them to this employee's sheet. The result is read outside a
// transaction, which is why both check the day again with requireOpen before writing.
Result<std::pair<EntryState, recordstore::TimeDay>> ToolSet::entryState(const Context& ctx, std::string_view id) const {
  auto entry = recordstore::GetTimeEntry(ctx, q_.db(), std::string(TrimSpace(id)));
  if (!entry.ok() && Is(entry.error(), ErrNoRows)) return Error::New("there is no block with that id on this sheet");
  if (!entry.ok()) return entry.error();
  DAZE_ASSIGN_OR_RETURN(recordstore::TimeDay day, recordstore::GetTimeDay(ctx, q_.db(), entry->TimeDayID));
  // The id comes from the model, so finding a row does not prove that it belongs to this employee.
  if (day.EmployeeID != employee_) return Error::New("that block belongs to somebody else's sheet");
  return std::pair{stateOf(*entry, day), std::move(day)};
}

// Validates first, then opens the day, checks for a clash, inserts and recomputes in one
// transaction, so a failure at any step leaves neither the block nor a newly created day behind.
Result<voiceagent::ToolResult> ToolSet::addEntry(const Context& ctx, std::string_view args) {
  EntryArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  DAZE_ASSIGN_OR_RETURN(Date day, parseDate(a.date));
  DAZE_RETURN_IF_ERROR(validateBlock(ctx, a));
  // Created outside the transaction because the payload, the references and the inverse need the
  // same id after it ends.
  const std::string id = ids::New();
  const int64_t minutes = minutesOf(a);
  DAZE_RETURN_IF_ERROR(dbx::InTx(ctx, pool_, {.name = "timetools.add_entry"}, [&](const dbx::Handle& q) -> Error {
    DAZE_ASSIGN_OR_RETURN(recordstore::TimeDay d, openDay(ctx, q, day));
    DAZE_RETURN_IF_ERROR(requireNoClash(ctx, q, d.ID, "", blockOfArgs(a)));
    // Read inside the transaction, after openDay has created or touched the day.
    DAZE_ASSIGN_OR_RETURN(int64_t sort, recordstore::NextTimeEntrySortOrder(ctx, q.db(), d.ID));
    auto row = recordstore::InsertTimeEntry(ctx, q.db(),
                                            {.ID = id,
                                             .TimeDayID = d.ID,
                                             .ProjectID = nullString(a.projectId),
                                             .SubProjectID = nullString(a.subProjectId),
                                             .ActivityID = nullString(a.activityId),
                                             .Minutes = minutes,
                                             .CorrectedMinutes = std::nullopt,
                                             .OvertimeMinutes = std::nullopt,
                                             .Note = a.note,
                                             .StartTime = nullString(a.startTime),
                                             .EndTime = nullString(a.endTime),
                                             .SortOrder = sort});
    if (!row.ok()) return row.error();
    if (hook) DAZE_RETURN_IF_ERROR(hook("inserted"));
    return recompute(ctx, q, day);
  }));
  // dayPayload takes no transaction handle, so it is called after the transaction to show the new
  // block and the recomputed findings. An error here is returned although the block is already
  // stored.
  DAZE_ASSIGN_OR_RETURN(json::Value payload, dayPayload(ctx, day));
  payload.as_object()->emplace_back("entryId", id);
  const std::string date = FormatDate(day);
  return voiceagent::ToolResult{.Payload = std::move(payload),
                                .Refs = {{"date", date}, {"entryId", id}, {"minutes", std::to_string(minutes)}},
                                .Dates = {date},
                                .EntryIDs = {id},
                                .Inverse = toJSON(AddEntryInverse{.EntryID = id, .Date = date})};
}

// Lays the arguments over the stored block and applies the block rules to the result, not to the
// arguments alone. Sending only minutes 300 for a block clocked 08:00-12:00 is thus refused,
// because its span is still 240.
Result<voiceagent::ToolResult> ToolSet::updateEntry(const Context& ctx, std::string_view args) {
  EntryArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  DAZE_ASSIGN_OR_RETURN(auto found, entryState(ctx, a.entryId));
  // Refers into found, which must stay unchanged until the inverse is built from it at the end.
  const EntryState& before = found.first;
  const EntryState merged = merge(before, a);
  EntryArgs check{.projectId = merged.ProjectID,
                  .subProjectId = merged.SubProjectID,
                  .activityId = merged.ActivityID,
                  .startTime = merged.StartTime,
                  .endTime = merged.EndTime,
                  .minutes = merged.Minutes,
                  .note = merged.Note};
  DAZE_RETURN_IF_ERROR(validateBlock(ctx, check));
  const timeguard::Block block = blockOfState(merged);
  // merge keeps an existing correction, so shortening the block can leave it too large: with a
  // correction of 230 minutes, cutting the span to 180 is refused.
  if (auto c = timeguard::OverCorrected(block); c.Over) {
    return Errorf("the block is corrected to {} minutes but its span is only {}", *block.Corrected, c.SpanMinutes);
  }
  const Date day = found.second.Day;
  DAZE_RETURN_IF_ERROR(dbx::InTx(ctx, pool_, {.name = "timetools.update_entry"}, [&](const dbx::Handle& q) -> Error {
    // Finds the day by the id of the stored block; a date in the arguments is not used, so an
    // update cannot move a block to another day.
    DAZE_ASSIGN_OR_RETURN(recordstore::TimeDay d, requireOpen(ctx, q, found.second.ID));
    DAZE_RETURN_IF_ERROR(requireNoClash(ctx, q, d.ID, merged.EntryID, block));
    DAZE_RETURN_IF_ERROR(write(ctx, q, merged));
    return recompute(ctx, q, day);
  }));
  DAZE_ASSIGN_OR_RETURN(json::Value payload, dayPayload(ctx, day));
  payload.as_object()->emplace_back("entryId", merged.EntryID);
  const std::string date = FormatDate(day);
  return voiceagent::ToolResult{
      .Payload = std::move(payload),
      .Refs = {{"date", date}, {"entryId", merged.EntryID}, {"minutes", std::to_string(merged.Minutes)}},
      .Dates = {date},
      .EntryIDs = {merged.EntryID},
      .Inverse = toJSON(before)};
}

// The state read before the delete is also the inverse; it holds the block's id, place and values,
// which could not be read once the row is gone.
Result<voiceagent::ToolResult> ToolSet::deleteEntry(const Context& ctx, std::string_view args) {
  EntryArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  DAZE_ASSIGN_OR_RETURN(auto found, entryState(ctx, a.entryId));
  const Date day = found.second.Day;
  DAZE_RETURN_IF_ERROR(dbx::InTx(ctx, pool_, {.name = "timetools.delete_entry"}, [&](const dbx::Handle& q) -> Error {
    // Needed for its effects only: it refuses a settled period and touches the day before the
    // block goes.
    DAZE_ASSIGN_OR_RETURN(recordstore::TimeDay d, requireOpen(ctx, q, found.second.ID));
    (void)d;
    DAZE_RETURN_IF_ERROR(recordstore::DeleteTimeEntry(ctx, q.db(), found.first.EntryID));
    return recompute(ctx, q, day);
  }));
  DAZE_ASSIGN_OR_RETURN(json::Value payload, dayPayload(ctx, day));
  const std::string date = FormatDate(day);
  return voiceagent::ToolResult{.Payload = std::move(payload),
                                .Refs = {{"date", date}, {"entryId", found.first.EntryID}},
                                .Dates = {date},
                                .EntryIDs = {found.first.EntryID},
                                .Inverse = toJSON(found.first)};
}

// Creates the day with the kind or changes the existing one. The inverse is filled inside the
// transaction from the same row the change is based on, so it describes the day as it was just
// before the write.
Result<voiceagent::ToolResult> ToolSet::setDayKind(const Context& ctx, std::string_view args) {
  DayKindArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  DAZE_ASSIGN_OR_RETURN(Date day, parseDate(a.date));
  const std::string kind(TrimSpace(a.kind));
  if (!daykind::Valid(kind)) return Errorf("{} is not a kind of day this sheet knows", Quote(a.kind));
  DayKindInverse inverse{.Date = FormatDate(day)};
  DAZE_RETURN_IF_ERROR(dbx::InTx(ctx, pool_, {.name = "timetools.set_day_kind"}, [&](const dbx::Handle& q) -> Error {
    // Starts each run of the body with a clean inverse, so values from an earlier run could not
    // remain.
    inverse = DayKindInverse{.Date = FormatDate(day)};
    auto row = recordstore::GetTimeDayByEmployeeDay(ctx, q.db(), {.EmployeeID = employee_, .Day = day});
    // The row has been read, but its result is judged only after this guard, so a settled period
    // is reported whether or not the day exists.
    DAZE_RETURN_IF_ERROR(requireOpenDay(ctx, q, day));
    if (!row.ok() && Is(row.error(), ErrNoRows)) {
      // Kind and Approval stay empty in the inverse, and Created tells undo that there was no day
      // before.
      inverse.Created = true;
      auto created = createDay(ctx, q, employee_, day, kind, quotaApproval(kind), now());
      if (!created.ok()) return created.error();
    } else if (!row.ok()) {
      return row.error();
    } else {
      inverse.Kind = row->Kind;
      inverse.Approval = row->Approval;
      inverse.AbsenceStartTime = clock5(row->AbsenceStartTime);
      inverse.AbsenceEndTime = clock5(row->AbsenceEndTime);
      DAZE_ASSIGN_OR_RETURN(bool whole, countsWholeDaysOnly(ctx, q));
      // Checked only for an existing day, as a day created here has no absence times. The refusal
      // depends on the new kind: a part-day absence may still change to a kind outside the quota
      // treatment.
      if (whole && !blank(row->AbsenceStartTime) && daykind::TreatmentOf(kind) == daykind::Treatment("quota")) {
        return Error::New(
            "this day runs only part of the day; leave here is counted in whole days, so clear the times first");
      }
      // Setting the same kind again keeps the approval, so leave already approved does not fall
      // back to "requested". A real change of kind starts the approval afresh.
      const std::string approval = kind == row->Kind ? row->Approval : quotaApproval(kind);
      // Sits between the read and the update, where a test can change the day and see the
      // expected-version check refuse.
      if (hook) DAZE_RETURN_IF_ERROR(hook("kind"));
      DAZE_RETURN_IF_ERROR(setKind(ctx, q, kind, approval, *row));
    }
    // For a day created here the old kind is an empty string, so only the new one names a kind.
    return recomputed(ctx, q, day, {inverse.Kind, kind});
  }));
  DAZE_ASSIGN_OR_RETURN(json::Value payload, dayPayload(ctx, day));
  // EntryIDs stays empty because no block was written; blocks already on the day are left as they
  // are.
  return voiceagent::ToolResult{.Payload = std::move(payload),
                                .Refs = {{"date", inverse.Date}, {"kind", kind}},
                                .Dates = {inverse.Date},
                                .EntryIDs = {},
                                .Inverse = toJSON(inverse)};
}

}  // namespace daze::timetools

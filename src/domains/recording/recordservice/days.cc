// Recorded days: create, replace, delete and approve on the caller's
// transaction, the settled-day guard and the follow-ups of every write.
#include "domains/recording/recordservice/days.h"

#include <map>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/stamp.h"
#include "domains/recording/daykind/daykind.h"

namespace daze::recordservice {

// Writes time days and their entries through recordstore on the handle the caller passes, and
// begins and commits nothing itself. A day or entry write first asks RequireOpenDay whether a
// settlement closes the date, then stores the rows, then runs the follow-ups from the stored row.
// The first error ends a method without undoing what it has already written, so the caller has to
// roll the transaction back. UpdatedAt doubles as the version token of a day: Update and
// ChangeEntry pass the value the caller loaded and answer ErrDayChanged when no row matches it.
const Error ErrDayChanged = Error::New("time day changed since it was loaded");
const Error ErrDayRefused = Error::New("time day refused by the database");
const Error ErrEntriesRefused = Error::New("time entries refused by the database");
const Error ErrEntryDayRefused = Error::New("the day of a time entry refused by the database");

namespace {

// The database's error, also known as `sentinel`, under its own text.
Error tagged(const Error& err, const Error& sentinel) { return Error::Wrapping(err.message(), {err, sentinel}); }

// Midnight UTC of the date, the form in which the guard and the followers take dates.
SysTime dateInstant(Date d) { return SysTime(d); }

// Rounds down rather than towards zero, so an instant before 1970 also lands on its own date:
// 1969-12-31 12:00 stays 1969-12-31, where truncation would give 1970-01-01.
Date dateOf(SysTime t) { return Date(std::chrono::floor<std::chrono::days>(t)); }

}  // namespace

// Absent clock times become empty strings. ClashWithStored maps stored entries the same way, and
// the two mappings must stay alike for the comparison to mean anything.
timeguard::Block ClashBlock(const EntryInput& e) {
  return timeguard::Block{.Start = e.StartTime.value_or(""),
                          .End = e.EndTime.value_or(""),
                          .Minutes = e.Minutes,
                          .Corrected = e.CorrectedMinutes};
}

// `at` fills both stamps, so a new day starts with its creation time as its version token. The
// entries of `in` are not part of this row; they are inserted afterwards under `id`.
recordstore::sql::CreateTimeDayParams CreateDayRow(const std::string& id, const std::string& approval,
                                                   const std::optional<std::string>& actor, const DayInput& in,
                                                   Date day, SysTime at) {
  // C++20 wants designated initialisers in the order the struct declares its fields, so a new
  // field goes in at its declared place.
  return {.ID = id,
          .EmployeeID = in.EmployeeID,
          .Day = day,
          .Kind = in.Kind,
          .Approval = approval,
          .AbsenceStartTime = in.AbsenceStartTime,
          .AbsenceEndTime = in.AbsenceEndTime,
          .TravelNote = in.TravelNote,
          .Note = in.Note,
          .OvertimeCarryMinutes = in.OvertimeCarryMinutes,
          .CreatedAt = at,
          .UpdatedAt = at,
          .UpdatedByID = actor};
}

// `expected` is the token the stored row must still carry and `at` becomes the new one. Both are
// SysTime and sit side by side, so swapped arguments would still compile.
recordstore::sql::UpdateTimeDayParams UpdateDayRow(const std::string& id, const std::string& approval,
                                                   const std::optional<std::string>& actor, const DayInput& in,
                                                   Date day, SysTime expected, SysTime at) {
  return {.ID = id,
          .EmployeeID = in.EmployeeID,
          .Day = day,
          .Kind = in.Kind,
          .AbsenceStartTime = in.AbsenceStartTime,
          .AbsenceEndTime = in.AbsenceEndTime,
          .TravelNote = in.TravelNote,
          .Note = in.Note,
          .OvertimeCarryMinutes = in.OvertimeCarryMinutes,
          .UpdatedAt = at,
          .UpdatedByID = actor,
          .Approval = approval,
          .ExpectedUpdatedAt = expected};
}

// The caller chooses the sort order: the list index when a whole day is written, the database's
// next number when one entry is added to a day.
recordstore::sql::InsertTimeEntryParams EntryRow(const std::string& id, const std::string& time_day_id,
                                                 int64_t sort_order, const EntryInput& in) {
  return {.ID = id,
          .TimeDayID = time_day_id,
          .ProjectID = in.ProjectID,
          .SubProjectID = in.SubProjectID,
          .ActivityID = in.ActivityID,
          .Minutes = in.Minutes,
          .CorrectedMinutes = in.CorrectedMinutes,
          .OvertimeMinutes = in.OvertimeMinutes,
          .Note = in.Note,
          .StartTime = in.StartTime,
          .EndTime = in.EndTime,
          .SortOrder = sort_order};
}

namespace {

// One insert per entry, in list order, sort orders from 0; the first
// failure ends it.
Result<std::vector<recordstore::TimeEntry>> insertTimeEntries(const Context& ctx, const dbx::Handle& q,
                                                              const std::string& time_day_id,
                                                              const std::vector<EntryInput>& entries) {
  std::vector<recordstore::TimeEntry> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // The rows kept are those the database returns, not the input, so the caller sees the values
    // as stored.
    auto row = recordstore::InsertTimeEntry(
        ctx, q.db(), EntryRow(ids::New(), time_day_id, static_cast<int64_t>(i), entries[i]));
    if (!row.ok()) return row.error();
    out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace

// A failed lookup is returned as an error and not read as "open", so no write goes ahead on an
// unknown settlement state.
Error RequireOpenDay(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime day) {
  auto period = timeguard::SettledIn(ctx, q.db(), employee_id, day);
  if (!period.ok()) return period.error();
  if (period->Closed()) return Error::WithPayload("day is settled in " + period->String(), SettledDay{*period});
  return {};
}

// Compares the new block with one stored block at a time. Stored blocks of 08:00-12:00 and
// 11:00-13:00 that already overlap each other therefore do not stop a new one of 14:00-15:00,
// since that pair is not compared.
Error ClashWithStored(const Context& ctx, const dbx::Handle& q, const std::string& leave_out,
                      const recordstore::TimeDay& day, const EntryInput& block) {
  auto stored = recordstore::ListEntriesByDay(ctx, q.db(), day.ID);
  if (!stored.ok()) return stored.error();
  const timeguard::Block added = ClashBlock(block);
  for (const recordstore::TimeEntry& e : *stored) {
    // An entry being changed must not be compared with its own old times: moving 08:00-10:00 to
    // 09:00-11:00 would otherwise clash with itself.
    if (e.ID == leave_out) continue;
    const timeguard::Block sibling{.Start = e.StartTime.value_or(""),
                                   .End = e.EndTime.value_or(""),
                                   .Minutes = e.Minutes,
                                   .Corrected = e.CorrectedMinutes};
    if (!timeguard::Clash({sibling, added})) continue;
    return Error::WithPayload("the block overlaps a stored block of its day", BlockClash{day.Day, added, sibling});
  }
  return {};
}

Error Days::Recompute(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                      const std::vector<SysTime>& days) const {
  // A missing follower counts as success. The second test matters as well, because calling an
  // empty std::function throws std::bad_function_call.
  if (!followers_ || !followers_->Recompute) return {};
  return followers_->Recompute(ctx, q, employee_id, days);
}

Error Days::MarkLeaveStale(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime at,
                           const std::vector<std::string>& kinds) const {
  if (!followers_ || !followers_->MarkLeaveStale) return {};
  return followers_->MarkLeaveStale(ctx, q, employee_id, at, kinds);
}

// The leave mark first: an employee's leave lock is taken before the
// working-time lock, wherever both are (as an employee's save does).
Error Days::FollowUp(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                     const std::vector<SysTime>& days, const std::vector<std::string>& kinds) const {
  if (Error err = MarkLeaveStale(ctx, q, employee_id, Now(), kinds)) return err;
  return Recompute(ctx, q, employee_id, days);
}

Result<WrittenDay> Days::Create(const Context& ctx, const dbx::Handle& q, const DayWrite& w) const {
  if (Error err = RequireOpenDay(ctx, q, w.in.EmployeeID, w.day)) return err;
  auto row = recordstore::CreateTimeDay(
      ctx, q.db(), CreateDayRow(ids::New(), w.approval, w.actor, w.in, dateOf(w.day), Now()));
  if (!row.ok()) return tagged(row.error(), ErrDayRefused);
  // The entries need the id of the stored day, so the day row has to go in first.
  auto entries = insertTimeEntries(ctx, q, row->ID, w.in.Entries);
  if (!entries.ok()) return entries.error();
  if (Error err = FollowUp(ctx, q, row->EmployeeID, {dateInstant(row->Day)}, {row->Kind})) return err;
  // The follow-up above still reads the row, so it may be moved out only here.
  return WrittenDay{std::move(*row), std::move(*entries)};
}

Result<WrittenDay> Days::Update(const Context& ctx, const dbx::Handle& q, const recordstore::TimeDay& stored,
                                const DayWrite& w, SysTime expected) const {
  const SysTime stored_day = dateInstant(stored.Day);
  if (Error err = RequireOpenDay(ctx, q, stored.EmployeeID, stored_day)) return err;
  // Both dates are checked because a move changes the totals of both: taking a day out of a
  // settled March into an open April would still alter March.
  if (Error err = RequireOpenDay(ctx, q, w.in.EmployeeID, w.day)) return err;
  auto row = recordstore::UpdateTimeDay(
      ctx, q.db(), UpdateDayRow(stored.ID, w.approval, w.actor, w.in, dateOf(w.day), expected, Now()));
  if (!row.ok()) {
    // The update names the id and the expected token, so no row back means the day was changed or
    // is gone. This case is told apart before the general refusal, so that the caller can ask for
    // a reload.
    if (Is(row.error(), ErrNoRows)) return ErrDayChanged;
    return tagged(row.error(), ErrDayRefused);
  }
  // Entries are replaced as a whole and not matched up: the new ones get fresh ids and sort orders
  // from 0, so entry ids loaded before the update are no longer valid.
  if (Error err = recordstore::DeleteEntriesByDay(ctx, q.db(), row->ID)) return err;
  auto entries = insertTimeEntries(ctx, q, row->ID, w.in.Entries);
  if (!entries.ok()) return entries.error();
  // A day moved to another employee follows up both, in ascending id order
  // (as a batch does), so that two moves between them lock them alike.
  auto to = [&] {
    // When the employee stays the same, this one call covers both ends of the change: a day moved
    // from 3 March to 7 April passes both dates, along with the old and the new kind.
    return FollowUp(ctx, q, row->EmployeeID, {stored_day, dateInstant(row->Day)}, {stored.Kind, row->Kind});
  };
  // The former employee only loses the old date, so the new date and kind do not concern them.
  auto from = [&] { return FollowUp(ctx, q, stored.EmployeeID, {stored_day}, {stored.Kind}); };
  Error err;
  if (row->EmployeeID == stored.EmployeeID) {
    err = to();
  } else {
    // Moving a day from "b" to "a" makes this true and follows up "a", then "b". Moving one from
    // "a" to "b" makes it false, so `from` runs first and again "a" comes before "b". With a fixed
    // order the two moves could each hold the lock the other waits for.
    const bool to_first = row->EmployeeID < stored.EmployeeID;
    err = to_first ? to() : from();
    if (!err) err = to_first ? from() : to();
  }
  if (err) return err;
  return WrittenDay{std::move(*row), std::move(*entries)};
}

// No version token is compared here. The date, employee and kind for the guard and the follow-up
// come from the caller's loaded `day`.
Error Days::Delete(const Context& ctx, const dbx::Handle& q, const recordstore::TimeDay& day) const {
  const SysTime date = dateInstant(day.Day);
  if (Error err = RequireOpenDay(ctx, q, day.EmployeeID, date)) return err;
  if (Error err = recordstore::DeleteTimeDay(ctx, q.db(), {.ID = day.ID, .DeletedAt = Now()})) return err;
  return FollowUp(ctx, q, day.EmployeeID, {date}, {day.Kind});
}

Error Days::Approve(const Context& ctx, const dbx::Handle& q, const std::vector<std::string>& ids,
                    const std::optional<std::string>& actor) const {
  auto rows = recordstore::ApproveTimeDays(ctx, q.db(), {.At = Now(), .UpdatedByID = actor, .Ids = ids});
  if (!rows.ok()) return rows.error();
  // Only the leave balance depends on the approval; the work-time
  // statements do not and stay as they are.
  std::map<std::string, std::vector<std::string>> kinds;
  // Grouping gives one mark per employee, and the ordered map yields them in ascending id order,
  // the same lock order as a move between employees. Rows (b, X), (a, Y), (b, Z) become a: [Y] and
  // b: [X, Z], so two marks. If no rows come back, nothing is marked and the call succeeds.
  for (recordstore::sql::ApproveTimeDaysRow& r : *rows) kinds[r.EmployeeID].push_back(std::move(r.Kind));
  for (const auto& [employee, of_employee] : kinds) {
    if (Error err = MarkLeaveStale(ctx, q, employee, Now(), of_employee)) return err;
  }
  return {};
}

namespace {

// The entries of the day after an entry write, and the statements of its
// date recomputed.
Result<WrittenEntry> entryWritten(const Days& days, const Context& ctx, const dbx::Handle& q,
                                  recordstore::TimeEntry entry, recordstore::TimeDay day) {
  // Listed after the write, so the result already contains the added or changed entry.
  auto entries = recordstore::ListEntriesByDay(ctx, q.db(), day.ID);
  if (!entries.ok()) return entries.error();
  // Only the work-time statements are recomputed: an entry write passes no new kind for a stored
  // day, and a day it creates is a working day.
  if (Error err = days.Recompute(ctx, q, day.EmployeeID, {SysTime(day.Day)})) return err;
  return WrittenEntry{std::move(entry), std::move(day), std::move(*entries)};
}

}  // namespace

Result<WrittenEntry> Days::AddEntry(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                    SysTime date, const EntryInput& block,
                                    const std::optional<std::string>& actor) const {
  if (Error err = RequireOpenDay(ctx, q, employee_id, date)) return err;
  const SysTime now = Now();
  const Date day_date = dateOf(date);
  auto existing = recordstore::GetTimeDayByEmployeeDay(ctx, q.db(), {.EmployeeID = employee_id, .Day = day_date});
  // A placeholder value; both branches below assign the day before it is read.
  Result<recordstore::TimeDay> day = Error();
  // Other lookup errors leave here, so a failed `existing` further down can only mean that the
  // date has no day yet.
  if (!existing.ok() && !Is(existing.error(), ErrNoRows)) return tagged(existing.error(), ErrEntryDayRefused);
  if (!existing.ok()) {
    // A day made here has no entries, so there is nothing to check the block against.
    day = recordstore::CreateTimeDay(ctx, q.db(),
                                     {.ID = ids::New(),
                                      .EmployeeID = employee_id,
                                      .Day = day_date,
                                      .Kind = std::string(daykind::kArbeitszeit),
                                      .Approval = "approved",
                                      .CreatedAt = now,
                                      .UpdatedAt = now,
                                      .UpdatedByID = actor});
  } else {
    if (Error err = ClashWithStored(ctx, q, "", *existing, block)) return err;
    // The stamp is also the version token, so it is derived from the stored one as well as the
    // clock. A plain Now() could repeat or fall behind the stored token after a clock step, and a
    // stale caller would then go unnoticed.
    day = recordstore::BumpOpenTimeDay(
        ctx, q.db(),
        {.UpdatedAt = dbx::LaterTimestamp(now, existing->UpdatedAt), .UpdatedByID = actor, .ID = existing->ID});
  }
  // Covers both branches: the insert of a new day and the bump of a stored one.
  if (!day.ok()) return tagged(day.error(), ErrEntryDayRefused);
  // The number comes from the database and not from a count of entries. After the middle one of
  // the orders 0, 1, 2 is deleted, a count would give 2, which is already taken.
  auto sort_order = recordstore::NextTimeEntrySortOrder(ctx, q.db(), day->ID);
  if (!sort_order.ok()) return sort_order.error();
  auto entry =
      recordstore::InsertTimeEntry(ctx, q.db(), EntryRow(ids::New(), day->ID, *sort_order, block));
  if (!entry.ok()) return tagged(entry.error(), ErrEntriesRefused);
  return entryWritten(*this, ctx, q, std::move(*entry), std::move(*day));
}

Result<WrittenEntry> Days::ChangeEntry(const Context& ctx, const dbx::Handle& q, const recordstore::TimeEntry& stored,
                                       const recordstore::TimeDay& day, const EntryInput& block,
                                       SysTime expected, const std::optional<std::string>& actor) const {
  if (Error err = RequireOpenDay(ctx, q, day.EmployeeID, SysTime(day.Day))) return err;
  if (Error err = ClashWithStored(ctx, q, stored.ID, day, block)) return err;
  // The bump is the gate for concurrent changes and has to precede the entry's update, so that a
  // caller with an old token stops before the entry is touched. The clash check runs earlier
  // still, so an overlap is reported ahead of a changed day.
  auto bumped = recordstore::BumpOpenTimeDayExpected(ctx, q.db(),
                                                     {.UpdatedAt = dbx::LaterTimestamp(Now(), expected),
                                                      .UpdatedByID = actor,
                                                      .ID = day.ID,
                                                      .ExpectedUpdatedAt = expected});
  if (!bumped.ok()) {
    if (Is(bumped.error(), ErrNoRows)) return ErrDayChanged;
    return bumped.error();
  }
  // The block's fields are passed in full, absent ones as absent, so a caller must send values it
  // wants to keep. Day and sort order are not among the parameters.
  auto entry = recordstore::UpdateTimeEntry(ctx, q.db(),
                                            {.ProjectID = block.ProjectID,
                                             .SubProjectID = block.SubProjectID,
                                             .ActivityID = block.ActivityID,
                                             .StartTime = block.StartTime,
                                             .EndTime = block.EndTime,
                                             .Minutes = block.Minutes,
                                             .CorrectedMinutes = block.CorrectedMinutes,
                                             .OvertimeMinutes = block.OvertimeMinutes,
                                             .Note = block.Note,
                                             .ID = stored.ID});
  if (!entry.ok()) return entry.error();
  // Hands on the bumped day, not the caller's copy, so the result carries the new token for the
  // next change.
  return entryWritten(*this, ctx, q, std::move(*entry), std::move(*bumped));
}

}  // namespace daze::recordservice

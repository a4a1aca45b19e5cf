// Recorded days: the writes of time days with their entries on the caller's
// transaction. Every write passes the guard of settled periods first and
// owes two follow-ups on the same transaction (TimeFollowers, followers.h):
// the work-time statements of the months it touched recomputed and, when a
// day taken from the leave quota is among its kinds, the employee's leave
// statement marked stale.
// Failures are errors; the callers map them to answers.
//
//   recordservice::Days days(&followers);  // what follows a write, or none
//   DAZE_ASSIGN_OR_RETURN(recordservice::WrittenDay w, days.Create(ctx, q, write));
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/recording/recordservice/followers.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/timeguard/timeguard.h"

namespace daze::recordservice {

// A write into a settled period: As<SettledDay> names the period.
struct SettledDay {
  timeguard::Period period;
};
// The failure of one day of a batch: As<BatchDay> gives its index; the
// day's own error is the cause.
struct BatchDay {
  size_t index = 0;
};
// The stored day is not the one the caller loaded (its version token moved
// on, or it is gone).
extern const Error ErrDayChanged;
// The database refused the day rows; wraps its error under the same text.
extern const Error ErrDayRefused;
// The database refused the entry rows; likewise.
extern const Error ErrEntriesRefused;
// The database refused the day row of an entry write (made, read or bumped
// by a write in between); likewise.
extern const Error ErrEntryDayRefused;
// A block overlapping a stored block of its day: As<BlockClash> names both.
struct BlockClash {
  Date day;
  timeguard::Block block;   // the block written
  timeguard::Block stored;  // the first stored block it overlaps
};

// A block of work to write: clock times "HH:MM", absent ids and times
// absent (the caller trims them).
struct EntryInput {
  std::optional<std::string> ProjectID;
  std::optional<std::string> SubProjectID;
  std::optional<std::string> ActivityID;
  std::optional<std::string> StartTime;
  std::optional<std::string> EndTime;
  int64_t Minutes = 0;
  std::optional<int64_t> CorrectedMinutes;
  std::optional<int64_t> OvertimeMinutes;
  std::optional<std::string> Note;
};

// A day to write with its entries in their order.
struct DayInput {
  std::string EmployeeID;
  std::string Kind;  // a day kind (daykind.h)
  std::optional<std::string> AbsenceStartTime;
  std::optional<std::string> AbsenceEndTime;
  std::optional<std::string> TravelNote;
  std::optional<std::string> Note;
  std::optional<int64_t> OvertimeCarryMinutes;
  std::vector<EntryInput> Entries;
};

// The block as the clash check sees it.
timeguard::Block ClashBlock(const EntryInput& e);

// The rows of an input for its `day`.
recordstore::sql::CreateTimeDayParams CreateDayRow(const std::string& id, const std::string& approval,
                                                   const std::optional<std::string>& actor, const DayInput& in,
                                                   Date day, SysTime at);
recordstore::sql::UpdateTimeDayParams UpdateDayRow(const std::string& id, const std::string& approval,
                                                   const std::optional<std::string>& actor, const DayInput& in,
                                                   Date day, SysTime expected, SysTime at);
recordstore::sql::InsertTimeEntryParams EntryRow(const std::string& id, const std::string& time_day_id,
                                                 int64_t sort_order, const EntryInput& in);

// The guard of one employee's date: a SettledDay error when a closed
// settlement covers it, or the lookup's error.
Error RequireOpenDay(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime day);

// The block against the stored blocks of the day, leaving out the entry
// `leave_out` (empty for none): a BlockClash error, or the listing's error.
Error ClashWithStored(const Context& ctx, const dbx::Handle& q, const std::string& leave_out,
                      const recordstore::TimeDay& day, const EntryInput& block);

// A day to write: the input checked, and what the caller decided for it.
struct DayWrite {
  DayInput in;
  std::string approval;
  std::optional<std::string> actor;
  SysTime day;  // the day's date
};

// The day and the entries a write stored.
struct WrittenDay {
  recordstore::TimeDay day;
  std::vector<recordstore::TimeEntry> entries;
};

// What an entry write stored: the entry, its day and the day's entries.
struct WrittenEntry {
  recordstore::TimeEntry entry;
  recordstore::TimeDay day;
  std::vector<recordstore::TimeEntry> entries;
};

// An employee's date ("YYYY-MM-DD").
struct BatchPair {
  std::string employeeId, day;
  SysTime at;  // day as a date
};

// A checked batch: its rows, one pair per day in batch order, and the
// first leave kind among each employee's days (written and, when
// replacing, replaced).
struct Batch {
  std::vector<recordstore::sql::CreateTimeDayParams> dayRows;      // inserted as one JSON array
  std::vector<recordstore::sql::InsertTimeEntryParams> entryRows;  // likewise
  std::vector<BatchPair> pairs;
  std::map<std::string, std::string> leaveKinds;

  // Keeps the kind when it counts against the leave quota and the employee
  // has none yet.
  void noteLeaveKind(const std::string& employee_id, const std::string& kind);
};

// The writes of recorded days over the record store.
class Days {
 public:
  // `followers`: what follows each write (none: nothing follows, and an
  // absent step of theirs is not taken); they must outlive the service.
  explicit Days(const TimeFollowers* followers) : followers_(followers) {}

  // A new day with its entries.
  Result<WrittenDay> Create(const Context& ctx, const dbx::Handle& q, const DayWrite& w) const;
  // The stored day replaced by the input's, its entries by the input's,
  // under the version token `expected` (ErrDayChanged when it moved on).
  // Both the stored and the new date must be open.
  Result<WrittenDay> Update(const Context& ctx, const dbx::Handle& q, const recordstore::TimeDay& stored,
                            const DayWrite& w, SysTime expected) const;
  // The day soft-deleted.
  Error Delete(const Context& ctx, const dbx::Handle& q, const recordstore::TimeDay& day) const;
  // The days approved; only the leave statements depend on the approval.
  Error Approve(const Context& ctx, const dbx::Handle& q, const std::vector<std::string>& ids,
                const std::optional<std::string>& actor) const;

  // A checked block (normalised) added to the employee's day at `date`,
  // the day made (a working day, approved) when there is none; the block
  // must not overlap the day's stored blocks.
  Result<WrittenEntry> AddEntry(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime date,
                                const EntryInput& block, const std::optional<std::string>& actor) const;
  // The stored entry of `day` replaced by a checked block, under the day's
  // version token `expected` (ErrDayChanged when it moved on).
  Result<WrittenEntry> ChangeEntry(const Context& ctx, const dbx::Handle& q, const recordstore::TimeEntry& stored,
                                   const recordstore::TimeDay& day, const EntryInput& block,
                                   SysTime expected, const std::optional<std::string>& actor) const;

  // A checked batch: the settled check of every day (a
  // BatchDay error), in mode replace the soft delete of the live days at
  // the batch's employees and dates (their leave kinds noted in the batch),
  // then one insert of the days and one of the entries. The number of
  // replaced days.
  static Result<int64_t> StoreBatch(const Context& ctx, const dbx::Handle& q, Batch& batch, bool replace,
                                    SysTime now);
  // Per employee in ascending id order: the leave statement marked at `now`
  // when a leave kind was noted, then the statements recomputed where the
  // employee's dates reach (their settings read once for the batch).
  Error FollowUpBatch(const Context& ctx, const dbx::Handle& q, const Batch& batch, SysTime now) const;

  // The work-time statements of the months of the employee's dates
  // recomputed (nothing without the follower).
  Error Recompute(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                  const std::vector<SysTime>& days) const;
  // The employee's leave statement marked stale at `at` for the kinds
  // (nothing without the follower).
  Error MarkLeaveStale(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime at,
                       const std::vector<std::string>& kinds) const;
  // The leave statement marked for the kinds and the statements of the
  // employee's dates recomputed, in this order (the employee's leave lock
  // before the working-time lock).
  Error FollowUp(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                 const std::vector<SysTime>& days, const std::vector<std::string>& kinds) const;

 private:
  const TimeFollowers* followers_;
};

}  // namespace daze::recordservice

// Recorded days: the writes of time days with their entries on the caller's
// transaction. Every write passes the guard of settled periods first and
// owes two follow-ups on the same transaction: the work-time statements of
// the months it touched recomputed and, when a day taken from the leave
// quota is among its kinds, the employee's leave statement marked stale.
// Failures are errors; the operations map them to answers
// (the table entries recordingAnswers registers, time_days.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apigen/parts/time.h"
#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "dbx/handle.h"
#include "handlers/handlers.h"
#include "timekeeping/recordstore/recordstore.h"
#include "timekeeping/timeguard/timeguard.h"

namespace daze::timekeeping {

struct timeDayBatch;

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

// The guard of one employee's date: a SettledDay error when a closed
// settlement covers it, or the lookup's error.
Error RequireOpenDay(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime day);

// The block against the stored blocks of the day, leaving out the entry
// `leave_out` (empty for none): a BlockClash error, or the listing's error.
Error ClashWithStored(const Context& ctx, const dbx::Handle& q, const std::string& leave_out,
                      const recordstore::TimeDay& day, const apigen::TimeEntryInput& block);

// A day to write: the input normalised and checked, and what the caller
// decided for it.
struct DayWrite {
  apigen::TimeDayInput in;
  std::string approval;
  std::optional<std::string> actor;
  SysTime day;  // in.Day as a date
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

// The writes of recorded days over the frame's statement stores.
class Days {
 public:
  explicit Days(const handlers::Frame& srv) : srv_(srv) {}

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
                                const apigen::TimeEntryInput& block, const std::optional<std::string>& actor) const;
  // The stored entry of `day` replaced by a checked block, under the day's
  // version token `expected` (ErrDayChanged when it moved on).
  Result<WrittenEntry> ChangeEntry(const Context& ctx, const dbx::Handle& q, const recordstore::TimeEntry& stored,
                                   const recordstore::TimeDay& day, const apigen::TimeEntryInput& block,
                                   SysTime expected, const std::optional<std::string>& actor) const;

  // A checked batch (time_days.h): the settled check of every day (a
  // BatchDay error), in mode replace the soft delete of the live days at
  // the batch's employees and dates (their leave kinds noted in the batch),
  // then one insert of the days and one of the entries. The number of
  // replaced days.
  static Result<int64_t> StoreBatch(const Context& ctx, const dbx::Handle& q, timeDayBatch& batch, bool replace,
                                    SysTime now);
  // Per employee in ascending id order: the statements recomputed where the
  // employee's dates reach, the leave statement marked at `now` when a leave
  // kind was noted.
  Error FollowUpBatch(const Context& ctx, const dbx::Handle& q, const timeDayBatch& batch, SysTime now) const;

  // The work-time statements of the months of the employee's dates
  // recomputed (nothing without a statement store).
  Error Recompute(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                  const std::vector<SysTime>& days) const;
  // The statements of the employee's dates recomputed and the leave
  // statement marked for the kinds.
  Error FollowUp(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                 const std::vector<SysTime>& days, const std::vector<std::string>& kinds) const;

 private:
  const handlers::Frame& srv_;
};

}  // namespace daze::timekeeping

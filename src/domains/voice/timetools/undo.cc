// Undo of the writing tools: each inverse restores the state it describes
// in one transaction, under the same guards and recompute as the tools.
#include "base/core/errors.h"
#include "data/dbx/tx.h"
#include "domains/recording/daykind/daykind.h"
#include "domains/voice/timetools/timetools.h"

namespace daze::timetools {

namespace {

// Record picks the decode overload and must have a Date string. Bad JSON and an unreadable date
// both fail here, before the undo opens a transaction.
template <class Record>
Result<std::pair<Record, Date>> readInverse(std::string_view raw) {
  Record r;
  DAZE_RETURN_IF_ERROR(decode(raw, r));
  DAZE_ASSIGN_OR_RETURN(Date day, parseDate(r.Date));
  return std::pair{std::move(r), day};
}

}  // namespace

// Dispatches on the tool name; the unnamed third argument is not used, since the inverse alone
// describes what to restore. Names without a writing action, such as list_week, end in the error.
Error ToolSet::Undo(const Context& ctx, std::string_view tool, std::string_view, std::string_view inverse) {
  if (tool == "add_entry") return undoAdd(ctx, inverse);
  if (tool == "update_entry") return undoUpdate(ctx, inverse);
  if (tool == "delete_entry") return undoDelete(ctx, inverse);
  if (tool == "set_day_kind") return undoDayKind(ctx, inverse);
  return Error::New("this action cannot be undone");
}

Error ToolSet::undoAdd(const Context& ctx, std::string_view raw) {
  DAZE_ASSIGN_OR_RETURN(auto inv, readInverse<AddEntryInverse>(raw));
  return dbx::InTx(ctx, pool_, {.name = "timetools.undo_add"}, [&](const dbx::Handle& q) -> Error {
    auto entry = recordstore::GetTimeEntry(ctx, q.db(), inv.first.EntryID);
    // A block that is already gone counts as undone, so repeating the undo succeeds and changes
    // nothing.
    if (!entry.ok() && Is(entry.error(), ErrNoRows)) return {};
    if (!entry.ok()) return entry.error();
    // Only the guard matters: it is asked for the day the block hangs on, before the delete, and
    // its error stops the undo. The day it returns is not needed.
    DAZE_ASSIGN_OR_RETURN(recordstore::TimeDay d, requireOpen(ctx, q, entry->TimeDayID));
    (void)d;
    DAZE_RETURN_IF_ERROR(recordstore::DeleteTimeEntry(ctx, q.db(), entry->ID));
    // Recomputes the date recorded in the inverse, inside the same transaction as the delete.
    return recompute(ctx, q, inv.second);
  });
}

Error ToolSet::undoUpdate(const Context& ctx, std::string_view raw) {
  DAZE_ASSIGN_OR_RETURN(auto inv, readInverse<EntryState>(raw));
  const EntryState& s = inv.first;
  return dbx::InTx(ctx, pool_, {.name = "timetools.undo_update"}, [&](const dbx::Handle& q) -> Error {
    auto entry = recordstore::GetTimeEntry(ctx, q.db(), s.EntryID);
    // A block deleted since the correction is not brought back; the undo ends without a change.
    if (!entry.ok() && Is(entry.error(), ErrNoRows)) return {};
    if (!entry.ok()) return entry.error();
    DAZE_ASSIGN_OR_RETURN(recordstore::TimeDay d, requireOpen(ctx, q, entry->TimeDayID));
    // Another block may have taken the old span since the correction, so the state to be restored
    // is checked against the day before it is written.
    DAZE_RETURN_IF_ERROR(requireNoClash(ctx, q, d.ID, s.EntryID, blockOfState(s)));
    DAZE_RETURN_IF_ERROR(write(ctx, q, s));
    return recompute(ctx, q, inv.second);
  });
}

// Inserts the block again under its former id, so that ids noted earlier still find it. Unlike the
// other undos it starts from the date, not from a stored row, because the block's row is gone.
Error ToolSet::undoDelete(const Context& ctx, std::string_view raw) {
  DAZE_ASSIGN_OR_RETURN(auto inv, readInverse<EntryState>(raw));
  const EntryState& s = inv.first;
  return dbx::InTx(ctx, pool_, {.name = "timetools.undo_delete"}, [&](const dbx::Handle& q) -> Error {
    // Must come first: it supplies the day whose id both the clash check and the insert use. That
    // id is taken from the day as it is now, not from the inverse.
    DAZE_ASSIGN_OR_RETURN(recordstore::TimeDay d, openDay(ctx, q, inv.second));
    DAZE_RETURN_IF_ERROR(requireNoClash(ctx, q, d.ID, s.EntryID, blockOfState(s)));
    auto row = recordstore::InsertTimeEntry(ctx, q.db(),
                                            {.ID = s.EntryID,
                                             .TimeDayID = d.ID,
                                             .ProjectID = s.ProjectID,
                                             .SubProjectID = s.SubProjectID,
                                             .ActivityID = s.ActivityID,
                                             .Minutes = s.Minutes,
                                             .CorrectedMinutes = s.CorrectedMinutes,
                                             .OvertimeMinutes = s.OvertimeMinutes,
                                             .Note = s.Note,
                                             .StartTime = nullString(s.StartTime),
                                             .EndTime = nullString(s.EndTime),
                                             .SortOrder = s.SortOrder});
    if (!row.ok()) return row.error();
    return recompute(ctx, q, inv.second);
  });
}

Error ToolSet::undoDayKind(const Context& ctx, std::string_view raw) {
  DAZE_ASSIGN_OR_RETURN(auto inv, readInverse<DayKindInverse>(raw));
  const DayKindInverse& s = inv.first;
  const Date day = inv.second;
  return dbx::InTx(ctx, pool_, {.name = "timetools.undo_day_kind"}, [&](const dbx::Handle& q) -> Error {
    auto row = recordstore::GetTimeDayByEmployeeDay(ctx, q.db(), {.EmployeeID = employee_, .Day = day});
    // Without a row for the day there is no kind left to take back, so this is a success.
    if (!row.ok() && Is(row.error(), ErrNoRows)) return {};
    if (!row.ok()) return row.error();
    DAZE_RETURN_IF_ERROR(requireOpenDay(ctx, q, day));
    // The day came into being with the action. If blocks have been recorded on it since, the row
    // has to stay for them and becomes an approved working day without absence times; if it is
    // empty, it is marked deleted.
    if (s.Created) {
      DAZE_ASSIGN_OR_RETURN(auto blocks, recordstore::ListEntriesByDay(ctx, q.db(), row->ID));
      if (!blocks.empty()) {
        recordstore::TimeDay reset = *row;
        reset.AbsenceStartTime.reset();
        reset.AbsenceEndTime.reset();
        DAZE_RETURN_IF_ERROR(setKind(ctx, q, "arbeitszeit", "approved", reset));
        // The edits went into a copy, so row->Kind is still the kind the day had before this undo.
        return recomputed(ctx, q, day, {row->Kind});
      }
      DAZE_RETURN_IF_ERROR(recordstore::DeleteTimeDay(ctx, q.db(), {.ID = row->ID, .DeletedAt = now()}));
      return recomputed(ctx, q, day, {row->Kind});
    }
    std::string approval = s.Approval;
    // An inverse without an approval gets one from the kind: "requested" for kinds treated as
    // "quota", "approved" for the others.
    if (approval.empty()) approval = daykind::TreatmentOf(s.Kind) == "quota" ? "requested" : "approved";
    recordstore::TimeDay restored = *row;
    restored.AbsenceStartTime = nullString(s.AbsenceStartTime);
    restored.AbsenceEndTime = nullString(s.AbsenceEndTime);
    DAZE_RETURN_IF_ERROR(setKind(ctx, q, s.Kind, approval, restored));
    // Passes both the kind being left and the kind restored, since the change touches what is
    // reckoned for either of them.
    return recomputed(ctx, q, day, {row->Kind, s.Kind});
  });
}

}  // namespace daze::timetools

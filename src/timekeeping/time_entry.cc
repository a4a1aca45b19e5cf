// Time entries one at a time: added to the caller's day (made when it does
// not exist yet), read, and changed by a merge patch under the day's
// version token. An entry is always its own employee's.
#include <algorithm>

#include "core/errors.h"
#include "core/text.h"
#include "handlers/helpers.h"
#include "handlers/records.h"
#include "handlers/validation.h"
#include "handlers/validators.h"
#include "timekeeping/recording.h"
#include "timekeeping/time_days.h"

namespace daze::timekeeping {

using namespace handlers;  // the frame: answers, checks, validation

namespace {

// Also used when the entry exists but its day cannot be read, so the caller sees the same answer
// in both cases.
constexpr std::string_view kEntryNotFound = "time entry not found";

// The one-block form of normalizeTimeDayInput.
apigen::TimeEntryInput normalizeTimeEntryInput(apigen::TimeEntryInput in) {
  // Wrapping the block in a day with one entry sends it through the very rules a whole day gets,
  // so the two ways of recording cannot drift apart. Taking the front relies on the normalization
  // keeping that one entry.
  apigen::TimeDayInput day;
  day.Entries.emplace().push_back(std::move(in));
  return std::move(normalizeTimeDayInput(std::move(day)).Entries->front());
}

// The caller's employee id when the principal names one, else "".
std::string callerEmployee(const Context& ctx) {
  // No principal and a principal without an employee both end as an empty string. Callers test for
  // empty before comparing, so that two empty ids cannot count as a match.
  const auth::Principal* p = currentPrincipal(ctx);
  return p ? p->EmployeeID : std::string();
}

// The entry and its whole day as answered after a write or a read.
Result<apigen::TimeEntryMutation> entryAnswer(Frame& s, const Context& ctx, const WrittenEntry& m) {
  timeRefLabels labels;
  // m.entries must be the full list of the day and not just the changed entry, because the day's
  // answer and its findings are built from it.
  auto day = checkedTimeDay(s, ctx, m.entries, labels, m.day);
  if (!day.ok()) return day.error();
  // Depends on the call above having loaded the labels; the entry is among the day's entries, so
  // its references are covered.
  return apigen::TimeEntryMutation{.Entry = mapTimeEntry(&labels, m.entry), .TimeDay = std::move(*day)};
}

// The answer of a write: its problem, or the entry with its day.
template <class Response>
apigen::Reply writtenEntry(Frame& s, const Context& ctx, const Outcome<WrittenEntry>& written) {
  if (written.Failed) return answer(written.Problem);
  auto out = entryAnswer(s, ctx, written.Value);
  if (!out.ok()) return answer(problem::Internal(out.error()));
  return reply<Response>(std::move(*out));
}

// An entry write's result as the transaction's outcome.
Outcome<WrittenEntry> entryOutcome(Result<WrittenEntry> written) {
  // The day operations report failure as an error; FromTagged turns it into the problem that the
  // refused outcome carries.
  if (!written.ok()) return refused<WrittenEntry>(problem::FromTagged(written.error()));
  return Outcome<WrittenEntry>{std::move(*written), {}, false};
}

}  // namespace

// The stored entry as a block.
apigen::TimeEntryInput blockOf(const db::TimeEntry& row) {
  // Clock times become text, the form a request uses, so a merged block can pass through the same
  // normalization and checks as a new one.
  return {.ActivityId = row.ActivityID,
          .CorrectedMinutes = row.CorrectedMinutes,
          .EndTime = clockText(row.EndTime),
          .Minutes = row.Minutes,
          .Note = row.Note,
          .OvertimeMinutes = row.OvertimeMinutes,
          .ProjectId = row.ProjectID,
          .StartTime = clockText(row.StartTime),
          .SubProjectId = row.SubProjectID};
}

Outcome<apigen::TimeEntryInput> mergeTimeEntryPatch(const apigen::TimeEntryPatch& patch,
                                                    const std::map<std::string, std::string, std::less<>>* members,
                                                    const db::TimeEntry& stored) {
  using Merged = apigen::TimeEntryInput;
  // A null pointer means that no object of members is at hand, which is different from an empty
  // object: the latter passes and leaves the entry's values as they are.
  if (!members) return refused<Merged>(problem::Validation("a JSON merge patch object is required"));
  // The names a patch may carry. A new writable field needs its name here and also a matching take
  // below, otherwise it is refused or ignored.
  static constexpr std::string_view kWritable[] = {"projectId", "subProjectId", "activityId",
                                                   "startTime", "endTime",      "minutes",
                                                   "correctedMinutes", "overtimeMinutes", "note"};
  for (const auto& [name, raw] : *members) {
    if (std::find(std::begin(kWritable), std::end(kWritable), name) == std::end(kWritable)) {
      // One unlisted name, such as employeeId, refuses the whole patch before anything is merged.
      return refused<Merged>(problem::Validation(name + " is unknown, immutable, or read-only"));
    }
  }
  // Starts from the stored values, so each member that the patch leaves out keeps what it had.
  Merged out = blockOf(stored);
  // Minutes cannot be cleared, so it is handled apart from the others. The raw text tells an
  // explicit null from a value that did not parse as an integer, and each gets its own message.
  if (auto it = members->find("minutes"); it != members->end()) {
    if (TrimSpace(it->second) == "null") return refused<Merged>(problem::Validation("minutes cannot be null"));
    if (!patch.Minutes) return refused<Merged>(problem::Validation("minutes must be an integer"));
    out.Minutes = *patch.Minutes;
  }
  // Whether the name was sent decides, not whether the value is filled: {"note": null} clears the
  // note, while {} keeps it. The typed patch alone could not tell these two apart.
  auto take = [members](std::string_view name, auto& field, const auto& value) {
    if (members->contains(name)) field = value;
  };
  take("projectId", out.ProjectId, patch.ProjectId);
  take("subProjectId", out.SubProjectId, patch.SubProjectId);
  take("activityId", out.ActivityId, patch.ActivityId);
  // Each end of the span merges on its own: a stored 08:00 to 12:00 patched with {"endTime":
  // "13:00"} becomes 08:00 to 13:00, with the stored minutes still in place until the block is
  // normalized.
  take("startTime", out.StartTime, patch.StartTime);
  take("endTime", out.EndTime, patch.EndTime);
  take("correctedMinutes", out.CorrectedMinutes, patch.CorrectedMinutes);
  take("overtimeMinutes", out.OvertimeMinutes, patch.OvertimeMinutes);
  take("note", out.Note, patch.Note);
  return Outcome<Merged>{std::move(out), {}, false};
}

apigen::Reply Recording::CreateTimeEntry(const Context& ctx, apigen::CreateTimeEntryRequestObject& request) {
  const apigen::TimeEntryCreateInput& in = request.Body;
  const std::string employee = callerEmployee(ctx);
  // The general work-time write right is not consulted here, unlike for whole days: the employee
  // in the body must be the caller.
  if (employee.empty() || in.EmployeeId != employee) {
    return answer(problem::Forbidden("time entries may only be recorded for the authenticated employee"));
  }
  if (Refusal p = validateRequiredLocalDate(in.Day, "day")) return answer(std::move(*p));
  const apigen::TimeEntryInput block = normalizeTimeEntryInput({.ActivityId = in.ActivityId,
                                                                .CorrectedMinutes = in.CorrectedMinutes,
                                                                .EndTime = in.EndTime,
                                                                .Minutes = in.Minutes,
                                                                .Note = in.Note,
                                                                .OvertimeMinutes = in.OvertimeMinutes,
                                                                .ProjectId = in.ProjectId,
                                                                .StartTime = in.StartTime,
                                                                .SubProjectId = in.SubProjectId});
  // The block stands alone, so its index is 0. The checks run before the transaction is opened.
  if (Refusal p = validateTimeBlock(ctx, 0, block, timeRefProbesOver(srv_.Q))) return answer(std::move(*p));
  Outcome<SysTime> day_in = worktimeDay(in.Day, "day");
  if (day_in.Failed) return answer(std::move(day_in.Problem));
  const SysTime date = day_in.Value;
  const std::optional<std::string> actor = nullCurrentEmployee(ctx);

  Outcome<WrittenEntry> written = withTxValue<WrittenEntry>(srv_, ctx, [&](const db::Queries& q) {
    // AddEntry gets the caller's id, which by now equals the one in the body, and works on the
    // transaction's q, so a day it has to make and the entry are written together.
    return entryOutcome(Days(srv_).AddEntry(ctx, q, employee, date, block, actor));
  });
  return writtenEntry<apigen::CreateTimeEntry201JSONResponse>(srv_, ctx, written);
}

apigen::Reply Recording::GetTimeEntry(const Context& ctx, apigen::GetTimeEntryRequestObject& request) {
  auto [entry, p, failed] = liveRow(ctx, std::bind_front(&db::Queries::GetTimeEntry, srv_.Q), request.Id, kEntryNotFound);
  if (failed) return answer(std::move(p));
  // Ownership is read from the day that the entry points to, so the day has to be fetched before
  // the caller can be checked.
  auto [day, day_p, day_failed] = getOrProblem(ctx, std::bind_front(&db::Queries::GetTimeDay, srv_.Q), entry.TimeDayID,
                                               kEntryNotFound);
  if (day_failed) return answer(std::move(day_p));
  const std::string employee = callerEmployee(ctx);
  if (employee.empty() || employee != day.EmployeeID) {
    return answer(problem::Forbidden("time entries are visible only to their authenticated employee"));
  }
  // The answer shows the whole day, so its other entries are read as well.
  auto entries = srv_.Q.ListEntriesByDay(ctx, day.ID);
  if (!entries.ok()) return answer(problem::Internal(entries.error()));
  auto out = entryAnswer(srv_, ctx, {entry, day, std::move(*entries)});
  if (!out.ok()) return answer(problem::Internal(out.error()));
  return reply<apigen::GetTimeEntry200JSONResponse>(std::move(*out));
}

apigen::Reply Recording::PatchTimeEntry(const Context& ctx, apigen::PatchTimeEntryRequestObject& request) {
  // A missing or malformed version token is answered here, before a transaction is opened.
  OrProblem<SysTime> expected = expectedUpdatedAt(request.Params.XNuvExpectedUpdatedAt);
  if (!expected.ok()) return answer(expected.problem());
  const std::optional<std::string> actor = nullCurrentEmployee(ctx);
  // The member names as sent, needed to tell an absent member from a null one; mergeTimeEntryPatch
  // handles the null pointer.
  const auto* members = mergePatchMembers(ctx);

  Outcome<WrittenEntry> written = withTxValue<WrittenEntry>(srv_, ctx, [&](const db::Queries& q) {
    using Out = WrittenEntry;
    // Bound to the transaction's q and not to srv_.Q, so the entry and the day that the patch is
    // merged into are read in the transaction that changes them.
    auto [stored, p, failed] =
        liveRow(ctx, std::bind_front(&db::Queries::GetTimeEntry, q), request.Id, kEntryNotFound);
    if (failed) return refused<Out>(std::move(p));
    auto [day, day_p, day_failed] =
        getOrProblem(ctx, std::bind_front(&db::Queries::GetTimeDay, q), stored.TimeDayID, kEntryNotFound);
    if (day_failed) return refused<Out>(std::move(day_p));
    const std::string employee = callerEmployee(ctx);
    // Comes before the merge, so a caller who does not own the entry gets Forbidden whatever the
    // patch contains.
    if (employee.empty() || employee != day.EmployeeID) {
      return refused<Out>(problem::Forbidden("time entries may only be changed by their authenticated employee"));
    }
    Outcome<apigen::TimeEntryInput> merged = mergeTimeEntryPatch(request.Body, members, stored);
    if (merged.Failed) return refused<Out>(std::move(merged.Problem));
    // The merged block is normalized and checked, not the patch by itself, because a patched field
    // has to fit the stored ones: a new end time is judged against the start time already there.
    const apigen::TimeEntryInput block = normalizeTimeEntryInput(std::move(merged.Value));
    if (Refusal bp = validateTimeBlock(ctx, 0, block, timeRefProbesOver(srv_.Q))) return refused<Out>(std::move(*bp));
    return entryOutcome(Days(srv_).ChangeEntry(ctx, q, stored, day, block, *expected, actor));
  });
  return writtenEntry<apigen::PatchTimeEntry200JSONResponse>(srv_, ctx, written);
}

}  // namespace daze::timekeeping

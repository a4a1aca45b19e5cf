// Time entries one at a time: added to the caller's day (made when it does
// not exist yet), read, and changed by a merge patch under the day's
// version token. An entry is always its own employee's.
#include <fmt/format.h>

#include <algorithm>

#include "core/errors.h"
#include "core/text.h"
#include "daykind/daykind.h"
#include "handlers/helpers.h"
#include "handlers/records.h"
#include "timekeeping/recording.h"
#include "timekeeping/time_days.h"
#include "handlers/validation.h"
#include "handlers/validators.h"
#include "ids/ids.h"

namespace daze::timekeeping {

using namespace handlers;  // the frame: answers, checks, validation

namespace {

constexpr std::string_view kEntryNotFound = "time entry not found";

// What an entry write stored.
struct timeEntryMutation {
  db::TimeEntry entry;
  db::TimeDay day;
  std::vector<db::TimeEntry> entries;
};

// The one-block form of normalizeTimeDayInput.
apigen::TimeEntryInput normalizeTimeEntryInput(apigen::TimeEntryInput in) {
  apigen::TimeDayInput day;
  day.Entries.emplace().push_back(std::move(in));
  return std::move(normalizeTimeDayInput(std::move(day)).Entries->front());
}

// The caller's employee id when the principal names one, else "".
std::string callerEmployee(const Context& ctx) {
  const auth::Principal* p = currentPrincipal(ctx);
  return p ? p->EmployeeID : std::string();
}

// The entry and its whole day as answered after a write or a read.
Result<apigen::TimeEntryMutation> entryAnswer(Frame& s, const Context& ctx, const timeEntryMutation& m) {
  timeRefLabels labels;
  auto day = checkedTimeDay(s, ctx, m.entries, labels, m.day);
  if (!day.ok()) return day.error();
  return apigen::TimeEntryMutation{.Entry = mapTimeEntry(&labels, m.entry), .TimeDay = std::move(*day)};
}

// The answer of a write: its problem, or the entry with its day.
template <class Response>
apigen::Reply writtenEntry(Frame& s, const Context& ctx, const Outcome<timeEntryMutation>& written) {
  if (written.Failed) return answer(written.Problem);
  auto out = entryAnswer(s, ctx, written.Value);
  if (!out.ok()) return answer(problem::Internal(out.error()));
  return reply<Response>(std::move(*out));
}

// The entries of the day after a write, and the statements of its date
// recomputed, on the write's transaction.
Outcome<timeEntryMutation> finishEntryWrite(const Frame& s, const Context& ctx, const db::Queries& q,
                                            db::TimeEntry entry, db::TimeDay day) {
  auto entries = q.ListEntriesByDay(ctx, day.ID);
  if (!entries.ok()) return refused<timeEntryMutation>(problem::Internal(entries.error()));
  if (Error err = recomputeWorktimeDays(s, ctx, q, day.EmployeeID, {SysTime(day.Day)})) {
    return refused<timeEntryMutation>(problem::Internal(err));
  }
  return Outcome<timeEntryMutation>{{std::move(entry), std::move(day), std::move(*entries)}, {}, false};
}

}  // namespace

// The stored entry as a block.
apigen::TimeEntryInput blockOf(const db::TimeEntry& row) {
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
  if (!members) return refused<Merged>(problem::Validation("a JSON merge patch object is required"));
  static constexpr std::string_view kWritable[] = {"projectId", "subProjectId", "activityId",
                                                   "startTime", "endTime",      "minutes",
                                                   "correctedMinutes", "overtimeMinutes", "note"};
  for (const auto& [name, raw] : *members) {
    if (std::find(std::begin(kWritable), std::end(kWritable), name) == std::end(kWritable)) {
      return refused<Merged>(problem::Validation(name + " is unknown, immutable, or read-only"));
    }
  }
  Merged out = blockOf(stored);
  if (auto it = members->find("minutes"); it != members->end()) {
    if (TrimSpace(it->second) == "null") return refused<Merged>(problem::Validation("minutes cannot be null"));
    if (!patch.Minutes) return refused<Merged>(problem::Validation("minutes must be an integer"));
    out.Minutes = *patch.Minutes;
  }
  auto take = [members](std::string_view name, auto& field, const auto& value) {
    if (members->contains(name)) field = value;
  };
  take("projectId", out.ProjectId, patch.ProjectId);
  take("subProjectId", out.SubProjectId, patch.SubProjectId);
  take("activityId", out.ActivityId, patch.ActivityId);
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
  if (employee.empty() || in.EmployeeId != employee) {
    return answer(problem::Forbidden("time entries may only be recorded for the authenticated employee"));
  }
  if (auto [p, failed] = validateRequiredLocalDate(in.Day, "day"); failed) return answer(std::move(p));
  const apigen::TimeEntryInput block = normalizeTimeEntryInput({.ActivityId = in.ActivityId,
                                                                .CorrectedMinutes = in.CorrectedMinutes,
                                                                .EndTime = in.EndTime,
                                                                .Minutes = in.Minutes,
                                                                .Note = in.Note,
                                                                .OvertimeMinutes = in.OvertimeMinutes,
                                                                .ProjectId = in.ProjectId,
                                                                .StartTime = in.StartTime,
                                                                .SubProjectId = in.SubProjectId});
  if (auto [p, failed] = validateTimeBlock(ctx, 0, block, timeRefProbesOver(srv_.Q)); failed) return answer(std::move(p));
  Outcome<SysTime> day_in = worktimeDay(in.Day, "day");
  if (day_in.Failed) return answer(std::move(day_in.Problem));
  const SysTime date = day_in.Value;
  const std::optional<std::string> actor = nullCurrentEmployee(ctx);

  Outcome<timeEntryMutation> written = withTxValue<timeEntryMutation>(srv_, ctx, [&](const db::Queries& q) {
    using Out = timeEntryMutation;
    const problem::Problem raced =
        problem::Conflict("time day changed while the entry was being added; reload and retry");
    auto dayProblem = [&](const Error& err) {
      return problem::IsUniqueViolation(err) ? raced : problem::Internal(err);
    };
    if (Refusal r = requireOpenDay(ctx, q, employee, date)) return refused<Out>(std::move(*r));
    const SysTime now = nowUTC();
    const Date day_date = std::chrono::floor<std::chrono::days>(date);
    auto existing = q.GetTimeDayByEmployeeDay(ctx, {.EmployeeID = employee, .Day = day_date});
    Result<db::TimeDay> day = Error();
    if (!existing.ok() && !Is(existing.error(), ErrNoRows)) return refused<Out>(dayProblem(existing.error()));
    if (!existing.ok()) {
      day = q.CreateTimeDay(ctx, {.ID = ids::New(),
                                  .EmployeeID = employee,
                                  .Day = day_date,
                                  .Kind = std::string(daykind::kArbeitszeit),
                                  .Approval = "approved",
                                  .CreatedAt = now,
                                  .UpdatedAt = now,
                                  .UpdatedByID = actor});
    } else {
      if (auto [p, failed] = clashWithSiblings(ctx, q, "", *existing, block); failed) {
        return refused<Out>(std::move(p));
      }
      day = q.BumpOpenTimeDay(
          ctx, {.UpdatedAt = laterTimestamp(now, existing->UpdatedAt), .UpdatedByID = actor, .ID = existing->ID});
    }
    if (!day.ok()) return refused<Out>(dayProblem(day.error()));
    auto sort_order = q.NextTimeEntrySortOrder(ctx, day->ID);
    if (!sort_order.ok()) return refused<Out>(problem::Internal(sort_order.error()));
    auto entry = q.InsertTimeEntry(ctx, timeEntryInsertParams(ids::New(), day->ID, *sort_order, block));
    if (!entry.ok()) {
      if (problem::IsForeignKeyViolation(entry.error())) {
        return refused<Out>(problem::Validation("one or more time entry references do not exist"));
      }
      return refused<Out>(problem::Internal(entry.error()));
    }
    return finishEntryWrite(srv_, ctx, q, std::move(*entry), std::move(*day));
  });
  return writtenEntry<apigen::CreateTimeEntry201JSONResponse>(srv_, ctx, written);
}

apigen::Reply Recording::GetTimeEntry(const Context& ctx, apigen::GetTimeEntryRequestObject& request) {
  auto [entry, p, failed] = liveRow(ctx, std::bind_front(&db::Queries::GetTimeEntry, srv_.Q), request.Id, kEntryNotFound);
  if (failed) return answer(std::move(p));
  auto [day, day_p, day_failed] = getOrProblem(ctx, std::bind_front(&db::Queries::GetTimeDay, srv_.Q), entry.TimeDayID,
                                               kEntryNotFound);
  if (day_failed) return answer(std::move(day_p));
  const std::string employee = callerEmployee(ctx);
  if (employee.empty() || employee != day.EmployeeID) {
    return answer(problem::Forbidden("time entries are visible only to their authenticated employee"));
  }
  auto entries = srv_.Q.ListEntriesByDay(ctx, day.ID);
  if (!entries.ok()) return answer(problem::Internal(entries.error()));
  auto out = entryAnswer(srv_, ctx, {entry, day, std::move(*entries)});
  if (!out.ok()) return answer(problem::Internal(out.error()));
  return reply<apigen::GetTimeEntry200JSONResponse>(std::move(*out));
}

apigen::Reply Recording::PatchTimeEntry(const Context& ctx, apigen::PatchTimeEntryRequestObject& request) {
  OrProblem<SysTime> expected = expectedUpdatedAt(request.Params.XNuvExpectedUpdatedAt);
  if (!expected.ok()) return answer(expected.problem());
  const std::optional<std::string> actor = nullCurrentEmployee(ctx);
  const auto* members = mergePatchMembers(ctx);

  Outcome<timeEntryMutation> written = withTxValue<timeEntryMutation>(srv_, ctx, [&](const db::Queries& q) {
    using Out = timeEntryMutation;
    auto [stored, p, failed] =
        liveRow(ctx, std::bind_front(&db::Queries::GetTimeEntry, q), request.Id, kEntryNotFound);
    if (failed) return refused<Out>(std::move(p));
    auto [day, day_p, day_failed] =
        getOrProblem(ctx, std::bind_front(&db::Queries::GetTimeDay, q), stored.TimeDayID, kEntryNotFound);
    if (day_failed) return refused<Out>(std::move(day_p));
    const std::string employee = callerEmployee(ctx);
    if (employee.empty() || employee != day.EmployeeID) {
      return refused<Out>(problem::Forbidden("time entries may only be changed by their authenticated employee"));
    }
    Outcome<apigen::TimeEntryInput> merged = mergeTimeEntryPatch(request.Body, members, stored);
    if (merged.Failed) return refused<Out>(std::move(merged.Problem));
    const apigen::TimeEntryInput block = normalizeTimeEntryInput(std::move(merged.Value));
    if (auto [bp, bad] = validateTimeBlock(ctx, 0, block, timeRefProbesOver(srv_.Q)); bad) return refused<Out>(std::move(bp));
    if (Refusal r = requireOpenDay(ctx, q, day.EmployeeID, SysTime(day.Day))) return refused<Out>(std::move(*r));
    if (auto [cp, clash] = clashWithSiblings(ctx, q, stored.ID, day, block); clash) return refused<Out>(std::move(cp));
    auto bumped = q.BumpOpenTimeDayExpected(ctx, {.UpdatedAt = laterTimestamp(nowUTC(), *expected),
                                                  .UpdatedByID = actor,
                                                  .ID = day.ID,
                                                  .ExpectedUpdatedAt = *expected});
    if (!bumped.ok()) {
      if (Is(bumped.error(), ErrNoRows)) {
        return refused<Out>(problem::Conflict("time day changed since it was loaded; reload and retry"));
      }
      return refused<Out>(problem::Internal(bumped.error()));
    }
    auto entry = q.UpdateTimeEntry(ctx, {.ProjectID = block.ProjectId,
                                         .SubProjectID = block.SubProjectId,
                                         .ActivityID = block.ActivityId,
                                         .StartTime = block.StartTime,
                                         .EndTime = block.EndTime,
                                         .Minutes = block.Minutes,
                                         .CorrectedMinutes = block.CorrectedMinutes,
                                         .OvertimeMinutes = block.OvertimeMinutes,
                                         .Note = block.Note,
                                         .ID = stored.ID});
    if (!entry.ok()) return refused<Out>(problem::Internal(entry.error()));
    return finishEntryWrite(srv_, ctx, q, std::move(*entry), std::move(*bumped));
  });
  return writtenEntry<apigen::PatchTimeEntry200JSONResponse>(srv_, ctx, written);
}

}  // namespace daze::timekeeping

// Time entries one at a time: added to the caller's day (made when it does
// not exist yet), read, and changed by a merge patch under the day's
// version token. An entry is always its own employee's.
#include <algorithm>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "data/dbx/handle.h"
#include "domains/recording/recording.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/time_days.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::recording {

namespace {

constexpr std::string_view kEntryNotFound = "time entry not found";

// The one-block form of normalizeTimeDayInput.
apigen::TimeEntryInput normalizeTimeEntryInput(apigen::TimeEntryInput in) {
  apigen::TimeDayInput day;
  day.Entries.emplace().push_back(std::move(in));
  return std::move(normalizeTimeDayInput(std::move(day)).Entries->front());
}

// The caller's employee id when the principal names one, else "".
std::string callerEmployee(const Context& ctx) {
  const auth::Principal* p = frame::currentPrincipal(ctx);
  return p ? p->EmployeeID : std::string();
}

// The entry and its whole day as answered after a write or a read.
Result<apigen::TimeEntryMutation> entryAnswer(frame::Frame& s, const Stores& stores, const Context& ctx,
                                              const recordservice::WrittenEntry& m) {
  timeRefLabels labels;
  auto day = checkedTimeDay(s, stores, ctx, m.entries, labels, m.day);
  if (!day.ok()) return day.error();
  return apigen::TimeEntryMutation{.Entry = mapTimeEntry(&labels, m.entry), .TimeDay = std::move(*day)};
}

// The answer of a write: its problem, or the entry with its day.
template <class Response>
apigen::Reply writtenEntry(frame::Frame& s, const Stores& stores, const Context& ctx,
                           const problem::OrProblem<recordservice::WrittenEntry>& written) {
  if (!written.ok()) return frame::answer(written.problem());
  auto out = entryAnswer(s, stores, ctx, written.value());
  if (!out.ok()) return frame::answer(problem::Internal(out.error()));
  return frame::reply<Response>(std::move(*out));
}

// An entry write's result as the transaction's outcome.
problem::OrProblem<recordservice::WrittenEntry> entryOutcome(Result<recordservice::WrittenEntry> written) {
  if (!written.ok()) return frame::refused<recordservice::WrittenEntry>(problem::FromTagged(written.error()));
  return problem::OrProblem<recordservice::WrittenEntry>(std::move(*written));
}

}  // namespace

// The stored entry as a block.
apigen::TimeEntryInput blockOf(const recordstore::TimeEntry& row) {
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

problem::OrProblem<apigen::TimeEntryInput> mergeTimeEntryPatch(
    const apigen::TimeEntryPatch& patch, const std::map<std::string, std::string, std::less<>>* members,
    const recordstore::TimeEntry& stored) {
  using Merged = apigen::TimeEntryInput;
  if (!members) return frame::refused<Merged>(problem::Validation("a JSON merge patch object is required"));
  static constexpr std::string_view kWritable[] = {"projectId", "subProjectId", "activityId",
                                                   "startTime", "endTime",      "minutes",
                                                   "correctedMinutes", "overtimeMinutes", "note"};
  for (const auto& [name, raw] : *members) {
    if (std::find(std::begin(kWritable), std::end(kWritable), name) == std::end(kWritable)) {
      return frame::refused<Merged>(problem::Validation(name + " is unknown, immutable, or read-only"));
    }
  }
  Merged out = blockOf(stored);
  if (auto it = members->find("minutes"); it != members->end()) {
    if (TrimSpace(it->second) == "null")
      return frame::refused<Merged>(problem::Validation("minutes cannot be null"));
    if (!patch.Minutes) return frame::refused<Merged>(problem::Validation("minutes must be an integer"));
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
  return problem::OrProblem<Merged>(std::move(out));
}

apigen::Reply Recording::CreateTimeEntry(const Context& ctx, apigen::CreateTimeEntryRequestObject& request) {
  const apigen::TimeEntryCreateInput& in = request.Body;
  const std::string employee = callerEmployee(ctx);
  if (employee.empty() || in.EmployeeId != employee) {
    return frame::answer(problem::Forbidden("time entries may only be recorded for the authenticated employee"));
  }
  if (problem::Refusal p = frame::validateRequiredLocalDate(in.Day, "day")) return frame::answer(std::move(*p));
  const apigen::TimeEntryInput block = normalizeTimeEntryInput({.ActivityId = in.ActivityId,
                                                                .CorrectedMinutes = in.CorrectedMinutes,
                                                                .EndTime = in.EndTime,
                                                                .Minutes = in.Minutes,
                                                                .Note = in.Note,
                                                                .OvertimeMinutes = in.OvertimeMinutes,
                                                                .ProjectId = in.ProjectId,
                                                                .StartTime = in.StartTime,
                                                                .SubProjectId = in.SubProjectId});
  const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);

  // The block's checks run in the write's transaction: the project and
  // sub-project they find, and the employee whose day takes the entry, stay
  // live until the entry is stored.
  using Out = recordservice::WrittenEntry;
  problem::OrProblem<Out> written = frame::withTxValue<Out>(srv_, ctx, [&](const dbx::Handle& q) {
    const timeRefProbes probes = timeRefProbesOver(q, *stores_.Leave);
    if (problem::Refusal p = validateTimeBlock(ctx, 0, block, probes)) return frame::refused<Out>(std::move(*p));
    if (problem::Refusal p = frame::run({frame::refExists("employeeId", employee, probes.employee)}, ctx))
      return frame::refused<Out>(std::move(*p));
    problem::OrProblem<SysTime> day_in = frame::worktimeDay(in.Day, "day");
    if (!day_in.ok()) return frame::refused<Out>(std::move(day_in).problem());
    return entryOutcome(daysOf(stores_).AddEntry(ctx, q, employee, day_in.value(), entryInputOf(block), actor));
  });
  return writtenEntry<apigen::CreateTimeEntry201JSONResponse>(srv_, stores_, ctx, written);
}

apigen::Reply Recording::GetTimeEntry(const Context& ctx, apigen::GetTimeEntryRequestObject& request) {
  auto entry_or = frame::liveRow(ctx, dbx::Bind<recordstore::GetTimeEntry>(*srv_.DB), request.Id, kEntryNotFound);
  if (!entry_or.ok()) return frame::answer(std::move(entry_or).problem());
  auto& entry = *entry_or;
  auto day_or =
      frame::getOrProblem(ctx, dbx::Bind<recordstore::GetTimeDay>(*srv_.DB), entry.TimeDayID, kEntryNotFound);
  if (!day_or.ok()) return frame::answer(std::move(day_or).problem());
  auto& day = *day_or;
  const std::string employee = callerEmployee(ctx);
  if (employee.empty() || employee != day.EmployeeID) {
    return frame::answer(problem::Forbidden("time entries are visible only to their authenticated employee"));
  }
  auto entries = recordstore::ListEntriesByDay(ctx, *srv_.DB, day.ID);
  if (!entries.ok()) return frame::answer(problem::Internal(entries.error()));
  auto out = entryAnswer(srv_, stores_, ctx, {entry, day, std::move(*entries)});
  if (!out.ok()) return frame::answer(problem::Internal(out.error()));
  return frame::reply<apigen::GetTimeEntry200JSONResponse>(std::move(*out));
}

apigen::Reply Recording::PatchTimeEntry(const Context& ctx, apigen::PatchTimeEntryRequestObject& request) {
  problem::OrProblem<SysTime> expected = frame::expectedUpdatedAt(request.Params.XNuvExpectedUpdatedAt);
  if (!expected.ok()) return frame::answer(expected.problem());
  const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);
  const auto* members = frame::mergePatchMembers(ctx);

  problem::OrProblem<recordservice::WrittenEntry> written = frame::withTxValue<recordservice::WrittenEntry>(srv_, ctx, [&](const dbx::Handle& q) {
    using Out = recordservice::WrittenEntry;
    auto stored_or = frame::liveRow(ctx, dbx::Bind<recordstore::GetTimeEntry>(q.db()), request.Id, kEntryNotFound);
    if (!stored_or.ok()) return frame::refused<Out>(std::move(stored_or).problem());
    auto& stored = *stored_or;
    auto day_or =
        frame::getOrProblem(ctx, dbx::Bind<recordstore::GetTimeDay>(q.db()), stored.TimeDayID, kEntryNotFound);
    if (!day_or.ok()) return frame::refused<Out>(std::move(day_or).problem());
    auto& day = *day_or;
    const std::string employee = callerEmployee(ctx);
    if (employee.empty() || employee != day.EmployeeID) {
      return frame::refused<Out>(
          problem::Forbidden("time entries may only be changed by their authenticated employee"));
    }
    problem::OrProblem<apigen::TimeEntryInput> merged = mergeTimeEntryPatch(request.Body, members, stored);
    if (!merged.ok()) return frame::refused<Out>(std::move(merged).problem());
    const apigen::TimeEntryInput block = normalizeTimeEntryInput(std::move(merged).value());
    if (problem::Refusal bp = validateTimeBlock(ctx, 0, block, timeRefProbesOver(q, *stores_.Leave)))
      return frame::refused<Out>(std::move(*bp));
    return entryOutcome(daysOf(stores_).ChangeEntry(ctx, q, stored, day, entryInputOf(block), *expected, actor));
  });
  return writtenEntry<apigen::PatchTimeEntry200JSONResponse>(srv_, stores_, ctx, written);
}

}  // namespace daze::recording

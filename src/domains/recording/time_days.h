// Recorded time: the routines the time-day and time-entry operations share.
// The answer of a day with its entries, their labels and its working-time
// findings; the service's records of an input; the approval a written day
// gets and the answers to the errors of the writes (recordservice/days.h);
// the checked batch of the bulk week. Included by the recording's
// operation files (and the bulk week's benchmark) only.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/apigen/parts/time.h"
#include "api/apigen/shared.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/recording/recordservice/days.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/stores.h"
#include "domains/recording/time_checks.h"
#include "domains/recording/timeguard/timeguard.h"
#include "frame/frame.h"
#include "frame/helpers.h"
#include "net/problem/problem.h"

namespace daze::recording {

// ---------------------------------------------------------------------------
// Records

// The labels of the projects and sub-projects of one answer's entries; a
// list answer shares one across its days. An id once asked for is never
// asked again, found or not.
struct timeRefLabels {
  std::map<std::string, projectstore::ProjectLabel> projects;
  std::map<std::string, projectstore::SubProjectLabel> subProjects;
  std::set<std::string> asked;

  // Asks for the labels of the entries' ids not asked for yet: at most one
  // query for projects and one for sub-projects.
  Error load(const Context& ctx, const dbx::Handle& q, const std::vector<recordstore::TimeEntry>& entries);
};

// The input with the entries' project, sub-project, activity and clock
// times trimmed, a blank one becoming absent.
apigen::TimeDayInput normalizeTimeDayInput(apigen::TimeDayInput in);

// The kind of an input; absent is a working day.
std::string timeDayKind(const apigen::TimeDayInput& in);

// The input as the day service writes it (its kind resolved, its entries
// in order).
recordservice::DayInput dayInputOf(const apigen::TimeDayInput& in);
// The block as the day service writes it.
recordservice::EntryInput entryInputOf(const apigen::TimeEntryInput& in);

// A stored entry as a block ("HH:MM" clock times).
apigen::TimeEntryInput blockOf(const recordstore::TimeEntry& row);
// The stored entry with a captured merge patch applied (`members`: the
// patch's top-level members with their raw JSON, none when the body was no
// object): members present replace, a null clears, the others stay; only
// the nine block members may be named, and `minutes` never cleared.
problem::OrProblem<apigen::TimeEntryInput> mergeTimeEntryPatch(
    const apigen::TimeEntryPatch& patch, const std::map<std::string, std::string, std::less<>>* members,
    const recordstore::TimeEntry& stored);

// The answer of a stored entry: labels from the cache when it has them.
apigen::TimeEntry mapTimeEntry(const timeRefLabels* labels, const recordstore::TimeEntry& row);
// The answer of a stored day with its entries; `violations` empty.
apigen::TimeDay mapTimeDay(const std::vector<recordstore::TimeEntry>& entries, const timeRefLabels* labels,
                           const recordstore::TimeDay& day);
// "HH:MM" of a stored clock time ("07:30:00").
std::optional<std::string> clockText(const std::optional<std::string>& stored);

// ---------------------------------------------------------------------------
// Guards and follow-ups of a write

// The day service over the followers of `stores`.
recordservice::Days daysOf(const Stores& stores);
// "requested" for a quota kind unless the caller holds worktime:write,
// else "approved".
std::string timeDayApproval(const Context& ctx, std::string_view kind);
// 409 "day_closed" naming the settled period.
problem::Problem dayClosedProblem(const timeguard::Period& period);
// The errors of the day service are answered by problem::FromTagged
// through recordingAnswers: a settled period 409 "day_closed", a moved
// version token 409, a refused day row (a settlement closed in between, a
// second live day of an employee on a date, a missing reference), refused
// entry rows 400 when a reference is missing, an overlapping block 400
// "blocks_overlap", a day made or bumped by another entry write in between
// 409, a batch's day its own answer behind "days[i]: "; anything else the
// internal problem.
// "days[i]: <detail>".
problem::Problem atBatchDay(size_t index, problem::Problem p);
// Whether the stored absence span equals the input's ("HH:MM", both absent
// counting as equal).
bool sameAbsenceSpan(const recordstore::TimeDay& stored, const apigen::TimeDayInput& in);

// ---------------------------------------------------------------------------
// Answers with findings

// The working-time checker of one answer on q; none without the figures
// or when the limits do not apply.
WorktimeChecker worktimeWeeks(const Stores& stores, const Context& ctx, const dbx::Handle& q);
// The day's findings in the checker's order; empty without a checker.
Result<std::vector<apigen::WorkTimeViolation>> worktimeViolations(const Context& ctx,
                                                                  WorktimeChecker& checker,
                                                                  const std::vector<recordstore::TimeEntry>& entries,
                                                                  const std::vector<recordstore::TimeEntry>& previous,
                                                                  const recordstore::TimeDay& day);
// The answers of a page of days, each as timeDayWithEntries answers it
// alone, with a statement per kind of data for the whole page: the entries,
// the days before, the project labels, the weeks of the findings.
Result<std::vector<apigen::TimeDay>> pageOfDays(const Context& ctx, const dbx::Handle& q, const Stores& stores,
                                                const std::vector<recordstore::TimeDay>& days);
// The answer of a stored day read through q: its entries, the day before,
// labels and findings.
Result<apigen::TimeDay> timeDayWithEntries(const Context& ctx, const dbx::Handle& q, WorktimeChecker& checker,
                                           timeRefLabels& labels, const recordstore::TimeDay& day);
// The answer of a day whose entries the caller holds (after a write), read
// on the server's pool with a checker of its own.
Result<apigen::TimeDay> checkedTimeDay(frame::Frame& s, const Stores& stores, const Context& ctx,
                                       const std::vector<recordstore::TimeEntry>& entries, timeRefLabels& labels,
                                       const recordstore::TimeDay& day);

// ---------------------------------------------------------------------------
// Batches of days

// A checked batch: the service's batch and one answer per day in batch
// order.
struct timeDayBatch : recordservice::Batch {
  std::vector<apigen::TimeDayRef> refs;
};

// The days in order, each normalised, the caller's right to write it
// checked, validated (a problem's detail behind "days[i]: ") and made into
// rows stamped `now`.
problem::OrProblem<timeDayBatch> prepareTimeDayBatch(const Context& ctx, const timeRefProbes& probes,
                                                     const std::vector<apigen::TimeDayInput>& days, SysTime now);
// The batch is stored by recordservice::Days::StoreBatch and followed up
// by Days::FollowUpBatch.

}  // namespace daze::recording

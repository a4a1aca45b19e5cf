// Time days: list, create, read, replace and soft delete, and the guards,
// follow-ups and answers every write of recorded time shares.
#include "timekeeping/time_days.h"

#include <fmt/format.h>

#include "core/errors.h"
#include "daykind/daykind.h"
#include "handlers/helpers.h"
#include "handlers/records.h"
#include "timekeeping/recording.h"
#include "handlers/validation.h"
#include "handlers/validators.h"
#include "ids/ids.h"
#include "vacationstore/vacationstore.h"

namespace daze::timekeeping {

using namespace handlers;  // the frame: answers, checks, validation

namespace {

constexpr std::string_view kDayNotFound = "time day not found";
// Answered as a conflict when the guarded update in UpdateTimeDay matches no row, so the caller
// has to load the day again before retrying.
constexpr std::string_view kDayChanged = "time day changed since it was loaded; reload and retry";
constexpr int64_t kDefaultDayPage = 50;
constexpr int64_t kMaxDayPage = 500;

// The day and the entries a write stored.
struct timeDayMutation {
  // The row as the database returned it, so the follow-ups and the answer use stored values and
  // not those of the request.
  db::TimeDay day;
  std::vector<db::TimeEntry> entries;
};

// The statements of the employee's dates recomputed and the leave
// statement marked for the kinds, on the write's transaction.
Error followUp(const Frame& s, const Context& ctx, const db::Queries& q, const std::string& employee_id,
               const std::vector<SysTime>& days, const std::vector<std::string>& kinds) {
  // Both steps run on the caller's q, and the first error ends the work. The callers turn that
  // error into a refused outcome, so a write does not succeed with its statements left behind.
  if (Error err = recomputeWorktimeDays(s, ctx, q, employee_id, days)) return err;
  return markVacationStale(ctx, q, employee_id, kinds);
}

// Stored days hold a Date, while the period guard, the recomputation and the work-time checks take
// a SysTime; this is the one place that converts between them.
SysTime instantOfDate(Date d) { return SysTime(d); }

// The answer of a write: its problem, or the stored day read back.
template <class Response>
apigen::Reply writtenDay(Frame& s, const Context& ctx, Outcome<timeDayMutation> written) {
  // Failed has to be tested before Value is touched, because a refused outcome carries a problem
  // and no usable day.
  if (written.Failed) return answer(std::move(written.Problem));
  timeRefLabels labels;
  // Reads through s.Q after the write's transaction has ended. An error from here on answers
  // Internal but does not undo the stored day.
  auto out = checkedTimeDay(s, ctx, written.Value.entries, labels, written.Value.day);
  if (!out.ok()) return answer(problem::Internal(out.error()));
  return reply<Response>(std::move(*out));
}

}  // namespace

// ---------------------------------------------------------------------------
// Guards and follow-ups

problem::Problem timeDayWriteProblem(const Error& err) {
  // Backs up requireOpenDay: a write that the database itself rejects for touching a settled day
  // still gets the settled-day answer instead of falling through to Internal.
  if (problem::IsSettledDayViolation(err)) return problem::SettledDay(err);
  // Reached by creating a second day for the same employee and date, and also by an update that
  // moves a day onto a date already taken.
  if (problem::IsUniqueViolation(err)) return problem::Conflict("time day already exists for this employee and day");
  // The input's references are probed before the transaction opens, so one that disappears in
  // between shows up here.
  if (problem::IsForeignKeyViolation(err)) return problem::Validation("one or more time day references do not exist");
  return problem::Internal(err);
}

// The approval follows from two things, the kind of day and whether the caller holds the general
// work-time write right, so the same kind can come out differently for an employee and an
// administrator.
std::string timeDayApproval(const Context& ctx, std::string_view kind) {
  return daykind::ApprovalFor(kind, can(ctx, "worktime", "write"));
}

problem::Problem dayClosedProblem(const timeguard::Period& period) {
  // The same two local dates go into the message and into the parameters, so text and data name
  // the same period.
  const std::string start = localDateFrom(period.Start), end = localDateFrom(period.End);
  return problem::ConflictWith("day_closed",
                               fmt::format("this day is settled in {} to {}; reopen the month to change it", start, end),
                               problem::PeriodParams(start, end));
}

// An empty Refusal means the day is open. Callers pass the transaction's q, so the check belongs
// to the same transaction as the write it guards. If the period cannot be read the result is a
// refusal too, and the write does not go ahead.
Refusal requireOpenDay(const Context& ctx, const db::Queries& q, const std::string& employee_id, SysTime day) {
  auto period = timeguard::SettledIn(ctx, q, employee_id, day);
  if (!period.ok()) return problem::Internal(period.error());
  if (period->Closed()) return dayClosedProblem(*period);
  return {};
}

Error markVacationStale(const Context& ctx, const db::Queries& q, const std::string& employee_id,
                        const std::vector<std::string>& kinds) {
  return vacationstore::MarkStale(ctx, q, employee_id, nowUTC(), kinds);
}

// Compares clock texts, so the input must already have gone through normalizeTimeDayInput. Both
// ends have to agree: a stored 08:00 to 12:00 against an input of 08:00 to 13:00 is a different
// span.
bool sameAbsenceSpan(const db::TimeDay& stored, const apigen::TimeDayInput& in) {
  return clockText(stored.AbsenceStartTime) == in.AbsenceStartTime &&
         clockText(stored.AbsenceEndTime) == in.AbsenceEndTime;
}

// ---------------------------------------------------------------------------
// Answers with findings

worktimestore::Violations worktimeWeeks(const Frame& s, const Context& ctx, const db::Queries& q) {
  // A server without the work-time store gets an empty checker, which worktimeViolations tests for
  // and answers with an empty list, so days can still be read there.
  if (!s.Worktime) return {};
  return s.Worktime->Violations(ctx, q);
}

Result<std::vector<apigen::WorkTimeViolation>> worktimeViolations(const Context& ctx,
                                                                  worktimestore::Violations& checker,
                                                                  const std::vector<db::TimeEntry>& entries,
                                                                  const std::vector<db::TimeEntry>& previous,
                                                                  const db::TimeDay& day) {
  std::vector<apigen::WorkTimeViolation> out;
  if (!checker) return out;
  auto findings = checker.Day(ctx, day.EmployeeID, instantOfDate(day.Day), entries, previous);
  if (!findings.ok()) return findings.error();
  out.reserve(findings->size());
  for (const worktime::Finding& f : *findings) {
    // Findings keep the checker's order; the limit and the measured value are both in minutes.
    out.push_back({.Kind = f.Kind, .LimitMinutes = f.Limit, .Minutes = f.Minutes});
  }
  return out;
}

namespace {

// The answer of a day whose entries are known, read through q.
Result<apigen::TimeDay> dayAnswer(const Context& ctx, const db::Queries& q, worktimestore::Violations& checker,
                                  timeRefLabels& labels, const std::vector<db::TimeEntry>& entries,
                                  const db::TimeDay& day) {
  // The checker judges a day together with the entries of the day before, so these are fetched for
  // the same employee first.
  auto previous = worktimestore::PreviousDayEntries(ctx, q, day.EmployeeID, instantOfDate(day.Day));
  if (!previous.ok()) return previous.error();
  // The labels must be loaded before mapTimeDay, which looks the references of the entries up in
  // them. The object belongs to the caller, so a list can use one for all its rows.
  if (Error err = labels.load(ctx, q, entries)) return err;
  apigen::TimeDay out = mapTimeDay(entries, &labels, day);
  auto findings = worktimeViolations(ctx, checker, entries, *previous, day);
  if (!findings.ok()) return findings.error();
  out.Violations = std::move(*findings);
  return out;
}

}  // namespace

Result<apigen::TimeDay> timeDayWithEntries(const Context& ctx, const db::Queries& q,
                                           worktimestore::Violations& checker, timeRefLabels& labels,
                                           const db::TimeDay& day) {
  // For callers that hold just the day row. A write already has its entries in hand and goes
  // through checkedTimeDay, which spares this query.
  auto entries = q.ListEntriesByDay(ctx, day.ID);
  if (!entries.ok()) return entries.error();
  return dayAnswer(ctx, q, checker, labels, *entries, day);
}

Result<apigen::TimeDay> checkedTimeDay(Frame& s, const Context& ctx, const std::vector<db::TimeEntry>& entries,
                                       timeRefLabels& labels, const db::TimeDay& day) {
  worktimestore::Violations checker = worktimeWeeks(s, ctx, s.Q);
  return dayAnswer(ctx, s.Q, checker, labels, entries, day);
}

// ---------------------------------------------------------------------------
// Operations

apigen::Reply Recording::ListTimeDays(const Context& ctx, apigen::ListTimeDaysRequestObject& request) {
  const apigen::ListTimeDaysParams& params = request.Params;
  checks list{
      field(params.EmployeeId, "employeeId", {validateOptionalUUID}),
      field(params.From, "from", {validateOptionalLocalDate}),
      field(params.To, "to", {validateOptionalLocalDate}),
  };
  if (auto [p, failed] = run(list, ctx); failed) return answer(std::move(p));
  // A missing limit and one below 1 both give the default, and one that is too large is cut
  // instead of refused: 0 becomes 50, 900 becomes 500.
  int64_t limit = params.Limit.value_or(kDefaultDayPage);
  if (limit < 1) limit = kDefaultDayPage;
  if (limit > kMaxDayPage) limit = kMaxDayPage;
  const int64_t offset = std::max<int64_t>(params.Offset.value_or(0), 0);
  // A caller without the read right is not refused here. The flag and the viewer's own id go into
  // both queries, which do the narrowing.
  const int64_t sees_all = can(ctx, "worktime", "read") ? 1 : 0;
  const std::string viewer = currentEmployeeID(ctx);

  auto from = nullLocalDate(params.From, "from");
  if (!from.ok()) return answer(problem::FromError(from.error()));
  auto to = nullLocalDate(params.To, "to");
  if (!to.ok()) return answer(problem::FromError(to.error()));
  // The count takes the same viewer, employee and date filters as the list below. Change them
  // together, or Total no longer matches the rows that paging can reach.
  auto total = srv_.Q.CountTimeDays(ctx, {.ViewerSeesAll = sees_all,
                                     .ViewerEmployeeID = viewer,
                                     .EmployeeID = params.EmployeeId,
                                     .FromDay = *from,
                                     .ToDay = *to});
  if (!total.ok()) return answer(problem::Internal(total.error()));
  // The offset is capped before it is narrowed to 32 bits: 3000000000 becomes 2147483647 instead
  // of wrapping to a negative number. The limit is at most 500 by now and fits.
  auto rows = srv_.Q.ListTimeDays(ctx, {.Limit = static_cast<int32_t>(limit),
                                   .Offset = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX)),
                                   .ViewerSeesAll = sees_all,
                                   .ViewerEmployeeID = viewer,
                                   .EmployeeID = params.EmployeeId,
                                   .FromDay = *from,
                                   .ToDay = *to});
  if (!rows.ok()) return answer(problem::Internal(rows.error()));

  apigen::TimeDayList out{.Limit = limit, .Offset = offset, .Total = *total};
  // Items is optional in the contract type; filling it here makes an empty page answer with an
  // empty list instead of leaving the member out.
  out.Items.emplace();
  out.Items->reserve(rows->size());
  // One checker and one set of labels serve the whole page and are handed to each row in turn.
  worktimestore::Violations checker = worktimeWeeks(srv_, ctx, srv_.Q);
  timeRefLabels labels;
  for (const db::TimeDay& row : *rows) {
    auto day = timeDayWithEntries(ctx, srv_.Q, checker, labels, row);
    // One row that cannot be completed fails the whole list, so a caller does not get a page with
    // days silently missing.
    if (!day.ok()) return answer(problem::Internal(day.error()));
    out.Items->push_back(std::move(*day));
  }
  return reply<apigen::ListTimeDays200JSONResponse>(std::move(out));
}

apigen::Reply Recording::CreateTimeDay(const Context& ctx, apigen::CreateTimeDayRequestObject& request) {
  // Everything below reads this normalized copy, including the permission check, the kind and the
  // stored row; request.Body is not used again.
  const apigen::TimeDayInput in = normalizeTimeDayInput(request.Body);
  // Comes before validation, so a caller without the right gets Forbidden whatever else is wrong
  // with the input.
  if (!canSelfOr(ctx, in.EmployeeId, "worktime", "write")) {
    return answer(problem::Forbidden("employees may only record their own work time"));
  }
  if (auto [p, failed] = validateTimeDayInput(ctx, timeRefProbesOver(srv_.Q), in); failed) return answer(std::move(p));
  const std::string kind = timeDayKind(in);
  const std::string approval = timeDayApproval(ctx, kind);
  const std::optional<std::string> actor = nullCurrentEmployee(ctx);
  Outcome<SysTime> day_in = worktimeDay(in.Day, "day");
  if (day_in.Failed) return answer(std::move(day_in.Problem));
  const SysTime day = day_in.Value;

  // The guard, the day, its entries and the follow-ups share one transaction. Each failing step
  // returns a refused outcome, which writtenDay later turns into the answer.
  Outcome<timeDayMutation> written = withTxValue<timeDayMutation>(srv_, ctx, [&](const db::Queries& q) {
    if (Refusal r = requireOpenDay(ctx, q, in.EmployeeId, day)) return refused<timeDayMutation>(std::move(*r));
    auto row = q.CreateTimeDay(ctx, createTimeDayParams(ids::New(), approval, actor, in, Date(std::chrono::floor<std::chrono::days>(day)), nowUTC()));
    if (!row.ok()) return refused<timeDayMutation>(timeDayWriteProblem(row.error()));
    // The day goes in first because the entries refer to its id. A day without an entry list is
    // accepted and stored with none.
    auto entries = insertTimeEntries(ctx, q, row->ID, listOrEmpty(in.Entries));
    if (!entries.ok()) return refused<timeDayMutation>(problem::Internal(entries.error()));
    // Runs after the entries are stored and on the same q, so the recomputation can see the
    // complete day.
    if (Error err = followUp(srv_, ctx, q, row->EmployeeID, {instantOfDate(row->Day)}, {row->Kind})) {
      return refused<timeDayMutation>(problem::Internal(err));
    }
    return Outcome<timeDayMutation>{{std::move(*row), std::move(*entries)}, {}, false};
  });
  return writtenDay<apigen::CreateTimeDay201JSONResponse>(srv_, ctx, std::move(written));
}

apigen::Reply Recording::GetTimeDay(const Context& ctx, apigen::GetTimeDayRequestObject& request) {
  auto [day, p, failed] = liveRow(ctx, std::bind_front(&db::Queries::GetTimeDay, srv_.Q), request.Id, kDayNotFound);
  if (failed) return answer(std::move(p));
  // The day is looked up first, so an unknown id answers not found, while an existing day of
  // somebody else answers Forbidden.
  auto visible = srv_.Q.CanViewTimeDay(
      ctx, {.ID = day.ID, .ViewerSeesAll = can(ctx, "worktime", "read") ? 1 : 0, .ViewerEmployeeID = currentEmployeeID(ctx)});
  if (!visible.ok()) return answer(problem::Internal(visible.error()));
  if (*visible == 0) return answer(problem::Forbidden("work time is visible only to the employee and administrators"));
  worktimestore::Violations checker = worktimeWeeks(srv_, ctx, srv_.Q);
  timeRefLabels labels;
  auto out = timeDayWithEntries(ctx, srv_.Q, checker, labels, day);
  if (!out.ok()) return answer(problem::Internal(out.error()));
  return reply<apigen::GetTimeDay200JSONResponse>(std::move(*out));
}

apigen::Reply Recording::UpdateTimeDay(const Context& ctx, apigen::UpdateTimeDayRequestObject& request) {
  constexpr std::string_view kNotOwn = "employees may only update their own work time";
  const apigen::TimeDayInput in = normalizeTimeDayInput(request.Body);
  // Checks the employee named in the input; the stored day's employee is checked separately below.
  // Both are needed: a caller could name themselves in the body while the id in the request
  // belongs to a colleague's day.
  if (!canSelfOr(ctx, in.EmployeeId, "worktime", "write")) return answer(problem::Forbidden(std::string(kNotOwn)));
  if (auto [p, failed] = validateTimeDayInput(ctx, timeRefProbesOver(srv_.Q), in); failed) return answer(std::move(p));
  if (!in.ExpectedUpdatedAt) {
    return answer(problem::Validation("expectedUpdatedAt is required when updating a time day"));
  }
  auto expected = instantToTime(*in.ExpectedUpdatedAt);
  if (!expected.ok()) return answer(problem::Validation("expectedUpdatedAt must be an RFC 3339 timestamp"));
  auto [stored, p, failed] = liveRow(ctx, std::bind_front(&db::Queries::GetTimeDay, srv_.Q), request.Id, kDayNotFound);
  if (failed) return answer(std::move(p));
  if (!canSelfOr(ctx, stored.EmployeeID, "worktime", "write")) return answer(problem::Forbidden(std::string(kNotOwn)));

  const std::string kind = timeDayKind(in);
  Outcome<SysTime> day_in = worktimeDay(in.Day, "day");
  if (day_in.Failed) return answer(std::move(day_in.Problem));
  const SysTime day = day_in.Value;
  const SysTime stored_day = instantOfDate(stored.Day);
  std::string approval = timeDayApproval(ctx, kind);
  // An unchanged request keeps the decision already made on it. Kind and date must be the same,
  // and for a quota kind the absence span as well: a quota absence from 08:00 to 12:00 keeps its
  // approval when just its entries change, but extending it to 13:00 has the approval worked out
  // anew.
  if (kind == stored.Kind && day == stored_day &&
      (daykind::TreatmentOf(kind) != daykind::kQuota || sameAbsenceSpan(stored, in))) {
    approval = stored.Approval;
  }
  const std::optional<std::string> actor = nullCurrentEmployee(ctx);

  Outcome<timeDayMutation> written = withTxValue<timeDayMutation>(srv_, ctx, [&](const db::Queries& q) {
    // A move changes two days, so the one being left must be open as well as the one being
    // entered. Moving a day from 31 March to 1 April is refused when March is settled, even though
    // April is open.
    if (Refusal r = requireOpenDay(ctx, q, stored.EmployeeID, stored_day)) {
      return refused<timeDayMutation>(std::move(*r));
    }
    if (Refusal r = requireOpenDay(ctx, q, in.EmployeeId, day)) return refused<timeDayMutation>(std::move(*r));
    auto row = q.UpdateTimeDay(ctx, updateTimeDayParams(stored.ID, approval, actor, in,
                                                         Date(std::chrono::floor<std::chrono::days>(day)), *expected,
                                                         nowUTC()));
    if (!row.ok()) {
      // The update carries the expected timestamp, so no row means that the day changed or went
      // away after the caller loaded it. This test has to come before timeDayWriteProblem, which
      // has no case for it and would answer Internal.
      if (Is(row.error(), ErrNoRows)) return refused<timeDayMutation>(problem::Conflict(std::string(kDayChanged)));
      return refused<timeDayMutation>(timeDayWriteProblem(row.error()));
    }
    // Entries are replaced as a whole: the old ones go, then the input's are inserted. An input
    // without entries therefore leaves the day with none.
    if (Error err = q.DeleteEntriesByDay(ctx, row->ID)) return refused<timeDayMutation>(problem::Internal(err));
    auto entries = insertTimeEntries(ctx, q, row->ID, listOrEmpty(in.Entries));
    if (!entries.ok()) return refused<timeDayMutation>(problem::Internal(entries.error()));
    // Passes the old and the new date and kind, since the statements of both are affected. When
    // nothing moved the same value is simply listed twice.
    Error err = followUp(srv_, ctx, q, row->EmployeeID, {stored_day, instantOfDate(row->Day)}, {stored.Kind, row->Kind});
    // When the day passes to another employee, the call above has covered the new one; the former
    // employee's statements must also lose the old date and kind. An earlier error skips this step
    // and is kept for the check below.
    if (!err && row->EmployeeID != stored.EmployeeID) {
      err = followUp(srv_, ctx, q, stored.EmployeeID, {stored_day}, {stored.Kind});
    }
    if (err) return refused<timeDayMutation>(problem::Internal(err));
    return Outcome<timeDayMutation>{{std::move(*row), std::move(*entries)}, {}, false};
  });
  return writtenDay<apigen::UpdateTimeDay200JSONResponse>(srv_, ctx, std::move(written));
}

apigen::Reply Recording::DeleteTimeDay(const Context& ctx, apigen::DeleteTimeDayRequestObject& request) {
  auto [day, p, failed] = liveRow(ctx, std::bind_front(&db::Queries::GetTimeDay, srv_.Q), request.Id, kDayNotFound);
  if (failed) return answer(std::move(p));
  // The request carries just an id, so the right is judged by the employee of the stored day.
  if (!canSelfOr(ctx, day.EmployeeID, "worktime", "write")) {
    return answer(problem::Forbidden("employees may only delete their own work time"));
  }
  const SysTime date = instantOfDate(day.Day);
  Outcome<bool> deleted = withTxValue<bool>(srv_, ctx, [&](const db::Queries& q) {
    if (Refusal r = requireOpenDay(ctx, q, day.EmployeeID, date)) return refused<bool>(std::move(*r));
    if (Error err = q.DeleteTimeDay(ctx, {.ID = day.ID, .DeletedAt = nowUTC()})) {
      return refused<bool>(problem::Internal(err));
    }
    // Runs after the deletion, so the recomputation no longer finds the day; the date and kind
    // come from the row read before it.
    if (Error err = followUp(srv_, ctx, q, day.EmployeeID, {date}, {day.Kind})) {
      return refused<bool>(problem::Internal(err));
    }
    // The value true carries no meaning of its own; the answer depends on Failed alone.
    return Outcome<bool>{true, {}, false};
  });
  if (deleted.Failed) return answer(std::move(deleted.Problem));
  return apigen::DeleteTimeDay204Response{};
}

}  // namespace daze::timekeeping

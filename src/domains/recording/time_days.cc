// Time days: list, create, read, replace and soft delete, and the answers
// every write of recorded time shares.
#include "domains/recording/time_days.h"

#include <fmt/format.h>

#include "base/core/errors.h"
#include "data/dbx/handle.h"
#include "domains/recording/daykind/daykind.h"
#include "domains/recording/recording.h"
#include "domains/recording/refusal.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::recording {

namespace {

// Shared by read, replace and delete, so a missing day gets the same answer from each.
constexpr std::string_view kDayNotFound = "time day not found";
constexpr std::string_view kDayChanged = "time day changed since it was loaded; reload and retry";
// Also stands in for a requested limit below 1.
constexpr int64_t kDefaultDayPage = 50;
constexpr int64_t kMaxDayPage = 500;

// The entry lookups, the worktime checker and the day comparison in UpdateTimeDay all take the day
// in this form, so a stored date goes through here first.
SysTime instantOfDate(Date d) { return SysTime(d); }

// A day write's result as the transaction's outcome.
problem::OrProblem<recordservice::WrittenDay> outcomeOf(Result<recordservice::WrittenDay> written) {
  // The service reports refusals as tagged errors. FromTagged turns them into problems here, so
  // the transaction's callback can hand back either a problem or the written day.
  if (!written.ok()) return frame::refused<recordservice::WrittenDay>(problem::FromTagged(written.error()));
  return problem::OrProblem<recordservice::WrittenDay>(std::move(*written));
}

// The answer of a write: its problem, or the stored day read back.
template <class Response>
apigen::Reply writtenDay(frame::Frame& s, const Stores& stores, const Context& ctx,
                         problem::OrProblem<recordservice::WrittenDay> written) {
  if (!written.ok()) return frame::answer(std::move(written).problem());
  timeRefLabels labels;
  // The transaction is over by now, so labels and findings are read through the frame's own
  // handle. The entries come from the write's result and are not queried again.
  auto out = checkedTimeDay(s, stores, ctx, written.value().entries, labels, written.value().day);
  if (!out.ok()) return frame::answer(problem::Internal(out.error()));
  return frame::reply<Response>(std::move(*out));
}

}  // namespace

// ---------------------------------------------------------------------------
// Guards and follow-ups

// The answers to a failed insert or update of days.
constexpr problem::WriteAnswers kTimeDayWrite{
    .settled_day = true,
    .unique = {&problem::kConflict, "time day already exists for this employee and day"},
    .foreign_key = {&problem::kValidationFailed, "one or more time day references do not exist"}};

// Built afresh for each operation from the stores' followers, so nothing is kept between requests.
recordservice::Days daysOf(const Stores& stores) { return recordservice::Days(stores.Followers); }

std::string timeDayApproval(const Context& ctx, std::string_view kind) {
  // The general write right is asked for here, not the self-or-right test used for access. An
  // employee recording an own day passes that test without holding the right, and ApprovalFor gets
  // to see the difference.
  return daykind::ApprovalFor(kind, frame::can(ctx, "worktime", "write"));
}

problem::Problem dayClosedProblem(const timeguard::Period& period) {
  // Formatted once, so the sentence and the parameters cannot show different dates.
  const std::string start = frame::localDateFrom(period.Start), end = frame::localDateFrom(period.End);
  return problem::ConflictWith("day_closed",
                               fmt::format("this day is settled in {} to {}; reopen the month to change it", start, end),
                               problem::PeriodParams(start, end));
}

problem::Problem atBatchDay(size_t index, problem::Problem p) {
  // Only the detail changes; the rest of the problem stays as it was. For index 3, "time day not
  // found" becomes "days[3]: time day not found".
  p.detail = fmt::format("days[{}]: {}", index, p.detail);
  return p;
}

std::span<const problem::Entry> recordingAnswers() {
  // Each entry pairs a test with the answer for errors that pass it. The answers dereference what
  // their test has found without checking again, so the two must be changed together. The table is
  // static because the returned span points into it.
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) {
         Error at;
         // The cause must be present because the answer below takes the first one. The entry
         // stands at the head of the table since the day's own failure travels inside this error,
         // and an answer to that failure alone would lack the day's index.
         return As<recordservice::BatchDay>(err, &at) != nullptr && !at.causes().empty();
       },
       [](const Error& err) {
         Error at;
         const recordservice::BatchDay* day = As<recordservice::BatchDay>(err, &at);
         // The cause is answered as a failure of its own, and only then gets the index of its day
         // in front.
         return atBatchDay(day->index, problem::FromTagged(at.causes().front()));
       }},
      {[](const Error& err) { return As<recordservice::SettledDay>(err) != nullptr; },
       [](const Error& err) { return dayClosedProblem(As<recordservice::SettledDay>(err)->period); }},
      {[](const Error& err) { return Is(err, recordservice::ErrDayChanged); },
       [](const Error&) { return problem::Conflict(std::string(kDayChanged)); }},
      {[](const Error& err) { return Is(err, recordservice::ErrDayRefused); },
       [](const Error& err) { return problem::FromWrite(err, kTimeDayWrite); }},
      {[](const Error& err) { return As<recordservice::BlockClash>(err) != nullptr; },
       [](const Error& err) {
         const recordservice::BlockClash* clash = As<recordservice::BlockClash>(err);
         // The stored block takes the place of the earlier one. The error carries no index of the
         // input, so the label is "this block" where validateBlockClash can say "entries[1]".
         return clashProblem(clash->day, "this block", clash->block.Start, clash->block.End, clash->stored.Start,
                             clash->stored.End);
       }},
      {[](const Error& err) { return Is(err, recordservice::ErrEntryDayRefused) && problem::IsUniqueViolation(err); },
       [](const Error&) {
         // Both halves of the test are needed: other failures to write the entry's day carry the
         // same tag without being a unique violation, and this text would not fit them.
         return problem::Conflict("time day changed while the entry was being added; reload and retry");
       }},
      {[](const Error& err) { return Is(err, recordservice::ErrEntriesRefused) && problem::IsForeignKeyViolation(err); },
       [](const Error&) { return problem::Validation("one or more time entry references do not exist"); }},
  };
  return kEntries;
}

bool sameAbsenceSpan(const recordstore::TimeDay& stored, const apigen::TimeDayInput& in) {
  // The stored times are brought into the input's form before comparing. Two absent times count as
  // equal, while an absent one against a given one is a difference, so going from a whole day to
  // part of a day is noticed.
  return clockText(stored.AbsenceStartTime) == in.AbsenceStartTime &&
         clockText(stored.AbsenceEndTime) == in.AbsenceEndTime;
}

// ---------------------------------------------------------------------------
// Answers with findings

WorktimeChecker worktimeWeeks(const Stores& stores, const Context& ctx, const dbx::Handle& q) {
  // An empty checker means that no findings can be computed; worktimeViolations accepts it and
  // returns an empty list.
  if (!stores.Figures || !stores.Figures->Violations) return {};
  return stores.Figures->Violations(ctx, q);
}

Result<std::vector<apigen::WorkTimeViolation>> worktimeViolations(const Context& ctx,
                                                                  WorktimeChecker& checker,
                                                                  const std::vector<recordstore::TimeEntry>& entries,
                                                                  const std::vector<recordstore::TimeEntry>& previous,
                                                                  const recordstore::TimeDay& day) {
  std::vector<apigen::WorkTimeViolation> out;
  // The caller cannot tell this result from a day that was checked and had no findings.
  if (!checker) return out;
  // The previous day's entries go in beside the day's own, so the checker can judge across the day
  // boundary.
  auto findings = checker(ctx, day.EmployeeID, instantOfDate(day.Day), entries, previous);
  if (!findings.ok()) return findings.error();
  out.reserve(findings->size());
  for (const WorktimeFinding& f : *findings) {
    out.push_back({.Kind = f.Kind, .LimitMinutes = f.Limit, .Minutes = f.Minutes});
  }
  return out;
}

namespace {

// The answer of a day whose entries are known, read through q.
Result<apigen::TimeDay> dayAnswer(const Context& ctx, const dbx::Handle& q, WorktimeChecker& checker,
                                  timeRefLabels& labels, const std::vector<recordstore::TimeEntry>& entries,
                                  const recordstore::TimeDay& day) {
  // Read for the checker alone; these entries are neither labelled nor shown in the answer.
  auto previous = recordstore::PreviousDayEntries(ctx, q.db(), day.EmployeeID, instantOfDate(day.Day));
  if (!previous.ok()) return previous.error();
  // Must come before mapTimeDay, which takes the labels of the entries' references from here.
  if (Error err = labels.load(ctx, q, entries)) return err;
  apigen::TimeDay out = mapTimeDay(entries, &labels, day);
  auto findings = worktimeViolations(ctx, checker, entries, *previous, day);
  if (!findings.ok()) return findings.error();
  out.Violations = std::move(*findings);
  return out;
}

}  // namespace

Result<apigen::TimeDay> timeDayWithEntries(const Context& ctx, const dbx::Handle& q, WorktimeChecker& checker,
                                           timeRefLabels& labels, const recordstore::TimeDay& day) {
  // For callers that hold only the day's row. After a write the entries are known already, and
  // checkedTimeDay takes them as an argument instead.
  auto entries = recordstore::ListEntriesByDay(ctx, q.db(), day.ID);
  if (!entries.ok()) return entries.error();
  return dayAnswer(ctx, q, checker, labels, *entries, day);
}

Result<apigen::TimeDay> checkedTimeDay(frame::Frame& s, const Stores& stores, const Context& ctx,
                                       const std::vector<recordstore::TimeEntry>& entries, timeRefLabels& labels,
                                       const recordstore::TimeDay& day) {
  // Lives for this one answer, so its findings are computed after the write and not from an
  // earlier state.
  WorktimeChecker checker = worktimeWeeks(stores, ctx, s.Q);
  return dayAnswer(ctx, s.Q, checker, labels, entries, day);
}

Result<std::vector<apigen::TimeDay>> pageOfDays(const Context& ctx, const dbx::Handle& q, const Stores& stores,
                                                const std::vector<recordstore::TimeDay>& days) {
  std::vector<apigen::TimeDay> out;
  out.reserve(days.size());
  // An empty page ends here, so the queries below are not run with an empty list of days.
  if (days.empty()) return out;
  // One call brings the entries of the whole page, each day's own and those of the day before it,
  // both keyed by the day's id.
  auto entries = recordstore::EntriesOfDays(ctx, q.db(), days);
  if (!entries.ok()) return entries.error();
  WorktimeChecker checker;
  // The page variant gets all pairs of employee and day up front: a page of 50 days makes one call
  // with 50 pairs. Without it the general checker is used, and the loop below works the same with
  // either.
  if (stores.Figures && stores.Figures->PageViolations) {
    std::vector<std::pair<std::string, SysTime>> pairs;
    pairs.reserve(days.size());
    for (const recordstore::TimeDay& d : days) pairs.emplace_back(d.EmployeeID, instantOfDate(d.Day));
    auto primed = stores.Figures->PageViolations(ctx, q, pairs);
    if (!primed.ok()) return primed.error();
    checker = std::move(*primed);
  } else {
    checker = worktimeWeeks(stores, ctx, q);
  }
  // Static, because the lambda below returns a reference to it that has to stay valid after the
  // lambda ends.
  static const std::vector<recordstore::TimeEntry> kNone;
  auto of = [](const std::map<std::string, std::vector<recordstore::TimeEntry>>& by_day,
               const std::string& id) -> const std::vector<recordstore::TimeEntry>& {
    auto it = by_day.find(id);
    // A day without entries has no key in the map and gets the shared empty list.
    return it == by_day.end() ? kNone : it->second;
  };
  std::vector<recordstore::TimeEntry> all;
  // Only the days' own entries need labels, since the previous ones go to the checker alone.
  // Gathering them first lets one load serve the whole page.
  for (const auto& [id, list] : entries->own) all.insert(all.end(), list.begin(), list.end());
  timeRefLabels labels;
  if (Error err = labels.load(ctx, q, all)) return err;
  // Walks the rows and not the maps, which are sorted by id, so the answer keeps the order of the
  // query.
  for (const recordstore::TimeDay& day : days) {
    const std::vector<recordstore::TimeEntry>& own = of(entries->own, day.ID);
    apigen::TimeDay item = mapTimeDay(own, &labels, day);
    auto findings = worktimeViolations(ctx, checker, own, of(entries->previous, day.ID), day);
    // One day that cannot be checked fails the whole page, so a list never shows a day as free of
    // findings because its check broke down.
    if (!findings.ok()) return findings.error();
    item.Violations = std::move(*findings);
    out.push_back(std::move(item));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Operations

apigen::Reply Recording::ListTimeDays(const Context& ctx, apigen::ListTimeDaysRequestObject& request) {
  const apigen::ListTimeDaysParams& params = request.Params;
  frame::checks list{
      frame::field(params.EmployeeId, "employeeId", {frame::validateOptionalUUID}),
      frame::field(params.From, "from", {frame::validateOptionalLocalDate}),
      frame::field(params.To, "to", {frame::validateOptionalLocalDate}),
  };
  if (problem::Refusal p = frame::run(list, ctx)) return frame::answer(std::move(*p));
  // An unusable limit is adjusted, not refused: absent, 0 and -5 all become 50, and 800 becomes
  // 500.
  int64_t limit = params.Limit.value_or(kDefaultDayPage);
  if (limit < 1) limit = kDefaultDayPage;
  if (limit > kMaxDayPage) limit = kMaxDayPage;
  const int64_t offset = std::max<int64_t>(params.Offset.value_or(0), 0);
  // Listing has no Forbidden answer. This flag and the viewer's employee id go to both queries,
  // which use them to decide the rows the viewer gets.
  const int64_t sees_all = frame::can(ctx, "worktime", "read") ? 1 : 0;
  const std::string viewer = frame::currentEmployeeID(ctx);

  auto from = frame::nullLocalDate(params.From, "from");
  if (!from.ok()) return frame::answer(problem::FromError(from.error()));
  auto to = frame::nullLocalDate(params.To, "to");
  if (!to.ok()) return frame::answer(problem::FromError(to.error()));
  // The count takes the same viewer and filter values as the list query below. Keep the two in
  // step, or Total will not match the pages.
  auto total = recordstore::CountTimeDays(ctx, *srv_.DB,
                                          {.ViewerSeesAll = sees_all,
                                           .ViewerEmployeeID = viewer,
                                           .EmployeeID = params.EmployeeId,
                                           .FromDay = *from,
                                           .ToDay = *to});
  if (!total.ok()) return frame::answer(problem::Internal(total.error()));
  // The offset is capped at INT32_MAX before it is narrowed, so a huge value cannot wrap into a
  // negative one. The limit needs no cap here, being at most 500 already.
  auto rows = recordstore::ListTimeDays(ctx, *srv_.DB,
                                        {.Limit = static_cast<int32_t>(limit),
                                         .Offset = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX)),
                                         .ViewerSeesAll = sees_all,
                                         .ViewerEmployeeID = viewer,
                                         .EmployeeID = params.EmployeeId,
                                         .FromDay = *from,
                                         .ToDay = *to});
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));

  // Reports the limit actually applied, so a client that asked for 800 sees 500 and can page on
  // from that.
  apigen::TimeDayList out{.Limit = limit, .Offset = offset, .Total = *total};
  out.Items.emplace();
  out.Items->reserve(rows->size());
  auto items = pageOfDays(ctx, srv_.Q, stores_, *rows);
  if (!items.ok()) return frame::answer(problem::Internal(items.error()));
  out.Items = std::move(*items);
  return frame::reply<apigen::ListTimeDays200JSONResponse>(std::move(out));
}

apigen::Reply Recording::CreateTimeDay(const Context& ctx, apigen::CreateTimeDayRequestObject& request) {
  // Everything below works on this normalized copy and not on the request's body, so the checks
  // and the write see the same values.
  const apigen::TimeDayInput in = normalizeTimeDayInput(request.Body);
  // Settled from the input alone, before a transaction is opened.
  if (!frame::canSelfOr(ctx, in.EmployeeId, "worktime", "write")) {
    return frame::answer(problem::Forbidden("employees may only record their own work time"));
  }
  // The checks run in the write's transaction: the projects and
  // sub-projects they find stay live until the day is stored.
  problem::OrProblem<recordservice::WrittenDay> written = frame::withTxValue<recordservice::WrittenDay>(
      srv_, ctx, [&](const dbx::Handle& q) -> problem::OrProblem<recordservice::WrittenDay> {
        // The probes are built on q, the transaction's handle; built on the frame's handle they
        // would hold the rows for some other scope than this write. Leave must be set, as it is
        // dereferenced here.
        if (problem::Refusal p = validateTimeDayInput(ctx, timeRefProbesOver(q, *stores_.Leave), in))
          return frame::refused<recordservice::WrittenDay>(std::move(*p));
        const std::string kind = timeDayKind(in);
        const std::string approval = timeDayApproval(ctx, kind);
        const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);
        // The validation above has already tested the day; this call delivers its value, and its
        // problem is still passed on.
        problem::OrProblem<SysTime> day_in = frame::worktimeDay(in.Day, "day");
        if (!day_in.ok()) return frame::refused<recordservice::WrittenDay>(std::move(day_in).problem());
        const recordservice::DayWrite write{
            .in = dayInputOf(in), .approval = approval, .actor = actor, .day = day_in.value()};
        // A settled day, an existing one or a missing reference comes back as an error here, and
        // outcomeOf turns it into the problem to answer with.
        return outcomeOf(daysOf(stores_).Create(ctx, q, write));
      });
  return writtenDay<apigen::CreateTimeDay201JSONResponse>(srv_, stores_, ctx, std::move(written));
}

apigen::Reply Recording::GetTimeDay(const Context& ctx, apigen::GetTimeDayRequestObject& request) {
  // Existence is tested before visibility: an unknown id is answered as not found, somebody else's
  // day as forbidden.
  auto day_or = frame::liveRow(ctx, dbx::Bind<recordstore::GetTimeDay>(*srv_.DB), request.Id, kDayNotFound);
  if (!day_or.ok()) return frame::answer(std::move(day_or).problem());
  auto& day = *day_or;
  // The decision is made by a query on the stored day, with the viewer's right and employee id
  // passed in; a count of 0 means not visible.
  auto visible = recordstore::CanViewTimeDay(ctx, *srv_.DB,
                                             {.ID = day.ID,
                                              .ViewerSeesAll = frame::can(ctx, "worktime", "read") ? 1 : 0,
                                              .ViewerEmployeeID = frame::currentEmployeeID(ctx)});
  if (!visible.ok()) return frame::answer(problem::Internal(visible.error()));
  if (*visible == 0)
    return frame::answer(problem::Forbidden("work time is visible only to the employee and administrators"));
  WorktimeChecker checker = worktimeWeeks(stores_, ctx, srv_.Q);
  timeRefLabels labels;
  auto out = timeDayWithEntries(ctx, srv_.Q, checker, labels, day);
  if (!out.ok()) return frame::answer(problem::Internal(out.error()));
  return frame::reply<apigen::GetTimeDay200JSONResponse>(std::move(*out));
}

apigen::Reply Recording::UpdateTimeDay(const Context& ctx, apigen::UpdateTimeDayRequestObject& request) {
  constexpr std::string_view kNotOwn = "employees may only update their own work time";
  const apigen::TimeDayInput in = normalizeTimeDayInput(request.Body);
  // Covers the employee named in the input only. The owner of the stored day is tested inside the
  // transaction, once the row has been read.
  if (!frame::canSelfOr(ctx, in.EmployeeId, "worktime", "write"))
    return frame::answer(problem::Forbidden(std::string(kNotOwn)));
  // As on create, the checks run in the write's transaction.
  using Written = recordservice::WrittenDay;
  problem::OrProblem<Written> written = frame::withTxValue<Written>(
      srv_, ctx, [&](const dbx::Handle& q) -> problem::OrProblem<Written> {
        if (problem::Refusal p = validateTimeDayInput(ctx, timeRefProbesOver(q, *stores_.Leave), in))
          return frame::refused<Written>(std::move(*p));
        // Required on replace but not on create, so it is asked here and not in
        // validateTimeDayInput, which both share.
        if (!in.ExpectedUpdatedAt) {
          return frame::refused<Written>(problem::Validation("expectedUpdatedAt is required when updating a time day"));
        }
        auto expected = frame::instantToTime(*in.ExpectedUpdatedAt);
        if (!expected.ok())
          return frame::refused<Written>(problem::Validation("expectedUpdatedAt must be an RFC 3339 timestamp"));
        // Read through the transaction's handle, so the rights, the approval and the update below
        // all work from the same row.
        auto stored_or = frame::liveRow(ctx, dbx::Bind<recordstore::GetTimeDay>(q.db()), request.Id, kDayNotFound);
        if (!stored_or.ok()) return frame::refused<Written>(std::move(stored_or).problem());
        auto& stored = *stored_or;
        // Without this second test an employee could send an own employee id together with the id
        // of a colleague's day and overwrite it.
        if (!frame::canSelfOr(ctx, stored.EmployeeID, "worktime", "write"))
          return frame::refused<Written>(problem::Forbidden(std::string(kNotOwn)));

        const std::string kind = timeDayKind(in);
        problem::OrProblem<SysTime> day_in = frame::worktimeDay(in.Day, "day");
        if (!day_in.ok()) return frame::refused<Written>(std::move(day_in).problem());
        const SysTime day = day_in.value();
        // Brought to the same type as the input's day, so the two can be compared below.
        const SysTime stored_day = instantOfDate(stored.Day);
        std::string approval = timeDayApproval(ctx, kind);
        // An approval already given survives when kind and day are unchanged. On a quota kind the
        // absence times must match too: changing only the blocks of an approved quota day keeps
        // the approval, while turning the whole day into 09:00-12:00 has it worked out anew. On
        // other kinds new absence times do not matter.
        if (kind == stored.Kind && day == stored_day &&
            (daykind::TreatmentOf(kind) != daykind::kQuota || sameAbsenceSpan(stored, in))) {
          approval = stored.Approval;
        }
        const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);
        const recordservice::DayWrite write{.in = dayInputOf(in), .approval = approval, .actor = actor, .day = day};
        // The client's timestamp goes along with the stored row. If the day has changed since it
        // was loaded, the service reports ErrDayChanged, which is answered as a conflict asking
        // for a reload.
        return outcomeOf(daysOf(stores_).Update(ctx, q, stored, write, *expected));
      });
  return writtenDay<apigen::UpdateTimeDay200JSONResponse>(srv_, stores_, ctx, std::move(written));
}

apigen::Reply Recording::DeleteTimeDay(const Context& ctx, apigen::DeleteTimeDayRequestObject& request) {
  auto day_or = frame::liveRow(ctx, dbx::Bind<recordstore::GetTimeDay>(*srv_.DB), request.Id, kDayNotFound);
  if (!day_or.ok()) return frame::answer(std::move(day_or).problem());
  auto& day = *day_or;
  // A delete has no body naming an employee, so the right is tested against the stored day's
  // owner, and the row has to be read first.
  if (!frame::canSelfOr(ctx, day.EmployeeID, "worktime", "write")) {
    return frame::answer(problem::Forbidden("employees may only delete their own work time"));
  }
  problem::OrProblem<bool> deleted = frame::withTxValue<bool>(srv_, ctx, [&](const dbx::Handle& q) {
    // Uses the same table of answers as the other writes, so a day in a settled period is refused
    // with "day_closed" here too.
    if (Error err = daysOf(stores_).Delete(ctx, q, day)) return frame::refused<bool>(problem::FromTagged(err));
    // The value carries no meaning; the transaction helper needs one to tell success from a
    // problem.
    return problem::OrProblem<bool>(true);
  });
  if (!deleted.ok()) return frame::answer(std::move(deleted).problem());
  return apigen::DeleteTimeDay204Response{};
}

}  // namespace daze::recording

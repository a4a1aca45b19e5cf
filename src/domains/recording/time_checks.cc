// The validators of time days and time entries: every rule a recorded day
// and its blocks must pass before anything is written.
#include "domains/recording/time_checks.h"

#include "base/clocktime/clocktime.h"
#include "base/core/errors.h"
#include "base/core/text.h"
#include "data/dbx/handle.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/recording/daykind/daykind.h"
#include "domains/recording/time_days.h"
#include "domains/recording/timeguard/timeguard.h"
#include "domains/staff/employee_leave.h"

namespace daze::recording {

namespace {

// The day's kind; an absent one is a working day.
std::string_view kindOf(const apigen::TimeDayInput& in) {
  // The view points into the input or at the constant, so the input must outlive it. A kind sent
  // as an empty string comes back empty, not as a working day, which is why validateAbsenceSpan
  // tests for both.
  return in.Kind ? std::string_view(*in.Kind) : daykind::kArbeitszeit;
}

// One time alone is enough, so a half-given pair still reaches the refusal in validateAbsenceSpan.
bool hasAbsenceTime(const apigen::TimeDayInput& in) { return in.AbsenceStartTime || in.AbsenceEndTime; }

}  // namespace

// Goes through the same ClashBlock conversion as the record service, so the correction and overlap
// checks here judge a block in the service's terms.
timeguard::Block clashBlock(const apigen::TimeEntryInput& e) { return recordservice::ClashBlock(entryInputOf(e)); }

timeRefProbes timeRefProbesOver(const dbx::Handle& q, const staff::EmployeeLeave& leave) {
  // The lambdas copy q but keep leave by reference, so leave must outlive the probes.
  return timeRefProbes{
      .employee = frame::heldLookup(dbx::Bind<staffstore::HoldEmployee>(q.db()),
                                    dbx::Bind<staffstore::ExistsEmployee>(q.db())),
      .project = frame::heldLookup(dbx::Bind<projectstore::HoldProject>(q.db()),
                                   dbx::Bind<projectstore::ExistsProject>(q.db())),
      .activity = dbx::Bind<recordstore::ExistsActivity>(q.db()),
      .subProject = [q](const Context& ctx,
                        const recordstore::sql::ExistsSubProjectInProjectParams& p) -> Result<int64_t> {
        // The hold comes before the count, so the count speaks about a row that is already held.
        // Only a failed hold ends the probe here; whether the sub-project is a valid one is left
        // to the count.
        Result<bool> held = projectstore::HoldSubProject(ctx, q.db(), p.ID);
        if (!held.ok()) return held.error();
        return recordstore::ExistsSubProjectInProject(ctx, q.db(), p);
      },
      .leaveCountry = [q, &leave](const Context& ctx, const std::string& employee) -> Result<std::string> {
        return leave.Country(ctx, q.db(), employee);
      },
      .contracts =
          [q](const Context& ctx, const std::string& employee) {
            return staffstore::ListEmploymentPeriodsByEmployees(ctx, q.db(), {employee});
          },
  };
}

problem::Refusal validateTimeDayInput(const Context& ctx, const timeRefProbes& probes, const apigen::TimeDayInput& in) {
  // The formats of day and employee id stand ahead of the checks that look things up with them.
  frame::checks list{
      frame::field(in.Day, "day", {frame::validateRequiredLocalDate, frame::validateWorktimeDay}),
      frame::field(in.EmployeeId, "employeeId", {frame::validateUUID}),
      frame::each(frame::listOrEmpty(in.Entries),
                     [&probes](size_t i, const apigen::TimeEntryInput& e) {
                       // The inner check runs after the outer lambda has returned, so the index
                       // has to be copied, not referenced.
                       return frame::checks{
                           [i, &e, &probes](const Context& c) { return validateTimeBlock(c, i, e, probes); }};
                     }),
      frame::refExists("employeeId", in.EmployeeId, probes.employee),
      frame::custom([&in] { return validateAbsenceSpan(in); }),
      frame::custom([&in] {
        // A day that does not parse becomes Date{}. That cannot change the overlap search, which
        // looks at the blocks alone; the date only goes into the problem's parameters.
        auto day = ParseDate(in.Day);
        return validateBlockClash(day ? Date(*day) : Date{}, frame::listOrEmpty(in.Entries));
      }),
      [&in, &probes](const Context& c) { return validateWholeDayQuota(c, probes.leaveCountry, probes.contracts, in); },
  };
  // The checks hold references to the input and the probes, so the list is run here and must not
  // leave this function.
  return frame::run(list, ctx);
}

problem::Refusal validateTimeBlock(const Context& ctx, size_t index, const apigen::TimeEntryInput& in,
                                   const timeRefProbes& probes) {
  // With index 2 and key "minutes" this gives "entries[2].minutes".
  fieldPathFunc path = [index](std::string_view key) { return fmt::format("entries[{}].{}", index, key); };
  frame::checks list{
      frame::field(in.ProjectId, path("projectId"), {frame::validateOptionalUUID}),
      frame::field(in.SubProjectId, path("subProjectId"), {frame::validateOptionalUUID}),
      frame::custom([&] { return validateTimeBlockSpan(path, in); }),
      [&](const Context& c) { return validateTimeBlockScope(c, path, in, probes); },
  };
  return frame::run(list, ctx);
}

problem::Refusal validateTimeBlockSpan(const fieldPathFunc& path, const apigen::TimeEntryInput& in) {
  // Minutes can be compared only with a complete span; a block with one clock time or none skips
  // this branch.
  if (in.StartTime && in.EndTime) {
    // Tested ahead of the span, so that equal times are answered with a message about endTime and
    // not about minutes.
    if (*in.StartTime == *in.EndTime) {
      return frame::invalid(path("endTime") + " must differ from startTime; a block cannot be zero-length");
    }
    std::optional<int64_t> span = clocktime::Span(*in.StartTime, *in.EndTime);
    // A block from 08:00 to 12:30 has a span of 270, so minutes of 240 are refused with "(270),
    // got 240". Times that yield no span are refused too, and the message then shows 0.
    if (!span || in.Minutes != *span) {
      return frame::invalid(fmt::format("{} must equal the startTime-endTime span ({}), got {}", path("minutes"),
                                           span.value_or(0), in.Minutes));
    }
  }
  // Stands outside the branch above, so blocks without clock times pass through it as well. The
  // message dereferences CorrectedMinutes, so Over may be set only for a block that carries a
  // correction.
  if (timeguard::Correction c = timeguard::OverCorrected(clashBlock(in)); c.Over) {
    return frame::invalid(fmt::format("{} must not exceed the startTime-endTime span ({}), got {}",
                                         path("correctedMinutes"), c.SpanMinutes, *in.CorrectedMinutes));
  }
  return frame::passed();
}

problem::Refusal validateTimeBlockScope(const Context& ctx, const fieldPathFunc& path, const apigen::TimeEntryInput& in,
                                        const timeRefProbes& probes) {
  const bool project = in.ProjectId.has_value(), activity = in.ActivityId.has_value();
  // Existence is asked only when both ids are present; the incomplete combinations are refused
  // below without a lookup.
  if (project && activity) {
    frame::checks list{
        frame::refExists(path("projectId"), *in.ProjectId, probes.project),
        frame::refExists(path("activityId"), *in.ActivityId, probes.activity),
        [&](const Context& c) -> problem::Refusal {
          if (!in.SubProjectId) return frame::passed();
          Result<int64_t> n = probes.subProject(c, {.ID = *in.SubProjectId, .ProjectID = *in.ProjectId});
          // A lookup that fails is an internal problem, kept apart from a reference that was
          // looked up and not found.
          if (!n.ok()) return frame::refusedWith(problem::Internal(n.error()));
          // Zero covers both a sub-project that does not exist and one that belongs elsewhere: a
          // sub-project of project A sent with project B also counts 0.
          if (*n == 0) return frame::invalid(path("subProjectId") + " must belong to the block's project");
          return frame::passed();
        },
    };
    return frame::run(list, ctx);
  }
  // From here on at most one of project and activity is set, so each line can name the one missing
  // partner. A block with none of the three ids passes.
  if (project) return frame::invalid(path("activityId") + " is required when projectId is set");
  if (activity) return frame::invalid(path("activityId") + " requires a projectId");
  if (in.SubProjectId) return frame::invalid(path("subProjectId") + " requires a projectId");
  return frame::passed();
}

problem::Refusal validateAbsenceSpan(const apigen::TimeDayInput& in) {
  if (!hasAbsenceTime(in)) return frame::passed();
  // At least one time is present here, so this catches exactly the half-given pair, and both can
  // be dereferenced below.
  if (!in.AbsenceStartTime || !in.AbsenceEndTime) {
    return frame::invalid(
        "absenceStartTime and absenceEndTime must be given together; both empty means the whole day");
  }
  std::string_view kind = kindOf(in);
  // An absent kind arrives as kArbeitszeit and an explicit empty one as "", and neither may carry
  // absence times.
  if (kind.empty() || kind == daykind::kArbeitszeit) {
    return frame::invalid("absenceStartTime requires a kind other than arbeitszeit");
  }
  auto start = clocktime::Minutes(*in.AbsenceStartTime), end = clocktime::Minutes(*in.AbsenceEndTime);
  // The end must be strictly later within the same day: 09:00 to 09:00 is refused, and so is 22:00
  // to 02:00, since 120 is not above 1320.
  if (start && end && *end <= *start) return frame::invalid("absenceEndTime must be after absenceStartTime");
  return frame::passed();
}

problem::Problem clashProblem(Date day, std::string_view label, std::string_view start, std::string_view end,
                              std::string_view other_start, std::string_view other_end) {
  std::string date = FormatDate(day);
  problem::Problem p = problem::Of(
      problem::kBlocksOverlap, fmt::format("{} runs {}-{} and overlaps {}-{}; two clocked spans cannot cover the same "
                                           "minutes",
                                           label, start, end, other_start, other_end));
  // The single day is sent as a period whose start and end are the same date.
  p.params = problem::PeriodParams(date, date);
  return p;
}

problem::Refusal validateBlockClash(Date day, const std::vector<apigen::TimeEntryInput>& entries) {
  std::vector<timeguard::Block> blocks;
  blocks.reserve(entries.size());
  // The blocks keep the order of the entries, so an index found by Clash is also the index the
  // caller knows the entry by.
  for (const apigen::TimeEntryInput& e : entries) blocks.push_back(clashBlock(e));
  std::optional<std::pair<size_t, size_t>> pair = timeguard::Clash(blocks);
  if (!pair) return frame::passed();
  // The second index names the block being refused. For the pair (0, 1) with 08:00-12:00 and
  // 11:00-13:00 the text reads "entries[1] runs 11:00-13:00 and overlaps 08:00-12:00".
  const timeguard::Block &earlier = blocks[pair->first], &later = blocks[pair->second];
  return frame::refusedWith(
      clashProblem(day, fmt::format("entries[{}]", pair->second), later.Start, later.End, earlier.Start, earlier.End));
}

bool hoursDeductionAgreedOn(const std::vector<staffstore::EmploymentPeriod>& periods, Date day) {
  for (const staffstore::EmploymentPeriod& p : periods) {
    // Both ends are inclusive: a period ending on the 31st still covers the 31st. A period without
    // an end covers every day from its start.
    bool covers = p.StartsOn <= day && (!p.EndsOn || *p.EndsOn >= day);
    // A covering period without the agreement does not end the search; one covering period that
    // has it is enough.
    if (covers && p.HoursDeductionAgreed) return true;
  }
  return false;
}

problem::Refusal validateWholeDayQuota(const Context& ctx, const decltype(timeRefProbes::leaveCountry)& leave_country,
                                       const decltype(timeRefProbes::contracts)& contracts,
                                       const apigen::TimeDayInput& in) {
  // Whole-day absences and kinds outside the quota leave here, before the country or the contracts
  // are looked up.
  if (!hasAbsenceTime(in) || daykind::TreatmentOf(kindOf(in)) != daykind::kQuota) return frame::passed();
  Result<std::string> country = leave_country(ctx, in.EmployeeId);
  if (!country.ok()) return frame::refusedWith(problem::Internal(country.error()));
  const std::string& code = *country;
  // The codes are compared exactly, in lower case.
  if (code == "de" || code == "ch") {
    return frame::invalid("absenceStartTime is not accepted on this kind of day for a " + code +
                             " employee; leave is counted in whole days there");
  }
  // Every other country passes, and so does "", the answer for an employee without a leave
  // profile. Contracts are therefore read only for "at".
  if (code != "at") return frame::passed();
  Result<std::vector<staffstore::EmploymentPeriod>> periods = contracts(ctx, in.EmployeeId);
  if (!periods.ok()) return frame::refusedWith(problem::Internal(periods.error()));
  auto day = ParseDate(in.Day);
  // A day that does not parse cannot be matched to a period and falls through to the refusal.
  if (day && hoursDeductionAgreedOn(*periods, Date(*day))) return frame::passed();
  return frame::invalid(
      "absenceStartTime is not accepted on this kind of day for an " + code +
      " employee whose contract has no hours deduction agreed; leave is counted in whole days then");
}

}  // namespace daze::recording

// The validators of an employee's employment periods, flextime agreements
// and leave profile.
#include <array>
#include <numeric>
#include <set>

#include "base/clocktime/datespan.h"
#include "base/core/text.h"
#include "domains/staff/employee.h"
#include "domains/staff/employment_rules.h"
#include "domains/staff/validate_employees.h"

namespace daze::staff {

// The wording of a closed-set refusal, kept apart from the problem so it can be had as plain text.
// The value goes through Quote because it is the caller's input; path and country are printed as
// given.
std::string closedSetDetail(std::string_view path, std::string_view value, std::string_view country) {
  return fmt::format("{}: {} is not one of the values {} knows", path, Quote(value), country);
}

// Wraps the text of closedSetDetail as a validation problem, so both report the same sentence.
problem::Problem closedSetProblem(std::string_view path, std::string_view value, std::string_view country) {
  return problem::Validation(closedSetDetail(path, value, country));
}

// Membership is decided by the caller while it builds the check list; the returned check only
// reports that answer when the list runs. The strings are taken by value and moved into the check,
// so it owns its text and may outlive the caller's temporaries.
frame::check closedSet(std::string path, std::string value, bool member, std::string country) {
  return [path = std::move(path), value = std::move(value), member,
          country = std::move(country)](const Context&) -> problem::Refusal {
    if (member) return frame::passed();
    return frame::refusedWith(closedSetProblem(path, value, country));
  };
}

// Compares the two ends of a period once the list runs. The arguments are owned by the check,
// since callers pass paths they build locally.
frame::check periodOrder(std::string path, std::string startsOn, std::optional<std::string> endsOn) {
  return frame::custom(
      [path = std::move(path), start = std::move(startsOn), end = std::move(endsOn)]() -> problem::Refusal {
        // An open-ended period has no order to check.
        if (!end) return frame::passed();
        // Read as calendar days: every year a date may carry compares right.
        auto s = ParseDate(start), e = ParseDate(*end);
        // A date that does not parse passes here, leaving its refusal to the field checks that
        // stand beside this one. Equal dates pass too: 2024-03-01 to 2024-03-01 is a period of one
        // day, while an end of 2024-02-29 for that start is refused.
        if (s && e && Date(*e) < Date(*s)) return frame::invalid(path + ".endsOn must be on or after startsOn");
        return frame::passed();
      });
}

// "not-applicable" is accepted for every country without asking the rules; any other value must be
// in the country's set for employmentPeriods.reduction.
bool reductionAllowed(const EmploymentRules& rules, std::string_view country, std::string_view reduction) {
  return reduction == "not-applicable" || rules.LeaveValueKnown("employmentPeriods.reduction", country, reduction);
}

frame::check reductionCheck(const EmploymentRules& rules, const std::optional<apigen::LeaveProfileInput>& profile,
                            const std::optional<std::string>& reduction, std::string path) {
  // The allowed reductions depend on the profile's country, so without a profile there is nothing
  // to check against and the check passes whatever the reduction says.
  if (!profile) return frame::custom(frame::passed);
  // An absent and an empty reduction both count as "not-applicable", which reductionAllowed
  // accepts, so leaving the member out is never refused.
  std::string value = reduction && !reduction->empty() ? *reduction : "not-applicable";
  // `value` is copied rather than moved: reductionAllowed reads it in the same call, and the order
  // in which arguments are evaluated is not fixed.
  return closedSet(std::move(path) + ".reduction", value, reductionAllowed(rules, profile->Country, value),
                   profile->Country);
}

namespace {

// The first pair (i, j), i < j, for which `clash` holds: i ascending, j
// ascending from i + 1.
template <class Clash>
std::optional<std::pair<size_t, size_t>> firstPair(size_t n, Clash clash) {
  // For n = 3 the pairs are tried as (0,1), (0,2), (1,2), so the same input names the same pair
  // each time. With n of 0 or 1 the clash is never called. Comparing all pairs means the list need
  // not be sorted by date.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (clash(i, j)) return std::pair{i, j};
    }
  }
  return std::nullopt;
}

// The path of an input member without its list positions:
// "leaveProfile.absences[2].reason" is "leaveProfile.absences.reason".
std::string withoutPositions(std::string_view path) {
  std::string out;
  bool inside = false;
  for (char c : path) {
    // The order of the three tests matters: '[' sets the flag before the push and ']' clears it
    // after, so both brackets are dropped along with the digits between them.
    if (c == '[') inside = true;
    if (!inside) out.push_back(c);
    if (c == ']') inside = false;
  }
  return out;
}

// A dated period at `path`: its start, its optional end, their order.
frame::checks periodChecks(const std::string& path, const std::string& startsOn,
                              const std::optional<std::string>& endsOn) {
  // Used where the start is required and the end optional. The order check stands after the two
  // date checks, but does not depend on them, as it ignores dates that do not parse.
  return frame::checks{
      frame::field(startsOn, path + ".startsOn", {frame::validateRequiredLocalDate}),
      frame::field(endsOn, path + ".endsOn", {frame::validateOptionalLocalDate}),
      periodOrder(path, startsOn, endsOn),
  };
}

}  // namespace

// Checks the three parts of an employee input in one run. The profile is also handed to the
// validators of periods and agreements, because its country decides which reductions are known and
// whether flextime applies at all.
problem::Refusal validateEmployeeDomain(const EmploymentRules& rules,
                                        const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods,
                                        const std::optional<std::vector<apigen::FlextimeAgreementInput>>& agreements,
                                        const std::optional<apigen::LeaveProfileInput>& profile) {
  frame::checks list{
      frame::sub(periods,
                 [&rules, &profile](const std::vector<apigen::EmploymentPeriodInput>& ps) {
                   // The check holds references to the arguments, which works because the list is
                   // built and run within this one call; a list that is kept for later would need
                   // copies.
                   return frame::checks{frame::custom([&] { return validateEmploymentPeriods(rules, ps, profile); })};
                 }),
      frame::sub(agreements,
                 [&rules, &profile](const std::vector<apigen::FlextimeAgreementInput>& as) {
                   return frame::checks{frame::custom([&] { return validateFlextimeAgreements(rules, as, profile); })};
                 }),
      frame::sub(profile,
                 [&rules](const apigen::LeaveProfileInput& p) {
                   return frame::checks{frame::custom([&rules, &p] { return validateLeaveProfile(rules, p); })};
                 }),
  };
  return frame::run(list, Context::Background());
}

// Works in two stages: first each period by itself, then the periods against each other. The
// second stage relies on the dates the first has accepted.
problem::Refusal validateEmploymentPeriods(const EmploymentRules& rules,
                                           const std::vector<apigen::EmploymentPeriodInput>& periods,
                                           const std::optional<apigen::LeaveProfileInput>& profile) {
  frame::checks list{frame::each(periods, [&rules, &profile](size_t i, const apigen::EmploymentPeriodInput& p) {
    std::string path = fmt::format("employmentPeriods[{}]", i);
    return frame::checks{
        frame::field(p.StartsOn, path + ".startsOn", {frame::validateRequiredLocalDate}),
        frame::field(p.EndsOn, path + ".endsOn", {frame::validateOptionalLocalDate}),
        reductionCheck(rules, profile, p.Reduction, path),
        periodOrder(path, p.StartsOn, p.EndsOn),
        frame::custom([path, &p]() -> problem::Refusal {
          for (const apigen::RecordedWorkDay& d : frame::listOrEmpty(p.RecordedDays)) {
            // Every day's date is checked before the search for repeats below, so a repeat is
            // reported only among dates that were accepted.
            if (problem::Refusal r = frame::validateRequiredLocalDate(d.On, path + ".recordedDays[].on")) return r;
          }
          // A period records a day once: the stored days are unique per day.
          std::set<std::string_view> seen;
          const auto& days = frame::listOrEmpty(p.RecordedDays);
          for (size_t j = 0; j < days.size(); ++j) {
            // insert reports false in `second` when the day is already there. For the days
            // 2024-05-01, 2024-05-02, 2024-05-01 the refusal names position 2, the later entry.
            // The set compares the text of the dates and borrows it from the request's own
            // strings.
            if (!seen.insert(days[j].On).second) {
              return frame::invalid(fmt::format("{}.recordedDays[{}] repeats the day {}", path, j, days[j].On));
            }
          }
          return frame::passed();
        }),
    };
  })};
  // Must come before the overlap search, which turns the dates into spans without checking them
  // again.
  if (problem::Refusal r = frame::run(list, Context::Background())) return r;

  // Indexes are those of the request, in the order sent. If period 2 overlaps both 0 and 1, the
  // pair 0 and 2 is the one reported.
  auto pair = firstPair(periods.size(), [&](size_t i, size_t j) {
    return clocktime::SpansOverlap(inputDateSpan(periods[i].StartsOn, periods[i].EndsOn),
                                   inputDateSpan(periods[j].StartsOn, periods[j].EndsOn));
  });
  if (pair) {
    return frame::invalid(
        fmt::format("employmentPeriods[{}] and employmentPeriods[{}] overlap; a person is under one "
                    "contract at a time",
                    pair->first, pair->second));
  }
  return frame::passed();
}

// Reads the dates without checking them; validateFlextimeAgreements calls it only after its date
// checks have passed.
bool flextimeAgreementsOverlap(const apigen::FlextimeAgreementInput& a, const apigen::FlextimeAgreementInput& b) {
  return clocktime::SpansOverlap(inputDateSpan(a.StartsOn, a.EndsOn), inputDateSpan(b.StartsOn, b.EndsOn));
}

problem::Refusal validateFlextimeFrame(const EmploymentRules& rules, std::string_view path,
                                       const apigen::FlextimeAgreementInput& a) {
  // Both ends are minutes, and equal ends are refused along with reversed ones. A frame that runs
  // past midnight, say 1320 to 360, is therefore refused as well. Past this point the width is
  // positive.
  if (a.FrameEndsMinutes <= a.FrameStartsMinutes) {
    return frame::invalid(std::string(path) + ".frameEndsMinutes must be after frameStartsMinutes");
  }
  const int64_t width = a.FrameEndsMinutes - a.FrameStartsMinutes;
  for (int64_t day : weekOf(a.FictitiousNormalMinutes)) {
    const int64_t rest = rules.StatutoryBreakMinutes(day);
    // The scheduled minutes and the statutory break must fit into the frame together. In a frame
    // from 480 to 960 the width is 480: with a break of 30, a day of 450 fits exactly and a day of
    // 460 needs 490 and is refused. The first day that does not fit ends the search.
    if (day + rest > width) {
      return frame::invalid(
          fmt::format("{}.fictitiousNormalMinutes schedules {} minutes plus a Ruhepause of {} on a day the "
                      "Gleitzeitrahmen is only {} minutes wide",
                      path, day, rest, width));
    }
  }
  return frame::passed();
}

problem::Refusal validateFlextimeAgreements(const EmploymentRules& rules,
                                            const std::vector<apigen::FlextimeAgreementInput>& agreements,
                                            const std::optional<apigen::LeaveProfileInput>& profile) {
  // Asked before the single agreements are looked at, so a country without flextime is reported
  // rather than a detail of an agreement that cannot apply there. An empty list passes under every
  // country, and without a profile the question is skipped.
  if (!agreements.empty() && profile && !rules.FlextimeApplies(profile->Country)) {
    return frame::invalid(
        "flextimeAgreements needs leaveProfile.country at; a flextime agreement is § 4b AZG and does not "
        "apply under " +
        profile->Country);
  }
  frame::checks list{frame::each(agreements, [&rules](size_t i, const apigen::FlextimeAgreementInput& a) {
    std::string path = fmt::format("flextimeAgreements[{}]", i);
    frame::checks list = periodChecks(path, a.StartsOn, a.EndsOn);
    // `path` is captured by copy because it is local to this lambda and the check runs after it
    // has returned; `a` is an element of the caller's list and can be held by reference.
    list.push_back(frame::custom([&rules, path, &a]() -> problem::Refusal {
      const std::array<int64_t, 7> week = weekOf(a.FictitiousNormalMinutes);
      // Adds up the seven days, starting from a 64-bit zero so the sum is formed in 64 bits. A
      // week of zeros is refused here, before its days are measured against the frame.
      if (std::accumulate(week.begin(), week.end(), int64_t{0}) <= 0) {
        return frame::invalid(path + ".fictitiousNormalMinutes must schedule at least one weekday");
      }
      return validateFlextimeFrame(rules, path, a);
    }));
    return list;
  })};
  // As with the periods, the dates have to be accepted before spans are made of them.
  if (problem::Refusal r = frame::run(list, Context::Background())) return r;

  auto pair = firstPair(agreements.size(),
                        [&](size_t i, size_t j) { return flextimeAgreementsOverlap(agreements[i], agreements[j]); });
  if (pair) {
    return frame::invalid(
        fmt::format("flextimeAgreements[{}] and flextimeAgreements[{}] overlap; a person is under one "
                    "flextime agreement at a time",
                    pair->first, pair->second));
  }
  return frame::passed();
}

// Unlike the overlap searches for periods and agreements, this one runs as a check within the
// profile's list, so it cannot count on the dates having been accepted and tests them itself.
problem::Refusal overlappingAbsences(const std::vector<apigen::LeaveAbsence>& absences) {
  auto pair = firstPair(absences.size(), [&](size_t i, size_t j) {
    const apigen::LeaveAbsence &a = absences[i], &b = absences[j];
    // Absences with different reasons may cover the same days; only a second entry with the same
    // reason clashes.
    if (a.Reason != b.Reason) return false;
    // Dates that do not read are the date checks' to refuse.
    if (!ParseDate(a.StartsOn) || !ParseDate(b.StartsOn)) return false;
    // An absent end is fine and leaves the absence open; only an end that is given but does not
    // parse takes the pair out of the comparison.
    if ((a.EndsOn && !ParseDate(*a.EndsOn)) || (b.EndsOn && !ParseDate(*b.EndsOn))) return false;
    return clocktime::SpansOverlap(inputDateSpan(a.StartsOn, a.EndsOn), inputDateSpan(b.StartsOn, b.EndsOn));
  });
  if (pair) {
    return frame::invalid(
        fmt::format("leaveProfile.absences[{}] and leaveProfile.absences[{}] overlap and name the same "
                    "reason {}",
                    pair->first, pair->second, Quote(absences[pair->first].Reason)));
  }
  return frame::passed();
}

problem::Refusal validateLeaveProfile(const EmploymentRules& rules, const apigen::LeaveProfileInput& p) {
  // Comes first and returns at once, because every closed set below is looked up by this country
  // while the list is being built.
  if (!rules.LeaveCountryKnown(p.Country))
    return frame::invalid("leaveProfile.country must name a jurisdiction nuv knows");
  const std::string country = p.Country;
  // A member of the country's set of that kind.
  auto inSet = [country, &rules](std::string path, const std::string& value) {
    // The path serves two ends: without its positions it is the key of the value set, and with
    // them it tells the caller which entry was refused. Membership is settled here, before the
    // path is moved into the check on the next line.
    const bool member = rules.LeaveValueKnown(withoutPositions(path), country, value);
    return closedSet(std::move(path), value, member, country);
  };

  // Everything but the country goes into one list, in the order of the members below. Absences are
  // the only entries also compared with each other; the other lists are checked entry by entry.
  frame::checks list{
      frame::field(p.BornOn, "leaveProfile.bornOn", {frame::validateOptionalLocalDate}),
      frame::field(p.AsOf, "leaveProfile.asOf", {frame::validateOptionalLocalDate}),
      frame::sub(p.CalendarSwitch,
                    [inSet](const apigen::LeaveCalendarSwitch& s) {
                      return frame::checks{
                          frame::field(s.On, "leaveProfile.calendarSwitch.on",
                                          {frame::validateRequiredLocalDate}),
                          inSet("leaveProfile.calendarSwitch.basis", s.Basis),
                      };
                    }),
      frame::sub(p.Exit,
                    [inSet](const apigen::LeaveExit& e) {
                      return frame::checks{
                          frame::field(e.On, "leaveProfile.exit.on", {frame::validateRequiredLocalDate}),
                          inSet("leaveProfile.exit.kind", e.Kind),
                      };
                    }),
      frame::sub(p.ParentalReduction,
                    [](const apigen::LeaveParentalReduction& r) {
                      return frame::checks{frame::field(r.DeclaredOn, "leaveProfile.parentalReduction.declaredOn",
                                                              {frame::validateRequiredLocalDate})};
                    }),
      frame::sub(p.Agreement,
                    [inSet](const apigen::LeaveAgreement& a) {
                      frame::checks list{
                          inSet("leaveProfile.agreement.basis", a.Basis),
                          frame::field(a.CarryoverUntil, "leaveProfile.agreement.carryoverUntil",
                                          {frame::validateOptionalLocalDate}),
                      };
                      // The rounding is optional and is looked up only when given, whereas the
                      // basis is always checked.
                      if (a.Rounding)
                        list.push_back(inSet("leaveProfile.agreement.rounding", *a.Rounding));
                      return list;
                    }),
      frame::each(frame::listOrEmpty(p.Absences),
                     [inSet](size_t i, const apigen::LeaveAbsence& a) {
                       std::string path = fmt::format("leaveProfile.absences[{}]", i);
                       frame::checks list = periodChecks(path, a.StartsOn, a.EndsOn);
                       // The reason's path keeps its position, so an unknown reason in the third
                       // absence is reported at leaveProfile.absences[2].reason.
                       list.push_back(inSet(path + ".reason", a.Reason));
                       return list;
                     }),
      frame::custom([&p] { return overlappingAbsences(frame::listOrEmpty(p.Absences)); }),
      frame::each(frame::listOrEmpty(p.PaidOut),
                     [](size_t i, const apigen::LeavePayout& o) {
                       return frame::checks{frame::field(o.PaidOn,
                                                               fmt::format("leaveProfile.paidOut[{}].paidOn", i),
                                                               {frame::validateRequiredLocalDate})};
                     }),
      frame::each(frame::listOrEmpty(p.Carryovers),
                     [inSet](size_t i, const apigen::LeaveCarryover& c) {
                       std::string path = fmt::format("leaveProfile.carryovers[{}]", i);
                       return frame::checks{
                           frame::field(c.LeaveYearStartsOn, path + ".leaveYearStartsOn",
                                           {frame::validateRequiredLocalDate}),
                           inSet(path + ".reason", c.Reason),
                       };
                     }),
      frame::each(frame::listOrEmpty(p.Notices),
                     [](size_t i, const apigen::LeaveNotice& n) {
                       std::string path = fmt::format("leaveProfile.notices[{}]", i);
                       // Both dates are required, but no order between them is demanded.
                       return frame::checks{
                           frame::field(n.LeaveYearStartsOn, path + ".leaveYearStartsOn",
                                           {frame::validateRequiredLocalDate}),
                           frame::field(n.NotifiedOn, path + ".notifiedOn", {frame::validateRequiredLocalDate}),
                       };
                     }),
      frame::each(frame::listOrEmpty(p.PriorService),
                     [inSet](size_t i, const apigen::LeavePriorService& s) {
                       std::string path = fmt::format("leaveProfile.priorService[{}]", i);
                       // Built by hand instead of with periodChecks, since here the start may be
                       // missing too. The order is checked only when a start is given; a lone end
                       // has nothing to be compared with.
                       frame::checks list{
                           inSet(path + ".kind", s.Kind),
                           frame::field(s.StartsOn, path + ".startsOn", {frame::validateOptionalLocalDate}),
                           frame::field(s.EndsOn, path + ".endsOn", {frame::validateOptionalLocalDate}),
                       };
                       // The table refuses a reversed period; refused here it is the
                       // caller's fault, not a failed write.
                       if (s.StartsOn) list.push_back(periodOrder(path, *s.StartsOn, s.EndsOn));
                       // Looked up only when given; a prior service without endedBy passes.
                       if (s.EndedBy)
                         list.push_back(inSet(path + ".endedBy", *s.EndedBy));
                       return list;
                     }),
      frame::each(frame::listOrEmpty(p.PriorEmployerLeave),
                     [](size_t i, const apigen::LeavePriorEmployerLeave& l) {
                       return frame::checks{frame::field(
                           l.LeaveYearStartsOn, fmt::format("leaveProfile.priorEmployerLeave[{}].leaveYearStartsOn", i),
                           {frame::validateRequiredLocalDate})};
                     }),
      frame::each(frame::listOrEmpty(p.SeverelyDisabled),
                     [](size_t i, const apigen::LeavePeriod& d) {
                       return periodChecks(fmt::format("leaveProfile.severelyDisabled[{}]", i), d.StartsOn, d.EndsOn);
                     }),
      frame::each(frame::listOrEmpty(p.NightHeavyWork),
                     [](size_t i, const apigen::LeaveNightHeavyWork& n) {
                       return frame::checks{frame::field(
                           n.LeaveYearStartsOn, fmt::format("leaveProfile.nightHeavyWork[{}].leaveYearStartsOn", i),
                           {frame::validateRequiredLocalDate})};
                     }),
      frame::sub(p.Verjaehrung,
                    [](const apigen::LeaveVerjaehrung& v) {
                      // A list within an optional member, so the checks nest: the outer one covers
                      // the member, the inner one each period with its own position in the path.
                      return frame::checks{frame::each(
                          frame::listOrEmpty(v.Hausgemeinschaft), [](size_t i, const apigen::LeavePeriod& h) {
                            return periodChecks(fmt::format("leaveProfile.verjaehrung.hausgemeinschaft[{}]", i),
                                                h.StartsOn, h.EndsOn);
                          })};
                    }),
  };
  return frame::run(list, Context::Background());
}

}  // namespace daze::staff

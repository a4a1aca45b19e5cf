// An employee's employment periods and flextime agreements inside a save:
// whether a request changes the stored lists, their replacement, and the
// checks of what was stored against the leave country.
#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "domains/staff/employee.h"
#include "domains/staff/employee_leave.h"
#include "domains/staff/employment_rules.h"
#include "domains/staff/errors.h"
#include "domains/staff/validate_employees.h"
#include "frame/helpers.h"

namespace daze::staff {

namespace {

// Decides whether a save changes an employee's periods and agreements, replaces them, and checks
// the stored result against the leave country. The comparisons go position by position; the
// replacements delete the employee's rows and insert the requested ones under new IDs. The checks
// read the rows and the country back from the database, so they have to run after the lists and
// the leave profile were written, on the same handle. Throughout, an absent list means "leave as
// stored", while an empty one means "none".
std::array<int64_t, 7> weekOf(const staffstore::EmploymentPeriod& p) {
  return {p.MinutesMon, p.MinutesTue, p.MinutesWed, p.MinutesThu, p.MinutesFri, p.MinutesSat, p.MinutesSun};
}

// Must keep the Monday-to-Sunday order of the request lists, because the arrays are compared day
// by day.
std::array<int64_t, 7> weekOf(const staffstore::FlextimeAgreement& a) {
  return {a.FictitiousMinutesMon, a.FictitiousMinutesTue, a.FictitiousMinutesWed, a.FictitiousMinutesThu,
          a.FictitiousMinutesFri, a.FictitiousMinutesSat, a.FictitiousMinutesSun};
}

// A stored start and end against the requested texts.
bool datesDiffer(Date starts_on, const std::optional<Date>& ends_on, const std::string& req_starts,
                 const std::optional<std::string>& req_ends) {
  // Dates are compared as text, so a requested day counts as equal only when written exactly as
  // FormatDate writes it.
  if (FormatDate(starts_on) != req_starts) return true;
  // Past this line both ends are set or both are missing, so a set ends_on guarantees a value in
  // req_ends below. Two open ends count as equal.
  if (ends_on.has_value() != req_ends.has_value()) return true;
  return ends_on && FormatDate(*ends_on) != *req_ends;
}

// AZG is the Austrian Working Time Act, and "at" is Austria's country code. FlextimeApplies makes
// the decision, so this text has to change along with that rule.
std::string flextimeCountryDetail(std::string_view country) {
  return "flextimeAgreements needs leaveProfile.country at; a flextime agreement is § 4b AZG and does not apply "
         "under " +
         std::string(country);
}

// The employee's periods with their cycle weeks and recorded days.
struct storedEmployment {
  std::vector<staffstore::EmploymentPeriod> Periods;
  // Keyed by period ID; a period without cycle weeks or recorded days has no entry.
  employmentParts Parts;
};
// Reads through the caller's handle, so inside a save it returns the rows that the same
// transaction has just written.
Result<storedEmployment> storedEmploymentOf(const Context& ctx, const dbx::Handle& q, const std::string& employee_id) {
  auto periods = staffstore::ListEmploymentPeriodsByEmployee(ctx, q.db(), employee_id);
  if (!periods.ok()) return periods.error();
  auto parts = employmentPeriodParts(ctx, q, {employee_id});
  if (!parts.ok()) return parts.error();
  return storedEmployment{std::move(*periods), std::move(*parts)};
}

// Whether a requested list changes the stored one: never without one, else
// a different length or the first position where `differ` holds.
template <class Stored, class Input, class Differ>
bool listsDiffer(const std::vector<Stored>& stored, const std::optional<std::vector<Input>>& requested,
                 Differ differ) {
  // Only an absent list ends here. An empty one is a request for no entries and differs as soon as
  // one row is stored.
  if (!requested) return false;
  // Has to come before the loop, which uses the positions of stored to index requested.
  if (requested->size() != stored.size()) return true;
  for (size_t i = 0; i < stored.size(); ++i) {
    // Position matters: stored A, B against requested B, A differs at i = 0, though the entries
    // are the same.
    if (differ(stored[i], (*requested)[i])) return true;
  }
  return false;
}

}  // namespace

// Covers the terms besides dates, weekday minutes, cycle weeks and recorded days. Omitted values
// get the same defaults that replaceEmploymentPeriods writes; if the two drift apart, an unchanged
// request looks changed. A term added to the insert needs a comparison here, or a change to it
// alone goes unnoticed.
bool contractTermsDiffer(const staffstore::EmploymentPeriod& stored, const apigen::EmploymentPeriodInput& r) {
  if (stored.ReferenceMinutesPerWeek != r.ReferenceMinutesPerWeek.value_or(0)) return true;
  // The stored fraction counts only with both halves set, the same test employmentPeriodsToAPI
  // uses when it shows the fraction.
  const bool stored_weeks = stored.AgreedWeeksNum && stored.AgreedWeeksDen;
  if (stored_weeks != r.AgreedWeeks.has_value()) return true;
  // The check above has made sure that r.AgreedWeeks is set when stored_weeks is true. Numerator
  // and denominator are compared one by one, so 1/2 and 2/4 differ although their value is the
  // same.
  if (stored_weeks && (*stored.AgreedWeeksNum != r.AgreedWeeks->Num || *stored.AgreedWeeksDen != r.AgreedWeeks->Den)) {
    return true;
  }
  if (stored.HoursDeductionAgreed != r.HoursDeductionAgreed.value_or(false)) return true;
  if (stored.WeeklyWageCents != r.WeeklyWageCents) return true;
  // Asks for presence, not for true: stored flags of false and false still differ from a request
  // without a supplement.
  const bool stored_supplement = stored.SupplementStatedInContract && stored.SupplementStatedOnEveryPayslip;
  if (stored_supplement != r.Supplement.has_value()) return true;
  if (stored_supplement && (*stored.SupplementStatedInContract != r.Supplement->StatedInContract ||
                            *stored.SupplementStatedOnEveryPayslip != r.Supplement->StatedOnEveryPayslip)) {
    return true;
  }
  // An omitted workload counts as 0: no change against a stored 0, but a change against a stored
  // 50.
  if (stored.WorkloadPercent != r.WorkloadPercent.value_or(0)) return true;
  return stored.Reduction != reductionOf(r.Reduction);
}

// The maps must hold the parts of these stored periods. A period missing from them is taken to
// have no cycle weeks or recorded days, so incomplete maps would report changes that are none.
bool employmentPeriodsDiffer(const std::vector<staffstore::EmploymentPeriod>& stored, const cycleWeeksByPeriod& weeks,
                             const recordedDaysByPeriod& days,
                             const std::optional<std::vector<apigen::EmploymentPeriodInput>>& requested) {
  return listsDiffer(
      stored, requested, [&](const staffstore::EmploymentPeriod& s, const apigen::EmploymentPeriodInput& r) {
        if (datesDiffer(s.StartsOn, s.EndsOn, r.StartsOn, r.EndsOn)) return true;
        // weekOf fills the requested week up to seven days first, so a request of {480} equals a
        // stored Monday of 480 followed by six zeros.
        if (weekOf(s) != weekOf(r.WeekdayMinutes)) return true;
        if (contractTermsDiffer(s, r)) return true;
        // Here the lists are compared as they are, without weekOf. Stored weeks have seven values
        // each, so a requested week with fewer counts as different. An omitted list equals no
        // stored weeks.
        if (entryOr(weeks, s.ID) != frame::listOrEmpty(r.AdditionalCycleWeeks)) return true;
        const std::vector<apigen::RecordedWorkDay>& stored_days = entryOr(days, s.ID);
        const std::vector<apigen::RecordedWorkDay> req_days = frame::listOrEmpty(r.RecordedDays);
        // Equal sizes are needed before the loop can index stored_days by the positions of
        // req_days.
        if (stored_days.size() != req_days.size()) return true;
        for (size_t j = 0; j < req_days.size(); ++j) {
          if (stored_days[j].Minutes != req_days[j].Minutes || stored_days[j].On != req_days[j].On) return true;
        }
        return false;
      });
}

// Compares each value that replaceFlextimeAgreements takes from the request. A field added there
// has to be added here too, or a change to it alone would not be seen.
bool flextimeAgreementsDiffer(const std::vector<staffstore::FlextimeAgreement>& stored,
                              const std::optional<std::vector<apigen::FlextimeAgreementInput>>& requested) {
  return listsDiffer(
      stored, requested, [](const staffstore::FlextimeAgreement& s, const apigen::FlextimeAgreementInput& r) {
        return datesDiffer(s.StartsOn, s.EndsOn, r.StartsOn, r.EndsOn) || s.PeriodMonths != r.PeriodMonths ||
               s.CreditCapMinutes != r.CreditCapMinutes || s.DebitCapMinutes != r.DebitCapMinutes ||
               s.FrameStartsMinutes != r.FrameStartsMinutes || s.FrameEndsMinutes != r.FrameEndsMinutes ||
               s.WholeDayConsumption != r.WholeDayConsumption || weekOf(s) != weekOf(r.FictitiousNormalMinutes);
      });
}

// Deletes and inserts anew instead of updating, so period IDs read before the call no longer fit
// afterwards. An error can come after the delete and some inserts; the caller's transaction has to
// roll these back.
Error replaceEmploymentPeriods(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                               const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods, SysTime at) {
  // An absent list keeps the stored periods. An empty list goes on, deletes them and inserts
  // nothing.
  if (!periods) return {};
  if (Error err = staffstore::DeleteEmploymentPeriodsByEmployee(ctx, q.db(), employee_id)) return err;
  // Read once, so that all new rows name the same employee. They also share `at` as creation and
  // update time, which means an unchanged period in a replaced list gets a new creation time as
  // well.
  const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);
  for (const apigen::EmploymentPeriodInput& p : *periods) {
    const std::array<int64_t, 7> w = weekOf(p.WeekdayMinutes);
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> starts,
                          frame::nullLocalDate(p.StartsOn, "employmentPeriods[].startsOn"));
    // nullLocalDate can return no date without an error. For the start that is refused here; for
    // the end it is stored as an open period.
    if (!starts) return errors::WithDetail(errors::ErrValidation, "employmentPeriods[].startsOn is required");
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> ends, frame::nullLocalDate(p.EndsOn, "employmentPeriods[].endsOn"));
    // The defaults 0, false and "not-applicable" are the ones contractTermsDiffer assumes. The two
    // halves of the fraction are set together or not at all, and so are the two supplement flags,
    // as the readers of these rows expect.
    auto id = staffstore::InsertEmploymentPeriod(
        ctx, q.db(),
        staffstore::sql::InsertEmploymentPeriodParams{
            .ID = ids::New(),
            .EmployeeID = employee_id,
            .StartsOn = *starts,
            .EndsOn = ends,
            .MinutesMon = w[0],
            .MinutesTue = w[1],
            .MinutesWed = w[2],
            .MinutesThu = w[3],
            .MinutesFri = w[4],
            .MinutesSat = w[5],
            .MinutesSun = w[6],
            .ReferenceMinutesPerWeek = p.ReferenceMinutesPerWeek.value_or(0),
            .AgreedWeeksNum = p.AgreedWeeks ? std::optional<int64_t>(p.AgreedWeeks->Num) : std::nullopt,
            .AgreedWeeksDen = p.AgreedWeeks ? std::optional<int64_t>(p.AgreedWeeks->Den) : std::nullopt,
            .HoursDeductionAgreed = p.HoursDeductionAgreed.value_or(false),
            .WeeklyWageCents = p.WeeklyWageCents,
            .SupplementStatedInContract =
                p.Supplement ? std::optional<bool>(p.Supplement->StatedInContract) : std::nullopt,
            .SupplementStatedOnEveryPayslip =
                p.Supplement ? std::optional<bool>(p.Supplement->StatedOnEveryPayslip) : std::nullopt,
            .Reduction = reductionOf(p.Reduction),
            .WorkloadPercent = p.WorkloadPercent.value_or(0),
            .CreatedAt = at,
            .UpdatedAt = at,
            .UpdatedByID = actor,
        });
    // The rows below point to this ID, so the period has to be stored before them.
    if (!id.ok()) return id.error();
    // Starts again for each period and is raised before use: three cycle weeks get the numbers 1,
    // 2 and 3 in the order of the request.
    int64_t order = 0;
    for (const std::vector<int64_t>& cycle : frame::listOrEmpty(p.AdditionalCycleWeeks)) {
      // Brings each cycle week to exactly seven days, as the columns require; missing days are
      // stored as 0.
      const std::array<int64_t, 7> c = weekOf(cycle);
      if (Error err = staffstore::InsertEmploymentPeriodCycleWeek(ctx, q.db(),
                                                                  {.ID = ids::New(),
                                                                   .EmploymentPeriodID = *id,
                                                                   .SortOrder = ++order,
                                                                   .MinutesMon = c[0],
                                                                   .MinutesTue = c[1],
                                                                   .MinutesWed = c[2],
                                                                   .MinutesThu = c[3],
                                                                   .MinutesFri = c[4],
                                                                   .MinutesSat = c[5],
                                                                   .MinutesSun = c[6]})) {
        return err;
      }
    }
    // Recorded days are stored without a sort number, unlike the cycle weeks above.
    for (const apigen::RecordedWorkDay& d : frame::listOrEmpty(p.RecordedDays)) {
      DAZE_ASSIGN_OR_RETURN(std::optional<Date> day,
                            frame::nullLocalDate(d.On, "employmentPeriods[].recordedDays[].on"));
      if (!day) return errors::WithDetail(errors::ErrValidation, "employmentPeriods[].recordedDays[].on is required");
      if (Error err = staffstore::InsertEmploymentPeriodRecordedDay(
              ctx, q.db(), {.ID = ids::New(), .EmploymentPeriodID = *id, .Day = *day, .Minutes = d.Minutes})) {
        return err;
      }
    }
  }
  return {};
}

// Works like replaceEmploymentPeriods, with the same need for a transaction around it. Only the
// dates are checked here; whether the agreements fit the country and the contract is judged later
// by checkFlextimeAgreements from the stored rows.
Error replaceFlextimeAgreements(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                const std::optional<std::vector<apigen::FlextimeAgreementInput>>& agreements,
                                SysTime at) {
  if (!agreements) return {};
  if (Error err = staffstore::DeleteFlextimeAgreementsByEmployee(ctx, q.db(), employee_id)) return err;
  const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);
  for (const apigen::FlextimeAgreementInput& a : *agreements) {
    const std::array<int64_t, 7> w = weekOf(a.FictitiousNormalMinutes);
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> starts,
                          frame::nullLocalDate(a.StartsOn, "flextimeAgreements[].startsOn"));
    if (!starts) return errors::WithDetail(errors::ErrValidation, "flextimeAgreements[].startsOn is required");
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> ends, frame::nullLocalDate(a.EndsOn, "flextimeAgreements[].endsOn"));
    // Apart from the week, which weekOf fills up with zeros, and the parsed dates, the requested
    // values are written as they come, without defaults.
    auto id = staffstore::InsertFlextimeAgreement(ctx, q.db(),
                                                  {.ID = ids::New(),
                                                   .EmployeeID = employee_id,
                                                   .StartsOn = *starts,
                                                   .EndsOn = ends,
                                                   .PeriodMonths = a.PeriodMonths,
                                                   .CreditCapMinutes = a.CreditCapMinutes,
                                                   .DebitCapMinutes = a.DebitCapMinutes,
                                                   .FictitiousMinutesMon = w[0],
                                                   .FictitiousMinutesTue = w[1],
                                                   .FictitiousMinutesWed = w[2],
                                                   .FictitiousMinutesThu = w[3],
                                                   .FictitiousMinutesFri = w[4],
                                                   .FictitiousMinutesSat = w[5],
                                                   .FictitiousMinutesSun = w[6],
                                                   .FrameStartsMinutes = a.FrameStartsMinutes,
                                                   .FrameEndsMinutes = a.FrameEndsMinutes,
                                                   .WholeDayConsumption = a.WholeDayConsumption,
                                                   .CreatedAt = at,
                                                   .UpdatedAt = at,
                                                   .UpdatedByID = actor});
    // Only the error is of interest, as no further rows hang on an agreement.
    if (!id.ok()) return id.error();
  }
  return {};
}

// Reads on the save's own handle, so a leave profile replaced earlier in the same transaction
// already decides the country.
Result<std::string> storedLeaveCountry(const Parts& parts, const Context& ctx, const dbx::Handle& q,
                                       const std::string& employee_id) {
  return parts.Leave.Country(ctx, q.db(), employee_id);
}

// Goes from the cheapest question to the dearest: whether there are agreements, whether the
// country has flextime, and only then whether the terms fit the contract.
Error checkFlextimeAgreements(const Parts& parts, const Context& ctx, const dbx::Handle& q,
                              const std::string& employee_id) {
  auto agreements = staffstore::ListFlextimeAgreementsByEmployee(ctx, q.db(), employee_id);
  if (!agreements.ok()) return agreements.error();
  // Without agreements the country does not matter, so an employee without a leave profile passes
  // here.
  if (agreements->empty()) return {};
  auto country = storedLeaveCountry(parts, ctx, q, employee_id);
  if (!country.ok()) return country.error();
  const EmploymentRules& rules = parts.Rules;
  // An employee without a leave profile arrives here with "" as the country, and the rule decides
  // on that value too.
  if (!rules.FlextimeApplies(*country)) return Invalid(flextimeCountryDetail(*country));
  auto stored = storedEmploymentOf(ctx, q, employee_id);
  if (!stored.ok()) return stored.error();
  // The rule gets all periods and agreements of the employee in one call. No finding means the
  // check is passed; otherwise its text becomes the text of the error.
  std::optional<std::string> finding = rules.FlextimeFinding(
      *country, contractTermsOf(stored->Periods, stored->Parts.CycleWeeks, stored->Parts.RecordedDays),
      flextimeTermsOf(*agreements));
  if (!finding) return {};
  return Invalid(*finding);
}

// Judges the stored reductions, not the requested ones, so a save that changes only the leave
// country is also held against the existing periods.
Error checkEmploymentReductions(const Parts& parts, const Context& ctx, const dbx::Handle& q,
                                const std::string& employee_id) {
  auto country = storedLeaveCountry(parts, ctx, q, employee_id);
  if (!country.ok()) return country.error();
  // Without a country there is no set of allowed reductions to compare with, so any stored value
  // passes.
  if (country->empty()) return {};
  auto periods = staffstore::ListEmploymentPeriodsByEmployee(ctx, q.db(), employee_id);
  if (!periods.ok()) return periods.error();
  for (size_t i = 0; i < periods->size(); ++i) {
    const std::string& reduction = (*periods)[i].Reduction;
    // The first reduction that is not allowed ends the check; later ones are not reported in the
    // same answer.
    if (!reductionAllowed(parts.Rules, *country, reduction)) {
      // The index counts from zero in the order the periods were read: a finding in the second
      // period names employmentPeriods[1].reduction.
      return Invalid(closedSetDetail(fmt::format("employmentPeriods[{}].reduction", i), reduction, *country));
    }
  }
  return {};
}

}  // namespace daze::staff

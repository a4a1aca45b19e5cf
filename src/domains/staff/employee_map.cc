// The mapping of stored employees to the `Employee` record and the reads it
// is built from.
#include <array>
#include <utility>
#include <vector>

#include "api/auth/claims.h"
#include "base/core/errors.h"
#include "base/core/text.h"
#include "data/dbx/pipeline.h"
#include "data/dbx/tx.h"
#include "directory/partyrecords/addressees.h"
#include "domains/staff/employee.h"
#include "domains/staff/employee_leave.h"
#include "domains/staff/errors.h"
#include "frame/helpers.h"
#include "frame/party_records.h"
#include "frame/answers.h"

namespace daze::staff {

using namespace partyrecords;  // addressee, address, contact details and photo columns

// Loads stored employees and shapes them into the API record, for one employee or for a list of
// ids. A single read goes from employeeAnswer through employeeWithPeriods, which gathers the rows
// in one snapshot, to employeeToAPI, which also takes out what the caller may not see. The
// directory list takes a shorter path: batch reads grouped by employee, then the same
// employeeToAPI, without the leave data. Cycle weeks and recorded days are keyed by period ID in
// both paths. The functions at the end bring periods, agreements and weeks into the plain spans
// and seven-day arrays that employment.cc compares and checks.
std::vector<apigen::EmploymentPeriod> employmentPeriodsToAPI(const employeeDetail& d) {
  std::vector<apigen::EmploymentPeriod> out;
  out.reserve(d.Periods.size());
  for (const staffstore::EmploymentPeriod& p : d.Periods) {
    apigen::EmploymentPeriod e{
        .AdditionalCycleWeeks = entryOr(d.CycleWeeks, p.ID),
        .EndsOn = dateText(p.EndsOn),
        .HoursDeductionAgreed = p.HoursDeductionAgreed,
        .Id = p.ID,
        .RecordedDays = entryOr(d.RecordedDays, p.ID),
        .Reduction = p.Reduction,
        .ReferenceMinutesPerWeek = p.ReferenceMinutesPerWeek,
        .StartsOn = FormatDate(p.StartsOn),
        .WeekdayMinutes = std::vector<int64_t>{p.MinutesMon, p.MinutesTue, p.MinutesWed, p.MinutesThu, p.MinutesFri,
                                               p.MinutesSat, p.MinutesSun},
        .WeeklyWageCents = p.WeeklyWageCents,
        .WorkloadPercent = p.WorkloadPercent,
    };
    // The fraction appears only when both halves are stored; with one of them missing the member
    // stays unset.
    if (p.AgreedWeeksNum && p.AgreedWeeksDen) {
      e.AgreedWeeks = apigen::Rational{.Den = *p.AgreedWeeksDen, .Num = *p.AgreedWeeksNum};
    }
    // The test asks whether both flags are stored, not what they say: a stored pair of false and
    // false still gives a supplement.
    if (p.SupplementStatedInContract && p.SupplementStatedOnEveryPayslip) {
      e.Supplement = apigen::LeaveSupplement{.StatedInContract = *p.SupplementStatedInContract,
                                             .StatedOnEveryPayslip = *p.SupplementStatedOnEveryPayslip};
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Keeps the order of the rows. flextimeAgreementsDiffer compares a request with the stored rows by
// position, so reordering here would make an unchanged list that is sent back look changed.
std::vector<apigen::FlextimeAgreement> flextimeAgreementsToAPI(const std::vector<staffstore::FlextimeAgreement>& rows) {
  std::vector<apigen::FlextimeAgreement> out;
  out.reserve(rows.size());
  for (const staffstore::FlextimeAgreement& a : rows) {
    out.push_back(apigen::FlextimeAgreement{
        .CreditCapMinutes = a.CreditCapMinutes,
        .DebitCapMinutes = a.DebitCapMinutes,
        .EndsOn = dateText(a.EndsOn),
        .FictitiousNormalMinutes =
            std::vector<int64_t>{a.FictitiousMinutesMon, a.FictitiousMinutesTue, a.FictitiousMinutesWed,
                                 a.FictitiousMinutesThu, a.FictitiousMinutesFri, a.FictitiousMinutesSat,
                                 a.FictitiousMinutesSun},
        .FrameEndsMinutes = a.FrameEndsMinutes,
        .FrameStartsMinutes = a.FrameStartsMinutes,
        .Id = a.ID,
        .PeriodMonths = a.PeriodMonths,
        .StartsOn = FormatDate(a.StartsOn),
        .WholeDayConsumption = a.WholeDayConsumption,
    });
  }
  return out;
}

// Fills in the whole record first and then takes members away. A new member that only permitted
// callers may see must therefore also join the resets below, or it goes out to everyone who can
// read the employee.
apigen::Employee employeeToAPI(const staffstore::EmployeeView& v, const employeeDetail& d,
                               const modules::Effective& cfg, bool private_details) {
  apigen::Employee e{
      .Address = frame::addressToAPI(v.Line1, v.Line2, v.Street, v.PostalCode, v.City, v.Country),
      .Audit = frame::versionedAudit(v.CreatedAt, v.UpdatedAt, v.UpdatedByID),
      .Claims = auth::ParseStoredClaims(v.Claims).Strings(),
      .ContactDetails = frame::contactDetailsToAPI(v.ContactDetailsID, v.Phone, v.Mobile, v.Fax, v.Email, v.Web),
      .EmploymentPeriods = employmentPeriodsToAPI(d),
      .FirstName = v.FirstName,
      .FlextimeAgreements = flextimeAgreementsToAPI(d.Agreements),
      .HourlyRateCents = v.HourlyRateCents,
      .Id = v.ID,
      .IsActive = v.IsActive,
      .LastName = v.LastName,
      .LeaveProfile = d.Leave,
      .MiddleName = v.MiddleName,
      .Note = v.Note,
      .Photo = frame::partyPhotoDetail(v.PhotoSha, v.PhotoWidth, v.PhotoHeight, v.PhotoSourceWidth, v.PhotoSourceHeight,
                                v.PhotoCropX, v.PhotoCropY, v.PhotoCropSize),
      .Pronouns = v.Pronouns,
      .Title = v.Title,
      .VacationStatement = d.Vacation,
  };
  // A withheld member becomes unset, not empty, so it can be told apart from an employee who has
  // no periods. Names, claims, contact details, photo and audit stay in for each caller.
  if (!private_details) {
    e.Address.reset();
    e.EmploymentPeriods.reset();
    e.FlextimeAgreements.reset();
    e.HourlyRateCents.reset();
    e.Note.reset();
    e.LeaveProfile.reset();
    e.VacationStatement.reset();
  }
  // Applies on top of the check above: the hourly rate needs both private_details and the enabled
  // field, so a caller with full rights still gets none when the field is off.
  if (!modules::FieldEnabled(cfg, "employee.hourlyRate")) e.HourlyRateCents.reset();
  return e;
}

// Reads the rows of all the given employees with one query per kind and groups them by period ID,
// not by employee. A period without such rows gets no entry, so callers look it up with find or
// entryOr.
Result<employmentParts> employmentPeriodParts(const Context& ctx, const dbx::Handle& q,
                                              const std::vector<std::string>& employee_ids) {
  employmentParts out;
  // Without ids both maps come back empty and no query runs.
  if (employee_ids.empty()) return out;
  auto weeks = staffstore::ListEmploymentPeriodCycleWeeksByEmployees(ctx, q.db(), employee_ids);
  if (!weeks.ok()) return weeks.error();
  for (const staffstore::EmploymentPeriodCycleWeek& w : *weeks) {
    // The seven values run from Monday to Sunday, the order weekOf and the request lists use.
    out.CycleWeeks[w.EmploymentPeriodID].push_back(
        {w.MinutesMon, w.MinutesTue, w.MinutesWed, w.MinutesThu, w.MinutesFri, w.MinutesSat, w.MinutesSun});
  }
  auto days = staffstore::ListEmploymentPeriodRecordedDaysByEmployees(ctx, q.db(), employee_ids);
  if (!days.ok()) return days.error();
  for (const staffstore::EmploymentPeriodRecordedDay& r : *days) {
    // The day is turned into text here, which lets employmentPeriodsDiffer compare it directly
    // with the text of a request.
    out.RecordedDays[r.EmploymentPeriodID].push_back(apigen::RecordedWorkDay{.Minutes = r.Minutes, .On = FormatDate(r.Day)});
  }
  return out;
}

// Batch counterpart of the reads in employeeWithPeriods. An employee with neither periods nor
// agreements is missing from the map, and Leave and Vacation are not filled, so the caller has to
// handle both.
Result<std::map<std::string, employeeDetail>> employeeDetailsByEmployee(const Context& ctx, const dbx::Handle& q,
                                                                        const std::vector<std::string>& employee_ids) {
  std::map<std::string, employeeDetail> out;
  if (employee_ids.empty()) return out;
  auto periods = staffstore::ListEmploymentPeriodsByEmployees(ctx, q.db(), employee_ids);
  if (!periods.ok()) return periods.error();
  auto agreements = staffstore::ListFlextimeAgreementsByEmployees(ctx, q.db(), employee_ids);
  if (!agreements.ok()) return agreements.error();
  auto parts = employmentPeriodParts(ctx, q, employee_ids);
  if (!parts.ok()) return parts.error();
  for (staffstore::EmploymentPeriod& p : *periods) {
    employeeDetail& d = out[p.EmployeeID];
    // These lookups need p.ID, so they must come before p is moved into Periods. Using find keeps
    // periods without rows from getting an empty entry.
    if (auto it = parts->CycleWeeks.find(p.ID); it != parts->CycleWeeks.end()) d.CycleWeeks[p.ID] = it->second;
    if (auto it = parts->RecordedDays.find(p.ID); it != parts->RecordedDays.end()) d.RecordedDays[p.ID] = it->second;
    d.Periods.push_back(std::move(p));
  }
  // An employee who has agreements but no periods gets the map entry here.
  for (staffstore::FlextimeAgreement& a : *agreements) out[a.EmployeeID].Agreements.push_back(std::move(a));
  return out;
}

// Returns the record in full, with nothing withheld; hiding private members is left to
// employeeToAPI. The first read that fails ends the work with its error.
Result<employeeRecord> employeeWithPeriods(const frame::Frame& s, const Parts& parts, const Context& ctx,
                                           const std::string& id) {
  // A malformed id gets the same answer as an unknown one, and no query sees it.
  if (!frame::isUUID(id)) return NotFound(std::string(kEmployeeNotFound));
  const EmployeeLeave& part = parts.Leave;
  // A stale leave statement is recomputed in a transaction of its own: that
  // happens first, so that the snapshot below reads the statement as stored.
  auto fresh = part.Statement(ctx, *s.DB, id);
  // Only the error counts here. The statement itself is dropped and read again inside the
  // snapshot, so that it matches the other rows.
  if (!fresh.ok()) return fresh.error();
  // The employee and every part of the record from one snapshot.
  return dbx::InTx(ctx, *s.DB, dbx::Snapshot("employee.get"), [&](const dbx::Handle& q) -> Result<employeeRecord> {
    const std::vector<std::string> ids{id};
    // The results are thrown away here; the same five reads follow with the same arguments, the
    // last two inside employmentPeriodParts. Change both places together when a read is added or
    // altered.
    dbx::ReadAhead(ctx, q.db(), [&] {
      (void)staffstore::GetEmployee(ctx, q.db(), id);
      (void)staffstore::ListEmploymentPeriodsByEmployee(ctx, q.db(), id);
      (void)staffstore::ListFlextimeAgreementsByEmployee(ctx, q.db(), id);
      (void)staffstore::ListEmploymentPeriodCycleWeeksByEmployees(ctx, q.db(), ids);
      (void)staffstore::ListEmploymentPeriodRecordedDaysByEmployees(ctx, q.db(), ids);
    });
    auto view = staffstore::GetEmployee(ctx, q.db(), id);
    if (!view.ok()) {
      // Only a missing row turns into "not found"; other errors pass through unchanged.
      if (Is(view.error(), ErrNoRows)) return NotFound(std::string(kEmployeeNotFound));
      return view.error();
    }
    employeeRecord rec{.View = std::move(*view)};
    auto periods = staffstore::ListEmploymentPeriodsByEmployee(ctx, q.db(), id);
    if (!periods.ok()) return periods.error();
    auto agreements = staffstore::ListFlextimeAgreementsByEmployee(ctx, q.db(), id);
    if (!agreements.ok()) return agreements.error();
    // Within the lambda this name hides the Parts argument, which is why the leave functions are
    // called through part, bound before the transaction.
    auto parts = employmentPeriodParts(ctx, q, ids);
    if (!parts.ok()) return parts.error();
    auto leave = part.Profile(ctx, q.db(), id);
    if (!leave.ok()) return leave.error();
    auto vacation = part.Statement(ctx, q.db(), id);
    if (!vacation.ok()) return vacation.error();
    rec.Detail = employeeDetail{.Periods = std::move(*periods),
                                .Agreements = std::move(*agreements),
                                .CycleWeeks = std::move(parts->CycleWeeks),
                                .RecordedDays = std::move(parts->RecordedDays),
                                .Leave = std::move(*leave),
                                .Vacation = std::move(*vacation)};
    return rec;
  });
}

// The record is read before the configuration, so an unknown employee is answered without loading
// the configuration. The caller decides private_details; nothing here checks a right.
problem::OrProblem<apigen::Employee> employeeAnswer(frame::Frame& s, const Parts& parts, const Context& ctx,
                                                    const std::string& id, bool private_details) {
  Result<employeeRecord> rec = employeeWithPeriods(s, parts, ctx, id);
  if (!rec.ok()) return problem::FromTagged(rec.error());
  auto cfg = s.effectiveOrgConfig(ctx, s.Q);
  if (!cfg.ok()) return cfg.problem();
  return employeeToAPI(rec->View, rec->Detail, **cfg, private_details);
}

// An id without a stored employee is simply absent from the result. Leave profile and vacation
// statement are not loaded on this path, so they stay unset even for callers who may see private
// details.
Result<std::map<std::string, apigen::Employee, std::less<>>> directoryEmployees(frame::Frame& s, const Parts& /*parts*/,
                                                                                const Context& ctx,
                                                                                const std::vector<std::string>& ids,
                                                                                const modules::Effective& cfg) {
  std::map<std::string, apigen::Employee, std::less<>> employees;
  auto found = staffstore::ListEmployeesByIDs(ctx, s.Q.db(), ids);
  if (!found.ok()) return found.error();
  auto details = employeeDetailsByEmployee(ctx, s.Q, ids);
  if (!details.ok()) return details.error();
  // Stands in for employees without an entry in details: they are mapped with empty lists.
  static const employeeDetail none;
  for (const staffstore::EmployeeView& v : *found) {
    auto d = details->find(v.ID);
    // The right is asked for each employee, so one answer can hold full and reduced records side
    // by side.
    employees.emplace(v.ID, employeeToAPI(v, d == details->end() ? none : d->second, cfg,
                                          frame::canSelfOr(ctx, v.ID, "people", "read")));
  }
  return employees;
}

// Uses the same right as the list above but reads through employeeAnswer, so a permitted caller
// also gets the leave profile and the statement.
problem::OrProblem<apigen::Employee> directoryEmployee(frame::Frame& s, const Parts& parts, const Context& ctx,
                                                       const std::string& id) {
  return employeeAnswer(s, parts, ctx, id, frame::canSelfOr(ctx, id, "people", "read"));
}

// Does not report errors: text that ParseDate refuses becomes the default Date{}. Open depends
// only on whether an end was given. A start of "2024-01-01" without an end gives From on that day,
// Until at its default and Open true.
clocktime::DateSpan inputDateSpan(const std::string& starts_on, const std::optional<std::string>& ends_on) {
  auto day = [](std::string_view text) {
    auto d = ParseDate(text);
    return d ? Date(*d) : Date{};
  };
  clocktime::DateSpan s{.From = day(starts_on), .Until = {}, .Open = !ends_on};
  if (ends_on) s.Until = day(*ends_on);
  return s;
}

// When Open is true, Until is only a filler and must not be read as a date.
clocktime::DateSpan storedDateSpan(Date starts_on, const std::optional<Date>& ends_on) {
  return clocktime::DateSpan{.From = starts_on, .Until = ends_on.value_or(Date{}), .Open = !ends_on};
}

// Entry i of the result describes period i, because order and count are kept. Recorded says only
// whether the period has any recorded day; the days themselves are not passed on.
std::vector<ContractInput> contractTermsOf(const std::vector<staffstore::EmploymentPeriod>& periods,
                                           const cycleWeeksByPeriod& weeks, const recordedDaysByPeriod& days) {
  std::vector<ContractInput> out;
  out.reserve(periods.size());
  for (const staffstore::EmploymentPeriod& p : periods) {
    ContractInput t{
        .Span = storedDateSpan(p.StartsOn, p.EndsOn),
        .WeekMinutes = {p.MinutesMon, p.MinutesTue, p.MinutesWed, p.MinutesThu, p.MinutesFri, p.MinutesSat,
                        p.MinutesSun},
        .ExtraWeeks = {},
        .Recorded = !entryOr(days, p.ID).empty(),
    };
    for (const std::vector<int64_t>& w : entryOr(weeks, p.ID)) t.ExtraWeeks.push_back(weekOf(w));
    out.push_back(std::move(t));
  }
  return out;
}

// Only the span and the fictitious week are handed on; caps, frame and period length are left out.
std::vector<FlextimeInput> flextimeTermsOf(const std::vector<staffstore::FlextimeAgreement>& agreements) {
  std::vector<FlextimeInput> out;
  out.reserve(agreements.size());
  for (const staffstore::FlextimeAgreement& a : agreements) {
    out.push_back(FlextimeInput{
        .Span = storedDateSpan(a.StartsOn, a.EndsOn),
        .FictitiousMinutes = {a.FictitiousMinutesMon, a.FictitiousMinutesTue, a.FictitiousMinutesWed,
                              a.FictitiousMinutesThu, a.FictitiousMinutesFri, a.FictitiousMinutesSat,
                              a.FictitiousMinutesSun},
    });
  }
  return out;
}

// Always yields seven days: missing ones become 0 and surplus ones are dropped. {480, 480} becomes
// {480, 480, 0, 0, 0, 0, 0}, and an eighth value is ignored.
std::array<int64_t, 7> weekOf(const std::vector<int64_t>& minutes) {
  std::array<int64_t, 7> week{};
  for (size_t i = 0; i < week.size() && i < minutes.size(); ++i) week[i] = minutes[i];
  return week;
}

// An absent list counts as a week of zeros, so it compares equal to seven stored zeros.
std::array<int64_t, 7> weekOf(const std::optional<std::vector<int64_t>>& minutes) {
  return minutes ? weekOf(*minutes) : std::array<int64_t, 7>{};
}

// Used both when a period is written and when it is compared with a request. Were only one side to
// use it, a request that omits the reduction would count as a change on every save.
std::string reductionOf(const std::optional<std::string>& reduction) {
  if (!reduction || reduction->empty()) return "not-applicable";
  return *reduction;
}

// Gives the stored values in the shape of a patch, so the two can be set against each other member
// by member. Contact details take their input form here, unlike in employeeToAPI.
apigen::EmployeePatch employeePatchState(const staffstore::EmployeeView& v) {
  return apigen::EmployeePatch{
      .Address = frame::addressToAPI(v.Line1, v.Line2, v.Street, v.PostalCode, v.City, v.Country),
      .ContactDetails = frame::contactDetailsInputOf(v.ContactDetailsID, v.Phone, v.Mobile, v.Fax, v.Email, v.Web),
      .FirstName = v.FirstName,
      .LastName = v.LastName,
      .MiddleName = v.MiddleName,
      .Pronouns = v.Pronouns,
      .Title = v.Title,
  };
}

}  // namespace daze::staff

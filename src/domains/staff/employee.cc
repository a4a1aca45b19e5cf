// The staff directory and the employee writes: the list and one employee,
// create and update through the one save, the merge patch of the staff
// person under its version, and the soft delete.
#include <algorithm>
#include <chrono>
#include <utility>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/stamp.h"
#include "directory/partyrecords/addressees.h"
#include "frame/party_records.h"
#include "directory/searchindex/searchindex.h"
#include "domains/staff/employee.h"
#include "domains/staff/employee_leave.h"
#include "domains/staff/employment_rules.h"
#include "domains/staff/errors.h"
#include "domains/staff/flextime_guard.h"
#include "domains/staff/validate_employees.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "services/holiday/holiday.h"

namespace daze::staff {

using namespace partyrecords;  // addressee, address, contact details and photo columns

namespace {

// A refused input (a text that is no date) is refused (validation) with its
// text; any other failure of a write is the server's.
Error inputError(const Error& err) {
  // Lets through no error, a refusal that already has its wording, and any failure that is not a
  // validation error. What is left gets the error's own text, with the error kept as its cause.
  if (!err || IsRefusal(err) || !Is(err, errors::ErrValidation)) return err;
  return Invalid(err.message(), {err});
}

// The configuration name of the hourly rate. The same name decides whether a sent rate is refused
// and whether the rate is compared for a caller without people:write.
constexpr std::string_view kHourlyRateField = "employee.hourlyRate";

// A write that finds no live row: the employee is gone.
Error rowError(const Error& err) {
  if (Is(err, ErrNoRows)) return NotFound(std::string(kEmployeeNotFound));
  return err;
}

// Refused (forbidden) when a caller without people:write changes more than
// their contact profile: the hourly rate (while its field is on), the note,
// the periods or agreements, or sends a leave profile.
Error employmentDetailsUnchanged(const Context& ctx, const dbx::Handle& q, const modules::Effective& cfg,
                                 const staffstore::EmployeeView& stored, const apigen::EmployeeInput& in) {
  // One text for all cases, so the checks below need not say which detail differed. They go from
  // the input and the loaded row to the ones that need queries.
  const auto refusal = [] { return Forbidden("Only an administrator may change employment details."); };
  if (in.LeaveProfile) return refusal();
  // The field's switch has to be asked first: with the field off, an input rightly has no rate,
  // and a stored rate of 4500 cents would otherwise count as a change and refuse even a new phone
  // number.
  if (modules::FieldEnabled(cfg, kHourlyRateField) && in.HourlyRateCents != stored.HourlyRateCents) return refusal();
  if (in.Note != stored.Note) return refusal();
  // A list that was not sent is not compared. A list that was sent, even an empty one, is held
  // against the stored rows.
  if (in.EmploymentPeriods) {
    auto periods = staffstore::ListEmploymentPeriodsByEmployee(ctx, q.db(), stored.ID);
    if (!periods.ok()) return periods.error();
    // The cycle weeks and recorded days of the periods are kept apart from the period rows and are
    // needed for a full comparison.
    auto parts = employmentPeriodParts(ctx, q, {stored.ID});
    if (!parts.ok()) return parts.error();
    if (employmentPeriodsDiffer(*periods, parts->CycleWeeks, parts->RecordedDays, in.EmploymentPeriods)) {
      return refusal();
    }
  }
  if (in.FlextimeAgreements) {
    auto agreements = staffstore::ListFlextimeAgreementsByEmployee(ctx, q.db(), stored.ID);
    if (!agreements.ok()) return agreements.error();
    if (flextimeAgreementsDiffer(*agreements, in.FlextimeAgreements)) return refusal();
  }
  return {};
}

// The answer after a committed write: the employee read again with every
// member shown.
template <class Response>
apigen::Reply writtenEmployee(frame::Frame& s, const Parts& parts, const Context& ctx, const std::string& id) {
  problem::OrProblem<apigen::Employee> e = employeeAnswer(s, parts, ctx, id, true);
  // A failure at this point comes after the commit: the caller gets a problem although the write
  // stands.
  if (!e.ok()) return frame::answer(e.problem());
  return frame::reply<Response>(*e);
}

// Writes the staff person of an employee: fresh address and contact-details
// rows, then the person row with the names of `in` (a full input or a patched
// state).
template <class Person>
Error writeStaffPerson(const Context& ctx, const dbx::Handle& q, const std::string& contact_id, const Person& in,
                       const std::optional<std::string>& note, SysTime at, const std::optional<std::string>& actor) {
  // Address and contact details come first because the person row stores their ids. Create, update
  // and patch all go through here, inside the caller's transaction.
  auto address = frame::createAddressValue(ctx, q.db(), in.Address, at);
  if (!address.ok()) return address.error();
  auto details = frame::createContactDetailsValue(ctx, q.db(), in.ContactDetails, at);
  if (!details.ok()) return details.error();
  auto person = staffstore::UpsertStaffPerson(ctx, q.db(),
                                              {.ID = contact_id,
                                               .Title = in.Title,
                                               .FirstName = in.FirstName,
                                               .MiddleName = in.MiddleName,
                                               .LastName = in.LastName.value_or(""),
                                               .Pronouns = in.Pronouns,
                                               .AddressID = *address,
                                               .ContactDetailsID = *details,
                                               .Note = note,
                                               .CreatedAt = at,
                                               .UpdatedAt = at,
                                               .UpdatedByID = actor});
  // An upsert that returns no row means the person is no longer live, which is answered as
  // employee not found.
  if (!person.ok()) return rowError(person.error());
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// The save

Error saveEmployeeRows(const Parts& parts, const Context& ctx, const dbx::Handle& q, const std::string& id,
                       const std::string& contact_id, const employeeSave& save) {
  // The person is written before the employee, whose row names contact_id. After that the order is
  // periods, agreements, leave profile, and last the checks that judge the finished state. An
  // error at any step relies on the caller's transaction to undo the rows already written.
  const apigen::EmployeeInput& in = save.In;
  const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);
  if (Error err = writeStaffPerson(ctx, q, contact_id, in, save.Note, save.At, actor)) return err;
  auto employee = staffstore::UpsertEmployee(ctx, q.db(),
                                             {.ID = id,
                                              .ContactID = contact_id,
                                              .Claims = save.Claims,
                                              .HourlyRateCents = save.HourlyRateCents,
                                              .CreatedAt = save.At,
                                              .UpdatedAt = save.At,
                                              .UpdatedByID = actor});
  if (!employee.ok()) return rowError(employee.error());

  // Ended, never checked flextime periods, taken before the employment
  // changes: the edit must leave each of them cut as it was.
  Result<std::vector<std::string>> due = flextimeDueWindows(parts.Rules, ctx, q, id);
  if (!due.ok()) return due.error();
  // Periods and agreements are replaced between the two flextime steps. A text in them that is no
  // date comes back as a validation error, which inputError turns into a refusal the client can
  // read.
  if (Error err = replaceEmploymentPeriods(ctx, q, id, in.EmploymentPeriods, save.At)) return inputError(err);
  if (Error err = replaceFlextimeAgreements(ctx, q, id, in.FlextimeAgreements, save.At)) return inputError(err);
  // Works on the rows as they now stand, so it must follow both replacements; run earlier it would
  // compare the old windows with themselves.
  if (Error err = flextimeWindowsKept(parts.Rules, ctx, q, id, *due)) return err;

  const EmployeeLeave& leave = parts.Leave;
  // The evidence named by the profile is checked before the stored profile is replaced.
  if (Error err = leave.CheckEvidence(ctx, q, in.LeaveProfile)) return err;
  if (Error err = leave.ReplaceProfile(ctx, q.db(), id, in.LeaveProfile, save.At)) return inputError(err);
  // The last two checks read through `q` and therefore see the new periods, agreements and profile
  // of this transaction. Moved up, they would judge the employee as it was before the save.
  if (Error err = checkFlextimeAgreements(parts, ctx, q, id)) return err;
  return checkEmploymentReductions(parts, ctx, q, id);
}

// Reads the employee again through the same handle, so the search entry shows what was just
// written. That is why saves and patches call it after their last row.
Error indexEmployee(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, const std::string& id) {
  auto view = staffstore::GetEmployee(ctx, q.db(), id);
  if (!view.ok()) return view.error();
  return ix.Upsert(ctx, searchindex::EmployeeItem(*view));
}

// The save shared by create and update; it must run in a transaction, which holds the locks and
// undoes a partial write. The steps are lock, write, recompute, index, and the first error ends
// it.
Error saveEmployee(const Parts& parts, const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                   const std::string& id, const std::string& contact_id, const employeeSave& save) {
  // The employee's leave lock, then the working-time lock, before any row of
  // the employee is written (an update holds the employee's row before
  // them): a write of a recorded day takes them in this order after its own
  // rows and then reads the rows written here.
  DAZE_RETURN_IF_ERROR(parts.Leave.Lock(ctx, q, id));
  DAZE_RETURN_IF_ERROR(parts.Rules.Lock(ctx, q, id));
  DAZE_RETURN_IF_ERROR(saveEmployeeRows(parts, ctx, q, id, contact_id, save));
  // Both results are derived from the rows written above, so they are recomputed after them and
  // under the locks already held. Leave comes before working time, in the order of the locks.
  DAZE_RETURN_IF_ERROR(parts.Leave.Recompute(ctx, q, id));
  DAZE_RETURN_IF_ERROR(parts.Rules.Recompute(ctx, q, id));
  return indexEmployee(ctx, q, ix, id);
}

// The leave profile a new employee gets when none was sent: counted from the first day of the
// earliest period, in the organization's country.
Result<std::optional<apigen::LeaveProfileInput>> initialLeaveProfile(
    const frame::Frame& s, const Context& ctx,
    const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods) {
  // Without a period there is no start date and so no profile. The check also protects the search
  // below, whose result is dereferenced and would be the end iterator for an empty list.
  if (!periods || periods->empty()) return std::optional<apigen::LeaveProfileInput>();
  // StartsOn is compared as text, which gives calendar order for dates written YYYY-MM-DD:
  // "2023-09-01" sorts before "2024-01-01".
  auto earliest = std::min_element(
      periods->begin(), periods->end(),
      [](const apigen::EmploymentPeriodInput& a, const apigen::EmploymentPeriodInput& b) { return a.StartsOn < b.StartsOn; });
  auto settings = orgsettings::GetOrganizationSettings(ctx, s.Q);
  if (!settings.ok()) return settings.error();
  // Used when the organization has no country or one that NormalizeCountry rejects. A known one
  // replaces it in lower case, so "DE" becomes "de".
  std::string country = "at";
  if (settings->OrgCountry) {
    if (auto code = holiday::NormalizeCountry(*settings->OrgCountry); code.ok()) country = ToLowerASCII(*code);
  }
  return std::optional<apigen::LeaveProfileInput>(apigen::LeaveProfileInput{.AsOf = earliest->StartsOn,
                                                                            .Country = country});
}

// Finds the earliest start among the periods and has the holidays from there made ready. Create
// and update call it before they open their transaction, so this work is not done while the
// employee's locks are held.
void warmWorktimeHolidays(const Parts& parts, const Context& ctx,
                          const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods) {
  std::optional<Date> earliest;
  for (const apigen::EmploymentPeriodInput& p : frame::listOrEmpty(periods)) {
    // A start that is no date is skipped here and not refused. Without any usable start the empty
    // value is passed on.
    if (auto d = ParseDate(p.StartsOn); d && (!earliest || Date(*d) < *earliest)) earliest = Date(*d);
  }
  parts.Rules.WarmHolidays(ctx, earliest);
}

// ---------------------------------------------------------------------------
// Operations

apigen::Reply API::ListEmployees(const Context& ctx, apigen::ListEmployeesRequestObject& request) {
  auto cfg = srv_.effectiveOrgConfig(ctx, srv_.Q);
  if (!cfg.ok()) return frame::answer(cfg.problem());
  const frame::listWindow w = frame::windowOf(request.Params.Limit, request.Params.Offset);
  dbx::Pool* db = srv_.DB;
  // Reads one window of the list and the count of all employees; the total is independent of limit
  // and offset.
  auto page = frame::listAndCount(
      ctx, [db](const Context& c, const frame::listWindow& win) {
        return staffstore::ListEmployees(c, *db, static_cast<int32_t>(win.Limit), static_cast<int32_t>(win.Offset));
      },
      w, [db](const Context& c, std::monostate) { return staffstore::CountEmployees(c, *db); }, std::monostate{},
      [](const staffstore::EmployeeView& v) { return v; });
  if (!page.ok()) return frame::answer(page.problem());
  const std::vector<staffstore::EmployeeView>& rows = page->Items;
  // The ids of the page are collected so that the details of all its employees come from one call
  // instead of one per row.
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const staffstore::EmployeeView& v : rows) ids.push_back(v.ID);
  auto details = employeeDetailsByEmployee(ctx, srv_.Q, ids);
  if (!details.ok()) return frame::answer(problem::Internal(details.error()));

  apigen::ListEmployees200JSONResponse r;
  // Items is optional in the answer. Setting it even for an empty page gives the client an empty
  // list and not a missing member.
  r.Body.Items.emplace();
  r.Body.Items->reserve(rows.size());
  // Stands in for an employee without an entry in the details, so the loop can pass a reference in
  // both cases.
  static const employeeDetail none;
  for (const staffstore::EmployeeView& v : rows) {
    auto it = details->find(v.ID);
    // Decided row by row: a caller without people:read may still see every member of their own
    // record in a list where the others are shown with less.
    r.Body.Items->push_back(employeeToAPI(v, it == details->end() ? none : it->second, **cfg,
                                          frame::canSelfOr(ctx, v.ID, "people", "read")));
  }
  r.Body.Limit = w.Limit;
  r.Body.Offset = w.Offset;
  r.Body.Total = page->Total;
  return r;
}

apigen::Reply API::GetEmployee(const Context& ctx, apigen::GetEmployeeRequestObject& request) {
  // Visibility follows the same rule as in the list, so a record looks the same on both routes for
  // the same caller.
  problem::OrProblem<apigen::Employee> e =
      employeeAnswer(srv_, parts_, ctx, request.Id, frame::canSelfOr(ctx, request.Id, "people", "read"));
  if (!e.ok()) return frame::answer(e.problem());
  return frame::reply<apigen::GetEmployee200JSONResponse>(*e);
}

apigen::Reply API::CreateEmployee(const Context& ctx, apigen::CreateEmployeeRequestObject& request) {
  apigen::EmployeeInput& in = request.Body;
  // Nothing is stored yet, so the claims of a new colleague take the place the stored claims have
  // in an update.
  Result<std::vector<std::string>> claims = desiredEmployeeClaims(ctx, in.Claims, newColleagueClaims());
  if (!claims.ok()) return frame::answer(problem::FromTagged(claims.error()));
  if (problem::Refusal r = validateEmployeeDomain(parts_.Rules, in)) return frame::answer(std::move(*r));
  // Sending the rate while its field is off is refused; leaving it out passes.
  if (problem::Refusal r = srv_.rejectDisabledFieldWrite(ctx, kHourlyRateField, in.HourlyRateCents.has_value())) {
    return frame::answer(std::move(*r));
  }
  // Made outside the transaction because the answer reads the employee by this id after the
  // commit. The id of the contact is needed only inside the save and is made there.
  const std::string id = ids::New();
  // A profile the caller sent is kept as it is. The default is put into the request body, so the
  // save treats both alike.
  if (!in.LeaveProfile) {
    auto profile = initialLeaveProfile(srv_, ctx, in.EmploymentPeriods);
    if (!profile.ok()) return frame::answer(problem::Internal(profile.error()));
    in.LeaveProfile = std::move(*profile);
  }
  warmWorktimeHolidays(parts_, ctx, in.EmploymentPeriods);

  auto saved = frame::withTxValue<std::monostate>(
      srv_, ctx, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> problem::OrProblem<std::monostate> {
        const employeeSave save{.In = in, .Claims = *claims, .HourlyRateCents = in.HourlyRateCents, .Note = in.Note,
                                .At = Now()};
        if (Error err = saveEmployee(parts_, ctx, q, ix, id, ids::New(), save)) {
          return frame::refused<std::monostate>(problem::FromTagged(err));
        }
        return std::monostate{};
      });
  // Covers refusals and failures from inside the save. Past this line the employee is committed.
  if (!saved.ok()) return frame::answer(std::move(saved).problem());
  return writtenEmployee<apigen::CreateEmployee201JSONResponse>(srv_, parts_, ctx, id);
}

apigen::Reply API::UpdateEmployee(const Context& ctx, apigen::UpdateEmployeeRequestObject& request) {
  const std::string& id = request.Id;
  const apigen::EmployeeInput& in = request.Body;
  // Lets employees reach their own record without people:write. What they may change in it is
  // decided later, once the stored state is known.
  if (problem::Refusal r = frame::requireOwnEmployeeOr(ctx, id, "people", "write"))
    return frame::answer(std::move(*r));
  if (problem::Refusal r = validateEmployeeDomain(parts_.Rules, in)) return frame::answer(std::move(*r));
  if (problem::Refusal r = srv_.rejectDisabledFieldWrite(ctx, kHourlyRateField, in.HourlyRateCents.has_value())) {
    return frame::answer(std::move(*r));
  }
  warmWorktimeHolidays(parts_, ctx, in.EmploymentPeriods);

  using Config = std::shared_ptr<const modules::Effective>;
  // The transaction hands out the configuration it used, so the answer is shaped by the same one
  // the checks ran under.
  auto saved = frame::withTxValue<Config>(
      srv_, ctx, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> problem::OrProblem<Config> {
        // The employee's row first, before the administrators' lock and the
        // leave and working-time locks (as every writer of the employee
        // takes them); read after it, a deletion in flight is seen.
        if (Result<bool> held = staffstore::HoldEmployee(ctx, q.db(), id); !held.ok())
          return frame::refused<Config>(problem::Internal(held.error()));
        // The flag from the hold above is not looked at: an employee who is gone is found by this
        // read and answered as not found.
        auto stored_or = frame::liveRow(ctx, staffstore::EmployeeGetter(q.db()), id, kEmployeeNotFound);
        if (!stored_or.ok()) return frame::refused<Config>(std::move(stored_or).problem());
        auto& stored = *stored_or;
        // Starts from the stored claims, and the result is what the later checks and the save use
        // instead of the raw input.
        Result<std::vector<std::string>> claims = desiredEmployeeClaims(ctx, in.Claims, stored.Claims);
        if (!claims.ok()) return frame::refused<Config>(problem::FromTagged(claims.error()));
        auto cfg = srv_.effectiveOrgConfig(ctx, q);
        if (!cfg.ok()) return frame::refused<Config>(cfg.problem());
        // Reached by callers who edit themselves without people:write. Both comparisons use the
        // row read after the hold, before anything is written, so they judge the change against
        // the current state and not an outdated one.
        if (!frame::can(ctx, "people", "write")) {
          if (Error err = selfClaimsUnchanged(*claims, stored.Claims)) return frame::refused<Config>(problem::FromTagged(err));
          if (Error err = employmentDetailsUnchanged(ctx, q, **cfg, stored, in))
            return frame::refused<Config>(problem::FromTagged(err));
        }
        // One instant for the whole save: it decides what counts as today for the active state and
        // stamps the rows.
        const SysTime at = Now();
        // Whether the employee will be active today under the periods sent. The administrator
        // check needs the state after the save, not the stored one.
        const bool active_after = activeAfterSave(in.EmploymentPeriods, stored.IsActive, frame::localDateFrom(at));
        // Must run before saveEmployee, which takes the leave and working-time locks: the
        // administrators' lock comes ahead of those.
        if (Error err = keepAdministratorOnUpdate(ctx, q, stored, *claims, active_after)) {
          return frame::refused<Config>(problem::FromTagged(err));
        }
        const employeeSave save{
            .In = in, .Claims = *claims, .HourlyRateCents = in.HourlyRateCents, .Note = in.Note, .At = at};
        if (Error err = saveEmployee(parts_, ctx, q, ix, id, stored.ContactID, save)) {
          return frame::refused<Config>(problem::FromTagged(err));
        }
        return problem::OrProblem<Config>(*cfg);
      });
  if (!saved.ok()) return frame::answer(std::move(saved).problem());
  // Read after the commit, so the answer includes the recomputed values.
  Result<employeeRecord> rec = employeeWithPeriods(srv_, parts_, ctx, id);
  if (!rec.ok()) return frame::answer(problem::FromTagged(rec.error()));
  return frame::reply<apigen::UpdateEmployee200JSONResponse>(
      employeeToAPI(rec->View, rec->Detail, *saved.value(), true));
}

// Changes the person's names, pronouns, address and contact details. Periods, agreements and leave
// are untouched, so unlike the full save it takes neither the leave nor the working-time lock and
// recomputes nothing. Concurrent edits are caught by the version the client sends.
apigen::Reply API::PatchEmployee(const Context& ctx, apigen::PatchEmployeeRequestObject& request) {
  const std::string& id = request.Id;
  problem::OrProblem<SysTime> expected = frame::expectedUpdatedAt(request.Params.XNuvExpectedUpdatedAt);
  if (!expected.ok()) return frame::answer(expected.problem());
  if (problem::Refusal r = frame::requireOwnEmployeeOr(ctx, id, "people", "write"))
    return frame::answer(std::move(*r));
  // A merge patch has to tell a member sent as null, which clears it, from one not sent, which
  // keeps it. The members as sent are therefore taken from the context.
  const auto* patch = frame::mergePatchMembers(ctx);

  auto out = frame::withTxValue<std::monostate>(
      srv_, ctx, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> problem::OrProblem<std::monostate> {
        auto stored_or = frame::liveRow(ctx, staffstore::EmployeeGetter(q.db()), id, kEmployeeNotFound);
        if (!stored_or.ok()) return frame::refused<std::monostate>(std::move(stored_or).problem());
        auto& stored = *stored_or;
        // Lays the patch over the stored state, so members not sent keep their values. Rate, note,
        // claims and periods are not among the names and cannot be changed this way.
        auto next_or = frame::mergePatchState(
            employeePatchState(stored), patch,
            {"title", "firstName", "middleName", "lastName", "pronouns", "address", "contactDetails"});
        if (!next_or.ok()) return frame::refused<std::monostate>(std::move(next_or).problem());
        auto& next = *next_or;
        // The new stamp becomes the version the next patch must send. The clock is cut to whole
        // microseconds first, so 12:00:00.1234567 counts as 12:00:00.123456, and then set against
        // the expected version.
        const SysTime stamp = dbx::LaterTimestamp(std::chrono::floor<std::chrono::microseconds>(Now()), *expected);
        const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);
        // Compares the version and writes the new one in a single statement, so of two patches
        // loaded from the same state one finds no row. It comes before the person is written, and
        // it returns the contact id needed for that.
        auto contact = staffstore::BumpEmployeeExpected(
            ctx, q.db(), {.UpdatedAt = stamp, .UpdatedByID = actor, .ID = id, .ExpectedUpdatedAt = *expected});
        if (!contact.ok()) {
          // The employee was found live above, so no row here is answered as an outdated version
          // and not as a missing employee. Other errors are the server's.
          if (problem::NoRows(contact.error(), "")) {
            return frame::refused<std::monostate>(
                problem::Conflict("employee changed since it was loaded; reload and retry"));
          }
          return frame::refused<std::monostate>(problem::Internal(contact.error()));
        }
        // The person row is written whole, so the stored note has to be handed back in; passing
        // none would write the row without it.
        if (Error err = writeStaffPerson(ctx, q, *contact, next, stored.Note, stamp, actor)) {
          return frame::refused<std::monostate>(problem::FromTagged(err));
        }
        if (Error err = indexEmployee(ctx, q, ix, id)) return frame::refused<std::monostate>(problem::Internal(err));
        return std::monostate{};
      });
  if (!out.ok()) return frame::answer(std::move(out).problem());
  return writtenEmployee<apigen::PatchEmployee200JSONResponse>(srv_, parts_, ctx, id);
}

apigen::Reply API::DeleteEmployee(const Context& ctx, apigen::DeleteEmployeeRequestObject& request) {
  const std::string& id = request.Id;
  // The employee is locked before anything is counted: a write naming it
  // that is still in flight holds its key share lock, so the delete waits
  // for it and then counts its record, and a save waits for the delete.
  auto out = frame::withTxValue<std::monostate>(
      srv_, ctx, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> problem::OrProblem<std::monostate> {
        auto locked = frame::liveRow(ctx, dbx::Bind<staffstore::LockEmployee>(q.db()), id, kEmployeeNotFound);
        if (!locked.ok()) return frame::refused<std::monostate>(std::move(locked).problem());
        // Read after the lock, so the administrator check below sees the employee as the delete
        // will find it.
        auto stored_or = frame::getOrProblem(ctx, staffstore::EmployeeGetter(q.db()), id, kEmployeeNotFound);
        if (!stored_or.ok()) return frame::refused<std::monostate>(std::move(stored_or).problem());
        if (Error err = keepAdministratorOnDelete(ctx, q, *stored_or))
          return frame::refused<std::monostate>(problem::FromTagged(err));
        // Binds the count to this transaction's handle, so it runs under the lock taken above.
        auto references = [&](const Context& c, const std::string& e) {
          return staffstore::CountEmployeeReferences(c, q.db(), e);
        };
        // Refuses the delete while time days or other records name the employee. It must come
        // after the lock, or a record added in between would be missed.
        if (problem::Refusal r =
                frame::referenceGuard(ctx, references, id, "employee is referenced by time days or other records")) {
          return frame::refused<std::monostate>(std::move(*r));
        }
        // Marks the employee as deleted with the time and the acting employee.
        if (Error err = staffstore::DeleteEmployee(ctx, q.db(), id, Now(), frame::nullCurrentEmployee(ctx))) {
          return frame::refused<std::monostate>(problem::Internal(err));
        }
        // Removes the search entry in the same callback, so a failure here refuses the whole
        // delete instead of leaving a deleted employee in the search.
        if (Error err = ix.Delete(ctx, "employee", id))
          return frame::refused<std::monostate>(problem::Internal(err));
        return std::monostate{};
      });
  if (!out.ok()) return frame::answer(std::move(out).problem());
  return apigen::DeleteEmployee204Response{};
}

}  // namespace daze::staff

// The leave profile of an employee: read from its row and its nine tables of
// records into the API record, and written anew as a whole by every save
// that carries one.
#include "staff/leave_profile.h"

#include <chrono>
#include <utility>

#include "core/errors.h"
#include "domain/domain.h"
#include "handlers/helpers.h"
#include "ids/ids.h"
#include "staff/columns.h"

namespace daze::staff {

using namespace handlers;  // the frame: answers, checks, transactions

namespace {

// The two columns of an optional fraction, both null without one.
std::pair<std::optional<int64_t>, std::optional<int64_t>> rationalColumns(
    const std::optional<apigen::Rational>& r) {
  // The numerator comes first, and the std::tie calls further down name the Num column before the
  // Den column. With the order changed on one side only, 55/2 days would be stored as 2/55.
  if (!r) return {std::nullopt, std::nullopt};
  return {r->Num, r->Den};
}

// Null for the empty text.
std::optional<std::string> nullIfEmpty(const std::string& text) {
  // Serves both directions: on reading it turns an evidence text stored as "" back into an absent
  // one, and on writing it keeps an empty agreement basis out of the row.
  if (text.empty()) return std::nullopt;
  return text;
}

// The way back from evidenceColumnsOf. The digest alone decides whether there is a file: without
// it a name or media type in the row is ignored, and with it a null name is read as the empty
// text.
std::optional<apigen::LeaveEvidenceFile> evidenceFileOf(const std::optional<std::string>& sha256,
                                                        const std::optional<std::string>& filename,
                                                        const std::optional<std::string>& content_type) {
  if (!sha256) return std::nullopt;
  return apigen::LeaveEvidenceFile{.ContentType = content_type, .Filename = filename.value_or(""), .Sha256 = *sha256};
}

// The three columns of a handle: digest and name both set or both null,
// the media type only when one is given.
struct evidenceColumns {
  // A default-constructed value, all three null, stands for a record without a file.
  std::optional<std::string> Sha256, FileName, ContentType;
};
// An empty media type is stored as null just like a missing one, so evidenceFileOf hands back no
// ContentType instead of an empty text.
evidenceColumns evidenceColumnsOf(const std::optional<apigen::LeaveEvidenceFile>& file) {
  if (!file) return {};
  evidenceColumns c{.Sha256 = file->Sha256, .FileName = file->Filename};
  if (file->ContentType && !file->ContentType->empty()) c.ContentType = file->ContentType;
  return c;
}

// A required date of the input; validation let only real dates through.
Result<Date> requiredDate(const std::string& text) {
  // Still checked here, so that a text localDay refuses ends the save with ErrValidation and is
  // never dereferenced as a date. The message quotes the text but names no field, unlike the
  // nullLocalDate calls, which are given the field's path.
  Result<Date> day = localDay(text);
  if (!day.ok()) return domain::Detailf(domain::ErrValidation, "{} is not a date in YYYY-MM-DD form", Quote(text));
  return day;
}

// Turns rows into records one for one and in the order the query returned them. No rows give an
// empty vector.
template <class Row, class Map>
auto mapRows(const std::vector<Row>& rows, Map map) {
  // The element type is whatever the map returns. Map& is used because the map is called below as
  // a named object, not as a temporary.
  std::vector<std::invoke_result_t<Map&, const Row&>> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(map(r));
  return out;
}

// Inserts each entry with its position; the first failure ends it.
template <class T, class Insert>
Error insertEach(const std::optional<std::vector<T>>& list, Insert insert) {
  // A missing list is treated like an empty one: nothing is inserted and that is no error. As the
  // save writes a new profile, the records of a list left out of the input are not carried over.
  if (!list) return Error();
  for (size_t i = 0; i < list->size(); ++i) {
    // Positions start at 0 and follow the input, so three absences get SortOrder 0, 1 and 2.
    // Entries inserted before a failure are not taken back here; that is left to the caller.
    if (Error err = insert(static_cast<int64_t>(i), (*list)[i])) return err;
  }
  return Error();
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows to records

std::optional<apigen::LeaveCalendarSwitch> calendarSwitchToAPI(const db::LeaveProfile& p) {
  // The API record needs both the date and the basis, so a row with just one of them reads as
  // having no switch. The two flags are plain values in the row and cannot tell whether a switch
  // was given.
  if (!p.CalendarSwitchOn || !p.CalendarSwitchBasis) return std::nullopt;
  return apigen::LeaveCalendarSwitch{.Basis = *p.CalendarSwitchBasis,
                                     .HigherMeasureInMajorityYear = p.CalendarSwitchHigherMeasureInMajorityYear,
                                     .On = FormatDate(*p.CalendarSwitchOn),
                                     .TwelfthsForNewcomers = p.CalendarSwitchTwelfthsForNewcomers};
}

std::optional<apigen::LeaveExit> leaveExitToAPI(const db::LeaveProfile& p) {
  // Kind and date are both dereferenced below, so either one being null means no exit.
  if (!p.ExitOn || !p.ExitKind) return std::nullopt;
  return apigen::LeaveExit{.Kind = *p.ExitKind, .On = FormatDate(*p.ExitOn)};
}

std::optional<apigen::LeaveParentalReduction> parentalReductionToAPI(const db::LeaveProfile& p) {
  // The declaration date is the marker for the whole record; the flag beside it is not consulted
  // when the date is null.
  if (!p.ParentalReductionDeclaredOn) return std::nullopt;
  return apigen::LeaveParentalReduction{.DeclaredOn = FormatDate(*p.ParentalReductionDeclaredOn),
                                        .OverGrantReduced = p.ParentalReductionOverGrantReduced};
}

std::optional<apigen::LeaveAgreement> leaveAgreementToAPI(const db::LeaveProfile& p) {
  // The basis marks whether an agreement exists. With a null basis the other agreement columns are
  // not read, whatever they hold.
  if (!p.AgreementBasis) return std::nullopt;
  apigen::LeaveAgreement a{
      .AtLeastEquivalentOverall = p.AgreementAtLeastEquivalentOverall,
      .BaseDays = rationalOf(p.AgreementBaseDaysNum, p.AgreementBaseDaysDen),
      .Basis = *p.AgreementBasis,
      .CarryoverUntil = dateText(p.AgreementCarryoverUntil),
      .CarryoverWithoutReason = p.AgreementCarryoverWithoutReason,
      .GraceMonths = p.AgreementGraceMonths,
      .IncapacityCarryoverMonths = p.AgreementIncapacityCarryoverMonths,
      .MaxCarryoverWeeks = rationalOf(p.AgreementMaxCarryoverWeeksNum, p.AgreementMaxCarryoverWeeksDen),
      .ZusatzurlaubDays = rationalOf(p.AgreementZusatzurlaubDaysNum, p.AgreementZusatzurlaubDaysDen),
  };
  // The column holds "not-applicable" when no rounding was given, a filler set by
  // replaceLeaveProfile. It is held back here so that the API shows an absent value and not the
  // filler.
  if (p.AgreementRounding != "not-applicable") a.Rounding = p.AgreementRounding;
  return a;
}

std::optional<apigen::LeaveVerjaehrung> leaveVerjaehrungToAPI(const std::vector<db::LeaveHausgemeinschaft>& rows,
                                                              const db::LeaveProfile& p) {
  // The column has three states: null for no record at all, false for a record without a waiver,
  // true for a waiver. On null the household rows are dropped too, which is why
  // replaceLeaveProfile writes false and not null for a record that leaves the flag out.
  if (!p.VerjaehrungEinredeWaived) return std::nullopt;
  return apigen::LeaveVerjaehrung{
      .EinredeWaived = *p.VerjaehrungEinredeWaived,
      .Hausgemeinschaft = mapRows(rows, [](const db::LeaveHausgemeinschaft& r) {
        // The end of a period may be null in the row and goes through dateText; the start may not
        // and goes through FormatDate. The other record lists make the same distinction.
        return apigen::LeavePeriod{.EndsOn = dateText(r.EndsOn), .StartsOn = FormatDate(r.StartsOn)};
      })};
}

// Not every absent input comes back absent. Evidence does, since its stored "" is turned into
// null, but flags and numbers were stored with defaults: an absence sent without IncapacityPercent
// reads back with 0, and one without ContinuedPay with false.
std::vector<apigen::LeaveAbsence> leaveAbsencesToAPI(const std::vector<db::LeaveAbsence>& rows) {
  return mapRows(rows, [](const db::LeaveAbsence& r) {
    return apigen::LeaveAbsence{
        .ConflictingWorkCausal = r.ConflictingWorkCausal,
        .ContinuedPay = r.ContinuedPay,
        .EndsOn = dateText(r.EndsOn),
        .Events = r.Events,
        .Evidence = nullIfEmpty(r.Evidence),
        .EvidenceFile = evidenceFileOf(r.EvidenceSha256, r.EvidenceFilename, r.EvidenceContentType),
        .IncapacityPercent = r.IncapacityPercent,
        .Reason = r.Reason,
        .SelfInflicted = r.SelfInflicted,
        .StartsOn = FormatDate(r.StartsOn),
    };
  });
}

std::vector<apigen::LeavePayout> leavePayoutsToAPI(const std::vector<db::LeavePayout>& rows) {
  return mapRows(rows, [](const db::LeavePayout& r) {
    // The weeks of a payout are a required fraction, so numerator and denominator are copied
    // directly instead of going through rationalOf, which serves the nullable pairs.
    return apigen::LeavePayout{.PaidOn = FormatDate(r.PaidOn), .Weeks = {.Den = r.WeeksDen, .Num = r.WeeksNum}};
  });
}

std::vector<apigen::LeaveCarryover> leaveCarryoversToAPI(const std::vector<db::LeaveCarryover>& rows) {
  return mapRows(rows, [](const db::LeaveCarryover& r) {
    // The Amount record is filled in for each row, even when all six columns are null. A carryover
    // saved without an amount therefore reads back with an Amount built from nulls, not with a
    // missing one.
    return apigen::LeaveCarryover{.Amount = apigen::LeaveAmount{.Days = rationalOf(r.DaysNum, r.DaysDen),
                                                                .Minutes = rationalOf(r.MinutesNum, r.MinutesDen),
                                                                .Weeks = rationalOf(r.WeeksNum, r.WeeksDen)},
                                  .LeaveYearStartsOn = FormatDate(r.LeaveYearStartsOn),
                                  .Reason = r.Reason};
  });
}

// The stated balance is kept as two separate fractions, weeks and days, and neither is converted
// into the other. The written evidence and the evidence file are independent as well: a notice may
// have one, both or neither.
std::vector<apigen::LeaveNotice> leaveNoticesToAPI(const std::vector<db::LeaveNotice>& rows) {
  return mapRows(rows, [](const db::LeaveNotice& r) {
    return apigen::LeaveNotice{
        .BalanceStatedDays = rationalOf(r.BalanceStatedDaysNum, r.BalanceStatedDaysDen),
        .BalanceStatedWeeks = rationalOf(r.BalanceStatedWeeksNum, r.BalanceStatedWeeksDen),
        .DeliveryEvidence = nullIfEmpty(r.DeliveryEvidence),
        .DeliveryEvidenceFile = evidenceFileOf(r.DeliveryEvidenceSha256, r.DeliveryEvidenceFilename,
                                               r.DeliveryEvidenceContentType),
        .LeaveYearStartsOn = FormatDate(r.LeaveYearStartsOn),
        .NotifiedOn = FormatDate(r.NotifiedOn),
    };
  });
}

std::vector<apigen::LeavePriorService> leavePriorServiceToAPI(const std::vector<db::LeavePriorService>& rows) {
  // Here the start may be null too, unlike in the other periods. EndedBy is passed on as stored,
  // so the filler "not-applicable" reaches the API, whereas leaveAgreementToAPI holds back the
  // same filler for the rounding.
  return mapRows(rows, [](const db::LeavePriorService& r) {
    return apigen::LeavePriorService{
        .Completed = r.Completed,
        .EndedBy = r.EndedBy,
        .EndsOn = dateText(r.EndsOn),
        .Foreign = r.ForeignService,
        .InterruptionMonths = r.InterruptionMonths,
        .Kind = r.Kind,
        .Months = r.Months,
        .StartsOn = dateText(r.StartsOn),
    };
  });
}

std::vector<apigen::LeavePriorEmployerLeave> leavePriorEmployerLeaveToAPI(
    const std::vector<db::LeavePriorEmployerLeave>& rows) {
  // Days is a required fraction like the weeks of a payout; only the evidence text can be absent,
  // stored as "".
  return mapRows(rows, [](const db::LeavePriorEmployerLeave& r) {
    return apigen::LeavePriorEmployerLeave{.Days = {.Den = r.DaysDen, .Num = r.DaysNum},
                                           .Evidence = nullIfEmpty(r.Evidence),
                                           .LeaveYearStartsOn = FormatDate(r.LeaveYearStartsOn)};
  });
}

// Yields the same period record as the household list of leaveVerjaehrungToAPI, but from a table
// of its own and without a marker column: the rows are shown whenever they exist.
std::vector<apigen::LeavePeriod> leaveSeverelyDisabledToAPI(const std::vector<db::LeaveSeverelyDisabled>& rows) {
  return mapRows(rows, [](const db::LeaveSeverelyDisabled& r) {
    return apigen::LeavePeriod{.EndsOn = dateText(r.EndsOn), .StartsOn = FormatDate(r.StartsOn)};
  });
}

std::vector<apigen::LeaveNightHeavyWork> leaveNightHeavyWorkToAPI(const std::vector<db::LeaveNightHeavyWork>& rows) {
  return mapRows(rows, [](const db::LeaveNightHeavyWork& r) {
    // Nights is 0 both for a year entered with none and for an entry sent without the number,
    // since the insert stores 0 for a missing value.
    return apigen::LeaveNightHeavyWork{.LeaveYearStartsOn = FormatDate(r.LeaveYearStartsOn), .Nights = r.Nights};
  });
}

// Loads the profile row by employee, then the nine lists by the profile's own ID, and assembles
// the record only once all of them are read. Callers have to tell three outcomes apart: an error,
// a good result holding no profile, and a good result holding one.
Result<std::optional<apigen::LeaveProfile>> leaveProfileOf(const Context& ctx, const db::Queries& q,
                                                           const std::string& employee_id) {
  Result<db::LeaveProfile> row = q.GetLeaveProfileByEmployee(ctx, employee_id);
  if (!row.ok()) {
    // An employee without a profile is a normal case and no failure, so only this error becomes an
    // empty optional; the others are passed on.
    if (Is(row.error(), ErrNoRows)) return std::optional<apigen::LeaveProfile>();
    return row.error();
  }
  // The record tables are keyed by the profile, not the employee. This is a reference into row, so
  // row has to stay in place until the record below is built.
  const std::string& id = row->ID;
  auto absences = q.ListLeaveAbsences(ctx, id);
  if (!absences.ok()) return absences.error();
  auto payouts = q.ListLeavePayouts(ctx, id);
  if (!payouts.ok()) return payouts.error();
  auto carryovers = q.ListLeaveCarryovers(ctx, id);
  if (!carryovers.ok()) return carryovers.error();
  auto notices = q.ListLeaveNotices(ctx, id);
  if (!notices.ok()) return notices.error();
  auto prior = q.ListLeavePriorService(ctx, id);
  if (!prior.ok()) return prior.error();
  auto prior_employer = q.ListLeavePriorEmployerLeave(ctx, id);
  if (!prior_employer.ok()) return prior_employer.error();
  auto disabled = q.ListLeaveSeverelyDisabled(ctx, id);
  if (!disabled.ok()) return disabled.error();
  auto household = q.ListLeaveHausgemeinschaft(ctx, id);
  if (!household.ok()) return household.error();
  auto night = q.ListLeaveNightHeavyWork(ctx, id);
  if (!night.ok()) return night.error();

  // Each failed list has returned by now, so a record with a list missing because of a read error
  // cannot get out. Agreement, switch, exit and parental reduction come from the row alone;
  // Verjaehrung needs both the row, which says whether it exists, and the household rows.
  return std::optional<apigen::LeaveProfile>(apigen::LeaveProfile{
      .Absences = leaveAbsencesToAPI(*absences),
      .Agreement = leaveAgreementToAPI(*row),
      .AsOf = dateText(row->AsOf),
      .BornOn = dateText(row->BornOn),
      .CalendarSwitch = calendarSwitchToAPI(*row),
      .Carryovers = leaveCarryoversToAPI(*carryovers),
      .Country = row->Country,
      .Exit = leaveExitToAPI(*row),
      .Id = id,
      .NightHeavyWork = leaveNightHeavyWorkToAPI(*night),
      .Notices = leaveNoticesToAPI(*notices),
      .PaidOut = leavePayoutsToAPI(*payouts),
      .ParentalReduction = parentalReductionToAPI(*row),
      .PriorEmployerLeave = leavePriorEmployerLeaveToAPI(*prior_employer),
      .PriorService = leavePriorServiceToAPI(*prior),
      .SeverelyDisabled = leaveSeverelyDisabledToAPI(*disabled),
      .Verjaehrung = leaveVerjaehrungToAPI(*household, *row),
  });
}

// ---------------------------------------------------------------------------
// Writing

Error replaceLeaveProfile(const Context& ctx, const db::Queries& q, const std::string& employee_id,
                          const std::optional<apigen::LeaveProfileInput>& in, SysTime at) {
  // No input means the save does not concern the profile: the stored one stays as it is. This is
  // not a way to delete it.
  if (!in) return Error();
  // The old profile goes before the new input has been parsed. A bad date or a failed insert
  // further down returns with the delete already done, so the caller has to run this in a
  // transaction and roll it back on an error.
  if (Error err = q.DeleteLeaveProfileByEmployee(ctx, employee_id)) return err;

  // The text passed along is the field's path in the input.
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> born_on, nullLocalDate(in->BornOn, "bornOn"));
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> as_of, nullLocalDate(in->AsOf, "asOf"));
  // Each save makes a new ID and sets CreatedAt to the time of this save, so neither may be relied
  // on to stay the same across saves. The rounding starts as its filler and is overwritten only
  // when an agreement brings one.
  db::InsertLeaveProfileParams row{
      .ID = ids::New(),
      .EmployeeID = employee_id,
      .Country = in->Country,
      .BornOn = born_on,
      .AsOf = as_of,
      .AgreementRounding = "not-applicable",
      .CreatedAt = at,
      .UpdatedAt = at,
      .UpdatedByID = nullCurrentEmployee(ctx),
  };
  // Without this part the date and basis columns are left unset, which calendarSwitchToAPI reads
  // as no switch. The same holds for the exit and the parental reduction below.
  if (const auto& s = in->CalendarSwitch) {
    // The macro assigns straight into the row and leaves the function on an error, before anything
    // of the new profile is inserted.
    DAZE_ASSIGN_OR_RETURN(row.CalendarSwitchOn, nullLocalDate(s->On, "calendarSwitch.on"));
    row.CalendarSwitchBasis = s->Basis;
    row.CalendarSwitchTwelfthsForNewcomers = s->TwelfthsForNewcomers.value_or(false);
    row.CalendarSwitchHigherMeasureInMajorityYear = s->HigherMeasureInMajorityYear.value_or(false);
  }
  if (const auto& e = in->Exit) {
    DAZE_ASSIGN_OR_RETURN(row.ExitOn, nullLocalDate(e->On, "exit.on"));
    row.ExitKind = e->Kind;
  }
  if (const auto& r = in->ParentalReduction) {
    // The date has to be stored for the record to be found again: parentalReductionToAPI looks at
    // nothing else to decide whether there is one.
    DAZE_ASSIGN_OR_RETURN(row.ParentalReductionDeclaredOn, nullLocalDate(r->DeclaredOn, "parentalReduction.declaredOn"));
    row.ParentalReductionOverGrantReduced = r->OverGrantReduced.value_or(false);
  }
  // A missing flag is stored as false on purpose: null would make leaveVerjaehrungToAPI report no
  // record and hide the household periods with it.
  if (const auto& v = in->Verjaehrung) row.VerjaehrungEinredeWaived = v->EinredeWaived.value_or(false);
  if (const auto& a = in->Agreement) {
    // An empty basis becomes null, and leaveAgreementToAPI then returns no agreement even if the
    // columns set below are filled.
    row.AgreementBasis = nullIfEmpty(a->Basis);
    // A fraction is stored as given, without rounding: base days of 55/2 go in as 55 and 2.
    // Without base days both columns are null.
    std::tie(row.AgreementBaseDaysNum, row.AgreementBaseDaysDen) = rationalColumns(a->BaseDays);
    std::tie(row.AgreementZusatzurlaubDaysNum, row.AgreementZusatzurlaubDaysDen) =
        rationalColumns(a->ZusatzurlaubDays);
    // An empty rounding counts as none given, so the filler from above stays in place.
    if (a->Rounding && !a->Rounding->empty()) row.AgreementRounding = *a->Rounding;
    DAZE_ASSIGN_OR_RETURN(row.AgreementCarryoverUntil, nullLocalDate(a->CarryoverUntil, "agreement.carryoverUntil"));
    row.AgreementCarryoverWithoutReason = a->CarryoverWithoutReason.value_or(false);
    // Missing months are stored as 0, so the two cases look alike when read back. GraceMonths
    // below is handed over as it came, without a default.
    row.AgreementIncapacityCarryoverMonths = a->IncapacityCarryoverMonths.value_or(0);
    std::tie(row.AgreementMaxCarryoverWeeksNum, row.AgreementMaxCarryoverWeeksDen) =
        rationalColumns(a->MaxCarryoverWeeks);
    row.AgreementGraceMonths = a->GraceMonths;
    row.AgreementAtLeastEquivalentOverall = a->AtLeastEquivalentOverall.value_or(false);
  }

  // The row goes in before the records because they carry the ID the insert returns.
  Result<std::string> id = q.InsertLeaveProfile(ctx, row);
  if (!id.ok()) return id.error();
  return insertLeaveChildren(ctx, q, *id, *in);
}

// Writes the nine lists one after the other and stops at the first failure, leaving the rows
// already written for the caller to undo. It only inserts and clears nothing, so it is meant for a
// profile that has just been created. Each list counts its positions from 0 on its own.
Error insertLeaveChildren(const Context& ctx, const db::Queries& q, const std::string& profile_id,
                          const apigen::LeaveProfileInput& in) {
  Error err = insertEach(in.Absences, [&](int64_t i, const apigen::LeaveAbsence& a) -> Error {
    Result<Date> starts = requiredDate(a.StartsOn);
    if (!starts.ok()) return starts.error();
    // The macro returns from the lambda, not from the outer function. The error then travels
    // through insertEach into err and is returned after the call.
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> ends, nullLocalDate(a.EndsOn, "absences[].endsOn"));
    // Without a file all three evidence columns are null, while the evidence text beside them is
    // stored as "" when missing. The readers above undo each of the two forms in its own way.
    const evidenceColumns file = evidenceColumnsOf(a.EvidenceFile);
    return q.InsertLeaveAbsence(ctx, {.ID = ids::New(),
                                      .LeaveProfileID = profile_id,
                                      .SortOrder = i,
                                      .StartsOn = *starts,
                                      .EndsOn = ends,
                                      .Reason = a.Reason,
                                      .Evidence = a.Evidence.value_or(""),
                                      .EvidenceSha256 = file.Sha256,
                                      .EvidenceFilename = file.FileName,
                                      .EvidenceContentType = file.ContentType,
                                      .ContinuedPay = a.ContinuedPay.value_or(false),
                                      .IncapacityPercent = a.IncapacityPercent.value_or(0),
                                      .SelfInflicted = a.SelfInflicted.value_or(false),
                                      .ConflictingWorkCausal = a.ConflictingWorkCausal.value_or(false),
                                      .Events = a.Events.value_or(0)});
  });
  if (err) return err;

  err = insertEach(in.PaidOut, [&](int64_t i, const apigen::LeavePayout& p) -> Error {
    // The payment day is required, so an entry without a valid one ends the save; it is not
    // skipped.
    Result<Date> paid = requiredDate(p.PaidOn);
    if (!paid.ok()) return paid.error();
    return q.InsertLeavePayout(ctx, {.ID = ids::New(),
                                     .LeaveProfileID = profile_id,
                                     .SortOrder = i,
                                     .PaidOn = *paid,
                                     .WeeksNum = p.Weeks.Num,
                                     .WeeksDen = p.Weeks.Den});
  });
  if (err) return err;

  err = insertEach(in.Carryovers, [&](int64_t i, const apigen::LeaveCarryover& c) -> Error {
    Result<Date> year = requiredDate(c.LeaveYearStartsOn);
    if (!year.ok()) return year.error();
    db::InsertLeaveCarryoverParams row{.ID = ids::New(),
                                       .LeaveProfileID = profile_id,
                                       .SortOrder = i,
                                       .LeaveYearStartsOn = *year,
                                       .Reason = c.Reason};
    // Without an amount all six columns stay as the params struct sets them. Within an amount the
    // three pairs are independent: 3/2 weeks alone fills WeeksNum with 3 and WeeksDen with 2 and
    // leaves days and minutes null.
    if (const auto& amount = c.Amount) {
      std::tie(row.WeeksNum, row.WeeksDen) = rationalColumns(amount->Weeks);
      std::tie(row.DaysNum, row.DaysDen) = rationalColumns(amount->Days);
      std::tie(row.MinutesNum, row.MinutesDen) = rationalColumns(amount->Minutes);
    }
    return q.InsertLeaveCarryover(ctx, row);
  });
  if (err) return err;

  err = insertEach(in.Notices, [&](int64_t i, const apigen::LeaveNotice& n) -> Error {
    Result<Date> year = requiredDate(n.LeaveYearStartsOn);
    if (!year.ok()) return year.error();
    // Both dates are needed, and both are checked before the row is built, because the row
    // dereferences them.
    Result<Date> notified = requiredDate(n.NotifiedOn);
    if (!notified.ok()) return notified.error();
    const evidenceColumns file = evidenceColumnsOf(n.DeliveryEvidenceFile);
    db::InsertLeaveNoticeParams row{.ID = ids::New(),
                                    .LeaveProfileID = profile_id,
                                    .SortOrder = i,
                                    .LeaveYearStartsOn = *year,
                                    .NotifiedOn = *notified,
                                    .DeliveryEvidence = n.DeliveryEvidence.value_or(""),
                                    .DeliveryEvidenceSha256 = file.Sha256,
                                    .DeliveryEvidenceFilename = file.FileName,
                                    .DeliveryEvidenceContentType = file.ContentType};
    // Weeks and days are stored side by side as given; a notice that states only days has null in
    // both week columns.
    std::tie(row.BalanceStatedWeeksNum, row.BalanceStatedWeeksDen) = rationalColumns(n.BalanceStatedWeeks);
    std::tie(row.BalanceStatedDaysNum, row.BalanceStatedDaysDen) = rationalColumns(n.BalanceStatedDays);
    return q.InsertLeaveNotice(ctx, row);
  });
  if (err) return err;

  err = insertEach(in.PriorService, [&](int64_t i, const apigen::LeavePriorService& s) -> Error {
    // Both ends are optional here, so the start goes through nullLocalDate and not requiredDate.
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> starts, nullLocalDate(s.StartsOn, "priorService[].startsOn"));
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> ends, nullLocalDate(s.EndsOn, "priorService[].endsOn"));
    // Missing numbers are stored as 0 and missing flags as false. A missing or empty EndedBy
    // becomes "not-applicable", which leavePriorServiceToAPI later returns unchanged.
    return q.InsertLeavePriorService(
        ctx, {.ID = ids::New(),
              .LeaveProfileID = profile_id,
              .SortOrder = i,
              .Kind = s.Kind,
              .StartsOn = starts,
              .EndsOn = ends,
              .Completed = s.Completed.value_or(false),
              .ForeignService = s.Foreign.value_or(false),
              .Months = s.Months.value_or(0),
              .InterruptionMonths = s.InterruptionMonths.value_or(0),
              .EndedBy = s.EndedBy && !s.EndedBy->empty() ? *s.EndedBy : std::string("not-applicable")});
  });
  if (err) return err;

  err = insertEach(in.PriorEmployerLeave, [&](int64_t i, const apigen::LeavePriorEmployerLeave& l) -> Error {
    // The entry belongs to a leave year named by its first day, as in the carryovers, notices and
    // night work; the date is stored as given and not checked against other entries here.
    Result<Date> year = requiredDate(l.LeaveYearStartsOn);
    if (!year.ok()) return year.error();
    return q.InsertLeavePriorEmployerLeave(ctx, {.ID = ids::New(),
                                                 .LeaveProfileID = profile_id,
                                                 .SortOrder = i,
                                                 .LeaveYearStartsOn = *year,
                                                 .DaysNum = l.Days.Num,
                                                 .DaysDen = l.Days.Den,
                                                 .Evidence = l.Evidence.value_or("")});
  });
  if (err) return err;

  err = insertEach(in.SeverelyDisabled, [&](int64_t i, const apigen::LeavePeriod& p) -> Error {
    Result<Date> starts = requiredDate(p.StartsOn);
    if (!starts.ok()) return starts.error();
    // An end that is not given is stored as null and leaves the period open; only the start is
    // required.
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> ends, nullLocalDate(p.EndsOn, "endsOn"));
    return q.InsertLeaveSeverelyDisabled(ctx, {.ID = ids::New(),
                                               .LeaveProfileID = profile_id,
                                               .SortOrder = i,
                                               .StartsOn = *starts,
                                               .EndsOn = ends});
  });
  if (err) return err;

  err = insertEach(in.NightHeavyWork, [&](int64_t i, const apigen::LeaveNightHeavyWork& n) -> Error {
    Result<Date> year = requiredDate(n.LeaveYearStartsOn);
    if (!year.ok()) return year.error();
    // An entry without a number of nights is still written, with 0, so the year itself is kept.
    return q.InsertLeaveNightHeavyWork(ctx, {.ID = ids::New(),
                                             .LeaveProfileID = profile_id,
                                             .SortOrder = i,
                                             .LeaveYearStartsOn = *year,
                                             .Nights = n.Nights.value_or(0)});
  });
  if (err) return err;

  // The household periods hang on the Verjaehrung record: without it the waiver column is null as
  // well, and there is nothing left to write.
  if (!in.Verjaehrung) return Error();
  // The last list, so its outcome is the outcome of the whole function. These rows can be read
  // back because replaceLeaveProfile has set the waiver column whenever this record is present.
  return insertEach(in.Verjaehrung->Hausgemeinschaft, [&](int64_t i, const apigen::LeavePeriod& p) -> Error {
    Result<Date> starts = requiredDate(p.StartsOn);
    if (!starts.ok()) return starts.error();
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> ends, nullLocalDate(p.EndsOn, "endsOn"));
    return q.InsertLeaveHausgemeinschaft(ctx, {.ID = ids::New(),
                                               .LeaveProfileID = profile_id,
                                               .SortOrder = i,
                                               .StartsOn = *starts,
                                               .EndsOn = ends});
  });
}

}  // namespace daze::staff

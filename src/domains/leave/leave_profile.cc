// The leave profile of an employee: read from its row and its nine tables of
// records into the API record, and written anew as a whole by every save
// that carries one.
#include "domains/leave/leave_profile.h"

#include <chrono>
#include <utility>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "domains/leave/columns.h"
#include "frame/helpers.h"

namespace daze::leave {

namespace {

// The two columns of an optional fraction, both null without one.
std::pair<std::optional<int64_t>, std::optional<int64_t>> rationalColumns(
    const std::optional<apigen::Rational>& r) {
  // Numerator first, then denominator. The callers unpack the pair with std::tie in that order,
  // and swapping it on one side would store 5/2 as 2/5.
  if (!r) return {std::nullopt, std::nullopt};
  return {r->Num, r->Den};
}

// Null for the empty text.
std::optional<std::string> nullIfEmpty(const std::string& text) {
  // The row builders below store missing evidence text as an empty text; this turns it back into
  // an absent member on reading.
  if (text.empty()) return std::nullopt;
  return text;
}

// The digest alone decides whether there is a file. A missing name then reads as empty text, and a
// missing media type stays absent. It is the reverse of evidenceColumnsOf.
std::optional<apigen::LeaveEvidenceFile> evidenceFileOf(const std::optional<std::string>& sha256,
                                                        const std::optional<std::string>& filename,
                                                        const std::optional<std::string>& content_type) {
  if (!sha256) return std::nullopt;
  return apigen::LeaveEvidenceFile{.ContentType = content_type, .Filename = filename.value_or(""), .Sha256 = *sha256};
}

// The three columns of a handle: digest and name both set or both null,
// the media type only when one is given.
struct evidenceColumns {
  std::optional<std::string> Sha256, FileName, ContentType;
};
evidenceColumns evidenceColumnsOf(const std::optional<apigen::LeaveEvidenceFile>& file) {
  if (!file) return {};
  evidenceColumns c{.Sha256 = file->Sha256, .FileName = file->Filename};
  // An empty media type is stored as null, so it reads back as absent.
  if (file->ContentType && !file->ContentType->empty()) c.ContentType = file->ContentType;
  return c;
}

// A required date of the input; validation let only real dates through.
Result<Date> requiredDate(const std::string& text) {
  // The refusal quotes the text but names no field, unlike the optional dates, whose path is
  // handed to frame::nullLocalDate.
  Result<Date> day = frame::localDay(text);
  if (!day.ok()) return errors::Detailf(errors::ErrValidation, "{} is not a date in YYYY-MM-DD form", Quote(text));
  return day;
}

// Turns rows into records in the order they were loaded; the element type follows from what the
// map returns. No rows give an empty list, which the record shows as a list and not as a missing
// member.
template <class Row, class Map>
auto mapRows(const std::vector<Row>& rows, Map map) {
  std::vector<std::invoke_result_t<Map&, const Row&>> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(map(r));
  return out;
}

// Each entry as a row of `out`, in order; the first refusal ends it.
template <class T, class Row, class Convert>
Error collectEach(const std::optional<std::vector<T>>& list, std::vector<Row>& out, Convert convert) {
  // A missing list is treated like an empty one. As a save replaces the whole profile, leaving a
  // list out therefore drops the records stored for it.
  if (!list) return Error();
  out.reserve(list->size());
  for (const T& entry : *list) {
    // The row type comes from the output vector, so a converter must return exactly a Result of
    // that row.
    Result<Row> row = convert(entry);
    // Rows converted before the refusal stay in the output; the callers discard the whole write in
    // that case.
    if (!row.ok()) return row.error();
    out.push_back(std::move(*row));
  }
  return Error();
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows to records

std::optional<apigen::LeaveCalendarSwitch> calendarSwitchToAPI(const vacationstore::sql::LeaveProfile& p) {
  // Date and basis must both be stored; a row with just one of them reads as having no calendar
  // switch.
  if (!p.CalendarSwitchOn || !p.CalendarSwitchBasis) return std::nullopt;
  return apigen::LeaveCalendarSwitch{.Basis = *p.CalendarSwitchBasis,
                                     .HigherMeasureInMajorityYear = p.CalendarSwitchHigherMeasureInMajorityYear,
                                     .On = FormatDate(*p.CalendarSwitchOn),
                                     .TwelfthsForNewcomers = p.CalendarSwitchTwelfthsForNewcomers};
}

std::optional<apigen::LeaveExit> leaveExitToAPI(const vacationstore::sql::LeaveProfile& p) {
  // The exit likewise needs both its date and its kind.
  if (!p.ExitOn || !p.ExitKind) return std::nullopt;
  return apigen::LeaveExit{.Kind = *p.ExitKind, .On = FormatDate(*p.ExitOn)};
}

std::optional<apigen::LeaveParentalReduction> parentalReductionToAPI(const vacationstore::sql::LeaveProfile& p) {
  // The declaration date marks the presence of the reduction. The over-grant flag on its own does
  // not make one.
  if (!p.ParentalReductionDeclaredOn) return std::nullopt;
  return apigen::LeaveParentalReduction{.DeclaredOn = FormatDate(*p.ParentalReductionDeclaredOn),
                                        .OverGrantReduced = p.ParentalReductionOverGrantReduced};
}

std::optional<apigen::LeaveAgreement> leaveAgreementToAPI(const vacationstore::sql::LeaveProfile& p) {
  // The basis marks the presence of the agreement: without it, the other agreement columns are not
  // shown, whatever they hold. agreementInto stores an empty basis as null.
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
  // The column holds "not-applicable" when no rounding was given, see profileRowOf. Leaving the
  // member out here returns to the client what it sent.
  if (p.AgreementRounding != "not-applicable") a.Rounding = p.AgreementRounding;
  return a;
}

std::optional<apigen::LeaveVerjaehrung> leaveVerjaehrungToAPI(const std::vector<vacationstore::sql::LeaveHausgemeinschaft>& rows,
                                                              const vacationstore::sql::LeaveProfile& p) {
  // The nullable flag doubles as the marker of the record: null means there is none, while false
  // means a record without a waiver. The household periods are shown only along with it.
  if (!p.VerjaehrungEinredeWaived) return std::nullopt;
  return apigen::LeaveVerjaehrung{
      .EinredeWaived = *p.VerjaehrungEinredeWaived,
      .Hausgemeinschaft = mapRows(rows, [](const vacationstore::sql::LeaveHausgemeinschaft& r) {
        return apigen::LeavePeriod{.EndsOn = dateText(r.EndsOn), .StartsOn = FormatDate(r.StartsOn)};
      })};
}

// A missing end date stays absent and marks an open absence. Flags and counts that were not given
// were stored as false and 0, so they come back as explicit values and not as missing ones.
std::vector<apigen::LeaveAbsence> leaveAbsencesToAPI(const std::vector<vacationstore::sql::LeaveAbsence>& rows) {
  return mapRows(rows, [](const vacationstore::sql::LeaveAbsence& r) {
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

// The weeks of a payout are required, so both columns are copied directly instead of going through
// rationalOf, which could answer none.
std::vector<apigen::LeavePayout> leavePayoutsToAPI(const std::vector<vacationstore::sql::LeavePayout>& rows) {
  return mapRows(rows, [](const vacationstore::sql::LeavePayout& r) {
    return apigen::LeavePayout{.PaidOn = FormatDate(r.PaidOn), .Weeks = {.Den = r.WeeksDen, .Num = r.WeeksNum}};
  });
}

// The amount is present on every record read, even when none of its three measures is stored. A
// carryover saved without an amount thus comes back with an amount that has no parts.
std::vector<apigen::LeaveCarryover> leaveCarryoversToAPI(const std::vector<vacationstore::sql::LeaveCarryover>& rows) {
  return mapRows(rows, [](const vacationstore::sql::LeaveCarryover& r) {
    return apigen::LeaveCarryover{.Amount = apigen::LeaveAmount{.Days = rationalOf(r.DaysNum, r.DaysDen),
                                                                .Minutes = rationalOf(r.MinutesNum, r.MinutesDen),
                                                                .Weeks = rationalOf(r.WeeksNum, r.WeeksDen)},
                                  .LeaveYearStartsOn = FormatDate(r.LeaveYearStartsOn),
                                  .Reason = r.Reason};
  });
}

// The two stated balances are independent of each other: a notice may carry days, weeks, both or
// neither. No value is computed from the other.
std::vector<apigen::LeaveNotice> leaveNoticesToAPI(const std::vector<vacationstore::sql::LeaveNotice>& rows) {
  return mapRows(rows, [](const vacationstore::sql::LeaveNotice& r) {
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

// Both dates may be missing here, because a prior service can be saved without them. The ending
// cause is passed on as stored, so an entry saved without one shows "not-applicable".
std::vector<apigen::LeavePriorService> leavePriorServiceToAPI(const std::vector<vacationstore::sql::LeavePriorService>& rows) {
  return mapRows(rows, [](const vacationstore::sql::LeavePriorService& r) {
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

// The days are a required fraction, copied as stored: 10/4 is shown as 10/4 and not as 5/2.
std::vector<apigen::LeavePriorEmployerLeave> leavePriorEmployerLeaveToAPI(
    const std::vector<vacationstore::sql::LeavePriorEmployerLeave>& rows) {
  return mapRows(rows, [](const vacationstore::sql::LeavePriorEmployerLeave& r) {
    return apigen::LeavePriorEmployerLeave{.Days = {.Den = r.DaysDen, .Num = r.DaysNum},
                                           .Evidence = nullIfEmpty(r.Evidence),
                                           .LeaveYearStartsOn = FormatDate(r.LeaveYearStartsOn)};
  });
}

// The start is required and the end optional, so a period that still runs has no end date.
std::vector<apigen::LeavePeriod> leaveSeverelyDisabledToAPI(const std::vector<vacationstore::sql::LeaveSeverelyDisabled>& rows) {
  return mapRows(rows, [](const vacationstore::sql::LeaveSeverelyDisabled& r) {
    return apigen::LeavePeriod{.EndsOn = dateText(r.EndsOn), .StartsOn = FormatDate(r.StartsOn)};
  });
}

// A year saved without a number of nights reads as 0 nights.
std::vector<apigen::LeaveNightHeavyWork> leaveNightHeavyWorkToAPI(const std::vector<vacationstore::sql::LeaveNightHeavyWork>& rows) {
  return mapRows(rows, [](const vacationstore::sql::LeaveNightHeavyWork& r) {
    return apigen::LeaveNightHeavyWork{.LeaveYearStartsOn = FormatDate(r.LeaveYearStartsOn), .Nights = r.Nights};
  });
}

// Loads the profile with its records in one call and maps them together. An employee without a
// profile is a success holding an empty optional, so callers have to check both the result and the
// optional within.
Result<std::optional<apigen::LeaveProfile>> leaveProfileOf(const Context& ctx, dbx::DBTX& db,
                                                           const std::string& employee_id) {
  auto stored = vacationstore::LoadLeaveProfile(ctx, db, employee_id);
  if (!stored.ok()) return stored.error();
  if (!*stored) return std::optional<apigen::LeaveProfile>();
  // Refers into the loaded result, which stays alive until the record below has been built from
  // it.
  const vacationstore::LeaveProfileRows& rows = **stored;
  const vacationstore::sql::LeaveProfile& row = rows.Profile;

  return std::optional<apigen::LeaveProfile>(apigen::LeaveProfile{
      .Absences = leaveAbsencesToAPI(rows.Absences),
      .Agreement = leaveAgreementToAPI(row),
      .AsOf = dateText(row.AsOf),
      .BornOn = dateText(row.BornOn),
      .CalendarSwitch = calendarSwitchToAPI(row),
      .Carryovers = leaveCarryoversToAPI(rows.Carryovers),
      .Country = row.Country,
      .Exit = leaveExitToAPI(row),
      .Id = row.ID,
      .NightHeavyWork = leaveNightHeavyWorkToAPI(rows.NightHeavyWork),
      .Notices = leaveNoticesToAPI(rows.Notices),
      .PaidOut = leavePayoutsToAPI(rows.Payouts),
      .ParentalReduction = parentalReductionToAPI(row),
      .PriorEmployerLeave = leavePriorEmployerLeaveToAPI(rows.PriorEmployerLeave),
      .PriorService = leavePriorServiceToAPI(rows.PriorService),
      .SeverelyDisabled = leaveSeverelyDisabledToAPI(rows.SeverelyDisabled),
      .Verjaehrung = leaveVerjaehrungToAPI(rows.Hausgemeinschaft, row),
  });
}

// ---------------------------------------------------------------------------
// Writing

Error replaceLeaveProfile(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                          const std::optional<apigen::LeaveProfileInput>& in, SysTime at) {
  // No profile in the input means no change: what is stored stays. A profile with empty lists is
  // different, since it replaces the stored records with none.
  if (!in) return Error();
  // The whole input is converted before the store is called, so a refused date leaves the stored
  // profile as it was.
  Result<vacationstore::LeaveProfileWrite> w = leaveProfileWriteOf(ctx, *in, at);
  if (!w.ok()) return w.error();
  // The rows built here carry no employee id; the store receives it separately.
  return vacationstore::ReplaceLeaveProfile(ctx, db, employee_id, std::move(*w));
}

namespace {

namespace sql = vacationstore::sql;

// The agreement's columns of the profile row.
Error agreementInto(const apigen::LeaveAgreement& a, sql::InsertLeaveProfileParams& row) {
  // Fills the agreement's columns into a row that profileRowOf has prepared. An empty basis
  // becomes null, and leaveAgreementToAPI then shows no agreement.
  row.AgreementBasis = nullIfEmpty(a.Basis);
  std::tie(row.AgreementBaseDaysNum, row.AgreementBaseDaysDen) = rationalColumns(a.BaseDays);
  std::tie(row.AgreementZusatzurlaubDaysNum, row.AgreementZusatzurlaubDaysDen) = rationalColumns(a.ZusatzurlaubDays);
  // Keeps the prepared "not-applicable" when the rounding is missing or empty.
  if (a.Rounding && !a.Rounding->empty()) row.AgreementRounding = *a.Rounding;
  // A refused date returns at once with the row partly filled; profileRowOf passes the error on
  // and drops the row.
  DAZE_ASSIGN_OR_RETURN(row.AgreementCarryoverUntil,
                        frame::nullLocalDate(a.CarryoverUntil, "agreement.carryoverUntil"));
  row.AgreementCarryoverWithoutReason = a.CarryoverWithoutReason.value_or(false);
  // A missing number of months is stored as 0, so the two can no longer be told apart on reading.
  row.AgreementIncapacityCarryoverMonths = a.IncapacityCarryoverMonths.value_or(0);
  std::tie(row.AgreementMaxCarryoverWeeksNum, row.AgreementMaxCarryoverWeeksDen) =
      rationalColumns(a.MaxCarryoverWeeks);
  // Copied as an optional, in contrast to the months above: a missing grace period stays null and
  // differs from one of 0 months.
  row.AgreementGraceMonths = a.GraceMonths;
  row.AgreementAtLeastEquivalentOverall = a.AtLeastEquivalentOverall.value_or(false);
  return Error();
}

// The profile's own row: its dates, the calendar switch, the exit, the
// parental reduction, the waiver and the agreement.
Result<sql::InsertLeaveProfileParams> profileRowOf(const Context& ctx, const apigen::LeaveProfileInput& in,
                                                   SysTime at) {
  // The optional dates are converted ahead of the row so that a bad one returns before anything is
  // built. The names handed over are relative to the profile, without the "leaveProfile." that the
  // evidence check puts in front.
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> born_on, frame::nullLocalDate(in.BornOn, "bornOn"));
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> as_of, frame::nullLocalDate(in.AsOf, "asOf"));
  // Sets what holds without any of the optional parts: the same instant for both time stamps, the
  // acting employee if there is one, and the rounding that stands for "none given". The blocks
  // below add columns just for the parts the input carries.
  sql::InsertLeaveProfileParams row{
      .Country = in.Country,
      .BornOn = born_on,
      .AsOf = as_of,
      .AgreementRounding = "not-applicable",
      .CreatedAt = at,
      .UpdatedAt = at,
      .UpdatedByID = frame::nullCurrentEmployee(ctx),
  };
  // Date and basis are written together because calendarSwitchToAPI needs both to show the switch.
  // The two flags become false when missing.
  if (const auto& s = in.CalendarSwitch) {
    DAZE_ASSIGN_OR_RETURN(row.CalendarSwitchOn, frame::nullLocalDate(s->On, "calendarSwitch.on"));
    row.CalendarSwitchBasis = s->Basis;
    row.CalendarSwitchTwelfthsForNewcomers = s->TwelfthsForNewcomers.value_or(false);
    row.CalendarSwitchHigherMeasureInMajorityYear = s->HigherMeasureInMajorityYear.value_or(false);
  }
  // A new exit needs its date and kind for the same reason, see leaveExitToAPI.
  if (const auto& e = in.Exit) {
    DAZE_ASSIGN_OR_RETURN(row.ExitOn, frame::nullLocalDate(e->On, "exit.on"));
    row.ExitKind = e->Kind;
  }
  // Without this part the declaration date stays null, which reads back as no reduction.
  if (const auto& r = in.ParentalReduction) {
    DAZE_ASSIGN_OR_RETURN(row.ParentalReductionDeclaredOn,
                          frame::nullLocalDate(r->DeclaredOn, "parentalReduction.declaredOn"));
    row.ParentalReductionOverGrantReduced = r->OverGrantReduced.value_or(false);
  }
  // A given record without a waiver must store false and not null, as null would make
  // leaveVerjaehrungToAPI drop the record and its household periods.
  if (const auto& v = in.Verjaehrung) row.VerjaehrungEinredeWaived = v->EinredeWaived.value_or(false);
  if (const auto& a = in.Agreement) {
    if (Error err = agreementInto(*a, row)) return err;
  }
  return row;
}

// ---------------------------------------------------------------------------
// One record of the input as the row its table stores.

Result<sql::InsertLeaveAbsenceParams> absenceRowOf(const apigen::LeaveAbsence& a) {
  // An absence cannot do without its start, while a missing end leaves the end column null.
  Result<Date> starts = requiredDate(a.StartsOn);
  if (!starts.ok()) return starts.error();
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> ends, frame::nullLocalDate(a.EndsOn, "absences[].endsOn"));
  // The handle is spread over three columns. Without a file they are all null, which
  // evidenceFileOf reads as no file.
  const evidenceColumns file = evidenceColumnsOf(a.EvidenceFile);
  // Missing flags become false, a missing percentage and event count become 0, and missing
  // evidence text becomes empty; on reading, only the text turns back into an absent member.
  return sql::InsertLeaveAbsenceParams{.StartsOn = *starts,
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
                                       .Events = a.Events.value_or(0)};
}

Result<sql::InsertLeavePayoutParams> payoutRowOf(const apigen::LeavePayout& p) {
  Result<Date> paid = requiredDate(p.PaidOn);
  if (!paid.ok()) return paid.error();
  // The fraction is stored as it was sent, unreduced: 4/2 weeks stay 4 and 2.
  return sql::InsertLeavePayoutParams{.PaidOn = *paid, .WeeksNum = p.Weeks.Num, .WeeksDen = p.Weeks.Den};
}

Result<sql::InsertLeaveCarryoverParams> carryoverRowOf(const apigen::LeaveCarryover& c) {
  Result<Date> year = requiredDate(c.LeaveYearStartsOn);
  if (!year.ok()) return year.error();
  sql::InsertLeaveCarryoverParams row{.LeaveYearStartsOn = *year, .Reason = c.Reason};
  // The three measures fill their own column pairs and are not converted into each other. With
  // days of 5/2 alone, the days columns get 5 and 2, and those of weeks and minutes stay null.
  // Without an amount, the six columns stay null.
  if (const auto& amount = c.Amount) {
    std::tie(row.WeeksNum, row.WeeksDen) = rationalColumns(amount->Weeks);
    std::tie(row.DaysNum, row.DaysDen) = rationalColumns(amount->Days);
    std::tie(row.MinutesNum, row.MinutesDen) = rationalColumns(amount->Minutes);
  }
  return row;
}

// Both dates are required, the leave year checked first, so with two bad dates the refusal quotes
// that of the leave year.
Result<sql::InsertLeaveNoticeParams> noticeRowOf(const apigen::LeaveNotice& n) {
  Result<Date> year = requiredDate(n.LeaveYearStartsOn);
  if (!year.ok()) return year.error();
  Result<Date> notified = requiredDate(n.NotifiedOn);
  if (!notified.ok()) return notified.error();
  const evidenceColumns file = evidenceColumnsOf(n.DeliveryEvidenceFile);
  sql::InsertLeaveNoticeParams row{.LeaveYearStartsOn = *year,
                                   .NotifiedOn = *notified,
                                   .DeliveryEvidence = n.DeliveryEvidence.value_or(""),
                                   .DeliveryEvidenceSha256 = file.Sha256,
                                   .DeliveryEvidenceFilename = file.FileName,
                                   .DeliveryEvidenceContentType = file.ContentType};
  // The balances are kept as the notice stated them; a missing one leaves its pair of columns
  // null.
  std::tie(row.BalanceStatedWeeksNum, row.BalanceStatedWeeksDen) = rationalColumns(n.BalanceStatedWeeks);
  std::tie(row.BalanceStatedDaysNum, row.BalanceStatedDaysDen) = rationalColumns(n.BalanceStatedDays);
  return row;
}

// Unlike the other dated records, this one accepts a missing start, so a service can be recorded
// by its months alone. Missing months and interruptions are stored as 0.
Result<sql::InsertLeavePriorServiceParams> priorServiceRowOf(const apigen::LeavePriorService& s) {
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> starts, frame::nullLocalDate(s.StartsOn, "priorService[].startsOn"));
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> ends, frame::nullLocalDate(s.EndsOn, "priorService[].endsOn"));
  return sql::InsertLeavePriorServiceParams{
      .Kind = s.Kind,
      .StartsOn = starts,
      .EndsOn = ends,
      .Completed = s.Completed.value_or(false),
      .ForeignService = s.Foreign.value_or(false),
      .Months = s.Months.value_or(0),
      .InterruptionMonths = s.InterruptionMonths.value_or(0),
      .EndedBy = s.EndedBy && !s.EndedBy->empty() ? *s.EndedBy : std::string("not-applicable")};
}

// The days are taken over numerator by numerator and denominator by denominator, and missing
// evidence becomes empty text, which reads back as absent.
Result<sql::InsertLeavePriorEmployerLeaveParams> priorEmployerLeaveRowOf(const apigen::LeavePriorEmployerLeave& l) {
  Result<Date> year = requiredDate(l.LeaveYearStartsOn);
  if (!year.ok()) return year.error();
  return sql::InsertLeavePriorEmployerLeaveParams{.LeaveYearStartsOn = *year,
                                                  .DaysNum = l.Days.Num,
                                                  .DaysDen = l.Days.Den,
                                                  .Evidence = l.Evidence.value_or("")};
}

// Takes the same input type as hausgemeinschaftRowOf but fills the row of a different table, hence
// two converters with the same steps.
Result<sql::InsertLeaveSeverelyDisabledParams> severelyDisabledRowOf(const apigen::LeavePeriod& p) {
  Result<Date> starts = requiredDate(p.StartsOn);
  if (!starts.ok()) return starts.error();
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> ends, frame::nullLocalDate(p.EndsOn, "endsOn"));
  return sql::InsertLeaveSeverelyDisabledParams{.StartsOn = *starts, .EndsOn = ends};
}

// A missing number of nights becomes 0, so the year is still recorded.
Result<sql::InsertLeaveNightHeavyWorkParams> nightHeavyWorkRowOf(const apigen::LeaveNightHeavyWork& n) {
  Result<Date> year = requiredDate(n.LeaveYearStartsOn);
  if (!year.ok()) return year.error();
  return sql::InsertLeaveNightHeavyWorkParams{.LeaveYearStartsOn = *year, .Nights = n.Nights.value_or(0)};
}

// Reached through recordsInto only when the input has a limitation record, since the periods are
// part of it and are shown only with it.
Result<sql::InsertLeaveHausgemeinschaftParams> hausgemeinschaftRowOf(const apigen::LeavePeriod& p) {
  Result<Date> starts = requiredDate(p.StartsOn);
  if (!starts.ok()) return starts.error();
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> ends, frame::nullLocalDate(p.EndsOn, "endsOn"));
  return sql::InsertLeaveHausgemeinschaftParams{.StartsOn = *starts, .EndsOn = ends};
}

// The input's records as rows of `w`, kind by kind in the order of the
// profile; the household periods only with a limitation record. The first
// refusal ends it.
Error recordsInto(const apigen::LeaveProfileInput& in, vacationstore::LeaveProfileWrite& w) {
  // The order of these calls decides which mistake is reported: with a bad date in both an absence
  // and a notice, the absence is named. A new kind of record needs its line here, otherwise a save
  // would drop it without a word.
  if (Error err = collectEach(in.Absences, w.Absences, absenceRowOf)) return err;
  if (Error err = collectEach(in.PaidOut, w.Payouts, payoutRowOf)) return err;
  if (Error err = collectEach(in.Carryovers, w.Carryovers, carryoverRowOf)) return err;
  if (Error err = collectEach(in.Notices, w.Notices, noticeRowOf)) return err;
  if (Error err = collectEach(in.PriorService, w.PriorService, priorServiceRowOf)) return err;
  if (Error err = collectEach(in.PriorEmployerLeave, w.PriorEmployerLeave, priorEmployerLeaveRowOf)) return err;
  if (Error err = collectEach(in.SeverelyDisabled, w.SeverelyDisabled, severelyDisabledRowOf)) return err;
  if (Error err = collectEach(in.NightHeavyWork, w.NightHeavyWork, nightHeavyWorkRowOf)) return err;
  // Without the record there are no household periods to convert, and the empty list in the write
  // replaces those stored before.
  if (!in.Verjaehrung) return Error();
  return collectEach(in.Verjaehrung->Hausgemeinschaft, w.Hausgemeinschaft, hausgemeinschaftRowOf);
}

}  // namespace

// Turns the whole input into the rows of one write without touching the database. The profile's
// own row comes first, so a bad bornOn is reported ahead of a bad record. A refusal at either step
// drops the partly filled write, and the caller gets the error alone.
Result<vacationstore::LeaveProfileWrite> leaveProfileWriteOf(const Context& ctx, const apigen::LeaveProfileInput& in,
                                                             SysTime at) {
  vacationstore::LeaveProfileWrite w;
  DAZE_ASSIGN_OR_RETURN(w.Profile, profileRowOf(ctx, in, at));
  if (Error err = recordsInto(in, w)) return err;
  return w;
}

}  // namespace daze::leave

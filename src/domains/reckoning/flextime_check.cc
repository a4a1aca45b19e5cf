// Flextime period checks: checking an ended period (a frozen record of its
// terms, figures and the digests of the months it rests on), storing a check
// as the successor of the current one, reading a stored check with the status
// worked out against the records as they are now, and the two read
// operations over stored checks.
#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "domains/reckoning/closing.h"
#include "domains/reckoning/flextime.h"
#include "domains/reckoning/worktime.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::reckoning {

namespace fp = flextimeperiod;

namespace {

// Turns empty text into null, so an absent short reason, predecessor or release ID is stored as
// null and not as an empty string. collectedMonths does the reverse for release IDs when it reads
// the rows back.
std::optional<std::string> nonEmptyText(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The stored view of any row that carries every check column and the names.
template <class Row>
flextimeStored storedOf(const Row& row) {
  // The fields are matched by name at compile time, so a row type that lacks one of them does not
  // compile. Both the detail row and the list row pass through here, which keeps flextimeCheckFrom
  // independent of the query a row came from.
  return {.ID = row.ID,
          .EmployeeID = row.EmployeeID,
          .EmployeeName = row.EmployeeName,
          .CheckedByName = row.CheckedByName,
          .DispositionByName = row.DispositionByName,
          .Digest = row.Digest,
          .Payload = row.Payload,
          .PeriodStartsOn = row.PeriodStartsOn,
          .PeriodEndsOn = row.PeriodEndsOn,
          .SupersedesID = row.SupersedesID,
          .SupersededByID = row.SupersededByID};
}

}  // namespace

// ---------------------------------------------------------------------------
// Parameters and payload

Result<worktimestore::sql::InsertFlextimePeriodCheckParams> flextimeCheckParams(const std::string& checked_by,
                                                                                SysTime now,
                                                                                const worktimestore::Period& period) {
  // Builds the parameters of a fresh, undecided check from an observed period. ID, the
  // supersession links, Payload and Digest stay unset, because storeFlextimeCheck fills them in. A
  // date that cannot be parsed ends the build with its error.
  const fp::Window& w = period.Window;
  const fp::Observation& o = period.Observation;
  // Incomplete mixes entries for a single day with entries that have no day and stand for a whole
  // month. Counting the former is enough, since the rest follows by subtraction: five entries of
  // which three carry a day give IncompleteDays 3 and IncompleteMonths 2.
  int64_t with_day = 0;
  for (const fp::Incomplete& i : o.Incomplete) with_day += i.Day.empty() ? 0 : 1;
  // The findings go into one text column, joined by commas without a leading or trailing one: two
  // findings a and b become a,b, and no findings become empty text. flextimeStoredObservation
  // turns the text back into a list through worktimeFindingList.
  std::string findings;
  for (const std::string& f : o.Findings) findings += (findings.empty() ? "" : ",") + f;
  worktimestore::sql::InsertFlextimePeriodCheckParams p;
  p.EmployeeID = period.EmployeeID;
  DAZE_ASSIGN_OR_RETURN(p.AgreementStartsOn, frame::localDay(w.AgreementStartsOn));
  DAZE_ASSIGN_OR_RETURN(p.PeriodStartsOn, frame::localDay(w.StartsOn));
  DAZE_ASSIGN_OR_RETURN(p.PeriodEndsOn, frame::localDay(w.EndsOn));
  p.PeriodMonths = w.Months;
  p.PeriodIndex = w.Index;
  p.DaysInPeriod = w.DaysInPeriod;
  p.IsShortPeriod = w.IsShort;
  p.ShortReason = nonEmptyText(w.ShortReason);
  p.CreditCapMinutes = w.CreditCapMinutes;
  p.DebitCapMinutes = w.DebitCapMinutes;
  // The array runs from Monday at index 0 to Sunday at index 6. flextimeCheckPayload rebuilds the
  // list from the seven columns in the same order, so a change to one side must be made to the
  // other.
  p.FictitiousMinutesMon = w.FictitiousMinutes[0];
  p.FictitiousMinutesTue = w.FictitiousMinutes[1];
  p.FictitiousMinutesWed = w.FictitiousMinutes[2];
  p.FictitiousMinutesThu = w.FictitiousMinutes[3];
  p.FictitiousMinutesFri = w.FictitiousMinutes[4];
  p.FictitiousMinutesSat = w.FictitiousMinutes[5];
  p.FictitiousMinutesSun = w.FictitiousMinutes[6];
  p.FrameStartsMinutes = w.FrameStartsMinutes;
  p.FrameEndsMinutes = w.FrameEndsMinutes;
  p.WholeDayConsumption = w.WholeDayConsumption;
  p.CheckedByID = checked_by;
  p.CheckedAt = now;
  p.RecordsComplete = o.RecordsComplete;
  p.IncompleteDays = with_day;
  p.IncompleteMonths = static_cast<int64_t>(o.Incomplete.size()) - with_day;
  // Forfeiture runs exactly when the records are complete. The reason for a suspension is set only
  // in the other case, so the flag and the reason never contradict each other.
  p.ForfeitureRunning = o.RecordsComplete;
  if (!o.RecordsComplete) p.ForfeitureSuspendedReason = "records_incomplete";
  p.NormalMinutes = o.NormalMinutes;
  p.FictitiousMinutesSum = o.FictitiousMinutesSum;
  p.ExcludedMinutes = o.ExcludedMinutes;
  p.AbsenceMinutesCredited = o.AbsenceMinutesCredited;
  p.OpeningBalanceMinutes = o.OpeningBalanceMinutes;
  p.ClosingBalanceMinutes = o.ClosingBalanceMinutes;
  p.CarriedMinutes = o.CarriedMinutes;
  p.ExcessMinutes = o.ExcessMinutes;
  p.OverDebitMinutes = o.OverDebitMinutes;
  p.AverageWeekMinutes = o.AverageWeekMinutes;
  p.AverageAllowedMinutes = o.AverageAllowedMinutes;
  p.AverageBreach = o.AverageBreach;
  p.Findings = findings;
  // A fresh check starts undecided. When an earlier check of the same period carries a decision,
  // checkFlextimePeriod writes that decision over this value afterwards.
  p.Disposition = "open";
  p.CreatedAt = now;
  return p;
}

// Copies a stored check into the parameters of its successor, for changes that touch the decision
// and not the figures. ID, both supersession links, Payload and Digest are left out on purpose:
// they belong to one row, and storeFlextimeCheck sets them anew. A new check column must be copied
// here as well, or it is lost with the next decision.
worktimestore::sql::InsertFlextimePeriodCheckParams flextimeCheckParamsOf(
    const worktimestore::sql::FlextimePeriodCheck& r) {
  worktimestore::sql::InsertFlextimePeriodCheckParams p;
  p.EmployeeID = r.EmployeeID;
  p.AgreementStartsOn = r.AgreementStartsOn;
  p.PeriodStartsOn = r.PeriodStartsOn;
  p.PeriodEndsOn = r.PeriodEndsOn;
  p.PeriodMonths = r.PeriodMonths;
  p.PeriodIndex = r.PeriodIndex;
  p.DaysInPeriod = r.DaysInPeriod;
  p.IsShortPeriod = r.IsShortPeriod;
  p.ShortReason = r.ShortReason;
  p.CreditCapMinutes = r.CreditCapMinutes;
  p.DebitCapMinutes = r.DebitCapMinutes;
  p.FictitiousMinutesMon = r.FictitiousMinutesMon;
  p.FictitiousMinutesTue = r.FictitiousMinutesTue;
  p.FictitiousMinutesWed = r.FictitiousMinutesWed;
  p.FictitiousMinutesThu = r.FictitiousMinutesThu;
  p.FictitiousMinutesFri = r.FictitiousMinutesFri;
  p.FictitiousMinutesSat = r.FictitiousMinutesSat;
  p.FictitiousMinutesSun = r.FictitiousMinutesSun;
  p.FrameStartsMinutes = r.FrameStartsMinutes;
  p.FrameEndsMinutes = r.FrameEndsMinutes;
  p.WholeDayConsumption = r.WholeDayConsumption;
  // The successor keeps who checked the period and when, because a decision is not a new check.
  // Only CreatedAt below is new, and it tells when this row was written.
  p.CheckedByID = r.CheckedByID;
  p.CheckedAt = r.CheckedAt;
  p.RecordsComplete = r.RecordsComplete;
  p.IncompleteDays = r.IncompleteDays;
  p.IncompleteMonths = r.IncompleteMonths;
  p.ForfeitureRunning = r.ForfeitureRunning;
  p.ForfeitureSuspendedReason = r.ForfeitureSuspendedReason;
  p.NormalMinutes = r.NormalMinutes;
  p.FictitiousMinutesSum = r.FictitiousMinutesSum;
  p.ExcludedMinutes = r.ExcludedMinutes;
  p.AbsenceMinutesCredited = r.AbsenceMinutesCredited;
  p.OpeningBalanceMinutes = r.OpeningBalanceMinutes;
  p.ClosingBalanceMinutes = r.ClosingBalanceMinutes;
  p.CarriedMinutes = r.CarriedMinutes;
  p.ExcessMinutes = r.ExcessMinutes;
  p.OverDebitMinutes = r.OverDebitMinutes;
  p.AverageWeekMinutes = r.AverageWeekMinutes;
  p.AverageAllowedMinutes = r.AverageAllowedMinutes;
  p.AverageBreach = r.AverageBreach;
  p.Findings = r.Findings;
  // The decision is copied too, together with its settlement link. disposeFlextimeCheck and
  // withdrawFlextimeDisposition then overwrite it on the copy, leaving the row they started from
  // as it is.
  p.Disposition = r.Disposition;
  p.DispositionMinutes = r.DispositionMinutes;
  p.DispositionByID = r.DispositionByID;
  p.DispositionAt = r.DispositionAt;
  p.DispositionReason = r.DispositionReason;
  p.DispositionSettlementID = r.DispositionSettlementID;
  p.CreatedAt = Now();
  return p;
}

apigen::FlextimePeriodObservation flextimeStoredObservation(
    const std::vector<apigen::FlextimeIncomplete>& incomplete,
    const worktimestore::sql::InsertFlextimePeriodCheckParams& p) {
  // The figures come from the parameters, not from a fresh observation, so the payload agrees with
  // the columns stored beside it. The incomplete entries are passed in separately because the
  // columns hold only their counts.
  return {.AbsenceMinutesCredited = p.AbsenceMinutesCredited,
          .AverageAllowedMinutes = p.AverageAllowedMinutes,
          .AverageBreach = p.AverageBreach,
          .AverageWeekMinutes = p.AverageWeekMinutes,
          .CarriedMinutes = p.CarriedMinutes,
          .ClosingBalanceMinutes = p.ClosingBalanceMinutes,
          .ExcessMinutes = p.ExcessMinutes,
          .ExcludedMinutes = p.ExcludedMinutes,
          .FictitiousMinutesSum = p.FictitiousMinutesSum,
          .Findings = worktimeFindingList(p.Findings),
          .Incomplete = incomplete,
          .NormalMinutes = p.NormalMinutes,
          .OpeningBalanceMinutes = p.OpeningBalanceMinutes,
          .OverDebitMinutes = p.OverDebitMinutes,
          .RecordsComplete = p.RecordsComplete};
}

apigen::FlextimePeriodCheck flextimeCheckPayload(const std::vector<worktimestore::MonthDigest>& months,
                                                 const std::vector<apigen::FlextimeIncomplete>& incomplete,
                                                 const worktimestore::sql::InsertFlextimePeriodCheckParams& p) {
  // Builds the part of a check that is frozen and digested. Names, Digest and SupersededById stay
  // blank here: the digest is computed over these very bytes, and a successor does not exist yet.
  // Status and moved months are placeholders as well. flextimeCheckFrom replaces these values on
  // reading. An open disposition is shown as null, while a decided one keeps its text.
  return {.CheckStatus = std::string(apigen::FlextimePeriodCheckStatusChecked),
          .CheckedAt = frame::instantFrom(p.CheckedAt),
          .CheckedById = p.CheckedByID,
          .CheckedByName = "",
          .DaysInPeriod = p.DaysInPeriod,
          .Digest = "",
          .Disposition = p.Disposition == "open" ? std::nullopt : std::optional<std::string>(p.Disposition),
          .DispositionAt =
              p.DispositionAt ? std::optional<std::string>(frame::instantFrom(*p.DispositionAt)) : std::nullopt,
          .DispositionById = p.DispositionByID,
          .DispositionByName = std::nullopt,
          .DispositionMinutes = p.DispositionMinutes,
          .DispositionReason = p.DispositionReason,
          .DispositionSettlementId = p.DispositionSettlementID,
          .EmployeeId = p.EmployeeID,
          .EmployeeName = "",
          .ForfeitureRunning = p.ForfeitureRunning,
          .ForfeitureSuspendedReason = p.ForfeitureSuspendedReason,
          .Id = p.ID,
          .IncompleteDays = p.IncompleteDays,
          .IncompleteMonths = p.IncompleteMonths,
          .IsShortPeriod = p.IsShortPeriod,
          .Months = flextimeMonthsOf(months),
          .MovedMonths = std::vector<std::string>{},
          .Observation = flextimeStoredObservation(incomplete, p),
          .PeriodEndsOn = FormatDate(p.PeriodEndsOn),
          .PeriodIndex = p.PeriodIndex,
          .PeriodMonths = p.PeriodMonths,
          .PeriodStartsOn = FormatDate(p.PeriodStartsOn),
          .RecordsComplete = p.RecordsComplete,
          .ShortReason = p.ShortReason,
          .SupersededById = std::nullopt,
          .SupersedesId = p.SupersedesID,
          .Terms = {.AgreementStartsOn = FormatDate(p.AgreementStartsOn),
                    .CreditCapMinutes = p.CreditCapMinutes,
                    .DebitCapMinutes = p.DebitCapMinutes,
                    .FictitiousNormalMinutes =
                        std::vector<int64_t>{p.FictitiousMinutesMon, p.FictitiousMinutesTue, p.FictitiousMinutesWed,
                                             p.FictitiousMinutesThu, p.FictitiousMinutesFri, p.FictitiousMinutesSat,
                                             p.FictitiousMinutesSun},
                    .FlextimeAgreementId = std::nullopt,
                    .FrameEndsMinutes = p.FrameEndsMinutes,
                    .FrameStartsMinutes = p.FrameStartsMinutes,
                    .WholeDayConsumption = p.WholeDayConsumption}};
}

// ---------------------------------------------------------------------------
// Checking and storing

Error lockFlextimeEmployee(const Context& ctx, const dbx::Handle& q, const std::string& employee_id) {
  // Callers take this lock before they read the current check, so that the read and the write that
  // depends on it belong together. A missing row means that the employee does not exist and
  // becomes a not-found refusal, while other errors pass through unchanged.
  auto locked = worktimestore::LockFlextimePeriodCheckEmployee(ctx, q.db(), employee_id);
  if (locked.ok()) return {};
  if (Is(locked.error(), ErrNoRows)) return recording::Refuse(recording::Refused::kNotFound, "employee not found");
  return locked.error();
}

Result<apigen::FlextimePeriodCheck> checkFlextimePeriod(const Stores& stores, const Context& ctx,
                                                        const dbx::Handle& q, const std::string& employee_id,
                                                        const std::string& first_day, const std::string& checked_by) {
  // The lock comes first because the current check is read further down and then superseded. Taken
  // later, it would leave room for another check of the same employee between that read and the
  // write.
  if (Error err = lockFlextimeEmployee(ctx, q, employee_id)) return err;
  if (!stores.Worktime) return Error::New("the worktime engine is not running");
  const SysTime today = flextimeToday();
  auto windows = stores.Worktime->PeriodWindows(ctx, q, employee_id, today);
  if (!windows.ok()) return windows.error();
  // The day must be the exact first day of a period. A day in the middle of one finds nothing and
  // is refused, so a caller cannot check part of a period.
  auto [window, found] = fp::WindowStarting(*windows, first_day);
  if (!found) return recording::Refuse(recording::Refused::kNotFound, "no flextime period starts on that day");
  // Both sides are date texts, and comparing them as strings works because year, month and day
  // stand in that order with fixed widths. The last day itself does not count as ended: a period
  // ending on the 31st can be checked from the 1st of the next month.
  if (frame::localDateFrom(today) <= window.EndsOn) {
    return recording::Refuse(recording::Refused::kConflict, "a flextime period cannot be checked before it has ended");
  }
  // Uses the same today as the window lookup above, so that the window and its figures are worked
  // out for one moment even if midnight passes in between.
  auto period = stores.Worktime->ObservePeriod(ctx, q, employee_id, window, today);
  if (!period.ok()) return period.error();

  auto checked = flextimeCheckParams(checked_by, Now(), *period);
  if (!checked.ok()) return checked.error();
  worktimestore::sql::InsertFlextimePeriodCheckParams params = std::move(*checked);
  // Stays empty when the period has no check yet, which storeFlextimeCheck takes to mean that
  // there is nothing to supersede.
  std::string supersede;
  // The window found starts on first_day.
  auto current = worktimestore::GetCurrentFlextimePeriodCheck(
      ctx, q.db(), {.EmployeeID = employee_id, .PeriodStartsOn = params.PeriodStartsOn});
  // A repeated check takes over the decision of the current one, provided it still fits the new
  // excess and debt. If it does not fit, the whole check is refused and nothing is stored; the
  // decision has to be withdrawn before the period can be checked again.
  if (current.ok()) {
    const flextimeDisposition decision = flextimeDispositionOfRow(*current);
    if (Error err = flextimeDispositionFits(period->Observation.ExcessMinutes, period->Observation.OverDebitMinutes,
                                            decision)) {
      return err;
    }
    decision.applyTo(params);
    // The settlement link is carried along with the decision it belongs to. Without this line a
    // repeated check would lose the connection to the settlement.
    params.DispositionSettlementID = current->DispositionSettlementID;
    supersede = current->ID;
  } else if (!Is(current.error(), ErrNoRows)) {
    // Only a missing row may count as a first check. Treating another read error the same way
    // would insert a second current check beside one that could not be read.
    return current.error();
  }
  // The conversion is needed here only for the incomplete entries in their payload form; the
  // figures themselves already sit in params. An absent list becomes an empty one.
  const apigen::FlextimePeriodObservation observed = flextimeObservationOf(period->Observation);
  return storeFlextimeCheck(stores, ctx, q, period->Months, supersede, std::move(params),
                            observed.Incomplete.value_or(std::vector<apigen::FlextimeIncomplete>{}));
}

Result<apigen::FlextimePeriodCheck> storeFlextimeCheck(const Stores& stores, const Context& ctx, const dbx::Handle& q,
                                                       const std::vector<worktimestore::MonthDigest>& months,
                                                       const std::string& supersede,
                                                       worktimestore::sql::InsertFlextimePeriodCheckParams params,
                                                       const std::vector<apigen::FlextimeIncomplete>& incomplete) {
  // The ID is assigned before the payload is built, because the payload contains it, and because
  // the predecessor and the month rows below refer to it.
  params.ID = ids::New();
  params.SupersedesID = nonEmptyText(supersede);
  // A new row is always the current one, so it starts without a successor, whatever the caller
  // passed in.
  params.SupersededByID.reset();
  const apigen::FlextimePeriodCheck payload = flextimeCheckPayload(months, incomplete, params);
  // The digest is taken over exactly the bytes that go into Payload. Encoding a second time, or
  // changing the payload after this step, would leave a digest that does not match the stored
  // text.
  auto bytes = apigen::Encode(apigen::types::FlextimePeriodCheck, &payload);
  if (!bytes.ok()) return bytes.error();
  params.Payload = *bytes;
  params.Digest = fp::Digest(*bytes);

  // The predecessor is closed before its successor is inserted, so the period does not have two
  // current checks in between. These are several writes in a row, and an error returned halfway
  // leaves the earlier ones in place, so the caller must run this in a transaction and roll it
  // back on error.
  if (!supersede.empty()) {
    auto n = worktimestore::SupersedeFlextimePeriodCheck(ctx, q.db(), {.SupersededByID = params.ID, .ID = supersede});
    if (!n.ok()) return n.error();
    // Exactly one row must have been updated. A count of 0 means that the predecessor is no longer
    // there to be superseded, and storing the new row anyway would split the chain into two
    // successors.
    if (*n != 1) {
      return recording::Refuse(recording::Refused::kConflict,
                               "the flextime period check was superseded by somebody else");
    }
  }
  auto inserted = worktimestore::InsertFlextimePeriodCheck(ctx, q.db(), params);
  if (!inserted.ok()) return recording::WriteFailed(inserted.error());
  // Keeps one row for each month the check rests on, with its digest at this moment.
  // flextimeCheckFrom later compares these rows with the present digests to tell whether a month
  // has moved. With an empty month list no rows are written.
  for (const worktimestore::MonthDigest& m : months) {
    if (Error err =
            worktimestore::InsertFlextimePeriodCheckMonth(ctx, q.db(),
                                                          {.ID = ids::New(),
                                                           .FlextimePeriodCheckID = params.ID,
                                                           .Month = std::chrono::floor<std::chrono::days>(m.Month),
                                                           .WorktimeStatementReleaseID = nonEmptyText(m.ReleaseID),
                                                           .Digest = m.Digest,
                                                           .CreatedAt = params.CreatedAt})) {
      return err;
    }
  }
  // The answer is read back from the stored row, which supplies the names the payload leaves
  // blank. The empty name keeps the one from the row, false skips the window lookup, and the
  // missing months make flextimeCheckFrom read the present digests.
  return flextimeCheckOf(stores, ctx, q, params.ID, "", false, std::nullopt);
}

// ---------------------------------------------------------------------------
// Reading a stored check

flextimeStored flextimeStoredOfDetail(const worktimestore::sql::GetFlextimePeriodCheckDetailRow& row) {
  return storedOf(row);
}
flextimeStored flextimeStoredOfList(const worktimestore::sql::ListFlextimePeriodChecksRow& row) {
  return storedOf(row);
}

// Decodes the frozen payload of a check. A payload that cannot be decoded is an error for the
// caller, not an empty check.
Result<apigen::FlextimePeriodCheck> flextimeCheckSnapshot(std::string_view payload) {
  apigen::FlextimePeriodCheck out;
  if (Error err = apigen::Decode(apigen::types::FlextimePeriodCheck, payload, &out)) return err;
  return out;
}

// Returns the months as they were when the check was stored, not as they are now. A missing
// release ID comes back as empty text, the form in which storeFlextimeCheck received it. A check
// without month rows gives an empty list.
Result<std::vector<worktimestore::MonthDigest>> collectedMonths(const Context& ctx, const dbx::Handle& q,
                                                                const std::string& check_id) {
  auto rows = worktimestore::ListFlextimePeriodCheckMonths(ctx, q.db(), check_id);
  if (!rows.ok()) return rows.error();
  std::vector<worktimestore::MonthDigest> out;
  out.reserve(rows->size());
  for (const worktimestore::sql::FlextimePeriodCheckMonth& r : *rows) {
    out.push_back({.Month = SysTime(r.Month), .Digest = r.Digest, .ReleaseID = r.WorktimeStatementReleaseID.value_or("")});
  }
  return out;
}

// A check is orphaned when no present period of the employee has both its first and its last day.
// If a stored period ran from January to March and the terms now give January to June, the first
// day still matches but the last does not, so the check counts as orphaned.
Result<bool> flextimeCheckOrphaned(const Stores& stores, const Context& ctx, const dbx::Handle& q,
                                   const flextimeStored& stored) {
  if (!stores.Worktime) return Error::New("the worktime engine is not running");
  auto windows = stores.Worktime->PeriodWindows(ctx, q, stored.EmployeeID, flextimeToday());
  if (!windows.ok()) return windows.error();
  // Formatted once before the loop, since the windows carry their days as text and are compared as
  // text.
  const std::string first = FormatDate(stored.PeriodStartsOn), last = FormatDate(stored.PeriodEndsOn);
  for (const fp::Window& w : *windows) {
    if (w.StartsOn == first && w.EndsOn == last) return false;
  }
  return true;
}

Result<apigen::FlextimePeriodCheck> flextimeCheckFrom(const Stores& stores, const Context& ctx,
                                                      const dbx::Handle& q, const flextimeMonths& months,
                                                      std::optional<bool> orphaned, const flextimeStored& stored) {
  // The frozen payload is the base of the answer; the lines below lay over it what was unknown
  // when it was written or has changed since. The stored payload itself is never altered, so it
  // keeps matching its digest.
  auto snapshot = flextimeCheckSnapshot(stored.Payload);
  if (!snapshot.ok()) return snapshot.error();
  apigen::FlextimePeriodCheck out = std::move(*snapshot);
  out.Id = stored.ID;
  out.EmployeeName = stored.EmployeeName;
  out.CheckedByName = stored.CheckedByName;
  // A check without a decision has no name here, and the null from the payload then stays instead
  // of becoming empty text.
  if (!stored.DispositionByName.empty()) out.DispositionByName = stored.DispositionByName;
  out.Digest = stored.Digest;
  out.SupersedesId = stored.SupersedesID;
  // The successor link lives only in the row, because it is set after the payload was frozen.
  out.SupersededById = stored.SupersededByID;

  // Two month lists meet here: kept holds the digests the check was stored with, current those the
  // records give now. The status depends on the difference between them.
  auto kept = collectedMonths(ctx, q, stored.ID);
  if (!kept.ok()) return kept.error();
  std::vector<worktimestore::MonthDigest> current;
  // A caller that already has the present digests can pass them in and saves a read. Without them
  // they are read for the span of the stored period, which needs the worktime engine.
  if (months) {
    current = *months;
  } else {
    if (!stores.Worktime) return Error::New("the worktime engine is not running");
    auto read = stores.Worktime->MonthDigests(ctx, q, stored.EmployeeID, SysTime(stored.PeriodStartsOn),
                                         SysTime(stored.PeriodEndsOn));
    if (!read.ok()) return read.error();
    current = std::move(*read);
  }
  // An unset value means unknown and leads to a window lookup; a caller that knows the answer
  // passes true or false. The list operation does so to avoid one lookup for each row.
  if (!orphaned) {
    auto live = flextimeCheckOrphaned(stores, ctx, q, stored);
    if (!live.ok()) return live.error();
    orphaned = *live;
  }
  auto [status, moved] = worktimestore::Service::CheckStatus(*kept, current, *orphaned);
  // The set must be filled before moved is handed over to the answer a few lines down.
  // flextimeMonthsOf receives it so that the months can be matched against it.
  const std::set<std::string> moved_set(moved.begin(), moved.end());
  out.CheckStatus = status;
  out.Months = flextimeMonthsOf(*kept, &moved_set);
  out.MovedMonths = std::move(moved);
  return out;
}

// Reads one check by its ID and completes it through flextimeCheckFrom. A non-empty employee_name
// replaces the name from the row, and empty text keeps it. An unknown ID is a not-found refusal.
Result<apigen::FlextimePeriodCheck> flextimeCheckOf(const Stores& stores, const Context& ctx,
                                                    const dbx::Handle& q, const std::string& id,
                                                    const std::string& employee_name, std::optional<bool> orphaned,
                                                    const flextimeMonths& months) {
  auto row = worktimestore::GetFlextimePeriodCheckDetail(ctx, q.db(), id);
  if (!row.ok()) {
    if (Is(row.error(), ErrNoRows)) {
      return recording::Refuse(recording::Refused::kNotFound, std::string(kFlextimeCheckNotFound));
    }
    return row.error();
  }
  flextimeStored stored = flextimeStoredOfDetail(*row);
  if (!employee_name.empty()) stored.EmployeeName = employee_name;
  return flextimeCheckFrom(stores, ctx, q, months, orphaned, stored);
}

// ---------------------------------------------------------------------------
// Operations

apigen::Reply ClosingAPI::ListFlextimePeriodChecks(const Context& ctx,
                                                   apigen::ListFlextimePeriodChecksRequestObject& request) {
  const apigen::ListFlextimePeriodChecksParams& params = request.Params;
  // The input is validated before the scope is worked out, so a malformed ID or range is answered
  // as such and no query runs.
  if (problem::Refusal p = frame::validateOptionalUUID(params.EmployeeId, "employeeId"))
    return frame::answer(std::move(*p));
  if (problem::Refusal r = validateFlextimeRange(params.From, params.To)) return frame::answer(std::move(*r));
  problem::OrProblem<flextimeReadScope> scope = flextimeScope(ctx, params.EmployeeId);
  if (!scope.ok()) return frame::answer(scope.problem());
  if (!stores_.Worktime) return frame::answer(problem::Internal(Error::New("the worktime engine is not running")));
  const int64_t include = params.IncludeSuperseded.value_or(false) ? 1 : 0;
  const frame::listWindow page = frame::windowOf(params.Limit, params.Offset);
  const SysTime today = flextimeToday();
  // The filter comes from the scope and not straight from the request. A restricted scope names
  // one employee; otherwise null leaves the query without an employee filter.
  const std::optional<std::string> employee =
      scope->Restricted ? std::optional<std::string>(scope->EmployeeID) : std::nullopt;
  auto from = frame::nullLocalDate(params.From, "from");
  if (!from.ok()) return frame::answer(problem::FromError(from.error()));
  auto to = frame::nullLocalDate(params.To, "to");
  if (!to.ok()) return frame::answer(problem::FromError(to.error()));
  worktimestore::sql::ListFlextimePeriodChecksParams list{.Limit = static_cast<int32_t>(page.Limit),
                                                          .Offset = static_cast<int32_t>(page.Offset),
                                                          .EmployeeID = employee,
                                                          .FromDay = *from,
                                                          .ToDay = *to,
                                                          .IncludeSuperseded = include};
  // Holds the keys of the periods that exist today. It is filled either before the query, when
  // only orphaned checks are wanted, or after it for the employees on the page.
  std::optional<std::set<std::string>> live;
  // The orphaned filter has to work inside the query. Dropping rows after reading would leave
  // short pages and a wrong total, so the present periods of the employees matching the other
  // filters are collected first and handed to both queries.
  if (params.Orphaned.value_or(false)) {
    auto employees = worktimestore::GetFlextimePeriodCheckedEmployees(
        ctx, srv_.Q.db(),
        {.EmployeeID = employee, .FromDay = list.FromDay, .ToDay = list.ToDay, .IncludeSuperseded = include});
    if (!employees.ok()) return frame::answer(problem::Internal(employees.error()));
    auto keys = stores_.Worktime->LiveWindowKeys(ctx, srv_.Q, *employees, today);
    if (!keys.ok()) return frame::answer(problem::Internal(keys.error()));
    live = std::move(*keys);
    list.OrphanedOnly = 1;
    list.LiveWindows.assign(live->begin(), live->end());
  }
  // The count takes the same filters as the list but neither limit nor offset, so Total covers the
  // whole result and not just the page. A filter added to one query belongs in the other as well.
  auto total = worktimestore::CountFlextimePeriodChecks(ctx, srv_.Q.db(),
                                                        {.EmployeeID = list.EmployeeID,
                                                         .FromDay = list.FromDay,
                                                         .ToDay = list.ToDay,
                                                         .IncludeSuperseded = list.IncludeSuperseded,
                                                         .OrphanedOnly = list.OrphanedOnly,
                                                         .LiveWindows = list.LiveWindows});
  if (!total.ok()) return frame::answer(problem::Internal(total.error()));
  auto rows = worktimestore::ListFlextimePeriodChecks(ctx, srv_.Q.db(), list);
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));
  // Without the orphaned filter the keys are needed only for employees on this page. Each one is
  // listed once, however many rows it has: ten rows of two employees lead to a lookup for two.
  if (!live) {
    std::vector<std::string> employees;
    for (const worktimestore::sql::ListFlextimePeriodChecksRow& row : *rows) {
      if (std::find(employees.begin(), employees.end(), row.EmployeeID) == employees.end()) {
        employees.push_back(row.EmployeeID);
      }
    }
    auto keys = stores_.Worktime->LiveWindowKeys(ctx, srv_.Q, employees, today);
    if (!keys.ok()) return frame::answer(problem::Internal(keys.error()));
    live = std::move(*keys);
  }

  apigen::FlextimePeriodCheckList out{.Limit = page.Limit, .Offset = page.Offset, .Total = *total};
  // The list is created even when there are no rows, so the answer carries an empty list and not
  // an absent one.
  out.Items.emplace();
  for (const worktimestore::sql::ListFlextimePeriodChecksRow& row : *rows) {
    // The key joins employee, first day and last day, so a check counts as live only if all three
    // match a present period. This is the same rule as in flextimeCheckOrphaned, applied to a
    // prepared set.
    const bool orphaned = !live->contains(
        worktimestore::WindowKey(row.EmployeeID, FormatDate(row.PeriodStartsOn), FormatDate(row.PeriodEndsOn)));
    Result<apigen::FlextimePeriodCheck> check =
        flextimeCheckFrom(stores_, ctx, srv_.Q, std::nullopt, orphaned, flextimeStoredOfList(row));
    // One check that cannot be completed fails the whole answer, since leaving it out would make
    // the items disagree with the total.
    if (!check.ok()) return frame::answer(problem::FromTagged(check.error()));
    out.Items->push_back(*check);
  }
  return frame::reply<apigen::ListFlextimePeriodChecks200JSONResponse>(std::move(out));
}

apigen::Reply ClosingAPI::GetFlextimePeriodCheck(const Context& ctx,
                                                 apigen::GetFlextimePeriodCheckRequestObject& request) {
  // The row is read before the permission is judged, because it tells which employee the check
  // belongs to. An unknown ID is therefore answered as not found before the question of access
  // comes up.
  auto found = frame::liveRow(
      ctx,
      [this](const Context& c, const std::string& id) {
        return worktimestore::GetFlextimePeriodCheckDetail(c, *srv_.DB, id);
      },
      request.Id, kFlextimeCheckNotFound);
  if (!found.ok()) return frame::answer(std::move(found).problem());
  const std::string own = frame::currentEmployeeID(ctx);
  // Someone without the general read right may see only their own checks. The test for an empty
  // own ID refuses a user without an employee record explicitly, instead of relying on the
  // comparison.
  if (!frame::can(ctx, "worktime", "read") && (own.empty() || own != found.value().EmployeeID)) {
    return frame::answer(problem::Forbidden("employees may only read their own flextime period checks"));
  }
  // Neither months nor orphaned is passed, so both are worked out from the present records and the
  // status is that of the moment of reading.
  Result<apigen::FlextimePeriodCheck> check =
      flextimeCheckFrom(stores_, ctx, srv_.Q, std::nullopt, std::nullopt, flextimeStoredOfDetail(found.value()));
  if (!check.ok()) return frame::answer(problem::FromTagged(check.error()));
  return frame::reply<apigen::GetFlextimePeriodCheck200JSONResponse>(*check);
}

}  // namespace daze::reckoning

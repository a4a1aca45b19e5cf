// Monthly work-time statements: who may read one, a stored statement read
// with its child rows into the statement model, the finding codes, and the
// operations that list statements, read one and set a month's note.
#include "domains/reckoning/worktime.h"

#include <fmt/format.h>

#include <map>

#include "base/ids/ids.h"
#include "domains/reckoning/closing.h"
#include "domains/reckoning/worktimelaw/finding.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::reckoning {

namespace {

namespace ws = worktimestatement;

std::optional<ws::Fraction> storedFraction(const std::optional<int64_t>& num, const std::optional<int64_t>& den) {
  if (!num || !den) return std::nullopt;
  return ws::Fraction{.Num = *num, .Den = *den};
}

// A stored clock time as "HH:MM"; a shorter text stays whole.
std::string clockOf(const std::string& stored) { return stored.substr(0, 5); }

std::vector<apigen::WorkTimeViolation> violationsOf(const std::vector<worktimelaw::Finding>& findings) {
  std::vector<apigen::WorkTimeViolation> out;
  out.reserve(findings.size());
  for (const worktimelaw::Finding& f : findings) {
    out.push_back({.Kind = f.Kind, .LimitMinutes = f.Limit, .Minutes = f.Minutes});
  }
  return out;
}

std::vector<std::string> splitCodes(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Stored finding codes: none for blank text.
std::vector<std::string> storedCodes(std::string_view text) {
  if (TrimSpace(text).empty()) return {};
  return splitCodes(text);
}

ws::Day storedDay(const worktimestore::sql::WorktimeStatementDay& d, std::vector<ws::Span> spans) {
  return {.Day = FormatDate(d.Day),
          .Kind = d.Kind,
          .TargetMinutes = d.TargetMinutes,
          .RecordedMinutes = d.RecordedMinutes,
          .AbsenceMinutes = d.AbsenceMinutes,
          .ExcludedMinutes = d.ExcludedMinutes,
          .Spans = std::move(spans),
          .BreakMinutes = d.BreakMinutes,
          .IsHoliday = d.IsHoliday,
          .Note = d.Note.value_or(""),
          .Violations = storedCodes(d.AzgViolations)};
}

ws::ContractSnapshot storedContract(const worktimestore::sql::WorktimeStatementContract& c) {
  std::optional<ws::SupplementSnapshot> supplement;
  if (c.SupplementStatedInContract || c.SupplementStatedOnEveryPayslip) {
    supplement = ws::SupplementSnapshot{.StatedInContract = c.SupplementStatedInContract.value_or(false),
                                        .StatedOnEveryPayslip = c.SupplementStatedOnEveryPayslip.value_or(false)};
  }
  return {.StartsOn = FormatDate(c.StartsOn),
          .EndsOn = FormatDate(c.EndsOn),
          .WeekdayMinutes = {c.MinutesMon, c.MinutesTue, c.MinutesWed, c.MinutesThu, c.MinutesFri, c.MinutesSat,
                             c.MinutesSun},
          .ReferenceMinutesPerWeek = c.ReferenceMinutesPerWeek,
          .WorkloadPercent = c.WorkloadPercent,
          .AgreedWeeks = storedFraction(c.AgreedWeeksNum, c.AgreedWeeksDen),
          .HoursDeductionAgreed = c.HoursDeductionAgreed,
          .WeeklyWageCents = c.WeeklyWageCents,
          .Supplement = supplement,
          .Reduction = c.Reduction,
          .EmploymentPeriodID = c.EmploymentPeriodID.value_or("")};
}

ws::Agreement storedAgreement(const worktimestore::sql::WorktimeStatementAgreement& a) {
  return {.StartsOn = FormatDate(a.StartsOn),
          .EndsOn = FormatDate(a.EndsOn),
          .PeriodMonths = a.PeriodMonths,
          .CreditCapMinutes = a.CreditCapMinutes,
          .DebitCapMinutes = a.DebitCapMinutes,
          .FictitiousMinutes = {a.FictitiousMinutesMon, a.FictitiousMinutesTue, a.FictitiousMinutesWed,
                                      a.FictitiousMinutesThu, a.FictitiousMinutesFri, a.FictitiousMinutesSat,
                                      a.FictitiousMinutesSun},
          .FrameStartsMinutes = a.FrameStartsMinutes,
          .FrameEndsMinutes = a.FrameEndsMinutes,
          .WholeDayConsumption = a.WholeDayConsumption,
          .FlextimeAgreementID = a.FlextimeAgreementID.value_or("")};
}

// The flextime record of a statement row; present only when both period
// dates are stored.
std::optional<ws::Flextime> storedFlextime(const worktimestore::sql::GetWorktimeStatementDetailRow& row) {
  if (!row.FlextimePeriodStartsOn || !row.FlextimePeriodEndsOn) return std::nullopt;
  return ws::Flextime{.PeriodStartsOn = FormatDate(*row.FlextimePeriodStartsOn),
                      .PeriodEndsOn = FormatDate(*row.FlextimePeriodEndsOn),
                      .PeriodMonths = row.FlextimePeriodMonths.value_or(0),
                      .CreditCapMinutes = row.FlextimeCreditCapMinutes.value_or(0),
                      .DebitCapMinutes = row.FlextimeDebitCapMinutes.value_or(0),
                      .SettledOn = row.FlextimeSettledOn ? FormatDate(*row.FlextimeSettledOn) : std::string(),
                      .ClosingBalanceMinutes = row.FlextimeClosingBalanceMinutes,
                      .CarriedMinutes = row.FlextimeCarriedMinutes,
                      .ExcessMinutes = row.FlextimeExcessMinutes,
                      .OverDebitMinutes = row.FlextimeOverDebitMinutes,
                      .MonthExcludedMinutes = row.FlextimeMonthExcludedMinutes,
                      .MonthFindings = storedCodes(row.FlextimeMonthFindings)};
}

}  // namespace

std::string canonicalID(const std::string& id) {
  auto u = ids::ParseUuid(id);
  return u.ok() ? u->String() : id;
}

// ---------------------------------------------------------------------------
// Finding codes

std::vector<apigen::WorkTimeViolation> worktimeFindingList(std::string_view text) {
  if (TrimSpace(text).empty()) return {};
  return violationsOf(worktimelaw::ParseFindings(splitCodes(text)));
}

std::optional<std::vector<apigen::WorkTimeViolation>> worktimeDayViolations(std::string_view text) {
  if (TrimSpace(text).empty()) return std::nullopt;
  return worktimeFindingList(text);
}

std::optional<std::vector<apigen::WorkTimeViolation>> worktimeEncodedViolations(
    const std::optional<std::vector<std::string>>& codes) {
  if (!codes) return std::nullopt;
  return violationsOf(worktimelaw::ParseFindings(*codes));
}

std::vector<std::string> worktimeViolationCodes(const std::optional<std::vector<apigen::WorkTimeViolation>>& findings) {
  std::vector<std::string> out;
  if (!findings) return out;
  out.reserve(findings->size());
  for (const apigen::WorkTimeViolation& v : *findings) out.push_back(fmt::format("{}:{}:{}", v.Kind, v.Minutes, v.LimitMinutes));
  return out;
}

std::array<int64_t, 7> worktimeWeek(const std::optional<std::vector<int64_t>>& minutes) {
  std::array<int64_t, 7> out{};
  if (!minutes) return out;
  for (size_t i = 0; i < out.size() && i < minutes->size(); ++i) out[i] = (*minutes)[i];
  return out;
}

// ---------------------------------------------------------------------------
// Records

worktimestatement::Snapshot worktimeModel(
    const std::vector<worktimestore::sql::WorktimeStatementDay>& days,
    const std::vector<worktimestore::sql::WorktimeStatementDaySpan>& spans,
    const std::vector<worktimestore::sql::WorktimeStatementAbsence>& absences,
    const worktimestore::sql::GetWorktimeStatementDetailRow& detail,
    const std::vector<worktimestore::sql::WorktimeStatementContract>& contracts,
    const std::vector<worktimestore::sql::WorktimeStatementAgreement>& agreements) {
  std::map<std::string, std::vector<ws::Span>> by_day;
  for (const worktimestore::sql::WorktimeStatementDaySpan& s : spans) {
    by_day[FormatDate(s.Day)].push_back({.StartTime = clockOf(s.StartTime), .EndTime = clockOf(s.EndTime)});
  }

  ws::Snapshot m;
  m.Days.reserve(days.size());
  for (const worktimestore::sql::WorktimeStatementDay& d : days) {
    auto it = by_day.find(FormatDate(d.Day));
    m.Days.push_back(storedDay(d, it == by_day.end() ? std::vector<ws::Span>{} : it->second));
  }
  for (const worktimestore::sql::WorktimeStatementAbsence& a : absences) {
    m.Absences.push_back(
        {.Kind = a.Kind, .Treatment = a.Treatment, .Minutes = a.Minutes, .Days = {.Num = a.DaysNum, .Den = a.DaysDen}});
    m.AbsenceMinutes += a.Minutes;
  }
  for (const worktimestore::sql::WorktimeStatementContract& c : contracts) m.Contracts.push_back(storedContract(c));
  for (const worktimestore::sql::WorktimeStatementAgreement& a : agreements) m.Agreements.push_back(storedAgreement(a));

  m.Month = FormatDate(detail.Month);
  m.StartsOn = FormatDate(detail.StartsOn);
  m.EndsOn = FormatDate(detail.EndsOn);
  m.Note = detail.Note.value_or("");
  m.Error = detail.Error.value_or("");
  m.HolidaysKnown = detail.HolidaysKnown;
  m.HasGap = detail.HasGap;
  m.AzgViolationDays = detail.AzgViolationDays;
  m.TargetMinutes = detail.TargetMinutes;
  m.RecordedMinutes = detail.RecordedMinutes;
  m.DifferenceMinutes = detail.DifferenceMinutes;
  m.VacationTakenMinutes = detail.VacationTakenMinutes;
  m.VacationBalance = {.Weeks = storedFraction(detail.VacationBalanceWeeksNum, detail.VacationBalanceWeeksDen),
                       .Days = storedFraction(detail.VacationBalanceDaysNum, detail.VacationBalanceDaysDen),
                       .Minutes = storedFraction(detail.VacationBalanceMinutesNum, detail.VacationBalanceMinutesDen)};
  m.Overtime = {.OpeningMinutes = detail.OvertimeOpeningMinutes,
                .EarnedMinutes = detail.OvertimeEarnedMinutes,
                .PayoutMinutes = detail.OvertimePayoutMinutes,
                .LieuMinutes = detail.OvertimeLieuMinutes,
                .ClosingMinutes = detail.OvertimeClosingMinutes,
                .Source = detail.OvertimeSource,
                .SettlementID = detail.SettlementID.value_or(""),
                .CorrectionMinutes = detail.OvertimeCorrectionMinutes,
                .CorrectionNote = detail.OvertimeCorrectionNote.value_or(""),
                .ForfeitedMinutes = detail.OvertimeForfeitedMinutes};
  m.Flextime = storedFlextime(detail);
  return m;
}

apigen::WorktimeStatement worktimeStatement(
    const std::vector<worktimestore::sql::WorktimeStatementDay>& days,
    const std::vector<worktimestore::sql::WorktimeStatementDaySpan>& spans,
    const std::vector<worktimestore::sql::WorktimeStatementAbsence>& absences,
    const worktimestore::sql::GetWorktimeStatementDetailRow& detail,
    const std::vector<worktimestore::sql::WorktimeStatementContract>& contracts,
    const std::vector<worktimestore::sql::WorktimeStatementAgreement>& agreements) {
  apigen::WorktimeStatement st =
      worktimeAnswerOf(worktimeModel(days, spans, absences, detail, contracts, agreements));
  st.Id = detail.ID;
  st.EmployeeId = detail.EmployeeID;
  st.EmployeeName = detail.EmployeeName;
  st.ComputedAt = frame::instantFrom(detail.ComputedAt);
  st.ReleaseStatus = std::string(apigen::WorktimeReleaseStatusUnreleased);
  return st;
}

apigen::WorktimeStatementSummary worktimeSummary(const worktimestore::sql::ListWorktimeStatementsRow& row) {
  return {.AbsenceMinutes = row.AbsenceMinutes,
          .DifferenceMinutes = row.DifferenceMinutes,
          .EmployeeId = row.EmployeeID,
          .EmployeeName = row.EmployeeName,
          .Error = row.Error,
          .HasGap = row.HasGap,
          .HasNote = row.HasNote,
          .HolidaysKnown = row.HolidaysKnown,
          .Id = row.ID,
          .Month = FormatDate(row.Month),
          .OvertimeClosingMinutes = row.OvertimeClosingMinutes,
          .OvertimeSource = row.OvertimeSource,
          .RecordedMinutes = row.RecordedMinutes,
          .ReleaseStatus = row.ReleaseStatus,
          .TargetMinutes = row.TargetMinutes};
}

// ---------------------------------------------------------------------------
// Reading a statement

problem::Refusal requireWorktimeStatementView(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  if (!frame::isUUID(id)) return problem::NotFound(std::string(kWorktimeStatementNotFound));
  auto can_view = worktimestore::CanViewWorktimeStatement(ctx, q.db(),
                                                          {.ViewerSeesAll = frame::can(ctx, "worktime", "read") ? 1 : 0,
                                                           .ViewerEmployeeID = frame::currentEmployeeID(ctx),
                                                           .ID = canonicalID(id)});
  if (!can_view.ok()) {
    if (auto p = problem::NoRows(can_view.error(), std::string(kWorktimeStatementNotFound))) return *p;
    return problem::Internal(can_view.error());
  }
  if (!*can_view) return problem::Forbidden("employees may only read their own worktime statements");
  return {};
}

Result<worktimeStatementRecord> worktimeStatementParts(const Context& ctx, const dbx::Handle& q,
                                                       const std::string& id) {
  if (!frame::isUUID(id)) return recording::Refuse(recording::Refused::kNotFound, kWorktimeStatementNotFound);
  auto found = worktimestore::GetWorktimeStatementDetail(ctx, q.db(), id);
  if (!found.ok()) {
    if (Is(found.error(), ErrNoRows)) {
      return recording::Refuse(recording::Refused::kNotFound, kWorktimeStatementNotFound);
    }
    return found.error();
  }
  worktimestore::sql::GetWorktimeStatementDetailRow detail = std::move(*found);
  auto days = worktimestore::ListWorktimeStatementDays(ctx, q.db(), detail.ID);
  if (!days.ok()) return days.error();
  auto spans = worktimestore::ListWorktimeStatementDaySpans(ctx, q.db(), detail.ID);
  if (!spans.ok()) return spans.error();
  auto absences = worktimestore::ListWorktimeStatementAbsences(ctx, q.db(), detail.ID);
  if (!absences.ok()) return absences.error();
  auto contracts = worktimestore::ListWorktimeStatementContracts(ctx, q.db(), detail.ID);
  if (!contracts.ok()) return contracts.error();
  auto agreements = worktimestore::ListWorktimeStatementAgreements(ctx, q.db(), detail.ID);
  if (!agreements.ok()) return agreements.error();
  apigen::WorktimeStatement st = worktimeStatement(*days, *spans, *absences, detail, *contracts, *agreements);
  return worktimeStatementRecord{std::move(st), std::move(detail)};
}

problem::OrProblem<apigen::WorktimeStatement> worktimeStatementByID(const Context& ctx, const dbx::Handle& q,
                                                                    const std::string& id) {
  Result<worktimeStatementRecord> rec = worktimeStatementParts(ctx, q, id);
  if (!rec.ok()) return problem::FromTagged(rec.error());
  return attachWorktimeRelease(ctx, q, rec->Statement, rec->Detail);
}

// ---------------------------------------------------------------------------
// Operations

apigen::Reply ClosingAPI::ListWorktimeStatements(const Context& ctx,
                                                 apigen::ListWorktimeStatementsRequestObject& request) {
  const apigen::ListWorktimeStatementsParams& params = request.Params;
  if (problem::Refusal p = frame::validateOptionalUUID(params.EmployeeId, "employeeId"))
    return frame::answer(std::move(*p));
  for (const auto& [value, name] : {std::pair{&params.Month, "month"}, std::pair{&params.From, "from"},
                                    std::pair{&params.To, "to"}}) {
    if (problem::Refusal p = frame::validateOptionalLocalDate(*value, name)) return frame::answer(std::move(*p));
  }
  const frame::listWindow w = frame::windowOf(params.Limit, params.Offset);
  const int64_t sees_all = frame::can(ctx, "worktime", "read") ? 1 : 0;
  const std::string viewer = frame::currentEmployeeID(ctx);
  const std::optional<std::string> employee =
      params.EmployeeId ? std::optional<std::string>(canonicalID(*params.EmployeeId)) : std::nullopt;
  auto month = frame::nullLocalDate(params.Month, "month");
  if (!month.ok()) return frame::answer(problem::FromError(month.error()));
  auto from = frame::nullLocalDate(params.From, "from");
  if (!from.ok()) return frame::answer(problem::FromError(from.error()));
  auto to = frame::nullLocalDate(params.To, "to");
  if (!to.ok()) return frame::answer(problem::FromError(to.error()));

  // The count first, then the page, one after the other.
  auto total = worktimestore::CountWorktimeStatements(ctx, srv_.Q.db(),
                                                      {.ViewerSeesAll = sees_all,
                                                       .ViewerEmployeeID = viewer,
                                                       .EmployeeID = employee,
                                                       .Month = *month,
                                                       .FromMonth = *from,
                                                       .ToMonth = *to});
  if (!total.ok()) return frame::answer(problem::Internal(total.error()));
  auto rows = worktimestore::ListStatements(ctx, srv_.Q.db(), {.Limit = static_cast<int32_t>(w.Limit),
                                                          .Offset = static_cast<int32_t>(w.Offset),
                                                          .ViewerSeesAll = sees_all,
                                                          .ViewerEmployeeID = viewer,
                                                          .EmployeeID = employee,
                                                          .Month = *month,
                                                          .FromMonth = *from,
                                                          .ToMonth = *to});
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));

  apigen::WorktimeStatementList out{.Limit = w.Limit, .Offset = w.Offset, .Total = *total};
  out.Items.emplace();
  out.Items->reserve(rows->size());
  for (const worktimestore::sql::ListWorktimeStatementsRow& row : *rows) out.Items->push_back(worktimeSummary(row));
  return frame::reply<apigen::ListWorktimeStatements200JSONResponse>(std::move(out));
}

apigen::Reply ClosingAPI::GetWorktimeStatement(const Context& ctx, apigen::GetWorktimeStatementRequestObject& request) {
  if (problem::Refusal r = requireWorktimeStatementView(ctx, srv_.Q, request.Id))
    return frame::answer(std::move(*r));
  // The statement, its days, spans, absences and release from one snapshot.
  const std::string id = canonicalID(request.Id);
  problem::OrProblem<apigen::WorktimeStatement> st = frame::withTxValue<apigen::WorktimeStatement>(
      srv_, ctx, [&](const dbx::Handle& q) { return worktimeStatementByID(ctx, q, id); }, dbx::Snapshot({}));
  if (!st.ok()) return frame::answer(st.problem());
  return frame::reply<apigen::GetWorktimeStatement200JSONResponse>(*st);
}

apigen::Reply ClosingAPI::SetWorktimeStatementNote(const Context& ctx,
                                                   apigen::SetWorktimeStatementNoteRequestObject& request) {
  auto found = frame::liveRow(
      ctx,
      [this](const Context& c, const std::string& id) {
        return worktimestore::GetWorktimeStatementDetail(c, srv_.Q.db(), id);
      },
      request.Id, kWorktimeStatementNotFound);
  if (!found.ok()) return frame::answer(std::move(found).problem());
  const worktimestore::sql::GetWorktimeStatementDetailRow& detail = found.value();
  const std::string note(TrimSpace(request.Body.Note));
  if (!stores_.Worktime) return frame::answer(problem::Internal(Error::New("the worktime engine is not running")));

  problem::OrProblem<apigen::WorktimeStatement> out =
      frame::withTxValue<apigen::WorktimeStatement>(srv_, ctx, [&](const dbx::Handle& q) {
        const SysTime now = Now();
        if (!note.empty()) {
          auto stored = worktimestore::UpsertWorktimeNote(ctx, q.db(),
                                                          {.ID = ids::New(),
                                                           .EmployeeID = detail.EmployeeID,
                                                           .Month = detail.Month,
                                                           .Note = note,
                                                           .CreatedAt = now,
                                                           .UpdatedAt = now,
                                                           .UpdatedByID = frame::nullCurrentEmployee(ctx)});
          if (!stored.ok()) return frame::refused<apigen::WorktimeStatement>(problem::Internal(stored.error()));
        } else if (Error err = worktimestore::DeleteWorktimeNote(
                       ctx, q.db(), {.EmployeeID = detail.EmployeeID, .Month = detail.Month})) {
          return frame::refused<apigen::WorktimeStatement>(problem::Internal(err));
        }
        if (Error err = stores_.Worktime->Recompute(ctx, q, detail.EmployeeID, {SysTime(detail.Month)})) {
          return frame::refused<apigen::WorktimeStatement>(problem::Internal(err));
        }
        auto current = worktimestore::GetWorktimeStatementByEmployeeMonth(
            ctx, q.db(), {.EmployeeID = detail.EmployeeID, .Month = detail.Month});
        if (!current.ok()) {
          if (auto np = problem::NoRows(current.error(), std::string(kWorktimeStatementNotFound))) {
            return frame::refused<apigen::WorktimeStatement>(*np);
          }
          return frame::refused<apigen::WorktimeStatement>(problem::Internal(current.error()));
        }
        problem::OrProblem<apigen::WorktimeStatement> st = worktimeStatementByID(ctx, q, current->ID);
        if (!st.ok()) return frame::refused<apigen::WorktimeStatement>(st.problem());
        return problem::OrProblem<apigen::WorktimeStatement>(*st);
      });
  if (!out.ok()) return frame::answer(std::move(out).problem());
  return frame::reply<apigen::SetWorktimeStatementNote200JSONResponse>(std::move(out).value());
}

}  // namespace daze::reckoning

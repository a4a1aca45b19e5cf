// The statement snapshot: the one model of a month's statement (the API
// answer, the release and the printout are mapped from it; the computed
// month, month.h, converts into it with SnapshotOf), its frozen JSON
// form, its digest (the SHA-256 of bytes fixed to the last byte, on which
// releases and flextime period checks rest) and the field-by-field
// comparison of two snapshots of one month.
//
// The JSON members stand in the order Encode writes them (month, startsOn,
// endsOn, note, error, holidaysKnown, hasGap, azgViolationDays, the totals,
// absenceMinutes, vacationTakenMinutes, vacationBalance, overtime, flextime,
// absences, contracts, agreements, days; each record's members in the order
// declared); every member is written, absent values as null, empty lists
// as []. Members marked "not digested" name the stored rows or restate a
// digested figure; they are neither written nor compared. Our snapshots
// never hold a null list, so normalising is sorting absences by kind and
// days by date. An empty text stands for none. Its days (with their
// spans), overtime, flextime block and agreements are the records of
// month.h that the computed month holds as well; the records here are the
// stored forms of what the computation keeps exact (leave amounts, absence
// days, contract terms).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domains/reckoning/worktimestatement/month.h"

namespace daze::worktimestatement {

// An exact ratio in lowest terms with a positive denominator; zero is 0/1.
struct Fraction {
  int64_t Num = 0;
  int64_t Den = 1;
  bool operator==(const Fraction&) const = default;
};

struct BalanceSnapshot {
  std::optional<Fraction> Weeks;
  std::optional<Fraction> Days;
  std::optional<Fraction> Minutes;
  bool operator==(const BalanceSnapshot&) const = default;
};

struct AbsenceSnapshot {
  std::string Kind;
  std::string Treatment;
  int64_t Minutes = 0;
  Fraction Days;
  bool operator==(const AbsenceSnapshot&) const = default;
};

struct SupplementSnapshot {
  bool StatedInContract = false;
  bool StatedOnEveryPayslip = false;
  bool operator==(const SupplementSnapshot&) const = default;
};

struct ContractSnapshot {
  std::string StartsOn;
  std::string EndsOn;
  std::array<int64_t, 7> WeekdayMinutes{};
  int64_t ReferenceMinutesPerWeek = 0;
  int64_t WorkloadPercent = 0;
  std::optional<Fraction> AgreedWeeks;
  bool HoursDeductionAgreed = false;
  std::optional<int64_t> WeeklyWageCents;
  std::optional<SupplementSnapshot> Supplement;
  std::string Reduction;
  std::string EmploymentPeriodID;  // not digested
  bool operator==(const ContractSnapshot&) const = default;
};

// The month's figures (month.h) with the stored forms of the rest; the
// JSON writes the members in its own order (Encode).
struct Snapshot : MonthFigures {
  std::string Error;  // why the month could not be computed
  int64_t AbsenceMinutes = 0;  // the sum of the absences' minutes
  BalanceSnapshot VacationBalance;
  std::vector<AbsenceSnapshot> Absences;
  std::vector<ContractSnapshot> Contracts;
  std::vector<Agreement> Agreements;
};

// The normalised snapshot of a statement; never fails (a leave amount that
// does not fit 64 bits becomes null in the balance, 0/1 elsewhere).
Snapshot SnapshotOf(const Statement& st);
// The snapshot of a month whose statement could not be computed.
Snapshot ErrorSnapshot(std::string_view first, std::string_view last, std::string_view note, std::string_view error,
                       bool holidays_known);
// Absences sorted by kind and days by date, both stably; nothing else moves.
Snapshot Normalize(Snapshot s);
// The digested bytes: the compact JSON of the normalised snapshot.
std::string Encode(const Snapshot& s);
// 64 lower-case hex digits of the SHA-256 of Encode.
std::string Digest(const Snapshot& s);

// The names of compared figures.
inline constexpr std::string_view kFieldTargetMinutes = "targetMinutes";
inline constexpr std::string_view kFieldRecordedMinutes = "recordedMinutes";
inline constexpr std::string_view kFieldDifferenceMinutes = "differenceMinutes";
inline constexpr std::string_view kFieldAbsenceMinutes = "absenceMinutes";
inline constexpr std::string_view kFieldExcludedMinutes = "excludedMinutes";
inline constexpr std::string_view kFieldOvertimeOpeningMinutes = "overtimeOpeningMinutes";
inline constexpr std::string_view kFieldOvertimeEarnedMinutes = "overtimeEarnedMinutes";
inline constexpr std::string_view kFieldOvertimePayoutMinutes = "overtimePayoutMinutes";
inline constexpr std::string_view kFieldOvertimeLieuMinutes = "overtimeLieuMinutes";
inline constexpr std::string_view kFieldOvertimeClosingMinutes = "overtimeClosingMinutes";
inline constexpr std::string_view kFieldVacationTakenMinutes = "vacationTakenMinutes";
inline constexpr std::string_view kFieldAzgViolationDays = "azgViolationDays";

using DiffField = std::string;

struct NumberChange {
  DiffField Field;
  std::optional<int64_t> Before;
  std::optional<int64_t> After;
  bool operator==(const NumberChange&) const = default;
};

struct TextChange {
  std::string Before;
  std::string After;
};

struct PeriodChange {
  std::string StartsOnBefore, StartsOnAfter;
  std::string EndsOnBefore, EndsOnAfter;
};

struct FlagsChange {
  bool HolidaysKnownBefore = false, HolidaysKnownAfter = false;
  bool HasGapBefore = false, HasGapAfter = false;
};

struct BalanceChange {
  BalanceSnapshot Before, After;
};

struct FlextimeChange {
  std::optional<Flextime> Before, After;
};

struct ContractsChange {
  std::vector<ContractSnapshot> Before, After;
};

struct AgreementsChange {
  std::vector<Agreement> Before, After;
};

struct AbsenceChange {
  std::string Kind;
  std::string TreatmentBefore, TreatmentAfter;  // empty on a side without the kind
  std::optional<int64_t> MinutesBefore, MinutesAfter;
  std::optional<Fraction> DaysBefore, DaysAfter;
};

struct DayChange {
  std::string Day;
  std::string KindBefore, KindAfter;  // empty on a side without the day
  bool SpansChanged = false;
  std::vector<std::string> SpansBefore, SpansAfter;  // "07:00–12:00"; filled only when the spans changed
  std::optional<bool> IsHolidayBefore, IsHolidayAfter;
  std::optional<std::string> NoteBefore, NoteAfter;
  std::vector<std::string> ViolationsBefore, ViolationsAfter;  // filled only when they differ
  std::vector<NumberChange> Figures;
};

struct Diff {
  bool Changed = false;
  std::vector<NumberChange> Totals;
  std::optional<PeriodChange> Period;
  std::string OvertimeSourceBefore, OvertimeSourceAfter;  // set when the source differs
  std::string OvertimeSettlementIDBefore, OvertimeSettlementIDAfter;
  std::optional<TextChange> Note;
  std::optional<TextChange> Error;
  std::optional<FlagsChange> Flags;
  std::optional<BalanceChange> VacationBalance;
  std::optional<FlextimeChange> Flextime;
  std::vector<AbsenceChange> Absences;
  std::optional<ContractsChange> Contracts;
  std::optional<AgreementsChange> Agreements;
  std::vector<DayChange> Days;
};

// What differs from the earlier snapshot (before) to the later one (after)
// of one month. The month itself and what is not digested are not compared.
Diff Compare(const Snapshot& before, const Snapshot& after);

}  // namespace daze::worktimestatement

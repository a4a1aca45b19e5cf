// A monthly work-time statement as the printout needs it (Statement), its
// JSON form, and the print record made from it (Record).
//
//   Result<producer::Worktime> r = worktimedoc::Record(statement);
//
// Dates are "YYYY-MM-DD" text, times of day "HH:MM" text, durations whole
// minutes. Record is pure: it reads no database and no clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/json.h"
#include "producer/records.h"

namespace daze::worktimedoc {

// An exact fraction; a zero denominator means no value.
struct Rational {
  int64_t Num = 0;
  int64_t Den = 0;
};

struct Employee {
  std::string Name;
};

struct Org {
  std::string Name;
  std::string Street;
  std::string PostalCode;
  std::string City;
};

struct Span {
  std::string Start;  // "HH:MM"
  std::string End;
};

struct Day {
  std::string Date;  // JSON "day"
  std::string Kind;  // day kind code ("arbeitszeit", "urlaub", ...)
  std::optional<int64_t> TargetMinutes;
  int64_t RecordedMinutes = 0;
  std::optional<int64_t> AbsenceMinutes;
  std::vector<Span> Spans;
  int64_t BreakMinutes = 0;
  bool IsHoliday = false;
  std::string Note;
  int64_t ExcludedMinutes = 0;          // outside the normal working time of a flextime frame
  std::vector<std::string> Violations;  // findings "kind:minutes:limit"
};

struct Absence {
  std::string Kind;
  std::string Treatment;  // not printed
  int64_t Minutes = 0;
  Rational Days;
};

struct Supplement {
  bool StatedInContract = false;
  bool StatedOnEveryPayslip = false;
};

struct Contract {
  std::string StartsOn;
  std::string EndsOn;
  std::array<int64_t, 7> WeekdayMinutes{};  // Monday first
  int64_t ReferenceMinutesPerWeek = 0;
  int64_t WorkloadPercent = 0;          // whole percent
  std::optional<Rational> AgreedWeeks;  // not printed
  bool HoursDeductionAgreed = false;    // leave counted in hours
  std::optional<int64_t> WeeklyWageCents;
  std::optional<worktimedoc::Supplement> Supplement;
  std::string Reduction;  // a reduction code
};

struct Agreement {
  std::string StartsOn;
  std::string EndsOn;
  int64_t PeriodMonths = 0;
  int64_t CreditCapMinutes = 0;
  int64_t DebitCapMinutes = 0;
  std::array<int64_t, 7> FictitiousNormalMinutes{};  // Monday first
  int64_t FrameStartsMinutes = 0;                    // minutes after midnight
  int64_t FrameEndsMinutes = 0;
  bool WholeDayConsumption = false;
};

struct Overtime {
  int64_t OpeningMinutes = 0;
  int64_t EarnedMinutes = 0;  // difference and correction together
  int64_t CorrectionMinutes = 0;
  std::string CorrectionNote;
  int64_t PayoutMinutes = 0;
  int64_t LieuMinutes = 0;
  int64_t ClosingMinutes = 0;
  std::string Source;  // "settlement", "proposal" or "none"
};

struct Flextime {
  std::string PeriodStartsOn;
  std::string PeriodEndsOn;
  int64_t PeriodMonths = 0;
  int64_t CreditCapMinutes = 0;
  int64_t DebitCapMinutes = 0;
  std::string SettledOn;
  int64_t ClosingBalanceMinutes = 0;
  int64_t CarriedMinutes = 0;
  int64_t ExcessMinutes = 0;
  int64_t OverDebitMinutes = 0;
  int64_t MonthExcludedMinutes = 0;
  std::vector<std::string> MonthFindings;
  bool BalanceNotStated = false;
  int64_t ConvertedMinutes = 0;
};

struct Vacation {
  std::optional<int64_t> TakenMinutes;
  std::optional<Rational> BalanceDays;
  std::optional<Rational> BalanceMinutes;
};

struct Statement {
  worktimedoc::Employee Employee;
  worktimedoc::Org Org;
  std::string Month;  // a date within the month
  std::string StartsOn;
  std::string EndsOn;
  int64_t TargetMinutes = 0;
  int64_t RecordedMinutes = 0;
  int64_t DifferenceMinutes = 0;
  std::vector<Day> Days;
  std::vector<Absence> Absences;
  std::vector<Contract> Contracts;
  std::vector<Agreement> Agreements;
  bool AgreementsUnknown = false;
  worktimedoc::Overtime Overtime;
  std::optional<worktimedoc::Flextime> Flextime;
  worktimedoc::Vacation Vacation;
  std::string Note;
  std::string Error;
  bool HolidaysKnown = false;
  bool HasGap = false;
  int64_t AzgViolationDays = 0;
  bool Draft = false;
  std::string ReleasedOn;
  bool ReleaseChanged = false;
};

// The JSON form: members in field order, optional values and the members
// marked so omitted when absent, empty, zero or false.
json::Value ToJSON(const Statement& s);
// Reads the JSON form; a member of the wrong kind fails
// "worktimedoc: %s: ..." naming its path. Unknown members are ignored.
Result<Statement> FromJSON(const json::Value& v);

// The print record of a statement. Fails "worktimedoc: parse month %q: %w"
// when Month is no date; any other unreadable date or time is left empty.
Result<producer::Worktime> Record(Statement s);

// Label tables; an unknown code is returned unchanged.
std::string kindLabel(std::string_view code);
std::string shortKindLabel(std::string_view code);
std::string reductionLabel(std::string_view code);
std::string sourceLabel(std::string_view code);

// An exact fraction rounded half away from zero to two decimals (scale 2);
// nothing when the denominator is 0.
std::optional<render::Number> rational(Rational r);

}  // namespace daze::worktimedoc

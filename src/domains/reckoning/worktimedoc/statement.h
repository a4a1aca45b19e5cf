// The printed monthly work-time statement: the statement's figures (the
// snapshot record of worktimestatement) with what only the printout adds
// (Statement), and the print record made from it (Record).
//
//   Result<builtins::Worktime> r = worktimedoc::Record(statement);
//
// Dates are "YYYY-MM-DD" text, times of day "HH:MM" text, durations whole
// minutes. Record is pure: it reads no database and no clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/error.h"
#include "domains/reckoning/worktimestatement/snapshot.h"
#include "print/builtins/print_records.h"

namespace daze::worktimedoc {

struct Employee {
  std::string Name;
};

struct Org {
  std::string Name;
  std::string Street;
  std::string PostalCode;
  std::string City;
};

// Which figures are printed: a release's (dated as released), or the live
// ones as a draft (dated as computed).
struct Release {
  bool Draft = false;
  std::string ReleasedOn;  // "YYYY-MM-DD"; empty when not released
  bool ReleaseChanged = false;  // the statement has moved on since the printed release
  SysTime DatedAt{};  // the document's date: the printed release's, else the computation's
};

// The statement as printed: its figures, which of them are printed, then
// the print facts. Of the figures the printout leaves out the treatment of
// absences, agreed leave weeks, the leave balance in weeks and the
// settlement id.
struct Statement : worktimestatement::Snapshot, worktimedoc::Release {
  worktimedoc::Employee Employee;
  worktimedoc::Org Org;
  bool AgreementsUnknown = false;  // the figures never recorded agreements
  // The flextime block of an old release states no closing balance, only
  // the minutes converted at its end.
  bool FlextimeBalanceNotStated = false;
  int64_t FlextimeConvertedMinutes = 0;
};

// The print record of a statement. Fails "worktimedoc: parse month %q: %w"
// when Month is no date; any other unreadable date or time is left empty.
Result<builtins::Worktime> Record(const Statement& s);

// Label tables; an unknown code is returned unchanged.
std::string kindLabel(std::string_view code);
std::string shortKindLabel(std::string_view code);
std::string reductionLabel(std::string_view code);
std::string sourceLabel(std::string_view code);

// An exact fraction rounded half away from zero to two decimals (scale 2);
// nothing when the denominator is 0.
std::optional<render::Number> rational(const worktimestatement::Fraction& r);

}  // namespace daze::worktimedoc

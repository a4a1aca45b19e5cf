// The print data of a representative month against golden files: the record
// the printer receives (its JSON) and the digested form of the figures it
// prints. A change here changes every printed statement. DAZE_UPDATE_GOLDEN=1
// rewrites the files after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "domains/reckoning/worktimedoc/statement.h"
#include "print/render/value.h"
#include "print/schema/schema.h"
#include "testlib/testpaths.h"

namespace daze::worktimedoc {
namespace {

// Binary mode keeps line endings as stored, so the comparison is byte for byte. A file that cannot
// be opened raises no error here: nothing is copied and the result is an empty string, which then
// shows up as a mismatch in checkGolden.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes first when asked to, then compares in either case. An updating run therefore still proves
// that the bytes reached the disk, and a failed write is reported as a mismatch.
void checkGolden(const std::string& name, const std::string& bytes) {
  const std::filesystem::path file(testpaths::Source("tests/domains/reckoning/worktimedoc/testdata/" + name));
  // The null test must come first, because building a std::string from a null pointer is
  // undefined. Only the exact value 1 rewrites; an unset variable or any other value just
  // compares.
  if (const char* u = std::getenv("DAZE_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before readFile opens it again below.
    std::ofstream(file, std::ios::binary) << bytes;
  }
  EXPECT_EQ(bytes, readFile(file)) << name;
}

// A released month with flextime (an old payload's converted minutes too),
// overtime of a closed settlement with a correction, absences, two
// contracts (one with wage, supplement and reduction), an agreement, leave,
// findings of both kinds, a holiday and a day of two span pairs.
Statement March() {
  // The figures are meant to agree with each other, so keep them in step when changing one: 9345
  // recorded less 9120 target is the difference of 225, and the absences of 480 and 240 make up
  // the 720.
  Statement s;
  s.Employee.Name = "Anna Berger";
  s.Org = {.Name = "Bau & Co", .Street = "Hauptstraße 1", .PostalCode = "4020", .City = "Linz"};
  s.Month = "2026-03-01";
  s.StartsOn = "2026-03-02";
  s.EndsOn = "2026-03-31";
  s.TargetMinutes = 9120;
  s.RecordedMinutes = 9345;
  s.DifferenceMinutes = 225;
  s.AbsenceMinutes = 720;
  s.Days = {{.Day = "2026-03-02",
             .Kind = "arbeitszeit",
             .TargetMinutes = 480,
             .RecordedMinutes = 705,
             .ExcludedMinutes = 75,
             .Spans = {{"05:00", "08:00"}, {"08:30", "12:00"}, {"12:30", "15:00"}},
             .BreakMinutes = 60,
             .Note = "Baustelle",
             .Violations = {"hoechstarbeitszeit:705:600", "gleitzeitrahmen:75:0"}},
            {.Day = "2026-03-03", .Kind = "urlaub", .TargetMinutes = 480, .AbsenceMinutes = 480},
            {.Day = "2026-03-04",
             .Kind = "krank",
             .TargetMinutes = 480,
             .RecordedMinutes = 240,
             .AbsenceMinutes = 240,
             .Spans = {{"08:00", "12:00"}}},
            {.Day = "2026-03-19", .Kind = "arbeitszeit", .TargetMinutes = 0, .IsHoliday = true}};
  // A third of a day has no exact decimal form, so the record's rounding to hundredths (33 at
  // scale 2) is part of what the golden file pins.
  s.Absences = {{.Kind = "urlaub", .Treatment = "quota", .Minutes = 480, .Days = {1, 1}},
                {.Kind = "krank", .Treatment = "paid", .Minutes = 240, .Days = {1, 3}}};
  // The first contract has an end and the optional terms, the second neither. Its five days of 240
  // make 1200 minutes, half of the 2400 reference, hence 50 percent.
  s.Contracts = {{.StartsOn = "2026-03-02",
                  .EndsOn = "2026-03-15",
                  .WeekdayMinutes = {480, 480, 480, 480, 480, 0, 0},
                  .ReferenceMinutesPerWeek = 2400,
                  .WorkloadPercent = 100,
                  .AgreedWeeks = worktimestatement::Fraction{5, 1},
                  .HoursDeductionAgreed = true,
                  .WeeklyWageCents = 98050,
                  .Supplement = worktimestatement::SupplementSnapshot{.StatedInContract = true, .StatedOnEveryPayslip = true},
                  .Reduction = "elternteilzeit"},
                 {.StartsOn = "2026-03-16",
                  .WeekdayMinutes = {240, 240, 240, 240, 240, 0, 0},
                  .ReferenceMinutesPerWeek = 2400,
                  .WorkloadPercent = 50}};
  s.Agreements = {{.StartsOn = "2026-01-01",
                   .PeriodMonths = 3,
                   .CreditCapMinutes = 600,
                   .DebitCapMinutes = 300,
                   .FictitiousMinutes = {456, 456, 456, 456, 456, 0, 0},
                   .FrameStartsMinutes = 360,
                   .FrameEndsMinutes = 1200,
                   .WholeDayConsumption = true}};
  // Earned minutes include the correction: 255 less 30 gives the month's difference of 225. The
  // closing balance follows as 120 + 255 - 60 - 240 = 75.
  s.Overtime = {.OpeningMinutes = 120,
                .EarnedMinutes = 255,
                .PayoutMinutes = 60,
                .LieuMinutes = 240,
                .ClosingMinutes = 75,
                .Source = "settlement",
                .CorrectionMinutes = 30,
                .CorrectionNote = "Nachtrag"};
  // The closing debit of 705 exceeds the cap of 300, so 300 is carried as debt and the remaining
  // 405 is over-debit.
  s.Flextime = worktimestatement::Flextime{.PeriodStartsOn = "2026-01-01",
                                           .PeriodEndsOn = "2026-03-31",
                                           .PeriodMonths = 3,
                                           .CreditCapMinutes = 600,
                                           .DebitCapMinutes = 300,
                                           .SettledOn = "2026-03-31",
                                           .ClosingBalanceMinutes = -705,
                                           .CarriedMinutes = -300,
                                           .ExcessMinutes = 15,
                                           .OverDebitMinutes = 405,
                                           .MonthExcludedMinutes = 75,
                                           .MonthFindings = {"gleitzeitwoche:3060:3000", "ruhezeit:540:660"}};
  s.FlextimeBalanceNotStated = true;
  s.FlextimeConvertedMinutes = 95;
  s.VacationTakenMinutes = 480;
  s.VacationBalance = {.Days = worktimestatement::Fraction{25, 2}, .Minutes = worktimestatement::Fraction{5760, 1}};
  // Angle brackets and an umlaut here, like the ampersand in the organisation's name, make the
  // golden bytes depend on how the encoders escape text.
  s.Note = "Quartal <Q1> geprüft";
  s.HolidaysKnown = true;
  s.HasGap = true;
  s.AzgViolationDays = 1;
  s.ReleasedOn = "2026-04-02";
  s.ReleaseChanged = true;
  return s;
}

// Runs the whole path from statement to typed record, to generic render record, to JSON bytes.
// Each step is asserted before its result is dereferenced, so a failure stops with that step's own
// message.
TEST(Golden, PrintRecord) {
  Result<builtins::Worktime> w = Record(March());
  ASSERT_TRUE(w.ok()) << w.error().message();
  Result<render::Record> rec = schema::ToRecord(*w);
  ASSERT_TRUE(rec.ok()) << rec.error().message();
  Result<std::string> bytes = render::MarshalValue(render::Value(std::move(*rec)));
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  checkGolden("march.record.json", *bytes);
}

// Encodes the statement directly, without going through Record. A change in labels or row layout
// alone can thus alter the other golden file and leave this one as it is.
TEST(Golden, DigestedFigures) { checkGolden("march.snapshot.json", worktimestatement::Encode(March())); }

}  // namespace
}  // namespace daze::worktimedoc

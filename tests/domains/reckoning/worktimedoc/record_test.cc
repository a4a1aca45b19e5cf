// The print record of a statement: day rows and marks, labels and phrases,
// contracts and agreements, fractions, overtime and flextime, and the month
// that does not parse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domains/reckoning/worktimedoc/statement.h"

namespace daze::worktimedoc {
namespace {

using ::testing::ElementsAre;

// A phrase as text: texts as they are, numbers as units/scale, durations in
// minutes with "m", money in cents with "c".
std::string Show(const render::Phrase& p) {
  // Parts are joined with nothing between them, so the blanks in expected strings come from the
  // text parts themselves. A part of a type not tested below adds nothing to the result and would
  // go unnoticed.
  std::string out;
  for (const render::Value& v : p.Parts) {
    if (const auto* t = v.As<render::Text>()) out += t->V;
    if (const auto* n = v.As<render::Number>())
      out += "[" + std::to_string(n->Units) + "/" + std::to_string(n->Scale) + "]";
    if (const auto* d = v.As<render::Duration>()) out += "[" + std::to_string(d->V) + "m]";
    if (const auto* m = v.As<render::Money>()) out += "[" + std::to_string(m->Cents) + "c]";
  }
  return out;
}

// Keeps a missing number apart from a zero one. Units are printed unscaled: 1250/2 stands for
// 12.50.
std::string Show(const std::optional<render::Number>& n) {
  if (!n) return "absent";
  return std::to_string(n->Units) + "/" + std::to_string(n->Scale);
}

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After a
// failure the caller goes on with an empty record, which has no day rows.
builtins::Worktime Rec(Statement s) {
  Result<builtins::Worktime> w = Record(std::move(s));
  EXPECT_TRUE(w.ok()) << w.error().message();
  return w.ok() ? *w : builtins::Worktime{};
}

// The bare month the tests start from: no entries, contracts or absences, and holidays not known.
// It has 30 days and begins on a Monday, which the row indexes below rely on.
Statement June() {
  Statement s;
  s.Month = "2026-06-01";
  s.StartsOn = "2026-06-01";
  s.EndsOn = "2026-06-30";
  return s;
}

// The rows come from the calendar, not from the entries. A month given as its tenth day is moved
// to the first, a leap February has 29 rows, and the entry for March 1 adds no thirtieth.
TEST(Record, OneRowPerCalendarDayOfTheMonth) {
  Statement feb;
  feb.Month = "2024-02-10";
  feb.Days = {{.Day = "2024-02-01", .RecordedMinutes = 480}, {.Day = "2024-03-01", .RecordedMinutes = 60}};
  builtins::Worktime w = Rec(feb);
  ASSERT_EQ(w.Days.size(), 29u);
  EXPECT_EQ(w.Month.String(), "2024-02-01");
  EXPECT_EQ(w.Days[28].Date.String(), "2024-02-29");

  // Entries are matched by full date. Matching by day number alone would put the 60 minutes of
  // June 30 on July 30.
  Statement jul = June();
  jul.Month = "2026-07-01";
  jul.Days = {{.Day = "2026-06-30", .RecordedMinutes = 60}};
  w = Rec(jul);
  ASSERT_EQ(w.Days.size(), 31u);
  for (const builtins::WorktimeDay& d : w.Days) EXPECT_EQ(d.Recorded.V, 0) << d.Date.String();

  // 2026-06-01 is a Monday, 06-06 a Saturday.
  Statement s = June();
  // Each entry isolates one rule: a holiday, a kind with a short label, an unknown kind that is
  // shown as written, a kind with zero absence, and work on a weekend.
  s.Days = {
      {.Day = "2026-06-02", .IsHoliday = true},
      {.Day = "2026-06-03",
       .Kind = "zeitausgleich",
       .TargetMinutes = 480,
       .RecordedMinutes = 0,
       .AbsenceMinutes = 480},
      {.Day = "2026-06-04", .Kind = "xyz", .AbsenceMinutes = 60},
      {.Day = "2026-06-05", .Kind = "urlaub", .AbsenceMinutes = 0},
      {.Day = "2026-06-06", .RecordedMinutes = 240, .ExcludedMinutes = 30, .BreakMinutes = 15},
  };
  w = Rec(s);
  ASSERT_EQ(w.Days.size(), 30u);
  // A weekday without an entry is subdued like a weekend or holiday, but still gets its row, with
  // zero figures.
  const builtins::WorktimeDay& monday = w.Days[0];  // no entry
  EXPECT_TRUE(monday.IsSubdued.V);
  EXPECT_EQ(monday.Mark.V, "");
  EXPECT_EQ(monday.Target.V, 0);
  EXPECT_TRUE(w.Days[1].IsSubdued.V);   // holiday
  EXPECT_FALSE(w.Days[2].IsSubdued.V);  // a working weekday with entry
  EXPECT_EQ(w.Days[2].Target.V, 480);
  EXPECT_EQ(w.Days[2].Absence.V, 480);
  EXPECT_EQ(w.Days[2].AbsenceKind.V, "ZA");
  EXPECT_EQ(w.Days[3].AbsenceKind.V, "xyz");
  EXPECT_EQ(w.Days[4].AbsenceKind.V, "");  // zero absence: no kind
  const builtins::WorktimeDay& saturday = w.Days[5];
  // Recorded work does not lift the weekend shading; the 240 minutes are shown on a subdued row.
  EXPECT_TRUE(saturday.IsSubdued.V);
  EXPECT_EQ(saturday.Recorded.V, 240);
  EXPECT_EQ(saturday.Break.V, 15);
  EXPECT_EQ(saturday.Excluded.V, 30);
  // The statement sets neither figure for the month, so both must be gathered from the day
  // entries: one day with 30 excluded minutes raises the flag, and its 15 minutes of break are the
  // whole sum.
  EXPECT_TRUE(w.HasExcluded.V);
  EXPECT_EQ(w.Sums.Break.V, 15);
}

TEST(Record, SpansInPairsAndContinuationRows) {
  Statement s = June();
  s.Days = {{.Day = "2026-06-01",
             .Kind = "urlaub",
             .TargetMinutes = 480,
             .RecordedMinutes = 300,
             .AbsenceMinutes = 120,
             .Spans = {{"07:00", "08:00"}, {"09:00", "10:00"}, {"11:00", "12:00"}, {"13:00", "x"}, {"15:00", "16:00"}},
             .BreakMinutes = 30,
             .Violations = {"ruhezeit:540:660"}}};
  builtins::Worktime w = Rec(s);
  // Two spans fit on a row, so five spans need three rows: the 30 calendar days plus two
  // continuations.
  ASSERT_EQ(w.Days.size(), 32u);
  const builtins::WorktimeDay &a = w.Days[0], &b = w.Days[1], &c = w.Days[2];
  // Asserted as a group because the next check dereferences all four times.
  ASSERT_TRUE(a.From1 && a.To1 && a.From2 && a.To2);
  EXPECT_EQ(a.From1->String() + " " + a.To1->String() + " " + a.From2->String() + " " + a.To2->String(),
            "07:00 08:00 09:00 10:00");
  EXPECT_EQ(b.From1->String(), "11:00");
  // An unreadable end leaves only its own cell empty. The span keeps its place, so the one
  // starting at 15:00 still moves on to the third row.
  EXPECT_FALSE(b.To2.has_value());  // "x" does not parse
  EXPECT_EQ(c.From1->String(), "15:00");
  EXPECT_FALSE(c.From2.has_value());
  EXPECT_FALSE(a.IsContinuation.V);
  // Continuation rows repeat the date but leave the mark, minutes and absence kind blank. The
  // day's figures stand on its first row only and cannot be counted twice when the rows are added
  // up.
  for (const builtins::WorktimeDay* r : {&b, &c}) {
    EXPECT_TRUE(r->IsContinuation.V);
    EXPECT_EQ(r->Date.String(), "2026-06-01");
    EXPECT_EQ(r->Mark.V, "");
    EXPECT_EQ(r->Recorded.V + r->Break.V + r->Target.V + r->Absence.V, 0);
    EXPECT_EQ(r->AbsenceKind.V, "");
  }
  EXPECT_EQ(a.Mark.V, "! ");
  EXPECT_EQ(a.Recorded.V, 300);
  EXPECT_EQ(a.AbsenceKind.V, "Urlaub");
  // The extra rows shift all later days: June 2 is at index 3 here, not 1.
  EXPECT_EQ(w.Days[3].Date.String(), "2026-06-02");
}

// An exclamation mark stands for findings outside flextime, a star for flextime ones. Each appears
// at most once, the exclamation mark first whatever the order of the findings, and a mark that is
// not empty ends in a blank.
TEST(Record, MarksAndFlaggedDays) {
  struct Case {
    std::vector<std::string> violations;
    const char* mark;
  } cases[] = {
      {{}, ""},
      {{"ruhezeit:540:660", "gleitzeitwoche:3100:3000"}, "!* "},
      {{"gleitzeitwoche:3100:3000", "gleitzeitrahmen:30:0"}, "* "},
      {{"hoechstarbeitszeit:780:720"}, "! "},
      {{" gleitzeitrahmenoffen"}, "* "},  // unparsed: counted by its kind
  };
  Statement s = June();
  // Case i becomes June i+1, and as no entry has spans, its row is at index i. The date is built
  // with a literal zero, so the table can hold at most nine cases.
  for (size_t i = 0; i < std::size(cases); ++i) {
    s.Days.push_back({.Day = "2026-06-0" + std::to_string(i + 1), .Violations = cases[i].violations});
  }
  builtins::Worktime w = Rec(s);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(w.Days[i].Mark.V, cases[i].mark) << i;
  // Counts days, not findings: the cases hold four flextime findings, but two of them fall on the
  // same day, which leaves three.
  EXPECT_EQ(Show(w.FlextimeFlaggedDays), "[3/0] Tagen");

  struct Days {
    int64_t n;
    const char* phrase;
  } days[] = {{1, "[1/0] Tag"}, {3, "[3/0] Tagen"}, {0, ""}};
  // This count is taken from the statement, since June has no day entries to derive it from. One
  // gives the singular, more the plural, and zero an empty phrase instead of "0 Tagen".
  for (const Days& d : days) {
    Statement t = June();
    t.AzgViolationDays = d.n;
    EXPECT_EQ(Show(Rec(t).AzgViolationDays), d.phrase) << d.n;
  }
  EXPECT_EQ(Show(Rec(June()).FlextimeFlaggedDays), "");
}

TEST(Record, ContractRowsAndTerms) {
  Statement s = June();
  // The four contracts range from no optional terms, through all of them, to a supplement with
  // nothing stated and a reduction without a known label.
  s.Contracts = {
      {.StartsOn = "2026-01-01", .ReferenceMinutesPerWeek = 2310},
      {.StartsOn = "2026-06-15",
       .EndsOn = "2026-12-31",
       .WeekdayMinutes = {480, 480, 480, 480, 390, 0, 0},
       .WorkloadPercent = 100,
       .HoursDeductionAgreed = true,
       .WeeklyWageCents = 123456,
       .Supplement = worktimestatement::SupplementSnapshot{.StatedInContract = true, .StatedOnEveryPayslip = true},
       .Reduction = "elternteilzeit"},
      {.Supplement = worktimestatement::SupplementSnapshot{}, .Reduction = "not-applicable"},
      {.Supplement = worktimestatement::SupplementSnapshot{.StatedOnEveryPayslip = true}, .Reduction = "neu"},
  };
  builtins::Worktime w = Rec(s);
  ASSERT_EQ(w.Contracts.size(), 4u);
  const builtins::WorktimeContract& bare = w.Contracts[0];
  // Week hours are held in minutes. Without a weekday pattern they come from the reference, here
  // 2310.
  EXPECT_EQ(bare.WeekHours.V, 2310);
  EXPECT_FALSE(bare.Workload.has_value());
  EXPECT_FALSE(bare.WeeklyWage.has_value());
  // The separate columns show a dash for a term that is not there, while the joined Terms phrase
  // leaves it out. Deduction in days is the default and is not listed in Terms either.
  EXPECT_EQ(bare.Supplement.V, "—");
  EXPECT_EQ(bare.Reduction.V, "—");
  EXPECT_EQ(bare.Deduction.V, "Tagen");
  EXPECT_EQ(Show(bare.Terms), "");
  EXPECT_TRUE(bare.EndsOn.IsZero());

  const builtins::WorktimeContract& full = w.Contracts[1];
  // No reference is given here, so the weekdays are added up: 4 × 480 + 390 = 2310.
  EXPECT_EQ(full.WeekHours.V, 2310);
  // The percentage is carried in hundredths, so 100 percent becomes 10000.
  EXPECT_EQ(full.Workload->V, 10000);
  EXPECT_EQ(full.WeeklyWage->Cents, 123456);
  EXPECT_EQ(full.Supplement.V, "im Vertrag, auf Abrechnung");
  EXPECT_EQ(full.Reduction.V, "Elternteilzeit");
  EXPECT_EQ(full.Deduction.V, "Stunden");
  EXPECT_EQ(Show(full.Terms),
            "Wochenlohn € [123456c] · Zuschlag im Vertrag, auf Abrechnung · Elternteilzeit · Urlaub in Stunden");

  // A supplement that is present but states nothing reads like none at all, and "not-applicable"
  // counts as no reduction.
  EXPECT_EQ(w.Contracts[2].Supplement.V, "—");
  EXPECT_EQ(w.Contracts[2].Reduction.V, "—");
  EXPECT_EQ(Show(w.Contracts[2].Terms), "");
  EXPECT_EQ(Show(w.Contracts[3].Terms), "Zuschlag auf Abrechnung · neu");
  // One contract with a workload or with terms is enough to switch on the flag for the whole
  // table.
  EXPECT_TRUE(w.ContractWorkload.V);
  EXPECT_TRUE(w.ContractTerms.V);

  // The braces copy the first contract before the assignment replaces the vector's contents. With
  // only the bare contract left, both flags must go off again.
  s.Contracts = {s.Contracts[0]};
  w = Rec(s);
  EXPECT_FALSE(w.ContractWorkload.V);
  EXPECT_FALSE(w.ContractTerms.V);
}

TEST(Record, AgreementRows) {
  Statement s = June();
  s.Agreements = {
      {.StartsOn = "2026-01-01",
       .PeriodMonths = 1,
       .CreditCapMinutes = 1200,
       .FictitiousMinutes = {480, 480, 0, 0, 0, 0, 0},
       .FrameStartsMinutes = 420,
       .FrameEndsMinutes = 1140,
       .WholeDayConsumption = true},
      {.PeriodMonths = 6, .FrameStartsMinutes = 600, .FrameEndsMinutes = 600},
  };
  builtins::Worktime w = Rec(s);
  ASSERT_EQ(w.Agreements.size(), 2u);
  const builtins::WorktimeAgreement &a = w.Agreements[0], &b = w.Agreements[1];
  EXPECT_EQ(Show(a.Period), "[1/0] Monat");
  EXPECT_EQ(Show(b.Period), "[6/0] Monate");
  // Weekdays with zero minutes are left out; if none remain, the phrase is "keine" and not empty.
  EXPECT_EQ(Show(a.Pattern), "Mo [480m], Di [480m]");
  EXPECT_EQ(Show(b.Pattern), "keine");
  EXPECT_EQ(a.FrameStart->String(), "07:00");
  EXPECT_EQ(a.FrameEnd->String(), "19:00");
  // A frame that ends where it starts counts as no frame, so both times are absent, not 10:00
  // twice.
  EXPECT_FALSE(b.FrameStart.has_value() || b.FrameEnd.has_value());
  // Whole-day consumption raises the daily maximum from 600 to 720 minutes.
  EXPECT_EQ(a.DailyMax.V, 720);
  EXPECT_EQ(b.DailyMax.V, 600);
  EXPECT_EQ(a.CreditCap.V, 1200);
}

TEST(Record, Fractions) {
  struct Case {
    int64_t num, den;
    const char* want;
  } cases[] = {{5, 2, "250/2"}, {1, 3, "33/2"},    {2, 3, "67/2"},   {-1, 3, "-33/2"}, {1, 200, "1/2"},
               {1, 400, "0/2"}, {-1, 200, "-1/2"}, {1, -3, "-33/2"}, {7, 0, "absent"}, {INT64_MAX, INT64_MAX, "100/2"}};
  // Results are in hundredths, with halves rounded away from zero: 1/200 is half a hundredth and
  // gives 1, -1/200 gives -1, 1/400 gives 0. The sign may sit on the denominator, and a zero
  // denominator gives no number. The INT64_MAX pair would overflow if the numerator were
  // multiplied by 100 in 64 bits.
  for (const Case& c : cases) EXPECT_EQ(Show(rational({c.num, c.den})), c.want) << c.num << "/" << c.den;

  Statement s = June();
  // The balance exists as soon as one of its two figures does. 45 minutes are 0.75 hours, hence 75
  // at scale 2.
  s.VacationBalance.Minutes = worktimestatement::Fraction{45, 1};
  builtins::Worktime w = Rec(s);
  ASSERT_TRUE(w.VacationBalance.has_value());
  EXPECT_EQ(Show(w.VacationBalance->Hours), "75/2");
  EXPECT_EQ(Show(w.VacationBalance->Days), "absent");
  EXPECT_FALSE(w.VacationTaken.has_value());
  // Taken vacation of zero is treated like none stated.
  s.VacationTakenMinutes = 0;
  s.VacationBalance = {.Days = worktimestatement::Fraction{25, 2}};
  w = Rec(s);
  EXPECT_FALSE(w.VacationTaken.has_value());
  EXPECT_EQ(Show(w.VacationBalance->Days), "1250/2");
  EXPECT_EQ(Show(w.VacationBalance->Hours), "absent");
  EXPECT_FALSE(Rec(June()).VacationBalance.has_value());

  // The month's absence of 300 is the sum of these two rows, as no day entry or month total is
  // set. A zero denominator leaves the days absent but keeps the row.
  s.Absences = {{.Kind = "krank", .Minutes = 240, .Days = {1, 2}}, {.Kind = "neu", .Minutes = 60, .Days = {0, 0}}};
  w = Rec(s);
  ASSERT_EQ(w.Absences.size(), 2u);
  EXPECT_EQ(w.Absences[0].Kind.V, "Krankenstand");
  EXPECT_EQ(Show(w.Absences[0].Days), "50/2");
  EXPECT_EQ(w.Absences[1].Kind.V, "neu");
  EXPECT_EQ(Show(w.Absences[1].Days), "absent");
  EXPECT_EQ(w.Sums.Absence.V, 300);
  EXPECT_TRUE(w.HasAbsence.V);
}

TEST(Record, OvertimeFlextimeAndFlags) {
  Statement s = June();
  // A correction note without correction minutes is dropped; the second half of the test adds the
  // minutes and the same note appears.
  s.Overtime = {
      .OpeningMinutes = 120, .EarnedMinutes = 30, .ClosingMinutes = 150, .Source = "proposal", .CorrectionNote = "alt"};
  // Excess, over-debit and excluded minutes are shown only when above zero, so 0 and -5 vanish and
  // 45 stays. A settlement date that does not parse becomes the zero date and, unlike a bad month,
  // does not fail the record.
  s.Flextime = worktimestatement::Flextime{
      .PeriodStartsOn = "2026-01-01",
      .SettledOn = "nie",
      .ExcessMinutes = 0,
      .OverDebitMinutes = 45,
      .MonthExcludedMinutes = -5,
      .MonthFindings = {"gleitzeitwoche:3100:3000", "gleitzeitrahmen:30:0", " gleitzeitwoche:1:2", "gleitzeitwoche:x:2",
                        "gleitzeitwoche:3200:3000"}};
  s.HolidaysKnown = true;
  builtins::Worktime w = Rec(s);
  EXPECT_EQ(w.Overtime.Source.V, "offen");
  EXPECT_FALSE(w.Overtime.Correction.has_value());
  EXPECT_EQ(w.Overtime.CorrectionNote.V, "");
  // The difference is earned minutes less the correction: 30 with none, and 30 - (-20) = 50
  // further down.
  EXPECT_EQ(w.Overtime.Difference.V, 30);
  ASSERT_TRUE(w.Flextime.has_value());
  EXPECT_EQ(w.Flextime->PeriodStartsOn.String(), "2026-01-01");
  EXPECT_TRUE(w.Flextime->SettledOn.IsZero());
  EXPECT_FALSE(w.Flextime->Excess.has_value());
  EXPECT_FALSE(w.Flextime->MonthExcluded.has_value());
  EXPECT_EQ(w.Flextime->OverDebit->V, 45);
  std::vector<std::pair<int, int>> findings;
  for (const auto& f : w.Flextime->Findings) findings.emplace_back(f.Minutes.V, f.Limit.V);
  // Only readable findings of exactly the weekly kind are kept, in their order. The one with a
  // leading blank drops out because its kind is compared as written.
  EXPECT_THAT(findings, ElementsAre(std::make_pair(3100, 3000), std::make_pair(3200, 3000)));
  EXPECT_FALSE(w.HolidaysUnknown.V);

  s.Overtime.CorrectionMinutes = -20;
  s.Overtime.Source = "eigene";
  w = Rec(s);
  EXPECT_EQ(w.Overtime.Correction->V, -20);
  EXPECT_EQ(w.Overtime.CorrectionNote.V, "alt");
  EXPECT_EQ(w.Overtime.Difference.V, 50);
  EXPECT_EQ(w.Overtime.Source.V, "eigene");
  // Known keys get a label; an unknown source such as "eigene" above is shown as it is.
  EXPECT_EQ(sourceLabel("none"), "nicht geführt");
  EXPECT_EQ(sourceLabel("settlement"), "abgeschlossen");
  EXPECT_EQ(reductionLabel("herabsetzung-avrag"), "Herabsetzung (AVRAG)");
  EXPECT_EQ(shortKindLabel("arbeitszeit"), "Arbeitszeit");  // from the kind labels
  EXPECT_EQ(shortKindLabel("sonderurlaub"), "Sonderurl.");
  EXPECT_FALSE(Rec(June()).Flextime.has_value());
  EXPECT_TRUE(Rec(June()).HolidaysUnknown.V);
}

// Covers a wrong form, an empty string and a well-formed date that does not exist. The month sets
// the rows, so there is no record without it.
TEST(Record, MonthThatDoesNotParse) {
  for (const char* month : {"2026-13", "", "2026-02-30"}) {
    Statement s = June();
    s.Month = month;
    Result<builtins::Worktime> w = Record(s);
    ASSERT_FALSE(w.ok()) << month;
    // Only the prefix is fixed, with the rejected text quoted; what follows the colon is left
    // open.
    EXPECT_THAT(w.error().message(),
                ::testing::StartsWith("worktimedoc: parse month \"" + std::string(month) + "\": "));
  }
}

}  // namespace
}  // namespace daze::worktimedoc

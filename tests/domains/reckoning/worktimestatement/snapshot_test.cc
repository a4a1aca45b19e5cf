// Snapshot bytes and digests (against golden files whose digests come from
// sha256sum), the escaping of texts and the field-by-field comparison.
// DAZE_UPDATE_GOLDEN=1 rewrites the golden files after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "domains/reckoning/worktimestatement/compute.h"
#include "domains/reckoning/worktimestatement/snapshot.h"
#include "fixtures.h"
#include "testlib/testpaths.h"

namespace daze::worktimestatement {
namespace {

// Binary mode keeps line ends as stored, which matters because the bytes are compared and hashed.
// A file that cannot be opened reads as an empty string, so a missing golden file shows up as a
// failed comparison.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Checks the encoding and the digest against two separate files. An update run rewrites the JSON
// file alone; the .sha256 file must be regenerated with sha256sum, or the digest check keeps
// failing after a change of bytes. That keeps the expected digest independent of the code under
// test.
void checkGolden(const std::string& name, const Snapshot& s) {
  const std::filesystem::path dir(testpaths::Source("tests/domains/reckoning/worktimestatement/testdata"));
  const std::string bytes = Encode(s);
  if (const char* u = std::getenv("DAZE_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before it is read back below.
    std::ofstream(dir / (name + ".json"), std::ios::binary) << bytes;
  }
  EXPECT_EQ(bytes, readFile(dir / (name + ".json"))) << name;
  // The digest file holds sha256sum's output for the golden bytes.
  const std::string sum = readFile(dir / (name + ".sha256"));
  // Stops here on a missing or short digest file. sha256sum prints 64 hex digits followed by the
  // file name, hence the cut to 64 characters below.
  ASSERT_GE(sum.size(), 64u) << name;
  EXPECT_EQ(Digest(s), sum.substr(0, 64)) << name;
}

// A month with every member of the snapshot filled.
Snapshot fullSnapshot() {
  Snapshot s;
  s.Month = "2025-03-01";
  // The period starts later than the month, so month and startsOn have different values and a
  // mix-up would show in the golden bytes.
  s.StartsOn = "2025-03-03";
  s.EndsOn = "2025-03-31";
  s.Note = "Quartal <Q1> & \"Abschluss\"\tgeprüft\n";
  s.HolidaysKnown = true;
  s.HasGap = true;
  s.AzgViolationDays = 2;
  s.TargetMinutes = 9120;
  s.RecordedMinutes = 9345;
  s.DifferenceMinutes = 225;
  // Equals the sum over the absences below: 240 + 960 + 240 = 1440. The leave taken, 960, is the
  // "urlaub" part of it.
  s.AbsenceMinutes = 1440;
  s.VacationTakenMinutes = 960;
  s.VacationBalance = {Fraction{5, 2}, Fraction{25, 2}, std::nullopt};
  // The overtime figures add up: 120 opening + 225 earned - 60 paid out - 240 taken as lieu = 45
  // closing.
  s.Overtime = {120, 225, 60, 240, 45, "proposal", ""};
  // A closing balance of -705 against a debit cap of 300 carries -300 and leaves 405 over the cap.
  s.Flextime = Flextime{"2025-01-01", "2025-03-31", 3,   600, 300, "2025-03-31",
                        -705,         -300,         0,   405, 75,  {"gleitzeitwoche:3060:3000"}};
  // Given out of order by kind, as the days below are by date, so that encoding has to sort them
  // before the golden bytes can match.
  s.Absences = {{"zeitausgleich", "lieu", 240, Fraction{1, 2}}, {"urlaub", "quota", 960, Fraction{2, 1}},
                {"krank", "paid", 240, Fraction{1, 3}}};
  ContractSnapshot c;
  c.StartsOn = "2025-03-03";
  c.EndsOn = "2025-03-31";
  c.WeekdayMinutes = {480, 480, 480, 480, 480, 0, 0};
  c.ReferenceMinutesPerWeek = 2400;
  c.WorkloadPercent = 100;
  c.AgreedWeeks = Fraction{5, 1};
  c.HoursDeductionAgreed = true;
  c.WeeklyWageCents = 98050;
  c.Supplement = SupplementSnapshot{true, false};
  c.Reduction = "altersteilzeit";
  ContractSnapshot second;
  // The second contract leaves its end, agreed weeks, wage, supplement and reduction unset, so the
  // golden file covers both the filled and the unset form of these members.
  second.StartsOn = "2025-03-10";
  second.WeekdayMinutes = {240, 240, 240, 240, 240, 0, 0};
  second.ReferenceMinutesPerWeek = 2400;
  second.WorkloadPercent = 50;
  s.Contracts = {c, second};
  s.Agreements = {{"2025-01-01", "", 3, 600, 300, {456, 456, 456, 456, 456, 0, 0}, 360, 1200, true}};
  // One day lacks a target and the other lacks absence minutes, so both optional figures occur
  // with and without a value. The spans of 3 March give 420 + 285 = 705 recorded minutes with a 30
  // minute break between them.
  s.Days = {
      {"2025-03-04", "urlaub", std::nullopt, 0, 480, 0, {}, 0, false, "", {}},
      {"2025-03-03",
       "arbeitszeit",
       480,
       705,
       std::nullopt,
       75,
       {{"05:00", "12:00"}, {"12:30", "17:15"}},
       30,
       false,
       "Baustelle \xe2\x80\xa8 Linz \x7f \xff",
       {"hoechstarbeitszeit:705:600", "gleitzeitrahmen:75:0"}},
  };
  return s;
}

// Spells out the whole encoding, which fixes the order of the keys and how empty members are
// written: unset figures and the flextime block as null, empty lists as [], empty texts as "". The
// digest depends on these bytes, so a new or moved key changes it for each snapshot.
TEST(Snapshot, ErrorSnapshotBytes) {
  Snapshot s = ErrorSnapshot("2025-03-01", "2025-03-31", "", "boom", true);
  EXPECT_EQ(Encode(s),
            R"({"month":"2025-03-01","startsOn":"2025-03-01","endsOn":"2025-03-31","note":"","error":"boom",)"
            R"("holidaysKnown":true,"hasGap":false,"azgViolationDays":0,"targetMinutes":0,"recordedMinutes":0,)"
            R"("differenceMinutes":0,"absenceMinutes":0,"vacationTakenMinutes":null,)"
            R"("vacationBalance":{"weeks":null,"days":null,"minutes":null},)"
            R"("overtime":{"openingMinutes":0,"earnedMinutes":0,"payoutMinutes":0,"lieuMinutes":0,)"
            R"("closingMinutes":0,"source":"none","settlementId":""},"flextime":null,"absences":[],)"
            R"("contracts":[],"agreements":[],"days":[]})");
  // The literal digest is a second anchor besides the golden file, and it does not follow an
  // update run.
  EXPECT_EQ(Digest(s), "a445435ef82449af1315d13c4f53be13d9e43fc4dc30314acf06f5f9e765a12f");
  checkGolden("error", s);
}

TEST(Snapshot, FullMonthGolden) {
  const Snapshot s = fullSnapshot();
  checkGolden("full", s);
  const std::string bytes = Encode(s);
  // Escapes of the note and the day's note; non-ASCII and U+007F raw.
  EXPECT_NE(bytes.find(R"("note":"Quartal \u003cQ1\u003e \u0026 \"Abschluss\"\tgeprüft\n")"), std::string::npos);
  // An ordinary literal with doubled backslashes is used because the raw byte 0x7f has to appear
  // in it, which a raw string could not write as an escape. The line separator U+2028 is escaped,
  // and the invalid byte 0xff becomes the replacement character.
  EXPECT_NE(bytes.find("\"note\":\"Baustelle \\u2028 Linz \x7f \\ufffd\""), std::string::npos);
  // Normalised: days by date, absences by kind.
  EXPECT_LT(bytes.find("2025-03-03\",\"kind\""), bytes.find("2025-03-04\",\"kind\""));
  // Kinds are unique to the absences by their quotes and order alphabetically, the reverse of the
  // order in which the fixture lists them.
  EXPECT_LT(bytes.find("\"krank\""), bytes.find("\"urlaub\""));
  EXPECT_LT(bytes.find("\"urlaub\""), bytes.find("\"zeitausgleich\""));
}

// A computed month with every member the snapshot takes from it filled:
// days with spans and findings, absences, two contracts (one with wage,
// supplement and agreed weeks), an agreement, the overtime of a closed
// settlement, the flextime block with its findings and the leave balance.
Statement fullStatement() {
  Statement st;
  st.Month = "2025-03-01";
  st.StartsOn = "2025-03-03";
  st.EndsOn = "2025-03-31";
  st.Note = "Abschluss <März>";
  st.TargetMinutes = 9120;
  st.RecordedMinutes = 9345;
  st.DifferenceMinutes = 225;
  st.VacationTakenMinutes = 960;
  // Balances are exact rationals here, and the snapshot turns them into numerator and denominator
  // pairs. Minutes stays unset and has to arrive as null.
  st.VacationBalance.Weeks = vacation::Weeks(mpq_class(5, 2));
  st.VacationBalance.Days = vacation::Days(mpq_class(25, 2));
  st.AzgChecked = true;
  st.AzgViolationDays = 1;
  st.HolidaysKnown = true;
  st.HasGap = true;
  st.Absences = {{"urlaub", "quota", 960, vacation::Days(mpq_class(2))},
                 {"krank", "paid", 240, vacation::Days(mpq_class(1, 3))}};
  Contract c = testing::MakeContract("2025-03-03", "2025-03-09");
  c.EmploymentPeriodID = "p1";
  c.AgreedWeeks = vacation::Weeks(mpq_class(5));
  c.HoursDeductionAgreed = true;
  c.WeeklyWageCents = 98050;
  c.Supplement = vacation::Supplement{.StatedInContract = true, .StatedOnEveryPayslip = true};
  c.Reduction = "elternteilzeit";
  Contract half = testing::MakeContract("2025-03-10", "", {240, 240, 240, 240, 240, 0, 0});
  half.WorkloadPercent = 50;
  st.Contracts = {c, half};
  Agreement a = testing::MakeAgreement("2025-01-01", "", 3);
  a.FlextimeAgreementID = "g1";
  a.FrameStartsMinutes = 360;
  a.FrameEndsMinutes = 1200;
  a.WholeDayConsumption = true;
  st.Agreements = {a};
  // The earned 255 is the month's difference of 225 plus the correction of 30. From there 120 +
  // 255 - 60 - 240 - 15 forfeited gives the closing 60. The snapshot takes over the balances but
  // not the correction or the forfeited minutes.
  st.Overtime = {.OpeningMinutes = 120,
                 .EarnedMinutes = 255,
                 .PayoutMinutes = 60,
                 .LieuMinutes = 240,
                 .ClosingMinutes = 60,
                 .Source = std::string(kSourceSettlement),
                 .SettlementID = "s1",
                 .CorrectionMinutes = 30,
                 .CorrectionNote = "Nachtrag",
                 .ForfeitedMinutes = -15};
  st.Flextime = Flextime{.PeriodStartsOn = "2025-01-01",
                         .PeriodEndsOn = "2025-03-31",
                         .PeriodMonths = 3,
                         .CreditCapMinutes = 600,
                         .DebitCapMinutes = 300,
                         .SettledOn = "2025-03-31",
                         .ClosingBalanceMinutes = -705,
                         .CarriedMinutes = -300,
                         .ExcessMinutes = 0,
                         .OverDebitMinutes = 405,
                         .MonthExcludedMinutes = 75,
                         .MonthFindings = {"gleitzeitwoche:3060:3000", "gleitzeitwoche:3100:3000"}};
  Day worked{.Day = "2025-03-03",
             .Kind = "arbeitszeit",
             .TargetMinutes = 480,
             .RecordedMinutes = 705,
             .ExcludedMinutes = 75,
             .Spans = {{"05:00", "12:00"}, {"12:30", "17:15"}},
             .BreakMinutes = 30,
             .Note = "Baustelle",
             .Violations = {"hoechstarbeitszeit:705:600", "gleitzeitrahmen:75:0"}};
  Day leave{.Day = "2025-03-04", .Kind = "urlaub", .AbsenceMinutes = 480};
  Day holiday{.Day = "2025-03-05", .Kind = "arbeitszeit", .TargetMinutes = 0, .IsHoliday = true};
  // Listed out of date order on purpose, as SnapshotOf has to return the days sorted. The holiday
  // has a target of 0, which differs from the leave day's missing target.
  st.Days = {leave, worked, holiday};
  return st;
}

// Covers the path from a computed statement through SnapshotOf to bytes and digest, whereas the
// full-month test starts from a snapshot filled by hand.
TEST(Snapshot, ComputedMonthGolden) {
  const Snapshot s = SnapshotOf(fullStatement());
  checkGolden("statement", s);
}

// The digest is taken over the normalised form, so the order of days and absences has no influence
// on it. Contracts and agreements keep their given order, and swapping them gives another digest.
TEST(Snapshot, DigestOrderAndEscaping) {
  const Snapshot base = fullSnapshot();
  const std::string digest = Digest(base);
  EXPECT_EQ(Digest(Normalize(base)), digest);

  Snapshot reordered = base;
  std::reverse(reordered.Absences.begin(), reordered.Absences.end());
  std::reverse(reordered.Days.begin(), reordered.Days.end());
  EXPECT_EQ(Digest(reordered), digest);

  Snapshot contracts = base;
  std::swap(contracts.Contracts[0], contracts.Contracts[1]);
  EXPECT_NE(Digest(contracts), digest);
  Snapshot agreements = base;
  // The fixture has one agreement, so it is doubled and one copy altered. Two equal entries could
  // be swapped without any change to the digest, and the check would prove nothing.
  agreements.Agreements.push_back(agreements.Agreements[0]);
  agreements.Agreements[0].CreditCapMinutes = 0;
  Snapshot swapped = agreements;
  std::swap(swapped.Agreements[0], swapped.Agreements[1]);
  EXPECT_NE(Digest(swapped), Digest(agreements));

  struct Case {
    const char* note;
    const char* json;
  } cases[] = {
      {"<", R"("\u003c")"},  {">", R"("\u003e")"},         {"&", R"("\u0026")"},       {"\t", R"("\t")"},
      {"\n", R"("\n")"},     {"\r", R"("\r")"},            {"\b", R"("\b")"},          {"\f", R"("\f")"},
      {"\x01", R"("\u0001")"}, {"\x1f", R"("\u001f")"},    {"\x7f", "\"\x7f\""},       {"ü", "\"ü\""},
      {"\xff", R"("\ufffd")"}, {"\xe2\x82", R"("\ufffd\ufffd")"}, {"\xe2\x80\xa9", R"("\u2029")"},
      {"\"\\", R"("\"\\")"},
  };
  for (const auto& c : cases) {
    Snapshot s = ErrorSnapshot("2025-03-01", "2025-03-31", c.note, "", false);
    // The comma that starts the next member is part of the search text, so the whole value has to
    // match and not just its beginning.
    EXPECT_NE(Encode(s).find(std::string("\"note\":") + c.json + ","), std::string::npos) << c.json;
  }
}

// A month computed from facts, for the cases that must change nothing.
Statement computed() {
  // Monday has 300 + 210 = 510 minutes with a break and stays free of findings. Wednesday runs 750
  // minutes without one, which gives the findings that CompareChanges relies on. The draft
  // settlement makes the overtime source "proposal".
  Input in;
  in.Month = "2025-03-01";
  in.Contracts = {testing::MakeContract("2025-01-01")};
  in.Recorded["2025-03-03"] = testing::Worked({{"07:00", "12:00"}, {"12:30", "16:00"}});
  in.Recorded["2025-03-04"] = testing::Absent("urlaub");
  in.Recorded["2025-03-05"] = testing::Worked({{"08:00", "20:30"}});
  in.Limits = true;
  Settlement draft;
  draft.StartsOn = "2025-03-01";
  draft.EndsOn = "2025-03-31";
  draft.CorrectionMinutes = 30;
  in.Draft = draft;
  in.Forfeitures = {{"2025-03-10", -60}};
  auto st = Compute(in);
  EXPECT_TRUE(st.ok()) << st.error().message();
  return *st;
}

TEST(Snapshot, CompareUnchanged) {
  const Statement st = computed();
  const Snapshot s = SnapshotOf(st);
  Diff same = Compare(s, s);
  EXPECT_FALSE(same.Changed);
  EXPECT_TRUE(same.Totals.empty());
  EXPECT_TRUE(same.Days.empty());
  EXPECT_TRUE(same.Absences.empty());

  // Correction, forfeited minutes, the ids of the segments' rows and
  // whether the limits were checked are neither digested nor compared.
  Statement other = st;
  other.Overtime.CorrectionMinutes += 15;
  other.Overtime.CorrectionNote = "neu";
  other.Overtime.ForfeitedMinutes -= 20;
  other.AzgChecked = !other.AzgChecked;
  // Without this check an empty contract list would skip the loop below, and the claim about the
  // ids would pass untested.
  ASSERT_FALSE(other.Contracts.empty());
  for (Contract& c : other.Contracts) c.EmploymentPeriodID += "-other";
  for (Agreement& a : other.Agreements) a.FlextimeAgreementID += "-other";
  EXPECT_EQ(Digest(SnapshotOf(other)), Digest(s));
  EXPECT_FALSE(Compare(s, SnapshotOf(other)).Changed);

  // Only the month differs: unchanged, yet another digest.
  Snapshot moved = s;
  moved.Month = "2025-04-01";
  EXPECT_FALSE(Compare(s, moved).Changed);
  EXPECT_NE(Digest(moved), Digest(s));
}

// Finds a day by date, so the tests need not know how many days precede it. A missing date fails
// the test but still returns 0, because a fatal assertion cannot be used in a function that
// returns a value.
size_t dayIndex(const Snapshot& s, std::string_view date) {
  for (size_t i = 0; i < s.Days.size(); i++) {
    if (s.Days[i].Day == date) return i;
  }
  ADD_FAILURE() << "no day " << date;
  return 0;
}

// The changes start from copies of the same computed month, so what the diff reports can come only
// from the members altered here. Members that stay equal must leave their part of the diff empty.
TEST(Snapshot, CompareChanges) {
  const Snapshot before = SnapshotOf(computed());
  const size_t monday = dayIndex(before, "2025-03-03");
  const size_t long_day = dayIndex(before, "2025-03-05");
  ASSERT_FALSE(before.Days[long_day].Violations.empty());

  // A day only in the second snapshot.
  Snapshot added = before;
  Day extra;
  extra.Day = "2025-04-01";
  extra.Kind = "arbeitszeit";
  added.Days.push_back(extra);
  Diff d = Compare(before, added);
  EXPECT_TRUE(d.Changed);
  ASSERT_EQ(d.Days.size(), 1u);
  const DayChange& c = d.Days[0];
  EXPECT_EQ(c.Day, "2025-04-01");
  // A missing day has an empty kind, while its holiday flag and note are absent optionals. That
  // separates "no such day" from a day that is no holiday or has an empty note.
  EXPECT_EQ(c.KindBefore, "");
  EXPECT_EQ(c.KindAfter, "arbeitszeit");
  EXPECT_FALSE(c.IsHolidayBefore.has_value());
  EXPECT_FALSE(c.NoteBefore.has_value());
  EXPECT_EQ(c.IsHolidayAfter, false);
  EXPECT_EQ(c.NoteAfter, "");
  EXPECT_FALSE(c.SpansChanged);
  // Going from absent to 0 counts as a change. Target and absence minutes are unset on both sides
  // and therefore not listed.
  EXPECT_EQ(c.Figures, (std::vector<NumberChange>{{"recordedMinutes", std::nullopt, 0},
                                                  {"excludedMinutes", std::nullopt, 0}}));

  // Break minutes alone.
  Snapshot breaks = before;
  // Break minutes have no entry among the figures. A change to them is reported through
  // SpansChanged even though the span texts before and after are the same.
  breaks.Days[monday].BreakMinutes += 5;
  d = Compare(before, breaks);
  ASSERT_EQ(d.Days.size(), 1u);
  EXPECT_TRUE(d.Days[0].SpansChanged);
  EXPECT_EQ(d.Days[0].SpansBefore, (std::vector<std::string>{"07:00\u201312:00", "12:30\u201316:00"}));
  EXPECT_EQ(d.Days[0].SpansAfter, d.Days[0].SpansBefore);
  EXPECT_TRUE(d.Days[0].Figures.empty());
  EXPECT_TRUE(d.Days[0].ViolationsBefore.empty());

  // Leave taken from absent to 0.
  Snapshot none = before, zero = before;
  none.VacationTakenMinutes.reset();
  zero.VacationTakenMinutes = 0;
  d = Compare(none, zero);
  EXPECT_EQ(d.Totals, (std::vector<NumberChange>{{"vacationTakenMinutes", std::nullopt, 0}}));
  EXPECT_TRUE(d.Changed);

  // Several members at once, each reported where it belongs.
  Snapshot after = before;
  after.EndsOn = "2025-03-30";
  after.Overtime.Source = "settlement";
  after.Overtime.SettlementID = "s1";
  // This is the one change that belongs to the totals. Source and settlement id have members of
  // their own in the diff, which is why a single total is expected below.
  after.Overtime.ClosingMinutes += 1;
  after.HasGap = !after.HasGap;
  after.VacationBalance.Days = Fraction{1, 2};
  after.Days[long_day].Violations.clear();
  after.Days[long_day].TargetMinutes.reset();
  after.Contracts[0].WeeklyWageCents = 1;
  after.Absences[0].Days = Fraction{7, 1};
  d = Compare(before, after);
  EXPECT_TRUE(d.Changed);
  ASSERT_TRUE(d.Period.has_value());
  EXPECT_EQ(d.Period->EndsOnBefore, "2025-03-31");
  EXPECT_EQ(d.Period->EndsOnAfter, "2025-03-30");
  EXPECT_EQ(d.OvertimeSourceBefore, "proposal");
  EXPECT_EQ(d.OvertimeSourceAfter, "settlement");
  EXPECT_EQ(d.OvertimeSettlementIDAfter, "s1");
  ASSERT_EQ(d.Totals.size(), 1u);
  EXPECT_EQ(d.Totals[0].Field, "overtimeClosingMinutes");
  ASSERT_TRUE(d.Flags.has_value());
  EXPECT_NE(d.Flags->HasGapBefore, d.Flags->HasGapAfter);
  ASSERT_TRUE(d.VacationBalance.has_value());
  EXPECT_FALSE(d.VacationBalance->Before.Days.has_value());
  ASSERT_TRUE(d.Contracts.has_value());
  // Sections without a difference stay unset rather than holding equal before and after values, so
  // a caller can test for presence.
  EXPECT_FALSE(d.Agreements.has_value());
  EXPECT_FALSE(d.Flextime.has_value());
  EXPECT_FALSE(d.Note.has_value());
  ASSERT_EQ(d.Absences.size(), 1u);
  EXPECT_EQ(d.Absences[0].DaysAfter, (Fraction{7, 1}));
  ASSERT_EQ(d.Days.size(), 1u);
  EXPECT_EQ(d.Days[0].ViolationsBefore, before.Days[long_day].Violations);
  EXPECT_TRUE(d.Days[0].ViolationsAfter.empty());
  EXPECT_EQ(d.Days[0].Figures,
            (std::vector<NumberChange>{{"targetMinutes", before.Days[long_day].TargetMinutes, std::nullopt}}));
}

// Normalising sorts by kind with a stable sort and keeps duplicates, so both "urlaub" entries
// remain. Comparing looks absences up by kind, where a later entry replaces an earlier one.
TEST(Snapshot, DuplicateAbsenceKinds) {
  Snapshot a = ErrorSnapshot("2025-03-01", "2025-03-31", "", "", true);
  a.Absences = {{"urlaub", "quota", 480, Fraction{1, 1}}, {"krank", "paid", 60, Fraction{}},
                {"urlaub", "quota", 960, Fraction{2, 1}}};
  Snapshot n = Normalize(a);
  ASSERT_EQ(n.Absences.size(), 3u);
  EXPECT_EQ(n.Absences[0].Kind, "krank");
  EXPECT_EQ(n.Absences[1].Minutes, 480);  // same kind keeps its order
  EXPECT_EQ(n.Absences[2].Minutes, 960);

  // Compare sees only the later entry of a kind.
  Snapshot b = a;
  // Drops the 480 minute entry but leaves the absence total as it was, so nothing remains that the
  // comparison could report.
  b.Absences = {{"krank", "paid", 60, Fraction{}}, {"urlaub", "quota", 960, Fraction{2, 1}}};
  EXPECT_FALSE(Compare(a, b).Changed);
}

TEST(Snapshot, FromStatement) {
  Statement st;
  st.Month = "2025-03-01";
  st.StartsOn = "2025-03-01";
  st.EndsOn = "2025-03-31";
  st.VacationBalance.Weeks = vacation::Weeks(mpq_class(5, 2));
  // Too large for 64 bits: null in the balance, 0/1 in absence days.
  mpq_class huge("123456789012345678901234567890");
  // The same oversized value is used for a balance, an absence and the agreed weeks to show that
  // the fallback depends on the member: optional balances turn null, the others become 0/1.
  st.VacationBalance.Days = vacation::Days(huge);
  st.Absences = {{"urlaub", "quota", 480, vacation::Days(huge)}, {"krank", "paid", 60, vacation::Days(mpq_class(-2, 4))}};
  Contract c = testing::MakeContract("2025-03-01", "2025-03-31");
  c.AgreedWeeks = vacation::Weeks(huge);
  st.Contracts = {c, testing::MakeContract("2025-03-01", "2025-03-31")};
  st.Flextime = Flextime{};
  st.Flextime->MonthFindings = {"gleitzeitwoche:3060:3000", "x:1:2"};
  Snapshot s = SnapshotOf(st);
  EXPECT_EQ(s.VacationBalance.Weeks, (Fraction{5, 2}));
  EXPECT_FALSE(s.VacationBalance.Days.has_value());
  EXPECT_FALSE(s.VacationBalance.Minutes.has_value());
  // The statement sets no total of its own; SnapshotOf adds up the absences, 480 + 60 = 540.
  EXPECT_EQ(s.AbsenceMinutes, 540);
  EXPECT_EQ(s.Absences[0].Kind, "krank");
  // GMP does not reduce a fraction on construction, so -2/4 becoming -1/2 shows that it is brought
  // to lowest terms on the way, with the sign in the numerator.
  EXPECT_EQ(s.Absences[0].Days, (Fraction{-1, 2}));
  EXPECT_EQ(s.Absences[1].Days, (Fraction{0, 1}));
  EXPECT_EQ(s.Contracts[0].AgreedWeeks, (Fraction{0, 1}));
  // Unset agreed weeks stay absent and remain distinct from the 0/1 of a value that does not fit.
  EXPECT_FALSE(s.Contracts[1].AgreedWeeks.has_value());
  // The findings are digested joined with ",".
  EXPECT_NE(Encode(s).find(R"("monthFindings":"gleitzeitwoche:3060:3000,x:1:2")"), std::string::npos) << Encode(s);
  EXPECT_EQ(s.Error, "");
}

}  // namespace
}  // namespace daze::worktimestatement

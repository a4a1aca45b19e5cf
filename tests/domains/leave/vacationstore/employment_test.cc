// The engine's input read from the employment records.
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "testlib/dbtest.h"

namespace daze::vacationstore {
namespace {

// Checks how employment records become the engine's input, from single conversions up to the whole
// load. Splitting contracts at flextime agreements and turning booking rows into booked days are
// tested on values in memory; the InputTest cases insert rows and read them back through
// loadContracts and loadInput. Agreement builds the records to split by, and Pieces writes the
// resulting contracts as one string, so that a case can state every cut in a single line.
staffstore::FlextimeAgreement Agreement(const std::string& starts, const std::string& ends, int64_t minutes) {
  staffstore::FlextimeAgreement a;
  a.StartsOn = *dateValue(starts);
  // The end stays optional: an empty string makes the agreement open-ended, while the start above
  // is dereferenced and must be a valid day.
  a.EndsOn = dateValue(ends);
  a.FictitiousMinutesMon = minutes;
  return a;
}

// Writes a piece as start..end, then the declared span in brackets, then f and the fictitious
// minutes: "2024-04-01..2024-09-30[2024-01-01..]f450". Nothing after the dots means an open end.
std::string Pieces(const std::vector<vacation::Contract>& cs) {
  std::string out;
  for (const auto& c : cs) {
    if (!out.empty()) out += " ";
    out += c.StartsOn + ".." + c.EndsOn;
    // The declared span is filled only where a contract was cut, and holds the bounds it had
    // before. An uncut contract prints no brackets.
    if (!c.Declared.StartsOn.empty()) out += "[" + c.Declared.StartsOn + ".." + c.Declared.EndsOn + "]";
    // Only the first weekday is printed, which is enough because Agreement sets Monday alone.
    if (c.FictitiousNormalMinutes) out += "f" + std::to_string((*c.FictitiousNormalMinutes)[0]);
  }
  return out;
}

// An agreement from 2024-04-01 to 2024-09-30 cuts twice, on its first day and on 2024-10-01, the
// day after its end, which gives three pieces. A cut that falls on the contract's own first day
// adds no piece: the agreement ending on 2023-12-31 would cut on 2024-01-01 and leaves the
// contract whole.
TEST(SplitByAgreements, CutsWhereAgreementsBeginAndAfterTheyEnd) {
  vacation::Contract open;
  open.StartsOn = "2024-01-01";
  struct Case {
    const char* what;
    std::vector<staffstore::FlextimeAgreement> agreements;
    const char* want;
  } cases[] = {
      {"none", {}, "2024-01-01.."},
      {"in the middle",
       {Agreement("2024-04-01", "2024-09-30", 450)},
       "2024-01-01..2024-03-31[2024-01-01..] 2024-04-01..2024-09-30[2024-01-01..]f450 2024-10-01..[2024-01-01..]"},
      {"from the first day",
       {Agreement("2024-01-01", "2024-06-30", 450)},
       "2024-01-01..2024-06-30[2024-01-01..]f450 2024-07-01..[2024-01-01..]"},
      {"open from the first day", {Agreement("2024-01-01", "", 450)}, "2024-01-01..f450"},
      {"before the contract", {Agreement("2023-01-01", "2023-12-31", 450)}, "2024-01-01.."},
  };
  for (const Case& c : cases) EXPECT_EQ(Pieces(splitByAgreements(c.agreements, open)), c.want) << c.what;

  // A closed contract: an agreement ending with it adds no cut after its end.
  vacation::Contract closed;
  closed.StartsOn = "2024-01-01";
  closed.EndsOn = "2024-12-31";
  // Both pieces keep the closed contract's full span as declared, although each covers only half
  // of the year.
  EXPECT_EQ(Pieces(splitByAgreements({Agreement("2024-07-01", "2024-12-31", 450)}, closed)),
            "2024-01-01..2024-06-30[2024-01-01..2024-12-31] 2024-07-01..2024-12-31[2024-01-01..2024-12-31]f450");
}

// Zero minutes stand for a whole day. From 08:00 to 12:00 gives 4 * 60 = 240; a missing end, a
// reversed window and one of no length all fall back to 0.
TEST(BookedDays, PartDaysCountTheirMinutesEverythingElseIsAWholeDay) {
  struct Case {
    std::optional<std::string> from, to;
    int64_t want;
  } cases[] = {
      {"08:00:00", "12:00:00", 240},
      {std::nullopt, std::nullopt, 0},
      {"12:00:00", "08:00:00", 0},
      {"08:00:00", std::nullopt, 0},
      {"08:00:00", "08:00:00", 0},
  };
  for (const Case& c : cases) {
    vacationstore::sql::ListVacationBookingDaysRow row{.Day = *dateValue("2025-03-03"), .Kind = "urlaub"};
    row.AbsenceStartTime = c.from;
    row.AbsenceEndTime = c.to;
    // The row must not be dropped for odd times: every case still yields one booked day.
    auto days = bookedDaysOf({row});
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].minutes, c.want) << c.from.value_or("-") << " " << c.to.value_or("-");
  }
}

using InputTest = StoreTest;

// The same rows are read twice, and only the country argument differs: "at" applies the agreement,
// "de" leaves the contract in one piece.
TEST_F(InputTest, FlextimeAgreementsCutAustrianContractsOnly) {
  // The bounds are pasted into the SQL as literals, so dates carry their own quotes and NULL has
  // none.
  Period("'2024-01-01'", "NULL");
  Exec("INSERT INTO flextime_agreement (id, employee_id, starts_on, ends_on, period_months, credit_cap_minutes, "
       "debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, "
       "fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, "
       "frame_starts_minutes, frame_ends_minutes, whole_day_consumption, created_at, updated_at) VALUES ('" +
       ids::New() + "', '" + emp_ +
       "', '2024-04-01', '2024-09-30', 3, 600, 600, 450, 450, 450, 450, 450, 0, 0, 360, 1200, false, now(), now())");
  auto at = loadContracts(ctx_, q(), emp_, "at");
  ASSERT_TRUE(at.ok()) << at.error().message();
  EXPECT_EQ(Pieces(*at),
            "2024-01-01..2024-03-31[2024-01-01..] 2024-04-01..2024-09-30[2024-01-01..]f450 2024-10-01..[2024-01-01..]");
  auto de = loadContracts(ctx_, q(), emp_, "de");
  ASSERT_TRUE(de.ok()) << de.error().message();
  EXPECT_EQ(Pieces(*de), "2024-01-01..");
}

// Recorded days come before a cycle, a cycle counts when it has minutes, and a period with neither
// declares no pattern. Each of the three periods stands for one of these cases.
TEST_F(InputTest, ThePatternIsTheRecordedDaysOrANonZeroCycle) {
  const std::string recorded = Period("'2024-01-01'", "'2024-06-30'");
  Exec("INSERT INTO employment_period_cycle_week (id, employment_period_id, sort_order, minutes_mon) VALUES ('" +
       ids::New() + "', '" + recorded + "', 1, 240)");
  // Inserted with the later day first, so the checks below also prove that recorded days come back
  // in date order.
  Exec("INSERT INTO employment_period_recorded_day (id, employment_period_id, day, minutes) VALUES ('" + ids::New() +
       "', '" + recorded + "', '2024-01-03', 300), ('" + ids::New() + "', '" + recorded + "', '2024-01-02', 200)");
  const std::string cycle = Period("'2024-07-01'", "'2024-12-31'");
  // Position 2 is inserted before position 1; the expected 60 and then 120 show that sort_order
  // decides, not the order of insertion.
  Exec("INSERT INTO employment_period_cycle_week (id, employment_period_id, sort_order, minutes_mon) VALUES ('" +
       ids::New() + "', '" + cycle + "', 2, 120), ('" + ids::New() + "', '" + cycle + "', 1, 60)");
  const std::string zero = Period("'2025-01-01'", "NULL");
  // The period's own week is set to zero as well, because a week with minutes would itself declare
  // a pattern.
  Exec("UPDATE employment_period SET minutes_mon = 0, minutes_tue = 0, minutes_wed = 0, minutes_thu = 0, "
       "minutes_fri = 0 WHERE id = '" + zero + "'");
  Exec("INSERT INTO employment_period_cycle_week (id, employment_period_id, sort_order) VALUES ('" + ids::New() +
       "', '" + zero + "', 1)");

  auto cs = loadContracts(ctx_, q(), emp_, "de");
  ASSERT_TRUE(cs.ok()) << cs.error().message();
  ASSERT_EQ(cs->size(), 3u);
  const auto& r = (*cs)[0].Pattern;
  // This period also has a cycle week of 240 minutes, which must be ignored beside recorded days.
  EXPECT_TRUE(r.Cycle.empty());
  ASSERT_EQ(r.Recorded.size(), 2u);
  EXPECT_EQ(r.Recorded[0].On, "2024-01-02");
  EXPECT_EQ(r.Recorded[1].Minutes, 300);
  const auto& c = (*cs)[1].Pattern;
  EXPECT_TRUE(c.Recorded.empty());
  ASSERT_EQ(c.Cycle.size(), 3u);  // the period's own week, then its weeks in order
  EXPECT_EQ(c.Cycle[0][0], 480);
  EXPECT_EQ(c.Cycle[1][0], 60);
  EXPECT_EQ(c.Cycle[2][0], 120);
  EXPECT_FALSE((*cs)[2].Pattern.Declared());
  EXPECT_TRUE((*cs)[2].Pattern.Cycle.empty());
}

TEST_F(InputTest, TheProfileIsTranslatedAndEveryKindOfRecordReadOnce) {
  // No profile: no input.
  auto none = loadInput(ctx_, q(), emp_);
  // No profile is a success with an empty optional, so callers can tell it from a failed read.
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());

  Profile("de", "NULL", "", ", agreement_basis, agreement_rounding, agreement_carryover_until",
          ", 'tarifvertrag', 'not-applicable', '2020-03-31'");
  Exec("INSERT INTO leave_hausgemeinschaft (id, leave_profile_id, sort_order, starts_on) SELECT '" + ids::New() +
       "', id, 0, '2020-01-01' FROM leave_profile");
  Period("'2024-01-01'", "NULL");
  // The later day is inserted first; Booked is expected in date order, with 08:00 to 12:00 as 240
  // minutes in second place.
  Leave("2025-03-04", "'08:00'", "'12:00'");
  Leave("2025-03-03");
  // The wrapper counts the statements sent through it, so a query added per record would show up
  // in the total.
  dbtest::Counting counting(*pool_);
  auto in = loadInput(ctx_, dbx::Handle(counting), emp_);
  ASSERT_TRUE(in.ok()) << in.error().message();
  ASSERT_TRUE(in->has_value());
  const input& got = **in;
  EXPECT_EQ(got.Country, "de");
  ASSERT_TRUE(got.Employment.Agreement);
  EXPECT_EQ(got.Employment.Agreement->Rounding, "");  // not admissible in Germany
  // Only month and day are kept from the stored 2020-03-31; the year is dropped.
  EXPECT_EQ(got.Employment.Agreement->CarryoverUntil, "03-31");
  EXPECT_FALSE(got.Employment.Verjaehrung);  // no waiver stated: the household periods stay out
  ASSERT_EQ(got.Booked.size(), 2u);
  EXPECT_EQ(dayString(got.Booked[0].on), "2025-03-03");
  EXPECT_EQ(got.Booked[0].minutes, 0);
  EXPECT_EQ(got.Booked[1].minutes, 240);
  // Profile, periods, weeks, recorded days, then the nine lists but the
  // household one, and the booked days: one statement each.
  EXPECT_EQ(counting.count, 13);

  // An Austrian profile keeps the rounding and reads the agreements and,
  // with a waiver, the household periods.
  Exec("UPDATE leave_profile SET country = 'at', verjaehrung_einrede_waived = true");
  // A new counter is needed, since the first one keeps its 13.
  dbtest::Counting at_counting(*pool_);
  auto at = loadInput(ctx_, dbx::Handle(at_counting), emp_);
  ASSERT_TRUE(at.ok()) << at.error().message();
  EXPECT_EQ((*at)->Employment.Agreement->Rounding, "not-applicable");
  ASSERT_TRUE((*at)->Employment.Verjaehrung);
  EXPECT_EQ((*at)->Employment.Verjaehrung->Hausgemeinschaft.size(), 1u);
  // The 13 from before plus the agreements and the household periods.
  EXPECT_EQ(at_counting.count, 15);
}

}  // namespace
}  // namespace daze::vacationstore

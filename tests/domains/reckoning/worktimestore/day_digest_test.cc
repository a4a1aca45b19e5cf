// Tests of the month digests on a real database: the hash over a window's day lines,
// every field and span that changes it, and the latest release of each month.
#include "statements.h"

namespace daze::querytest {
namespace {

using DayDigestTest = StatementsTest;

// Stores March 2025 with three days (the 1st, 10th and 31st) and spans on the 10th.
class MonthDigestTest : public StatementsTest {
 protected:
  void SetUp() override {
    StatementsTest::SetUp();
    emp_ = NewEmployee("Huber", "Anna");
    // The statement has to exist first, because the days and spans below carry its id.
    stmt_ = UpsertMonth(Month(emp_, "2025-03-01"));
    auto days = storeQ().InsertWorktimeStatementDays(ctx_, R"([
      {"id":")" + ids::New() + R"(","worktime_statement_id":")" + stmt_ + R"(","day":"2025-03-01","kind":"urlaub",
       "target_minutes":null,"recorded_minutes":0,"absence_minutes":480,"break_minutes":0,"is_holiday":false,
       "note":null,"excluded_minutes":0,"azg_violations":""},
      {"id":")" + ids::New() + R"(","worktime_statement_id":")" + stmt_ + R"(","day":"2025-03-10","kind":"arbeitszeit",
       "target_minutes":480,"recorded_minutes":500,"absence_minutes":null,"break_minutes":30,"is_holiday":false,
       "note":"Baustelle","excluded_minutes":5,"azg_violations":"daily:660:600"},
      {"id":")" + ids::New() + R"(","worktime_statement_id":")" + stmt_ + R"(","day":"2025-03-31","kind":"arbeitszeit",
       "target_minutes":480,"recorded_minutes":480,"absence_minutes":null,"break_minutes":30,"is_holiday":true,
       "note":null,"excluded_minutes":0,"azg_violations":""}])");
    ASSERT_FALSE(days) << days.message();
    // Spans name their statement and day instead of a day row's id. One has minutes and the other
    // does not; the digest uses the times alone.
    auto spans = storeQ().InsertWorktimeStatementDaySpans(ctx_, R"([
      {"id":")" + ids::New() + R"(","worktime_statement_id":")" + stmt_ + R"(","day":"2025-03-10","sort_order":0,
       "start_time":"07:00","end_time":"12:00"},
      {"id":")" + ids::New() + R"(","worktime_statement_id":")" + stmt_ + R"(","day":"2025-03-10","sort_order":1,
       "start_time":"12:30","end_time":"16:10","minutes":220}])");
    // A fatal failure in SetUp keeps the test body from running, so no digest is compared on
    // half-stored data.
    ASSERT_FALSE(spans) << spans.message();
  }

  // The digest of March over the window, "" when there is no row.
  std::string Digest(std::string_view from = "2025-03-01", std::string_view to = "2025-03-31") {
    // The query returns one row for each month that has days in the window, ordered by month. The
    // fixture stores days in March alone, so a single row is the most that can come back.
    auto rows = storeQ().ListFlextimePeriodDayDigests(ctx_, {.EmployeeID = emp_, .FromDay = D(from), .ToDay = D(to)});
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    // Returning here keeps the code below from reading a failed or empty result. The query error
    // has already been reported by then, so "" stands for a window without days.
    if (!rows.ok() || rows->empty()) return "";
    EXPECT_EQ(rows->size(), 1u);
    // The month is its first day even when the window starts later, as with the window from 2
    // March below.
    EXPECT_EQ((*rows)[0].Month, D("2025-03-01"));
    return (*rows)[0].Digest;
  }

  // The database computes the expected hash from text written out in the test. Dollar quoting
  // passes quotes and line breaks unchanged, as long as the text does not itself contain the
  // delimiter.
  std::string Md5(const std::string& text) { return Scalar("SELECT md5($q$" + text + "$q$)"); }

  std::string emp_, stmt_;
};

TEST_F(MonthDigestTest, HashesTheDayLines) {
  // A line has eleven fields separated by bars: the day, its ten values with NULL as an empty
  // field, and last the spans. Spans are joined by commas in sort order, and their times carry
  // seconds although they were given as 07:00. Days are joined by line breaks, with none after the
  // last.
  std::string want = Md5(
      "2025-03-01|urlaub||0|480|0|false||0||\n"
      "2025-03-10|arbeitszeit|480|500||30|false|Baustelle|5|daily:660:600|07:00:00-12:00:00,12:30:00-16:10:00\n"
      "2025-03-31|arbeitszeit|480|480||30|true||0||");
  EXPECT_EQ(Digest(), want);
  // An MD5 hash in hex has 32 characters. This rules out a match between two empty strings if the
  // helper query returned nothing.
  EXPECT_EQ(want.size(), 32u);

  // Only the window's own days count.
  EXPECT_EQ(Digest("2025-03-02", "2025-03-30"),
            Md5("2025-03-10|arbeitszeit|480|500||30|false|Baustelle|5|daily:660:600|"
                "07:00:00-12:00:00,12:30:00-16:10:00"));
  // The window lies between the stored days of 10 and 31 March, so there is no row at all, rather
  // than the hash of an empty text.
  EXPECT_EQ(Digest("2025-03-11", "2025-03-30"), "");

  // A month without days has no row; a month before the window none either.
  auto rows = storeQ().ListFlextimePeriodDayDigests(
      ctx_, {.EmployeeID = emp_, .FromDay = D("2025-01-01"), .ToDay = D("2025-04-30")});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 1u);
}

TEST_F(MonthDigestTest, EveryFieldAndSpanChangesIt) {
  // The reference for each comparison below. It holds throughout because each change is undone
  // before the next one starts.
  const std::string base = Digest();
  const std::string s = "worktime_statement_id = '" + stmt_ + "'";
  // Changes from NULL to 0 are included because the two must hash differently, as an empty field
  // and as "0". The span order case turns the positions 0 and 1 into 11 and 10, which swaps them,
  // and the undo computes 0 and 1 again. The statements select by day or position without naming
  // the statement, which is enough while one statement is stored.
  struct Change {
    std::string name, apply, undo;
  } changes[] = {
      {"kind", "UPDATE worktime_statement_day SET kind = 'krank' WHERE day = '2025-03-01'",
       "UPDATE worktime_statement_day SET kind = 'urlaub' WHERE day = '2025-03-01'"},
      {"target", "UPDATE worktime_statement_day SET target_minutes = 0 WHERE day = '2025-03-01'",
       "UPDATE worktime_statement_day SET target_minutes = NULL WHERE day = '2025-03-01'"},
      {"recorded", "UPDATE worktime_statement_day SET recorded_minutes = 501 WHERE day = '2025-03-10'",
       "UPDATE worktime_statement_day SET recorded_minutes = 500 WHERE day = '2025-03-10'"},
      {"absence", "UPDATE worktime_statement_day SET absence_minutes = 0 WHERE day = '2025-03-10'",
       "UPDATE worktime_statement_day SET absence_minutes = NULL WHERE day = '2025-03-10'"},
      {"break", "UPDATE worktime_statement_day SET break_minutes = 45 WHERE day = '2025-03-10'",
       "UPDATE worktime_statement_day SET break_minutes = 30 WHERE day = '2025-03-10'"},
      {"holiday", "UPDATE worktime_statement_day SET is_holiday = true WHERE day = '2025-03-10'",
       "UPDATE worktime_statement_day SET is_holiday = false WHERE day = '2025-03-10'"},
      {"note", "UPDATE worktime_statement_day SET note = 'x' WHERE day = '2025-03-31'",
       "UPDATE worktime_statement_day SET note = NULL WHERE day = '2025-03-31'"},
      {"excluded", "UPDATE worktime_statement_day SET excluded_minutes = 6 WHERE day = '2025-03-10'",
       "UPDATE worktime_statement_day SET excluded_minutes = 5 WHERE day = '2025-03-10'"},
      {"findings", "UPDATE worktime_statement_day SET azg_violations = 'rest:600:660' WHERE day = '2025-03-31'",
       "UPDATE worktime_statement_day SET azg_violations = '' WHERE day = '2025-03-31'"},
      {"span time", "UPDATE worktime_statement_day_span SET end_time = '16:11' WHERE sort_order = 1",
       "UPDATE worktime_statement_day_span SET end_time = '16:10' WHERE sort_order = 1"},
      {"span order",
       "UPDATE worktime_statement_day_span SET sort_order = 1 - sort_order + 10 WHERE day = '2025-03-10'",
       "UPDATE worktime_statement_day_span SET sort_order = 1 - (sort_order - 10) WHERE day = '2025-03-10'"},
      {"span moved", "UPDATE worktime_statement_day_span SET day = '2025-03-31' WHERE sort_order = 1",
       "UPDATE worktime_statement_day_span SET day = '2025-03-10' WHERE sort_order = 1"},
      {"span removed", "DELETE FROM worktime_statement_day_span WHERE sort_order = 1",
       "INSERT INTO worktime_statement_day_span (id, " "worktime_statement_id, day, sort_order, start_time, "
       "end_time) SELECT gen_random_uuid(), " "'" + stmt_ + "', '2025-03-10', 1, '12:30', '16:10'"},
      {"day removed", "DELETE FROM worktime_statement_day WHERE day = '2025-03-31'",
       "INSERT INTO worktime_statement_day (id, worktime_statement_id, day, kind, target_minutes, "
       "recorded_minutes, break_minutes, is_holiday, azg_violations) VALUES (gen_random_uuid(), '" + stmt_ +
       "', '2025-03-31', 'arbeitszeit', 480, 480, 30, true, '')"},
  };
  for (const Change& c : changes) {
    Exec(c.apply);
    EXPECT_NE(Digest(), base) << c.name;
    Exec(c.undo);
    // An undo that inserts a row creates a new id, so equality here also shows that the hash
    // depends on content, not on row identity. The day put back names no excluded minutes; the
    // hash matches because the field reads as 0 again.
    EXPECT_EQ(Digest(), base) << c.name << " undone";
  }
  // Statement columns outside the eleven fields, and other ids, leave it alone.
  Exec("UPDATE worktime_statement SET digest = 'other', recorded_minutes = 99 WHERE id = '" + stmt_ + "'");
  // Spans refer to days by statement and date, so new day ids do not detach them from their lines.
  Exec("UPDATE worktime_statement_day SET id = gen_random_uuid() WHERE " + s);
  EXPECT_EQ(Digest(), base);
}

TEST_F(DayDigestTest, LatestReleasePerMonth) {
  std::string emp = NewEmployee("Huber", "Anna");
  // The fixed ids settle a tie: both February releases have the same instant, and the one with the
  // higher id, b, is expected.
  std::string a = "00000000-0000-7000-8000-00000000000a", b = "00000000-0000-7000-8000-00000000000b";
  struct Rel {
    std::string id, month;
    SysTime at;
  } rels[] = {{ids::New(), "2025-01-01", At(5)}, {ids::New(), "2025-01-01", At(9)},
              {a, "2025-02-01", At(7)},           {b, "2025-02-01", At(7)},
              {ids::New(), "2024-12-01", At(9)},  {ids::New(), "2025-04-01", At(9)}};
  // December and April carry the latest release time but lie outside the months asked for, so a
  // filter applied wrongly would show in the row count.
  for (const Rel& r : rels) {
    auto e = timeQ().InsertWorktimeStatementRelease(
        ctx_, {.ID = r.id, .EmployeeID = emp, .Month = D(r.month), .Digest = "x", .Payload = "{}", .ReleasedAt = r.at});
    ASSERT_FALSE(e) << e.message();
  }
  // Both bounds are months given by their first day. March is inside the range but has no release,
  // so it yields no row.
  auto rows = storeQ().ListFlextimePeriodMonthReleases(
      ctx_, {.EmployeeID = emp, .FromMonth = D("2025-01-01"), .ToMonth = D("2025-03-01")});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  // January has releases at 5 and 9, and the later one wins. Rows come in month order, so January
  // stands first.
  EXPECT_EQ((*rows)[0].ID, rels[1].id);
  EXPECT_EQ((*rows)[1].Month, D("2025-02-01"));
  EXPECT_EQ((*rows)[1].ID, b);
}

}  // namespace
}  // namespace daze::querytest

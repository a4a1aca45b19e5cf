// The recorded days' list as the API reads it (recordstore::CountTimeDays and
// ListTimeDays: kept totals, or the forms on the employee's key) against the
// statements CountTimeDays and ListTimeDays, over every filter the list takes.
#include <algorithm>
#include <cctype>

#include "domains/recording/recordstore/sql/catalog.h"
#include "testlib/paramgrid.h"
#include "time_fixture.h"

namespace daze::querytest {
namespace {

using TimeDayListTest = TimeTest;

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

TEST_F(TimeDayListTest, StoreReadsGiveTheStatementsPagesAndTotals) {
  std::string other = NewEmployee("Other");
  std::string third = NewEmployee("Third");
  for (int d = 1; d <= 6; d++) NewDay(Day(2026, 3, d));
  for (int d = 2; d <= 4; d++) NewDay(Day(2026, 3, d), "approved", "arbeitszeit", other);
  NewDay(Day(2026, 3, 4), "requested", "urlaub", third);
  // A deleted day of each kind of viewer, and a day moved to another employee.
  recordstore::TimeDay gone = NewDay(Day(2026, 3, 8));
  recordstore::TimeDay gone_other = NewDay(Day(2026, 3, 8), "approved", "arbeitszeit", other);
  ASSERT_FALSE(recordQ().SoftDeleteTimeDays(ctx_, {.At = At(12), .Ids = {gone.ID, gone_other.ID}}));
  recordstore::TimeDay moved = NewDay(Day(2026, 3, 9));
  Exec("UPDATE time_day SET employee_id = '" + other + "' WHERE id = '" + moved.ID + "'");

  // Every parameter of the list's statements is a dimension of the grid,
  // named as the catalogue names it: a parameter added to the statements
  // fails the catalogue check until the grid gives it values.
  struct Period {
    std::optional<Date> from, to;
  };
  struct Page {
    int32_t limit, offset;
  };
  recordstore::sql::ListTimeDaysParams base{};
  dbtest::ParamGrid<recordstore::sql::ListTimeDaysParams> grid;
  using P = recordstore::sql::ListTimeDaysParams;
  grid.Dim<int64_t>("ViewerSeesAll", {0, 1, 2}, [](P& l, const int64_t& v) { l.ViewerSeesAll = v; })
      .Dim<std::string>("ViewerEmployeeID", {emp_, other, Upper(emp_), "not-a-uuid", ""},
                        [](P& l, const std::string& v) { l.ViewerEmployeeID = v; })
      .Dim<std::optional<std::string>>("EmployeeID", {std::nullopt, emp_, other, third, Upper(other), "not-a-uuid"},
                                       [](P& l, const std::optional<std::string>& v) { l.EmployeeID = v; })
      .Dim<Period>("FromDay,ToDay",
                   {{std::nullopt, std::nullopt},
                    {Day(2026, 3, 3), std::nullopt},
                    {std::nullopt, Day(2026, 3, 3)},
                    {Day(2026, 3, 2), Day(2026, 3, 4)},
                    {Day(2026, 3, 4), Day(2026, 3, 4)},   // one day
                    {Day(2026, 3, 5), Day(2026, 3, 2)},   // from after to
                    {Day(2026, 3, 8), Day(2026, 3, 9)}},  // deleted and moved days
                   [](P& l, const Period& v) {
                     l.FromDay = v.from;
                     l.ToDay = v.to;
                   })
      .Dim<Page>("Limit,Offset", {{50, 0}, {2, 0}, {2, 3}, {3, 20}}, [](P& l, const Page& v) {
        l.Limit = v.limit;
        l.Offset = v.offset;
      });
  EXPECT_EQ(grid.Covers(recordstore::sql::CatalogStatements(), "ListTimeDays"), "");
  EXPECT_EQ(grid.Covers(recordstore::sql::CatalogStatements(), "CountTimeDays", {"Limit", "Offset"}), "");
  int checked = 0;
  grid.Walk(base, [&](const P& l) {
    SCOPED_TRACE(testing::Message() << "sees_all " << l.ViewerSeesAll << ", viewer " << l.ViewerEmployeeID
                                    << ", employee " << l.EmployeeID.value_or("-") << ", from "
                                    << (l.FromDay ? FormatDate(*l.FromDay) : "-") << ", to "
                                    << (l.ToDay ? FormatDate(*l.ToDay) : "-") << ", limit " << l.Limit << " offset "
                                    << l.Offset);
    if (l.Offset == 0 && l.Limit == 50) {
      const recordstore::sql::CountTimeDaysParams c{.ViewerSeesAll = l.ViewerSeesAll,
                                                    .ViewerEmployeeID = l.ViewerEmployeeID,
                                                    .EmployeeID = l.EmployeeID,
                                                    .FromDay = l.FromDay,
                                                    .ToDay = l.ToDay};
      auto want = recordQ().CountTimeDays(ctx_, c);
      auto got = recordstore::CountTimeDays(ctx_, q().db(), c);
      ASSERT_TRUE(want.ok() && got.ok()) << want.error().message() << got.error().message();
      EXPECT_EQ(*got, *want);
    }
    auto want_rows = recordQ().ListTimeDays(ctx_, l);
    auto got_rows = recordstore::ListTimeDays(ctx_, q().db(), l);
    ASSERT_TRUE(want_rows.ok() && got_rows.ok()) << want_rows.error().message() << got_rows.error().message();
    EXPECT_EQ(*got_rows, *want_rows);
    checked++;
  });
  EXPECT_EQ(checked, 3 * 5 * 6 * 7 * 4);
  // The grid is not vacuous: the viewer's own days, another's and everyone's.
  EXPECT_EQ(*recordstore::CountTimeDays(ctx_, q().db(), {.ViewerSeesAll = 0, .ViewerEmployeeID = emp_}), 6);
  EXPECT_EQ(*recordstore::CountTimeDays(ctx_, q().db(),
                                        {.ViewerSeesAll = 0, .ViewerEmployeeID = emp_, .EmployeeID = other,
                                         .FromDay = Day(2026, 3, 1)}),
            0);
  EXPECT_EQ(*recordstore::CountTimeDays(ctx_, q().db(),
                                        {.ViewerSeesAll = 1, .ViewerEmployeeID = emp_, .EmployeeID = other,
                                         .FromDay = Day(2026, 3, 1)}),
            4);
}

}  // namespace
}  // namespace daze::querytest

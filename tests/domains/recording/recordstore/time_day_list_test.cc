// The recorded days' list as the API reads it (recordstore::CountTimeDays and
// ListTimeDays: kept totals, or the forms on the employee's key) against the
// statements CountTimeDays and ListTimeDays, over every filter the list takes.
#include <algorithm>
#include <cctype>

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

  // Every parameter of the list is a dimension of the grid below: a
  // parameter added to the list's statements leaves one of these bindings
  // short, and the test does not compile until the grid takes it too.
  [[maybe_unused]] const auto& [total_sees_all, total_viewer, total_employee, total_from, total_to] =
      recordstore::sql::CountTimeDaysParams{};
  [[maybe_unused]] const auto& [page_limit, page_offset, page_sees_all, page_viewer, page_employee, page_from,
                                page_to] = recordstore::sql::ListTimeDaysParams{};

  const std::optional<std::string> none;
  const std::string ids[] = {emp_, other, Upper(emp_), "not-a-uuid", ""};
  const std::optional<std::string> filters[] = {none, emp_, other, third, Upper(other), "not-a-uuid"};
  struct Period {
    std::optional<Date> from, to;
  };
  const Period periods[] = {{std::nullopt, std::nullopt},
                            {Day(2026, 3, 3), std::nullopt},
                            {std::nullopt, Day(2026, 3, 3)},
                            {Day(2026, 3, 2), Day(2026, 3, 4)},
                            {Day(2026, 3, 4), Day(2026, 3, 4)},   // one day
                            {Day(2026, 3, 5), Day(2026, 3, 2)},   // from after to
                            {Day(2026, 3, 8), Day(2026, 3, 9)}};  // deleted and moved days
  struct Page {
    int32_t limit, offset;
  };
  const Page pages[] = {{50, 0}, {2, 0}, {2, 3}, {3, 20}};
  int checked = 0;
  for (int64_t sees_all : {0, 1, 2}) {
    for (const std::string& viewer : ids) {
      for (const auto& employee : filters) {
        for (const Period& period : periods) {
          SCOPED_TRACE(testing::Message() << "sees_all " << sees_all << ", viewer " << viewer << ", employee "
                                          << employee.value_or("-") << ", from "
                                          << (period.from ? FormatDate(*period.from) : "-") << ", to "
                                          << (period.to ? FormatDate(*period.to) : "-"));
          const recordstore::sql::CountTimeDaysParams c{.ViewerSeesAll = sees_all,
                                                        .ViewerEmployeeID = viewer,
                                                        .EmployeeID = employee,
                                                        .FromDay = period.from,
                                                        .ToDay = period.to};
          auto want = recordQ().CountTimeDays(ctx_, c);
          auto got = recordstore::CountTimeDays(ctx_, q().db(), c);
          ASSERT_TRUE(want.ok() && got.ok()) << want.error().message() << got.error().message();
          EXPECT_EQ(*got, *want);
          for (const Page& pg : pages) {
            const recordstore::sql::ListTimeDaysParams l{.Limit = pg.limit,
                                                         .Offset = pg.offset,
                                                         .ViewerSeesAll = sees_all,
                                                         .ViewerEmployeeID = viewer,
                                                         .EmployeeID = employee,
                                                         .FromDay = period.from,
                                                         .ToDay = period.to};
            auto want_rows = recordQ().ListTimeDays(ctx_, l);
            auto got_rows = recordstore::ListTimeDays(ctx_, q().db(), l);
            ASSERT_TRUE(want_rows.ok() && got_rows.ok()) << want_rows.error().message() << got_rows.error().message();
            EXPECT_EQ(*got_rows, *want_rows) << "limit " << pg.limit << " offset " << pg.offset;
            checked++;
          }
        }
      }
    }
  }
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

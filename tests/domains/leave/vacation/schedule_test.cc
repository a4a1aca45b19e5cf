// Tests of the working calendar: German working days and holidays, an Austrian
// day between two contracts left unbridged, and leave taken joined from bookings.
#include <gtest/gtest.h>

#include "domains/leave/vacation/de.h"
#include "domains/leave/vacation/schedule.h"

namespace daze::vacation {
namespace {

// Checks how a schedule classifies single dates and how booked days become ranges of leave. A date
// can be scheduled (a workday), bridged (free, but leave may run across it) or neither, which is
// what dates outside the employment get in Germany. TakenFromBookings relies on that split:
// bridged days join the workdays around them, while an unbooked workday breaks the range. An empty
// end date leaves the contract open.
Employment ScheduleEmp(std::string from, std::string to = "") {
  Contract c;
  c.StartsOn = std::move(from);
  c.EndsOn = std::move(to);
  c.Pattern.Cycle = {{480, 480, 480, 480, 480, 0, 0}};
  c.ReferenceMinutesPerWeek = 2400;
  Employment e;
  e.Contracts = {c};
  e.AsOf = "2025-06-30";
  e.BornOn = "1990-01-01";
  return e;
}

// Only the second day, index 1, can carry minutes; the others get 0. The order of the input is
// kept, so a test can pass days unsorted.
std::vector<BookedDay> BookedDays(std::vector<std::string> days, int64_t minutesOnSecond = 0) {
  std::vector<BookedDay> out;
  for (size_t i = 0; i < days.size(); ++i) out.push_back({days[i], i == 1 ? minutesOnSecond : 0});
  return out;
}

// Writes each range as start..end, with @minutes only when they are not 0, and a space after every
// range. Expected strings therefore end in a space, and an empty result gives "".
std::string Show(const std::vector<Taken>& ts) {
  std::string s;
  for (const Taken& t : ts) {
    s += t.StartsOn + ".." + t.EndsOn;
    if (t.Minutes) s += "@" + std::to_string(t.Minutes);
    s += " ";
  }
  return s;
}

TEST(Schedule, GermanDays) {
  Employment e = ScheduleEmp("2024-01-01", "2024-12-31");
  e.Holidays = {"2024-05-01"};
  auto s = NewSchedule("de", e);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE(s->Scheduled("2024-04-30"));
  EXPECT_FALSE(s->Bridged("2024-04-30"));
  // A Saturday, a Sunday and a holiday on a Wednesday: free days within the contract, hence
  // bridged.
  for (const char* d : {"2024-05-04", "2024-05-05", "2024-05-01"}) {
    EXPECT_FALSE(s->Scheduled(d)) << d;
    EXPECT_TRUE(s->Bridged(d)) << d;
  }
  // A Thursday after the contract's end is neither scheduled nor bridged, so leave cannot run on
  // past the employment.
  EXPECT_FALSE(s->Scheduled("2025-01-02"));
  EXPECT_FALSE(s->Bridged("2025-01-02"));
  EXPECT_FALSE(s->Scheduled("2024-13-01"));
  EXPECT_FALSE(s->HoursDeduction("2024-04-30"));

  EXPECT_EQ(NewSchedule("AT", e).error(), ErrUnknownJurisdiction);
  // The appended copy covers the same dates as the first contract, which German rules refuse.
  e.Contracts.push_back(e.Contracts[0]);
  EXPECT_EQ(NewSchedule("de", e).error(), ErrDEContracts);
}

TEST(Schedule, AustrianDayBetweenContractsIsNotBridged) {
  Employment e = ScheduleEmp("2024-01-01", "2024-03-31");
  e.Contracts.push_back(e.Contracts[0]);
  e.Contracts[1].StartsOn = "2024-04-03";
  e.Contracts[1].EndsOn = "";
  auto at = NewSchedule("at", e);
  ASSERT_TRUE(at.ok()) << at.error().message();
  // Monday 1 April falls in the gap from 1 to 2 April, whereas 6 April is a Saturday inside the
  // second contract. Austria bridges only the latter; Switzerland, below, bridges the gap as well.
  EXPECT_FALSE(at->Bridged("2024-04-01"));
  EXPECT_TRUE(at->Bridged("2024-04-06"));
  auto ch = NewSchedule("ch", e);
  ASSERT_TRUE(ch.ok()) << ch.error().message();
  EXPECT_TRUE(ch->Bridged("2024-04-01"));
}

TEST(Schedule, TakenFromBookings) {
  Employment e = ScheduleEmp("2024-01-01", "2025-03-31");
  e.Holidays = {"2025-01-01"};
  Employment hours = e;
  // Copied after the holiday was set, so this employment differs from the first only in the
  // agreement on hours.
  hours.Contracts[0].HoursDeductionAgreed = true;
  Employment closed = ScheduleEmp("2024-01-01", "2024-06-30");
  Employment bad = e;
  bad.Contracts[0].Pattern.Cycle = {};
  struct Case {
    const char* name;
    const char* country;
    const Employment* e;
    std::vector<BookedDay> booked;
    const char* want;
  };
  // Minutes survive only in Austria with an agreement, and there each day then stands alone: 240
  // on 12 March splits three days into three ranges. Elsewhere the minutes are dropped and the
  // days join. A bridged day can extend an open range but not start one: Friday and Saturday give
  // 8 to 9 March, Saturday and Monday only the 11th. Days outside the employment or unreadable are
  // skipped, and a schedule that cannot be built gives an empty list.
  const std::vector<Case> cases = {
      {"Friday to Monday", "at", &e, BookedDays({"2024-03-08", "2024-03-09", "2024-03-10", "2024-03-11"}),
       "2024-03-08..2024-03-11 "},
      {"Saturday not booked", "at", &e, BookedDays({"2024-03-08", "2024-03-10", "2024-03-11"}),
       "2024-03-08..2024-03-11 "},
      {"weekend only between workdays", "de", &e, BookedDays({"2024-03-11", "2024-03-08"}), "2024-03-08..2024-03-11 "},
      {"unbooked workday splits", "de", &e, BookedDays({"2024-03-11", "2024-03-13"}),
       "2024-03-11..2024-03-11 2024-03-13..2024-03-13 "},
      {"hours in Austria", "at", &hours, BookedDays({"2024-03-11", "2024-03-12", "2024-03-13"}, 240),
       "2024-03-11..2024-03-11 2024-03-12..2024-03-12@240 2024-03-13..2024-03-13 "},
      {"hours without agreement", "at", &e, BookedDays({"2024-03-11", "2024-03-12", "2024-03-13"}, 240),
       "2024-03-11..2024-03-13 "},
      {"hours in Germany", "de", &hours, BookedDays({"2024-03-11", "2024-03-12", "2024-03-13"}, 240),
       "2024-03-11..2024-03-13 "},
      {"hours in Switzerland", "ch", &hours, BookedDays({"2024-03-11", "2024-03-12", "2024-03-13"}, 240),
       "2024-03-11..2024-03-13 "},
      {"around New Year", "de", &e, BookedDays({"2024-12-31", "2025-01-02"}), "2024-12-31..2025-01-02 "},
      {"run ends on a bridged day", "de", &e, BookedDays({"2024-03-08", "2024-03-09"}), "2024-03-08..2024-03-09 "},
      {"bridged day alone opens nothing", "de", &e, BookedDays({"2024-03-09", "2024-03-11"}), "2024-03-11..2024-03-11 "},
      {"booked twice", "de", &e, BookedDays({"2024-03-11", "2024-03-11"}), "2024-03-11..2024-03-11 2024-03-11..2024-03-11 "},
      {"after the end", "de", &closed, BookedDays({"2024-06-28", "2024-07-01"}), "2024-06-28..2024-06-28 "},
      {"not a date", "de", &e, BookedDays({"2024-03-11", "11.03.2024"}), "2024-03-11..2024-03-11 "},
      {"contracts do not validate", "de", &bad, BookedDays({"2024-03-11"}), ""},
      {"unknown country", "fr", &e, BookedDays({"2024-03-11"}), ""},
      {"nothing booked", "de", &e, {}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(TakenFromBookings(c.country, c.booked, *c.e)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace daze::vacation

// A ten-year leave statement for one employee in each jurisdiction: the
// entitlement (Accrue) and the statement with a year's worth of bookings per
// year (Consume), the way the leave-statement store computes it.

#include <benchmark/benchmark.h>

#include "domains/leave/vacation/engine.h"
#include "domains/leave/vacation/schedule.h"

namespace daze::vacation {
namespace {

// 2015-01-01 to 2024-12-31 on a five-day week, a change to four days in
// 2020, public holidays, an illness every year, and five weeks of leave a
// year booked in three blocks.
Employment TenYears() {
  Employment e;
  Contract a;
  a.StartsOn = "2015-01-01";
  a.EndsOn = "2019-12-31";
  a.Pattern.Cycle = {{480, 480, 480, 480, 480, 0, 0}};
  a.ReferenceMinutesPerWeek = 2400;
  a.WeeklyWageCents = 120000;
  Contract b = a;
  b.StartsOn = "2020-01-01";
  b.EndsOn = "";
  b.Pattern.Cycle = {{480, 480, 480, 480, 0, 0, 0}};
  e.Contracts = {a, b};
  e.BornOn = "1985-04-12";
  e.AsOf = "2024-12-31";
  for (int y = 2015; y <= 2024; ++y) {
    const std::string ys = std::to_string(y);
    for (const char* md : {"-01-01", "-05-01", "-10-03", "-12-25", "-12-26"}) e.Holidays.push_back(ys + md);
    Absence ill;
    ill.StartsOn = ys + "-02-10";
    ill.EndsOn = ys + "-02-14";
    ill.Reason = "illness";
    ill.Evidence = "certificate";
    e.Absences.push_back(ill);
  }
  return e;
}

std::vector<BookedDay> Bookings() {
  std::vector<BookedDay> out;
  for (int y = 2015; y <= 2024; ++y) {
    for (auto [from, days] : {std::pair{"-03-01", 7}, std::pair{"-07-15", 16}, std::pair{"-12-20", 10}}) {
      Date d = *parseDate(std::to_string(y) + from);
      for (int i = 0; i < days; ++i, d = nextDay(d)) out.push_back({stampDate(d), 0});
    }
  }
  return out;
}

void BM_TenYearStatement(benchmark::State& state, const char* country) {
  const Employment e = TenYears();
  const std::vector<Taken> taken = TakenFromBookings(country, Bookings(), e);
  for (auto _ : state) {
    auto a = Accrue(country, e);
    if (!a.ok()) {
      state.SkipWithError(a.error().message().c_str());
      break;
    }
    auto s = a->Consume(taken);
    if (!s.ok()) {
      state.SkipWithError(s.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(s);
  }
}

void BM_Bookings(benchmark::State& state, const char* country) {
  const Employment e = TenYears();
  const std::vector<BookedDay> booked = Bookings();
  for (auto _ : state) benchmark::DoNotOptimize(TakenFromBookings(country, booked, e));
}

BENCHMARK_CAPTURE(BM_TenYearStatement, at, "at")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TenYearStatement, de, "de")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TenYearStatement, ch, "ch")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Bookings, de, "de")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace daze::vacation

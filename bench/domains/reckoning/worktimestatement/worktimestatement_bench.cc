// One realistic month of the work-time statement: 22 working days with two
// clocked entries each, 119 days of look-back records for the week limits,
// hours deduction, a flextime agreement with a frame, two holidays, a draft
// settlement and the limits on. BM_Month reports p50 and p99 of Compute +
// SnapshotOf + Digest; the other benchmarks time each step alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "domains/leave/vacation/calendar.h"
#include "domains/reckoning/worktimestatement/compute.h"
#include "domains/reckoning/worktimestatement/snapshot.h"

namespace daze::worktimestatement {
namespace {

Recorded twoEntries(const char* a0, const char* a1, int64_t am, const char* b0, const char* b1, int64_t bm) {
  Recorded r;
  r.Entries = {{a0, a1, am}, {b0, b1, bm}};
  r.Minutes = am + bm;
  return r;
}

Input realisticMonth() {
  Input in;
  in.Month = "2025-03-01";
  Contract c;
  c.StartsOn = "2024-01-01";
  c.WeekdayMinutes = {480, 480, 480, 480, 480, 0, 0};
  c.ReferenceMinutesPerWeek = 2400;
  c.WorkloadPercent = 100;
  c.HoursDeductionAgreed = true;
  c.AgreedWeeks = vacation::Weeks(mpq_class(5));
  c.WeeklyWageCents = 98000;
  in.Contracts = {c};
  Agreement a;
  a.StartsOn = "2024-01-01";
  a.PeriodMonths = 3;
  a.CreditCapMinutes = 1200;
  a.DebitCapMinutes = 600;
  a.FictitiousMinutes = {480, 480, 480, 480, 480, 0, 0};
  a.FrameStartsMinutes = 6 * 60;
  a.FrameEndsMinutes = 19 * 60;
  in.Agreements = {a};

  const vacation::Date first = *vacation::parseDate("2025-03-01");
  // 119 days before the month.
  for (int i = 119; i >= 1; i--) {
    vacation::Date d = vacation::addDays(first, -i);
    if (vacation::weekdayIndex(d) < 5) {
      in.Recorded[vacation::stampDate(d)] = twoEntries("07:00", "12:00", 300, "12:30", "16:00", 210);
    } else {
      in.Recorded[vacation::stampDate(d)] = Recorded{};
    }
  }
  // 22 working days in the month: every weekday and one Saturday.
  int worked = 0;
  for (int i = 0; i < 31; i++) {
    vacation::Date d = vacation::addDays(first, i);
    const int wd = vacation::weekdayIndex(d);
    if (wd < 5 || (wd == 5 && worked < 22)) {
      Recorded r = twoEntries("05:45", "12:00", 375, "12:30", "16:45", 255);
      r.Note = "Baustelle Linz";
      in.Recorded[vacation::stampDate(d)] = r;
      worked++;
    }
  }
  in.Recorded["2025-03-14"].Kind = "urlaub";
  in.Recorded["2025-03-14"].AbsenceStartTime = "12:00";
  in.Recorded["2025-03-14"].AbsenceEndTime = "16:00";
  in.Holidays = {{"2025-03-19", true}, {"2025-03-25", true}};
  in.HolidaysKnown = true;
  Settlement draft;
  draft.StartsOn = "2025-03-01";
  draft.EndsOn = "2025-03-31";
  draft.CorrectionMinutes = 30;
  draft.PayoutMinutes = 120;
  in.Draft = draft;
  in.Carry = 240;
  in.VacationBalance.Days = vacation::Days(mpq_class(25, 2));
  in.Limits = true;
  return in;
}

void BM_Month(benchmark::State& state) {
  const Input in = realisticMonth();
  std::vector<double> us;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto st = Compute(in);
    if (!st.ok()) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
    std::string digest = Digest(SnapshotOf(*st));
    benchmark::DoNotOptimize(digest);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    us.push_back(took.count() * 1e6);
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  // The store writes a month with seven statements in about 2 ms.
  state.counters["share_of_store_month"] = us[us.size() / 2] / 2000.0;
}
BENCHMARK(BM_Month)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_Compute(benchmark::State& state) {
  const Input in = realisticMonth();
  for (auto _ : state) benchmark::DoNotOptimize(Compute(in));
}
BENCHMARK(BM_Compute)->Unit(benchmark::kMicrosecond);

void BM_SnapshotOf(benchmark::State& state) {
  const Statement st = *Compute(realisticMonth());
  for (auto _ : state) benchmark::DoNotOptimize(SnapshotOf(st));
}
BENCHMARK(BM_SnapshotOf)->Unit(benchmark::kMicrosecond);

void BM_Digest(benchmark::State& state) {
  const Snapshot s = SnapshotOf(*Compute(realisticMonth()));
  for (auto _ : state) benchmark::DoNotOptimize(Digest(s));
}
BENCHMARK(BM_Digest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace daze::worktimestatement

BENCHMARK_MAIN();

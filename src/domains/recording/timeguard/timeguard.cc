// The guards of recorded time: the closed settlements over given days, the
// first clash of two clocked blocks (across midnight too) and a correction beyond its block.
#include "domains/recording/timeguard/timeguard.h"

#include <chrono>
#include <map>

#include "base/clocktime/clocktime.h"
#include "base/json/writer.h"
#include "domains/recording/timeguard/sql/queries.h"

namespace daze::timeguard {

namespace {

// The UTC calendar date of an instant as "YYYY-MM-DD".
std::string isoDay(SysTime t) {
  return FormatDate(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t)));
}

std::string key(const std::string& employee_id, SysTime day) { return employee_id + "|" + isoDay(day); }

// A clocked block as minutes since the day's midnight; `to` may pass 1440.
struct placedBlock {
  size_t index = 0;
  int64_t from = 0;
  int64_t to = 0;
};

std::optional<placedBlock> placed(const Block& b, size_t index) {
  auto from = clocktime::Minutes(b.Start);
  auto span = clocktime::Span(b.Start, b.End);
  if (!from || !span) return std::nullopt;
  return placedBlock{index, *from, *from + *span};
}

// Strict overlap of a with b moved by shift minutes.
bool overlaps(const placedBlock& a, const placedBlock& b, int64_t shift) {
  return a.from < b.to + shift && b.from + shift < a.to;
}

}  // namespace

std::string Period::String() const { return isoDay(Start) + " to " + isoDay(End); }

Result<std::vector<Period>> Settled(const Context& ctx, dbx::DBTX& db, const std::vector<Day>& days) {
  if (days.empty()) return std::vector<Period>{};
  std::string pairs;
  json::Writer w(&pairs);
  w.BeginArray();
  for (const Day& d : days) w.BeginObject().Field("employee_id", d.EmployeeID).Field("day", isoDay(d.Day)).EndObject();
  w.EndArray();
  if (w.error()) return w.error();

  auto rows = sql::Queries(db).ListClosedTimeSettlementsForDays(ctx, pairs);
  if (!rows.ok()) return rows.error();
  // Rows come by period start, so the latest start is written last and wins.
  std::map<std::string, Period> found;
  for (const auto& r : *rows) found[key(r.EmployeeID, r.Day)] = Period{r.ID, r.PeriodStart, r.PeriodEnd};

  std::vector<Period> out;
  out.reserve(days.size());
  for (const Day& d : days) {
    auto it = found.find(key(d.EmployeeID, d.Day));
    out.push_back(it == found.end() ? Period{} : it->second);
  }
  return out;
}

Result<Period> SettledIn(const Context& ctx, dbx::DBTX& db, const std::string& employee_id, SysTime day) {
  auto periods = Settled(ctx, db, {Day{employee_id, day}});
  if (!periods.ok()) return periods.error();
  return std::move(periods->front());
}

std::optional<std::pair<size_t, size_t>> Clash(const std::vector<Block>& blocks) {
  std::vector<placedBlock> list;
  for (size_t i = 0; i < blocks.size(); i++) {
    auto p = placed(blocks[i], i);
    if (p && p->from < p->to) list.push_back(*p);
  }
  for (size_t i = 0; i < list.size(); i++) {
    for (size_t j = i + 1; j < list.size(); j++) {
      for (int64_t shift : {-1440, 0, 1440}) {
        if (overlaps(list[i], list[j], shift)) return std::pair{list[i].index, list[j].index};
      }
    }
  }
  return std::nullopt;
}

Correction OverCorrected(const Block& block) {
  if (!block.Corrected) return {};
  auto span = clocktime::Span(block.Start, block.End);
  if (!span) return {};
  return {*span, *span < *block.Corrected};
}

}  // namespace daze::timeguard

// The checks every write of recorded working time must pass, whoever writes:
// is the day settled, do two clocked blocks of a day overlap, does a
// correction exceed its block's clocked span. The guards only answer; the
// callers refuse the write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"

namespace daze::timeguard {

// A closed settlement period; empty (no ID) when the day is not settled.
struct Period {
  std::string ID;
  SysTime Start;  // midnight UTC of the first day
  SysTime End;    // midnight UTC of the last day

  bool Closed() const { return !ID.empty(); }
  // "2024-01-01 to 2024-03-31".
  std::string String() const;
};

// An employee's day: the UTC calendar date of Day.
struct Day {
  std::string EmployeeID;  // canonical UUID text
  SysTime Day;
};

// The closed settlement that holds each day, in input order (an empty Period
// for a day in none; of several, the one that starts latest). No days, no
// query. A failed query is returned unchanged, with no periods.
Result<std::vector<Period>> Settled(const Context& ctx, dbx::DBTX& db, const std::vector<Day>& days);
// Settled for one day.
Result<Period> SettledIn(const Context& ctx, dbx::DBTX& db, const std::string& employee_id, SysTime day);

// One time block as entered.
struct Block {
  std::string Start;  // clock times; empty when not clocked
  std::string End;
  int64_t Minutes = 0;
  std::optional<int64_t> Corrected;
};

// The first pair of placed blocks whose clock times overlap, also across
// midnight, as list indices (lower first). Blocks that only touch do not
// overlap; unplaced blocks never do.
std::optional<std::pair<size_t, size_t>> Clash(const std::vector<Block>& blocks);

struct Correction {
  int64_t SpanMinutes = 0;  // the block's clocked span; 0 when not clocked or not corrected
  bool Over = false;        // the correction exceeds it
};

// Whether a block's corrected minutes exceed its clocked span.
Correction OverCorrected(const Block& block);

}  // namespace daze::timeguard

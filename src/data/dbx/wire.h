// What this process has sent to PostgreSQL so far over every connection, for
// the benchmarks and the tests that count an operation's statements: the
// statements run (begin and commit included, a preparation not) and the
// waits for the server's answers (a pipeline waits once for every statement
// sent before it).
//
//   const dbx::WireCounts before = dbx::Wire();
//   ...
//   const int64_t round_trips = dbx::Wire().round_trips - before.round_trips;
#pragma once

#include <cstdint>

namespace daze::dbx {

struct WireCounts {
  int64_t statements = 0;
  int64_t round_trips = 0;
};
WireCounts Wire();

}  // namespace daze::dbx

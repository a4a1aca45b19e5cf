// Time zones from TZif data (RFC 8536): the transitions the file lists, then
// the POSIX rule of its footer for every later instant.
//
//   const zoneinfo::Zone& z = zoneinfo::Vienna();
//   int64_t off = z.OffsetAt(unix_seconds);   // 3600 in winter, 7200 in summer
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::zoneinfo {

// A POSIX zone rule ("CET-1CEST,M3.5.0,M10.5.0/3"): a standard offset and,
// optionally, a summer offset with the two changes of each year.
struct Rule {
  // One change: the day of the year and the local time of day it happens at.
  struct Change {
    enum class Form { kJulianNoLeap, kZeroBased, kMonthWeekDay } form = Form::kMonthWeekDay;
    int day = 0;    // Jn: 1..365; n: 0..365; Mm.w.d: d (0 Sunday .. 6)
    int month = 0;  // Mm.w.d only
    int week = 0;   // Mm.w.d only: 1..5, 5 the last
    int64_t time = 7200;  // seconds after local midnight (may be negative or past 24 h)
  };
  int64_t std_offset = 0;  // seconds east of UTC
  std::optional<int64_t> dst_offset;
  Change start, end;

  // Parses the rule; fails with "zone rule %q: ..." on anything else.
  static Result<Rule> Parse(std::string_view text);
  int64_t OffsetAt(int64_t unix_seconds) const;
};

class Zone {
 public:
  // Reads TZif data of version 2 or later (version 1 data is read without
  // a footer rule); fails with "tzif: ..." on malformed data.
  static Result<Zone> Parse(std::string_view tzif);
  // The zone without offsets.
  static const Zone& UTC();

  // Seconds east of UTC at the instant (seconds since 1970-01-01 UTC).
  int64_t OffsetAt(int64_t unix_seconds) const;

 private:
  std::vector<int64_t> transitions_;
  std::vector<int64_t> offsets_;  // after each transition
  int64_t initial_ = 0;           // before the first transition
  std::optional<Rule> rule_;      // after the last transition
};

// The TZif bytes of Europe/Vienna the executable carries.
std::string_view ViennaTZif();
// Europe/Vienna from the carried bytes, read once; UTC when they do not read.
const Zone& Vienna();

}  // namespace daze::zoneinfo

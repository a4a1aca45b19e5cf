// Clock times as users record them on time blocks and absences ("08:00",
// "17:30", "7:05:00"): minutes since midnight, spans between two of them and
// the printed form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace daze::clocktime {

// The minutes since midnight (0 to 1439) of a clock time: surrounding white
// space is ignored; hours are one or two digits 0 to 23, minutes two digits;
// an optional ":SS" (two digits, 00 to 59) with an optional ignored decimal
// fraction (".5", ",25") may follow. Seconds are dropped, not rounded.
// "24:00" is no clock time. None when the text is not a clock time.
std::optional<int64_t> Minutes(std::string_view text);

// The minutes from start to end; an end at or before the start lies on the
// next day, so equal times span 1440. None when either is not a clock time.
std::optional<int64_t> Span(std::string_view start, std::string_view end);

// Minutes printed as "HH:MM" (at least two digits each); nothing wraps at 24
// hours: 1500 prints as "25:00".
std::string String(int64_t minutes);

}  // namespace daze::clocktime

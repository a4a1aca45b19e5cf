// Spans of calendar days (midnight UTC): a first day and a last one, or no
// end at all.
//
//   clocktime::DateSpan a{.From = first, .Until = last};
//   bool clash = clocktime::SpansOverlap(a, b);
#pragma once

#include <chrono>

namespace daze::clocktime {

struct DateSpan {
  std::chrono::sys_days From{};
  std::chrono::sys_days Until{};  // not used when Open
  bool Open = false;              // no end
};

// True when the spans share at least one day.
inline bool SpansOverlap(const DateSpan& a, const DateSpan& b) {
  if (!a.Open && a.Until < b.From) return false;
  if (!b.Open && b.Until < a.From) return false;
  return true;
}

}  // namespace daze::clocktime

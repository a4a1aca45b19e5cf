// The window of a paged list and version save times.
#include "frame/answers.h"

#include <algorithm>
#include <chrono>

#include "base/ids/ids.h"
#include "frame/helpers.h"

namespace daze::frame {

// Bounds paging input and computes save times; both caps fit int32_t, to which textFilteredList
// narrows the window.
listWindow windowOf(const std::optional<int64_t>& limit, const std::optional<int64_t>& offset) {
  listWindow w;
  if (limit && *limit >= 1) w.Limit = std::min<int64_t>(*limit, 500);
  if (offset && *offset > 0) w.Offset = std::min<int64_t>(*offset, INT32_MAX);
  return w;
}

bool blankText(const std::optional<std::string>& s) { return !s || TrimSpace(*s).empty(); }

SysTime versionSaveTime(SysTime expected) {
  using std::chrono::microseconds;
  // Both sides are floored before comparing: a clock at 10.000002 s and an expected 10.000005 s
  // give 10.000006 s.
  const SysTime now = std::chrono::floor<microseconds>(Now());
  const SysTime next = std::chrono::floor<microseconds>(expected) + microseconds(1);
  return std::max(now, next);
}

}  // namespace daze::frame

// The window of a paged list, version save times and a numbering script's
// failure as the API answers it.
#include "handlers/records.h"

#include <algorithm>
#include <chrono>

#include "handlers/helpers.h"
#include "ids/ids.h"
#include "numbering/numbering.h"

namespace daze::handlers {

listWindow windowOf(const std::optional<int64_t>& limit, const std::optional<int64_t>& offset) {
  listWindow w;
  if (limit && *limit >= 1) w.Limit = std::min<int64_t>(*limit, 500);
  if (offset && *offset > 0) w.Offset = std::min<int64_t>(*offset, INT32_MAX);
  return w;
}

bool blankText(const std::optional<std::string>& s) { return !s || TrimSpace(*s).empty(); }

SysTime versionSaveTime(SysTime expected) {
  using std::chrono::microseconds;
  const SysTime now = std::chrono::floor<microseconds>(Now());
  const SysTime next = std::chrono::floor<microseconds>(expected) + microseconds(1);
  return std::max(now, next);
}

apigen::NumberRangeScriptError scriptErrorToAPI(const numbering::ScriptError& se) {
  // The contract keeps line and column in every error: 0 stands for unknown.
  return apigen::NumberRangeScriptError{
      .Column = std::max(se.Column, 0),
      .Detail = se.Detail.empty() ? std::nullopt : std::optional<std::string>(se.Detail),
      .Kind = se.Kind,
      .Line = std::max(se.Line, 0),
      .Message = se.Summary};
}

}  // namespace daze::handlers

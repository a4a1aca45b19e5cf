// Running a list of checks, the reference checks (exists, belongs to), and the
// form checks of UUIDs, required strings, local dates and work-time days.
#include "frame/validation.h"

#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/core/unicode.h"
#include "base/ids/ids.h"
#include "frame/helpers.h"

namespace daze::frame {

problem::Refusal invalid(std::string detail) { return problem::Validation(std::move(detail)); }

// Because the run stops at the first refusal, a later check may rely on the earlier ones: a lookup
// placed after a form check is not reached with a malformed value.
problem::Refusal run(const checks& list, const Context& ctx) {
  for (const check& c : list) {
    problem::Refusal r = c(ctx);
    if (r) return r;
  }
  return passed();
}

check custom(std::function<problem::Refusal()> test) {
  // The test runs each time the check does, not when it is built, so anything it captures by
  // reference must still be alive then.
  return [test = std::move(test)](const Context&) { return test(); };
}

namespace detail {

problem::Refusal notExisting(std::string_view path) { return invalid(std::string(path) + " reference does not exist"); }

problem::Refusal notBelonging(std::string_view path, std::string_view parent) {
  return invalid(std::string(path) + " reference does not belong to " + std::string(parent));
}

problem::Refusal rowLookupFailed(const Error& err, std::string_view path) {
  // Only a missing row is blamed on the request; every other error, such as a lost connection,
  // becomes the internal problem.
  if (Is(err, ErrNoRows)) return notExisting(path);
  return refusedWith(problem::Internal(err));
}

}  // namespace detail

check refExists(std::string path, std::string id, existsQuery count) {
  // The check owns its path, id and query, so it can outlive the arguments it was built from. The
  // query runs only when the check does.
  return
      [path = std::move(path), id = std::move(id), count = std::move(count)](const Context& ctx) -> problem::Refusal {
        Result<bool> found = exists(ctx, count, id);
        if (!found.ok()) return refusedWith(problem::Internal(found.error()));
        if (!*found) return detail::notExisting(path);
        return passed();
      };
}

check optRefExists(std::string path, std::optional<std::string> id, existsQuery count) {
  // Presence is decided while the check is built; an id that is present but empty still goes to
  // the query.
  if (!id) return [](const Context&) { return passed(); };
  return refExists(std::move(path), std::move(*id), std::move(count));
}

bool isUUID(std::string_view text) {
  // The trim test has to stand beside the parser: a UUID of 36 characters with one space on each
  // side is 38 long, and that form has its outer two characters dropped unexamined.
  if (text.empty() || TrimUnicodeSpace(text) != text) return false;
  return ids::ParseUuid(text).ok();
}

bool parseTimeString(std::string_view text, std::string_view layout) {
  if (text.empty() || TrimUnicodeSpace(text) != text) return false;
  if (layout == kLocalDateLayout) return ParseDate(text).has_value();
  return false;
}

problem::Refusal validateUUID(const std::string& text, std::string_view path) {
  if (isUUID(text)) return passed();
  return invalid(std::string(path) + " must be a valid UUID");
}

problem::Refusal validateOptionalUUID(const std::optional<std::string>& text, std::string_view path) {
  return text ? validateUUID(*text, path) : passed();
}

problem::Refusal validateRequiredString(const std::string& text, std::string_view path) {
  if (!TrimUnicodeSpace(text).empty()) return passed();
  return invalid(std::string(path) + " is required");
}

problem::Refusal validateOptionalRequiredString(const std::optional<std::string>& text, std::string_view path) {
  return text ? validateRequiredString(*text, path) : passed();
}

problem::Refusal validateRequiredLocalDate(const std::string& text, std::string_view path) {
  if (parseTimeString(text, kLocalDateLayout)) return passed();
  return invalid(std::string(path) + " must be a local date in YYYY-MM-DD form");
}

problem::Refusal validateOptionalLocalDate(const std::optional<std::string>& text, std::string_view path) {
  return text ? validateRequiredLocalDate(*text, path) : passed();
}

problem::Refusal validateWorktimeDay(const std::string& text, std::string_view path) {
  std::optional<std::chrono::year_month_day> d = ParseDate(text);
  // The named bounds fit a signed 64-bit count of nanoseconds from 1970, which begins shortly
  // after midnight on 1677-09-21 and ends late on 2262-04-11. The midnight opening 1677-09-21 is
  // therefore out of reach, and the next day is the first one named.
  if (!d || InstantOf(Date(*d), {})) return passed();
  return invalid(fmt::format("{} must be a day from {} to {}", path, kFirstInstantDay, kLastInstantDay));
}

}  // namespace daze::frame

/*
 * Supplies the building blocks of input checks: text predicates, validators that word a refusal,
 * and factories that wrap a test or a database lookup as a check. A check is called with the
 * context, and run takes a list in order and stops at the first refusal. In a checkResult the flag
 * is true when the input is refused. Lookups happen only when their check is reached, so format
 * checks placed earlier spare a query on malformed text.
 */
#include "handlers/validation.h"

#include "core/errors.h"
#include "core/text.h"
#include "core/unicode.h"
#include "handlers/helpers.h"

namespace daze::handlers {

namespace {

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 36 characters: hex digits with hyphens at offsets 8, 13, 18 and 23.
bool hyphenatedUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !hexDigit(s[i])) return false;
  }
  return true;
}

constexpr std::string_view kURNPrefix = "urn:uuid:";

}  // namespace

checkResult invalid(std::string detail) { return {problem::Validation(std::move(detail)), true}; }

checkResult run(const checks& list, const Context& ctx) {
  for (const check& c : list) {
    checkResult r = c(ctx);
    // Only the first refusal is reported, so the order of the list decides which message a client
    // sees. An empty list passes.
    if (r.second) return r;
  }
  return passed();
}

check custom(std::function<checkResult()> test) {
  return [test = std::move(test)](const Context&) { return test(); };
}

namespace detail {

checkResult notExisting(std::string_view path) { return invalid(std::string(path) + " reference does not exist"); }

checkResult notBelonging(std::string_view path, std::string_view parent) {
  return invalid(std::string(path) + " reference does not belong to " + std::string(parent));
}

checkResult rowLookupFailed(const Error& err, std::string_view path) {
  // A missing row is the client's mistake and becomes a validation message; other errors are
  // internal.
  if (Is(err, ErrNoRows)) return notExisting(path);
  return refusedWith(problem::Internal(err));
}

}  // namespace detail

check refExists(std::string path, std::string id, existsQuery count) {
  // Path, id and query are moved into the closure, so the check can outlive the call that built
  // it.
  return [path = std::move(path), id = std::move(id), count = std::move(count)](const Context& ctx) -> checkResult {
    Result<bool> found = exists(ctx, count, id);
    if (!found.ok()) return refusedWith(problem::Internal(found.error()));
    if (!*found) return detail::notExisting(path);
    return passed();
  };
}

check optRefExists(std::string path, std::optional<std::string> id, existsQuery count) {
  // An absent reference is valid and costs no query.
  if (!id) return [](const Context&) { return passed(); };
  return refExists(std::move(path), std::move(*id), std::move(count));
}

// The length selects the accepted form: 36 plain, 45 with the URN prefix (9 + 36), 38 with one
// extra character at each end, 32 without hyphens. Surrounding white space is refused, not
// trimmed.
bool isUUID(std::string_view text) {
  if (text.empty() || TrimUnicodeSpace(text) != text) return false;
  switch (text.size()) {
    case 36:
      return hyphenatedUUID(text);
    case 45:
      return EqualFoldASCII(text.substr(0, kURNPrefix.size()), kURNPrefix) &&
             hyphenatedUUID(text.substr(kURNPrefix.size()));
    case 38:
      // The outer two characters are dropped unread; braces as a rule.
      return hyphenatedUUID(text.substr(1, 36));
    case 32:
      for (char c : text) {
        if (!hexDigit(c)) return false;
      }
      return true;
    default:
      return false;
  }
}

bool parseTimeString(std::string_view text, std::string_view layout) {
  if (text.empty() || TrimUnicodeSpace(text) != text) return false;
  // Only this layout is known; with a different one even a well-formed text is refused.
  if (layout == kLocalDateLayout) return ParseDate(text).has_value();
  return false;
}

checkResult validateUUID(const std::string& text, std::string_view path) {
  if (isUUID(text)) return passed();
  return invalid(std::string(path) + " must be a valid UUID");
}

checkResult validateOptionalUUID(const std::optional<std::string>& text, std::string_view path) {
  // Absent passes, but a present empty text is still checked and refused.
  return text ? validateUUID(*text, path) : passed();
}

checkResult validateRequiredString(const std::string& text, std::string_view path) {
  if (!TrimUnicodeSpace(text).empty()) return passed();
  return invalid(std::string(path) + " is required");
}

checkResult validateOptionalRequiredString(const std::optional<std::string>& text, std::string_view path) {
  return text ? validateRequiredString(*text, path) : passed();
}

checkResult validateRequiredLocalDate(const std::string& text, std::string_view path) {
  if (parseTimeString(text, kLocalDateLayout)) return passed();
  return invalid(std::string(path) + " must be a local date in YYYY-MM-DD form");
}

checkResult validateOptionalLocalDate(const std::optional<std::string>& text, std::string_view path) {
  return text ? validateRequiredLocalDate(*text, path) : passed();
}

}  // namespace daze::handlers

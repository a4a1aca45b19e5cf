// Clock, time forms, the acting employee and audit blocks of the
// operations.
#include "frame/helpers.h"

#include <chrono>

#include <fmt/format.h>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/null.h"
#include "frame/validation.h"

namespace daze::frame {

// Converts between the stored and the transmitted forms of instants and days, and builds file
// names, search patterns and audit blocks for operations. Parsing goes through ParseRFC3339 or
// ParseDate, and the callers differ in how they report failure: a wrapped error, a validation
// error naming the field, or a problem ready to send. Absent optional input stays absent and is
// not an error.
std::string instantFrom(SysTime t) { return FormatRFC3339(t); }

std::optional<std::string> nullInstant(const std::optional<SysTime>& t) {
  if (!t) return std::nullopt;
  return instantFrom(*t);
}

Result<SysTime> instantToTime(std::string_view text) {
  std::optional<SysTime> t = ParseRFC3339(text);
  if (!t) return Wrap(Errorf("{} is not an RFC 3339 date-time", Quote(text)), "parse instant");
  return *t;
}

// Rounds down, not toward zero, so instants before 1970 keep their day: 1969-12-31T18:00Z gives
// 1969-12-31, where truncation would give 1970-01-01.
std::string localDateFrom(SysTime t) { return FormatDate(std::chrono::floor<std::chrono::days>(t)); }

Result<SysTime> localDateToTime(std::string_view text) {
  std::optional<std::chrono::year_month_day> d = ParseDate(text);
  // A date that parses but has no instant ends in the same error as malformed text; worktimeDay
  // tells the two apart.
  std::optional<SysTime> t = d ? InstantOf(std::chrono::sys_days(*d), {}) : std::nullopt;
  if (!t) return Wrap(Errorf("{} is not a date in YYYY-MM-DD form", Quote(text)), "parse local date");
  return *t;
}

Result<Date> localDay(std::string_view text) {
  std::optional<std::chrono::year_month_day> d = ParseDate(text);
  if (!d) return Wrap(Errorf("{} is not a date in YYYY-MM-DD form", Quote(text)), "parse local date");
  return Date(*d);
}

Result<std::optional<Date>> nullLocalDate(const std::optional<std::string>& text, std::string_view name) {
  if (!text) return std::optional<Date>();
  auto day = localDay(*text);
  // Replaces the parse error with one that names the field, so the caller learns which input to
  // correct.
  if (!day.ok()) return errors::Detailf(errors::ErrValidation, "{} must be a local date in YYYY-MM-DD form", name);
  return std::optional<Date>(*day);
}

problem::OrProblem<SysTime> worktimeDay(std::string_view text, std::string_view name) {
  auto day = localDay(text);
  if (!day.ok()) return refused<SysTime>(problem::Validation(fmt::format("{} must be a local date in YYYY-MM-DD form", name)));
  std::optional<SysTime> t = InstantOf(*day, {});
  if (!t) {
    return refused<SysTime>(problem::Validation(
        fmt::format("{} must be a day from {} to {}", name, kFirstInstantDay, kLastInstantDay)));
  }
  return problem::OrProblem<SysTime>(*t);
}

// Blank text gives nullopt, not "%%", which would match every non-null value. "  ab " becomes
// "%ab%".
std::optional<std::string> likeParam(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = TrimSpace(*text);
  if (t.empty()) return std::nullopt;
  return "%" + std::string(t) + "%";
}

// Writes the name twice: an ASCII form in quotes, and the exact UTF-8 bytes percent-encoded in
// filename*. "a b.pdf" ends in a%20b.pdf there.
std::string fileDisposition(std::string_view type, std::string_view filename) {
  std::string out(type);
  out += "; filename=\"";
  for (char c : TransliterateASCII(filename, '_')) {
    const auto u = static_cast<unsigned char>(c);
    // A quote or backslash would end or escape the quoted string, and control characters do not
    // belong in a header, so each becomes an underscore.
    out += u >= 0x20 && u < 0x7f && c != '"' && c != '\\' ? c : '_';
  }
  out += "\"; filename*=UTF-8''";
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kAttrMarks = "!#$&+-.^_`|~";
  // The bytes must be unsigned: 0xC3 shifted right by four gives index 12 and "C", while a
  // negative char would index before the table.
  for (unsigned char c : filename) {
    const bool attr = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      kAttrMarks.find(static_cast<char>(c)) != std::string_view::npos;
    if (attr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Turns free text into a file name part: "Plan 7/a." becomes "Plan_7_a_" and, after trimming,
// "Plan_7_a". Text with nothing to keep yields "", so callers need a fallback.
std::string fileNameOf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool kept = false;  // the last character was kept: a mark after it stays with it
  for (size_t i = 0; i < text.size();) {
    uint32_t r = 0;
    const size_t n = DecodeRune(text, i, &r);
    if (n == 0) {
      out += '_';
      kept = false;
      // Skips a single byte where nothing decodes; adding n, which is zero, would loop forever.
      ++i;
      continue;
    }
    // On the right side, kept still describes the previous character. A mark after a replaced
    // character is therefore replaced too.
    kept = IsLetter(r) || IsDecimalDigit(r) || r == '-' || r == '_' || (kept && IsMark(r));
    if (kept) {
      out.append(text.substr(i, n));
    } else {
      out += '_';
    }
    i += n;
  }
  const size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::optional<std::string> nullCurrentEmployee(const Context& ctx) {
  std::string id = currentEmployeeID(ctx);
  // An id with surrounding blanks is dropped as well, since the text is returned unchanged and not
  // in a normalised form.
  if (id.empty() || TrimSpace(id).size() != id.size() || !ids::ParseUuid(id).ok()) return std::nullopt;
  return id;
}

apigen::Audit auditOf(SysTime created, SysTime updated, const std::optional<std::string>& updated_by) {
  return apigen::Audit{.CreatedAt = instantFrom(created), .UpdatedAt = instantFrom(updated), .UpdatedById = updated_by};
}

apigen::Audit versionedAudit(SysTime created, SysTime updated, const std::optional<std::string>& updated_by) {
  return apigen::Audit{
      .CreatedAt = instantFrom(created), .UpdatedAt = FormatRFC3339Nano(updated), .UpdatedById = updated_by};
}

}  // namespace daze::frame

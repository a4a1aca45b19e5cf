// Printing primitive values as text in the German and Austrian conventions
// of the documents: decimal comma, full stops between thousands, U+2212 for
// minus, Austrian month names.
//
// A binding's format is a base and optional modifiers separated by ",":
// "clock, signed, blankZero" for a duration. The empty format is every
// kind's default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "print/render/value.h"

namespace daze::render {

// One entry of the published format table.
struct FormatSpec {
  ValueKind Kind = ValueKind::kNone;
  std::vector<std::string> Bases;      // without the empty default
  std::vector<std::string> Modifiers;  // duration only
};

// The format table for template authors: money, date, duration, bool.
const std::vector<FormatSpec>& Formats();

struct ParsedFormat {
  std::string base;
  bool signed_ = false;
  bool blankZero = false;
};

// Fails "format %q is not valid for %s".
Result<ParsedFormat> parseFormat(ValueKind kind, std::string_view format);

struct Formatted {
  std::string text;
  std::string link;  // empty: links nowhere
};

// Fails "cannot format %s inline" for image, record, list, table, phrase and
// content (and an absent value).
Result<Formatted> formatPrimitive(const Value& v, std::string_view base, bool signed_, bool blankZero);

std::string FormatNumber(int64_t units, int scale);
std::string FormatPercent(int32_t bp);
std::string FormatDate(const Date& d, std::string_view base);
std::string FormatDuration(int32_t minutes, std::string_view base, bool signed_, bool blankZero);

// v / 10^places with a decimal comma, optionally grouped, "−" in front of a
// negative v.
std::string decimal(int64_t v, int places, bool grouped);
// "." between groups of three digits counted from the right.
std::string group(std::string_view digits);

}  // namespace daze::render

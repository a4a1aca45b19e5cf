// Request parameters as the API binds them: the query under its form
// decoding, and each path, query or header parameter read from its text into
// its type, a failure being one of four error values whose text the API
// answers as the detail of a 400 "validation_failed". The operations' binder
// and the request validator both read parameters here, so a value one of
// them takes the other takes too, and a value they refuse is refused in the
// same words.
//
//   http::Query q = http::ParamQuery(req.raw_query);
//   auto v = http::BindParam({"limit", http::ParamPlace::kQuery, http::ParamType::kInt32}, q.Values("limit"));
//   // "limit=007" and "limit=%2B7" give 7; "limit=7.0" fails with
//   // "Invalid format for parameter limit: error binding string parameter: invalid integer \"7.0\""
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/core/error.h"
#include "base/ids/ids.h"
#include "net/http/http.h"

namespace daze::http {

enum class ParamPlace : uint8_t { kPath, kQuery, kHeader };

// What a parameter's text is read as. Enumerations bind as text; a list
// takes one element per occurrence of its query key.
//   kText     any text, unchanged
//   kInt32    an optional sign and decimal digits, nothing else, within
//   kInt64    the type's range ("007" and "+7" are 7; "7.0", "1_000" fail)
//   kBool     "1", "t", "T", "true", "True", "TRUE"; "0", "f", "F",
//             "false", "False", "FALSE"
//   kUuid     one of the forms ids::ParseUuid reads
enum class ParamType : uint8_t { kText, kInt32, kInt64, kBool, kUuid, kList };

struct ParamRule {
  std::string_view name;  // as on the wire
  ParamPlace place;
  ParamType type;
  bool required = false;
};

// The four error values; each text is the error's message.
struct RequiredParamError {  // "Query argument %s is required, but not found"
  std::string ParamName;
};
struct RequiredHeaderError {  // "Header parameter %s is required, but not found" (cause: the same text)
  std::string ParamName;
};
struct InvalidParamFormatError {  // "Invalid format for parameter %s: %s" (cause: the second part)
  std::string ParamName;
};
struct TooManyValuesForParamError {  // "Expected one value for %s, got %d"
  std::string ParamName;
  int Count = 0;
};

// A bound value: none (an optional parameter that is absent), text, an
// integer of either width, a boolean, a UUID, or a list's elements.
using ParamValue = std::variant<std::monostate, std::string, int64_t, bool, ids::Uuid, std::vector<std::string>>;

// The query as parameters are bound from it: pairs separated by "&", "+"
// read as a blank, percent escapes decoded; a pair that holds a ";" or a
// malformed escape is left out. Keys compare exactly, letter case included.
Query ParamQuery(std::string_view raw_query);

// Reads one parameter from the values it came with: for a path parameter
// the router's decoded path value (none or empty text fails), for a query
// parameter the values under its key in order, for a header its lines.
// A required query parameter needs a non-empty first value; a single-valued
// query parameter given more than once fails, as does a header sent on
// more than one line; a required header with an empty value fails.
Result<ParamValue> BindParam(const ParamRule& p, std::span<const std::string_view> values);

}  // namespace daze::http

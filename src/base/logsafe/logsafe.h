// Safe, bounded descriptions of errors for log lines and problem details.
// The raw message of a database error never appears; other messages only in
// `text`, which the public form leaves out.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"

namespace daze::logsafe {

struct Description {
  std::string klass;  // "class"; never empty for an error
  std::string op;
  std::string sqlstate;
  std::string constraint;
  std::string table;
  std::string column;
  std::string text;
};

Description Describe(const Error& err);

// The non-empty fields in the order class, op, sqlstate, constraint, table,
// column, text, as (key, value) pairs: the members of the log group "error".
std::vector<std::pair<std::string, std::string>> Fields(const Error& err);

// One line: op, class, sqlstate=…, constraint=…, table=…, column=…, text,
// joined by ": ". Empty for no error.
std::string Detail(const Error& err);
// The same line without `text`.
std::string PublicDetail(const Error& err);

// Trims white space and keeps at most 512 bytes, then "...(truncated)".
std::string Cut(std::string_view s);
// The class name of a SQLSTATE.
std::string PgClass(std::string_view sqlstate);
// The text in front of inner's message inside outer's, trailing colons
// removed; empty when there is none.
std::string WrapperPrefix(const Error& outer, const Error& inner);

}  // namespace daze::logsafe

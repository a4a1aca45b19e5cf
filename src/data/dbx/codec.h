// Value codecs between C++ values and PostgreSQL's text forms, used by the
// generated query package. Every encoder has a nullable overload
// (std::nullopt is SQL null); every decoder reports a NULL read into a value
// that is not optional as a scan error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"

namespace daze::dbx {

// Text-like values: text, uuid, jsonb, numeric, time, varchar.
Param EncText(const std::string& v);
Param EncText(const std::optional<std::string>& v);
Param EncInt64(int64_t v);
Param EncInt64(const std::optional<int64_t>& v);
Param EncInt32(int32_t v);
Param EncInt32(const std::optional<int32_t>& v);
Param EncBool(bool v);
Param EncBool(const std::optional<bool>& v);
// An instant at microsecond precision (finer parts are truncated).
Param EncTimestamp(SysTime v);
Param EncTimestamp(const std::optional<SysTime>& v);
// A calendar day.
Param EncDate(Date v);
Param EncDate(const std::optional<Date>& v);
Param EncBytea(const std::string& v);
Param EncBytea(const std::optional<std::string>& v);
Param EncFloat8(double v);
Param EncFloat8(const std::optional<double>& v);
// An array literal; an empty list is the empty array, not null.
Param EncTextArray(const std::vector<std::string>& v);
// Any value in its text form, left to the server to type.
Param EncAny(const std::optional<std::string>& v);

Error DecText(const Rows& r, int col, std::string* out);
Error DecText(const Rows& r, int col, std::optional<std::string>* out);
Error DecInt64(const Rows& r, int col, int64_t* out);
Error DecInt64(const Rows& r, int col, std::optional<int64_t>* out);
Error DecInt32(const Rows& r, int col, int32_t* out);
Error DecInt32(const Rows& r, int col, std::optional<int32_t>* out);
Error DecBool(const Rows& r, int col, bool* out);
Error DecBool(const Rows& r, int col, std::optional<bool>* out);
Error DecTimestamp(const Rows& r, int col, SysTime* out);
Error DecTimestamp(const Rows& r, int col, std::optional<SysTime>* out);
Error DecDate(const Rows& r, int col, Date* out);
Error DecDate(const Rows& r, int col, std::optional<Date>* out);
Error DecBytea(const Rows& r, int col, std::string* out);
Error DecBytea(const Rows& r, int col, std::optional<std::string>* out);
Error DecFloat8(const Rows& r, int col, double* out);
Error DecFloat8(const Rows& r, int col, std::optional<double>* out);
// NULL reads as the empty list.
Error DecTextArray(const Rows& r, int col, std::vector<std::string>* out);

// The pieces, for tests and other callers.
std::string FormatTimestamp(SysTime t);  // "2024-02-29 12:00:00.123456+00"
// Empty for text that is no timestamp and for an instant outside SysTime.
std::optional<SysTime> ParseTimestamp(std::string_view s);
std::optional<Date> ParseDateText(std::string_view s);  // "2024-02-29", years 1 to 32767
std::string FormatTextArray(const std::vector<std::string>& v);
std::optional<std::vector<std::string>> ParseTextArray(std::string_view s);

}  // namespace daze::dbx

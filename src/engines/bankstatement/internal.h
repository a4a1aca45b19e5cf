// The parts the statement readers share, and the readers themselves. Not for
// use outside the package and its tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/bankstatement/bankstatement.h"

namespace daze::bankstatement::detail {

// Unpacked bytes a ZIP archive may hold in all.
inline constexpr int64_t kZipBudget = int64_t{64} << 20;

// s without the code points `drop` holds for (ill-formed bytes stay).
std::string WithoutRunes(std::string_view s, bool (*drop)(uint32_t));
// White space removed, upper-cased.
std::string NormalizeIban(std::string_view s);
// Trimmed; longer than `limit` code points: cut there and trimmed again.
std::string Clip(std::string_view s, size_t limit);
// The strict amount parser: optional sign, digits, `sep`, digits; cents
// truncated to two places. Empty on failure or when the amount does not fit.
std::optional<int64_t> DecimalCents(std::string_view s, char sep);
// The lenient one of CSV exports: currency signs and codes, blanks, thousands
// separators, parentheses and trailing minus signs accepted.
std::optional<int64_t> LooseCents(std::string_view s);

// Bytes to UTF-8 text: byte-order marks, UTF-8, else Windows-1252.
std::string DecodeText(std::string_view data);
std::string DecodeUTF16(std::string_view data, bool big_endian);
std::string DecodeWindows1252(std::string_view data);

// Calendar day of a year, month and day, or empty when there is no such day.
std::optional<std::chrono::sys_days> Day(int y, unsigned m, unsigned d);
// A CSV date cell in one of the usual layouts; the zero day when none fits.
std::chrono::sys_days CsvDay(std::string_view s);

// Lines joined with "\n".
std::string JoinLines(const std::vector<std::string>& lines);

Result<Statement> ParseZip(std::string_view data);
Result<Statement> ParseCamt(std::string_view text);
Result<Statement> ParseMT940(std::string_view text);
// The MT940 reader handing each transaction to `sink` as its lines end.
Error ReadMT940(std::string_view text, const TransactionSink& sink);
Result<Statement> ParseCSV(std::string_view text);

}  // namespace daze::bankstatement::detail

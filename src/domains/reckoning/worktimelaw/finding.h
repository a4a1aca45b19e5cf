// Working-time findings: one breach of a working-time rule with the minutes
// found and the rule's limit. Findings are stored as text "kind:minutes:limit"
// (ruhezeit:540:660) in statement days and flextime records, so that form is
// a stored format and must round-trip byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daze::worktimelaw {

// The kind of a finding: the stored German term.
using Violation = std::string;

// Statutory kinds.
inline constexpr std::string_view kHoechstarbeitszeit = "hoechstarbeitszeit";  // daily maximum (720)
inline constexpr std::string_view kRuhepause = "ruhepause";                    // break missing (30)
inline constexpr std::string_view kRuhepausenlage = "ruhepausenlage";          // run of work too long (360)
inline constexpr std::string_view kRuhezeit = "ruhezeit";                      // daily rest too short (660)
inline constexpr std::string_view kWochenhoechstarbeitszeit = "wochenhoechstarbeitszeit";  // week (3600)
inline constexpr std::string_view kWochendurchschnittsarbeitszeit =
    "wochendurchschnittsarbeitszeit";  // 17-week average (2880)
// Flextime kinds.
inline constexpr std::string_view kGleitzeitrahmen = "gleitzeitrahmen";            // outside the frame
inline constexpr std::string_view kGleitzeitrahmenoffen = "gleitzeitrahmenoffen";  // minutes without clock times
inline constexpr std::string_view kGleitzeitnormalarbeitszeit = "gleitzeitnormalarbeitszeit";  // 600 or 720
inline constexpr std::string_view kGleitzeitwoche = "gleitzeitwoche";                          // week over 3000
inline constexpr std::string_view kGleitzeitdurchschnitt = "gleitzeitdurchschnitt";  // reckoning average

struct Finding {
  Violation Kind;
  int64_t Minutes = 0;  // what was found
  int64_t Limit = 0;    // the rule's limit; 0 where it has none

  // The stored form "kind:minutes:limit".
  std::string String() const;
  bool operator==(const Finding&) const = default;
};

// The stored forms, in the same order.
std::vector<std::string> FindingStrings(const std::vector<Finding>& findings);

// Reads a stored finding: exactly three colon-separated parts, the second and
// third signed decimal 64-bit integers. The kind is taken as it stands (not
// trimmed, not checked, possibly empty); nothing around the text is trimmed.
std::optional<Finding> ParseFinding(std::string_view text);

// Each value trimmed and read by ParseFinding; values that do not read are
// left out, the others keep their order.
std::vector<Finding> ParseFindings(const std::vector<std::string>& texts);

// The kind part of a stored finding: the trimmed text before the first colon
// (the whole trimmed text without one).
Violation KindOf(std::string_view text);

// True for the five flextime kinds ("gleitzeit...").
bool IsFlextimeViolation(std::string_view kind);

}  // namespace daze::worktimelaw

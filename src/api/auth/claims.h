// Claims: one domain of the office's records at one level. A caller holds at
// most one level per domain, and "write" includes "read".
//
//   auto set = auth::ParseClaimSet({"projects:write", "finance:read"});
//   set->Has("projects", "read");   // true
//   set->Strings();                 // {"finance:read", "projects:write"}
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::json {
class Value;
}

namespace daze::auth {

// The six domains, in the fixed order in which every full set is built.
inline constexpr std::array<std::string_view, 6> kDomains = {"projects", "worktime", "people",
                                                             "finance",  "settings", "backup"};
inline constexpr std::string_view kRead = "read";
inline constexpr std::string_view kWrite = "write";

// 1 for "read", 2 for "write", 0 for any other text (the empty one included).
int LevelRank(std::string_view level);

struct Claim {
  std::string Domain;
  std::string Level;

  // "finance:read".
  std::string String() const;
  // A level of "read" or "write" and one of the six domains, exactly.
  bool Valid() const;
  bool operator==(const Claim&) const = default;
};

// At most one level per domain: one slot per domain in the fixed order. A
// default-constructed set is empty; copies are independent values.
class ClaimSet {
 public:
  ClaimSet() = default;

  // Raises the domain to `level` when that is higher than what is held; an
  // invalid claim changes nothing. Never lowers or removes.
  void Grant(std::string_view domain, std::string_view level);
  // False for an invalid claim; else whether the held level ranks at least
  // as high.
  bool Has(std::string_view domain, std::string_view level) const;
  // Whether every entry of `other` is held here at least at its level.
  bool Covers(const ClaimSet& other) const;
  bool Equal(const ClaimSet& other) const;
  ClaimSet Clone() const { return *this; }
  // One "domain:level" per entry, in ascending byte order.
  std::vector<std::string> Strings() const;

  // The level held for the domain: "read", "write" or "".
  std::string_view LevelOf(std::string_view domain) const;
  size_t Size() const;
  bool Empty() const { return Size() == 0; }

 private:
  std::array<uint8_t, kDomains.size()> rank_{};
};

struct Preset {
  std::string ID;
  ClaimSet Claims;
};

// Parses " finance:read " (blanks at both ends only); anything else fails
// with `auth: unknown claim: "<text as passed>"`.
Result<Claim> ParseClaim(std::string_view text);
// For input that must be entirely correct: the first bad entry fails the
// whole list. A domain named twice keeps its higher level.
Result<ClaimSet> ParseClaimSet(std::span<const std::string> list);
// For stored lists: entries that do not parse are skipped.
ClaimSet ParseStoredClaims(std::span<const std::string> list);
// A set of the valid claims among `claims`.
ClaimSet NewClaimSet(std::initializer_list<Claim> claims);

// "administrator", "project-lead", "office", "employee", with new sets.
std::vector<Preset> Presets();
// The preset's claims; an unknown id (also one differing in case) is empty.
ClaimSet PresetClaims(std::string_view id);
// Every domain at "write".
ClaimSet AdministratorClaims();

// The claim list of a verified token's raw members: the member "claims" as
// an array of claim texts. Absent when the member is missing, is no array, or
// holds anything that is not a claim text; an empty array is an empty set.
std::optional<ClaimSet> claimsFromRawToken(const json::Value& raw);

}  // namespace daze::auth

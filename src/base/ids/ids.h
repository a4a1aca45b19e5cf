// Primary keys: UUID version 7 in canonical lower-case text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace daze::ids {

// A fresh, time-ordered identifier ("0190a6c4-...-7..."). Aborts the process
// when the system's random source fails: nothing can be stored without ids.
std::string New();

// True for 36 characters of lower-case hex in the 8-4-4-4-12 groups.
bool IsCanonical(std::string_view s);


// A UUID as its 16 bytes; all zero when unset.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  bool IsZero() const;
  // The canonical form: 36 characters, lower-case hex, hyphens 8-4-4-4-12.
  std::string String() const;
  // The same characters without a string of their own.
  std::array<char, 36> Chars() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Reads a UUID in one of four forms, hex digits in either letter case: 36
// characters with hyphens; the 32 digits alone; 38 characters, the 36 between
// any two characters (braces); "urn:uuid:" in any letter case before the 36.
// Failures: "invalid UUID length: N", "invalid urn prefix: \"...\"", "invalid
// UUID format".
Result<Uuid> ParseUuid(std::string_view s);

}  // namespace daze::ids

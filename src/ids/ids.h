// Primary keys: UUID version 7 in canonical lower-case text.
#pragma once

#include <string>
#include <string_view>

namespace daze::ids {

// A fresh, time-ordered identifier ("0190a6c4-...-7..."). Aborts the process
// when the system's random source fails: nothing can be stored without ids.
std::string New();

// True for 36 characters of lower-case hex in the 8-4-4-4-12 groups.
bool IsCanonical(std::string_view s);

}  // namespace daze::ids

// Value words shared by the flag parser and the binder (package-internal).
#pragma once

#include <cstdint>
#include <string_view>

namespace daze::conf {

// A whole decimal integer with an optional sign (command line).
bool ParseFlagInt(std::string_view s, int64_t* out);
// A leading decimal integer with an optional sign; what follows it is
// ignored (file values and defaults).
bool ParseLeadingInt(std::string_view s, int64_t* out);
// 1/true/yes/on and 0/false/no/off after trimming, any letter case (file
// values and defaults).
bool ParseWordBool(std::string_view s, bool* out);

}  // namespace daze::conf

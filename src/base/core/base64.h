// Base64 in the standard (with padding) and URL-safe (without padding)
// alphabets. Decoding is strict: characters outside the alphabet, wrong
// padding and non-zero trailing bits are refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace daze::base64 {

std::string EncodeStd(std::string_view data);     // "+/" with "=" padding
std::string EncodeRawURL(std::string_view data);  // "-_" without padding
std::optional<std::string> DecodeStd(std::string_view text);
std::optional<std::string> DecodeRawURL(std::string_view text);

}  // namespace daze::base64

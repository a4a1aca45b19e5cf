// Compact HS256 tokens over any header and payload, signed here on their own
// (without the code under test), for tests of what a server does with them.
#pragma once

#include <string>
#include <string_view>

namespace daze::tokentest {

// base64url(header) "." base64url(payload) "." base64url(HMAC-SHA-256 under
// `secret` of the two before); empty when OpenSSL fails.
std::string ForgeHS256(std::string_view header, std::string_view payload, std::string_view secret);

}  // namespace daze::tokentest

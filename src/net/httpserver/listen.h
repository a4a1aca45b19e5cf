// Internal to this package: listen addresses and the endpoints they name.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"
#include "net/httpserver/asio.h"

namespace daze::httpserver {

// "127.0.0.1:8080", "[::1]:8080", ":8080" (every IPv4 interface),
// "localhost:8080".
Result<tcp::endpoint> ParseEndpoint(std::string_view addr);

// "127.0.0.1:8080", "[::1]:8080".
std::string EndpointText(const tcp::endpoint& ep);

}  // namespace daze::httpserver

// Internal to this package: the Boost names the transport's files use.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace boost::beast::http {}

namespace daze::httpserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

}  // namespace daze::httpserver

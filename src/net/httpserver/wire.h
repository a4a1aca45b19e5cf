// Internal to this package: the text of answers on the wire (the Date
// header, safe header text, the server's own refusals).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::httpserver {

// "Tue, 15 Nov 1994 08:12:31 GMT", refreshed once a second per thread.
std::string_view DateHeader();

// Header text with CR and LF replaced, so no answer can be split.
void AppendSafe(std::string* out, std::string_view s);

bool BodyAllowed(int status);

// A bare answer of the server itself: the status text and a line feed.
http::Handler RefusalHandler(int status);

// A recorded refusal as bytes to send, closing the connection.
std::string RefusalBytes(const http::Response& r);

// The error of a failed write to a connection ("http: write: <reason>"): one
// that the client's leaving made (a broken pipe, a reset, the connection
// gone, an answer it did not read in time) is also http::ErrClientClosed, so
// that it is logged and counted as the client's doing.
Error WriteFailed(const boost::system::error_code& ec);

// The error of a write cut because the client took no byte of the answer
// within `waited`: http::ErrClientStalled, and also http::ErrClientClosed, so
// that a handler gives up the answer as the client's doing.
Error ClientStalled(std::chrono::milliseconds waited);

}  // namespace daze::httpserver

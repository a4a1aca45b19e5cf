// Answers of the API checked against the contract carried in the executable:
// the response an answer's operation declares for its status, a JSON body
// against that response's schema (OpenAPI 3.0.3 read strictly: null only
// where declared, required members, no undeclared members, formats).
#pragma once

#include <string>
#include <string_view>

#include "net/http/http.h"

namespace daze::answercheck {

// "" when the answer matches its operation's declared response (or the
// request names no operation of the contract); else every mismatch, with
// the method and path.
std::string Mismatch(const http::Request& req, int status, std::string_view content_type, std::string_view body);

inline std::string Mismatch(const http::Request& req, const http::Response& res) {
  return Mismatch(req, res.status, res.headers.Get("Content-Type"), res.body);
}

// The same for a whole HTTP/1.1 answer as read from the socket (a chunked
// body joined; an answer with a Content-Encoding is not looked into).
std::string MismatchOfRaw(const std::string& method, const std::string& target, std::string_view raw);

}  // namespace daze::answercheck

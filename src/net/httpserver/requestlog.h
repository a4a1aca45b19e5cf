// The request log: one INFO "request completed" per request, with the path
// and query redacted; successful health checks and static assets are left
// out.
#pragma once

#include <string>
#include <string_view>

#include "net/http/http.h"

namespace daze::httpserver {

http::Handler RequestLog(http::Handler next);

// Whether the line of a request is left out.
bool SkipRequestLog(std::string_view path, int status, std::string_view content_type);
// "/share/{id}/{secret}/..." with the secret replaced by "[redacted]".
std::string RedactedPath(std::string_view path);
// The path as logged: cleaned of "//", "." and "..", redacted, and cut
// after a few KiB with "...(truncated)".
std::string LoggedPath(std::string_view path);
// The text cut after a few KiB with "...(truncated)".
std::string CutForLog(std::string s);
// The query as logged: each key with its values, redacted unless the key is
// allow-listed; written like "map[limit:[10] q:[[redacted len=4]]]".
std::string RedactedQuery(std::string_view raw_query);
std::string RenderQueryValue(std::string_view key, std::string_view value);

}  // namespace daze::httpserver

// The request facts the mail operations read: the host and the cookie.
#include "frame/mail_api.h"

#include "base/core/text.h"

namespace daze::frame {

// Carries the host and cookie of a mail request from the HTTP layer to code that is handed only a
// Context. The chain stage stores both before it calls the next handler, and the accessor reads
// them back by their type. The cookie parser needs neither and works on the header text alone.
const mailRequestFacts* mailRequestFactsOf(const Context& ctx) { return ctx.Value<mailRequestFacts>(); }

http::Handler keepMailRequestFacts(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    if (req.Path().starts_with("/v1/mail/")) {
      std::string_view host = req.host;
      // "name:port" and "[v6]:port" lose the port.
      if (size_t colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
        // "[::1]" keeps its last colon, since a "]" follows it; "[::1]:8080" is cut to "[::1]".
        host = host.substr(0, colon);
      }
      req.ctx = WithValue(req.ctx, mailRequestFacts{.Host = std::string(host),
                                                    .Cookie = std::string(req.headers.Get("Cookie"))});
    }
    next(w, req);
  };
}

std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = TrimSpace(header.substr(0, semi));
    // Advances before the checks below, so that their continue cannot loop on the same pair.
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || TrimSpace(pair.substr(0, eq)) != name) continue;
    std::string_view value = TrimSpace(pair.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return "";
}

}  // namespace daze::frame

// What the mail operations take from the HTTP request: the two facts the
// provider sign-in needs (the host the tenant is reached under and the
// browser's cookie). The problems and outbox records of the mail operations
// are the mailing domain's (domains/mailing/answers.h).
#pragma once

#include <string>
#include <string_view>

#include "base/core/context.h"
#include "net/http/http.h"

namespace daze::frame {

// The request's host name (without port) and Cookie header, kept in the
// context of every request under /v1/mail/ for the sign-in operations.
struct mailRequestFacts {
  std::string Host;
  std::string Cookie;
};
const mailRequestFacts* mailRequestFactsOf(const Context& ctx);
// The chain stage that keeps them.
http::Handler keepMailRequestFacts(http::Handler next);

// The value of the cookie `name` in a Cookie header; "" when absent.
std::string cookieValue(std::string_view header, std::string_view name);

}  // namespace daze::frame

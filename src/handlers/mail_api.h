// What the mail operations share: the problems of the mail service's
// errors, the outbox records as the API answers them, and the two facts of
// the HTTP request the provider sign-in needs (the host the tenant is
// reached under and the browser's cookie). Included by operation files only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apigen/api.h"
#include "core/context.h"
#include "core/error.h"
#include "db/queries.h"
#include "http/http.h"
#include "problem/problem.h"

namespace daze::service {
struct MailDispatchView;
class MailService;
}

namespace daze::handlers {

// The problem of a failed mail operation: a refused input (the service's
// validation errors, a sender that cannot be bound, a deployment without
// the provider's app) 400 with its text; the refusals of sending and retry
// 409 "conflict" with their sentence; a missing row 404 with `not_found`;
// anything else the generic mapping.
problem::Problem mailProblem(const Error& err, std::string_view not_found = "resource not found");

// One dispatch with its deliveries and revision.
apigen::MailDispatch dispatchToAPI(const service::MailDispatchView& v);
// The document's dispatches among `ids`, as the outbox lists them (with
// revision and deliveries), in the order of `ids`.
Result<std::vector<apigen::MailDispatch>> dispatchesAsListed(const Context& ctx, const service::MailService& mail,
                                                             const std::string& document_id,
                                                             const std::vector<std::string>& ids);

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

}  // namespace daze::handlers

// What the mail operations share, here and in the sending of documents
// (documents/mail.cc): the problems of the mail service's errors and the
// outbox records as the API answers them. Included by operation files only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apigen/shared.h"
#include "core/context.h"
#include "core/error.h"
#include "problem/problem.h"

namespace daze::mailing {

struct MailDispatchView;
class MailService;

// The problem of a failed mail operation: a refused input (the service's
// validation errors, a sender that cannot be bound, a deployment without
// the provider's app) 400 with its text; the refusals of sending and retry
// 409 "conflict" with their sentence; a missing row 404 with `not_found`;
// anything else the generic mapping.
problem::Problem mailProblem(const Error& err, std::string_view not_found = "resource not found");

// One dispatch with its deliveries and revision.
apigen::MailDispatch dispatchToAPI(const MailDispatchView& v);
// The document's dispatches among `ids`, as the outbox lists them (with
// revision and deliveries), in the order of `ids`.
Result<std::vector<apigen::MailDispatch>> dispatchesAsListed(const Context& ctx, const MailService& mail,
                                                             const std::string& document_id,
                                                             const std::vector<std::string>& ids);

}  // namespace daze::mailing

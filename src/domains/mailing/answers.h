// What the mail operations share, here and in the sending of documents
// (document_mail.cc): the problems of the mail service's errors and the
// outbox records as the API answers them. Included by operation files only.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/apigen/shared.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "net/problem/problem.h"

namespace daze::mailstore {
struct MailDispatchView;
class MailService;
}

namespace daze::mailing {

// The detail of a missing row where the operation names no other.
inline constexpr std::string_view kMailNotFound = "resource not found";

// The entries of the error-to-answer table for the mail service's errors,
// which assembly registers in the error table: a sender that cannot be bound and a deployment
// without the provider's app 400 with the text, the refusals of sending and
// retry 409 "conflict" with their sentence. The service's validation errors
// are the frame's entry (400 with their text); the operations answer with
// problem::FromError(err, <what a missing row is>).
std::span<const problem::Entry> mailAnswers();

// One dispatch with its deliveries and revision.
apigen::MailDispatch dispatchToAPI(const mailstore::MailDispatchView& v);
// The document's dispatches among `ids`, as the outbox lists them (with
// revision and deliveries), in the order of `ids`.
Result<std::vector<apigen::MailDispatch>> dispatchesAsListed(const Context& ctx, const mailstore::MailService& mail,
                                                             const std::string& document_id,
                                                             const std::vector<std::string>& ids);

}  // namespace daze::mailing

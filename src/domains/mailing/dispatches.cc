// The outbox: the retry of a dispatch that did not reach everyone.
#include <string_view>

#include "domains/documents/access.h"
#include "domains/mailing/answers.h"
#include "domains/mailing/mailing.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::mailing {

namespace {

constexpr std::string_view kDispatchNotFound = "mail dispatch not found";

}  // namespace

apigen::Reply API::RetryMailDispatch(const Context& ctx, apigen::RetryMailDispatchRequestObject& request) {
  // Sending follows the document's readability: so does its retry.
  auto current = mail_->Dispatch(ctx, request.Id);
  if (!current.ok()) return frame::answer(problem::FromError(current.error(), kDispatchNotFound));
  const std::string& document_id = current->Dispatch.SubjectID;
  if (problem::OrProblem<docbase::sql::GetDocumentOwnerRow> head =
          documents::readableDocument(srv_, ctx, document_id);
      !head.ok()) {
    return frame::answer(head.problem());
  }
  auto retried = mail_->RetryDispatch(ctx, request.Id);
  if (!retried.ok()) return frame::answer(problem::FromError(retried.error(), kDispatchNotFound));
  auto listed = dispatchesAsListed(ctx, *mail_, document_id, {retried->ID});
  if (!listed.ok()) return frame::answer(problem::Internal(listed.error()));
  if (listed->empty()) return frame::answer(problem::Internal(Error::New("retried dispatch is not listed")));
  return frame::reply<apigen::RetryMailDispatch202JSONResponse>(std::move(listed->front()));
}

}  // namespace daze::mailing

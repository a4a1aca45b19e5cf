// The outbox: the retry of a dispatch that did not reach everyone.
#include <string_view>

#include "documents/docservices/access.h"
#include "handlers/helpers.h"
#include "handlers/records.h"
#include "mailing/answers.h"
#include "mailing/mailstore/mail_service.h"
#include "mailing/mailing.h"

namespace daze::mailing {

namespace {

constexpr std::string_view kDispatchNotFound = "mail dispatch not found";

}  // namespace

// The request names only the dispatch, so it is looked up first to learn which document decides
// access. A failed lookup or access check returns before RetryDispatch, so a caller who may not
// read the document causes no retry.
apigen::Reply API::RetryMailDispatch(const Context& ctx, apigen::RetryMailDispatchRequestObject& request) {
  // Sending follows the document's readability: so does its retry.
  auto current = mail_->Dispatch(ctx, request.Id);
  if (!current.ok()) return handlers::answer(problem::FromError(current.error(), kDispatchNotFound));
  // Refers into current, so current must stay alive until the listing below has used it.
  const std::string& document_id = current->Dispatch.SubjectID;
  if (problem::OrProblem<docbase::sql::GetDocumentOwnerRow> head =
          docservices::readableDocument(srv_, ctx, document_id);
      !head.ok()) {
    return handlers::answer(head.problem());
  }
  auto retried = mail_->RetryDispatch(ctx, request.Id);
  if (!retried.ok()) return handlers::answer(problem::FromError(retried.error(), kDispatchNotFound));
  auto listed = dispatchesAsListed(ctx, *mail_, document_id, {retried->ID});
  if (!listed.ok()) return handlers::answer(problem::Internal(listed.error()));
  // Must come before front(), which is undefined on an empty list. By now the retry has been made,
  // so this error does not mean that nothing was retried.
  if (listed->empty()) return handlers::answer(problem::Internal(Error::New("retried dispatch is not listed")));
  return handlers::reply<apigen::RetryMailDispatch202JSONResponse>(std::move(listed->front()));
}

}  // namespace daze::mailing

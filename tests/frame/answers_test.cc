// The error-to-answer table as the domains fill it: each registered entry
// answers the errors its domain tags, ahead of the generic mapping.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/errors/errors.h"
#include "config/modules/modules.h"
#include "config/orgsettings/orgsettings.h"
#include "domains/login/login.h"
#include "domains/mailing/answers.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "domains/reckoning/monthend/monthend.h"
#include "domains/reckoning/reckoning.h"
#include "domains/reckoning/settlement.h"
#include "domains/recording/refusal.h"
#include "frame/frame.h"
#include "net/problem/problem.h"
#include "services/mail/message.h"

namespace daze::frame::test {
namespace {

TEST(ErrorAnswers, RegisteredEntriesByDomain) {
  problem::Register(frameAnswers());
  problem::Register(mailing::mailAnswers());
  problem::Register(login::brokerAnswers());
  reckoning::registerAnswers();
  const Error unique = Error::WithPayload("duplicate key", PgError{.sqlstate = "23505", .message = "duplicate key"});
  struct Case {
    Error err;
    std::string want;  // status code detail, of FromError and FromTagged alike
  } cases[] = {
      // The frame's: refused configuration and settings.
      {Error::WithPayload("bad capability", modules::ValidationError{.Detail = "capability x needs y"}),
       "400 validation_failed capability x needs y"},
      {Wrap(orgsettings::NewValidationError("org.country must be two letters"), "save"),
       "400 validation_failed org.country must be two letters"},
      // The mail service's refusals and unbindable senders.
      {Wrap(mailstore::ErrMailNotIssued, "send"), "409 conflict only an issued document can be sent"},
      {mailstore::ErrMailAlreadyQueued, "409 conflict this document is already queued for sending"},
      {mailstore::ErrMailOAuthNotConfigured,
       "400 validation_failed this deployment has no OAuth app registered for the provider"},
      {Wrap(mail::ErrNoTransport, "bind sender"), "400 validation_failed bind sender: mail: no transport configured"},
      // The closing services' refusals and failed writes.
      {recording::Refuse(recording::Refused::kNotFound, "time settlement not found"),
       "404 not_found time settlement not found"},
      {Wrap(recording::Refuse(recording::Refused::kValidation, "month must be YYYY-MM"), "close"),
       "400 validation_failed month must be YYYY-MM"},
      {recording::Refuse(recording::Refused::kConflict, "the month is closed"), "409 conflict the month is closed"},
      {recording::WriteFailed(errors::WithDetail(errors::ErrConflict, "moved")),
       "409 conflict operation conflicts with current state"},
      // The month-end refusals.
      {monthend::Forbidden("only administrators close months"),
       "403 forbidden only administrators close months"},
      {monthend::Conflict("the statement is stale"), "409 conflict the statement is stale"},
      {monthend::Invalid("note is too long"), "400 validation_failed note is too long"},
      // The settlement failures: a constraint the write broke.
      {Error::WithPayload("insert settlement", reckoning::settlementWriteFailed{.cause = unique}),
       "409 conflict this employee already has a settlement starting on this date"},
      // The login service's failures.
      {auth::ErrPrincipalDisabled, "403 forbidden account deactivated"},
  };
  auto seen = [](const problem::Problem& p) { return fmt::format("{} {} {}", p.status, p.code, p.detail); };
  for (const Case& c : cases) {
    EXPECT_EQ(seen(problem::FromError(c.err)), c.want) << c.err.message();
    EXPECT_EQ(seen(problem::FromTagged(c.err)), c.want) << c.err.message();
  }
}

}  // namespace
}  // namespace daze::frame::test

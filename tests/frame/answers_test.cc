// The error-to-answer table as the domains fill it: each registered entry
// answers the errors its domain tags, ahead of the generic mapping.
#include "domains/mailing/answers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "assembly/assembly.h"
#include "base/errors/errors.h"
#include "config/modules/modules.h"
#include "config/orgsettings/orgsettings.h"
#include "domains/login/login.h"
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
  ASSERT_FALSE(assembly::RegisterTables());  // the process's error table, as every server has it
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

// The table is checked whole when it is registered, and registered once: a
// table the code got wrong is refused naming the fault, a second one is
// refused, and the table in force stays as it was.
bool isOwn(const Error& err) { return err.message() == "own"; }
problem::Problem ownAnswer(const Error&) { return problem::Conflict("own"); }

TEST(ErrorAnswers, TheTableIsCheckedWholeAndRegisteredOnce) {
  ASSERT_FALSE(assembly::RegisterTables());
  static constexpr problem::Entry kOwn[] = {{isOwn, ownAnswer}};
  static constexpr problem::Entry kOwnAgain[] = {{isOwn, ownAnswer}};
  static constexpr problem::Entry kBlank[] = {{}};
  const std::span<const problem::Entry> mail = mailing::mailAnswers();
  struct Case {
    const char* name;
    std::vector<problem::Part> table;
    std::string want;
  } cases[] = {
      {"a part named twice", {{"own", kOwn}, {"own", mail}}, "problem: the error table names the part own twice"},
      {"a part given twice",
       {{"mailing", mail}, {"mail again", mail}},
       "problem: the entries of the part mail again are in the error table already"},
      {"an entry without its functions",
       {{"blank", kBlank}},
       "problem: the error table's entry blank[0] lacks its matcher or its answer"},
      {"a matcher twice",
       {{"own", kOwn}, {"again", kOwnAgain}},
       "problem: the error table's entry again[0] matches as an entry of own does"},
      {"a part without a name", {{"", kOwn}}, "problem: a part of the error table has no name"},
      {"a second registration", {{"own", kOwn}}, "problem: the error table is registered already"},
  };
  for (const Case& c : cases) {
    Error err = problem::Register(c.table);
    EXPECT_EQ(err ? err.message() : "registered", c.want) << c.name;
  }
  // The table in force answers as before and knows nothing of the refused parts.
  EXPECT_EQ(problem::FromTagged(Error::New("own")).status, 500);
  EXPECT_EQ(problem::FromTagged(mailstore::ErrMailAlreadyQueued).status, 409);
}

}  // namespace
}  // namespace daze::frame::test

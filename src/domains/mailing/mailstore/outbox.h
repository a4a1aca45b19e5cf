// The outbox's rules that need no database: the purpose of a document type
// and whom its mail goes to (its kind's, doccore::kindFacts),
// a dispatch's state derived from its deliveries, which states a person may
// retry, the wait after a transient failure, and the "mail_dispatch" job.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "data/jobs/jobs.h"

namespace daze::mailstore {

// The mail purpose of the document type's kind (kindFacts::MailPurpose), the
// default one ("rechnung") for a type without a registered kind.
std::string PurposeForDocType(std::string_view doc_type);

// Whether a mail of the document type goes to the recipients of its
// audiences, one dispatch per audience variant (kindFacts::MailRecipients),
// rather than to the document's party; the party for a type without a kind.
bool MailsToAudiences(std::string_view doc_type);

// The dispatch state over its deliveries' states: none -> "failed"; any
// "sending" -> "sending"; any "queued" or "retrying" -> "queued"; all
// "accepted" -> "sent"; any "accepted" -> "partial"; any "blocked" ->
// "blocked"; else "failed".
std::string DeriveDispatchState(const std::vector<std::string>& states);

// "partial", "failed" and "blocked": the states a person may retry.
bool Retryable(std::string_view dispatch_state);

// The wait after a transient failure of `attempt`: 60 s, 5 min, 15 min,
// 1 h, 6 h for attempts 1 to 5; below 1 counts as 1, above 5 as 5.
std::chrono::seconds Backoff(int64_t attempt);

// The job that sends one dispatch: kind "mail_dispatch", arguments
// {"dispatch_id": ...}, six attempts, unique by its arguments among open
// jobs (an insert meeting one is skipped).
struct MailDispatchArgs {
  std::string DispatchID;

  static constexpr std::string_view kKind = "mail_dispatch";
  std::string JSON() const;
  // The arguments of a stored job: an object whose "dispatch_id" is a
  // non-empty string, else an error.
  static Result<MailDispatchArgs> Parse(std::string_view json);
  static jobs::InsertOpts InsertOptions();
};

}  // namespace daze::mailstore

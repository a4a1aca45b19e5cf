// The outbox rules: the purpose and recipients by the type's kind, a dispatch's state from its deliveries,
// retryable states, the backoff steps, and the "mail_dispatch" job's arguments.
#include "domains/mailing/mailstore/outbox.h"

#include <algorithm>

#include "base/json/json.h"
#include "base/json/writer.h"
#include "domains/documents/doccore/document_kinds.h"

namespace daze::mailstore {

// Turns document types, delivery states and attempt numbers into the outbox's decisions without a
// database. The two document-type functions look the kind up in the same registry and read its
// facts. The rest work on their arguments alone, with JSON and Parse as the two ends of one job:
// the key the first writes must be the one the second looks for.
std::string PurposeForDocType(std::string_view doc_type) {
  const doccore::documentKind* kind = doccore::findDocumentKind(doc_type);
  return kind == nullptr ? doccore::kindFacts{}.MailPurpose : kind->Facts().MailPurpose;
}

bool MailsToAudiences(std::string_view doc_type) {
  const doccore::documentKind* kind = doccore::findDocumentKind(doc_type);
  return kind != nullptr && kind->Facts().MailRecipients == doccore::kindFacts::mailRecipients::Audiences;
}

// The order of the tests decides mixed lists: {"accepted", "retrying", "blocked"} is "queued", and
// once the retry is refused it is "partial". A state not counted here still adds to the size, so
// it prevents "sent".
std::string DeriveDispatchState(const std::vector<std::string>& states) {
  if (states.empty()) return "failed";
  size_t sending = 0, waiting = 0, accepted = 0, blocked = 0;
  for (const std::string& s : states) {
    if (s == "sending") sending++;
    else if (s == "queued" || s == "retrying") waiting++;
    else if (s == "accepted") accepted++;
    else if (s == "blocked") blocked++;
  }
  if (sending > 0) return "sending";
  if (waiting > 0) return "queued";
  if (accepted == states.size()) return "sent";
  if (accepted > 0) return "partial";
  if (blocked > 0) return "blocked";
  return "failed";
}

bool Retryable(std::string_view state) { return state == "partial" || state == "failed" || state == "blocked"; }

std::chrono::seconds Backoff(int64_t attempt) {
  static constexpr int64_t kWaits[] = {60, 300, 900, 3600, 21600};
  // Clamping before subtracting keeps the index within 0 to 4: attempt 0 waits 60 s, attempt 9
  // waits 21600 s.
  const int64_t i = std::clamp<int64_t>(attempt, 1, 5) - 1;
  return std::chrono::seconds(kWaits[i]);
}

std::string MailDispatchArgs::JSON() const {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Key("dispatch_id");
  w.String(DispatchID);
  w.EndObject();
  return out;
}

Result<MailDispatchArgs> MailDispatchArgs::Parse(std::string_view json) {
  Result<json::Value> v = json::Parse(json);
  const json::Value* id = v.ok() && v->is_object() ? v->Find("dispatch_id") : nullptr;
  if (id == nullptr || id->as_string() == nullptr || id->as_string()->empty()) {
    return Error::New("mail_dispatch: the job's arguments name no dispatch");
  }
  return MailDispatchArgs{.DispatchID = *id->as_string()};
}

jobs::InsertOpts MailDispatchArgs::InsertOptions() {
  return {.unique = true, .unique_by_args = true, .max_attempts = 6};
}

}  // namespace daze::mailstore

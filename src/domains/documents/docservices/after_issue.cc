// The work that follows a committed issue of an invoice or protocol: the
// rendering of the new revision archived (its inputs frozen, printed on the
// first request of its PDF), the recipient list frozen and, for protocols,
// the audience variants frozen. Each step's failure is logged and the next
// one runs; the issue stands either way.
#include <chrono>

#include "base/logging/logging.h"
#include "domains/documents/docservices/docservices.h"

namespace daze::docservices {

namespace {

// Longer than any archive or freeze takes; the bound only keeps a stuck
// database from holding the request for ever.
constexpr std::chrono::minutes kAfterIssueBound{2};

void warnStep(std::string_view msg, const std::string& document_id, const Error& err) {
  logging::Warn(msg, {{"document_id", logging::Value(document_id)}, logging::Err(err)});
}

}  // namespace

void afterIssue(const doccore::TemplateService& printing, const RecipientFreeze& freeze, const Context& ctx,
                const std::string& document_id, int64_t revision, bool protocol) {
  // The revision is committed: a client that hangs up must not leave it
  // without its archive and frozen recipients, so the request's values stay
  // but not its cancellation.
  auto [bounded, cancel] = WithTimeout(WithoutCancel(ctx), kAfterIssueBound);
  if (Error err = printing.ArchiveIssued(bounded, document_id, revision)) {
    warnStep("archiving the issued document failed; its PDF is rebuilt from live data until it is re-issued",
             document_id, err);
  }
  if (Error err = freeze ? freeze(bounded, document_id) : Error()) {
    warnStep("freezing the issued document's recipient list failed; sends will fall back to live contact data",
             document_id, err);
  }
  if (protocol) {
    if (Error err = printing.FreezeProtocolVariants(bounded, document_id, revision)) {
      warnStep("freezing the issued protocol's audience variants failed; no per-audience send is possible until "
               "re-issue",
               document_id, err);
    }
  }
  cancel();
}

}  // namespace daze::docservices

// What the issue of invoices and protocols shares below the operations: the
// work after an issue has committed, over the template service, and the
// sending state of documents read from the mail outbox.
//
//   docservices::afterIssue(documents::templates(srv_), freeze, ctx, id, revision, false);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/documents/doccore/templates.h"
#include "domains/documents/docservices/sql/queries.h"

namespace daze::docservices {

// The step of afterIssue that freezes the issued document's recipient list,
// which the mail service answers; unset skips the step.
using RecipientFreeze = std::function<Error(const Context&, const std::string& document_id)>;

// The work after an issue has committed (after_issue.cc): the rendering
// archived, the recipient list frozen, for a protocol its audience variants
// frozen; each failure only logged at WARN. Runs to its end when the client
// goes away.
void afterIssue(const doccore::TemplateService& printing, const RecipientFreeze& freeze, const Context& ctx,
                const std::string& document_id, int64_t revision, bool protocol);

// Per document its newest mail dispatch with the figures of its deliveries,
// ordered by document id; documents never queued have none.
Result<std::vector<sql::ListLatestMailDispatchForDocumentsRow>> latestDispatches(
    const Context& ctx, const dbx::Handle& q, const std::vector<std::string>& document_ids);

}  // namespace daze::docservices

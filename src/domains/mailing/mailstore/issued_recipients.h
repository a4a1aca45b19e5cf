// Replacing the recipient list frozen when a document is issued.
//
// The list is replaced by deleting the old one and inserting the new entries
// at positions 0, 1, 2, ...; both steps run in one transaction, so a failure
// in between leaves the old list whole instead of a shortened one.
//
//   DAZE_RETURN_IF_ERROR(mailstore::ReplaceIssuedDocumentRecipients(ctx, pool, doc_id, now, list));
//   // or, inside a transaction the caller owns (dbx::InTx handing it q):
//   DAZE_RETURN_IF_ERROR(mailstore::ReplaceIssuedDocumentRecipients(ctx, q, doc_id, now, list));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "domains/mailing/mailstore/sql/queries.h"

namespace daze::mailstore {

// One entry of a frozen list; its position is its index in the list.
struct FrozenRecipient {
  std::string Name;
  std::string Email;
  std::string SourceKind;  // "protocol_recipient", "contact" or "company"
  std::optional<std::string> SourceID;
  bool operator==(const FrozenRecipient&) const = default;
};

// Runs on whatever `q` is bound to: the caller's transaction makes it atomic.
inline Error ReplaceIssuedDocumentRecipients(const Context& ctx, const sql::Queries& q, const std::string& document_id,
                                             SysTime frozen_at, const std::vector<FrozenRecipient>& recipients) {
  DAZE_RETURN_IF_ERROR(q.DeleteIssuedDocumentRecipients(ctx, document_id));
  for (size_t i = 0; i < recipients.size(); ++i) {
    const FrozenRecipient& r = recipients[i];
    DAZE_RETURN_IF_ERROR(q.CreateIssuedDocumentRecipient(ctx, {.DocumentID = document_id,
                                                               .SortOrder = static_cast<int64_t>(i),
                                                               .Name = r.Name,
                                                               .Email = r.Email,
                                                               .SourceKind = r.SourceKind,
                                                               .SourceID = r.SourceID,
                                                               .FrozenAt = frozen_at}));
  }
  return Error();
}

// Runs in a transaction of its own on the pool, its writes sent without
// waiting for one another.
inline Error ReplaceIssuedDocumentRecipients(const Context& ctx, dbx::Pool& pool, const std::string& document_id,
                                             SysTime frozen_at, const std::vector<FrozenRecipient>& recipients) {
  return dbx::InTx(ctx, pool, {.name = "document.recipients", .pipelined = true}, [&](const sql::Queries& q) -> Error {
    return ReplaceIssuedDocumentRecipients(ctx, q, document_id, frozen_at, recipients);
  });
}

}  // namespace daze::mailstore

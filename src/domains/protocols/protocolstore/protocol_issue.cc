// Issuing a protocol, reopening it for a correction, and the items that
// carry over from a protocol to the next meeting of its series.
//
// Both writes rely on conditional updates rather than locks: the issue only
// from "open" (and on the keys of the snapshot and revision rows of the new
// revision), the reopening only from "issued" or "open", the correction only
// on a protocol document issued before. A concurrent writer makes the later
// transaction fail and roll back whole.
#include <chrono>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "data/dbx/null.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/protocols/protocoldoc/kind.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "domains/protocols/protocolstore/protocol_write.h"
#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::protocolstore {

namespace {

bool closedStatus(std::string_view status) { return status == "done" || status == "info"; }

Result<protocoldoc::ProtocolRecord> issueProtocol(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                              const std::string& id, std::string_view actor, SysTime now) {
  // The protocol is read again under the lock of its document row: an issue
  // of the same protocol running alongside has then either committed (this
  // one finds it issued) or waits here, never half seen.
  Result<protocoldoc::ProtocolRecord> first = protocoldoc::loadProtocol(ctx, q, id);
  if (!first.ok()) return first.error();
  if (auto lock = docbase::LockDocument(ctx, q.db(), first->Document.ID); !lock.ok()) {
    return Is(lock.error(), ErrNoRows) ? errors::ErrNotFound : lock.error();
  }
  Result<protocoldoc::ProtocolRecord> loaded = protocoldoc::loadProtocol(ctx, q, id);
  if (!loaded.ok()) return loaded.error();
  const protocoldoc::ProtocolRecord& rec = *loaded;
  const protocoldoc::sql::ProtocolView& p = rec.Protocol;
  if (p.Status != "open") return errors::ErrImmutableDocument;
  Result<std::string> reason = doccore::publishReason(rec.Document);
  if (!reason.ok()) return reason.error();

  const Date issue_date = p.IssueDate ? *p.IssueDate : std::chrono::floor<std::chrono::days>(now);
  Result<doccore::issuedSnapshot> snapshot = protocoldoc::buildProtocolSnapshot(ctx, q, FormatDate(issue_date), rec);
  if (!snapshot.ok()) return snapshot.error();

  DAZE_RETURN_IF_ERROR(doccore::freezeDocument(ctx, q, actor, *reason,
                                               doccore::freezeInput{
                                                   .Document = rec.Document,
                                                   .Number = p.Number.value_or(std::string()),
                                                   .ProjectID = p.ProjectID,
                                                   .IssueDate = SysTime(issue_date),
                                                   .BillingKind = "standalone",
                                                   .Snapshot = std::move(*snapshot),
                                                   .IssuedAt = now,
                                               }));
  Result<int64_t> marked = sql::Queries(q.db()).IssueProtocol(ctx, {.ID = p.ID,
                                                                    .IssueDate = issue_date,
                                                                    .UpdatedAt = now,
                                                                    .UpdatedByID = dbx::NullStringNonBlank(actor)});
  if (!marked.ok()) return marked.error();
  if (*marked == 0) return errors::ErrImmutableDocument;
  return reindexProtocol(ctx, q, ix, p.ID);
}

Result<protocoldoc::ProtocolRecord> startCorrection(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                                const std::string& id, const std::string& reason,
                                                std::string_view actor, SysTime now) {
  Result<protocoldoc::sql::ProtocolView> p = protocoldoc::sql::Queries(q.db()).GetProtocol(ctx, id);
  if (!p.ok()) return docbase::wrapNotFound(p.error());
  Result<docbase::sql::Document> doc = doccore::documentRow(ctx, q.db(), p->DocumentID);
  if (!doc.ok()) return doc.error();
  const bool issued = p->Status == "issued";
  const bool running = p->Status == "open" && doc->CorrectionStartedAt.has_value();
  if (!issued && !running) return errors::ErrConflict;

  const std::optional<std::string> by = dbx::NullStringNonBlank(actor);
  Result<docbase::sql::Document> started = doccore::startDocumentCorrection(
      ctx, q.db(), {.ID = doc->ID, .CorrectionReason = reason, .UpdatedAt = now, .UpdatedByID = by});
  if (!started.ok()) return Is(started.error(), ErrNoRows) ? errors::ErrConflict : started.error();
  if (issued) {
    Result<int64_t> reopened =
        sql::Queries(q.db()).ReopenProtocol(ctx, {.ID = p->ID, .UpdatedAt = now, .UpdatedByID = by});
    if (!reopened.ok()) return reopened.error();
    if (*reopened == 0) return errors::ErrConflict;
  }
  return reindexProtocol(ctx, q, ix, p->ID);
}

}  // namespace

Result<protocoldoc::ProtocolRecord> ProtocolService::IssueProtocol(const Context& ctx, const std::string& id,
                                                               std::string_view actor) const {
  const std::string by(actor);
  return dbx::InTx(ctx, pool_, {.name = "protocol.issue"}, [&](const dbx::Handle& q, searchindex::Indexer& ix) {
    return issueProtocol(ctx, q, ix, id, by, Now());
  });
}

Result<protocoldoc::ProtocolRecord> ProtocolService::StartCorrection(const Context& ctx, const std::string& id,
                                                                 std::string_view reason,
                                                                 std::string_view actor) const {
  const std::string trimmed(TrimUnicodeSpace(reason));
  if (trimmed.empty()) return errors::WithDetail(errors::ErrValidation, "a correction requires a reason");
  const std::string by(actor);
  return dbx::InTx(ctx, pool_, {.name = "protocol.correction"}, [&](const dbx::Handle& q, searchindex::Indexer& ix) {
    return startCorrection(ctx, q, ix, id, trimmed, by, Now());
  });
}

Result<std::vector<protocolrows::ProtocolItem>> CarriedItems(const Context& ctx, const dbx::Handle& q,
                                                             const std::string& protocol_id, int64_t sequence_no) {
  Result<std::vector<protocolrows::ProtocolItem>> items =
      sql::Queries(q.db()).ListProtocolItemsOnProtocol(ctx, protocol_id);
  if (!items.ok()) return items.error();
  std::vector<protocolrows::ProtocolItem> out;
  for (protocolrows::ProtocolItem& item : *items) {
    if (closedStatus(item.Status) && (!item.ClosedSequenceNo || *item.ClosedSequenceNo < sequence_no)) continue;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace daze::protocolstore

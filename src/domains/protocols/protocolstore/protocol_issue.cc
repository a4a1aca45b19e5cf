// Issuing a protocol and reopening it for a correction (the protocol's hooks
// of the issue and the correction the document core runs,
// doccore::IssueDocument, doccore::CorrectDocument), and the items that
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
#include "domains/documents/doccore/lifecycle.h"
#include "domains/protocols/protocoldoc/kind.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "domains/protocols/protocolstore/protocol_write.h"
#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::protocolstore {

namespace {

bool closedStatus(std::string_view status) { return status == "done" || status == "info"; }

// The protocol in a step of its life the document core runs; after the
// step the record is the step's answer.
struct protocolLife final : doccore::lifeState {
  std::string ID;          // the protocol
  std::string DocumentID;  // its document
  protocoldoc::ProtocolRecord Record;
  bool Reopen = false;  // correction: the protocol is issued and opens again

  const docbase::sql::Document& document() const override { return Record.Document; }
  std::string documentID() const override { return DocumentID; }
};

protocolLife& lifeOf(doccore::lifeState& s) { return static_cast<protocolLife&>(s); }
const protocolLife& lifeOf(const doccore::lifeState& s) { return static_cast<const protocolLife&>(s); }

// The protocol is read again under the lock of its document row: an issue
// of the same protocol running alongside has then either committed (this
// one finds it issued) or waits here, never half seen.
Result<doccore::lifeStatePtr> loadForIssue(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  Result<protocoldoc::ProtocolRecord> first = protocoldoc::loadProtocol(ctx, q, id);
  if (!first.ok()) return first.error();
  if (auto lock = docbase::LockDocument(ctx, q.db(), first->Document.ID); !lock.ok()) {
    return Is(lock.error(), ErrNoRows) ? errors::ErrNotFound : lock.error();
  }
  Result<protocoldoc::ProtocolRecord> loaded = protocoldoc::loadProtocol(ctx, q, id);
  if (!loaded.ok()) return loaded.error();
  auto s = std::make_shared<protocolLife>();
  s->ID = loaded->Protocol.ID;
  s->DocumentID = loaded->Document.ID;
  s->Record = std::move(*loaded);
  return doccore::lifeStatePtr(std::move(s));
}

// Only an open protocol issues; it keeps its number and freezes no
// recipient.
Result<doccore::issuePlan> checkIssue(const Context&, const dbx::Handle&, doccore::lifeState& state, SysTime now) {
  const protocoldoc::sql::ProtocolView& p = lifeOf(state).Record.Protocol;
  if (p.Status != "open") return errors::ErrImmutableDocument;
  return doccore::issuePlan{
      .IssueDate = p.IssueDate ? *p.IssueDate : std::chrono::floor<std::chrono::days>(now),
      .Number = p.Number,
      .ProjectID = p.ProjectID,
      .BillingKind = "standalone",
      .CreatedAt = p.CreatedAt,
      .UpdatedAt = p.UpdatedAt,
  };
}

Error snapshotBody(const Context& ctx, const dbx::Handle& q, const doccore::lifeState& state,
                   const doccore::issuePlan&, const orgsettings::SettingsMap& settings,
                   doccore::issuedSnapshot* out) {
  return protocoldoc::protocolSnapshotBody(ctx, q, lifeOf(state).Record, settings, out);
}

Error markIssued(const Context& ctx, const dbx::Handle& q, doccore::lifeState& state, const doccore::issuePlan& plan,
                 std::string_view actor, SysTime now) {
  Result<int64_t> marked = sql::Queries(q.db()).IssueProtocol(ctx, {.ID = lifeOf(state).ID,
                                                                    .IssueDate = plan.IssueDate,
                                                                    .UpdatedAt = now,
                                                                    .UpdatedByID = dbx::NullStringNonBlank(actor)});
  if (!marked.ok()) return marked.error();
  if (*marked == 0) return errors::ErrImmutableDocument;
  return Error();
}

Result<doccore::lifeStatePtr> loadForCorrection(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  Result<protocoldoc::sql::ProtocolView> p = protocoldoc::sql::Queries(q.db()).GetProtocol(ctx, id);
  if (!p.ok()) return docbase::wrapNotFound(p.error());
  auto s = std::make_shared<protocolLife>();
  s->ID = p->ID;
  s->DocumentID = p->DocumentID;
  s->Record.Protocol = std::move(*p);
  return doccore::lifeStatePtr(std::move(s));
}

// An issued protocol opens again for its correction; an open one whose
// correction is under way has its reason replaced.
Error checkCorrection(const Context&, const dbx::Handle&, doccore::lifeState& state, const docbase::sql::Document& doc) {
  protocolLife& s = lifeOf(state);
  const bool issued = s.Record.Protocol.Status == "issued";
  const bool running = s.Record.Protocol.Status == "open" && doc.CorrectionStartedAt.has_value();
  if (!issued && !running) return errors::ErrConflict;
  s.Reopen = issued;
  return Error();
}

Error markCorrecting(const Context& ctx, const dbx::Handle& q, doccore::lifeState& state, std::string_view actor,
                     SysTime now) {
  const protocolLife& s = lifeOf(state);
  if (!s.Reopen) return Error();
  Result<int64_t> reopened = sql::Queries(q.db()).ReopenProtocol(
      ctx, {.ID = s.ID, .UpdatedAt = now, .UpdatedByID = dbx::NullStringNonBlank(actor)});
  if (!reopened.ok()) return reopened.error();
  if (*reopened == 0) return errors::ErrConflict;
  return Error();
}

Error reindex(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, doccore::lifeState& state) {
  protocolLife& s = lifeOf(state);
  Result<protocoldoc::ProtocolRecord> rec = reindexProtocol(ctx, q, ix, s.ID);
  if (!rec.ok()) return rec.error();
  s.Record = std::move(*rec);
  return Error();
}

}  // namespace

doccore::lifeHooks ProtocolLifeHooks() {
  return doccore::lifeHooks{
      .IssueLoad = loadForIssue,
      .IssueCheck = checkIssue,
      .SnapshotBody = snapshotBody,
      .MarkIssued = markIssued,
      .CorrectionLoad = loadForCorrection,
      .CorrectionCheck = checkCorrection,
      .MarkCorrecting = markCorrecting,
      .Reindex = reindex,
  };
}

Result<protocoldoc::ProtocolRecord> ProtocolService::IssueProtocol(const Context& ctx, const std::string& id,
                                                               std::string_view actor) const {
  const std::string by(actor);
  return dbx::InTx(ctx, pool_, {.name = "protocol.issue"},
                   [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<protocoldoc::ProtocolRecord> {
                     Result<doccore::lifeStatePtr> issued = doccore::IssueDocument(
                         ctx, q, ix, {.Type = "protocol", .ID = id, .Actor = by, .Now = Now(), .Numbering = numbering_ ? &*numbering_ : nullptr});
                     if (!issued.ok()) return issued.error();
                     return std::move(lifeOf(**issued).Record);
                   });
}

Result<protocoldoc::ProtocolRecord> ProtocolService::StartCorrection(const Context& ctx, const std::string& id,
                                                                 std::string_view reason,
                                                                 std::string_view actor) const {
  const std::string trimmed(TrimUnicodeSpace(reason));
  if (trimmed.empty()) return errors::WithDetail(errors::ErrValidation, "a correction requires a reason");
  const std::string by(actor);
  return dbx::InTx(ctx, pool_, {.name = "protocol.correction"},
                   [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<protocoldoc::ProtocolRecord> {
                     Result<doccore::lifeStatePtr> started = doccore::CorrectDocument(
                         ctx, q, ix, {.Type = "protocol", .ID = id, .Reason = trimmed, .Actor = by, .Now = Now()});
                     if (!started.ok()) return started.error();
                     return std::move(lifeOf(**started).Record);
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

// The protocol kind (protocol_kind.h): its facts and print answers, its steps
// of the issue and the correction the document core runs (doccore::IssueDocument,
// doccore::CorrectDocument), issuing a protocol and reopening it for a
// correction, and the items that carry over from a protocol to the next
// meeting of its series.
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
#include "domains/protocols/protocoldoc/protocoldoc.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolstore/protocol_kind.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "domains/protocols/protocolstore/protocol_write.h"
#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::protocolstore {

namespace {

// Carries a protocol through issue and correction and picks the items that go on to the next
// meeting. IssueProtocol and StartCorrection each open a transaction and hand ProtocolKind() to
// the document core, which runs the kind's steps: load, check, mark and reindex. A protocolLife
// object carries the ids, the record and the reopen decision from step to step, and its record is
// what the service returns at the end. The print and snapshot methods pass straight on to
// protocoldoc.
bool closedStatus(std::string_view status) { return status == "done" || status == "info"; }

}  // namespace

protocolKind::protocolKind()
    : documentKind(doccore::kindFacts{
          .Type = "protocol",
          .Capability = "protocol",
          .Searchable = true,
          .MailPurpose = "protokoll",
          .MailRecipients = doccore::kindFacts::mailRecipients::Audiences,
          .SnapshotMember = std::string(protocoldoc::kSnapshotMember),
          .ExtensionMissing = std::string(protocoldoc::kViewMissing),
      }) {}

// The kind is built on the first call, which the language makes thread-safe for a local static,
// and is then shared by all callers. It must therefore hold no state of a single run; that belongs
// in protocolLife.
const protocolKind& ProtocolKind() {
  static const protocolKind kind;
  return kind;
}

// --- The document kind ------------------------------------------------------

Result<doccore::Printable> protocolKind::LivePrintable(const Context& ctx, const dbx::Handle& q,
                                                       const docbase::sql::GetDocumentOwnerRow& owner,
                                                       SysTime now) const {
  return protocoldoc::liveProtocol(ctx, q, owner, now);
}

Error protocolKind::IssuedFacts(const Context& ctx, const dbx::Handle& q, const doccore::issuedSource& src,
                                doccore::letterFacts* facts, doccore::issuedKindFacts* out) const {
  return protocoldoc::issuedProtocol(ctx, q, src, facts, out);
}

// No query object is passed here or to DecodeExtension: both work only from the data handed to
// them.
std::optional<doccore::PrintRecord> protocolKind::LetterRecord(const doccore::letterFacts& facts) const {
  return protocoldoc::protocolRecord(facts);
}

Result<std::shared_ptr<const doccore::snapshotExtension>> protocolKind::DecodeExtension(
    const json::Value& member) const {
  return protocoldoc::decodeProtocolExtension(member);
}

Result<doccore::computedVariants> protocolKind::AudienceVariants(const Context& ctx, const dbx::Handle& q,
                                                                 const std::string& document_id,
                                                                 const doccore::issuedSnapshot& s) const {
  return protocoldoc::protocolVariants(ctx, q, document_id, s);
}

Result<doccore::templateHint> protocolKind::TemplateHint(const Context& ctx, const dbx::Handle& q,
                                                         const doccore::Printable& p) const {
  return protocoldoc::protocolTemplateHint(ctx, q, p);
}

// --- Its life ----------------------------------------------------------------

// The protocol is read again under the lock of its document row: an issue
// of the same protocol running alongside has then either committed (this
// one finds it issued) or waits here, never half seen.
Result<std::shared_ptr<protocolLife>> protocolKind::IssueLoad(const Context& ctx, const dbx::Handle& q,
                                                              const std::string& id) const {
  // This first read serves only to find the document id, because the lock is on the document row
  // while the caller knows the protocol's id. The rest of it may be outdated once the lock is
  // granted and is not used.
  Result<protocoldoc::ProtocolRecord> first = protocoldoc::loadProtocol(ctx, q, id);
  if (!first.ok()) return first.error();
  if (auto lock = docbase::LockDocument(ctx, q.db(), first->Document.ID); !lock.ok()) {
    // A document that vanished between the read and the lock is reported as not found, like any
    // unknown document, instead of as a raw query error.
    return Is(lock.error(), ErrNoRows) ? errors::ErrNotFound : lock.error();
  }
  Result<protocoldoc::ProtocolRecord> loaded = protocoldoc::loadProtocol(ctx, q, id);
  if (!loaded.ok()) return loaded.error();
  auto s = std::make_shared<protocolLife>();
  // The ids are copied before the record is moved on the third line; in the reverse order they
  // could come out empty.
  s->ID = loaded->Protocol.ID;
  s->DocumentID = loaded->Document.ID;
  s->Record = std::move(*loaded);
  return s;
}

// Only an open protocol issues; it keeps its number and freezes no
// recipient.
Result<doccore::issuePlan> protocolKind::IssueCheck(const Context&, const dbx::Handle&, protocolLife& s,
                                                    SysTime now) const {
  const protocoldoc::sql::ProtocolView& p = s.Record.Protocol;
  // The status comes from the read made under the lock. MarkIssued still repeats the condition in
  // its update, so the write does not depend on this check alone.
  if (p.Status != "open") return errors::ErrImmutableDocument;
  // An issue date already set is kept; otherwise the day of the issue is used, so a protocol
  // without a date issued on 2 June at 14:30 gets 2 June. The number is the one the protocol
  // already has.
  return doccore::issuePlan{
      .IssueDate = p.IssueDate ? *p.IssueDate : std::chrono::floor<std::chrono::days>(now),
      .Number = p.Number,
      .ProjectID = p.ProjectID,
      .BillingKind = "standalone",
      .CreatedAt = p.CreatedAt,
      .UpdatedAt = p.UpdatedAt,
  };
}

Error protocolKind::SnapshotBody(const Context& ctx, const dbx::Handle& q, const protocolLife& s,
                                 const doccore::issuePlan&, const orgsettings::SettingsMap& settings,
                                 doccore::issuedSnapshot* out) const {
  return protocoldoc::protocolSnapshotBody(ctx, q, s.Record, settings, out);
}

Error protocolKind::MarkIssued(const Context& ctx, const dbx::Handle& q, protocolLife& s,
                               const doccore::issuePlan& plan, std::string_view actor, SysTime now) const {
  // The planned date is written along with the status, so a protocol that had no date stores the
  // same one its plan was made with.
  Result<int64_t> marked = sql::Queries(q.db()).IssueProtocol(ctx, {.ID = s.ID,
                                                                    .IssueDate = plan.IssueDate,
                                                                    .UpdatedAt = now,
                                                                    .UpdatedByID = dbx::NullStringNonBlank(actor)});
  if (!marked.ok()) return marked.error();
  // No row changed means that the protocol was no longer open. The error fails the transaction,
  // which takes back what the issue has written up to here.
  if (*marked == 0) return errors::ErrImmutableDocument;
  return Error();
}

// Only the protocol view is loaded, without a lock. The other parts of Record stay empty until
// Reindex replaces it, so the correction steps in between must use nothing but Record.Protocol and
// the ids.
Result<std::shared_ptr<protocolLife>> protocolKind::CorrectionLoad(const Context& ctx, const dbx::Handle& q,
                                                                   const std::string& id) const {
  Result<protocoldoc::sql::ProtocolView> p = protocoldoc::sql::Queries(q.db()).GetProtocol(ctx, id);
  if (!p.ok()) return docbase::wrapNotFound(p.error());
  auto s = std::make_shared<protocolLife>();
  s->ID = p->ID;
  s->DocumentID = p->DocumentID;
  s->Record.Protocol = std::move(*p);
  return s;
}

// An issued protocol opens again for its correction; an open one whose
// correction is under way has its reason replaced.
Error protocolKind::CorrectionCheck(const Context&, const dbx::Handle&, protocolLife& s,
                                    const docbase::sql::Document& doc) const {
  // The two cases exclude each other by status. An open protocol without a started correction is
  // neither, so a draft that was never issued ends in a conflict.
  const bool issued = s.Record.Protocol.Status == "issued";
  const bool running = s.Record.Protocol.Status == "open" && doc.CorrectionStartedAt.has_value();
  if (!issued && !running) return errors::ErrConflict;
  // MarkCorrecting reads this flag to decide whether the status has to change, so the check has to
  // run before it.
  s.Reopen = issued;
  return Error();
}

Error protocolKind::MarkCorrecting(const Context& ctx, const dbx::Handle& q, protocolLife& s, std::string_view actor,
                                   SysTime now) const {
  // A correction under way has already opened the protocol, so there is no status left to change
  // here.
  if (!s.Reopen) return Error();
  Result<int64_t> reopened = sql::Queries(q.db()).ReopenProtocol(
      ctx, {.ID = s.ID, .UpdatedAt = now, .UpdatedByID = dbx::NullStringNonBlank(actor)});
  if (!reopened.ok()) return reopened.error();
  // No row changed means that the status moved on after CorrectionLoad read it. As that read takes
  // no lock, this is where a concurrent change shows.
  if (*reopened == 0) return errors::ErrConflict;
  return Error();
}

Error protocolKind::Reindex(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                            protocolLife& s) const {
  Result<protocoldoc::ProtocolRecord> rec = reindexProtocol(ctx, q, ix, s.ID);
  if (!rec.ok()) return rec.error();
  // The record is replaced by the one just indexed. This gives the service's caller the state
  // after the status change, and after a correction it fills the parts that CorrectionLoad left
  // empty. It has to run after the marking steps, or both index and result would show the old
  // status.
  s.Record = std::move(*rec);
  return Error();
}

Result<protocoldoc::ProtocolRecord> ProtocolService::IssueProtocol(const Context& ctx, const std::string& id,
                                                               std::string_view actor) const {
  const std::string by(actor);
  return dbx::InTx(ctx, pool_, {.name = "protocol.issue"},
                   [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<protocoldoc::ProtocolRecord> {
                     // The numbering is passed as a pointer to the service's own member and is
                     // null when the service was built without one.
                     Result<std::shared_ptr<protocolLife>> issued = doccore::IssueDocument(
                         ctx, q, ix, ProtocolKind(),
                         {.ID = id, .Actor = by, .Now = Now(), .Numbering = numbering_ ? &*numbering_ : nullptr});
                     if (!issued.ok()) return issued.error();
                     // The record is moved out of the shared life object, which is fine only
                     // because nothing reads it after this point.
                     return std::move((*issued)->Record);
                   });
}

Result<protocoldoc::ProtocolRecord> ProtocolService::StartCorrection(const Context& ctx, const std::string& id,
                                                                 std::string_view reason,
                                                                 std::string_view actor) const {
  // The reason is trimmed and tested before a transaction is opened, so a blank one costs no
  // database work. The trimmed text is what the correction receives.
  const std::string trimmed(TrimUnicodeSpace(reason));
  if (trimmed.empty()) return errors::WithDetail(errors::ErrValidation, "a correction requires a reason");
  const std::string by(actor);
  return dbx::InTx(ctx, pool_, {.name = "protocol.correction"},
                   [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<protocoldoc::ProtocolRecord> {
                     Result<std::shared_ptr<protocolLife>> started = doccore::CorrectDocument(
                         ctx, q, ix, ProtocolKind(), {.ID = id, .Reason = trimmed, .Actor = by, .Now = Now()});
                     if (!started.ok()) return started.error();
                     return std::move((*started)->Record);
                   });
}

// Keeps the order of the query. Items that are neither done nor info carry over whatever sequence
// number they hold.
Result<std::vector<protocolrows::ProtocolItem>> CarriedItems(const Context& ctx, const dbx::Handle& q,
                                                             const std::string& protocol_id, int64_t sequence_no) {
  Result<std::vector<protocolrows::ProtocolItem>> items =
      sql::Queries(q.db()).ListProtocolItemsOnProtocol(ctx, protocol_id);
  if (!items.ok()) return items.error();
  std::vector<protocolrows::ProtocolItem> out;
  for (protocolrows::ProtocolItem& item : *items) {
    // A closed item is dropped if it was closed before sequence_no or has no closing number. With
    // sequence_no 5, an item closed in 3 is dropped, one closed in 5 or 6 stays. The test for a
    // missing number must come first, since the comparison reads the value.
    if (closedStatus(item.Status) && (!item.ClosedSequenceNo || *item.ClosedSequenceNo < sequence_no)) continue;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace daze::protocolstore

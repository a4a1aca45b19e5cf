// Documents: the record invoices and site protocols share (kind, language,
// subject lines, issue stamp, revision counter, pending correction), the
// recipient record of an invoice resolved from its stored references, and
// the freeze of an issue (snapshot row, revision record, issue stamp).
//
// Everything but DocumentService::GetDocument runs on the query object of
// the caller's transaction (InTx) and takes no locks of its own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "directory/partyrecords/rows.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/docbase/recipient.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/documents/doccore/sql/queries.h"

namespace daze::dbx {
class Pool;
}

namespace daze::doccore {

struct Printable;  // domains/documents/doccore/printable.h

// Reads documents with their owner outside any transaction.
class DocumentService {
 public:
  explicit DocumentService(dbx::Pool& pool) : pool_(pool) {}
  // The document with its owner (invoice or protocol, not deleted);
  // errors::ErrNotFound when there is none.
  Result<docbase::sql::GetDocumentOwnerRow> GetDocument(const Context& ctx, std::string_view id) const;

  // The print record of the document as its rows stand; an unissued one is
  // dated `now` (UTC). "not found" for a missing document or deleted owner,
  // "validation failed" for a kind without print record.
  Result<Printable> BuildPrintable(const Context& ctx, std::string_view id, SysTime now) const;
  // The print record of an issued revision (1 for the first issue) from its
  // snapshot; "not found" without one, "conflict" for a protocol issued
  // without its frozen view.
  Result<Printable> BuildIssuedPrintable(const Context& ctx, std::string_view id, int64_t revision) const;
  // The same for one audience variant of an issued protocol: only the listed
  // items and entries print (the lists have no effect on invoices).
  Result<Printable> BuildIssuedPrintableVariant(const Context& ctx, std::string_view id, int64_t revision,
                                                const std::vector<std::string>& item_ids,
                                                const std::vector<std::string>& entry_ids) const;

 private:
  dbx::Pool& pool_;
};
inline DocumentService NewDocumentService(dbx::Pool& pool) { return DocumentService(pool); }

// A new document row; the author is the acting employee. An absent subject
// line is stored as null, an empty one as the empty text.
Error insertDocument(const Context& ctx, const dbx::Handle& q, std::string_view id, std::string_view doc_type,
                     std::string_view language, const std::optional<std::string>& subject,
                     const std::optional<std::string>& subject_extra, bool subject_extra_enabled, SysTime created_at);

// Sets language, subject lines, flag and the change stamp of the document.
// Tests neither its state nor whether the row exists.
Error updateDocumentContent(const Context& ctx, const dbx::Handle& q, std::string_view id, SysTime updated_at,
                            std::string_view language, const std::optional<std::string>& subject,
                            const std::optional<std::string>& subject_extra, bool subject_extra_enabled);

// Stamps the document sent (the mail service, once every recipient has it).
// Tests neither its state nor whether the row exists.
Error setDocumentSent(const Context& ctx, dbx::DBTX& db, const sql::SetDocumentSentParams& p);

// The document row; ErrNoRows when there is none.
Result<docbase::sql::Document> documentRow(const Context& ctx, dbx::DBTX& db, const std::string& id);

// Starts the correction of an issued protocol, or replaces the reason of the
// one under way (its start stays); ErrNoRows for a document that is no
// issued protocol.
Result<docbase::sql::Document> startDocumentCorrection(const Context& ctx, dbx::DBTX& db,
                                                       const sql::StartDocumentCorrectionParams& p);

// The issue instant of each revision of the document, by revision.
Result<std::vector<sql::ListDocumentRevisionTimesRow>> documentRevisionTimes(const Context& ctx, dbx::DBTX& db,
                                                                             const std::string& document_id);

// The issued snapshot row of a revision; ErrNoRows when there is none.
Result<sql::IssuedDocumentSnapshot> issuedSnapshotRow(const Context& ctx, dbx::DBTX& db,
                                                      const std::string& document_id, int64_t revision);

// The documents by id (ids without a row are absent); an empty list makes
// no query.
Result<std::map<std::string, docbase::sql::Document>> documentsByID(const Context& ctx, const dbx::Handle& q,
                                                                    const std::vector<std::string>& ids);

// Holds the recipient a write names, the contact when one is given, else
// the company (partyrecords::HoldContact, HoldCompany), until the write's
// transaction ends: resolveStoredRecipient after it finds the party as a
// deletion in flight leaves it, and the party stays live until the write
// ends (a contact's company too: a company with a live contact is not
// deleted). A party that is gone is left for resolveStoredRecipient to tell.
Error holdRecipient(const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& company_id,
                    const std::optional<std::string>& contact_id);

// The recipient of an invoice: the contact's company with the contact as
// attention line, else the company, else nothing. A reference that does not
// load fails with a validation error naming it.
Result<docbase::resolvedRecipient> resolveStoredRecipient(const Context& ctx, const dbx::Handle& q,
                                                               const std::optional<std::string>& company_id,
                                                               const std::optional<std::string>& contact_id);

// Title, first and last name, each trimmed, the empty ones left out, joined
// by one blank.
std::string contactDisplayName(const partyrecords::sql::ContactView& c);

// The reason to record for the coming issue: the pending correction's reason
// trimmed. A document issued before must be of a kind revised in place
// ("immutable document") and must have a reason (validation).
Result<std::string> publishReason(const docbase::sql::Document& d);

// One issue of a document.
struct freezeInput {
  docbase::sql::Document Document;  // as loaded in the issuing transaction
  std::string Number;
  std::string ProjectID;  // empty: none
  Date IssueDate{};
  std::optional<std::string> RecipientCompanyID;
  std::optional<std::string> RecipientContactID;
  std::string BillingKind;
  std::optional<std::string> PredecessorDocumentID;
  issuedSnapshot Snapshot;
  // The collaboration clock of the issued content, stored with the snapshot
  // when given.
  std::optional<std::string> Clock;
  SysTime IssuedAt{};
};

// Stores the issue at the document's next revision: the snapshot row, the
// revision record (actor and reason each null when blank) and the stamp on
// the document (revision counted up, pending correction cleared). A second
// freeze of one revision fails on the snapshot key; a snapshot that
// disagrees with its columns fails the table's check.
Error freezeDocument(const Context& ctx, const dbx::Handle& q, std::string_view actor, std::string_view reason,
                     const freezeInput& in);

}  // namespace daze::doccore

/*
 * Takes the recipients a document has now and stores them as its frozen list.
 * FreezeIssuedRecipients loads the document row, currentRecipients reads either the protocol's
 * distributors or the single mail recipient, and one call replaces the stored list. All reads come
 * before that call, so a failed read leaves the old list in place.
 */
#include "mail/freeze.h"

#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "core/unicode.h"
#include "db/issued_recipients.h"
#include "db/queries.h"
#include "dbx/dbx.h"
#include "mail/address.h"

namespace daze::mail {

namespace {

// Missing and blank IDs both become nullopt, so a source ID is never stored as an empty string.
std::optional<std::string> sourceID(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  std::string trimmed(TrimUnicodeSpace(*id));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<std::vector<db::FrozenRecipient>> currentRecipients(const Context& ctx, const db::Queries& q,
                                                           const db::GetDocumentOwnerRow& doc) {
  std::vector<db::FrozenRecipient> out;
  if (doc.DocType == "protocol") {
    Result<std::vector<db::ListProtocolDistributorsRow>> rows = q.ListProtocolDistributors(ctx, doc.ID);
    if (!rows.ok()) return rows.error();
    for (const db::ListProtocolDistributorsRow& r : *rows) {
      out.push_back({.Name = r.Name,
                     .Email = NormalizeEmail(r.Email),
                     .SourceKind = "protocol_recipient",
                     .SourceID = sourceID(r.ID)});
    }
    return out;
  }
  Result<db::ResolveDocumentMailRecipientRow> party = q.ResolveDocumentMailRecipient(ctx, doc.ID);
  if (!party.ok()) {
    // No party is a valid outcome: the empty list goes on to the replace call instead of failing
    // the freeze.
    if (Is(party.error(), ErrNoRows)) return out;
    return party.error();
  }
  const std::optional<std::string> source = sourceID(party->ContactID ? party->ContactID : party->CompanyID);
  // "contact" needs the chosen ID to equal the document's own recipient contact; with no source ID
  // at all the kind is "company".
  const bool contact = source && doc.RecipientContactID && *source == *doc.RecipientContactID;
  out.push_back({.Name = party->DisplayName,
                 .Email = NormalizeEmail(party->Email),
                 .SourceKind = contact ? "contact" : "company",
                 .SourceID = source});
  return out;
}

}  // namespace

Error FreezeIssuedRecipients(const Context& ctx, dbx::Pool& pool, const std::string& document_id) {
  const db::Queries q = db::New(pool);
  Result<db::GetDocumentOwnerRow> doc = q.GetDocumentOwner(ctx, document_id);
  if (!doc.ok()) return doc.error();
  Result<std::vector<db::FrozenRecipient>> recipients = currentRecipients(ctx, q, *doc);
  if (!recipients.ok()) return recipients.error();
  return db::ReplaceIssuedDocumentRecipients(ctx, pool, document_id, std::chrono::system_clock::now(), *recipients);
}

}  // namespace daze::mail

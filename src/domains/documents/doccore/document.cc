// The shared document record's statements, the recipient resolved from stored
// company and contact, the reason a publish needs, and the freeze of an issue.
#include "domains/documents/doccore/document.h"

#include "base/errors/errors.h"
#include "data/dbx/dbx.h"
#include "data/dbx/null.h"
#include "directory/partyrecords/addressees.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/docbase/writes.h"

namespace daze::doccore {

using docbase::resolvedRecipient;

namespace {

// ContactID stays unset here. When the recipient is a contact, resolveStoredRecipient fills it in
// afterwards and replaces the attention line copied from the company.
resolvedRecipient snapshotFromCompany(const partyrecords::sql::CompanyView& c) {
  return resolvedRecipient{
      .CompanyID = c.ID,
      .Name = c.Name,
      .LegalName = c.LegalName,
      .Salutation = c.Salutation,
      .Attention = c.Attention,
      .Department = c.Department,
      .PropertyRef = c.PropertyRef,
      .Street = c.Street,
      .Line1 = c.Line1,
      .Line2 = c.Line2,
      .PostalCode = c.PostalCode,
      .City = c.City,
      .Country = c.Country,
      .VatID = c.VatID,
      .EndpointScheme = c.EndpointScheme,
      .EndpointID = c.EndpointID,
  };
}

// Title, first and last name trimmed, the empty ones left out, joined by
// one blank.
std::string displayName(const std::optional<std::string>& title, const std::optional<std::string>& first,
                        const std::string& last) {
  // A title "Dr. ", no first name and the last name "Meyer" give "Dr. Meyer": the title is
  // trimmed, the absent part skipped, and the blank added only because out already holds text. If
  // no part has text the result is the empty string.
  std::string out;
  for (const std::optional<std::string>& part : {title, first, std::optional<std::string>(last)}) {
    if (!part) continue;
    // The view points into part, which lives in the loop's initializer list, so it stays valid
    // until append has copied it.
    const std::string_view word = TrimSpace(*part);
    if (word.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace

// Reads through the pool, so a row that a caller's open transaction has written but not committed
// is not seen here. Inside a transaction use documentRow, which takes the caller's handle.
Result<docbase::sql::GetDocumentOwnerRow> DocumentService::GetDocument(const Context& ctx, std::string_view id) const {
  Result<docbase::sql::GetDocumentOwnerRow> row = docbase::GetDocumentOwner(ctx, pool_, std::string(id));
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  return row;
}

Error insertDocument(const Context& ctx, const dbx::Handle& q, std::string_view id, std::string_view doc_type,
                     std::string_view language, const std::optional<std::string>& subject,
                     const std::optional<std::string>& subject_extra, bool subject_extra_enabled, SysTime created_at) {
  // The author is taken from the context, not from a parameter, so the caller must pass the
  // context of the acting employee. No revision or issue stamp is handed over here; those come
  // with freezeDocument.
  return sql::Queries(q.db()).InsertDocument(ctx, sql::InsertDocumentParams{
                                   .ID = std::string(id),
                                   .DocType = std::string(doc_type),
                                   .Language = std::string(language),
                                   .Subject = subject,
                                   .SubjectExtra = subject_extra,
                                   .SubjectExtraEnabled = subject_extra_enabled,
                                   .CreatedAt = created_at,
                                   .UpdatedByID = docbase::ActorFromContext(ctx),
                               });
}

Error setDocumentSent(const Context& ctx, dbx::DBTX& db, const sql::SetDocumentSentParams& p) {
  // Adds nothing from the context, unlike insertDocument and updateDocumentContent: what the
  // caller put into p is what reaches the statement.
  return sql::Queries(db).SetDocumentSent(ctx, p);
}

Error updateDocumentContent(const Context& ctx, const dbx::Handle& q, std::string_view id, SysTime updated_at,
                            std::string_view language, const std::optional<std::string>& subject,
                            const std::optional<std::string>& subject_extra, bool subject_extra_enabled) {
  // The content values go to the statement together on every call, and an absent subject line is
  // passed on as absent, not skipped. A caller that changes one value must therefore hand in the
  // others as they stand.
  return sql::Queries(q.db()).UpdateDocumentContent(ctx, sql::UpdateDocumentContentParams{
                                          .ID = std::string(id),
                                          .Language = std::string(language),
                                          .Subject = subject,
                                          .SubjectExtra = subject_extra,
                                          .SubjectExtraEnabled = subject_extra_enabled,
                                          .UpdatedAt = updated_at,
                                          .UpdatedByID = docbase::ActorFromContext(ctx),
                                      });
}

Result<docbase::sql::Document> documentRow(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  // The error comes back as the query gave it, without the wrapNotFound of GetDocument, so callers
  // have to test for ErrNoRows themselves.
  return sql::Queries(db).GetDocument(ctx, id);
}

Result<docbase::sql::Document> startDocumentCorrection(const Context& ctx, dbx::DBTX& db,
                                                       const sql::StartDocumentCorrectionParams& p) {
  return sql::Queries(db).StartDocumentCorrection(ctx, p);
}

Result<std::vector<sql::ListDocumentRevisionTimesRow>> documentRevisionTimes(const Context& ctx, dbx::DBTX& db,
                                                                             const std::string& document_id) {
  return sql::Queries(db).ListDocumentRevisionTimes(ctx, document_id);
}

Result<sql::IssuedDocumentSnapshot> issuedSnapshotRow(const Context& ctx, dbx::DBTX& db,
                                                      const std::string& document_id, int64_t revision) {
  // Revision is the number freezeDocument stored, which starts at 1: the issue made while the
  // document's counter stood at 0 is found under 1.
  return sql::Queries(db).GetIssuedDocumentSnapshot(ctx, {.DocumentID = document_id, .Revision = revision});
}

Result<std::map<std::string, docbase::sql::Document>> documentsByID(const Context& ctx, const dbx::Handle& q,
                                                                    const std::vector<std::string>& ids) {
  std::map<std::string, docbase::sql::Document> out;
  if (ids.empty()) return out;
  Result<std::vector<docbase::sql::Document>> rows = sql::Queries(q.db()).ListDocumentsByID(ctx, ids);
  if (!rows.ok()) return rows.error();
  for (docbase::sql::Document& d : *rows) {
    // The key is copied before the row is moved, so it does not depend on the order in which
    // emplace builds key and value.
    std::string key = d.ID;
    out.emplace(std::move(key), std::move(d));
  }
  return out;
}

Error holdRecipient(const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& company_id,
                    const std::optional<std::string>& contact_id) {
  // The contact is tried before the company, the same order as in resolveStoredRecipient, so the
  // party held is the one resolved afterwards. The last branch holds nothing and stands for a
  // write without a recipient.
  Result<bool> held = docbase::given(contact_id)   ? partyrecords::HoldContact(ctx, q.db(), *contact_id)
                      : docbase::given(company_id) ? partyrecords::HoldCompany(ctx, q.db(), *company_id)
                                                   : Result<bool>(false);
  // The bool is dropped on purpose: a party that could not be held because it is gone counts as
  // success here, and only a failing call is an error.
  return held.ok() ? Error() : held.error();
}

Result<resolvedRecipient> resolveStoredRecipient(const Context& ctx, const dbx::Handle& q,
                                                 const std::optional<std::string>& company_id,
                                                 const std::optional<std::string>& contact_id) {
  // A given contact decides the recipient alone. company_id is then not looked at, even if it
  // names a different company, and the CompanyID in the result is that of the contact's company.
  if (docbase::given(contact_id)) {
    // The contact is read whatever became of its company, so that a deleted
    // company is reported as such.
    Result<partyrecords::sql::GetRecipientContactRow> contact =
        partyrecords::recipientContact(ctx, q.db(), *contact_id);
    if (!contact.ok()) {
      return errors::WithDetail(errors::ErrValidation, "recipient contact reference does not exist");
    }
    // A contact without a company is looked up with an empty id. The test below rejects it by
    // CompanyID first, so the outcome of that lookup does not matter.
    Result<partyrecords::sql::CompanyView> company =
        partyrecords::GetCompany(ctx, q.db(), contact->CompanyID.value_or(std::string()));
    if (!contact->CompanyID || !company.ok()) {
      return errors::WithDetail(errors::ErrValidation, "recipient contact company reference does not exist");
    }
    // Address, VAT and endpoint data stay those of the company. Its own attention line is replaced
    // by the contact's name, even when the name parts are blank and no name results.
    resolvedRecipient r = snapshotFromCompany(*company);
    r.ContactID = *contact_id;
    r.Attention = dbx::NullString(displayName(contact->Title, contact->FirstName, contact->LastName));
    return r;
  }
  if (docbase::given(company_id)) {
    Result<partyrecords::sql::CompanyView> company = partyrecords::GetCompany(ctx, q.db(), *company_id);
    if (!company.ok()) return errors::WithDetail(errors::ErrValidation, "recipient company reference does not exist");
    return snapshotFromCompany(*company);
  }
  // Neither reference given is no error: the caller gets an empty recipient and has to decide
  // whether one is required.
  return resolvedRecipient{};
}

// Shares displayName with the attention line of resolveStoredRecipient, so a contact is spelled
// the same in both places.
std::string contactDisplayName(const partyrecords::sql::ContactView& c) { return displayName(c.Title, c.FirstName, c.LastName); }

Result<std::string> publishReason(const docbase::sql::Document& d) {
  // An absent reason and one made of blanks both become the empty string, so the test below needs
  // to look for emptiness only.
  std::string reason(TrimSpace(d.CorrectionReason.value_or(std::string())));
  // Revision counts the issues made so far. At 0 the reason is optional, and a blank one returns
  // "". At 1 the same blank reason fails validation. The kind is tested before the reason, so a
  // document that cannot be revised in place is refused as immutable whether or not a reason was
  // given.
  if (d.Revision > 0) {
    if (!docbase::revisedInPlaceDocType(d.DocType)) return errors::ErrImmutableDocument;
    if (reason.empty()) {
      return errors::WithDetail(errors::ErrValidation, "publishing a correction requires a reason");
    }
  }
  return reason;
}

Error freezeDocument(const Context& ctx, const dbx::Handle& q, std::string_view actor, std::string_view reason,
                     const freezeInput& in) {
  const sql::Queries own(q.db());
  // Encoding comes before the first statement, so a snapshot that cannot be encoded fails with
  // nothing written. A failure further down leaves earlier rows in the caller's transaction, which
  // must then be rolled back.
  Result<std::string> snapshot = marshalIssuedSnapshot(in.Snapshot);
  if (!snapshot.ok()) return snapshot.error();
  const docbase::sql::Document& doc = in.Document;
  // Computed from the document as loaded: a counter of 0 gives revision 1, a counter of 2 gives 3.
  // IssueDocument below is not told this number and counts up the stored row itself, so
  // in.Document must match that row or the snapshot and the counter disagree.
  const int64_t revision = doc.Revision + 1;
  const std::optional<std::string> actor_id = dbx::NullStringNonBlank(actor);

  DAZE_RETURN_IF_ERROR(own.CreateIssuedDocumentSnapshot(
      ctx, sql::CreateIssuedDocumentSnapshotParams{
               .DocumentID = doc.ID,
               .Revision = revision,
               .DocType = doc.DocType,
               .DocNo = in.Number,
               .ProjectID = dbx::NullString(in.ProjectID),
               .IssueDate = in.IssueDate,
               .RecipientCompanyID = in.RecipientCompanyID,
               .RecipientContactID = in.RecipientContactID,
               .BillingKind = in.BillingKind,
               .PredecessorDocumentID = in.PredecessorDocumentID,
               .SnapshotJson = std::move(*snapshot),
               .CreatedAt = in.IssuedAt,
               .UpdatedAt = in.IssuedAt,
           }));
  // The clock is written by a second statement, which needs the snapshot row made above. Presence
  // is what counts: a clock that is given but empty is still stored.
  if (in.Clock) {
    DAZE_RETURN_IF_ERROR(own.SetIssuedDocumentSnapshotClock(
        ctx, {.DocumentID = doc.ID, .Revision = revision, .YjsSnapshot = *in.Clock}));
  }

  // The start of the correction and who started it are copied from the loaded document into the
  // revision record, because the stamp that follows clears the pending correction on the document.
  DAZE_RETURN_IF_ERROR(
      own.CreateDocumentRevision(ctx, {
                                          .DocumentID = doc.ID,
                                          .Revision = revision,
                                          .IssuedAt = in.IssuedAt,
                                          .IssuedByID = actor_id,
                                          .Reason = dbx::NullStringNonBlank(reason),
                                          .CorrectionStartedAt = doc.CorrectionStartedAt,
                                          .CorrectionStartedByID = doc.CorrectionStartedByID,
                                      }));

  // The same instant goes into the snapshot, the revision record and this stamp, so the three
  // agree on when the issue took place.
  return own.IssueDocument(ctx,
                           sql::IssueDocumentParams{.ID = doc.ID, .IssuedAt = in.IssuedAt, .UpdatedByID = actor_id});
}

}  // namespace daze::doccore

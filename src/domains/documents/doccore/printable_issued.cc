// Print records of issued revisions, built from their snapshots. A few facts
// the snapshot does not carry are read live: the "content" blocks, the
// salutation of the recipient contact, the predecessor's number and what
// the document's kind reads itself (for invoices the issued VAT groups, the
// corrected invoice's number and the billing chain).
#include "domains/documents/doccore/printable.h"

#include "base/core/unicode.h"
#include "base/doctype/doctype.h"
#include "base/errors/errors.h"
#include "data/dbx/null.h"
#include "data/dbx/pipeline.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/doccore/snapshot.h"

namespace daze::doccore {

namespace {

// Loads the stored snapshot of one revision, lets the registered kind add its own facts, fills a
// letterFacts from both and turns that into the print record. The three public entry points below
// end here and differ in the handle and the selection they pass. The selection is handed on to the
// kind's IssuedFacts and not looked at here.
Result<Printable> buildIssuedPrintable(const Context& ctx, const dbx::Handle& q, const std::string& id,
                                       int64_t revision, const issuedSelection& selection) {
  const sql::Queries documents(q.db());
  // On a pipeline, the rows that need only the document go together.
  dbx::ReadAhead(ctx, q.db(), [&] {
    (void)documents.GetIssuedDocumentSnapshot(ctx, {.DocumentID = id, .Revision = revision});
    (void)docbase::GetDocumentOwner(ctx, q.db(), id);
    (void)documents.ListDocumentBlocksByDocument(ctx, id);
  });
  // Repeats the first call of the read-ahead with the same arguments. The read-ahead drops its
  // results, so errors are handled here and at the matching owner and block reads below. Change
  // the arguments in both places together.
  Result<sql::IssuedDocumentSnapshot> row =
      documents.GetIssuedDocumentSnapshot(ctx, {.DocumentID = id, .Revision = revision});
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  // A snapshot that cannot be read, or has another schema version, ends the print here, before any
  // fact is taken from it.
  Result<issuedSnapshot> snap = decodeIssuedSnapshot(row->SnapshotJson);
  if (!snap.ok()) return snap.error();
  const issuedSnapshot& s = *snap;
  const std::string& kind = s.Document.Type;
  const documentKind* entry = findDocumentKind(kind);
  // The entry may still be null here, hence the test. A kind that names a message for a missing
  // extension cannot be printed without one, and this conflict is reported before the general
  // check of the kind.
  if (entry != nullptr && !entry->Facts().ExtensionMissing.empty() && !s.Extension) {
    return errors::Detailf(errors::ErrConflict, "{}", entry->Facts().ExtensionMissing);
  }
  if (Error err = printableKind(kind)) return err;
  // Past this line the entry is known to be non-null, which the IssuedFacts call below relies on.
  if (entry == nullptr) return unregisteredKind(kind);
  Result<docbase::sql::GetDocumentOwnerRow> owner = docbase::GetDocumentOwner(ctx, q.db(), id);
  if (!owner.ok()) return docbase::wrapNotFound(owner.error());
  Result<std::map<std::string, std::vector<block::Block>>> blocks = loadAnchoredBlocks(ctx, q, id);
  if (!blocks.ok()) return blocks.error();

  letterFacts facts{.Kind = kind};
  const render::Date issued = dateOf(s.Document.IssueDate);
  // The clock is read once, so the fallback day and the fallback epoch at the end come from the
  // same instant.
  const SysTime now = Now();
  // Without an issue date the print carries the current day: an instant of 3 May, 14:30 is floored
  // to 3 May.
  const Date day = issued.IsZero() ? std::chrono::floor<std::chrono::days>(now) : issued.Time();
  facts.Doc.Date = printDate(day);
  issuedKindFacts own;
  // The kind writes into facts before most shared fields are set. Doc.Date is already there for it
  // to use, items it adds stay ahead of the snapshot's lines, but Totals, Org, Recipient, the
  // service dates and the title fields are assigned below and would replace whatever it put there.
  if (Error err = entry->IssuedFacts(ctx, q, issuedSource{.Snapshot = s, .Owner = *owner, .Selection = selection},
                                     &facts, &own)) {
    return err;
  }
  // A title from the kind wins over the general title of the document type.
  const std::string title = own.Title.empty() ? doctype::For(kind).first.Title : own.Title;
  if (s.Content.SubjectExtraEnabled) facts.Doc.SubjectExtra = {.V = s.Content.SubjectExtra};
  for (const issuedSnapshotLine& l : s.Lines) {
    builtins::Item item{.Position = {.V = l.Position}, .Body = {.V = l.Body}, .IsSubtotal = {.V = l.IsSubtotal}};
    // A line without an amount leaves Item.Amount unset, which is not the same as an amount of 0
    // cents.
    if (l.AmountCents) item.Amount = render::Money{.Cents = *l.AmountCents};
    facts.Items.push_back(std::move(item));
  }

  // The totals are the amounts frozen at issue and are not added up again from the lines, so the
  // print agrees with the snapshot. own.Prior is moved away here and must not be read afterwards;
  // own.Groups and the ids are still needed.
  totalsFacts tf{
      .ItemsTotalCents = s.Amounts.LineExtensionCents,
      .DiscountBp = s.Terms.DiscountBp,
      .DiscountCents = s.Amounts.AllowanceTotalCents,
      .NetCents = s.Amounts.TaxExclusiveCents,
      .GrossCents = s.Amounts.TaxInclusiveCents,
      .SkontoBp = s.Terms.SkontoBp,
      .SkontoDays = s.Terms.SkontoDays,
      .SkontoCents = s.Amounts.SkontoCents,
      .PayableCents = s.Amounts.PayableCents,
      .BillingKind = s.Document.BillingKind,
      .PriorGrossCents = s.Amounts.PriorGrossCents,
      .Prior = std::move(own.Prior),
  };
  if (docbase::given(s.Document.PredecessorDocumentID)) {
    // A predecessor that cannot be read does not stop the print; its number just stays unset.
    if (auto p = docbase::GetDocumentOwner(ctx, q.db(), *s.Document.PredecessorDocumentID); p.ok()) {
      tf.PredecessorNumber = nullableText(p->Number);
    }
  }
  for (const issuedSnapshotAdjustment& a : s.Adjustments) {
    tf.Adjustments.push_back(adjustmentView{.Kind = a.Kind,
                                            .Label = a.Label,
                                            .Mode = a.Mode,
                                            .RateBp = a.RateBp,
                                            .AmountCents = a.AmountCents,
                                            .BaseRef = a.BaseRef});
  }
  // The VAT groups come from the kind's own facts rather than from the snapshot's taxes, so
  // IssuedFacts has to run before this.
  facts.Totals = buildTotals(own.Groups, facts.Doc.Date, tf);

  // A document without blocks under this anchor keeps the default content.
  if (auto c = blocks->find("content"); c != blocks->end()) facts.Content = block::Content(c->second);

  facts.ServiceStartsOn = dateOf(s.Document.ServiceStartsOn);
  facts.ServiceEndsOn = dateOf(s.Document.ServiceEndsOn);
  facts.ServicePeriod = servicePeriod(facts.ServiceStartsOn, facts.ServiceEndsOn);

  // The sender is printed as it was stored at issue, so later changes to the organisation settings
  // do not reach this letter. Email and web are trimmed here, the other fields are passed on as
  // stored.
  const issuedSnapshotParty& from = s.Sender;
  facts.Org = builtins::Org{
      .Name = {.V = from.Name},
      .Street = {.V = from.Street},
      .PostalCode = {.V = from.PostalCode},
      .City = {.V = from.City},
      .Country = {.V = from.Country},
      .Phone = builtins::Phone(from.Phone, from.Country),
      .Email = {.V = std::string(TrimUnicodeSpace(from.Email))},
      .Web = {.V = std::string(TrimUnicodeSpace(from.Web))},
      .VatID = {.V = from.VatID},
      .IBAN = {.V = from.Iban},
      .BIC = {.V = from.Bic},
      .Logo = {.SHA = from.LogoSha},
  };
  const issuedSnapshotParty& to = s.BillTo;
  // Name and address are the snapshot's. The contact id goes along because the salutation is
  // looked up live through it.
  facts.Recipient = withSalutation(ctx, q,
                                   builtins::Recipient{.Name = {.V = to.Name},
                                                       .Attention = {.V = to.Attention},
                                                       .Street = {.V = to.Street},
                                                       .PostalCode = {.V = to.PostalCode},
                                                       .City = {.V = to.City},
                                                       .Country = {.V = to.Country},
                                                       .VatID = {.V = to.VatID}},
                                   dbx::NullString(to.ContactID));

  facts.Doc.Title = {.V = title};
  facts.Doc.Number = {.V = s.Document.Number};
  facts.Doc.Subject = {.V = subjectBelowTitle(title, s.Content.Subject)};
  facts.Doc.ProjectNumber = {.V = s.Document.ProjectNumber};
  facts.Doc.ProjectName = {.V = s.Document.ProjectName};
  facts.DueDate = dateOf(s.Terms.DueDate);

  std::optional<PrintRecord> record = facts.value();
  if (!record) return printableKind(kind);  // unreachable: the kind was checked
  // The project id is taken from the live owner row and the company id from the snapshot's row,
  // not from the decoded JSON. Together with the category and the kind they decide in scopeFor
  // which template is used.
  return Printable{.Kind = kind,
                   .Record = std::move(*record),
                   .Epoch = issued.IsZero() ? epochOf(now) : epochOf(day),
                   .ProjectID = dbx::NullString(owner->ProjectID),
                   .CompanyID = row->RecipientCompanyID,
                   .SeriesID = own.SeriesID,
                   .CategoryID = own.CategoryID};
}

}  // namespace

// For callers that already hold a handle, so the reads run on it instead of on the service's pool.
Result<Printable> issuedPrintable(const Context& ctx, const dbx::Handle& q, const std::string& id, int64_t revision) {
  return buildIssuedPrintable(ctx, q, id, revision, issuedSelection{});
}

Result<Printable> DocumentService::BuildIssuedPrintable(const Context& ctx, std::string_view id,
                                                        int64_t revision) const {
  return buildIssuedPrintable(ctx, dbx::Handle(pool_), std::string(id), revision, issuedSelection{});
}

Result<Printable> DocumentService::BuildIssuedPrintableVariant(const Context& ctx, std::string_view id,
                                                               int64_t revision,
                                                               const std::vector<std::string>& item_ids,
                                                               const std::vector<std::string>& entry_ids) const {
  // With All set to false the two id lists become the selection. The ids are not checked here;
  // their effect is up to the kind's IssuedFacts.
  return buildIssuedPrintable(ctx, dbx::Handle(pool_), std::string(id), revision,
                              issuedSelection{.All = false, .ItemIDs = item_ids, .EntryIDs = entry_ids});
}

}  // namespace daze::doccore

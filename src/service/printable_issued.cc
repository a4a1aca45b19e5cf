// Print records of issued revisions, built from their snapshots. A few facts
// the snapshot does not carry are read live: the "content" blocks, the
// salutation of the recipient contact and, for invoices, the issued VAT
// groups, the corrected invoice's number, the billing chain and the
// predecessor's number.
#include "service/printable.h"

#include <chrono>
#include <functional>

#include "core/unicode.h"
#include "doctype/doctype.h"
#include "dbx/null.h"
#include "domain/domain.h"
#include "protocolvis/protocolvis.h"
#include "service/document.h"
#include "documents/docbase/frame.h"
#include "service/protocol_view.h"
#include "service/snapshot.h"

namespace daze::service {

namespace {

using projectionFn = std::function<protocolvis::Projection(const protocolView&)>;

// Null becomes "", which is also how the snapshot's plain text fields express a missing value.
std::string issuedText(const std::optional<std::string>& s) { return s.value_or(std::string()); }

// Does the work of both public methods, which differ in `project` alone: it decides which items
// and entries of the frozen protocol are shown and is not called when the snapshot holds no
// protocol. The snapshot is decoded and its kind checked first, then the facts are gathered and
// value() makes the record.
Result<Printable> buildIssuedPrintable(const Context& ctx, const db::Queries& q, const std::string& id,
                                       int64_t revision, const projectionFn& project) {
  Result<db::IssuedDocumentSnapshot> row =
      q.GetIssuedDocumentSnapshot(ctx, {.DocumentID = id, .Revision = revision});
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  Result<issuedSnapshot> snap = decodeIssuedSnapshot(row->SnapshotJson);
  if (!snap.ok()) return snap.error();
  // `s` and `kind` refer into `snap`, so it must stay alive and unchanged until the record is
  // built.
  const issuedSnapshot& s = *snap;
  const std::string& kind = s.Document.Type;
  // Without this check the build would go on with an empty Protocol part, since value() cannot
  // tell that nothing was filled in.
  if (kind == "protocol" && !s.Protocol) {
    return domain::Detailf(domain::ErrConflict,
                           "this protocol was issued before its items were frozen and has to be re-issued");
  }
  if (Error err = printableKind(kind)) return err;
  // The owner row supplies what the live queries need: the invoice's id, the kind and the project
  // id.
  Result<db::GetDocumentOwnerRow> owner = q.GetDocumentOwner(ctx, id);
  if (!owner.ok()) return docbase::wrapNotFound(owner.error());

  letterFacts facts{.Kind = kind};
  std::string title = doctype::For(kind).first.Title;
  std::vector<vatGroupView> groups;
  std::vector<db::ListInvoiceChainRow> prior;
  // Other kinds skip these queries and go on with no VAT groups, no earlier invoices and the plain
  // title. For an invoice, a failure of one of them ends the build.
  if (owner->DocType == "invoice") {
    Result<std::vector<db::InvoiceIssuedTax>> taxes = q.ListInvoiceIssuedTaxes(ctx, owner->OwnerID);
    if (!taxes.ok()) return taxes.error();
    Result<db::GetInvoiceLinksRow> links = q.GetInvoiceLinks(ctx, owner->OwnerID);
    if (!links.ok()) return links.error();
    Result<std::vector<db::ListInvoiceChainRow>> chain = q.ListInvoiceChain(ctx, owner->OwnerID);
    if (!chain.ok()) return chain.error();
    // The chain's last row is left out and the rows before it become the prior invoices, so a
    // chain of three gives two. The test for an empty chain must come first, because end() - 1 is
    // not valid on an empty vector. A standalone invoice gets no prior ones.
    if (!chain->empty() && s.Document.BillingKind != "standalone") prior.assign(chain->begin(), chain->end() - 1);
    // Uses prior.size(), so it has to run before `prior` is moved into the totals below.
    title = InvoiceTitle(kind, s.Document.BillingKind, prior.size());
    facts.Doc.Replaces = {.V = issuedText(links->CorrectsNumber)};
    for (const db::InvoiceIssuedTax& t : *taxes) {
      groups.push_back({.TaxCategory = t.TaxCategory, .VatBp = t.VatBp, .BaseCents = t.BaseCents, .VatCents = t.VatCents});
    }
  }
  if (s.Content.SubjectExtraEnabled) facts.Doc.SubjectExtra = {.V = s.Content.SubjectExtra};
  for (const issuedSnapshotLine& l : s.Lines) {
    producer::Item item{.Position = {.V = l.Position}, .Body = {.V = l.Body}, .IsSubtotal = {.V = l.IsSubtotal}};
    // A missing amount leaves the item without one; a frozen 0 is a real amount of 0 cents.
    if (l.AmountCents) item.Amount = render::Money{.Cents = *l.AmountCents};
    facts.Items.push_back(std::move(item));
  }

  const render::Date issued = dateOf(s.Document.IssueDate);
  // With an issue date, the instant is that day and repeated builds agree. A zero date falls back
  // on the current time, and date and epoch then change with the clock.
  const SysTime instant = issued.IsZero() ? docbase::NowTime() : SysTime(issued.Time());
  // Set this early because both buildTotals and protocolFromView read it.
  facts.Doc.Date = calendarDate(instant);

  // The snapshot names its amounts differently from the invoice row: the items total is
  // LineExtensionCents, the discount AllowanceTotalCents, net TaxExclusiveCents and gross
  // TaxInclusiveCents.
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
      .Prior = std::move(prior),
  };
  // The snapshot holds the predecessor's document id, not its invoice id, so the number comes from
  // the owner row. If the lookup fails, the number stays unset and the build goes on.
  if (docbase::given(s.Document.PredecessorDocumentID)) {
    if (auto p = q.GetDocumentOwner(ctx, *s.Document.PredecessorDocumentID); p.ok()) {
      tf.PredecessorNumber = issuedText(p->Number);
    }
  }
  // No null handling is needed: building the snapshot already turned nulls into 0 or "".
  for (const issuedSnapshotAdjustment& a : s.Adjustments) {
    tf.Adjustments.push_back(adjustmentView{.Kind = a.Kind,
                                            .Label = a.Label,
                                            .Mode = a.Mode,
                                            .RateBp = a.RateBp,
                                            .AmountCents = a.AmountCents,
                                            .BaseRef = a.BaseRef});
  }
  facts.Totals = buildTotals(groups, facts.Doc.Date, tf);

  std::string series_id, category_id;
  if (s.Protocol) {
    // The projection is computed from the frozen view, not from the live protocol, and
    // protocolFromView gets both: the view for the facts, the projection for what to show.
    const protocolvis::Projection seen = project(*s.Protocol);
    facts.Protocol = protocolFromView(seen, *s.Protocol, facts.Doc.Date.String());
    series_id = s.Protocol->SeriesID;
    category_id = s.Protocol->CategoryID;
  }

  // The lookup takes the document id and no revision. A query or decoding error ends the build,
  // whereas a document without "content" blocks is fine.
  Result<std::map<std::string, std::vector<block::Block>>> blocks = loadAnchoredBlocks(ctx, q, id);
  if (!blocks.ok()) return blocks.error();
  if (auto c = blocks->find("content"); c != blocks->end()) facts.Content = block::Content(c->second);

  facts.ServiceStartsOn = dateOf(s.Document.ServiceStartsOn);
  facts.ServiceEndsOn = dateOf(s.Document.ServiceEndsOn);
  facts.ServicePeriod = servicePeriod(facts.ServiceStartsOn, facts.ServiceEndsOn);

  const issuedSnapshotParty& from = s.Sender;
  // Comes from the snapshot, so later changes of the settings do not alter an issued record. The
  // phone and the trimming follow orgFromSettings; a change to one needs the same change in the
  // other, or live and issued letters differ.
  facts.Org = producer::Org{
      .Name = {.V = from.Name},
      .Street = {.V = from.Street},
      .PostalCode = {.V = from.PostalCode},
      .City = {.V = from.City},
      .Country = {.V = from.Country},
      .Phone = producer::Phone(from.Phone, from.Country),
      .Email = {.V = std::string(TrimUnicodeSpace(from.Email))},
      .Web = {.V = std::string(TrimUnicodeSpace(from.Web))},
      .VatID = {.V = from.VatID},
      .IBAN = {.V = from.Iban},
      .BIC = {.V = from.Bic},
      .Logo = {.SHA = from.LogoSha},
  };
  const issuedSnapshotParty& to = s.BillTo;
  // Name and address are the frozen ones; withSalutation adds gender, title and last name of the
  // contact as stored now.
  facts.Recipient = withSalutation(ctx, q,
                                   producer::Recipient{.Name = {.V = to.Name},
                                                       .Attention = {.V = to.Attention},
                                                       .Street = {.V = to.Street},
                                                       .PostalCode = {.V = to.PostalCode},
                                                       .City = {.V = to.City},
                                                       .Country = {.V = to.Country},
                                                       .VatID = {.V = to.VatID}},
                                   dbx::NullString(to.ContactID));

  // The head's fields are set one by one because Replaces, SubjectExtra and Date are already
  // filled in. Assigning a whole Doc here would erase them.
  facts.Doc.Title = {.V = title};
  facts.Doc.Number = {.V = s.Document.Number};
  facts.Doc.Subject = {.V = subjectBelowTitle(title, s.Content.Subject)};
  facts.Doc.ProjectNumber = {.V = s.Document.ProjectNumber};
  facts.Doc.ProjectName = {.V = s.Document.ProjectName};
  facts.DueDate = dateOf(s.Terms.DueDate);

  std::optional<PrintRecord> record = facts.value();
  if (!record) return printableKind(kind);  // unreachable: the kind was checked
  // The project id is the owner's current one, the company id comes from the snapshot's row, and
  // series and category come from the frozen protocol. The last two are empty for other documents.
  return Printable{.Kind = kind,
                   .Record = std::move(*record),
                   .Epoch = std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count(),
                   .ProjectID = dbx::NullString(owner->ProjectID),
                   .CompanyID = row->RecipientCompanyID,
                   .SeriesID = series_id,
                   .CategoryID = category_id};
}

}  // namespace

// Shows the revision to a viewer with full access, so no audience narrows the protocol.
Result<Printable> DocumentService::BuildIssuedPrintable(const Context& ctx, std::string_view id,
                                                        int64_t revision) const {
  return buildIssuedPrintable(ctx, db::New(pool_), std::string(id), revision, [](const protocolView& view) {
    protocolvis::Viewer full;
    full.Full = true;
    return protocolViewProjection(full, "", view);
  });
}

// The caller's ids replace the viewer's rights: the projection is made from them alone and the
// view is ignored. For a snapshot without a protocol they have no effect.
Result<Printable> DocumentService::BuildIssuedPrintableVariant(const Context& ctx, std::string_view id,
                                                               int64_t revision,
                                                               const std::vector<std::string>& item_ids,
                                                               const std::vector<std::string>& entry_ids) const {
  // Capturing the id lists by reference is enough, as the function is called before
  // buildIssuedPrintable returns and is not kept.
  return buildIssuedPrintable(ctx, db::New(pool_), std::string(id), revision, [&](const protocolView&) {
    return protocolvis::ProjectionFromIDs(item_ids, entry_ids);
  });
}

}  // namespace daze::service

// The invoice kind's parts: the print record of a live and an issued invoice with
// earlier invoices and frozen taxes, its facts, and the snapshot it freezes.
#include "domains/invoicing/invoicestore/invoice_kind.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "data/dbx/null.h"
#include "data/dbx/pipeline.h"
#include "domains/documents/docbase/terms.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/doccore/printable.h"
#include "domains/invoicing/invoicestore/invoice.h"

namespace daze::invoicestore {

using invoicemodel::InvoiceRecord;
using docbase::resolvedRecipient;
using doccore::InvoiceTitle;
using doccore::Printable;
using doccore::adjustmentView;
using doccore::baseSnapshot;
using doccore::buildTotals;
using doccore::countryCodeFor;
using doccore::epochOf;
using doccore::issuedKindFacts;
using doccore::issuedSnapshot;
using doccore::issuedSnapshotAdjustment;
using doccore::issuedSnapshotAmounts;
using doccore::issuedSnapshotLine;
using doccore::issuedSnapshotParty;
using doccore::issuedSnapshotTax;
using doccore::issuedSource;
using doccore::letterFacts;
using doccore::loadAnchoredBlocks;
using doccore::nullableText;
using doccore::orgFromSettings;
using doccore::paymentTerms;
using doccore::printDateOf;
using doccore::printableDoc;
using doccore::printableHead;
using doccore::resolveStoredRecipient;
using doccore::servicePeriod;
using doccore::snapshotFacts;
using doccore::subjectBelowTitle;
using doccore::totalsFacts;
using doccore::vatGroupView;
using doccore::withSalutation;

namespace {

// The earlier invoices of a chain as the printed totals list them.
std::vector<doccore::priorInvoice> priorFacts(const std::vector<invoicemodel::sql::ListInvoiceChainRow>& chain) {
  // The rows keep the order the chain query gave them. LivePrintable passes the prior invoices as
  // loaded, while IssuedFacts first drops the last row, so nothing here filters out the invoice
  // being printed.
  std::vector<doccore::priorInvoice> out;
  out.reserve(chain.size());
  for (const invoicemodel::sql::ListInvoiceChainRow& r : chain) {
    out.push_back({.InvoiceID = r.InvoiceID,
                   .Number = r.Number,
                   .IssueDate = r.IssueDate,
                   .BillingKind = r.BillingKind,
                   .NetCents = r.NetCents,
                   .VatCents = r.VatCents,
                   .GrossCents = r.GrossCents});
  }
  return out;
}

// Shared by the invoice's own VAT groups and those of its earlier invoices. One entry is made for
// each group in the given order, with nothing merged or recomputed, and no groups give an empty
// list.
std::vector<issuedSnapshotTax> frozenTaxes(const std::vector<invoicemodel::VatGroup>& groups) {
  std::vector<issuedSnapshotTax> out;
  out.reserve(groups.size());
  for (const invoicemodel::VatGroup& g : groups) {
    out.push_back({.TaxCategory = g.TaxCategory, .VatBp = g.VatBp, .BaseCents = g.BaseCents, .VatCents = g.VatCents});
  }
  return out;
}

}  // namespace

// An invoice's print record: the letter and its invoice parts.
std::optional<doccore::PrintRecord> invoiceKind::LetterRecord(const letterFacts& f) const {
  // Only a mapping: every value must already be in the letter facts. Of the computed totals it
  // takes two parts, the figures and the VAT notes, so a totals value kept elsewhere in f.Totals
  // does not reach the print record.
  return doccore::PrintRecord(builtins::Invoice{
      .Org = f.Org,
      .Recipient = f.Recipient,
      .Doc = f.Doc,
      .ServicePeriod = f.ServicePeriod,
      .ServiceStartsOn = f.ServiceStartsOn,
      .ServiceEndsOn = f.ServiceEndsOn,
      .DueDate = f.DueDate,
      .Content = f.Content,
      .Items = f.Items,
      .Totals = f.Totals.Totals,
      .VatNotes = f.Totals.VatNotes,
  });
}

// Prints the invoice from its current rows: the amounts and VAT groups are the stored ones and are
// not computed again here. The recipient alone may be resolved afresh, and only while the invoice
// is open.
Result<Printable> invoiceKind::LivePrintable(const Context& ctx, const dbx::Handle& shared,
                                            const docbase::sql::GetDocumentOwnerRow& owner, SysTime now) const {
  const sql::Queries q(shared.db());
  Result<InvoiceRecord> rec = loadInvoice(ctx, q, owner.OwnerID);
  if (!rec.ok()) return rec.error();
  // Nothing of another project's invoice the caller may not read is printed.
  DAZE_RETURN_IF_ERROR(hideUnreadableLinks(ctx, shared.db(), std::span(&*rec, 1)));
  // A reference into rec, which therefore has to stay alive and unmoved until the Printable is
  // built.
  const invoicemodel::sql::InvoiceView& inv = rec->Invoice;
  // An invoice without an issue date is printed as of the day of now. The floor cuts the time of
  // day off, so an instant of 15:20 on 4 March gives 4 March. Whether the date was stored or
  // assumed matters again for the epoch at the end.
  const Date day = inv.IssueDate ? *inv.IssueDate : std::chrono::floor<std::chrono::days>(now);
  Result<printableHead> h = printableDoc(ctx, shared, inv.ProjectID, nullableText(inv.Number), rec->Document, day);
  if (!h.ok()) return h.error();
  letterFacts facts{.Kind = "invoice", .Org = orgFromSettings(h->Settings), .Doc = h->Doc};
  // The title depends on how many earlier invoices there are, not just on the type and billing
  // kind. IssuedFacts calls the same function with its own count, so both prints get the same
  // title as long as their counts agree.
  const std::string title = InvoiceTitle(rec->Document.DocType, inv.BillingKind, rec->Prior.size());
  facts.Doc.Title = {.V = title};
  // Worked out from the title as well as the stored subject, so the title has to be settled first.
  facts.Doc.Subject = {.V = subjectBelowTitle(title, nullableText(rec->Document.Subject))};
  facts.Doc.Replaces = {.V = nullableText(rec->Links.CorrectsNumber)};

  for (const invoicemodel::sql::InvoiceLine& l : rec->Lines) {
    builtins::Item item{.Position = {.V = nullableText(l.Position)}, .Body = {.V = nullableText(l.Body)},
                        .IsSubtotal = {.V = l.IsSubtotal}};
    // A line without an amount leaves the item's amount unset, which is different from zero: a
    // stored amount of 0 cents still becomes a Money of 0.
    if (l.AmountCents) item.Amount = render::Money{.Cents = *l.AmountCents};
    facts.Items.push_back(std::move(item));
  }

  // The party as stored; an open invoice follows its company and contact
  // as they are now.
  resolvedRecipient party{
      .CompanyID = inv.RecipientCompanyID,
      .ContactID = inv.RecipientContactID,
      .Name = inv.RecipientName,
      .LegalName = inv.RecipientLegalName,
      .Salutation = inv.RecipientSalutation,
      .Attention = inv.RecipientAttention,
      .Department = inv.RecipientDepartment,
      .PropertyRef = inv.RecipientPropertyRef,
      .Street = inv.RecipientStreet,
      .Line1 = inv.RecipientAddressLine1,
      .Line2 = inv.RecipientAddressLine2,
      .PostalCode = inv.RecipientPostalCode,
      .City = inv.RecipientCity,
      .Country = inv.RecipientCountry,
      .VatID = inv.RecipientVatID,
      .EndpointScheme = inv.RecipientEndpointScheme,
      .EndpointID = inv.RecipientEndpointID,
  };
  // The stored party above is the fallback. If the company or contact cannot be resolved, the
  // error is dropped on purpose of printing and the stored values stay. For any other status the
  // stored party is used without a lookup, so later changes to the company do not alter it.
  if (inv.Status == "open") {
    if (Result<resolvedRecipient> now_party =
            resolveStoredRecipient(ctx, shared, inv.RecipientCompanyID, inv.RecipientContactID);
        now_party.ok()) {
      // Replaces the party as a whole, including its contact, so the salutation below is looked up
      // for the same contact as the printed name.
      party = std::move(*now_party);
    }
  }
  facts.Recipient = withSalutation(ctx, shared,
                                   builtins::Recipient{.Name = {.V = nullableText(party.Name)},
                                                       .Attention = {.V = nullableText(party.Attention)},
                                                       .Street = {.V = nullableText(party.Street)},
                                                       .PostalCode = {.V = nullableText(party.PostalCode)},
                                                       .City = {.V = nullableText(party.City)},
                                                       .Country = {.V = nullableText(party.Country)},
                                                       .VatID = {.V = nullableText(party.VatID)}},
                                   party.ContactID);

  facts.ServiceStartsOn = printDateOf(inv.ServiceStartsOn);
  facts.ServiceEndsOn = printDateOf(inv.ServiceEndsOn);
  facts.ServicePeriod = servicePeriod(facts.ServiceStartsOn, facts.ServiceEndsOn);
  // The stored due date as it is. The default payment term is added in IssueCheck and not here, so
  // an open outgoing invoice without its own due date does not show the one it would get on issue.
  facts.DueDate = printDateOf(inv.DueDate);

  Result<std::map<std::string, std::vector<block::Block>>> blocks =
      loadAnchoredBlocks(ctx, shared, owner.ID);
  if (!blocks.ok()) return blocks.error();
  // Only the blocks anchored at "content" are printed. An invoice without that anchor is no error
  // and keeps the empty default.
  if (auto c = blocks->find("content"); c != blocks->end()) facts.Content = block::Content(c->second);

  std::vector<vatGroupView> groups;
  for (const invoicemodel::sql::InvoiceVatGroup& g : rec->VatGroups) {
    groups.push_back({.TaxCategory = g.TaxCategory, .VatBp = g.VatBp, .BaseCents = g.BaseCents, .VatCents = g.VatCents});
  }
  // The deducted gross is the invoice's stored column, while the list of earlier invoices comes
  // from the loaded chain. The two are passed on side by side and are not checked against each
  // other here.
  totalsFacts tf{
      .ItemsTotalCents = inv.ItemsTotalCents,
      .DiscountBp = inv.DiscountBp,
      .DiscountCents = inv.DiscountCents,
      .NetCents = inv.NetCents,
      .GrossCents = inv.GrossCents,
      .SkontoBp = inv.SkontoBp,
      .SkontoDays = inv.SkontoDays,
      .SkontoCents = inv.SkontoCents,
      .PayableCents = inv.PayableCents,
      .BillingKind = inv.BillingKind,
      .PriorGrossCents = inv.DeductionGrossCents,
      .Prior = priorFacts(rec->Prior),
  };
  // The predecessor's number is optional on the print: if the read fails, the number stays at its
  // default and printing goes on.
  if (docbase::given(inv.PredecessorInvoiceID)) {
    if (Result<invoicemodel::sql::InvoiceView> p = q.GetInvoice(ctx, *inv.PredecessorInvoiceID); p.ok()) {
      tf.PredecessorNumber = nullableText(p->Number);
    }
  }
  for (const invoicemodel::sql::InvoiceAdjustment& a : rec->Adjustments) {
    // A missing rate or amount becomes 0, so the view cannot tell "not set" from a real zero; the
    // mode is carried along unchanged.
    tf.Adjustments.push_back(adjustmentView{.Kind = a.Kind,
                                            .Label = nullableText(a.Label),
                                            .Mode = nullableText(a.Mode),
                                            .RateBp = a.RateBp.value_or(0),
                                            .AmountCents = a.AmountCents.value_or(0),
                                            .BaseRef = nullableText(a.BaseRef)});
  }
  // Needs the finished groups, prior invoices and adjustments, and the document date that
  // printableDoc put into facts.Doc, so it comes after all of them.
  facts.Totals = buildTotals(groups, facts.Doc.Date, tf);

  // With an issue date the epoch comes from the day alone, so printing again at another hour gives
  // the same one. Without it the epoch comes from now and differs between prints.
  return Printable{.Kind = "invoice",
                   .Record = *facts.value(),
                   .Epoch = inv.IssueDate ? epochOf(day) : epochOf(now),
                   .ProjectID = dbx::NullString(inv.ProjectID),
                   .CompanyID = inv.RecipientCompanyID};
}

// The issued VAT groups, the replaced invoice's number, the billing chain
// and the title they give; read only for a document that is an invoice.
Error invoiceKind::IssuedFacts(const Context& ctx, const dbx::Handle& shared, const issuedSource& src,
                               letterFacts* facts, issuedKindFacts* out) const {
  // Any other document type succeeds with facts and out untouched.
  if (src.Owner.DocType != "invoice") return {};
  const sql::Queries q(shared.db());
  const issuedSnapshot& s = src.Snapshot;
  // Two query sets over the same handle: the issued taxes are in this store's own queries, the
  // links and the chain in those of invoicemodel.
  const invoicemodel::sql::Queries links_q(shared.db());
  // On a pipeline the three go together.
  dbx::ReadAhead(ctx, shared.db(), [&] {
    (void)q.ListInvoiceIssuedTaxes(ctx, src.Owner.OwnerID);
    (void)links_q.GetInvoiceLinks(ctx, src.Owner.OwnerID);
    (void)links_q.ListInvoiceChain(ctx, src.Owner.OwnerID);
  });
  // These three reads repeat the ones announced above, with the same arguments and in the same
  // order. Results are dropped there, so errors are only seen here. Change a query or argument in
  // both places, or the read ahead fetches something else than what is used.
  Result<std::vector<sql::InvoiceIssuedTax>> taxes = q.ListInvoiceIssuedTaxes(ctx, src.Owner.OwnerID);
  if (!taxes.ok()) return taxes.error();
  Result<invoicemodel::sql::GetInvoiceLinksRow> links = links_q.GetInvoiceLinks(ctx, src.Owner.OwnerID);
  if (!links.ok()) return links.error();
  Result<std::vector<invoicemodel::sql::ListInvoiceChainRow>> chain = links_q.ListInvoiceChain(ctx, src.Owner.OwnerID);
  if (!chain.ok()) return chain.error();
  // The last chain row is the invoice itself and is dropped, leaving the earlier ones: three rows
  // give two prior invoices. The empty check also guards pop_back, which is undefined on an empty
  // vector. A standalone invoice keeps an empty list.
  if (!chain->empty() && s.Document.BillingKind != "standalone") {
    chain->pop_back();
    out->Prior = priorFacts(*chain);
  }
  // Counts out->Prior, so it must follow the block above; before it the count would be that of an
  // unfilled list.
  out->Title = InvoiceTitle(s.Document.Type, s.Document.BillingKind, out->Prior.size());
  facts->Doc.Replaces = {.V = nullableText(links->CorrectsNumber)};
  for (const sql::InvoiceIssuedTax& t : *taxes) {
    // These rows were written at issue by writeInvoiceIssuedTotals, which inserts none when the
    // totals hold no taxes, so an empty list is a valid result here.
    out->Groups.push_back({.TaxCategory = t.TaxCategory, .VatBp = t.VatBp, .BaseCents = t.BaseCents, .VatCents = t.VatCents});
  }
  return {};
}

invoiceKind::invoiceKind()
    : documentKind(doccore::kindFacts{
          .Type = "invoice",
          .Financial = true,
          .DraftSearchLabel = "Draft invoice",
          .FiguresReaders = doccore::kindFacts::figuresReaders::FinanceOrProjectManager,
          .Searchable = true,
          .MailPurpose = "rechnung",
          .MailRecipients = doccore::kindFacts::mailRecipients::Party,
      }) {}

// One shared instance, built on the first call; C++ makes that initialisation thread-safe. It can
// be shared because the steps are const and keep the state of a run in the invoiceLife passed to
// them.
const invoiceKind& InvoiceKind() {
  static const invoiceKind kind;
  return kind;
}

// Builds a whole snapshot from given input, in two layers: the base from the document and plan,
// then the invoice body that SnapshotBody also uses. A change to the body therefore affects both
// ways of making a snapshot.
Result<issuedSnapshot> buildInvoiceSnapshot(const Context& ctx, const sql::Queries& q,
                                            const std::vector<invoicemodel::VatGroup>& prior,
                                            const std::optional<std::string>& predecessor_document_id,
                                            const invoiceIssueInput& in) {
  const invoicemodel::sql::InvoiceView& inv = in.Record.Invoice;
  const docbase::sql::Document& doc = in.Record.Document;
  issuedSnapshot s;
  doccore::issuePlan plan = invoiceIssuePlan(inv);
  plan.Number = in.Number;
  plan.PredecessorDocumentID = predecessor_document_id;
  snapshotFacts facts = doccore::issueSnapshotFacts(doc, plan);
  // Set on the facts and not on the plan, because the input holds the date as text already while
  // the plan carries a Date.
  facts.IssueDate = in.IssueDate;
  // Runs before the body because it returns the settings from which the body takes the payment
  // terms.
  Result<orgsettings::SettingsMap> settings = baseSnapshot(ctx, dbx::Handle(q.db()), doc, facts, &s);
  if (!settings.ok()) return settings.error();
  DAZE_RETURN_IF_ERROR(invoiceSnapshotBody(in.Record, in.Totals, prior, in.Recipient, in.IssueDate, *settings, &s));
  return s;
}

// Lines and adjustments are appended while the other parts are assigned, so it must run once per
// snapshot; a second run would double them. It can fail after the lines are added, and the caller
// then has to discard the snapshot.
Error invoiceSnapshotBody(const InvoiceRecord& rec, const invoicemodel::DocumentTotals& t,
                          const std::vector<invoicemodel::VatGroup>& prior, const resolvedRecipient& r,
                          const std::string& issue_date, const orgsettings::SettingsMap& settings,
                          issuedSnapshot* out) {
  const invoicemodel::sql::InvoiceView& inv = rec.Invoice;
  issuedSnapshot& s = *out;
  for (const invoicemodel::sql::InvoiceLine& l : rec.Lines) {
    // The subtotal flag wins over the amount: a flagged line of 5000 cents is a "subtotal", an
    // unflagged one of 0 cents an "item", and one with no amount a "text". The tax category is
    // normalised together with the rate and may differ from the stored text.
    s.Lines.push_back(issuedSnapshotLine{
        .ID = l.ID,
        .Type = l.IsSubtotal ? "subtotal" : (l.AmountCents ? "item" : "text"),
        .SortOrder = l.SortOrder,
        .Position = nullableText(l.Position),
        .Body = nullableText(l.Body),
        .AmountCents = l.AmountCents,
        .VatBp = l.VatBp,
        .TaxCategory = invoicemodel::normalizeItemCategory(l.TaxCategory, l.VatBp),
        .Formula = nullableText(l.Formula),
        .IsSubtotal = l.IsSubtotal,
    });
  }

  std::string skonto_date;
  // Without a skonto rate the date stays empty and the issue date is not parsed, so a malformed
  // date is reported only for an invoice that grants skonto.
  if (inv.SkontoBp > 0) {
    // Counted in days, not instants.
    DAZE_ASSIGN_OR_RETURN(const Date issued, docbase::LocalDay(issue_date, "issueDate"));
    skonto_date = FormatDate(docbase::SkontoDeadline(issued, inv.SkontoDays));
  }

  for (const invoicemodel::sql::InvoiceAdjustment& a : rec.Adjustments) {
    s.Adjustments.push_back(issuedSnapshotAdjustment{
        .SortOrder = a.SortOrder,
        .Kind = a.Kind,
        .Label = nullableText(a.Label),
        .Mode = nullableText(a.Mode),
        .RateBp = a.RateBp.value_or(0),
        .AmountCents = a.AmountCents.value_or(0),
        .BaseRef = nullableText(a.BaseRef),
    });
  }

  // Taken from the recipient passed in, not from the invoice's stored columns. During an issue
  // that is the plan's recipient, the same one IssueAmounts writes to the invoice, so the row and
  // the snapshot agree.
  s.BillTo = issuedSnapshotParty{
      .CompanyID = nullableText(r.CompanyID),
      .ContactID = nullableText(r.ContactID),
      .Name = nullableText(r.Name),
      .LegalName = nullableText(r.LegalName),
      .Salutation = nullableText(r.Salutation),
      .Attention = nullableText(r.Attention),
      .Department = nullableText(r.Department),
      .PropertyRef = nullableText(r.PropertyRef),
      .VatID = nullableText(r.VatID),
      .EndpointScheme = nullableText(r.EndpointScheme),
      .EndpointID = nullableText(r.EndpointID),
      .Line1 = nullableText(r.Line1),
      .Line2 = nullableText(r.Line2),
      .Street = nullableText(r.Street),
      .PostalCode = nullableText(r.PostalCode),
      .City = nullableText(r.City),
      .Country = nullableText(r.Country),
      .CountryCode = countryCodeFor(nullableText(r.Country)),
  };

  // Only these two fields are set; anything the content already holds is kept.
  s.Content.BuyerReference = nullableText(inv.BuyerReference);
  s.Content.Notes = nullableText(inv.Notes);

  // Assigns the terms as a whole, so it must precede the invoice's own values below, which it
  // would otherwise wipe out.
  s.Terms = paymentTerms(settings);
  // For an issue this is the date IssueCheck settled on, which IssueAmounts copies into the
  // record. The body must run after that step, or an outgoing invoice on the default term would be
  // frozen without its due date.
  s.Terms.DueDate = dbx::DateString(inv.DueDate);
  s.Terms.DiscountBp = inv.DiscountBp;
  s.Terms.SkontoBp = inv.SkontoBp;
  s.Terms.SkontoDays = inv.SkontoDays;
  s.Terms.SkontoDate = skonto_date;

  // Copied from the computed totals given by the caller. The issue hands the same totals to
  // writeInvoiceIssuedTotals, which keeps the snapshot and the issued totals row equal.
  s.Amounts = issuedSnapshotAmounts{
      .LineExtensionCents = t.LineExtensionCents,
      .AllowanceTotalCents = t.AllowanceTotalCents,
      .TaxExclusiveCents = t.TaxExclusiveCents,
      .VatCents = t.VatCents,
      .TaxInclusiveCents = t.TaxInclusiveCents,
      .SkontoCents = t.SkontoCents,
      .PriorNetCents = t.PriorNetCents,
      .PriorVatCents = t.PriorVatCents,
      .PriorGrossCents = t.PriorGrossCents,
      .PayableCents = t.PayableCents,
  };
  s.Taxes = frozenTaxes(t.Taxes);
  // The earlier invoices' groups are kept beside the invoice's own and are not subtracted from
  // them.
  s.PriorTaxes = frozenTaxes(prior);
  return Error();
}

}  // namespace daze::invoicestore

// Building the e-invoice from the issued snapshot (parties, priced lines, VAT
// groups) and the invoices it refers to, Peppol's category and addressing
// checks, and the two exports.
#include "domains/invoicing/invoicestore/einvoice.h"

#include <algorithm>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/errors/errors.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/invoicing/invoicemodel/sql/queries.h"
#include "domains/invoicing/invoicemodel/totals.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "engines/einvoice/eas.h"
#include "engines/einvoice/ebinterface.h"
#include "engines/einvoice/peppol.h"

namespace daze::invoicestore {

using doccore::decodeIssuedSnapshot;
using doccore::issuedSnapshot;
using doccore::issuedSnapshotDocument;
using doccore::issuedSnapshotLine;
using doccore::issuedSnapshotParty;

namespace {

// An invoice is issued once and never corrected by revision.
constexpr int64_t kInvoiceRevision = 1;

einvoice::Party partyOf(const issuedSnapshotParty& p) {
  return einvoice::Party{.Name = p.Name,
                         .Street = p.Street,
                         .PostalCode = p.PostalCode,
                         .City = p.City,
                         .CountryCode = p.CountryCode,
                         .VatID = p.VatID,
                         .EndpointScheme = p.EndpointScheme,
                         .EndpointID = p.EndpointID};
}

// Outside the scope of VAT (UNCL 5305 "O").
bool outsideScope(std::string_view category) { return category == "O"; }

// The snapshot's priced lines, those an e-invoice lists.
bool pricedLine(const issuedSnapshotLine& l) { return !l.IsSubtotal && l.AmountCents.has_value(); }

std::string lineCategory(const issuedSnapshotLine& l) {
  return invoicemodel::normalizeItemCategory(l.TaxCategory, l.VatBp);
}

// At least one priced line, and every one outside the scope of VAT.
bool outsideScopeOnly(const issuedSnapshot& s) {
  bool any = false;
  for (const issuedSnapshotLine& l : s.Lines) {
    if (!pricedLine(l)) continue;
    if (!outsideScope(lineCategory(l))) return false;
    any = true;
  }
  return any;
}

Error requireEndpoint(std::string_view role, einvoice::Party& p) {
  const std::string scheme(TrimSpace(p.EndpointScheme));
  const std::string address(TrimSpace(p.EndpointID));
  if (scheme.empty() || address.empty()) {
    return errors::Detailf(errors::ErrValidation,
                           "the {} electronic address (scheme and value) is required for a Peppol invoice "
                           "(PEPPOL-EN16931-R010, R020)",
                           role);
  }
  if (!einvoice::KnownEndpointScheme(scheme)) {
    return errors::Detailf(errors::ErrValidation, "{} is not a Peppol electronic address scheme", Quote(scheme));
  }
  p.EndpointScheme = scheme;
  p.EndpointID = address;
  return Error();
}

// The invoice that this one corrects and replaces, and the earlier invoices
// of the billing chain that it deducts, as their issue froze them.
Error addReferences(const Context& ctx, const sql::Queries& q, const std::string& invoice_id, einvoice::Invoice& inv) {
  Result<sql::GetCorrectedInvoiceReferenceRow> corrected = q.GetCorrectedInvoiceReference(ctx, invoice_id);
  if (corrected.ok()) {
    inv.Corrects = {.Number = corrected->Number,
                    .IssueDate = FormatDate(corrected->IssueDate),
                    .BillingKind = corrected->BillingKind};
  } else if (!Is(corrected.error(), ErrNoRows)) {
    return corrected.error();
  }
  if (inv.BillingKind == "standalone") return Error();
  auto chain = invoicemodel::sql::Queries(q.db()).ListInvoiceChain(ctx, invoice_id);
  if (!chain.ok()) return chain.error();
  for (const invoicemodel::sql::ListInvoiceChainRow& r : *chain) {
    if (r.InvoiceID == invoice_id) continue;
    inv.Deducts.push_back({.Number = r.Number, .IssueDate = FormatDate(r.IssueDate), .BillingKind = r.BillingKind});
  }
  return Error();
}

}  // namespace

Result<einvoice::Invoice> einvoiceFromSnapshot(const issuedSnapshot& s,
                                               const std::vector<sql::InvoiceIssuedTax>& taxes) {
  const issuedSnapshotDocument& doc = s.Document;
  if (doc.Type != "invoice") {
    return errors::Detailf(errors::ErrValidation, "only invoices can be exported as e-invoices (got {})",
                           Quote(doc.Type));
  }
  if (doc.IssueDate.empty() || doc.Number.empty()) {
    return errors::Detailf(errors::ErrValidation, "issued invoice has no number or issue date");
  }
  if (!outsideScopeOnly(s) && TrimSpace(s.BillTo.VatID).empty()) {
    return errors::Detailf(errors::ErrValidation, "recipient VAT id is required for e-invoice export");
  }
  const int64_t prior = s.Amounts.PriorGrossCents;
  const int64_t gross = s.Amounts.TaxInclusiveCents;
  std::string kind = doc.BillingKind;
  if (kind.empty() || kind == "standalone") {
    if (prior != 0) {
      return errors::Detailf(errors::ErrValidation, "standalone invoice carries a prior-invoice deduction of {} cents",
                             prior);
    }
    kind = "standalone";
  } else if (kind == "partial" || kind == "final") {
    if (prior < 0 || prior > gross) {
      return errors::Detailf(errors::ErrValidation,
                             "prior invoiced gross {} cents is not within the cumulative gross {} cents", prior, gross);
    }
  } else {
    return errors::Detailf(errors::ErrValidation, "unknown billing kind {}", Quote(kind));
  }

  einvoice::Invoice inv{
      .Number = doc.Number,
      .IssueDate = doc.IssueDate,
      .DueDate = s.Terms.DueDate,
      .Language = doc.Language,
      .BuyerReference = s.Content.BuyerReference,
      .ServiceStartsOn = doc.ServiceStartsOn,
      .ServiceEndsOn = doc.ServiceEndsOn,
      .Seller = partyOf(s.Sender),
      .Buyer = partyOf(s.BillTo),
      .LineExtensionCents = s.Amounts.LineExtensionCents,
      .DiscountBp = s.Terms.DiscountBp,
      .AllowanceTotalCents = s.Amounts.AllowanceTotalCents,
      .TaxExclusiveCents = s.Amounts.TaxExclusiveCents,
      .VatCents = s.Amounts.VatCents,
      .GrossCents = gross,
      .SkontoBp = s.Terms.SkontoBp,
      .SkontoDays = s.Terms.SkontoDays,
      .SkontoDate = s.Terms.SkontoDate,
      .SkontoCents = s.Amounts.SkontoCents,
      .BillingKind = kind,
      .PrepaidCents = prior,
      .IBAN = s.Terms.PaymentIban,
      .BIC = s.Terms.PaymentBic,
  };
  inv.Seller.Phone = s.Sender.Phone;
  inv.Seller.Email = s.Sender.Email;
  inv.Buyer.ContactName = s.BillTo.Attention;

  if (s.Amounts.PayableCents != inv.AmountIfPaidEarly()) {
    return errors::Detailf(errors::ErrValidation,
                           "issued totals do not reduce to gross {} - prepaid {} - skonto {} = payable {}; the "
                           "document carries cascade steps no e-invoice can express",
                           gross, prior, s.Amounts.SkontoCents, s.Amounts.PayableCents);
  }

  for (const issuedSnapshotLine& l : s.Lines) {
    if (!pricedLine(l)) continue;
    inv.Lines.push_back(einvoice::Line{
        .Description = l.Body, .AmountCents = *l.AmountCents, .VatBp = l.VatBp, .TaxCategory = lineCategory(l)});
  }
  for (const sql::InvoiceIssuedTax& t : taxes) {
    inv.VatGroups.push_back(einvoice::VatGroup{
        .TaxCategory = t.TaxCategory, .VatBp = t.VatBp, .BaseCents = t.BaseCents, .VatCents = t.VatCents});
  }
  inv.ReverseCharge = std::any_of(taxes.begin(), taxes.end(),
                                  [](const sql::InvoiceIssuedTax& t) { return t.TaxCategory == "AE"; });
  return inv;
}

Error requirePeppolTaxCategories(const einvoice::Invoice& inv) {
  const auto outside = [](const einvoice::Line& l) { return outsideScope(l.TaxCategory); };
  if (std::any_of(inv.Lines.begin(), inv.Lines.end(), outside) &&
      !std::all_of(inv.Lines.begin(), inv.Lines.end(), outside)) {
    return errors::Detailf(errors::ErrValidation,
                           "a Peppol invoice cannot mix lines outside the scope of VAT (tax category \"O\") with "
                           "lines of other tax categories (BR-O-11, BR-O-12); invoice them on separate invoices");
  }
  for (const einvoice::Line& l : inv.Lines) {
    if (outside(l) && l.VatBp != 0) {
      return errors::Detailf(errors::ErrValidation,
                             "a line outside the scope of VAT (tax category \"O\") carries no VAT; set its VAT rate "
                             "to 0 (BR-O-05, BR-O-09)");
    }
  }
  return Error();
}

Error requirePeppolAddressing(einvoice::Invoice& inv) {
  if (Error err = requireEndpoint("seller", inv.Seller)) return err;
  if (Error err = requireEndpoint("buyer", inv.Buyer)) return err;
  if (TrimSpace(inv.BuyerReference).empty()) {
    return errors::Detailf(errors::ErrValidation,
                           "a buyer reference is required for a Peppol invoice (PEPPOL-EN16931-R003)");
  }
  return Error();
}

Result<einvoice::Invoice> EInvoiceService::load(const Context& ctx, std::string_view invoice_id) const {
  // One snapshot for the invoice, what its issue froze and the invoices it
  // refers to.
  return dbx::InTx(
      ctx, pool_, {.name = "invoice.einvoice", .isolation = dbx::Isolation::kRepeatableRead, .read_only = true},
      [&](const sql::Queries& q) -> Result<einvoice::Invoice> {
        auto inv = q.GetInvoice(ctx, std::string(invoice_id));
        if (!inv.ok()) return docbase::wrapNotFound(inv.error());
        if (inv->Direction != "outgoing") {
          return errors::Detailf(errors::ErrValidation,
                                 "only outgoing documents can be exported as e-invoices (incoming contractor "
                                 "invoices are not our output VAT)");
        }
        if (inv->Status == "open") {
          return errors::Detailf(errors::ErrValidation, "document must be issued before e-invoice export");
        }
        if (!inv->DocumentID) return errors::ErrNotFound;
        auto row = doccore::issuedSnapshotRow(ctx, q.db(), *inv->DocumentID, kInvoiceRevision);
        if (!row.ok()) return docbase::wrapNotFound(row.error());
        Result<issuedSnapshot> snap = decodeIssuedSnapshot(row->SnapshotJson);
        if (!snap.ok()) return snap.error();
        auto taxes = q.ListInvoiceIssuedTaxes(ctx, inv->ID);
        if (!taxes.ok()) return taxes.error();
        Result<einvoice::Invoice> out = einvoiceFromSnapshot(*snap, *taxes);
        if (!out.ok()) return out;
        if (Error err = addReferences(ctx, q, inv->ID, *out)) return err;
        return out;
      });
}

Result<std::string> EInvoiceService::ExportEbInterface(const Context& ctx, std::string_view invoice_id) const {
  Result<einvoice::Invoice> inv = load(ctx, invoice_id);
  if (!inv.ok()) return inv.error();
  return einvoice::MarshalEbInterface(*inv);
}

Result<std::string> EInvoiceService::ExportPeppol(const Context& ctx, std::string_view invoice_id) const {
  Result<einvoice::Invoice> inv = load(ctx, invoice_id);
  if (!inv.ok()) return inv.error();
  if (Error err = requirePeppolTaxCategories(*inv)) return err;
  if (Error err = requirePeppolAddressing(*inv)) return err;
  return einvoice::MarshalPeppol(*inv);
}

}  // namespace daze::invoicestore

// The UBL document of an invoice: preceding invoices, parties with their
// endpoints, payment means and skonto note, tax categories and the VAT
// breakdown, allowances, totals and lines.
#include "engines/einvoice/peppol.h"

#include <algorithm>
#include <vector>

#include "base/core/text.h"
#include "engines/einvoice/format.h"
#include "engines/einvoice/xmlutil.h"

namespace daze::einvoice {

namespace {

constexpr const char* kInvoiceNamespace = "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2";
constexpr const char* kCACNamespace = "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";
constexpr const char* kCBCNamespace = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
constexpr const char* kCustomizationID = "urn:cen.eu:en16931:2017#compliant#urn:fdc:peppol.eu:2017:poacc:billing:3.0";
constexpr const char* kProfileID = "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0";

Element eur(std::string name, int64_t cents) {
  return Element(std::move(name), formatAmountCents(cents)).Attr("currencyID", "EUR");
}

Element eurDue(std::string name, const AmountDue& due) {
  return Element(std::move(name), due.String()).Attr("currencyID", "EUR");
}

Element ublTaxScheme() { return Element("cac:TaxScheme").Add(Element("cbc:ID", "VAT")); }

std::string ublInvoiceTypeCode(const std::string& kind) {
  if (kind == "final") return "877";
  if (kind == "partial") return "875";
  return "380";
}

// The code a tax category has in the UBL: EN 16931 knows no reduced-rate
// code, a reduced rate ("AA") is standard rated at its own percentage.
std::string ublCategoryCode(const std::string& category) { return category == "AA" ? "S" : category; }

// Outside the scope of VAT: no rate, and no VAT identifier of either party.
bool outsideScope(const std::string& category) { return category == "O"; }

bool hasLinesOutsideScope(const Invoice& inv) {
  return std::any_of(inv.Lines.begin(), inv.Lines.end(), [](const Line& l) { return outsideScope(l.TaxCategory); }) ||
         std::any_of(inv.VatGroups.begin(), inv.VatGroups.end(),
                     [](const VatGroup& g) { return outsideScope(g.TaxCategory); });
}

// The party block; its VAT identifier only when `withVatID`. When
// `identifiedByEndpoint` (the seller without its VAT identifier, which then
// needs another identifier) the electronic address is also the party's
// identifier.
Element ublPartyFrom(std::string role, const Party& p, bool withVatID, bool identifiedByEndpoint) {
  Element party("cac:Party");
  if (p.HasEndpoint()) {
    party.Add(Element("cbc:EndpointID", std::string(TrimSpace(p.EndpointID)))
                  .Attr("schemeID", std::string(TrimSpace(p.EndpointScheme))));
    if (identifiedByEndpoint) {
      party.Add(Element("cac:PartyIdentification").Add(Element("cbc:ID", std::string(TrimSpace(p.EndpointID)))));
    }
  }
  if (!p.Name.empty()) party.Add(Element("cac:PartyName").Add(Element("cbc:Name", p.Name)));

  Element address("cac:PostalAddress");
  if (!p.Street.empty()) address.Add(Element("cbc:StreetName", p.Street));
  if (!p.City.empty()) address.Add(Element("cbc:CityName", p.City));
  if (!p.PostalCode.empty()) address.Add(Element("cbc:PostalZone", p.PostalCode));
  address.Add(Element("cac:Country").Add(Element("cbc:IdentificationCode", p.CountryCode)));
  party.Add(std::move(address));

  if (withVatID && !p.VatID.empty()) {
    party.Add(Element("cac:PartyTaxScheme").Add(Element("cbc:CompanyID", p.VatID)).Add(ublTaxScheme()));
  }
  party.Add(Element("cac:PartyLegalEntity").Add(Element("cbc:RegistrationName", p.Name)));

  if (p.HasContact()) {
    Element contact("cac:Contact");
    if (!p.ContactName.empty()) contact.Add(Element("cbc:Name", p.ContactName));
    if (!p.Phone.empty()) contact.Add(Element("cbc:Telephone", p.Phone));
    if (!p.Email.empty()) contact.Add(Element("cbc:ElectronicMail", p.Email));
    party.Add(std::move(contact));
  }
  return Element(std::move(role)).Add(std::move(party));
}

// A preceding invoice (BT-25, BT-26).
Element ublBillingReference(const InvoiceReference& r) {
  return Element("cac:BillingReference")
      .Add(Element("cac:InvoiceDocumentReference")
               .Add(Element("cbc:ID", r.Number))
               .Add(Element("cbc:IssueDate", r.IssueDate)));
}

Element ublPaymentMeans(const Invoice& inv) {
  Element means("cac:PaymentMeans");
  means.Add(Element("cbc:PaymentMeansCode", "30"));
  if (!inv.Number.empty()) means.Add(Element("cbc:PaymentID", inv.Number));
  Element account("cac:PayeeFinancialAccount");
  account.Add(Element("cbc:ID", inv.IBAN));
  if (!inv.BIC.empty()) account.Add(Element("cac:FinancialInstitutionBranch").Add(Element("cbc:ID", inv.BIC)));
  means.Add(std::move(account));
  return means;
}

Element skontoNote(const Invoice& inv) {
  return Element("cac:PaymentTerms")
      .Add(Element("cbc:Note", "Skonto: " + formatPercentBp(inv.SkontoBp) + "% bei Zahlung bis " + inv.SkontoDate));
}

// A tax category: the code, the rate (none outside the scope of VAT), the
// exemption wording where asked and the category has one, and the scheme.
Element ublTaxCategory(std::string name, const std::string& category, int64_t rateBp, bool withReason) {
  Element cat(std::move(name));
  cat.Add(Element("cbc:ID", ublCategoryCode(category)));
  if (!outsideScope(category)) cat.Add(Element("cbc:Percent", formatPercentBp(rateBp)));
  if (std::string_view reason = ExemptionReasonFor(category); withReason && !reason.empty()) {
    cat.Add(Element("cbc:TaxExemptionReason", std::string(reason)));
  }
  cat.Add(ublTaxScheme());
  return cat;
}

// The tax category of an allowance or a line: never an exemption reason.
Element ublTaxCategoryRef(std::string name, const std::string& category, int64_t rateBp) {
  return ublTaxCategory(std::move(name), category, rateBp, false);
}

Element ublClassifiedTaxCategory(const Line& l) {
  return ublTaxCategoryRef("cac:ClassifiedTaxCategory", l.TaxCategory, l.VatBp);
}

// The tax category of a subtotal, with the exemption wording where the
// category has one.
Element ublTaxCategoryFor(const VatGroup& g) { return ublTaxCategory("cac:TaxCategory", g.TaxCategory, g.VatBp, true); }

// The VAT breakdown under the UBL's codes: groups that share a code and a
// rate there ("AA" and "S" at one rate) are one subtotal of their sums.
std::vector<VatGroup> ublVatBreakdown(const Invoice& inv) {
  std::vector<VatGroup> out;
  for (const VatGroup& g : inv.VatGroups) {
    const std::string code = ublCategoryCode(g.TaxCategory);
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const VatGroup& o) { return o.TaxCategory == code && o.VatBp == g.VatBp; });
    if (same == out.end()) {
      out.push_back(VatGroup{.TaxCategory = code, .VatBp = g.VatBp, .BaseCents = g.BaseCents, .VatCents = g.VatCents});
    } else {
      same->BaseCents += g.BaseCents;
      same->VatCents += g.VatCents;
    }
  }
  return out;
}

Element ublAllowance(const VatGroup& g, int64_t allowance) {
  return Element("cac:AllowanceCharge")
      .Add(Element("cbc:ChargeIndicator", "false"))
      .Add(Element("cbc:AllowanceChargeReason", "Nachlass"))
      .Add(eur("cbc:Amount", allowance))
      .Add(ublTaxCategoryRef("cac:TaxCategory", g.TaxCategory, g.VatBp));
}

Element ublTaxTotal(const Invoice& inv) {
  Element total("cac:TaxTotal");
  total.Add(eur("cbc:TaxAmount", inv.VatCents));
  for (const VatGroup& g : ublVatBreakdown(inv)) {
    total.Add(Element("cac:TaxSubtotal")
                  .Add(eur("cbc:TaxableAmount", g.BaseCents))
                  .Add(eur("cbc:TaxAmount", g.VatCents))
                  .Add(ublTaxCategoryFor(g)));
  }
  return total;
}

Element ublMonetaryTotal(const Invoice& inv) {
  Element total("cac:LegalMonetaryTotal");
  total.Add(eur("cbc:LineExtensionAmount", inv.LineExtensionCents));
  total.Add(eur("cbc:TaxExclusiveAmount", inv.TaxExclusiveCents));
  total.Add(eur("cbc:TaxInclusiveAmount", inv.GrossCents));
  if (inv.AllowanceTotalCents != 0) total.Add(eur("cbc:AllowanceTotalAmount", inv.AllowanceTotalCents));
  if (inv.PrepaidCents != 0) total.Add(eur("cbc:PrepaidAmount", inv.PrepaidCents));
  total.Add(eurDue("cbc:PayableAmount", inv.AmountDue()));
  return total;
}

// A line is one unit at its amount. A negative amount is written as -1 unit
// at the positive price: a negative item price is refused by every Peppol
// validator, and quantity times price still gives the line amount.
Element ublInvoiceLine(const Line& l, int64_t number) {
  const bool negative = l.AmountCents < 0;
  std::string price = formatAmountCents(l.AmountCents);
  if (negative) price.erase(0, 1);  // the sign only, so the smallest amount has a price too
  return Element("cac:InvoiceLine")
      .Add(Element("cbc:ID", itoa(number)))
      .Add(Element("cbc:InvoicedQuantity", formatQuantity(negative ? -1 : 1)).Attr("unitCode", "C62"))
      .Add(eur("cbc:LineExtensionAmount", l.AmountCents))
      .Add(Element("cac:Item").Add(Element("cbc:Name", l.Description)).Add(ublClassifiedTaxCategory(l)))
      .Add(Element("cac:Price").Add(Element("cbc:PriceAmount", std::move(price)).Attr("currencyID", "EUR")));
}

}  // namespace

Result<std::string> MarshalPeppol(const Invoice& inv) {
  if (Error err = requireLines(inv)) return err;

  Element root("Invoice");
  root.Attr("xmlns", kInvoiceNamespace).Attr("xmlns:cac", kCACNamespace).Attr("xmlns:cbc", kCBCNamespace);
  root.Add(Element("cbc:UBLVersionID", "2.1"));
  root.Add(Element("cbc:CustomizationID", kCustomizationID));
  root.Add(Element("cbc:ProfileID", kProfileID));
  root.Add(Element("cbc:ID", inv.Number));
  root.Add(Element("cbc:IssueDate", inv.IssueDate));
  if (!inv.DueDate.empty()) root.Add(Element("cbc:DueDate", inv.DueDate));
  root.Add(Element("cbc:InvoiceTypeCode", ublInvoiceTypeCode(inv.BillingKind)));
  if (inv.ReverseCharge) root.Add(Element("cbc:Note", std::string(kReverseChargeNote)));
  root.Add(Element("cbc:DocumentCurrencyCode", "EUR"));
  if (!inv.BuyerReference.empty()) root.Add(Element("cbc:BuyerReference", inv.BuyerReference));
  if (inv.HasServicePeriod()) {
    root.Add(Element("cac:InvoicePeriod")
                 .Add(Element("cbc:StartDate", inv.ServiceStartsOn))
                 .Add(Element("cbc:EndDate", inv.ServiceEndsOn)));
  }
  // The invoice a correction replaces, then the earlier invoices of the
  // chain whose gross is deducted.
  if (!inv.Corrects.Number.empty()) root.Add(ublBillingReference(inv.Corrects));
  for (const InvoiceReference& r : inv.Deducts) root.Add(ublBillingReference(r));
  const bool withVatIDs = !hasLinesOutsideScope(inv);
  root.Add(ublPartyFrom("cac:AccountingSupplierParty", inv.Seller, withVatIDs, !withVatIDs));
  root.Add(ublPartyFrom("cac:AccountingCustomerParty", inv.Buyer, withVatIDs, false));
  if (!inv.IBAN.empty()) root.Add(ublPaymentMeans(inv));
  if (inv.SkontoBp > 0 && !inv.SkontoDate.empty()) root.Add(skontoNote(inv));
  for (const VatGroup& g : inv.VatGroups) {
    if (const int64_t allowance = inv.groupAllowanceCents(g); allowance > 0) root.Add(ublAllowance(g, allowance));
  }
  root.Add(ublTaxTotal(inv));
  root.Add(ublMonetaryTotal(inv));
  int64_t number = 0;
  for (const Line& l : inv.Lines) root.Add(ublInvoiceLine(l, ++number));

  return marshalXMLDoc(root);
}

}  // namespace daze::einvoice

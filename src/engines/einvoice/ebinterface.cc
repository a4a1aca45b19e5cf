// The ebInterface document of an invoice: document type, the earlier invoices
// it refers to, delivery, biller and recipient, lines, tax items, reductions
// of the invoice discount, payment and its conditions.
#include "engines/einvoice/ebinterface.h"

#include "base/core/text.h"
#include "base/money/money.h"
#include "engines/einvoice/format.h"
#include "engines/einvoice/xmlutil.h"

namespace daze::einvoice {

namespace {

constexpr const char* kNamespace = "http://www.ebinterface.at/schema/6p1/";
constexpr const char* kXSINamespace = "http://www.w3.org/2001/XMLSchema-instance";
// The VAT identification number a party without one states (a private
// person, a club): the element is mandatory, and receivers read this value
// as "none".
constexpr const char* kNoVatID = "00000000";

std::string ebDocumentType(const std::string& kind) {
  if (kind == "final") return "FinalSettlement";
  if (kind == "partial") return "InvoiceForPartialDelivery";
  return "Invoice";
}

Element ebDeliveryFor(const Invoice& inv) {
  Element delivery("Delivery");
  if (inv.HasServicePeriod()) {
    delivery.Add(Element("Period").Add(Element("FromDate", inv.ServiceStartsOn)).Add(Element("ToDate", inv.ServiceEndsOn)));
  } else {
    delivery.Add(Element("Date", inv.IssueDate));
  }
  return delivery;
}

// The party block; orderID is written as the recipient's order reference when
// set.
Element ebPartyFrom(std::string name, const Party& p, const std::string& orderID) {
  Element party(std::move(name));
  party.Add(Element("VATIdentificationNumber", TrimSpace(p.VatID).empty() ? std::string(kNoVatID) : p.VatID));
  if (!orderID.empty()) party.Add(Element("OrderReference").Add(Element("OrderID", orderID)));

  Element address("Address");
  address.Add(Element("Name", p.Name));
  if (!p.Street.empty()) address.Add(Element("Street", p.Street));
  address.Add(Element("Town", p.City));
  address.Add(Element("ZIP", p.PostalCode));
  Element country("Country", countryName(p.CountryCode));
  if (!p.CountryCode.empty()) country.Attr("CountryCode", p.CountryCode);
  address.Add(std::move(country));
  party.Add(std::move(address));

  if (p.HasContact()) {
    Element contact("Contact");
    contact.Add(Element("Name", p.ContactName.empty() ? p.Name : p.ContactName));
    if (!p.Phone.empty()) contact.Add(Element("Phone", p.Phone));
    if (!p.Email.empty()) contact.Add(Element("Email", p.Email));
    party.Add(std::move(contact));
  }
  return party;
}

// An earlier invoice: its number, its issue date and its document type.
Element ebDocumentReference(std::string name, const InvoiceReference& r) {
  return Element(std::move(name))
      .Add(Element("InvoiceNumber", r.Number))
      .Add(Element("InvoiceDate", r.IssueDate))
      .Add(Element("DocumentType", ebDocumentType(r.BillingKind)));
}

Element ebRecipientFrom(const Invoice& inv) { return ebPartyFrom("InvoiceRecipient", inv.Buyer, inv.BuyerReference); }

Element ebTaxItemFor(const std::string& category, int64_t rateBp, int64_t taxableCents, int64_t taxCents) {
  Element item("TaxItem");
  item.Add(Element("TaxableAmount", formatAmountCents(taxableCents)));
  item.Add(Element("TaxPercent", formatPercentBp(rateBp)).Attr("TaxCategoryCode", category));
  item.Add(Element("TaxAmount", formatAmountCents(taxCents)));
  if (std::string_view reason = ExemptionReasonFor(category); !reason.empty()) {
    item.Add(Element("Comment", std::string(reason)));
  }
  return item;
}

Element ebLine(const Line& l) {
  Element line("ListLineItem");
  line.Add(Element("Description", l.Description));
  line.Add(Element("Quantity", formatQuantity(1)).Attr("Unit", "STK"));
  line.Add(Element("UnitPrice", formatAmountCents(l.AmountCents)));
  line.Add(ebTaxItemFor(l.TaxCategory, l.VatBp, l.AmountCents, lineVat(l)));
  line.Add(Element("LineItemAmount", formatAmountCents(l.AmountCents)));
  return line;
}

// One reduction per VAT group that took a share of the invoice discount;
// none at all without a stored discount amount.
std::vector<Element> ebReductions(const Invoice& inv) {
  std::vector<Element> out;
  if (inv.AllowanceTotalCents == 0) return out;
  for (const VatGroup& g : inv.VatGroups) {
    const int64_t allowance = inv.groupAllowanceCents(g);
    if (allowance <= 0) continue;
    Element red("Reduction");
    red.Add(Element("BaseAmount", formatAmountCents(g.BaseCents + allowance)));
    red.Add(Element("Amount", formatAmountCents(allowance)));
    red.Add(Element("Comment", "Nachlass " + formatPercentBp(inv.DiscountBp) + "%"));
    red.Add(ebTaxItemFor(g.TaxCategory, g.VatBp, allowance, money::RoundRatio(allowance, g.VatBp, 10000)));
    out.push_back(std::move(red));
  }
  return out;
}

Element ebPayment(const Invoice& inv) {
  Element account("BeneficiaryAccount");
  if (!inv.BIC.empty()) account.Add(Element("BIC", inv.BIC));
  if (!inv.IBAN.empty()) account.Add(Element("IBAN", inv.IBAN));
  Element ubt("UniversalBankTransaction");
  ubt.Add(std::move(account));
  if (!inv.Number.empty()) ubt.Add(Element("PaymentReference", inv.Number));
  return Element("PaymentMethod").Add(std::move(ubt));
}

Element ebPaymentConditions(const Invoice& inv) {
  Element conds("PaymentConditions");
  if (!inv.DueDate.empty()) conds.Add(Element("DueDate", inv.DueDate));
  if (inv.SkontoBp > 0 && !inv.SkontoDate.empty()) {
    conds.Add(Element("Discount")
                  .Add(Element("PaymentDate", inv.SkontoDate))
                  .Add(Element("Percentage", formatPercentBp(inv.SkontoBp))));
  }
  return conds;
}

}  // namespace

Result<std::string> MarshalEbInterface(const Invoice& inv) {
  if (Error err = requireLines(inv)) return err;

  Element root("Invoice");
  root.Attr("xmlns", kNamespace)
      .Attr("xmlns:xsi", kXSINamespace)
      .Attr("GeneratingSystem", "nuv")
      .Attr("DocumentType", ebDocumentType(inv.BillingKind))
      .Attr("InvoiceCurrency", "EUR");
  if (!inv.Language.empty()) root.Attr("Language", inv.Language);

  root.Add(Element("InvoiceNumber", inv.Number));
  root.Add(Element("InvoiceDate", inv.IssueDate));
  // The invoice a correction replaces is the cancelled original; the earlier
  // invoices of the chain whose gross is deducted are related documents.
  if (!inv.Corrects.Number.empty()) root.Add(ebDocumentReference("CancelledOriginalDocument", inv.Corrects));
  for (const InvoiceReference& r : inv.Deducts) root.Add(ebDocumentReference("RelatedDocument", r));
  root.Add(ebDeliveryFor(inv));
  root.Add(ebPartyFrom("Biller", inv.Seller, {}));
  root.Add(ebRecipientFrom(inv));

  Element items("ItemList");
  for (const Line& l : inv.Lines) items.Add(ebLine(l));
  root.Add(Element("Details").Add(std::move(items)));

  if (std::vector<Element> reductions = ebReductions(inv); !reductions.empty()) {
    Element details("ReductionAndSurchargeDetails");
    for (Element& r : reductions) details.Add(std::move(r));
    root.Add(std::move(details));
  }

  Element tax("Tax");
  for (const VatGroup& g : inv.VatGroups) tax.Add(ebTaxItemFor(g.TaxCategory, g.VatBp, g.BaseCents, g.VatCents));
  root.Add(std::move(tax));

  root.Add(Element("TotalGrossAmount", formatAmountCents(inv.GrossCents)));
  if (inv.PrepaidCents != 0) root.Add(Element("PrepaidAmount", formatAmountCents(inv.PrepaidCents)));
  root.Add(Element("PayableAmount", inv.AmountDue().String()));
  if (!inv.IBAN.empty() || !inv.BIC.empty()) root.Add(ebPayment(inv));
  if (!inv.DueDate.empty() || inv.SkontoBp > 0) root.Add(ebPaymentConditions(inv));
  if (inv.ReverseCharge) root.Add(Element("Comment", std::string(kReverseChargeNote)));

  return marshalXMLDoc(root);
}

}  // namespace daze::einvoice

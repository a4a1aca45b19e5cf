// The input record of the e-invoice writers and the amounts they derive.
//
// The export service fills an Invoice from the frozen issued snapshot and
// checks it; the writers (ebinterface.h, peppol.h) only turn it into XML.
// Text is UTF-8, dates are "YYYY-MM-DD" text written unchanged, money is in
// cents and rates in basis points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::einvoice {

struct Party {
  std::string Name;
  std::string Street;
  std::string PostalCode;
  std::string City;
  std::string CountryCode;  // two letters such as "AT"
  std::string VatID;
  std::string EndpointScheme;  // a Peppol electronic-address scheme code
  std::string EndpointID;      // the address under that scheme
  std::string ContactName;
  std::string Phone;
  std::string Email;

  // ContactName, Phone or Email is set.
  bool HasContact() const;
  // Scheme and address are both set (as stored, untrimmed).
  bool HasEndpoint() const;
};

// One priced line: one unit at its amount.
struct Line {
  std::string Description;
  int64_t AmountCents = 0;  // net
  int64_t VatBp = 0;
  std::string TaxCategory;  // UNCL 5305 code as the invoice carries it
};

// One issued VAT group (one per category and rate).
struct VatGroup {
  std::string TaxCategory;
  int64_t VatBp = 0;
  int64_t BaseCents = 0;  // taxable base after the invoice discount
  int64_t VatCents = 0;
};

// An earlier invoice an invoice refers to, as it was issued.
struct InvoiceReference {
  std::string Number;
  std::string IssueDate;    // "YYYY-MM-DD"
  std::string BillingKind;  // "standalone", "partial" or "final"
};

// The payable amount both writers state.
struct AmountDue {
  int64_t Cents = 0;
  // The amount text, as formatAmountCents.
  std::string String() const;
};

struct Invoice {
  std::string Number;  // also the payment reference
  std::string IssueDate;
  std::string DueDate;
  std::string Language;
  std::string BuyerReference;
  std::string ServiceStartsOn;
  std::string ServiceEndsOn;
  Party Seller;
  Party Buyer;
  std::vector<Line> Lines;  // document order
  std::vector<VatGroup> VatGroups;  // stored order
  int64_t LineExtensionCents = 0;  // line sum before the invoice discount
  int64_t DiscountBp = 0;
  int64_t AllowanceTotalCents = 0;  // the invoice discount amount
  int64_t TaxExclusiveCents = 0;
  int64_t VatCents = 0;
  int64_t GrossCents = 0;  // of this invoice's cumulative content
  int64_t SkontoBp = 0;
  int64_t SkontoDays = 0;  // carried, never printed
  std::string SkontoDate;  // last day the skonto may be taken
  int64_t SkontoCents = 0;
  std::string BillingKind;  // "standalone", "partial" or "final"
  int64_t PrepaidCents = 0;  // gross of earlier invoices of the chain deducted here
  std::string IBAN;
  std::string BIC;
  bool ReverseCharge = false;  // a VAT group has the category "AE"
  // The invoice this one corrects and replaces (cancelled when this one was
  // issued); an empty Number when it corrects none.
  InvoiceReference Corrects;
  // The earlier invoices of the billing chain whose gross PrepaidCents
  // deducts, oldest first.
  std::vector<InvoiceReference> Deducts;

  // Both service dates are set.
  bool HasServicePeriod() const;
  // Gross minus prepaid; the skonto is not taken off.
  einvoice::AmountDue AmountDue() const;
  // AmountDue minus the skonto.
  int64_t AmountIfPaidEarly() const;
  // The part of the invoice discount that fell on group g: the sum of the
  // lines of exactly g's category (byte comparison) and rate, minus g's base.
  // Zero or less means none.
  int64_t groupAllowanceCents(const VatGroup& g) const;
};

// The VAT of one line: its amount times its rate, rounded half away from zero.
int64_t lineVat(const Line& l);

// The fixed VAT exemption wording of a tax category; empty when it has none.
std::string_view ExemptionReasonFor(std::string_view category);

// The invoice-level note of a reverse-charge invoice (also the exemption
// wording of "AE").
extern const std::string_view kReverseChargeNote;

// Both writers refuse an invoice without lines (no schema admits one): a
// validation error, nil when there is at least one line.
Error requireLines(const Invoice& inv);

}  // namespace daze::einvoice

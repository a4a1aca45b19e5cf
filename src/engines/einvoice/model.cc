// The derived amounts (due, if paid early, a VAT group's share of the discount,
// a line's VAT), the exemption wording per tax category and the check for priced lines.
#include "engines/einvoice/model.h"

#include "base/errors/errors.h"
#include "base/money/money.h"
#include "engines/einvoice/format.h"

namespace daze::einvoice {

const std::string_view kReverseChargeNote =
    "Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge) gemäß § 19 UStG";

bool Party::HasContact() const { return !ContactName.empty() || !Phone.empty() || !Email.empty(); }

bool Party::HasEndpoint() const { return !EndpointScheme.empty() && !EndpointID.empty(); }

std::string AmountDue::String() const { return formatAmountCents(Cents); }

bool Invoice::HasServicePeriod() const { return !ServiceStartsOn.empty() && !ServiceEndsOn.empty(); }

einvoice::AmountDue Invoice::AmountDue() const { return {.Cents = GrossCents - PrepaidCents}; }

int64_t Invoice::AmountIfPaidEarly() const { return AmountDue().Cents - SkontoCents; }

int64_t Invoice::groupAllowanceCents(const VatGroup& g) const {
  int64_t sum = 0;
  for (const Line& l : Lines) {
    if (l.TaxCategory == g.TaxCategory && l.VatBp == g.VatBp) sum += l.AmountCents;
  }
  return sum - g.BaseCents;
}

int64_t lineVat(const Line& l) { return money::RoundRatio(l.AmountCents, l.VatBp, 10000); }

std::string_view ExemptionReasonFor(std::string_view category) {
  if (category == "E") return "Steuerbefreiter Umsatz gemäß § 6 UStG";
  if (category == "K") return "Innergemeinschaftliche Lieferung gemäß Art. 6 Abs. 1 UStG";
  if (category == "O") return "Nicht steuerbarer Umsatz";
  if (category == "AE") return kReverseChargeNote;
  return {};
}

Error requireLines(const Invoice& inv) {
  if (inv.Lines.empty()) {
    return errors::WithDetail(errors::ErrValidation, "an e-invoice needs at least one priced line");
  }
  return {};
}

}  // namespace daze::einvoice

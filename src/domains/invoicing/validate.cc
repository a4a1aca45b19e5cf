// The validators of invoice and payment bodies.
#include "domains/invoicing/validate.h"

#include <cstdint>
#include <set>

#include <fmt/format.h>

namespace daze::invoicing {

// The frame's check builders.
using frame::check;
using frame::checks;
using frame::custom;
using frame::each;
using frame::field;
using frame::invalid;
using frame::listOrEmpty;
using frame::passed;
using frame::run;
using frame::sub;
using frame::validateOptionalLocalDate;

// Builds the check list in the order in which a caller sees failures: recipient, lines, date
// forms, then the two rules that span several fields. The service period stands behind the date
// forms because it compares its dates as plain text. The lambdas hold references into the input,
// which works since the list is run before this function returns.
problem::Refusal validateInvoiceInputFields(const apigen::InvoiceInput& in) {
  checks list{
      sub(in.Party.Recipient,
          [](const apigen::InvoiceRecipient& r) {
            // The comparison of the two presences is true when exactly one is given, so a
            // recipient with both ids is refused just like one with neither.
            return checks{custom([one = r.CompanyId.has_value() != r.ContactId.has_value()]() -> problem::Refusal {
              if (one) return passed();
              return invalid("party.recipient must reference either companyId or contactId");
            })};
          }),
      each(listOrEmpty(in.Lines),
           [](size_t i, const apigen::InvoiceLine& line) {
             return checks{custom([i, &line]() -> problem::Refusal {
               // A missing rate passes on an AE line, as does an explicit 0. With AE and 1900 on
               // the second line the answer is "lines[1].vatBp must be 0 for reverse-charge (AE)
               // lines".
               if (line.TaxCategory == "AE" && line.VatBp && *line.VatBp != 0) {
                 return invalid(fmt::format("lines[{}].vatBp must be 0 for reverse-charge (AE) lines", i));
               }
               return passed();
             })};
           }),
      field(in.Terms.DueDate, "terms.dueDate", {validateOptionalLocalDate}),
      field(in.Meta.ServiceStartsOn, "meta.serviceStartsOn", {validateOptionalLocalDate}),
      field(in.Meta.ServiceEndsOn, "meta.serviceEndsOn", {validateOptionalLocalDate}),
      custom([&in] { return validateInvoiceServicePeriod(in.Meta); }),
      custom([&in] { return validateInvoiceAdjustments(listOrEmpty(in.Adjustments)); }),
  };
  return run(list, Context::Background());
}

problem::Refusal validateInvoicePaymentInput(const apigen::InvoicePaymentInput& in) {
  // Wrapping paidOn in an optional lets the same date check serve here as for the invoice's dates.
  return run({field(std::optional<std::string>(in.PaidOn), "paidOn", {validateOptionalLocalDate})},
             Context::Background());
}

problem::Refusal validateInvoiceServicePeriod(const apigen::InvoiceMeta& meta) {
  // An empty text counts as not set, so an empty start beside a missing end is accepted as
  // "neither".
  bool start = meta.ServiceStartsOn && !meta.ServiceStartsOn->empty();
  bool end = meta.ServiceEndsOn && !meta.ServiceEndsOn->empty();
  if (start != end) return invalid("meta.serviceStartsOn and meta.serviceEndsOn must both be set or both be empty");
  // This compares texts, which sort like dates as long as both are in YYYY-MM-DD form. A start and
  // end on the same day pass, while 2024-03-15 to 2024-03-01 is refused.
  if (start && *meta.ServiceEndsOn < *meta.ServiceStartsOn) {
    return invalid("meta.serviceEndsOn must not be before meta.serviceStartsOn");
  }
  return passed();
}

problem::Refusal validateInvoiceAdjustments(const std::vector<apigen::InvoiceAdjustment>& adjustments) {
  std::set<int64_t> orders;
  for (size_t i = 0; i < adjustments.size(); ++i) {
    const apigen::InvoiceAdjustment& a = adjustments[i];
    // Stands before the skip below so that subtotal and VAT steps take part in the uniqueness as
    // well. The later duplicate is the one named: orders 10, 20, 10 refuse adjustments[2].
    if (!orders.insert(a.SortOrder).second) return invalid(fmt::format("adjustments[{}].sortOrder must be unique", i));
    if (a.Kind == "subtotal" || a.Kind == "vat") continue;
    if (!a.Mode) return invalid(fmt::format("adjustments[{}].mode is required", i));
    // This asks for the presence of a base, not whether it points at an existing step.
    if (*a.Mode == "percent" && !a.BaseRef) {
      return invalid(fmt::format("adjustments[{}].baseRef is required for percent steps", i));
    }
  }
  return passed();
}

}  // namespace daze::invoicing

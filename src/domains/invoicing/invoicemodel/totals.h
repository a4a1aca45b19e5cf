// Document totals: the item total, the discounts, the VAT groups with their
// bases and VAT, net, gross, skonto and the payable amount of an invoice,
// computed from its priced lines and a cascade of steps. Pure functions.
//
// Money is int64 cents and rates are basis points. Every amount taken from a
// rate goes through money::RoundRatio; VAT is computed once per VAT group
// (tax category and rate), never per line. Every 64-bit sum is checked: a
// figure that leaves the range fails with ErrAmountsOutOfRange instead of
// wrapping into a plausible wrong total.
//
//   auto t = invoicemodel::ComputeDocumentTotals(items, invoice.DiscountBp, invoice.SkontoBp);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::invoicemodel {

// "validation failed: amounts are out of range" (wraps errors::ErrValidation);
// one error value for the life of the process.
const Error& ErrAmountsOutOfRange();

// One priced line fed to the totals.
struct TotalsItem {
  int64_t AmountCents = 0;  // net of VAT; 0 for a line without amount
  int64_t VatBp = 0;
  std::string TaxCategory;  // empty: "S" above rate 0, else "Z"
  bool IsSubtotal = false;  // takes no part in any total
};

// One step of a cascade.
struct Adjustment {
  std::string Kind;  // discount, surcharge, retention, payment, skonto, subtotal, vat; others do nothing
  std::string Label;
  std::string Mode;  // "absolute" takes AmountCents; anything else RateBp of the base
  int64_t RateBp = 0;
  int64_t AmountCents = 0;
  std::string BaseRef;  // "items", "net", "gross"; anything else the running amount
};

// One VAT group: a tax category at a rate.
struct VatGroup {
  std::string TaxCategory;
  int64_t VatBp = 0;
  int64_t BaseCents = 0;
  int64_t VatCents = 0;
  bool operator==(const VatGroup&) const = default;
};

struct DocumentTotals {
  int64_t LineExtensionCents = 0;   // items that are not subtotals
  int64_t AllowanceTotalCents = 0;  // discount steps before the VAT step
  int64_t TaxExclusiveCents = 0;    // net: the groups' bases
  int64_t VatCents = 0;
  int64_t TaxInclusiveCents = 0;  // gross
  int64_t SkontoCents = 0;
  int64_t PayableCents = 0;
  int64_t PriorNetCents = 0;  // what earlier invoices of a billing chain billed
  int64_t PriorVatCents = 0;
  int64_t PriorGrossCents = 0;
  std::vector<VatGroup> Taxes;  // by rate, then tax category
  bool operator==(const DocumentTotals&) const = default;
};

// The tax category of a rate: "S" above 0, else "Z".
std::string VatCategoryForRate(int64_t vat_bp);
// The stored category, or the category of the rate when none is stored.
std::string normalizeItemCategory(std::string_view category, int64_t vat_bp);

// The default cascade: a percent discount of `discount_bp` on the items, the
// VAT, a percent skonto of `skonto_bp` on the gross.
Result<DocumentTotals> ComputeDocumentTotals(std::span<const TotalsItem> items, int64_t discount_bp,
                                             int64_t skonto_bp);

// The steps applied in order to a running amount that starts at the item
// total. Total for every list of steps, so that stored invoices always
// compute; new input is checked with CheckCascade first.
Result<DocumentTotals> EvaluateCascade(std::span<const TotalsItem> items, std::span<const Adjustment> steps);

// A cumulative partial or final invoice: the whole scope to date without
// skonto, the prior fields from the groups earlier invoices billed, and
// skonto and payable taken on the part not billed before.
Result<DocumentTotals> ComputePartialTotals(std::span<const TotalsItem> items, int64_t discount_bp,
                                            int64_t skonto_bp, std::span<const VatGroup> prior);

// Refuses the cascades whose figures would be wrong: not exactly one "vat"
// step; a step other than a discount or subtotal before it; a percent step
// before it with its base on "net" or "gross". Errors wrap
// errors::ErrValidation; indices count from 0.
Error CheckCascade(std::span<const Adjustment> steps);

// The share of the pre-VAT discount `discount` of each group whose item sum
// is `sums[i]` (the groups in their sorted order), out of the item total
// `total`: in proportion, truncated, and the cents left over handed out by
// largest remainder. With total 0 the first group takes it all.
Result<std::vector<int64_t>> apportionDiscount(int64_t discount, std::span<const int64_t> sums, int64_t total);

}  // namespace daze::invoicemodel

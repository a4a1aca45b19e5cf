// The totals' checked arithmetic: VAT categories by rate, a discount apportioned
// over the groups, the cascade evaluated, and the default and partial totals.
#include "domains/invoicing/invoicemodel/totals.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

#include "base/errors/errors.h"
#include "base/money/money.h"

namespace daze::invoicemodel {

// Made on first use: the sentinel it wraps lives in another translation unit.
const Error& ErrAmountsOutOfRange() {
  static const Error err = errors::WithDetail(errors::ErrValidation, "amounts are out of range");
  return err;
}

namespace {

constexpr int64_t kBasisPoints = 10000;

// Checked 64-bit arithmetic: any overflow marks the whole computation.
class Sum {
 public:
  int64_t Add(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) overflow_ = true;
    return r;
  }
  int64_t Sub(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) overflow_ = true;
    return r;
  }
  // RoundRatio with c = 10000; a quotient it had to clamp counts as overflow.
  int64_t Ratio(int64_t a, int64_t bp) {
    const int64_t r = money::RoundRatio(a, bp, kBasisPoints);
    if (r == std::numeric_limits<int64_t>::max() || r == std::numeric_limits<int64_t>::min()) overflow_ = true;
    return r;
  }
  bool overflow() const { return overflow_; }

 private:
  bool overflow_ = false;
};

struct groupKey {
  int64_t VatBp = 0;
  std::string TaxCategory;
  // Rate ascending, then category in byte order.
  bool operator<(const groupKey& o) const {
    if (VatBp != o.VatBp) return VatBp < o.VatBp;
    return TaxCategory < o.TaxCategory;
  }
};

bool isPercent(const Adjustment& a) { return a.Mode != "absolute"; }

}  // namespace

std::string VatCategoryForRate(int64_t vat_bp) { return vat_bp > 0 ? "S" : "Z"; }

std::string normalizeItemCategory(std::string_view category, int64_t vat_bp) {
  return category.empty() ? VatCategoryForRate(vat_bp) : std::string(category);
}

Result<std::vector<int64_t>> apportionDiscount(int64_t discount, std::span<const int64_t> sums, int64_t total) {
  std::vector<int64_t> shares(sums.size(), 0);
  if (discount == 0 || sums.empty()) return shares;
  if (total == 0) {
    shares[0] = discount;
    return shares;
  }
  // D·sum/T exactly: both factors are 64-bit, so the product fits in 128.
  std::vector<__int128> remainders(sums.size());
  __int128 given = 0;
  for (size_t i = 0; i < sums.size(); ++i) {
    const __int128 product = static_cast<__int128>(discount) * sums[i];
    const __int128 q = product / total;
    if (q > std::numeric_limits<int64_t>::max() || q < std::numeric_limits<int64_t>::min()) {
      return ErrAmountsOutOfRange();
    }
    shares[i] = static_cast<int64_t>(q);
    remainders[i] = product % total;
    given += q;
  }
  // The truncated shares miss D by less than one cent per group; hand the
  // rest out by largest remainder, the sorted group order breaking ties.
  const __int128 diff = static_cast<__int128>(discount) - given;
  if (diff == 0) return shares;
  std::vector<size_t> order(sums.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return remainders[a] > remainders[b]; });
  const __int128 n = static_cast<__int128>(order.size());
  const __int128 steps = diff < 0 ? -diff : diff;
  const int64_t step = diff < 0 ? -1 : 1;
  const __int128 rounds = steps / n;
  const __int128 extra = steps % n;
  Sum s;
  for (size_t k = 0; k < order.size(); ++k) {
    const __int128 cents = rounds + (static_cast<__int128>(k) < extra ? 1 : 0);
    shares[order[k]] = s.Add(shares[order[k]], static_cast<int64_t>(cents) * step);
  }
  if (s.overflow()) return ErrAmountsOutOfRange();
  return shares;
}

Result<DocumentTotals> EvaluateCascade(std::span<const TotalsItem> items, std::span<const Adjustment> steps) {
  Sum s;
  DocumentTotals t;

  // Group the items by (category, rate); the map keeps the sorted order.
  std::map<groupKey, int64_t> groups;
  int64_t item_total = 0;
  for (const TotalsItem& it : items) {
    if (it.IsSubtotal) continue;
    groupKey key{it.VatBp, normalizeItemCategory(it.TaxCategory, it.VatBp)};
    int64_t& sum = groups[key];
    sum = s.Add(sum, it.AmountCents);
    item_total = s.Add(item_total, it.AmountCents);
  }
  t.LineExtensionCents = item_total;

  int64_t running = item_total;
  int64_t net = 0;
  int64_t gross = 0;
  int64_t vat_total = 0;
  int64_t pre_vat_discount = 0;
  bool vat_done = false;
  for (const Adjustment& step : steps) {
    int64_t amount = step.AmountCents;
    if (isPercent(step)) {
      int64_t base = running;
      if (step.BaseRef == "items") base = item_total;
      else if (step.BaseRef == "net") base = net;
      else if (step.BaseRef == "gross") base = gross;
      amount = s.Ratio(base, step.RateBp);
    }
    if (step.Kind == "discount") {
      running = s.Sub(running, amount);
      if (!vat_done) {
        t.AllowanceTotalCents = s.Add(t.AllowanceTotalCents, amount);
        pre_vat_discount = s.Add(pre_vat_discount, amount);
      }
    } else if (step.Kind == "surcharge") {
      running = s.Add(running, amount);
    } else if (step.Kind == "retention" || step.Kind == "payment") {
      running = s.Sub(running, amount);
    } else if (step.Kind == "skonto") {
      t.SkontoCents = s.Add(t.SkontoCents, amount);
      running = s.Sub(running, amount);
    } else if (step.Kind == "vat") {
      std::vector<int64_t> sums;
      sums.reserve(groups.size());
      for (const auto& [key, sum] : groups) sums.push_back(sum);
      Result<std::vector<int64_t>> shares = apportionDiscount(pre_vat_discount, sums, item_total);
      if (!shares.ok()) return shares.error();
      size_t i = 0;
      for (const auto& [key, sum] : groups) {
        const int64_t base = s.Sub(sum, (*shares)[i++]);
        if (base == 0) continue;
        const int64_t vat = s.Ratio(base, key.VatBp);
        net = s.Add(net, base);
        vat_total = s.Add(vat_total, vat);
        t.Taxes.push_back(VatGroup{key.TaxCategory, key.VatBp, base, vat});
      }
      gross = s.Add(net, vat_total);
      running = gross;
      vat_done = true;
    }
    // "subtotal" only prints the running amount; unknown kinds do nothing.
  }
  if (s.overflow()) return ErrAmountsOutOfRange();
  t.TaxExclusiveCents = net;
  t.VatCents = vat_total;
  t.TaxInclusiveCents = gross;
  t.PayableCents = running;
  return t;
}

Result<DocumentTotals> ComputeDocumentTotals(std::span<const TotalsItem> items, int64_t discount_bp,
                                             int64_t skonto_bp) {
  const Adjustment steps[] = {
      {.Kind = "discount", .Mode = "percent", .RateBp = discount_bp, .BaseRef = "items"},
      {.Kind = "vat"},
      {.Kind = "skonto", .Mode = "percent", .RateBp = skonto_bp, .BaseRef = "gross"},
  };
  return EvaluateCascade(items, steps);
}

Result<DocumentTotals> ComputePartialTotals(std::span<const TotalsItem> items, int64_t discount_bp,
                                            int64_t skonto_bp, std::span<const VatGroup> prior) {
  Result<DocumentTotals> scope = ComputeDocumentTotals(items, discount_bp, 0);
  if (!scope.ok()) return scope;
  DocumentTotals t = std::move(*scope);
  Sum s;
  for (const VatGroup& g : prior) {
    t.PriorNetCents = s.Add(t.PriorNetCents, g.BaseCents);
    t.PriorVatCents = s.Add(t.PriorVatCents, g.VatCents);
  }
  t.PriorGrossCents = s.Add(t.PriorNetCents, t.PriorVatCents);
  const int64_t billed_now = s.Sub(t.TaxInclusiveCents, t.PriorGrossCents);
  t.SkontoCents = s.Ratio(billed_now, skonto_bp);
  t.PayableCents = s.Sub(billed_now, t.SkontoCents);
  if (s.overflow()) return ErrAmountsOutOfRange();
  return t;
}

Error CheckCascade(std::span<const Adjustment> steps) {
  const auto vat_steps = std::count_if(steps.begin(), steps.end(), [](const Adjustment& a) { return a.Kind == "vat"; });
  if (vat_steps != 1) return errors::WithDetail(errors::ErrValidation, "adjustments need exactly one vat step");
  for (size_t i = 0; i < steps.size() && steps[i].Kind != "vat"; ++i) {
    const Adjustment& a = steps[i];
    if (a.Kind != "discount" && a.Kind != "subtotal") {
      return errors::Detailf(errors::ErrValidation,
                             "adjustments[{}]: only discount and subtotal steps may come before the vat step", i);
    }
    if (a.Kind == "discount" && isPercent(a) && (a.BaseRef == "net" || a.BaseRef == "gross")) {
      return errors::Detailf(errors::ErrValidation,
                             "adjustments[{}]: a step before the vat step cannot take its base from net or gross", i);
    }
  }
  return Error();
}

}  // namespace daze::invoicemodel

// Computing an invoice's totals from input or stored rows: its items and steps, the
// predecessor's issued VAT groups for partial billing, and the totals preview.
#include "domains/invoicing/invoicestore/invoice_totals.h"

#include <algorithm>
#include <utility>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "domains/documents/docbase/writes.h"
#include "domains/invoicing/invoicestore/invoice.h"

namespace daze::invoicestore {

using invoicemodel::InvoiceAdjustmentInput;
using invoicemodel::InvoiceInput;
using invoicemodel::InvoiceRecord;
using docbase::resolvedRecipient;

namespace {

Error invalid(std::string detail) { return errors::WithDetail(errors::ErrValidation, std::move(detail)); }

template <class Line>
std::vector<invoicemodel::TotalsItem> itemsOf(const std::vector<Line>& lines) {
  std::vector<invoicemodel::TotalsItem> items;
  items.reserve(lines.size());
  for (const Line& l : lines) {
    items.push_back(invoicemodel::TotalsItem{
        .AmountCents = l.AmountCents.value_or(0),
        .VatBp = l.VatBp,
        .TaxCategory = invoicemodel::normalizeItemCategory(l.TaxCategory, l.VatBp),
        .IsSubtotal = l.IsSubtotal,
    });
  }
  return items;
}

std::vector<invoicemodel::Adjustment> stepsOf(const std::vector<InvoiceAdjustmentInput>& in) {
  std::vector<invoicemodel::Adjustment> steps;
  steps.reserve(in.size());
  for (const InvoiceAdjustmentInput& a : in) {
    steps.push_back(invoicemodel::Adjustment{
        .Kind = a.Kind,
        .Label = a.Label.value_or(std::string()),
        .Mode = a.Mode,
        .RateBp = a.RateBp,
        .AmountCents = a.AmountCents,
        .BaseRef = a.BaseRef,
    });
  }
  return steps;
}

std::vector<invoicemodel::Adjustment> stepsOf(const std::vector<invoicemodel::sql::InvoiceAdjustment>& rows) {
  std::vector<invoicemodel::Adjustment> steps;
  steps.reserve(rows.size());
  for (const invoicemodel::sql::InvoiceAdjustment& a : rows) {
    steps.push_back(invoicemodel::Adjustment{
        .Kind = a.Kind,
        .Label = a.Label.value_or(std::string()),
        .Mode = a.Mode.value_or(std::string()),
        .RateBp = a.RateBp.value_or(0),
        .AmountCents = a.AmountCents.value_or(0),
        .BaseRef = a.BaseRef.value_or(std::string()),
    });
  }
  return steps;
}

// The rate of the first percent step of the kind; 0 when there is none.
int64_t firstPercentRate(const std::vector<InvoiceAdjustmentInput>& steps, std::string_view kind) {
  for (const InvoiceAdjustmentInput& a : steps) {
    if (a.Kind == kind && a.Mode == "percent") return a.RateBp;
  }
  return 0;
}

// The predecessor's checks in their order (one of another project that the
// caller may not read is missing before anything else is told), then the
// groups it recorded at issue.
Result<std::vector<invoicemodel::VatGroup>> predecessorGroups(const Context& ctx, const sql::Queries& q,
                                                              const std::string& predecessor_id,
                                                              std::string_view project_id,
                                                              const std::optional<std::string>& recipient_company) {
  Result<invoicemodel::sql::InvoiceView> p = q.GetInvoice(ctx, predecessor_id);
  if (!p.ok()) {
    if (Is(p.error(), ErrNoRows)) return missingLink(invoiceLink::Predecessor);
    return p.error();
  }
  DAZE_RETURN_IF_ERROR(hideUnreadableLink(ctx, q, invoiceLink::Predecessor, *p, project_id));
  if (p->Status != "issued" && p->Status != "paid") return invalid("predecessor must be an issued invoice");
  if (p->BillingKind == "final") return invalid("a final invoice cannot have a successor");
  if (!docbase::sameID(p->ProjectID, project_id)) return foreignLink(invoiceLink::Predecessor);
  if (docbase::given(p->RecipientCompanyID) && docbase::given(recipient_company) && *p->RecipientCompanyID != *recipient_company) {
    return invalid("predecessor has a different recipient");
  }
  Result<std::vector<sql::InvoiceIssuedTax>> taxes = q.ListInvoiceIssuedTaxes(ctx, predecessor_id);
  if (!taxes.ok()) return taxes.error();
  std::vector<invoicemodel::VatGroup> prior;
  prior.reserve(taxes->size());
  for (const sql::InvoiceIssuedTax& t : *taxes) {
    prior.push_back(invoicemodel::VatGroup{t.TaxCategory, t.VatBp, t.BaseCents, t.VatCents});
  }
  return prior;
}

}  // namespace

std::string normalizeBillingKind(std::string_view kind) {
  if (kind == "partial" || kind == "final") return std::string(kind);
  return "standalone";
}

Result<invoiceTotals> computeInvoiceTotals(const Context& ctx, const sql::Queries& q, std::string_view billing_kind,
                                           const std::optional<std::string>& predecessor_id, int64_t discount_bp,
                                           std::string_view project_id,
                                           const std::optional<std::string>& recipient_company,
                                           const std::vector<invoicemodel::TotalsItem>& items, int64_t skonto_bp) {
  if (normalizeBillingKind(billing_kind) == "standalone") {
    Result<invoicemodel::DocumentTotals> t = invoicemodel::ComputeDocumentTotals(items, discount_bp, skonto_bp);
    if (!t.ok()) return t.error();
    return invoiceTotals{.Totals = std::move(*t)};
  }

  std::vector<invoicemodel::VatGroup> prior;
  if (docbase::given(predecessor_id)) {
    Result<std::vector<invoicemodel::VatGroup>> groups =
        predecessorGroups(ctx, q, *predecessor_id, project_id, recipient_company);
    if (!groups.ok()) return groups.error();
    prior = std::move(*groups);
  }

  // The scope to date must hold every group billed before, base and VAT.
  Result<invoicemodel::DocumentTotals> scope = invoicemodel::ComputeDocumentTotals(items, discount_bp, 0);
  if (!scope.ok()) return scope.error();
  for (const invoicemodel::VatGroup& g : prior) {
    const bool covered = std::any_of(scope->Taxes.begin(), scope->Taxes.end(), [&](const invoicemodel::VatGroup& s) {
      return s.TaxCategory == g.TaxCategory && s.VatBp == g.VatBp && s.BaseCents >= g.BaseCents &&
             s.VatCents >= g.VatCents;
    });
    if (!covered) return invalid("cumulative scope is below the amount already invoiced");
  }

  Result<invoicemodel::DocumentTotals> t = invoicemodel::ComputePartialTotals(items, discount_bp, skonto_bp, prior);
  if (!t.ok()) return t.error();
  return invoiceTotals{.Totals = std::move(*t), .Prior = std::move(prior)};
}

Result<inputTotals> computeInvoiceTotalsForInput(const Context& ctx, const sql::Queries& q,
                                                 std::string_view billing_kind,
                                                 const std::optional<std::string>& recipient_company,
                                                 const InvoiceInput& in) {
  const std::vector<invoicemodel::TotalsItem> items = itemsOf(in.Lines);
  if (!in.Adjustments.empty()) {
    const std::vector<invoicemodel::Adjustment> steps = stepsOf(in.Adjustments);
    DAZE_RETURN_IF_ERROR(invoicemodel::CheckCascade(steps));
    // The steps take nothing from the predecessor, yet the chain links it.
    if (normalizeBillingKind(billing_kind) != "standalone" && docbase::given(in.PredecessorInvoiceID)) {
      DAZE_RETURN_IF_ERROR(
          checkLinkedInvoice(ctx, q, invoiceLink::Predecessor, *in.PredecessorInvoiceID, in.ProjectID));
    }
    Result<invoicemodel::DocumentTotals> t = invoicemodel::EvaluateCascade(items, steps);
    if (!t.ok()) return t.error();
    return inputTotals{
        .Totals = std::move(*t),
        .DiscountBp = firstPercentRate(in.Adjustments, "discount"),
        .SkontoBp = firstPercentRate(in.Adjustments, "skonto"),
    };
  }
  Result<invoiceTotals> t = computeInvoiceTotals(ctx, q, billing_kind, in.PredecessorInvoiceID, in.DiscountBp,
                                                 in.ProjectID, recipient_company, items, in.SkontoBp);
  if (!t.ok()) return t.error();
  return inputTotals{
      .Totals = std::move(t->Totals),
      .Prior = std::move(t->Prior),
      .DiscountBp = in.DiscountBp,
      .SkontoBp = in.SkontoBp,
  };
}

Result<invoiceTotals> computeStoredInvoiceTotals(const Context& ctx, const sql::Queries& q,
                                                 const std::optional<std::string>& recipient_company,
                                                 const InvoiceRecord& rec) {
  const std::vector<invoicemodel::TotalsItem> items = itemsOf(rec.Lines);
  if (!rec.Adjustments.empty()) {
    Result<invoicemodel::DocumentTotals> t = invoicemodel::EvaluateCascade(items, stepsOf(rec.Adjustments));
    if (!t.ok()) return t.error();
    return invoiceTotals{.Totals = std::move(*t)};
  }
  const invoicemodel::sql::InvoiceView& v = rec.Invoice;
  return computeInvoiceTotals(ctx, q, v.BillingKind, v.PredecessorInvoiceID, v.DiscountBp, v.ProjectID,
                              recipient_company, items, v.SkontoBp);
}

Result<TotalsPreview> InvoiceService::PreviewTotals(const Context& ctx, const InvoiceInput& in) const {
  InvoiceInput input = in;
  input.Lines = filledLines(in.Lines);
  const sql::Queries q = sql::New(pool_);
  Result<resolvedRecipient> recipient = resolveInputRecipient(ctx, q, input);
  if (!recipient.ok()) return recipient.error();
  const std::string kind = normalizeBillingKind(input.BillingKind);
  Result<inputTotals> t = computeInvoiceTotalsForInput(ctx, q, kind, recipient->CompanyID, input);
  if (!t.ok()) return t.error();
  Result<std::vector<invoicemodel::sql::ListInvoiceChainRow>> chain =
      priorInvoices(ctx, q, kind, input.PredecessorInvoiceID);
  if (!chain.ok()) return chain.error();
  invoicemodel::DocumentTotals& d = t->Totals;
  return TotalsPreview{
      .LineExtensionCents = d.LineExtensionCents,
      .AllowanceTotalCents = d.AllowanceTotalCents,
      .TaxExclusiveCents = d.TaxExclusiveCents,
      .VatCents = d.VatCents,
      .TaxInclusiveCents = d.TaxInclusiveCents,
      .SkontoCents = d.SkontoCents,
      .PayableCents = d.PayableCents,
      .PriorNetCents = d.PriorNetCents,
      .PriorVatCents = d.PriorVatCents,
      .PriorGrossCents = d.PriorGrossCents,
      .Taxes = std::move(d.Taxes),
      .PriorTaxes = std::move(t->Prior),
      .PriorInvoices = std::move(*chain),
  };
}

}  // namespace daze::invoicestore

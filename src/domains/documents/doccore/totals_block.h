// The totals block of a printed invoice: the ladder of amounts (items,
// discount, net, VAT, gross, deductions of earlier partial invoices, skonto;
// or the numbered steps of an adjustment cascade) with the tax notes below
// it, the printed invoice title and the subject shown under that title.
// The amounts come as the invoice service stored them; this only arranges
// them, labels them in German and derives the few differences it shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "data/dbx/handle.h"
#include "print/builtins/print_records.h"

namespace daze::doccore {

// One stored VAT group of the invoice.
struct vatGroupView {
  std::string TaxCategory;  // "S", "Z", "E", "O", "AE", ...
  int64_t VatBp = 0;
  int64_t BaseCents = 0;
  int64_t VatCents = 0;
};

// One stored step of the invoice's cascade; absent values empty or 0.
struct adjustmentView {
  std::string Kind;
  std::string Label;
  std::string Mode;
  int64_t RateBp = 0;
  int64_t AmountCents = 0;
  std::string BaseRef;
};

// An earlier invoice of the billing chain with what it added over its
// predecessor.
struct priorInvoice {
  std::string InvoiceID;
  std::string Number;
  Date IssueDate{};
  std::string BillingKind;
  int64_t NetCents = 0;
  int64_t VatCents = 0;
  int64_t GrossCents = 0;
  bool operator==(const priorInvoice&) const = default;
};

// What the ladder is built from, as stored on the invoice (or its snapshot).
struct totalsFacts {
  int64_t ItemsTotalCents = 0;
  int64_t DiscountBp = 0;
  int64_t DiscountCents = 0;
  int64_t NetCents = 0;
  int64_t GrossCents = 0;
  int64_t SkontoBp = 0;
  int64_t SkontoDays = 0;
  int64_t SkontoCents = 0;
  int64_t PayableCents = 0;  // payable within the skonto period
  std::string BillingKind;   // "standalone", "partial", "final"
  int64_t PriorGrossCents = 0;
  std::string PredecessorNumber;
  std::vector<priorInvoice> Prior;  // earlier invoices of the chain, oldest first
  std::vector<adjustmentView> Adjustments;
};

struct totalsBlock {
  builtins::Totals Totals;
  std::vector<render::Text> VatNotes;  // each note once, in order of first appearance
};

// The print value of a calendar day.
render::Date printDate(Date d);

// The ladder and the tax notes; an invoice with adjustments gets the
// cascade ladder. `date` is the printed document date the skonto deadline
// is counted from.
totalsBlock buildTotals(const std::vector<vatGroupView>& groups, render::Date date, const totalsFacts& f);
// The numbered steps of the adjustment cascade.
totalsBlock cascadeTotals(const std::vector<vatGroupView>& groups, const totalsFacts& f);
// Appends the deduction of every earlier partial invoice to `lines`, and a
// balancing line when their gross amounts do not add up to the stored prior
// gross, so that the lines always total minus PriorGrossCents.
void priorLines(std::vector<builtins::TotalLine>* lines, const totalsFacts& f);

// "Schlussrechnung" for a final invoice, "<n>. Teilrechnung" for a partial
// one (n: earlier chain invoices plus 1), else the print title of the
// document type (empty for an unknown type).
std::string InvoiceTitle(std::string_view doc_type, std::string_view billing_kind, size_t prior_count);

// The subject with a leading repetition of the title (any letter case,
// followed by blanks, tabs, ":", "–", "-", "·" or ",") removed; any other
// subject unchanged.
std::string subjectBelowTitle(std::string_view title, std::string_view subject);

}  // namespace daze::doccore

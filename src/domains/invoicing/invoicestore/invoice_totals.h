// An invoice's totals, always derived from its lines: the explicit cascade
// of its steps, or the default cascade with the rules of cumulative partial
// invoicing (a "partial" or "final" invoice restates the whole scope to date
// and deducts the VAT groups its predecessor recorded at issue).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/invoicing/invoicemodel/invoice_records.h"
#include "domains/invoicing/invoicemodel/totals.h"
#include "domains/invoicing/invoicestore/sql/queries.h"

namespace daze::invoicestore {

// The totals of unsaved input, the groups it deducts and the earlier
// invoices of its chain.
struct TotalsPreview {
  int64_t LineExtensionCents = 0;
  int64_t AllowanceTotalCents = 0;
  int64_t TaxExclusiveCents = 0;
  int64_t VatCents = 0;
  int64_t TaxInclusiveCents = 0;
  int64_t SkontoCents = 0;
  int64_t PayableCents = 0;
  int64_t PriorNetCents = 0;
  int64_t PriorVatCents = 0;
  int64_t PriorGrossCents = 0;
  std::vector<invoicemodel::VatGroup> Taxes;
  std::vector<invoicemodel::VatGroup> PriorTaxes;
  std::vector<invoicemodel::sql::ListInvoiceChainRow> PriorInvoices;  // oldest first
};

// "partial" and "final" as they are; anything else "standalone".
std::string normalizeBillingKind(std::string_view kind);

// The totals, the deducted prior groups, and the discount and skonto rates
// to store with the invoice.
struct inputTotals {
  invoicemodel::DocumentTotals Totals;
  std::vector<invoicemodel::VatGroup> Prior;
  int64_t DiscountBp = 0;
  int64_t SkontoBp = 0;
};

// The totals of new input. Explicit steps must pass CheckCascade and are
// evaluated alone (billing kind, predecessor and terms play no part in the
// amounts; the rates to store are those of the first percent discount and
// skonto step), yet the predecessor a partial or final invoice names must
// pass checkLinkedInvoice; otherwise the default cascade with the chain
// rules of computeInvoiceTotals.
Result<inputTotals> computeInvoiceTotalsForInput(const Context& ctx, const sql::Queries& q,
                                                 std::string_view billing_kind,
                                                 const std::optional<std::string>& recipient_company,
                                                 const invoicemodel::InvoiceInput& in);

// The totals of a stored invoice, the same way but without the cascade check.
struct invoiceTotals {
  invoicemodel::DocumentTotals Totals;
  std::vector<invoicemodel::VatGroup> Prior;
};
Result<invoiceTotals> computeStoredInvoiceTotals(const Context& ctx, const sql::Queries& q,
                                                 const std::optional<std::string>& recipient_company,
                                                 const invoicemodel::InvoiceRecord& rec);

// The default cascade: "standalone" gives ComputeDocumentTotals; a partial
// or final invoice has its predecessor checked (it exists and is not hidden
// by hideUnreadableLink, is issued or paid, is not final, has the same
// project and, where both have one, the same company), its recorded groups
// read and covered by the scope, and gets ComputePartialTotals. Rule
// failures wrap errors::ErrValidation.
Result<invoiceTotals> computeInvoiceTotals(const Context& ctx, const sql::Queries& q, std::string_view billing_kind,
                                           const std::optional<std::string>& predecessor_id, int64_t discount_bp,
                                           std::string_view project_id,
                                           const std::optional<std::string>& recipient_company,
                                           const std::vector<invoicemodel::TotalsItem>& items, int64_t skonto_bp);

// --- The invoices an invoice names (invoice_links.cc) ---------------------------

// What an invoice names another one as: the predecessor in its billing
// chain, or the invoice it corrects.
enum class invoiceLink { Predecessor, Corrected };

// An invoice names only invoices of its own project. The refusals, each
// wrapping errors::ErrValidation: the named invoice is missing
// ("predecessor invoice not found", "the corrected invoice does not exist"),
// or it belongs to another project ("predecessor belongs to a different
// project", "billing.correctsInvoiceId names an invoice of a different
// project").
Error missingLink(invoiceLink link);
Error foreignLink(invoiceLink link);

// The named invoice `linked`, as read, is of another project than
// `project_id` whose figures the caller of the context may not read
// (projectaccess::readsProjectFigures; work without a principal reads
// every project): missingLink, as if it did not exist. Otherwise nothing,
// also for another project the caller reads.
Error hideUnreadableLink(const Context& ctx, const sql::Queries& q, invoiceLink link,
                         const invoicemodel::sql::InvoiceView& linked, std::string_view project_id);
// hideUnreadableLink, then foreignLink for any other project.
Error checkLinkedProject(const Context& ctx, const sql::Queries& q, invoiceLink link,
                         const invoicemodel::sql::InvoiceView& linked, std::string_view project_id);
// Reads the invoice `id` and checks it with checkLinkedProject; a missing
// or deleted one is missingLink.
Error checkLinkedInvoice(const Context& ctx, const sql::Queries& q, invoiceLink link, const std::string& id,
                         std::string_view project_id);
// The stored invoice's links as checkLinkedInvoice checks them: its
// predecessor (when it is partial or final), whose chain
// checkPredecessorChain checks first, and the invoice it corrects.
Error checkStoredLinks(const Context& ctx, const sql::Queries& q, const invoicemodel::InvoiceRecord& rec);

// Takes the share locks of the invoices the input names, its predecessor
// and the invoice it corrects (LockNamedInvoices), before they are read:
// the writer's own lock first, then these (docs/queries.md, "Locks"). While
// they are held no named invoice changes its project (checkProjectMove).
Error lockNamedInvoices(const Context& ctx, const sql::Queries& q, const invoicemodel::InvoiceInput& in);

// An invoice that another live invoice names, as its predecessor or as the
// invoice it corrects, keeps its project: a write that gives the invoice
// `stored` (read under its lock) the project `project_id` takes the lock of
// a move (LockInvoiceForMove), which waits for the writers holding the
// invoice in lockNamedInvoices, and is refused while an invoice names it
// ("meta.projectId cannot change while another invoice names this invoice
// as its predecessor or as the invoice it corrects", wrapping
// errors::ErrValidation). The same project passes at once.
Error checkProjectMove(const Context& ctx, const sql::Queries& q, const invoicemodel::sql::InvoiceView& stored,
                       std::string_view project_id);

// An invoice names only a live contractor of its own project: a contractor
// of another one, a deleted one, or none that exists, is refused
// ("meta.contractorId must name a contractor of the invoice's project",
// wrapping errors::ErrValidation). The contractor is read under its share
// lock (LockContractorProject, after the invoice locks): it is neither
// deleted nor moved to another project until the write ends.
Error checkContractor(const Context& ctx, const sql::Queries& q, const invoicemodel::InvoiceInput& in);

// An invoice names only a live sub-project of its own project, as it names
// a contractor ("meta.subProjectId must name a sub-project of the invoice's
// project", wrapping errors::ErrValidation). The sub-project is read under
// its share lock (projectstore::LockSubProjectProject, after the invoice
// locks): it is neither deleted nor moved until the write ends.
Error checkSubProject(const Context& ctx, const sql::Queries& q, const invoicemodel::InvoiceInput& in);

// --- Billing chains without loops (invoice_links.cc) ---------------------------

// The most invoices a billing chain is walked over.
inline constexpr int32_t kChainBound = 1000;

// The billing chain from an invoice back by the live links
// (ListInvoiceChainLinks): the invoice first, then the predecessor of each,
// at most kChainBound invoices, each once. `Round` when the walk came to an
// invoice it passed before, `Cut` when the bound ended it with a
// predecessor still to follow; otherwise it came to an invoice without
// predecessor (or to none at all).
struct chainWalk {
  std::vector<std::string> IDs;
  bool Round = false;
  bool Cut = false;
  bool holds(std::string_view id) const;
};
Result<chainWalk> walkChain(const Context& ctx, const sql::Queries& q, const std::string& start);

// The chain behind the predecessor `predecessor` of the invoice `self` of
// the project `project_id` (walkChain from the predecessor): an invoice is
// never its own predecessor nor that of an invoice whose chain leads back
// to it ("billing.predecessorInvoiceId cannot name the invoice itself or an
// invoice whose billing chain leads back to it"), and its chain ends within
// the bound ("billing.predecessorInvoiceId names an invoice whose billing
// chain does not end within 1000 invoices"); both wrap
// errors::ErrValidation. Whatever totals the invoice, its steps or the
// default cascade. A predecessor that is missing gives an empty chain (the
// predecessor's checks tell it), one hidden by hideUnreadableLink is
// missingLink. Sound against other writers under lockInvoiceChains.
Result<chainWalk> checkPredecessorChain(const Context& ctx, const sql::Queries& q, std::string_view self,
                                        const std::string& predecessor, std::string_view project_id);

// Takes the lock of the billing chains of the project (LockInvoiceChains):
// every write that links an invoice to a predecessor, after its invoice
// locks and before it walks the chain.
Error lockInvoiceChains(const Context& ctx, const sql::Queries& q, const std::string& project_id);

// After the invoice `corrected` of the project was cancelled in favour of
// `correction` and its open successors follow the correction: under the
// chain lock, the correction's chain leads neither back to it nor to the
// corrected invoice ("a correction cannot build on the invoice it
// corrects", wrapping errors::ErrValidation), so no successor that came to
// follow it is also one of its predecessors.
Error checkCorrectionChain(const Context& ctx, const sql::Queries& q, const std::string& project_id,
                           const std::string& correction, const std::string& corrected);

// The records as the caller of the context may see them: of an invoice of
// another project whose figures the caller may not read
// (projectaccess::readsProjectFigures) a record tells nothing, neither as
// its predecessor (id and number), nor in its chain (the row), nor as the
// invoice it corrects or that corrects it (id and number). Such links were
// stored before an invoice named only invoices of its own project. Work
// without a principal and a caller with "finance:read" see the records
// whole, at no cost.
Error hideUnreadableLinks(const Context& ctx, dbx::DBTX& db, std::span<invoicemodel::InvoiceRecord> recs);

}  // namespace daze::invoicestore

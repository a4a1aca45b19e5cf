// The invoice kind of document: its issued snapshot (the common members
// with the bill-to party, lines, terms, amounts, VAT groups and cascade
// steps; no extension of its own), its print records, live and issued, and
// its steps of the issue and the cancellation the document core runs
// (invoice_issue.cc): one class, invoiceKind, whose one object InvoiceKind()
// the invoice store hands to the core where it issues or cancels and the
// process registers with the other kinds (doccore::RegisterKinds).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/handle.h"
#include "domains/documents/docbase/recipient.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/doccore/lifecycle.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/invoicing/invoicemodel/invoice_records.h"
#include "domains/invoicing/invoicemodel/totals.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/sql/queries.h"

namespace daze::invoicestore {

// The invoice kind: its facts and print records (invoice_kind.cc), and its
// steps of the issue and the cancellation, over the invoice's state in them
// (invoiceLife, invoice.h; invoice_issue.cc).
class invoiceKind final : public doccore::documentKind,
                          public doccore::issuingKind<invoiceLife>,
                          public doccore::cancellingKind<invoiceLife> {
 public:
  invoiceKind();

  // --- The document kind ---------------------------------------------------
  Result<doccore::Printable> LivePrintable(const Context& ctx, const dbx::Handle& q,
                                           const docbase::sql::GetDocumentOwnerRow& owner,
                                           SysTime now) const override;
  Error IssuedFacts(const Context& ctx, const dbx::Handle& q, const doccore::issuedSource& src,
                    doccore::letterFacts* facts, doccore::issuedKindFacts* out) const override;
  std::optional<doccore::PrintRecord> LetterRecord(const doccore::letterFacts& facts) const override;

  // --- Its life --------------------------------------------------------------
  std::string_view LifeType() const override { return "invoice"; }
  Result<std::shared_ptr<invoiceLife>> IssueLoad(const Context& ctx, const dbx::Handle& q,
                                                 const std::string& id) const override;
  Result<doccore::issuePlan> IssueCheck(const Context& ctx, const dbx::Handle& q, invoiceLife& s,
                                        SysTime now) const override;
  Error IssueAmounts(const Context& ctx, const dbx::Handle& q, invoiceLife& s, doccore::issuePlan* plan,
                     SysTime now) const override;
  Error SnapshotBody(const Context& ctx, const dbx::Handle& q, const invoiceLife& s, const doccore::issuePlan& plan,
                     const orgsettings::SettingsMap& settings, doccore::issuedSnapshot* out) const override;
  Error IssuedTotals(const Context& ctx, const dbx::Handle& q, const invoiceLife& s, const doccore::issuePlan& plan,
                     SysTime now) const override;
  Error MarkIssued(const Context& ctx, const dbx::Handle& q, invoiceLife& s, const doccore::issuePlan& plan,
                   std::string_view actor, SysTime now) const override;
  Error AfterIssue(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, invoiceLife& s,
                   SysTime now) const override;
  Result<std::shared_ptr<invoiceLife>> CancelLoad(const Context& ctx, const dbx::Handle& q,
                                                  const std::string& id) const override;
  Error CancelCheck(const Context& ctx, const dbx::Handle& q, invoiceLife& s) const override;
  Error MarkCancelled(const Context& ctx, const dbx::Handle& q, invoiceLife& s, SysTime now) const override;
  Error AfterCancel(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, invoiceLife& s,
                    SysTime now) const override;
  Error Reindex(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, invoiceLife& s) const override;
};

// The invoice kind, one object for the process.
const invoiceKind& InvoiceKind();

// What an invoice is issued with. The record carries the due date after
// the issue default.
struct invoiceIssueInput {
  invoicemodel::InvoiceRecord Record;
  invoicemodel::DocumentTotals Totals;
  docbase::resolvedRecipient Recipient;
  std::string Number;
  std::string IssueDate;  // "YYYY-MM-DD"
};

// The snapshot of an invoice being issued. `prior` are the VAT groups
// already billed in its chain, `predecessor_document_id` the document of
// its predecessor invoice.
Result<doccore::issuedSnapshot> buildInvoiceSnapshot(const Context& ctx, const sql::Queries& q,
                                            const std::vector<invoicemodel::VatGroup>& prior,
                                            const std::optional<std::string>& predecessor_document_id,
                                            const invoiceIssueInput& in);

// The plan of the invoice's issue as its row stands: project, billing kind,
// service period, stamps and the recipient references it freezes; no date
// or number yet.
doccore::issuePlan invoiceIssuePlan(const invoicemodel::sql::InvoiceView& inv);

// The members an invoice adds to a snapshot whose common members are built
// (`settings` are those they were built with): lines, adjustments, bill-to
// party, content, terms, amounts, VAT groups and the groups already billed
// in its chain (`prior`). `issue_date` is "YYYY-MM-DD".
Error invoiceSnapshotBody(const invoicemodel::InvoiceRecord& rec, const invoicemodel::DocumentTotals& totals,
                          const std::vector<invoicemodel::VatGroup>& prior, const docbase::resolvedRecipient& recipient,
                          const std::string& issue_date, const orgsettings::SettingsMap& settings,
                          doccore::issuedSnapshot* out);

}  // namespace daze::invoicestore

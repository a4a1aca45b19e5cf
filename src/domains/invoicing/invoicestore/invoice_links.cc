// The invoices an invoice names: its predecessor in a billing chain and the
// invoice it corrects belong to its own project. One of another project is
// refused; to a caller who may not read that project's figures it is as if
// it did not exist, so that neither its existence nor its number shows. An
// invoice that is named keeps its project, the writes that name one hold it
// in its project until they commit, and links of another project stored
// before the rule are not shown to whom may not read that project. The
// contractor and the sub-project an invoice names are live ones of its own
// project. A billing chain never comes round: no invoice is its own
// predecessor or that of an invoice whose chain leads back to it.
#include "domains/invoicing/invoicestore/invoice_totals.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "domains/documents/docbase/writes.h"
#include "domains/projects/projectaccess/financials.h"
#include "domains/projects/projectstore/projectstore.h"

namespace daze::invoicestore {

namespace {

// Whether the caller of the context may read the project's figures
// (projectaccess::readsProjectFigures over the request's principal). The
// server's own work, which has no principal, reads every project; a project
// that is gone is read by no one.
Result<bool> callerReadsProject(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  if (!projectaccess::figuresReaderOf(ctx)) return true;
  Result<bool> reads = projectaccess::canViewProjectFinancials(ctx, db, project_id);
  if (!reads.ok() && Is(reads.error(), ErrNoRows)) return false;
  return reads;
}

}  // namespace

Error missingLink(invoiceLink link) {
  return errors::WithDetail(errors::ErrValidation, link == invoiceLink::Predecessor
                                                       ? "predecessor invoice not found"
                                                       : "the corrected invoice does not exist");
}

Error foreignLink(invoiceLink link) {
  return errors::WithDetail(errors::ErrValidation,
                            link == invoiceLink::Predecessor
                                ? "predecessor belongs to a different project"
                                : "billing.correctsInvoiceId names an invoice of a different project");
}

Error hideUnreadableLink(const Context& ctx, const sql::Queries& q, invoiceLink link,
                         const invoicemodel::sql::InvoiceView& linked, std::string_view project_id) {
  if (docbase::sameID(linked.ProjectID, project_id)) return Error();
  Result<bool> reads = callerReadsProject(ctx, q.db(), linked.ProjectID);
  if (!reads.ok()) return reads.error();
  return *reads ? Error() : missingLink(link);
}

Error checkLinkedProject(const Context& ctx, const sql::Queries& q, invoiceLink link,
                         const invoicemodel::sql::InvoiceView& linked, std::string_view project_id) {
  DAZE_RETURN_IF_ERROR(hideUnreadableLink(ctx, q, link, linked, project_id));
  return docbase::sameID(linked.ProjectID, project_id) ? Error() : foreignLink(link);
}

Error checkLinkedInvoice(const Context& ctx, const sql::Queries& q, invoiceLink link, const std::string& id,
                         std::string_view project_id) {
  Result<invoicemodel::sql::InvoiceView> linked = q.GetInvoice(ctx, id);
  if (!linked.ok()) return Is(linked.error(), ErrNoRows) ? missingLink(link) : linked.error();
  return checkLinkedProject(ctx, q, link, *linked, project_id);
}

Error checkStoredLinks(const Context& ctx, const sql::Queries& q, const invoicemodel::InvoiceRecord& rec) {
  const invoicemodel::sql::InvoiceView& inv = rec.Invoice;
  if (normalizeBillingKind(inv.BillingKind) != "standalone" && docbase::given(inv.PredecessorInvoiceID)) {
    Result<chainWalk> chain = checkPredecessorChain(ctx, q, inv.ID, *inv.PredecessorInvoiceID, inv.ProjectID);
    if (!chain.ok()) return chain.error();
    DAZE_RETURN_IF_ERROR(checkLinkedInvoice(ctx, q, invoiceLink::Predecessor, *inv.PredecessorInvoiceID, inv.ProjectID));
  }
  if (!docbase::given(rec.Links.CorrectsInvoiceID)) return Error();
  return checkLinkedInvoice(ctx, q, invoiceLink::Corrected, *rec.Links.CorrectsInvoiceID, inv.ProjectID);
}

Error lockNamedInvoices(const Context& ctx, const sql::Queries& q, const invoicemodel::InvoiceInput& in) {
  std::vector<std::string> named;
  for (const std::optional<std::string>* id : {&in.PredecessorInvoiceID, &in.CorrectsInvoiceID}) {
    if (docbase::given(*id)) named.push_back(**id);
  }
  if (named.empty()) return Error();
  Result<std::vector<std::string>> locked = q.LockNamedInvoices(ctx, named);
  return locked.ok() ? Error() : locked.error();
}

Error checkProjectMove(const Context& ctx, const sql::Queries& q, const invoicemodel::sql::InvoiceView& stored,
                       std::string_view project_id) {
  if (docbase::sameID(stored.ProjectID, project_id)) return Error();
  Result<std::string> locked = q.LockInvoiceForMove(ctx, stored.ID);
  if (!locked.ok()) return docbase::wrapNotFound(locked.error());
  Result<int64_t> naming = q.CountInvoicesNaming(ctx, stored.ID);
  if (!naming.ok()) return naming.error();
  if (*naming == 0) return Error();
  return errors::WithDetail(errors::ErrValidation,
                            "meta.projectId cannot change while another invoice names this invoice as its predecessor "
                            "or as the invoice it corrects");
}

Error checkContractor(const Context& ctx, const sql::Queries& q, const invoicemodel::InvoiceInput& in) {
  if (!docbase::given(in.ContractorID)) return Error();
  Result<std::string> project = projectstore::LockContractorProject(ctx, q.db(), *in.ContractorID);
  if (!project.ok() && !Is(project.error(), ErrNoRows)) return project.error();
  if (project.ok() && docbase::sameID(*project, in.ProjectID)) return Error();
  return errors::WithDetail(errors::ErrValidation, "meta.contractorId must name a contractor of the invoice's project");
}

Error checkSubProject(const Context& ctx, const sql::Queries& q, const invoicemodel::InvoiceInput& in) {
  if (!docbase::given(in.SubProjectID)) return Error();
  Result<std::string> project = projectstore::LockSubProjectProject(ctx, q.db(), *in.SubProjectID);
  if (!project.ok() && !Is(project.error(), ErrNoRows)) return project.error();
  if (project.ok() && docbase::sameID(*project, in.ProjectID)) return Error();
  return errors::WithDetail(errors::ErrValidation,
                            "meta.subProjectId must name a sub-project of the invoice's project");
}

bool chainWalk::holds(std::string_view id) const {
  return std::any_of(IDs.begin(), IDs.end(), [&](const std::string& in) { return docbase::sameID(in, id); });
}

Result<chainWalk> walkChain(const Context& ctx, const sql::Queries& q, const std::string& start) {
  Result<std::vector<sql::ListInvoiceChainLinksRow>> rows =
      q.ListInvoiceChainLinks(ctx, {.ID = start, .Bound = kChainBound});
  if (!rows.ok()) return rows.error();
  chainWalk walk;
  std::set<std::string> seen;
  for (sql::ListInvoiceChainLinksRow& r : *rows) {
    if (!seen.insert(r.ID).second) {
      walk.Round = true;
      return walk;
    }
    walk.IDs.push_back(std::move(r.ID));
  }
  walk.Cut = rows->size() >= static_cast<size_t>(kChainBound) && rows->back().PredecessorInvoiceID.has_value();
  return walk;
}

namespace {

Error endlessChain() {
  return errors::WithDetail(errors::ErrValidation,
                            fmt::format("billing.predecessorInvoiceId names an invoice whose billing chain does not "
                                        "end within {} invoices",
                                        kChainBound));
}

}  // namespace

Result<chainWalk> checkPredecessorChain(const Context& ctx, const sql::Queries& q, std::string_view self,
                                        const std::string& predecessor, std::string_view project_id) {
  // Of a predecessor that is missing, or hidden from the caller, nothing is
  // told but that.
  Result<invoicemodel::sql::InvoiceView> named = q.GetInvoice(ctx, predecessor);
  if (!named.ok()) {
    if (Is(named.error(), ErrNoRows)) return chainWalk{};
    return named.error();
  }
  DAZE_RETURN_IF_ERROR(hideUnreadableLink(ctx, q, invoiceLink::Predecessor, *named, project_id));
  Result<chainWalk> chain = walkChain(ctx, q, predecessor);
  if (!chain.ok()) return chain.error();
  // The walk starts at the predecessor: the invoice itself is the first.
  if (chain->holds(self)) {
    return errors::WithDetail(errors::ErrValidation,
                              "billing.predecessorInvoiceId cannot name the invoice itself or an invoice whose billing "
                              "chain leads back to it");
  }
  if (chain->Round || chain->Cut) return endlessChain();
  return chain;
}

Error lockInvoiceChains(const Context& ctx, const sql::Queries& q, const std::string& project_id) {
  return q.LockInvoiceChains(ctx, project_id);
}

Error checkCorrectionChain(const Context& ctx, const sql::Queries& q, const std::string& project_id,
                           const std::string& correction, const std::string& corrected) {
  DAZE_RETURN_IF_ERROR(lockInvoiceChains(ctx, q, project_id));
  Result<chainWalk> chain = walkChain(ctx, q, correction);
  if (!chain.ok()) return chain.error();
  // A successor that came to follow the correction and was one of its
  // predecessors brings the walk round.
  if (chain->Round || chain->holds(corrected)) {
    return errors::WithDetail(errors::ErrValidation, "a correction cannot build on the invoice it corrects");
  }
  if (chain->Cut) return endlessChain();
  return Error();
}

Error hideUnreadableLinks(const Context& ctx, dbx::DBTX& db, std::span<invoicemodel::InvoiceRecord> recs) {
  std::optional<projectaccess::figuresReader> reader = projectaccess::figuresReaderOf(ctx);
  if (!reader || reader->FinanceRead) return Error();
  std::set<std::string> named;
  for (const invoicemodel::InvoiceRecord& rec : recs) {
    for (const std::optional<std::string>* id :
         {&rec.Invoice.PredecessorInvoiceID, &rec.Links.CorrectsInvoiceID, &rec.Links.CorrectedByID}) {
      if (docbase::given(*id)) named.insert(**id);
    }
    for (const invoicemodel::sql::ListInvoiceChainRow& row : rec.Prior) named.insert(row.InvoiceID);
  }
  if (named.empty()) return Error();
  Result<std::vector<sql::ListInvoiceProjectsRow>> rows =
      sql::Queries(db).ListInvoiceProjects(ctx, std::vector<std::string>(named.begin(), named.end()));
  if (!rows.ok()) return rows.error();
  std::map<std::string, std::string> project_of;
  for (sql::ListInvoiceProjectsRow& r : *rows) project_of.emplace(std::move(r.ID), std::move(r.ProjectID));

  std::map<std::string, bool> reads;  // by project
  // Whether the record may tell of the invoice `id`: one of its own project,
  // or of a project the caller reads; an id of no invoice names nothing to
  // hide.
  auto shown = [&](const invoicemodel::InvoiceRecord& rec, const std::optional<std::string>& id) -> Result<bool> {
    if (!docbase::given(id)) return true;
    auto p = project_of.find(*id);
    if (p == project_of.end() || docbase::sameID(p->second, rec.Invoice.ProjectID)) return true;
    auto known = reads.find(p->second);
    if (known != reads.end()) return known->second;
    Result<bool> r = callerReadsProject(ctx, db, p->second);
    if (!r.ok()) return r.error();
    reads.emplace(p->second, *r);
    return *r;
  };
  for (invoicemodel::InvoiceRecord& rec : recs) {
    DAZE_ASSIGN_OR_RETURN(const bool predecessor, shown(rec, rec.Invoice.PredecessorInvoiceID));
    if (!predecessor) {
      rec.Invoice.PredecessorInvoiceID.reset();
      rec.Links.PredecessorNumber.reset();
    }
    DAZE_ASSIGN_OR_RETURN(const bool corrected, shown(rec, rec.Links.CorrectsInvoiceID));
    if (!corrected) {
      rec.Links.CorrectsInvoiceID.reset();
      rec.Links.CorrectsNumber.reset();
    }
    DAZE_ASSIGN_OR_RETURN(const bool correcting, shown(rec, rec.Links.CorrectedByID));
    if (!correcting) {
      rec.Links.CorrectedByID.reset();
      rec.Links.CorrectedByNumber.reset();
    }
    std::vector<invoicemodel::sql::ListInvoiceChainRow> prior;
    prior.reserve(rec.Prior.size());
    for (invoicemodel::sql::ListInvoiceChainRow& row : rec.Prior) {
      DAZE_ASSIGN_OR_RETURN(const bool in_chain, shown(rec, std::optional<std::string>(row.InvoiceID)));
      if (in_chain) prior.push_back(std::move(row));
    }
    rec.Prior = std::move(prior);
  }
  return Error();
}

}  // namespace daze::invoicestore

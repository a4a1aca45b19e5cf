// The invoice service's reads and writes: lines, steps and party stored, records
// loaded and listed, the register's page and sums, create, update and delete.
#include "domains/invoicing/invoicestore/invoice.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "base/json/writer.h"
#include "data/dbx/dbx.h"
#include "data/dbx/null.h"
#include "data/dbx/pipeline.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/terms.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/projects/projectstore/projectstore.h"

namespace daze::invoicestore {

using invoicemodel::InvoiceAdjustmentInput;
using invoicemodel::InvoiceInput;
using invoicemodel::InvoiceLineInput;
using invoicemodel::InvoiceRecord;
using docbase::resolvedRecipient;
using doccore::documentsByID;
using doccore::insertDocument;
using doccore::holdRecipient;
using doccore::resolveStoredRecipient;
using doccore::updateDocumentContent;

namespace {

std::optional<std::string> supplierNumber(const InvoiceInput& in) {
  if (in.Direction != "incoming" || !in.SupplierNumber) return std::nullopt;
  return dbx::NullStringTrim(*in.SupplierNumber);
}

// Writes the invoice's lines as given, in their order (sort orders from 1),
// over the lines it has stored (`stored`, in their order; none for a new
// invoice): a stored line that the same values fill at the same place stays
// as it is, with its id and without an audit row; the others are deleted
// and the new ones inserted, each audited as before (a line edited, moved,
// added or removed is a deleted row and an inserted one). One statement for
// the lines that go and one for those that come, whatever their number.
Error writeInvoiceLines(const Context& ctx, const sql::Queries& q, std::string_view invoice_id,
                        const std::vector<InvoiceLineInput>& lines,
                        const std::vector<invoicemodel::sql::InvoiceLine>& stored) {
  std::map<int64_t, const invoicemodel::sql::InvoiceLine*> at;
  for (const invoicemodel::sql::InvoiceLine& l : stored) at.emplace(l.SortOrder, &l);
  std::vector<std::string> gone;
  std::string set;
  json::Writer w(&set);
  w.BeginArray();
  int64_t sort = 0, fresh = 0;
  for (const InvoiceLineInput& l : lines) {
    ++sort;
    const std::string category = invoicemodel::normalizeItemCategory(l.TaxCategory, l.VatBp);
    if (auto it = at.find(sort); it != at.end()) {
      const invoicemodel::sql::InvoiceLine& s = *it->second;
      const bool same = s.Position == l.Position && s.Body == l.Body && s.AmountCents == l.AmountCents &&
                        s.VatBp == l.VatBp && s.TaxCategory == category && s.Formula == l.Formula &&
                        s.IsSubtotal == l.IsSubtotal;
      at.erase(it);
      if (same) continue;
      gone.push_back(s.ID);
    }
    ++fresh;
    w.BeginObject()
        .Field("id", ids::New())
        .Field("sort_order", sort)
        .NullableField("position", l.Position)
        .NullableField("body", l.Body)
        .NullableField("amount_cents", l.AmountCents)
        .Field("vat_bp", l.VatBp)
        .Field("tax_category", category)
        .NullableField("formula", l.Formula)
        .Field("is_subtotal", l.IsSubtotal);
    w.EndObject();
  }
  w.EndArray();
  // The stored lines past the new end.
  for (const auto& [order, l] : at) gone.push_back(l->ID);
  if (!gone.empty()) {
    DAZE_RETURN_IF_ERROR(
        q.DeleteInvoiceLinesByID(ctx, {.InvoiceID = std::string(invoice_id), .IDs = std::move(gone)}));
  }
  if (fresh == 0) return Error();
  return q.InsertInvoiceLineSet(ctx, {.InvoiceID = std::string(invoice_id), .Lines = std::move(set)});
}

Error writeInvoiceAdjustments(const Context& ctx, const sql::Queries& q, std::string_view invoice_id,
                              const std::vector<InvoiceAdjustmentInput>& steps) {
  DAZE_RETURN_IF_ERROR(q.DeleteInvoiceAdjustments(ctx, std::string(invoice_id)));
  int64_t sort = 0;
  for (const InvoiceAdjustmentInput& a : steps) {
    Result<invoicemodel::sql::InvoiceAdjustment> row = q.InsertInvoiceAdjustment(
        ctx, {
                 .ID = ids::New(),
                 .InvoiceID = std::string(invoice_id),
                 .SortOrder = sort++,
                 .Kind = a.Kind,
                 .Label = a.Label,
                 .Mode = dbx::NullString(a.Mode),
                 .RateBp = a.Mode == "percent" ? std::optional<int64_t>(a.RateBp) : std::nullopt,
                 .AmountCents = a.Mode == "absolute" ? std::optional<int64_t>(a.AmountCents) : std::nullopt,
                 .BaseRef = dbx::NullString(a.BaseRef),
             });
    if (!row.ok()) return row.error();
  }
  return Error();
}

Error upsertInvoiceParty(const Context& ctx, const sql::Queries& q, std::string_view invoice_id,
                         const resolvedRecipient& r, SysTime at) {
  return q.UpsertInvoiceParty(ctx, {
                                                               .InvoiceID = std::string(invoice_id),
                                                               .CompanyID = r.CompanyID,
                                                               .ContactID = r.ContactID,
                                                               .Name = r.Name.value_or(std::string()),
                                                               .LegalName = r.LegalName,
                                                               .Salutation = r.Salutation,
                                                               .Attention = r.Attention,
                                                               .Department = r.Department,
                                                               .PropertyRef = r.PropertyRef,
                                                               .VatID = r.VatID,
                                                               .EndpointScheme = r.EndpointScheme,
                                                               .EndpointID = r.EndpointID,
                                                               .AddressLine1 = r.Line1,
                                                               .AddressLine2 = r.Line2,
                                                               .Street = r.Street,
                                                               .PostalCode = r.PostalCode,
                                                               .City = r.City,
                                                               .Country = r.Country,
                                                               .CreatedAt = at,
                                                               .UpdatedAt = at,
                                                           });
}

// The days an issue derives from the issue date lie in the server's calendar
// (kFirstDate to kLastDate), as every date it takes does: the due date of an
// outgoing invoice issued without one and the end of the skonto period.
Error checkDerivedDays(const InvoiceInput& in, const std::optional<Date>& issue, const std::optional<Date>& due) {
  if (!issue) return Error();
  const Date first(kFirstDate), last(kLastDate);
  if (in.Direction != "incoming" && !due && *issue > last - kDefaultPaymentTerm) {
    return errors::Detailf(errors::ErrValidation,
                           "issueDate after {} needs a dueDate: the payment term of {} days would end after {}",
                           FormatDate(last - kDefaultPaymentTerm), kDefaultPaymentTerm.count(), FormatDate(last));
  }
  if (in.SkontoBp != 0 && in.SkontoDays != 0) {
    const Date until = docbase::SkontoDeadline(*issue, in.SkontoDays);
    if (until < first || until > last) {
      return errors::Detailf(errors::ErrValidation, "skontoDays must end the skonto period from {} to {}",
                             FormatDate(first), FormatDate(last));
    }
  }
  return Error();
}

// Stores the invoice (new or open) with everything that belongs to it and
// returns the reloaded record; `stored_lines` are the lines the invoice has
// (none for a new one).
Result<InvoiceRecord> saveInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix,
                                  const std::string& id, const std::optional<std::string>& document_id,
                                  const InvoiceInput& in, SysTime now,
                                  const std::vector<invoicemodel::sql::InvoiceLine>& stored_lines = {}) {
  // The project and the recipient are held until the invoice is stored
  // (dbx::Hold): neither is deleted meanwhile, and one deleted in flight is
  // found gone.
  DAZE_ASSIGN_OR_RETURN(const bool project_live, projectstore::HoldProject(ctx, q.db(), in.ProjectID));
  if (!project_live) {
    // A deleted project is refused here; an id of no project at all is left
    // to the foreign key.
    DAZE_ASSIGN_OR_RETURN(std::vector<projectstore::ProjectLabel> gone,
                          projectstore::ListProjectLabels(ctx, q.db(), {in.ProjectID}));
    if (!gone.empty()) return errors::WithDetail(errors::ErrValidation, "meta.projectId reference does not exist");
  }
  DAZE_RETURN_IF_ERROR(holdRecipient(ctx, dbx::Handle(q.db()), in.RecipientCompanyID, in.RecipientContactID));
  const std::string kind = normalizeBillingKind(in.BillingKind);
  // A loop comes first, before the predecessor's other checks, whatever
  // totals the invoice.
  chainWalk chain;
  if (kind != "standalone" && docbase::given(in.PredecessorInvoiceID)) {
    Result<chainWalk> walked = checkPredecessorChain(ctx, q, id, *in.PredecessorInvoiceID, in.ProjectID);
    if (!walked.ok()) return walked.error();
    chain = std::move(*walked);
  }
  Result<resolvedRecipient> recipient = resolveInputRecipient(ctx, q, in);
  if (!recipient.ok()) return recipient.error();
  Result<inputTotals> totals = computeInvoiceTotalsForInput(ctx, q, kind, recipient->CompanyID, in);
  if (!totals.ok()) return totals.error();
  DAZE_RETURN_IF_ERROR(checkCorrectedInvoice(ctx, q, id, in, chain));
  DAZE_RETURN_IF_ERROR(checkSubProject(ctx, q, in));
  DAZE_RETURN_IF_ERROR(checkContractor(ctx, q, in));
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> issue_date, docbase::NullLocalDay(in.IssueDate, "issueDate"));
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> due_date, docbase::NullLocalDay(in.DueDate, "dueDate"));
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> service_starts_on, docbase::NullLocalDay(in.ServiceStartsOn, "serviceStartsOn"));
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> service_ends_on, docbase::NullLocalDay(in.ServiceEndsOn, "serviceEndsOn"));
  DAZE_RETURN_IF_ERROR(checkDerivedDays(in, issue_date, due_date));

  Result<std::string> stored =
      q.UpsertInvoice(ctx, {
                               .ID = id,
                               .DocumentID = document_id,
                               .Direction = in.Direction == "incoming" ? "incoming" : "outgoing",
                               .ProjectID = in.ProjectID,
                               .SubProjectID = dbx::NullStringPtrNonEmpty(in.SubProjectID),
                               .ContractorID = dbx::NullStringPtrNonEmpty(in.ContractorID),
                               .IssueDate = issue_date,
                               .DueDate = due_date,
                               .ServiceStartsOn = service_starts_on,
                               .ServiceEndsOn = service_ends_on,
                               .BillingKind = kind,
                               .PredecessorInvoiceID = dbx::NullStringPtrNonEmpty(in.PredecessorInvoiceID),
                               .BuyerReference = in.BuyerReference,
                               .Notes = in.Notes,
                               .CreatedAt = now,
                               .UpdatedByID = docbase::ActorFromContext(ctx),
                               .CorrectsInvoiceID = dbx::NullStringPtrNonEmpty(in.CorrectsInvoiceID),
                               .Number = supplierNumber(in),
                           });
  if (!stored.ok()) {
    // The row was issued or deleted after it was read.
    if (Is(stored.error(), ErrNoRows)) return errors::ErrImmutableDocument;
    return stored.error();
  }

  DAZE_RETURN_IF_ERROR(writeInvoiceLines(ctx, q, id, in.Lines, stored_lines));
  DAZE_RETURN_IF_ERROR(writeInvoiceAmounts(ctx, q, id, totals->Totals, totals->Prior, totals->DiscountBp, *recipient,
                                           totals->SkontoBp, in.SkontoDays, now));
  DAZE_RETURN_IF_ERROR(writeInvoiceAdjustments(ctx, q, id, in.Adjustments));
  return reindexInvoice(ctx, q, ix, id);
}

Result<InvoiceRecord> updateInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix,
                                    const std::string& id, const InvoiceInput& in) {
  DAZE_RETURN_IF_ERROR(lockInvoice(ctx, q, id));
  Result<invoicemodel::sql::InvoiceView> inv = q.GetInvoice(ctx, id);
  if (!inv.ok()) return docbase::wrapNotFound(inv.error());
  if (inv->Status != "open") return errors::ErrImmutableDocument;
  DAZE_RETURN_IF_ERROR(checkProjectMove(ctx, q, *inv, in.ProjectID));
  DAZE_RETURN_IF_ERROR(lockNamedInvoices(ctx, q, in));
  // Others may name this invoice: a predecessor is walked under the lock of
  // the chains (a new invoice, which none names yet, closes no loop).
  if (normalizeBillingKind(in.BillingKind) != "standalone" && docbase::given(in.PredecessorInvoiceID)) {
    DAZE_RETURN_IF_ERROR(lockInvoiceChains(ctx, q, in.ProjectID));
  }
  const SysTime now = Now();
  if (inv->DocumentID) {
    DAZE_RETURN_IF_ERROR(updateDocumentContent(ctx, dbx::Handle(q.db()), *inv->DocumentID, now, in.Language,
                                               in.Subject, in.SubjectExtra, in.SubjectExtraEnabled));
  }
  Result<std::vector<invoicemodel::sql::InvoiceLine>> stored = q.ListInvoiceLines(ctx, id);
  if (!stored.ok()) return stored.error();
  return saveInvoice(ctx, q, ix, id, inv->DocumentID, in, now, *stored);
}

// The input with its empty lines dropped, checked.
Result<InvoiceInput> preparedInput(const InvoiceInput& in) {
  InvoiceInput out = in;
  out.Lines = filledLines(in.Lines);
  DAZE_RETURN_IF_ERROR(validateInvoiceInput(out));
  return out;
}

// Attaches the rows to the records of their invoices, keeping their order.
template <class Row>
void attach(std::vector<Row>& rows, const std::map<std::string, size_t>& index, std::vector<InvoiceRecord>& recs,
            std::vector<Row> InvoiceRecord::*member) {
  for (Row& r : rows) {
    auto it = index.find(r.InvoiceID);
    if (it != index.end()) (recs[it->second].*member).push_back(std::move(r));
  }
}

// The list records of a page: documents, VAT groups, deductions and steps
// of all its invoices with one query each.
Result<std::vector<InvoiceRecord>> listInvoiceRecords(const Context& ctx, const sql::Queries& q,
                                                      std::vector<invoicemodel::sql::InvoiceView> rows) {
  std::vector<InvoiceRecord> recs;
  if (rows.empty()) return recs;
  std::vector<std::string> invoice_ids;
  std::vector<std::string> document_ids;
  std::map<std::string, size_t> index;
  for (invoicemodel::sql::InvoiceView& v : rows) {
    index.emplace(v.ID, recs.size());
    invoice_ids.push_back(v.ID);
    if (v.DocumentID) document_ids.push_back(*v.DocumentID);
    recs.push_back(InvoiceRecord{.Invoice = std::move(v)});
  }

  Result<std::map<std::string, docbase::sql::Document>> docs = documentsByID(ctx, dbx::Handle(q.db()), document_ids);
  if (!docs.ok()) return docs.error();
  for (InvoiceRecord& r : recs) {
    if (!r.Invoice.DocumentID) continue;
    auto it = docs->find(*r.Invoice.DocumentID);
    if (it != docs->end()) r.Document = it->second;
  }

  Result<std::vector<invoicemodel::sql::InvoiceVatGroup>> groups = q.ListInvoiceVatGroupsForInvoices(ctx, invoice_ids);
  if (!groups.ok()) return groups.error();
  attach(*groups, index, recs, &InvoiceRecord::VatGroups);
  Result<std::vector<invoicemodel::sql::InvoiceDeduction>> deductions =
      q.ListInvoiceDeductionsForInvoices(ctx, invoice_ids);
  if (!deductions.ok()) return deductions.error();
  attach(*deductions, index, recs, &InvoiceRecord::Deductions);
  Result<std::vector<invoicemodel::sql::InvoiceAdjustment>> steps =
      q.ListInvoiceAdjustmentsForInvoices(ctx, invoice_ids);
  if (!steps.ok()) return steps.error();
  attach(*steps, index, recs, &InvoiceRecord::Adjustments);
  return recs;
}

}  // namespace

// --- Reads -------------------------------------------------------------------

namespace {
// loadInvoice, with the invoice's lock (and its predecessor's before it,
// LockInvoiceInChain) taken first when `locked` is given, which gets the ids
// locked: on a pipeline the lock goes with the reads, which the server runs
// after it.
Result<InvoiceRecord> loadInvoiceRecord(const Context& ctx, const sql::Queries& q, std::string_view id,
                                        std::vector<std::string>* locked) {
  const bool lock = locked != nullptr;
  const std::string key(id);
  const invoicemodel::sql::Queries model(q.db());
  // The rows that need nothing but the id go together on a pipeline.
  dbx::ReadAhead(ctx, q.db(), [&] {
    if (lock) (void)q.LockInvoiceInChain(ctx, key);
    (void)q.GetInvoice(ctx, key);
    (void)q.ListInvoiceLines(ctx, key);
    (void)q.ListInvoiceVatGroups(ctx, key);
    (void)q.ListInvoiceDeductions(ctx, key);
    (void)q.ListInvoiceAdjustments(ctx, key);
    (void)model.GetInvoiceLinks(ctx, key);
  });
  if (lock) {
    DAZE_ASSIGN_OR_RETURN(*locked, q.LockInvoiceInChain(ctx, key));
    if (std::none_of(locked->begin(), locked->end(), [&](const std::string& l) { return docbase::sameID(l, key); })) {
      return docbase::wrapNotFound(ErrNoRows);
    }
  }
  InvoiceRecord rec;
  Result<invoicemodel::sql::InvoiceView> inv = q.GetInvoice(ctx, key);
  if (!inv.ok()) return docbase::wrapNotFound(inv.error());
  rec.Invoice = std::move(*inv);
  Result<std::vector<invoicemodel::sql::InvoiceLine>> lines = q.ListInvoiceLines(ctx, key);
  if (!lines.ok()) return lines.error();
  rec.Lines = std::move(*lines);
  Result<std::vector<invoicemodel::sql::InvoiceVatGroup>> groups = q.ListInvoiceVatGroups(ctx, key);
  if (!groups.ok()) return groups.error();
  rec.VatGroups = std::move(*groups);
  Result<std::vector<invoicemodel::sql::InvoiceDeduction>> deductions = q.ListInvoiceDeductions(ctx, key);
  if (!deductions.ok()) return deductions.error();
  rec.Deductions = std::move(*deductions);
  Result<std::vector<invoicemodel::sql::InvoiceAdjustment>> steps = q.ListInvoiceAdjustments(ctx, key);
  if (!steps.ok()) return steps.error();
  rec.Adjustments = std::move(*steps);
  Result<invoicemodel::sql::GetInvoiceLinksRow> links = model.GetInvoiceLinks(ctx, key);
  if (!links.ok()) return links.error();
  rec.Links = std::move(*links);
  if (rec.Invoice.DocumentID) {
    Result<docbase::sql::Document> doc = doccore::documentRow(ctx, q.db(), *rec.Invoice.DocumentID);
    if (!doc.ok()) return doc.error();
    rec.Document = std::move(*doc);
  }
  Result<std::vector<invoicemodel::sql::ListInvoiceChainRow>> prior =
      priorInvoices(ctx, q, rec.Invoice.BillingKind, rec.Invoice.PredecessorInvoiceID);
  if (!prior.ok()) return prior.error();
  rec.Prior = std::move(*prior);
  return rec;
}
}  // namespace

Result<InvoiceRecord> loadInvoice(const Context& ctx, const sql::Queries& q, std::string_view id) {
  return loadInvoiceRecord(ctx, q, id, nullptr);
}

Result<InvoiceRecord> loadLockedInvoice(const Context& ctx, const sql::Queries& q, std::string_view id,
                                        std::vector<std::string>* locked) {
  std::vector<std::string> ids;
  return loadInvoiceRecord(ctx, q, id, locked ? locked : &ids);
}

Result<std::vector<invoicemodel::sql::ListInvoiceChainRow>> priorInvoices(
    const Context& ctx, const sql::Queries& q, std::string_view billing_kind,
    const std::optional<std::string>& predecessor_id) {
  if (normalizeBillingKind(billing_kind) == "standalone" || !docbase::given(predecessor_id)) {
    return std::vector<invoicemodel::sql::ListInvoiceChainRow>{};
  }
  return invoicemodel::sql::Queries(q.db()).ListInvoiceChain(ctx, *predecessor_id);
}

std::optional<std::string> registerSearchPattern(const InvoiceListParams& p) {
  if (p.Q && !p.Q->empty()) return "%" + *p.Q + "%";
  return std::nullopt;
}

InvoicePageRead listInvoicePage(const Context& ctx, const sql::Queries& q, const InvoiceListParams& p,
                                SysTime today, int64_t hit_bound, int64_t walk_reach) {
  // ListInvoices' page from the register's rows (the table test holds the
  // two equal). A search text's page is chosen by the number of its hits:
  // up to the bound they are gathered and the page sorted from them, beyond
  // it (and without a text) the statement walks the order of the filters.
  if (registerSearchPattern(p)) {
    // First the first rows of the order, as many as walk_reach times the
    // rows up to the page's end: hits that dense, or sorting early, fill
    // the page there, and a walk that far costs less than gathering them.
    const int64_t reach = static_cast<int64_t>(std::max(p.Offset, 0)) + std::max(p.Limit, 0);
    if (p.Limit > 0 && walk_reach > 0) {
      sql::ListInvoiceRegisterWalkPageParams walk = registerArgs(sql::ListInvoiceRegisterWalkPageParams{}, p, today);
      walk.Scan = walk_reach * reach;
      Result<std::vector<std::string>> walked = q.ListInvoiceRegisterWalkPage(ctx, walk);
      if (!walked.ok()) return InvoicePageRead{.Statement = walked.error()};
      if (walked->size() == static_cast<size_t>(p.Limit)) {
        Result<std::vector<invoicemodel::sql::InvoiceView>> rows = q.ListInvoiceViewsByIDs(ctx, *walked);
        if (!rows.ok()) return InvoicePageRead{.Statement = rows.error()};
        return InvoicePageRead{.Records = listInvoiceRecords(ctx, q, std::move(*rows))};
      }
    }
    sql::ListInvoiceRegisterHitPageParams args = registerArgs(sql::ListInvoiceRegisterHitPageParams{}, p, today);
    args.Bound = hit_bound;
    Result<std::vector<sql::ListInvoiceRegisterHitPageRow>> hits = q.ListInvoiceRegisterHitPage(ctx, args);
    if (!hits.ok()) return InvoicePageRead{.Statement = hits.error()};
    // Within the bound the page is the hits'; the first page without a row
    // has no hits. A later page past the last hit has no row to tell their
    // number: the first hit tells it, and the page past the hits within the
    // bound is empty.
    bool within = !hits->empty() && hits->front().Hits <= hit_bound;
    if (hits->empty() && p.Offset <= 0) return InvoicePageRead{.Records = std::vector<InvoiceRecord>{}};
    if (hits->empty()) {
      sql::ListInvoiceRegisterHitPageParams first = args;
      first.Limit = 1;
      first.Offset = 0;
      Result<std::vector<sql::ListInvoiceRegisterHitPageRow>> one = q.ListInvoiceRegisterHitPage(ctx, first);
      if (!one.ok()) return InvoicePageRead{.Statement = one.error()};
      if (one->empty() || one->front().Hits <= hit_bound) return InvoicePageRead{.Records = std::vector<InvoiceRecord>{}};
    }
    if (within) {
      std::vector<std::string> ids;
      ids.reserve(hits->size());
      for (const sql::ListInvoiceRegisterHitPageRow& r : *hits) ids.push_back(r.ID);
      Result<std::vector<invoicemodel::sql::InvoiceView>> rows = q.ListInvoiceViewsByIDs(ctx, ids);
      if (!rows.ok()) return InvoicePageRead{.Statement = rows.error()};
      return InvoicePageRead{.Records = listInvoiceRecords(ctx, q, std::move(*rows))};
    }
  }
  Result<std::vector<invoicemodel::sql::InvoiceView>> rows =
      q.ListInvoiceRegisterPage(ctx, registerArgs(sql::ListInvoiceRegisterPageParams{}, p, today));
  if (!rows.ok()) return InvoicePageRead{.Statement = rows.error()};
  return InvoicePageRead{.Records = listInvoiceRecords(ctx, q, std::move(*rows))};
}

Result<InvoiceSums> sumKeptInvoices(const Context& ctx, dbx::DBTX& db, SysTime today,
                                    const std::optional<std::string>& direction,
                                    const std::optional<std::string>& status) {
  const sql::Queries q(db);
  auto sums = [](const auto& t) -> Result<InvoiceSums> {
    if (!t.ok()) return t.error();
    return InvoiceSums{.Total = t->Total, .AmountCents = t->AmountCents, .OpenCents = t->OpenCents};
  };
  if (status && (*status == "overdue" || *status == "partlyPaid")) {
    return sums(q.SumKeptInvoiceRegisterOfKind(
        ctx, {.Today = today,
              .Kind = *status == "overdue" ? "invoice_overdue" : "invoice_partly_paid",
              .Direction = direction}));
  }
  return sums(q.SumKeptInvoiceRegister(ctx, {.Today = today, .Direction = direction, .Status = status}));
}

std::string_view registerFilterName(RegisterFilter f) {
  switch (f) {
    case RegisterFilter::Viewer: return "Viewer";
    case RegisterFilter::Direction: return "Direction";
    case RegisterFilter::ContractorID: return "ContractorID";
    case RegisterFilter::ProjectID: return "ProjectID";
    case RegisterFilter::SubProjectID: return "SubProjectID";
    case RegisterFilter::Status: return "Status";
    case RegisterFilter::Q: return "Q";
  }
  return "";
}

RegisterFilters givenRegisterFilters(const InvoiceListParams& p) {
  RegisterFilters given;
  forEachRegisterFilter(p, [&given](RegisterFilter f, bool is_given, const auto&) {
    if (is_given) given.set(static_cast<size_t>(f));
  });
  return given;
}

namespace {
RegisterFilters filters(std::initializer_list<RegisterFilter> fs) {
  RegisterFilters out;
  for (RegisterFilter f : fs) out.set(static_cast<size_t>(f));
  return out;
}

Result<InvoiceSums> sumsOf(const auto& t) {
  if (!t.ok()) return t.error();
  return InvoiceSums{.Total = t->Total, .AmountCents = t->AmountCents, .OpenCents = t->OpenCents};
}

// A viewer who sees every invoice, of a direction and a status.
Result<InvoiceSums> sumKeptOfAll(const Context& ctx, const sql::Queries& q, const InvoiceListParams& p,
                                 SysTime today) {
  return sumKeptInvoices(ctx, q.db(), today, p.Direction, p.Status);
}

// Narrowed to projects (one, or a manager's), of a direction and a status.
Result<InvoiceSums> sumKeptOfProjects(const Context& ctx, const sql::Queries& q, const InvoiceListParams& p,
                                      SysTime today) {
  return sumsOf(q.SumKeptInvoiceRegisterOfProjects(ctx, {.Today = today,
                                                         .ViewerSeesAll = p.SeesAll,
                                                         .ViewerEmployeeID = p.ViewerEmployeeID,
                                                         .Direction = p.Direction,
                                                         .ProjectID = p.ProjectID,
                                                         .Status = p.Status}));
}
}  // namespace

const std::vector<KeptRegisterForm>& keptRegisterForms() {
  using F = RegisterFilter;
  static const std::vector<KeptRegisterForm> forms = {
      {.name = "kept", .covers = filters({F::Direction, F::Status}), .needs = {}, .sum = sumKeptOfAll},
      {.name = "kept by project",
       .covers = filters({F::Viewer, F::ProjectID, F::Direction, F::Status}),
       .needs = filters({F::Viewer, F::ProjectID}),
       .sum = sumKeptOfProjects},
  };
  return forms;
}

const KeptRegisterForm* keptRegisterFormFor(RegisterFilters given) {
  for (const KeptRegisterForm& form : keptRegisterForms()) {
    if ((given & ~form.covers).any()) continue;
    if (form.needs.any() && (given & form.needs).none()) continue;
    return &form;
  }
  return nullptr;
}

Result<InvoiceSums> summarizeInvoices(const Context& ctx, const sql::Queries& q, const InvoiceListParams& p,
                                      SysTime today) {
  // The sums the writes keep answer whatever the register's size, but only
  // a register narrowed by no filter but those a kept form covers; any
  // other filter is counted: SummarizeInvoices' sums over the register's
  // rows that the filters select.
  if (const KeptRegisterForm* kept = keptRegisterFormFor(givenRegisterFilters(p))) return kept->sum(ctx, q, p, today);
  return sumsOf(q.SumInvoiceRegister(ctx, registerArgs(sql::SumInvoiceRegisterParams{}, p, today)));
}

Result<InvoicePage> invoicePage(InvoicePageRead page, const Result<InvoiceSums>& sums) {
  if (page.Statement) return page.Statement;
  if (!sums.ok()) return sums.error();
  if (!page.Records.ok()) return page.Records.error();
  return InvoicePage{
      .Items = std::move(*page.Records),
      .Total = sums->Total,
      .AmountCents = sums->AmountCents,
      .OpenCents = sums->OpenCents,
  };
}

Result<InvoicePage> listInvoices(const Context& ctx, const sql::Queries& q, const InvoiceListParams& p, SysTime today) {
  return invoicePage(listInvoicePage(ctx, q, p, today), summarizeInvoices(ctx, q, p, today));
}

SysTime InvoiceService::RegisterToday() {
  // Midnight UTC of the service clock's day: the statements compare dates.
  return std::chrono::floor<std::chrono::days>(Now());
}

InvoicePageRead InvoiceService::ListInvoicePage(const Context& ctx, const InvoiceListParams& p,
                                                SysTime today) const {
  return listInvoicePage(ctx, sql::New(pool_), p, today);
}

Result<InvoiceSums> InvoiceService::SummarizeInvoices(const Context& ctx, const InvoiceListParams& p,
                                                      SysTime today) const {
  return summarizeInvoices(ctx, sql::New(pool_), p, today);
}

Result<InvoiceRecord> InvoiceService::GetInvoice(const Context& ctx, std::string_view id) const {
  // The invoice, its lists and its document from one snapshot: never parts
  // of two saves.
  return dbx::InTx(ctx, pool_, dbx::Snapshot("invoice.get"),
                   [&](const sql::Queries& q) -> Result<InvoiceRecord> { return loadInvoice(ctx, q, id); });
}

std::vector<InvoiceLineInput> filledLines(const std::vector<InvoiceLineInput>& lines) {
  std::vector<InvoiceLineInput> out;
  for (const InvoiceLineInput& l : lines) {
    const bool body = l.Body && !TrimSpace(*l.Body).empty();
    const bool formula = l.Formula && !TrimSpace(*l.Formula).empty();
    if (l.IsSubtotal || l.AmountCents || body || formula) out.push_back(l);
  }
  return out;
}

Result<resolvedRecipient> resolveInputRecipient(const Context& ctx, const sql::Queries& q, const InvoiceInput& in) {
  if (docbase::given(in.RecipientCompanyID) && docbase::given(in.RecipientContactID)) {
    return errors::WithDetail(errors::ErrValidation, "recipient must reference either a company or a contact");
  }
  return resolveStoredRecipient(ctx, dbx::Handle(q.db()), in.RecipientCompanyID, in.RecipientContactID);
}

// --- Writes ------------------------------------------------------------------

Error lockInvoice(const Context& ctx, const sql::Queries& q, std::string_view id) {
  Result<std::string> locked = q.LockInvoice(ctx, std::string(id));
  return locked.ok() ? Error() : docbase::wrapNotFound(locked.error());
}

Error validateInvoiceInput(const InvoiceInput& in) {
  if (in.Language.empty()) return errors::WithDetail(errors::ErrValidation, "language is required");
  if (in.ProjectID.empty()) return errors::WithDetail(errors::ErrValidation, "meta.projectId is required");
  if (in.SupplierNumber && !TrimSpace(*in.SupplierNumber).empty() && in.Direction != "incoming") {
    return errors::WithDetail(errors::ErrValidation, "meta.supplierNumber is only for incoming invoices");
  }
  if (in.BillingKind == "final" || in.BillingKind == "partial") return Error();
  if (in.BillingKind == "standalone" || in.BillingKind.empty()) {
    if (docbase::given(in.PredecessorInvoiceID)) {
      return errors::WithDetail(errors::ErrValidation, "a standalone invoice cannot have a predecessor");
    }
    return Error();
  }
  return errors::WithDetail(errors::ErrValidation, "invalid billing kind");
}

Error checkCorrectedInvoice(const Context& ctx, const sql::Queries& q, std::string_view self, const InvoiceInput& in,
                            const chainWalk& chain) {
  if (!docbase::given(in.CorrectsInvoiceID)) return Error();
  const std::string& corrected = *in.CorrectsInvoiceID;
  if (docbase::sameID(corrected, self) || (docbase::given(in.PredecessorInvoiceID) && docbase::sameID(corrected, *in.PredecessorInvoiceID))) {
    return errors::WithDetail(errors::ErrValidation, "a correction cannot build on the invoice it corrects");
  }
  Result<invoicemodel::sql::InvoiceView> inv = q.GetInvoice(ctx, corrected);
  if (!inv.ok()) {
    if (Is(inv.error(), ErrNoRows)) {
      return errors::WithDetail(errors::ErrValidation, "the corrected invoice does not exist");
    }
    return inv.error();
  }
  DAZE_RETURN_IF_ERROR(checkLinkedProject(ctx, q, invoiceLink::Corrected, *inv, in.ProjectID));
  if (inv->Status != "issued") {
    return errors::WithDetail(errors::ErrValidation, "the corrected invoice is not outstanding");
  }
  if (inv->Direction != "outgoing") {
    return errors::WithDetail(errors::ErrValidation, "only an outgoing invoice can be corrected");
  }
  DAZE_RETURN_IF_ERROR(checkNoIssuedSuccessor(ctx, q, inv->ID));
  if (chain.holds(inv->ID)) {
    return errors::WithDetail(errors::ErrValidation, "a correction cannot build on the invoice it corrects");
  }
  return Error();
}

Error checkNoIssuedSuccessor(const Context& ctx, const sql::Queries& q, std::string_view id) {
  Result<std::vector<sql::ListInvoiceSuccessorsRow>> next = q.ListInvoiceSuccessors(ctx, std::string(id));
  if (!next.ok()) return next.error();
  for (const sql::ListInvoiceSuccessorsRow& s : *next) {
    if (s.Status != "open") return errors::ErrLaterInvoiceIssued;
  }
  return Error();
}

Error writeInvoiceAmounts(const Context& ctx, const sql::Queries& q, std::string_view invoice_id,
                          const invoicemodel::DocumentTotals& totals, const std::vector<invoicemodel::VatGroup>& prior,
                          int64_t discount_bp, const resolvedRecipient& recipient, int64_t skonto_bp,
                          int64_t skonto_days, SysTime at, const storedGroups* stored) {
  const std::string id(invoice_id);
  DAZE_RETURN_IF_ERROR(upsertInvoiceParty(ctx, q, id, recipient, at));
  DAZE_RETURN_IF_ERROR(q.UpsertInvoiceTotals(ctx, {
                                                      .InvoiceID = id,
                                                      .ItemsTotalCents = totals.LineExtensionCents,
                                                      .DiscountBp = discount_bp,
                                                      .DiscountCents = totals.AllowanceTotalCents,
                                                      .NetCents = totals.TaxExclusiveCents,
                                                      .VatCents = totals.VatCents,
                                                      .GrossCents = totals.TaxInclusiveCents,
                                                      .SkontoBp = skonto_bp,
                                                      .SkontoDays = skonto_days,
                                                      .SkontoCents = totals.SkontoCents,
                                                      .DeductionNetCents = totals.PriorNetCents,
                                                      .DeductionVatCents = totals.PriorVatCents,
                                                      .DeductionGrossCents = totals.PriorGrossCents,
                                                      .PayableCents = totals.PayableCents,
                                                      .CreatedAt = at,
                                                  }));
  if (!stored || !sameVatGroups(id, stored->VatGroups, totals.Taxes)) {
    DAZE_RETURN_IF_ERROR(q.DeleteInvoiceVatGroups(ctx, id));
    if (!totals.Taxes.empty()) {
      DAZE_RETURN_IF_ERROR(
          q.InsertInvoiceVatGroups(ctx, vatGroupColumns<sql::InsertInvoiceVatGroupsParams>(id, totals.Taxes)));
    }
  }
  if (stored && sameVatGroups(id, stored->Deductions, prior)) return Error();
  DAZE_RETURN_IF_ERROR(q.DeleteInvoiceDeductions(ctx, id));
  if (prior.empty()) return Error();
  return q.InsertInvoiceDeductions(ctx, vatGroupColumns<sql::InsertInvoiceDeductionsParams>(id, prior));
}

Result<InvoiceRecord> reindexInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix,
                                     std::string_view id) {
  Result<InvoiceRecord> rec = loadInvoice(ctx, q, id);
  if (!rec.ok()) return rec;
  // The entry lives under the document; an invoice without one has none.
  if (rec->Invoice.DocumentID) {
    DAZE_RETURN_IF_ERROR(ix.Upsert(ctx, searchindex::InvoiceItem(rec->Invoice, rec->Document, rec->Lines)));
  }
  return rec;
}

Result<InvoiceRecord> InvoiceService::CreateInvoice(const Context& ctx, const InvoiceInput& in) const {
  Result<InvoiceInput> input = preparedInput(in);
  if (!input.ok()) return input.error();
  return dbx::InTx(ctx, pool_, {.name = "invoice.create"}, [&](const sql::Queries& q, searchindex::Indexer& ix) -> Result<InvoiceRecord> {
    DAZE_RETURN_IF_ERROR(lockNamedInvoices(ctx, q, *input));
    const SysTime now = Now();
    const std::string document_id = ids::New();
    DAZE_RETURN_IF_ERROR(insertDocument(ctx, dbx::Handle(q.db()), document_id, "invoice", input->Language,
                                        input->Subject, input->SubjectExtra, input->SubjectExtraEnabled, now));
    return saveInvoice(ctx, q, ix, ids::New(), document_id, *input, now);
  });
}

Result<InvoiceRecord> InvoiceService::UpdateInvoice(const Context& ctx, std::string_view id,
                                                    const InvoiceInput& in) const {
  Result<InvoiceInput> input = preparedInput(in);
  if (!input.ok()) return input.error();
  const std::string key(id);
  return dbx::InTx(ctx, pool_, {.name = "invoice.update"}, [&](const sql::Queries& q, searchindex::Indexer& ix) {
    return updateInvoice(ctx, q, ix, key, *input);
  });
}

Error InvoiceService::DeleteInvoice(const Context& ctx, std::string_view id) const {
  const std::string key(id);
  return dbx::InTx(ctx, pool_, {.name = "invoice.delete"}, [&](const sql::Queries& q, searchindex::Indexer& ix) -> Error {
    DAZE_RETURN_IF_ERROR(lockInvoice(ctx, q, key));
    Result<invoicemodel::sql::InvoiceView> inv = q.GetInvoice(ctx, key);
    if (!inv.ok()) return docbase::wrapNotFound(inv.error());
    if (inv->Status != "open") return errors::ErrImmutableDocument;
    // A write naming it as predecessor holds its share lock until it
    // commits: wait for those, then count what they stored.
    Result<std::string> held = q.LockInvoiceForMove(ctx, key);
    if (!held.ok()) return docbase::wrapNotFound(held.error());
    Result<int64_t> later = q.CountInvoiceReferences(ctx, key);
    if (!later.ok()) return later.error();
    if (*later > 0) return errors::ErrInvoiceReferenced;
    if (inv->DocumentID) {
      Result<docbase::sql::Document> doc = doccore::documentRow(ctx, q.db(), *inv->DocumentID);
      if (!doc.ok()) return doc.error();
      if (doc->Revision > 0) return errors::ErrImmutableDocument;
      DAZE_RETURN_IF_ERROR(ix.Delete(ctx, "document", *inv->DocumentID));
    }
    return q.DeleteInvoice(ctx, {.ID = key, .DeletedAt = Now(), .UpdatedByID = docbase::ActorFromContext(ctx)});
  });
}

}  // namespace daze::invoicestore

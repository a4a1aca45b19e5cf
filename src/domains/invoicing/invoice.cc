// Invoices: the register, one invoice, and the writes of open invoices
// (create, rewrite, delete) with the preview of unsaved totals. Every rule
// of the invoice itself is the invoice service's; this file checks the
// body's shape and the caller's right to the project's figures, and maps
// the service's records to the API.
#include "domains/documents/state.h"
#include "domains/invoicing/invoicing.h"

#include <algorithm>

#include "base/clocktime/today.h"
#include "base/errors/errors.h"
#include "directory/partyrecords/addressees.h"
#include "frame/party_records.h"
#include "domains/invoicing/invoices.h"
#include "domains/invoicing/validate.h"
#include "domains/projects/projectaccess/financials.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::invoicing {

using namespace documents;  // the state of documents as the operations answer it

namespace {

// Page size for a request without a limit, and for one whose limit is below 1: ListInvoices
// answers a limit of 0 or -5 with 50 rows, not with an error.
constexpr int32_t kDefaultInvoicePage = 50;
// A larger limit is cut to this, not refused: a request for 2000 reads 500 rows, and the answer's
// Limit says 500.
constexpr int32_t kMaxInvoicePage = 500;

// A missing date stays missing, so the API member is left unset instead of carrying an empty
// string.
std::optional<std::string> dayText(const std::optional<Date>& d) {
  if (!d) return std::nullopt;
  return FormatDate(*d);
}

// The three int64_t parameters are rate, base, tax, in that order. The compiler accepts them
// swapped, so check the order at a call. The category comes by value because it is moved into the
// group.
apigen::InvoiceVatGroup vatGroupResponse(std::string category, int64_t vat_bp, int64_t base, int64_t vat) {
  return apigen::InvoiceVatGroup{
      .BaseCents = base, .TaxCategory = std::move(category), .VatBp = vat_bp, .VatCents = vat};
}

// Takes rows of different types as long as they have TaxCategory, VatBp, BaseCents and VatCents.
// It serves the stored VAT groups, the stored deductions and, through computedGroups, the groups
// of a preview. The order of the rows is kept.
template <class Row>
std::vector<apigen::InvoiceVatGroup> storedGroups(const std::vector<Row>& rows) {
  std::vector<apigen::InvoiceVatGroup> out;
  out.reserve(rows.size());
  for (const Row& g : rows) out.push_back(vatGroupResponse(g.TaxCategory, g.VatBp, g.BaseCents, g.VatCents));
  return out;
}

// The service's VatGroup has the same four members as the stored rows, so a preview and a saved
// invoice go through one mapping.
std::vector<apigen::InvoiceVatGroup> computedGroups(const std::vector<invoicemodel::VatGroup>& groups) {
  return storedGroups(groups);
}

// Gathers what InvoiceDue needs to work out the full amount, the open amount and the skonto
// deadline. fillInvoice asks this one object for all three, so they rest on the same payable and
// skonto figures.
invoicemodel::InvoiceDue dueOf(const invoicemodel::sql::InvoiceView& inv) {
  invoicemodel::InvoiceDue due{
      .PayableCents = inv.PayableCents, .SkontoCents = inv.SkontoCents, .SkontoDays = inv.SkontoDays};
  // An open invoice may have no issue date yet; the member then keeps its default, and the
  // optional is not dereferenced.
  if (inv.IssueDate) due.IssueDate = std::chrono::year_month_day(*inv.IssueDate);
  return due;
}

// The members the register row and the detail share.
template <class Out>
void fillInvoice(Out& out, const invoicemodel::InvoiceRecord& rec, std::chrono::year_month_day today) {
  const invoicemodel::sql::InvoiceView& inv = rec.Invoice;
  const docbase::sql::Document& doc = rec.Document;
  // Exactly "incoming" makes the counterparty a supplier; any other direction is answered as
  // "customer".
  const bool incoming = inv.Direction == "incoming";
  const std::optional<std::string> issue_date = dayText(inv.IssueDate);

  out.Id = inv.ID;
  out.DocumentId = inv.DocumentID;
  // SupplierNumber repeats the number for an incoming invoice only. An outgoing one has it unset
  // here and shows its number in out.Number alone, which is filled for both directions. The issue
  // date goes out twice, in Meta and at the top level, from the same text.
  out.Meta = apigen::InvoiceMeta{.BuyerReference = inv.BuyerReference,
                                 .ContractorId = inv.ContractorID,
                                 .Direction = inv.Direction,
                                 .IssueDate = issue_date,
                                 .Language = doc.Language,
                                 .ProjectId = inv.ProjectID,
                                 .ServiceEndsOn = dayText(inv.ServiceEndsOn),
                                 .ServiceStartsOn = dayText(inv.ServiceStartsOn),
                                 .SubProjectId = inv.SubProjectID,
                                 .SupplierNumber = incoming ? inv.Number : std::nullopt};
  std::optional<apigen::InvoiceRecipient> recipient;
  // The contact wins: with both ids stored, Recipient names the contact only, while BillTo still
  // carries both. With neither, Recipient stays unset and just the name is answered.
  if (inv.RecipientContactID) {
    recipient = apigen::InvoiceRecipient{.ContactId = inv.RecipientContactID};
  } else if (inv.RecipientCompanyID) {
    recipient = apigen::InvoiceRecipient{.CompanyId = inv.RecipientCompanyID};
  }
  out.Party = apigen::InvoiceParty{.CounterpartyRole = incoming ? "supplier" : "customer",
                                   .Recipient = std::move(recipient),
                                   .RecipientName = inv.RecipientName};
  out.BillTo = invoiceBillToResponse(inv);
  out.Content = apigen::InvoiceContent{.Notes = inv.Notes,
                                       .Subject = doc.Subject,
                                       .SubjectExtra = doc.SubjectExtra,
                                       .SubjectExtraEnabled = doc.SubjectExtraEnabled};
  out.Terms = apigen::InvoiceTerms{.DiscountBp = inv.DiscountBp,
                                   .DueDate = dayText(inv.DueDate),
                                   .SkontoBp = inv.SkontoBp,
                                   .SkontoDays = inv.SkontoDays};
  out.Billing = apigen::InvoiceBilling{.CorrectedById = rec.Links.CorrectedByID,
                                       .CorrectedByNumber = rec.Links.CorrectedByNumber,
                                       .CorrectsInvoiceId = rec.Links.CorrectsInvoiceID,
                                       .CorrectsNumber = rec.Links.CorrectsNumber,
                                       .Mode = inv.BillingKind,
                                       .PredecessorInvoiceId = inv.PredecessorInvoiceID,
                                       .PredecessorNumber = rec.Links.PredecessorNumber};
  // Assigns Amounts as a whole, with PriorInvoices unset. Whatever adds to Amounts has to run
  // after this.
  out.Amounts = invoiceAmountsFromRecord(rec);
  out.Adjustments = invoiceAdjustmentsResponse(rec.Adjustments);
  out.ProjectNumber = inv.ProjectNumber;
  out.ProjectName = inv.ProjectName;
  out.Number = inv.Number;
  out.Status = inv.Status;
  out.IssueDate = issue_date;
  const invoicemodel::InvoiceDue due = dueOf(inv);
  out.AmountCents = due.FullCents();
  out.PaidCents = inv.PaidCents;
  out.PaidDate = dayText(inv.PaidDate);
  // The open amount depends on the day as well as on status and payments, which is why the day is
  // handed in from outside: the caller decides which instant the answer stands for.
  out.OpenCents = due.OpenOn(inv.Status, inv.PaidCents, today);
  // SkontoUntil yields nothing when there is no deadline to show, and the member then stays unset.
  if (std::optional<std::chrono::year_month_day> until = due.SkontoUntil()) out.SkontoUntil = FormatDate(*until);
  out.Revision = doc.Revision;
  if (inv.DeletedAt) out.DeletedAt = frame::instantFrom(*inv.DeletedAt);
  out.Audit = frame::auditOf(inv.CreatedAt, inv.UpdatedAt, inv.UpdatedByID);
}

// 400 "<name> must be a valid UUID" for a given id that is none.
problem::Refusal checkUUIDParam(const std::optional<std::string>& value, std::string_view name) {
  // The filters are optional, so an absent value passes. An empty Refusal means no objection;
  // callers test it directly in their if.
  if (!value || frame::isUUID(*value)) return {};
  return problem::Validation(std::string(name) + " must be a valid UUID");
}

}  // namespace

// Turns an instant into its calendar day through clocktime. Issuing and cancelling pass the
// instant they stored, so their answer is reckoned for that same day and not for a second look at
// the clock.
std::chrono::year_month_day invoiceDay(SysTime at) { return std::chrono::year_month_day(clocktime::DayOf(at)); }
// Reads the clock on each call. Code that maps several invoices should call it once and pass the
// day on, as ListInvoices does; otherwise rows around midnight could be reckoned for different
// days.
std::chrono::year_month_day invoiceToday() { return invoiceDay(Now()); }

// Built from the recipient columns of the invoice view alone, with no lookup of the company or
// contact. The address parts are passed by position, so their order matters: two address lines,
// street, postal code, city, country.
apigen::InvoiceBillTo invoiceBillToResponse(const invoicemodel::sql::InvoiceView& inv) {
  return apigen::InvoiceBillTo{
      .Address = frame::addressValue(inv.RecipientAddressLine1, inv.RecipientAddressLine2,
                                            inv.RecipientStreet, inv.RecipientPostalCode, inv.RecipientCity,
                                            inv.RecipientCountry),
      .Attention = inv.RecipientAttention,
      .CompanyId = inv.RecipientCompanyID,
      .ContactId = inv.RecipientContactID,
      .Department = inv.RecipientDepartment,
      .EndpointId = inv.RecipientEndpointID,
      .EndpointScheme = inv.RecipientEndpointScheme,
      .LegalName = inv.RecipientLegalName,
      .Name = inv.RecipientName,
      .PropertyRef = inv.RecipientPropertyRef,
      .Salutation = inv.RecipientSalutation,
      .VatId = inv.RecipientVatID};
}

apigen::InvoiceLine invoiceLineResponse(const invoicemodel::sql::InvoiceLine& line) {
  // The subtotal flag is asked first, so a subtotal line that carries an amount is still a
  // "subtotal". "item" and "text" are not stored as such: invoiceInput keeps only whether Type was
  // "subtotal", and the other two are derived again here from the amount.
  std::string type = line.IsSubtotal ? "subtotal" : line.AmountCents ? "item" : "text";
  return apigen::InvoiceLine{.AmountCents = line.AmountCents,
                             .Body = line.Body,
                             .Formula = line.Formula,
                             .Id = line.ID,
                             .InvoiceId = line.InvoiceID,
                             .Position = line.Position,
                             .SortOrder = line.SortOrder,
                             .TaxCategory = line.TaxCategory,
                             .Type = std::move(type),
                             .VatBp = line.VatBp};
}

// Keeps the order in which the steps come in; SortOrder goes out with each step but is not used
// for sorting here.
std::vector<apigen::InvoiceAdjustment> invoiceAdjustmentsResponse(
    const std::vector<invoicemodel::sql::InvoiceAdjustment>& steps) {
  std::vector<apigen::InvoiceAdjustment> out;
  out.reserve(steps.size());
  for (const invoicemodel::sql::InvoiceAdjustment& a : steps) {
    out.push_back(apigen::InvoiceAdjustment{.AmountCents = a.AmountCents,
                                            .BaseRef = a.BaseRef,
                                            .Kind = a.Kind,
                                            .Label = a.Label,
                                            .Mode = a.Mode,
                                            .RateBp = a.RateBp,
                                            .SortOrder = a.SortOrder});
  }
  return out;
}

// Copies stored figures and adds up nothing. The names differ between the sides: DiscountCents
// becomes AllowanceTotalCents, NetCents becomes TaxExclusiveCents and GrossCents becomes
// TaxInclusiveCents. The Deduction columns give PriorBilled, and the deduction rows give its split
// by tax, PriorTaxes. A member added here belongs in invoiceAmountsFromService too, or a preview
// and the saved invoice would show different sets.
apigen::InvoiceAmounts invoiceAmountsFromRecord(const invoicemodel::InvoiceRecord& rec) {
  const invoicemodel::sql::InvoiceView& inv = rec.Invoice;
  return apigen::InvoiceAmounts{.AllowanceTotalCents = inv.DiscountCents,
                                .LineExtensionCents = inv.ItemsTotalCents,
                                .PayableCents = inv.PayableCents,
                                .PriorBilled = apigen::InvoicePriorBilled{.GrossCents = inv.DeductionGrossCents,
                                                                          .NetCents = inv.DeductionNetCents,
                                                                          .VatCents = inv.DeductionVatCents},
                                .PriorTaxes = storedGroups(rec.Deductions),
                                .SkontoCents = inv.SkontoCents,
                                .TaxExclusiveCents = inv.NetCents,
                                .TaxInclusiveCents = inv.GrossCents,
                                .Taxes = storedGroups(rec.VatGroups),
                                .VatCents = inv.VatCents};
}

// The counterpart of invoiceAmountsFromRecord for totals that are not stored. PriorInvoices is
// left unset; PreviewInvoiceTotals fills it afterwards.
apigen::InvoiceAmounts invoiceAmountsFromService(const std::vector<invoicemodel::VatGroup>& prior_taxes,
                                                 const invoicestore::TotalsPreview& t) {
  return apigen::InvoiceAmounts{.AllowanceTotalCents = t.AllowanceTotalCents,
                                .LineExtensionCents = t.LineExtensionCents,
                                .PayableCents = t.PayableCents,
                                .PriorBilled = apigen::InvoicePriorBilled{.GrossCents = t.PriorGrossCents,
                                                                          .NetCents = t.PriorNetCents,
                                                                          .VatCents = t.PriorVatCents},
                                .PriorTaxes = computedGroups(prior_taxes),
                                .SkontoCents = t.SkontoCents,
                                .TaxExclusiveCents = t.TaxExclusiveCents,
                                .TaxInclusiveCents = t.TaxInclusiveCents,
                                .Taxes = computedGroups(t.Taxes),
                                .VatCents = t.VatCents};
}

std::optional<std::vector<apigen::InvoicePriorInvoice>> priorInvoicesResponse(
    const std::vector<invoicemodel::sql::ListInvoiceChainRow>& chain) {
  // An invoice without predecessors in its chain answers no list at all, not an empty one.
  if (chain.empty()) return std::nullopt;
  std::vector<apigen::InvoicePriorInvoice> out;
  out.reserve(chain.size());
  for (const invoicemodel::sql::ListInvoiceChainRow& r : chain) {
    out.push_back(apigen::InvoicePriorInvoice{.BillingKind = r.BillingKind,
                                              .GrossCents = r.GrossCents,
                                              .Id = r.InvoiceID,
                                              .IssueDate = FormatDate(r.IssueDate),
                                              .NetCents = r.NetCents,
                                              .Number = r.Number,
                                              .VatCents = r.VatCents});
  }
  return out;
}

// A register row has neither lines nor the list of prior invoices; those are added in
// invoiceDetailResponse only.
apigen::InvoiceSummary invoiceSummaryResponse(const invoicemodel::InvoiceRecord& rec,
                                              std::chrono::year_month_day today) {
  apigen::InvoiceSummary out;
  fillInvoice(out, rec, today);
  return out;
}

apigen::InvoiceDetail invoiceDetailResponse(const invoicemodel::InvoiceRecord& rec, std::chrono::year_month_day today) {
  apigen::InvoiceDetail out;
  fillInvoice(out, rec, today);
  std::vector<apigen::InvoiceLine> lines;
  lines.reserve(rec.Lines.size());
  for (const invoicemodel::sql::InvoiceLine& l : rec.Lines) lines.push_back(invoiceLineResponse(l));
  out.Lines = std::move(lines);
  // Has to follow fillInvoice, which replaces Amounts as a whole and would wipe a list set
  // earlier.
  out.Amounts.PriorInvoices = priorInvoicesResponse(rec.Prior);
  return out;
}

// Maps the body without judging it. Absent numbers become 0, an absent direction becomes "" and an
// absent billing mode "standalone", so the service can't tell an omitted discount from one of 0.
// The dates, the ids and the language are passed on as they came. PreviewInvoiceTotals calls this
// without validateInvoiceInputFields, so the mapping must not count on that check having run.
invoicemodel::InvoiceInput invoiceInput(const apigen::InvoiceInput& in) {
  invoicemodel::InvoiceInput out{
      .ProjectID = in.Meta.ProjectId,
      .SubProjectID = in.Meta.SubProjectId,
      .IssueDate = in.Meta.IssueDate,
      .Subject = in.Content.Subject,
      .SubjectExtra = in.Content.SubjectExtra,
      .SubjectExtraEnabled = in.Content.SubjectExtraEnabled.value_or(false),
      .Language = in.Meta.Language,
      .Direction = in.Meta.Direction.value_or(""),
      .ContractorID = in.Meta.ContractorId,
      .DiscountBp = in.Terms.DiscountBp.value_or(0),
      .SkontoBp = in.Terms.SkontoBp.value_or(0),
      .SkontoDays = in.Terms.SkontoDays.value_or(0),
      .DueDate = in.Terms.DueDate,
      .ServiceStartsOn = in.Meta.ServiceStartsOn,
      .ServiceEndsOn = in.Meta.ServiceEndsOn,
      .BillingKind = in.Billing.Mode.value_or("standalone"),
      .PredecessorInvoiceID = in.Billing.PredecessorInvoiceId,
      .CorrectsInvoiceID = in.Billing.CorrectsInvoiceId,
      .BuyerReference = in.Meta.BuyerReference,
      .SupplierNumber = in.Meta.SupplierNumber,
      .Notes = in.Content.Notes,
  };
  // Without a recipient both ids stay unset. If the body names a company and a contact, both are
  // passed on; no choice is made here.
  if (in.Party.Recipient) {
    out.RecipientCompanyID = in.Party.Recipient->CompanyId;
    out.RecipientContactID = in.Party.Recipient->ContactId;
  }
  for (const apigen::InvoiceLine& l : frame::listOrEmpty(in.Lines)) {
    // Settled before the line is built because the tax category may depend on it. A line with a
    // VatBp of 2000 and no category gets VatCategoryForRate(2000); one with neither gets
    // VatCategoryForRate(0). A category given in the body is kept, whatever the rate.
    const int64_t vat_bp = l.VatBp.value_or(0);
    // The Id and InvoiceId a client sends back with a line are not taken over, so the service
    // receives lines by content and SortOrder, without their former identity.
    out.Lines.push_back(
        invoicemodel::InvoiceLineInput{.SortOrder = l.SortOrder,
                                       .Position = l.Position,
                                       .Body = l.Body,
                                       .AmountCents = l.AmountCents,
                                       .VatBp = vat_bp,
                                       .TaxCategory = l.TaxCategory.value_or(invoicemodel::VatCategoryForRate(vat_bp)),
                                       .Formula = l.Formula,
                                       .IsSubtotal = l.Type == "subtotal"});
  }
  // As with the terms, an omitted rate or amount arrives as 0 and an omitted mode or base as "".
  for (const apigen::InvoiceAdjustment& a : frame::listOrEmpty(in.Adjustments)) {
    out.Adjustments.push_back(invoicemodel::InvoiceAdjustmentInput{.SortOrder = a.SortOrder,
                                                                   .Kind = a.Kind,
                                                                   .Label = a.Label,
                                                                   .Mode = a.Mode.value_or(""),
                                                                   .RateBp = a.RateBp.value_or(0),
                                                                   .AmountCents = a.AmountCents.value_or(0),
                                                                   .BaseRef = a.BaseRef.value_or("")});
  }
  return out;
}

// Edits the records in place, so it has to run before they are mapped to the API; a response built
// earlier would still show the links. If it fails, the caller gets a problem and none of the
// records.
problem::Refusal shownInvoices(const Context& ctx, dbx::DBTX& db, std::span<invoicemodel::InvoiceRecord> recs) {
  if (Error e = invoicestore::hideUnreadableLinks(ctx, db, recs)) return problem::FromError(e);
  return {};
}

// Makes a new service on each call, over the shared database and this API's numbering. Nothing is
// carried from one call to the next.
invoicestore::InvoiceService API::invoices() {
  return invoicestore::NewInvoiceService(*srv_.DB, numbering_);
}

// The gate for reaching one stored invoice: the reads, update, delete, cancel, payments and
// e-invoice downloads go through it. The order is fixed by what each step needs: a malformed id is
// answered as not found before any query, the invoice is then loaded, and only the loaded record
// tells which project's financials the caller must be allowed to see.
problem::OrProblem<invoicemodel::InvoiceRecord> API::readableInvoice(const Context& ctx, const std::string& id) {
  if (!frame::isUUID(id)) return problem::FromError(errors::ErrNotFound);
  Result<invoicemodel::InvoiceRecord> rec = invoices().GetInvoice(ctx, id);
  if (!rec.ok()) return problem::FromError(rec.error());
  if (Error e = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), rec->Invoice.ProjectID))
    return problem::FromTagged(e);
  // The span covers the single record inside rec, so the links are hidden in the very object that
  // is moved out on the next line.
  if (problem::Refusal r = shownInvoices(ctx, srv_.Q.db(), std::span(&*rec, 1))) return std::move(*r);
  return std::move(*rec);
}

// Used by GetInvoice. The answers to create, update, issue and cancel are built with
// invoiceDetailResponse directly and leave Sent unset.
apigen::InvoiceDetail API::invoiceDetailWithSent(const Context& ctx, const invoicemodel::InvoiceRecord& rec) {
  apigen::InvoiceDetail out = invoiceDetailResponse(rec, invoiceToday());
  if (rec.Invoice.DocumentID) {
    auto sent = sentStates(ctx, srv_.Q, {*rec.Invoice.DocumentID});
    // A document with no entry in the map leaves Sent unset, which is not an error.
    if (auto s = sent.find(*rec.Invoice.DocumentID); s != sent.end()) out.Sent = std::move(s->second);
  }
  return out;
}

apigen::Reply API::ListInvoices(const Context& ctx, apigen::ListInvoicesRequestObject& request) {
  const apigen::ListInvoicesParams& p = request.Params;
  // A malformed filter id is refused by name, unlike a malformed invoice id in a path, which
  // readableInvoice answers as not found.
  if (problem::Refusal r = checkUUIDParam(p.ProjectId, "projectId")) return frame::answer(std::move(*r));
  if (problem::Refusal r = checkUUIDParam(p.ContractorId, "contractorId")) return frame::answer(std::move(*r));
  if (problem::Refusal r = checkUUIDParam(p.SubProjectId, "subProjectId")) return frame::answer(std::move(*r));
  int32_t limit = kDefaultInvoicePage;
  // The minimum is taken in 64 bits and narrowed afterwards. A limit of 5000000000 thus becomes
  // 500; narrowed first, it would turn into an unrelated number.
  if (p.Limit && *p.Limit >= 1) limit = static_cast<int32_t>(std::min<int64_t>(*p.Limit, kMaxInvoicePage));
  int32_t offset = 0;
  // A negative offset counts as 0, and one beyond the 32-bit range is cut to INT32_MAX.
  if (p.Offset && *p.Offset > 0) offset = static_cast<int32_t>(std::min<int64_t>(*p.Offset, INT32_MAX));

  // No project check is made per row here. The caller's reach travels in SeesAll and
  // ViewerEmployeeID instead, and the same params go to the page and to the sums so that both
  // cover the same invoices.
  const invoicestore::InvoiceListParams params{.Limit = limit,
                                               .Offset = offset,
                                               .Direction = p.Direction,
                                               .ContractorID = p.ContractorId,
                                               .ProjectID = p.ProjectId,
                                               .SubProjectID = p.SubProjectId,
                                               .Status = p.Status,
                                               .Q = p.Q,
                                               .SeesAll = frame::can(ctx, "finance", "read"),
                                               .ViewerEmployeeID = frame::currentEmployeeID(ctx)};
  // The sums read every matching invoice: they run beside the page.
  const invoicestore::InvoiceService svc = invoices();
  // Taken once and given to both reads, so the page and the sums can't fall on different days.
  const SysTime register_today = invoicestore::InvoiceService::RegisterToday();
  // The first function borrows the locals by reference; the second holds its own copies of
  // service, context, params and day, and so does not depend on the locals of this call while it
  // runs beside the first.
  auto [read, sums] =
      frame::beside([&] { return svc.ListInvoicePage(ctx, params, register_today); },
                    [svc, ctx, params, register_today] { return svc.SummarizeInvoices(ctx, params, register_today); });
  Result<invoicestore::InvoicePage> page = invoicestore::invoicePage(std::move(read), sums);
  if (!page.ok()) return frame::answer(problem::FromError(page.error()));
  // Covers the whole page in one call and comes before the first row is mapped.
  if (problem::Refusal r = shownInvoices(ctx, srv_.Q.db(), page->Items)) return frame::answer(std::move(*r));

  const std::chrono::year_month_day today = invoiceToday();
  std::vector<std::string> documents;
  for (const invoicemodel::InvoiceRecord& rec : page->Items) {
    if (rec.Invoice.DocumentID) documents.push_back(*rec.Invoice.DocumentID);
  }
  // One lookup for the documents of the whole page, not one per row. Invoices without a document
  // are left out of the list and get no Sent below.
  const auto sent = sentStates(ctx, srv_.Q, documents);
  std::vector<apigen::InvoiceSummary> items;
  items.reserve(page->Items.size());
  for (const invoicemodel::InvoiceRecord& rec : page->Items) {
    apigen::InvoiceSummary row = invoiceSummaryResponse(rec, today);
    if (rec.Invoice.DocumentID) {
      // Copied, since the map is const here; invoiceDetailWithSent owns its map for one invoice
      // and can move the state out.
      if (auto s = sent.find(*rec.Invoice.DocumentID); s != sent.end()) row.Sent = s->second;
    }
    items.push_back(std::move(row));
  }
  // Limit and Offset are the values in force after clamping, not those asked for, so a client that
  // pages on should step by the answered Limit.
  return frame::reply<apigen::ListInvoices200JSONResponse>(apigen::InvoiceList{.AmountCents = page->AmountCents,
                                                                                  .Items = std::move(items),
                                                                                  .Limit = limit,
                                                                                  .Offset = offset,
                                                                                  .OpenCents = page->OpenCents,
                                                                                  .Total = page->Total});
}

apigen::Reply API::GetInvoice(const Context& ctx, apigen::GetInvoiceRequestObject& request) {
  problem::OrProblem<invoicemodel::InvoiceRecord> rec = readableInvoice(ctx, request.Id);
  if (!rec.ok()) return frame::answer(rec.problem());
  return frame::reply<apigen::GetInvoice200JSONResponse>(invoiceDetailWithSent(ctx, *rec));
}

// The body's shape is checked first, then the right to the financials of the project it names, and
// only then does the service write. There is no stored invoice yet, so the body is the only source
// of the project.
apigen::Reply API::CreateInvoice(const Context& ctx, apigen::CreateInvoiceRequestObject& request) {
  if (problem::Refusal p = validateInvoiceInputFields(request.Body)) return frame::answer(std::move(*p));
  if (Error e = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), request.Body.Meta.ProjectId))
    return frame::answer(problem::FromTagged(e));
  auto rec = invoices().CreateInvoice(ctx, invoiceInput(request.Body));
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  if (problem::Refusal r = shownInvoices(ctx, srv_.Q.db(), std::span(&*rec, 1))) return frame::answer(std::move(*r));
  return frame::reply<apigen::CreateInvoice201JSONResponse>(invoiceDetailResponse(*rec, invoiceToday()));
}

apigen::Reply API::UpdateInvoice(const Context& ctx, apigen::UpdateInvoiceRequestObject& request) {
  if (problem::Refusal p = validateInvoiceInputFields(request.Body)) return frame::answer(std::move(*p));
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return frame::answer(stored.problem());
  // A second check of the right, for the project in the body. readableInvoice has covered the
  // project the invoice belongs to now, but a rewrite may name another one: moving an invoice from
  // project A to project B takes the right to both.
  if (Error e = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), request.Body.Meta.ProjectId))
    return frame::answer(problem::FromTagged(e));
  auto rec = invoices().UpdateInvoice(ctx, request.Id, invoiceInput(request.Body));
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  if (problem::Refusal r = shownInvoices(ctx, srv_.Q.db(), std::span(&*rec, 1))) return frame::answer(std::move(*r));
  return frame::reply<apigen::UpdateInvoice200JSONResponse>(invoiceDetailResponse(*rec, invoiceToday()));
}

apigen::Reply API::DeleteInvoice(const Context& ctx, apigen::DeleteInvoiceRequestObject& request) {
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return frame::answer(stored.problem());
  // Asked before the delete, so that an invoice others refer to is refused with this text instead
  // of reaching the service.
  if (problem::Refusal r = frame::referenceGuard(
          ctx, [this](const Context& c, const std::optional<std::string>& id) {
            return invoicestore::countInvoiceReferences(c, srv_.Q.db(), id);
          },
          std::optional<std::string>(request.Id), "invoice is referenced by other invoices or records")) {
    return frame::answer(std::move(*r));
  }
  if (Error err = invoices().DeleteInvoice(ctx, request.Id)) return frame::answer(problem::FromError(err));
  return apigen::DeleteInvoice204Response{};
}

// There is no invoice id to go through readableInvoice, yet the answer can list earlier invoices
// with their amounts. The right to the project's financials is therefore checked here, before
// anything is computed.
apigen::Reply API::PreviewInvoiceTotals(const Context& ctx, apigen::PreviewInvoiceTotalsRequestObject& request) {
  if (Error e = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), request.Body.Meta.ProjectId))
    return frame::answer(problem::FromTagged(e));
  auto totals = invoices().PreviewTotals(ctx, invoiceInput(request.Body));
  if (!totals.ok()) return frame::answer(problem::FromError(totals.error()));
  apigen::InvoiceAmounts out = invoiceAmountsFromService(totals->PriorTaxes, *totals);
  // Set after the mapping, which leaves the list unset; with no earlier invoices it stays that
  // way.
  out.PriorInvoices = priorInvoicesResponse(totals->PriorInvoices);
  return frame::reply<apigen::PreviewInvoiceTotals200JSONResponse>(std::move(out));
}

}  // namespace daze::invoicing

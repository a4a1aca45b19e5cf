// Records of an invoice passed between the invoice services, the issued
// snapshot and the API adapters: the invoice as the API hands it in and the
// stored invoice with everything that belongs to it (its addressee is the
// documents' docbase::resolvedRecipient, domains/documents/docbase/recipient.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/dbx/handle.h"
#include "domains/documents/docbase/document.h"
#include "domains/invoicing/invoicemodel/sql/queries.h"

namespace daze::invoicemodel {

// An invoice with everything that belongs to it.
struct InvoiceRecord {
  sql::InvoiceView Invoice;
  docbase::sql::Document Document;                  // empty when the invoice has no document
  std::vector<sql::InvoiceLine> Lines;              // by sort order
  std::vector<sql::InvoiceVatGroup> VatGroups;      // by sort order
  std::vector<sql::InvoiceDeduction> Deductions;    // by sort order
  std::vector<sql::InvoiceAdjustment> Adjustments;  // by sort order, then id
  sql::GetInvoiceLinksRow Links;
  std::vector<sql::ListInvoiceChainRow> Prior;  // oldest first
};

// One line of an invoice as handed in.
struct InvoiceLineInput {
  int64_t SortOrder = 0;  // not used: the list order is the stored order
  std::optional<std::string> Position;
  std::optional<std::string> Body;
  std::optional<int64_t> AmountCents;
  int64_t VatBp = 0;
  std::string TaxCategory;  // empty: "S" above rate 0, else "Z"
  std::optional<std::string> Formula;
  bool IsSubtotal = false;
};

// One explicit step of an invoice's totals cascade as handed in.
struct InvoiceAdjustmentInput {
  int64_t SortOrder = 0;  // not used: the list order is the stored order
  std::string Kind;
  std::optional<std::string> Label;
  std::string Mode;  // "percent" keeps RateBp, "absolute" AmountCents
  int64_t RateBp = 0;
  int64_t AmountCents = 0;
  std::string BaseRef;
};

// The complete content of an invoice as the API hands it in; dates are
// "YYYY-MM-DD".
struct InvoiceInput {
  std::string ProjectID;
  std::optional<std::string> SubProjectID;
  std::optional<std::string> IssueDate;
  std::optional<std::string> RecipientCompanyID;
  std::optional<std::string> RecipientContactID;
  std::optional<std::string> Subject;
  std::optional<std::string> SubjectExtra;
  bool SubjectExtraEnabled = false;
  std::string Language;
  std::string Direction;  // "incoming"; anything else means "outgoing"
  std::optional<std::string> ContractorID;
  int64_t DiscountBp = 0;
  int64_t SkontoBp = 0;
  int64_t SkontoDays = 0;
  std::optional<std::string> DueDate;
  std::optional<std::string> ServiceStartsOn;
  std::optional<std::string> ServiceEndsOn;
  std::string BillingKind;  // "standalone", "partial", "final"; empty: standalone
  std::optional<std::string> PredecessorInvoiceID;
  std::optional<std::string> CorrectsInvoiceID;
  std::optional<std::string> BuyerReference;
  std::optional<std::string> SupplierNumber;  // incoming invoices only
  std::optional<std::string> Notes;
  std::vector<InvoiceLineInput> Lines;
  std::vector<InvoiceAdjustmentInput> Adjustments;  // empty: the default cascade
};

}  // namespace daze::invoicemodel

// Records the document, invoice and snapshot code passes around.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/queries.h"

namespace daze::service {

// The addressee of an invoice resolved from its stored company and contact
// references; stored as the invoice's party and copied into the issued
// snapshot's billTo.
struct resolvedRecipient {
  std::optional<std::string> CompanyID;
  std::optional<std::string> ContactID;
  std::optional<std::string> Name;
  std::optional<std::string> LegalName;
  std::optional<std::string> Salutation;
  std::optional<std::string> Attention;
  std::optional<std::string> Department;
  std::optional<std::string> PropertyRef;
  std::optional<std::string> Street;
  std::optional<std::string> Line1;
  std::optional<std::string> Line2;
  std::optional<std::string> PostalCode;
  std::optional<std::string> City;
  std::optional<std::string> Country;
  std::optional<std::string> VatID;
  std::optional<std::string> EndpointScheme;
  std::optional<std::string> EndpointID;
  bool operator==(const resolvedRecipient&) const = default;
};

// An invoice with everything that belongs to it.
struct InvoiceRecord {
  db::InvoiceView Invoice;
  db::Document Document;  // empty when the invoice has no document
  std::vector<db::InvoiceLine> Lines;                // by sort order
  std::vector<db::InvoiceVatGroup> VatGroups;        // by sort order
  std::vector<db::InvoiceDeduction> Deductions;      // by sort order
  std::vector<db::InvoiceAdjustment> Adjustments;    // by sort order, then id
  db::GetInvoiceLinksRow Links;
  std::vector<db::ListInvoiceChainRow> Prior;        // oldest first
};

}  // namespace daze::service

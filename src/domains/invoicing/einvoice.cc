// The e-invoice downloads of an issued invoice: the XML the export service
// writes from the issued snapshot, streamed as "application/xml".
#include "domains/invoicing/invoicing.h"

#include <functional>
#include <memory>

#include "domains/invoicing/invoices.h"
#include "domains/invoicing/invoicestore/einvoice.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::invoicing {

namespace {

using exportFunc =
    Result<std::string> (invoicestore::EInvoiceService::*)(const Context&, std::string_view) const;

// The readable invoice's XML in the format of `format`, with its length.
template <class Response>
apigen::Reply exportInvoice(API& s, const Context& ctx, const std::string& id, exportFunc format) {
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = s.readableInvoice(ctx, id);
  if (!stored.ok()) return frame::answer(stored.problem());
  Result<std::string> xml = std::invoke(format, invoicestore::EInvoiceService(*s.frame().DB), ctx, id);
  if (!xml.ok()) return frame::answer(problem::FromError(xml.error()));
  Response r;
  r.ContentLength = static_cast<int64_t>(xml->size());
  r.Body = std::make_unique<http::StringStream>(std::move(*xml));
  return r;
}

}  // namespace

apigen::Reply API::GetInvoiceEbInterface(const Context& ctx, apigen::GetInvoiceEbInterfaceRequestObject& request) {
  return exportInvoice<apigen::GetInvoiceEbInterface200ApplicationxmlResponse>(
      *this, ctx, request.Id, &invoicestore::EInvoiceService::ExportEbInterface);
}

apigen::Reply API::GetInvoicePeppol(const Context& ctx, apigen::GetInvoicePeppolRequestObject& request) {
  return exportInvoice<apigen::GetInvoicePeppol200ApplicationxmlResponse>(
      *this, ctx, request.Id, &invoicestore::EInvoiceService::ExportPeppol);
}

}  // namespace daze::invoicing

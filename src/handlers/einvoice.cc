// The e-invoice downloads of an issued invoice: the XML the export service
// writes from the issued snapshot, streamed as "application/xml".
#include <memory>

#include "handlers/helpers.h"
#include "handlers/invoices.h"
#include "handlers/records.h"
#include "service/einvoice.h"

namespace daze::handlers {

namespace {

// Serves both download formats; a response type fits when it has a ContentLength and a Body that
// takes a stream.
template <class Response>
apigen::Reply xmlReply(std::string xml) {
  Response r;
  // The size has to be taken before the next line moves the string into the stream. It counts
  // bytes, not characters.
  r.ContentLength = static_cast<int64_t>(xml.size());
  r.Body = std::make_unique<http::StringStream>(std::move(xml));
  return r;
}

}  // namespace

apigen::Reply Server::GetInvoiceEbInterface(const Context& ctx, apigen::GetInvoiceEbInterfaceRequestObject& request) {
  // Loaded only for its check that the invoice exists and the caller may see its figures. The
  // export service is given just the id, not the caller's rights, so this step must stay ahead of
  // it.
  OrProblem<service::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return answer(stored.problem());
  Result<std::string> xml = service::EInvoiceService(*DB).ExportEbInterface(ctx, request.Id);
  if (!xml.ok()) return answer(problem::FromError(xml.error()));
  return xmlReply<apigen::GetInvoiceEbInterface200ApplicationxmlResponse>(std::move(*xml));
}

apigen::Reply Server::GetInvoicePeppol(const Context& ctx, apigen::GetInvoicePeppolRequestObject& request) {
  // The same gate as for the other format, so both downloads are open to the same callers.
  OrProblem<service::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return answer(stored.problem());
  Result<std::string> xml = service::EInvoiceService(*DB).ExportPeppol(ctx, request.Id);
  if (!xml.ok()) return answer(problem::FromError(xml.error()));
  return xmlReply<apigen::GetInvoicePeppol200ApplicationxmlResponse>(std::move(*xml));
}

}  // namespace daze::handlers

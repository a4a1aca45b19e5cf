// The state of documents as documents, invoices and protocols answer it: the
// sending state of the latest mail dispatch, a running correction, the
// editing form of a document kind, a protocol item's body block, a block sent
// in a request, and the PDF of a preview. Included by operation files only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/apigen/parts/protocols.h"
#include "api/apigen/shared.h"
#include "base/core/context.h"
#include "base/json/json.h"
#include "data/dbx/handle.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/documents/docservices/sql/queries.h"
#include "frame/frame.h"
#include "frame/answers.h"
#include "net/http/http.h"
#include "net/problem/problem.h"
#include "print/builtins/form.h"

namespace daze::documents {

// Document id to the sending state of its latest dispatch; documents never
// queued have none. One query for all ids, none without ids; a failed read
// gives an empty table.
std::map<std::string, apigen::DocumentSentState> sentStates(const Context& ctx, const dbx::Handle& q,
                                                            const std::vector<std::string>& document_ids);

// The sending state of one dispatch.
apigen::DocumentSentState sentState(const docservices::sql::ListLatestMailDispatchForDocumentsRow& row);

// The correction while one runs (reason and start both stored), else none.
std::optional<apigen::DocumentCorrectionState> documentCorrectionResponse(const docbase::sql::Document& d);
std::optional<apigen::DocumentCorrectionState> documentCorrectionResponse(
    const std::optional<std::string>& reason, const std::optional<SysTime>& started_at,
    const std::optional<std::string>& started_by_id);

// Form descriptions as the API answers them (no print hints).
std::vector<apigen::FormField> formFields(const std::vector<builtins::FormField>& in);

// The request's block as JSON text, or 400 "invalid block".
problem::OrProblem<std::string> blockText(const json::Value& block);
// Who writes a block: the caller's employee, none without one.
std::optional<std::string> blockCreator(const Context& ctx);

// A stored block as the API answers it, without a grant; a stored JSON
// that no longer decodes is the error.
Result<apigen::DocumentBlock> mapDocumentBlock(const doccore::DocumentBlockRow& row);

// An item's body as a document block without a grant; none for an item
// without body (an empty row) and for a stored body that no longer decodes
// (logged at WARN).
std::optional<apigen::DocumentBlock> itemBody(const doccore::sql::ListProtocolItemBlocksRow& row);

// The PDF of a preview (a template's or a document's) as the answer
// `Response`, or its problem: the service's sentinels through the generic
// mapping, anything else a failed render.
template <class Response>
apigen::Reply previewReply(const Result<std::string>& pdf) {
  if (!pdf) {
    const Error& err = pdf.error();
    return frame::answer(problem::IsServiceError(err) ? problem::FromError(err) : problem::PdfRender(err));
  }
  Response out;
  out.ContentLength = static_cast<int64_t>(pdf->size());
  out.Body = std::make_unique<http::StringStream>(*pdf);
  return out;
}

}  // namespace daze::documents

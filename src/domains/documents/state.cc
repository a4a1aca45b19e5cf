// The sending, correction, form and block state of documents as the
// operations answer it.
#include "domains/documents/state.h"

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/logging/logging.h"
#include "domains/documents/docservices/docservices.h"
#include "frame/helpers.h"
#include "print/block/block.h"

namespace daze::documents {

// Three answers cover the dispatch states: "sent" stays, "queued" and "sending" both become
// "queued", and whatever else is stored becomes "failed" with a Detail. DispatchState still
// carries the stored word, so a caller can tell "blocked" from "partial". Detail is set in the
// failed branch alone.
apigen::DocumentSentState sentState(const docservices::sql::ListLatestMailDispatchForDocumentsRow& row) {
  apigen::DocumentSentState s{.DispatchId = row.ID, .DispatchState = row.State};
  if (row.SettledAt) s.At = frame::instantFrom(*row.SettledAt);
  s.ById = row.RequestedByID;
  const std::string first_error = row.FirstError.value_or("");
  if (row.State == "sent") {
    s.State = "sent";
  } else if (row.State == "queued" || row.State == "sending") {
    s.State = "queued";
    // Takes back the time copied from SettledAt above: a dispatch still under way answers no time,
    // even if its row carries one.
    s.At = std::nullopt;
  } else {
    // A state not named in this function lands here too, so a newly added one reads as failed
    // until it gets its own branch.
    s.State = "failed";
    if (row.State == "blocked") {
      s.Detail = first_error.empty() ? "Sending is blocked; check the mail configuration." : first_error;
    } else if (row.State == "partial") {
      // With 2 accepted of 3 recipients this reads "2 of 3 recipients accepted"; a stored first
      // error is not shown for a partial dispatch.
      s.Detail = fmt::format("{} of {} recipients accepted", row.AcceptedCount, row.RecipientCount);
    } else {
      s.Detail = first_error.empty() ? "The transport refused the message." : first_error;
    }
  }
  return s;
}

std::map<std::string, apigen::DocumentSentState> sentStates(const Context& ctx, const dbx::Handle& q,
                                                            const std::vector<std::string>& document_ids) {
  std::map<std::string, apigen::DocumentSentState> out;
  if (document_ids.empty()) return out;
  auto rows = docservices::latestDispatches(ctx, q, document_ids);
  // The error is dropped here, so a caller cannot tell a failed read from documents that were
  // never sent.
  if (!rows.ok()) return out;
  for (const docservices::sql::ListLatestMailDispatchForDocumentsRow& r : *rows) {
    // Emplace keeps the first row of a subject; a second row with the same id would be ignored.
    out.emplace(r.SubjectID, sentState(r));
  }
  return out;
}

std::optional<apigen::DocumentCorrectionState> documentCorrectionResponse(
    const std::optional<std::string>& reason, const std::optional<SysTime>& started_at,
    const std::optional<std::string>& started_by_id) {
  // Both values are needed for a correction to count as running. A missing starter does not matter
  // and is answered as absent.
  if (!reason || !started_at) return std::nullopt;
  return apigen::DocumentCorrectionState{
      .Reason = *reason, .StartedAt = frame::instantFrom(*started_at), .StartedById = started_by_id};
}

std::optional<apigen::DocumentCorrectionState> documentCorrectionResponse(const docbase::sql::Document& d) {
  return documentCorrectionResponse(d.CorrectionReason, d.CorrectionStartedAt, d.CorrectionStartedByID);
}

std::vector<apigen::FormField> formFields(const std::vector<builtins::FormField>& in) {
  std::vector<apigen::FormField> out;
  out.reserve(in.size());
  for (const builtins::FormField& f : in) {
    apigen::FormField a{.Label = f.Label, .Path = f.Path, .Type = f.Type};
    // An empty control or an empty list of nested fields is not copied, so the answer's member
    // keeps its default.
    if (!f.Control.empty()) a.Control = f.Control;
    // Nested fields go through the same conversion, as deep as the form is nested; a field without
    // children ends the recursion.
    if (!f.Fields.empty()) a.Fields = formFields(f.Fields);
    out.push_back(std::move(a));
  }
  return out;
}

Result<apigen::DocumentBlock> mapDocumentBlock(const doccore::DocumentBlockRow& row) {
  DAZE_ASSIGN_OR_RETURN(json::Value value, json::Parse(row.Block));
  block::Block b;
  // The decoded block is thrown away: decoding is the check that the stored JSON is still a block,
  // and the parsed JSON itself is what gets answered.
  DAZE_RETURN_IF_ERROR(block::Decode(value, &b));
  return apigen::DocumentBlock{.Anchor = row.Anchor,
                               .Audit = frame::auditOf(row.CreatedAt, row.UpdatedAt, std::nullopt),
                               .Block = std::move(value),
                               .Collaboration = std::nullopt,
                               .CreatedById = row.CreatedByID,
                               .DocumentId = row.DocumentID,
                               .Id = row.ID,
                               .ItemId = row.ItemID,
                               .SortOrder = row.SortOrder};
}

std::optional<apigen::DocumentBlock> itemBody(const doccore::sql::ListProtocolItemBlocksRow& row) {
  // The row of an item without a body has an empty block id; it has to be caught before the
  // mapping, which would otherwise try to parse its block text.
  if (row.ID.empty()) return std::nullopt;
  auto mapped = mapDocumentBlock({.ID = row.ID,
                                  .Block = row.Block,
                                  .DocumentID = row.DocumentID,
                                  .Anchor = row.Anchor,
                                  .ItemID = row.ItemID,
                                  .SortOrder = row.SortOrder,
                                  .CreatedByID = row.CreatedByID,
                                  .CreatedAt = row.CreatedAt,
                                  .UpdatedAt = row.UpdatedAt});
  // One unreadable body costs its own item the body and no more: the error ends in the log, and
  // the caller can go on with the other items.
  if (!mapped.ok()) {
    logging::Warn("dropping a protocol item's body that no longer decodes",
                  {{"block", logging::Value(row.ID)},
                   {"item", logging::Value(row.ItemID.value_or(""))},
                   logging::Err(mapped.error())});
    return std::nullopt;
  }
  return std::move(*mapped);
}

problem::OrProblem<std::string> blockText(const json::Value& block) {
  auto text = json::Encode(block);
  if (!text.ok()) return problem::Validation("invalid block");
  return std::move(*text);
}

std::optional<std::string> blockCreator(const Context& ctx) {
  std::string employee = frame::currentEmployeeID(ctx);
  // An empty id becomes an absent one, so no block is given an empty string as its creator.
  if (employee.empty()) return std::nullopt;
  return employee;
}

}  // namespace daze::documents

// Creating, rewriting and deleting protocol items, each in one transaction
// that keeps the item's search entry.
#include <array>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"
#include "data/dbx/null.h"
#include "data/dbx/tx.h"
#include "directory/searchindex/searchindex.h"
#include "domains/documents/docbase/writes.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/item.h"
#include "domains/protocols/protocolstore/item_numbers.h"

namespace daze::protocolstore {

namespace {

// Creates, changes and deletes protocol items together with their search entries. CreateItem and
// UpdateItem check their input first and then hand a step to writeItem, which runs it in a
// transaction and indexes the row it returns; DeleteItem opens its own transaction because it has
// no row to index. Row and search entry are written in the same transaction, so an error in either
// fails both. The statuses listed here are the ones validItemStatus accepts.
constexpr std::array<std::string_view, 5> kStatuses = {"open", "to_check", "ongoing", "done", "info"};

// An empty status passes because the writers replace it: CreateItem with "open", UpdateItem with
// the stored status.
Error invalidStatus(const std::string& status) {
  if (status.empty() || validItemStatus(status)) return Error();
  return errors::WithDetail(errors::ErrValidation, "invalid item status");
}

// Runs the step in one transaction and keeps the row's search entry.
template <class Step>
Result<protocolrows::ProtocolItem> writeItem(const Context& ctx, dbx::Pool& pool, std::string_view name, Step step) {
  return dbx::InTx(ctx, pool, {.name = name},
                   [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<protocolrows::ProtocolItem> {
                     Result<protocolrows::ProtocolItem> row = step(q);
                     // A failed step returns before the index is touched, and its error ends the
                     // transaction.
                     if (!row.ok()) return row;
                     DAZE_RETURN_IF_ERROR(ix.Upsert(ctx, searchindex::ProtocolTopicItem(*row)));
                     return row;
                   });
}

}  // namespace

// The comparison is exact, so "Done" and the empty string are both invalid here; invalidStatus
// lets the empty one through before asking.
bool validItemStatus(std::string_view status) {
  for (std::string_view s : kStatuses) {
    if (s == status) return true;
  }
  return false;
}

Error validateItemInput(const ItemInput& in) {
  if (TrimUnicodeSpace(in.ProjectID).empty()) return errors::WithDetail(errors::ErrValidation, "projectId is required");
  return invalidStatus(in.Status);
}

// Finds the sequence number to store with a closed item, trying in turn the given number, the one
// kept from an earlier closing and the item's last one. An open item whose last number is 7 closes
// with 7; a later change from done to info keeps 7 even if the last number is 9 by then.
Result<std::optional<int64_t>> closedOutsideMeeting(const Context& ctx, const dbx::Handle& q, std::string_view status,
                                                    const std::optional<int64_t>& given,
                                                    const protocolrows::ProtocolItem& current) {
  // Any other status clears the number, even one the caller has given, so a reopened item does not
  // keep its old closing.
  if (status != "done" && status != "info") return std::optional<int64_t>();
  if (given) return given;
  // The stored number counts only if the item was closed already; otherwise the closing is new and
  // needs a fresh lookup.
  if ((current.Status == "done" || current.Status == "info") && current.ClosedSequenceNo) {
    return current.ClosedSequenceNo;
  }
  auto last = sql::Queries(q.db()).GetItemLastSequenceNo(ctx, current.ID);
  if (last.ok()) return std::optional<int64_t>(*last);
  // An item without any sequence number may still be closed; it then has no closing number.
  if (Is(last.error(), ErrNoRows)) return std::optional<int64_t>();
  return last.error();
}

Result<protocolrows::ProtocolItem> ItemService::CreateItem(const Context& ctx, const ItemInput& in) const {
  DAZE_RETURN_IF_ERROR(validateItemInput(in));
  // Only creating draws a number, so updates and deletes work on a service without numbering.
  if (!numbering_) return Error::New("creating items needs the numbering service");
  return writeItem(ctx, pool_, "protocol.item.create", [&](const dbx::Handle& q) -> Result<protocolrows::ProtocolItem> {
    // A blank origin series is treated like an absent one, so the numbering gets no series fields
    // for it.
    const std::string origin(in.OriginSeriesID ? TrimUnicodeSpace(*in.OriginSeriesID) : std::string_view());
    auto numbering = newItemNumbering(ctx, q, *numbering_, in.ProjectID, origin);
    if (!numbering.ok()) return numbering.error();
    const std::string id = ids::New();
    // A new item has no stored row, hence nullopt, which makes assignFor draw a number. The
    // project's numbering state stays locked until this transaction ends, so slow work does not
    // belong after this line.
    auto number = numbering->assignFor(ctx, q, std::nullopt, in.SectionRoleID.value_or(""));
    if (!number.ok()) return number.error();
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> completed_on, docbase::NullLocalDay(in.CompletedOn, "completedOn"));
    // An item created as done or info gets no closing number, since it has not been in a meeting
    // yet.
    return sql::Queries(q.db()).UpsertProtocolItem(ctx, {.ID = id,
                                                         .ProjectID = in.ProjectID,
                                                         .OriginSeriesID = dbx::NullString(origin),
                                                         .ItemNo = number->Number,
                                                         .Rank = number->Rank,
                                                         .Title = in.Title,
                                                         .SectionRoleID = in.SectionRoleID,
                                                         .AudienceID = in.AudienceID,
                                                         .Status = in.Status.empty() ? "open" : in.Status,
                                                         .CompletedOn = completed_on,
                                                         .ClosedSequenceNo = std::nullopt,
                                                         .CreatedAt = Now(),
                                                         .UpdatedByID = docbase::ActorFromContext(ctx)});
  });
}

Result<protocolrows::ProtocolItem> ItemService::UpdateItem(const Context& ctx, const std::string& id,
                                                           const ItemInput& in) const {
  DAZE_RETURN_IF_ERROR(invalidStatus(in.Status));
  return writeItem(ctx, pool_, "protocol.item.update", [&](const dbx::Handle& q) -> Result<protocolrows::ProtocolItem> {
    // The stored row supplies the fallback status and the earlier closing number. Title, section,
    // audience and completion day are passed on as given, so callers hand in the whole item.
    // Project, origin series and item number are not part of the update.
    auto current = protocolrows::GetProtocolItem(ctx, q.db(), id);
    if (!current.ok()) return current.error();
    const std::string status = in.Status.empty() ? current->Status : in.Status;
    auto closed = closedOutsideMeeting(ctx, q, status, in.ClosedSequenceNo, *current);
    if (!closed.ok()) return closed.error();
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> completed_on, docbase::NullLocalDay(in.CompletedOn, "completedOn"));
    return sql::Queries(q.db()).UpdateProtocolItem(ctx, {.ID = current->ID,
                                                         .Title = in.Title,
                                                         .SectionRoleID = in.SectionRoleID,
                                                         .AudienceID = in.AudienceID,
                                                         .Status = status,
                                                         .CompletedOn = completed_on,
                                                         .ClosedSequenceNo = *closed,
                                                         .UpdatedAt = Now(),
                                                         .UpdatedByID = docbase::ActorFromContext(ctx)});
  });
}

Error ItemService::DeleteItem(const Context& ctx, const std::string& id) const {
  return dbx::InTx(ctx, pool_, {.name = "protocol.item.delete"}, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Error {
    auto deleted = sql::Queries(q.db()).DeleteProtocolItem(ctx, id);
    if (!deleted.ok()) return deleted.error();
    // The search entry is removed under the value the delete query returned, so a delete that
    // fails leaves the index alone.
    return ix.Delete(ctx, "protocol_item", *deleted);
  });
}

}  // namespace daze::protocolstore

// Creating, updating and deleting open protocols, and the agenda entries
// their saves write.
#include "domains/protocols/protocolstore/protocol_write.h"

#include <array>
#include <utility>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"
#include "data/dbx/hold.h"
#include "data/dbx/null.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/projects/projectaudience/audience.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/protocols/protocolpeople/roster.h"
#include "domains/protocols/protocolpeople/sql/queries.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "domains/protocols/protocolstore/sql/queries.h"
#include "domains/staff/staffstore/staffstore.h"

namespace daze::protocolstore {

namespace {

// Writes open protocols with their recipients, agenda entries and items, and keeps the search
// index in step within the same transaction. A save checks its input without the database, then
// holds the series, project and employee it refers to, writes the document and the protocol row,
// replaces the children and finally reloads the record for the index and the answer. Update and
// delete first lock the document row and read the status again under that lock. Items outlive the
// entries that list them: a save upserts items but deletes and inserts entries. The item statuses
// accepted from input are listed here.
constexpr std::array<std::string_view, 5> kItemStatuses = {"open", "to_check", "ongoing", "done", "info"};

// Absent, empty and whitespace-only text all count as blank.
bool blankInput(const std::optional<std::string>& s) { return !s || TrimUnicodeSpace(*s).empty(); }

// The columns a create and an update of the protocol row share.
template <class Row>
Error protocolColumns(Row& row, const ProtocolInput& in, const Context& ctx) {
  // Fills the shared columns only; the ids and the creation or update time are set by the caller,
  // as they differ between the two statements.
  row.SeriesID = in.SeriesID;
  row.EmployeeID = in.EmployeeID;
  // CreateProtocol and UpdateProtocol call this after prepareProtocolInput, which has set a number
  // of at least 1, so the 0 does not come into play there.
  row.SequenceNo = in.SequenceNo.value_or(0);
  row.Location = in.Location;
  row.StartTime = in.StartTime;
  row.EndTime = in.EndTime;
  row.NextSubject = in.NextSubject;
  // Text that is no valid day ends the save here with an error, before the row is written; the
  // same holds for the issue date below.
  DAZE_ASSIGN_OR_RETURN(row.NextDate, docbase::NullLocalDay(in.NextDate, "nextDate"));
  row.NextStartTime = in.NextStartTime;
  row.NextEndTime = in.NextEndTime;
  row.NextLocation = in.NextLocation;
  DAZE_ASSIGN_OR_RETURN(row.IssueDate, docbase::NullLocalDay(in.IssueDate, "issueDate"));
  row.Notes = in.Notes;
  row.UpdatedByID = docbase::ActorFromContext(ctx);
  return {};
}

// An item of status "info" counts as closed just like a "done" one, so it too gets a closing
// sequence number.
bool closingStatus(std::string_view status) { return status == "done" || status == "info"; }

// Validation lets an empty status through, and it is stored as "open".
std::string itemStatus(std::string_view status) { return status.empty() ? "open" : std::string(status); }

// The closing sequence number for the item as read.
std::optional<int64_t> closedFor(const std::optional<protocolrows::ProtocolItem>& stored, std::string_view status,
                                 int64_t sequence_no) {
  // An item keeps the number of the meeting that first closed it. Closed at meeting 4 and saved as
  // "done" or "info" on protocol 6, it still answers 4. Saved as "ongoing" it answers null, which
  // clears the number, and closing it again on protocol 7 gives 7.
  if (!closingStatus(status)) return std::nullopt;
  if (stored && closingStatus(stored->Status) && stored->ClosedSequenceNo) return stored->ClosedSequenceNo;
  return sequence_no;
}

// A new item has no stored project to compare and passes. For a stored one this keeps a save from
// pulling an item of another project onto this agenda.
Error checkItemProject(const std::optional<protocolrows::ProtocolItem>& stored, const std::string& project_id) {
  if (stored && !docbase::sameID(stored->ProjectID, project_id)) {
    return errors::WithDetail(errors::ErrValidation, "item belongs to another project");
  }
  return Error();
}

}  // namespace

// Looks at the input alone and stops at the first fault. Whether the references exist is left to
// prepareProtocolInput and the statements, which run inside the transaction.
Error validateProtocolInput(const ProtocolInput& in) {
  if (in.Language.empty()) return errors::WithDetail(errors::ErrValidation, "language is required");
  if (in.SeriesID.empty()) return errors::WithDetail(errors::ErrValidation, "seriesId is required");
  if (blankInput(in.Subject)) return errors::WithDetail(errors::ErrValidation, "subject is required for Protocol");
  if (blankInput(in.IssueDate)) return errors::WithDetail(errors::ErrValidation, "issueDate is required for Protocol");
  for (const protocolpeople::ProtocolRecipientInput& r : in.Recipients) {
    // Sort order 0 is valid; only negative values are refused.
    if (r.SortOrder < 0 || TrimUnicodeSpace(r.Name).empty()) {
      return errors::WithDetail(errors::ErrValidation, "invalid Protocol recipient");
    }
  }
  DAZE_RETURN_IF_ERROR(protocolpeople::ValidatePeople(in.Recipients));
  if (in.Items) {
    for (const ProtocolItemInput& item : *in.Items) {
      // An empty status is accepted because itemStatus turns it into "open" when the item is
      // written.
      if (item.Status.empty()) continue;
      bool known = false;
      for (std::string_view s : kItemStatuses) known = known || item.Status == s;
      if (!known) return errors::WithDetail(errors::ErrValidation, "invalid Protocol item status");
    }
  }
  return Error();
}

// Checks the references of the input and fills in a missing sequence number, so `in` is changed
// and later steps must use the changed copy. Answers the series, whose project the children are
// checked against. Call it inside the transaction that stores the protocol, as the holds are meant
// to last until then.
Result<protocolrows::ProtocolSeries> prepareProtocolInput(const Context& ctx, const dbx::Handle& q, ProtocolInput& in) {
  // The series is held before it is read, and before its project: every
  // writer of a protocol takes the series first, then the project.
  DAZE_ASSIGN_OR_RETURN(const bool series_held, dbx::Hold(in.SeriesID, [&](const std::string& key) {
                          return sql::Queries(q.db()).HoldProtocolSeries(ctx, key);
                        }));
  if (!series_held) return errors::WithDetail(errors::ErrValidation, "Protocol series reference does not exist");
  auto series = protocolrows::GetProtocolSeries(ctx, q.db(), in.SeriesID);
  if (!series.ok()) return errors::WithDetail(errors::ErrValidation, "Protocol series reference does not exist");
  // The series' project is held until the protocol is stored (dbx::Hold); a
  // series of a deleted project takes no protocols.
  DAZE_ASSIGN_OR_RETURN(const bool project_live, projectstore::HoldProject(ctx, q.db(), series->ProjectID));
  if (!project_live) return errors::WithDetail(errors::ErrValidation, "Protocol series reference does not exist");
  // So is the employee who keeps the minutes: a deletion of the employee in
  // flight is waited for and then counts the protocol, or the write finds the
  // employee gone.
  if (docbase::given(in.EmployeeID)) {
    DAZE_ASSIGN_OR_RETURN(const bool employee_live, staffstore::HoldEmployee(ctx, q.db(), *in.EmployeeID));
    if (!employee_live) return errors::WithDetail(errors::ErrValidation, "employeeId reference does not exist");
  }
  // Without a number the protocol goes to the end of its series: a highest stored number of 7
  // gives 8. The query runs after the series is held.
  if (!in.SequenceNo) {
    auto max = sql::Queries(q.db()).GetMaxProtocolSequenceForSeries(ctx, in.SeriesID);
    if (!max.ok()) return max.error();
    in.SequenceNo = *max + 1;
  }
  // Tests the given and the derived number alike, so 0 is refused as well as negative values.
  if (*in.SequenceNo < 1) return errors::WithDetail(errors::ErrValidation, "sequenceNo must be positive");
  return std::move(*series);
}

// Holds the item's row before reading it, so the status and closing number that closedFor works
// from belong to the held row. An unknown id answers an empty optional and no error, which lets
// the caller treat the item as new. Other read errors are passed on.
Result<std::optional<protocolrows::ProtocolItem>> storedItem(const Context& ctx, const dbx::Handle& q,
                                                             const std::string& id) {
  DAZE_ASSIGN_OR_RETURN(const bool held, dbx::Hold(id, [&](const std::string& key) {
                          return sql::Queries(q.db()).HoldProtocolItem(ctx, key);
                        }));
  if (!held) return std::optional<protocolrows::ProtocolItem>();
  auto item = protocolrows::GetProtocolItem(ctx, q.db(), id);
  if (item.ok()) return std::optional<protocolrows::ProtocolItem>(std::move(*item));
  if (Is(item.error(), ErrNoRows)) return std::optional<protocolrows::ProtocolItem>();
  return item.error();
}

// No audience is always allowed. One that exists must belong to the protocol's project; this is
// checked for the item's audience and, separately, for the entry's.
Error checkAudienceProject(const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& audience_id,
                           const std::string& project_id) {
  if (!docbase::given(audience_id)) return Error();
  auto audience = projectaudience::GetAudience(ctx, q.db(), *audience_id);
  if (!audience.ok()) {
    // A missing audience is the foreign key's to refuse.
    return Is(audience.error(), ErrNoRows) ? Error() : audience.error();
  }
  if (!docbase::sameID(audience->ProjectID, project_id)) {
    return errors::WithDetail(errors::ErrValidation, "audience belongs to another project");
  }
  return Error();
}

// For a write that has not read the item itself. A status that does not close returns at once,
// without holding or reading the item; otherwise the stored item decides whether an earlier
// closing number is kept.
Result<std::optional<int64_t>> closedSequenceNo(const Context& ctx, const dbx::Handle& q, const std::string& item_id,
                                                std::string_view status, int64_t sequence_no) {
  if (!closingStatus(status)) return std::optional<int64_t>();
  auto stored = storedItem(ctx, q, item_id);
  if (!stored.ok()) return stored.error();
  return closedFor(*stored, status, sequence_no);
}

// Only inserts, so when a list is replaced the old rows must be gone before the call.
Error writeEntryResponsibles(const Context& ctx, const dbx::Handle& q, const std::string& entry_id,
                             const std::vector<ProtocolEntryResponsibleInput>& in) {
  const std::optional<std::string> actor = docbase::ActorFromContext(ctx);
  for (size_t i = 0; i < in.size(); i++) {
    const ProtocolEntryResponsibleInput& r = in[i];
    const std::string_view name = TrimUnicodeSpace(r.Name);
    // A row with a blank name is dropped without an error. This comes before the due date is
    // parsed, so a bad date on such a row does not fail the save.
    if (name.empty()) continue;
    DAZE_ASSIGN_OR_RETURN(std::optional<Date> due, docbase::NullLocalDay(r.DueDate, "responsibles[].dueDate"));
    // The sort order is the position in the input, not a count of stored rows: with three inputs
    // of which the second is blank, the stored orders are 0 and 2. The gap does no harm to the
    // sequence.
    auto row = sql::Queries(q.db()).InsertProtocolEntryResponsible(ctx, {.ID = ids::New(),
                                                                         .EntryID = entry_id,
                                                                         .SortOrder = static_cast<int64_t>(i),
                                                                         .EmployeeID = r.EmployeeID,
                                                                         .CompanyID = r.CompanyID,
                                                                         .ContactID = r.ContactID,
                                                                         .Mode = "action",
                                                                         .DueDate = due,
                                                                         .AllPartners = r.AllPartners,
                                                                         .Name = std::string(name),
                                                                         .UpdatedByID = actor});
    if (!row.ok()) return row.error();
  }
  return Error();
}

// Creates or updates one item and puts it in the search index. `stored` has to be the item as read
// by storedItem, or empty for a new one, since the project check, the number and the closing
// sequence number all depend on it.
Error writeAgendaItem(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                      const itemNumbering& numbering, const agendaProtocol& protocol,
                      const std::string& item_id, const std::optional<protocolrows::ProtocolItem>& stored,
                      const ProtocolItemInput& in, SysTime now) {
  DAZE_RETURN_IF_ERROR(checkItemProject(stored, protocol.ProjectID));
  DAZE_RETURN_IF_ERROR(checkAudienceProject(ctx, q, in.AudienceID, protocol.ProjectID));
  // Runs after both project checks, so a refused item is not given a number. An item without a
  // section role is passed on as the empty string.
  auto number = numbering.assignFor(ctx, q, stored, in.SectionRoleID.value_or(""));
  if (!number.ok()) return number.error();
  const std::string status = itemStatus(in.Status);
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> completed_on, docbase::NullLocalDay(in.CompletedOn, "completedOn"));
  auto row = sql::Queries(q.db()).UpsertProtocolItem(ctx, {.ID = item_id,
                                                           .ProjectID = protocol.ProjectID,
                                                           .OriginSeriesID = protocol.SeriesID,
                                                           .ItemNo = number->Number,
                                                           .Rank = number->Rank,
                                                           .Title = in.Title,
                                                           .SectionRoleID = in.SectionRoleID,
                                                           .AudienceID = in.AudienceID,
                                                           .Status = status,
                                                           .CompletedOn = completed_on,
                                                           .ClosedSequenceNo = closedFor(stored, status, protocol.SequenceNo),
                                                           .CreatedAt = now,
                                                           .UpdatedByID = docbase::ActorFromContext(ctx)});
  if (!row.ok()) return row.error();
  // The index entry is built from the row the statement returned, so it shows what was stored,
  // including the assigned number.
  return ix.Upsert(ctx, searchindex::ProtocolTopicItem(*row));
}

// Puts an item on the agenda. The item must be written before, as the entry refers to it by id,
// and the entry's audience is its own, apart from the item's.
Error insertAgendaEntry(const Context& ctx, const dbx::Handle& q, const agendaProtocol& protocol,
                        const std::string& entry_id, const std::string& item_id,
                        const std::optional<std::string>& audience_id,
                        const std::vector<ProtocolEntryResponsibleInput>& responsibles, SysTime now) {
  DAZE_RETURN_IF_ERROR(checkAudienceProject(ctx, q, audience_id, protocol.ProjectID));
  auto entry = sql::Queries(q.db()).InsertProtocolEntry(ctx, {.ID = entry_id,
                                                              .ItemID = item_id,
                                                              .ProtocolID = protocol.ID,
                                                              .AudienceID = audience_id,
                                                              .CreatedAt = now,
                                                              .UpdatedByID = docbase::ActorFromContext(ctx)});
  if (!entry.ok()) return entry.error();
  return writeEntryResponsibles(ctx, q, entry->ID, responsibles);
}

// Brings recipients and agenda to the state of the input. Recipients are replaced on every call,
// the agenda only when the input carries one. Expects the input as prepareProtocolInput left it,
// since its sequence number closes items.
Error replaceProtocolChildren(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                              const numbers::Numbering& numbering, const std::string& protocol_id,
                              const protocolrows::ProtocolSeries& series, const ProtocolInput& in) {
  // Absent items leave the agenda as it is, while an empty list clears it. Only the protocol's
  // entries are deleted here, not the items they listed.
  if (in.Items) DAZE_RETURN_IF_ERROR(sql::Queries(q.db()).DeleteProtocolEntries(ctx, protocol_id));
  DAZE_RETURN_IF_ERROR(protocolpeople::sql::Queries(q.db()).DeleteProtocolRecipients(ctx, protocol_id));
  DAZE_RETURN_IF_ERROR(protocolpeople::insertProtocolRecipients(ctx, q, protocol_id, series.ProjectID, in.Recipients));
  // The sync is given only ids and no recipients, so it has to follow the insert of the new ones.
  DAZE_RETURN_IF_ERROR(protocolpeople::syncRosterFromProtocol(ctx, q, series.ID, protocol_id));
  if (!in.Items) return Error();

  // One numbering object serves the whole loop, so each item is numbered through the same state as
  // those before it.
  auto items = newItemNumbering(ctx, q, numbering, series.ProjectID, series.ID);
  if (!items.ok()) return items.error();
  const agendaProtocol protocol{
      .ID = protocol_id, .SeriesID = series.ID, .ProjectID = series.ProjectID, .SequenceNo = in.SequenceNo.value_or(0)};
  // Taken once, so the items and entries of one save share the same time.
  const SysTime now = Now();
  for (const ProtocolItemInput& item : *in.Items) {
    std::optional<protocolrows::ProtocolItem> stored;
    std::string item_id;
    if (docbase::given(item.ItemID)) {
      item_id = *item.ItemID;
      // An id that is not stored leaves `stored` empty, and the item is then created under the id
      // the caller gave.
      auto read = storedItem(ctx, q, item_id);
      if (!read.ok()) return read.error();
      stored = std::move(*read);
    } else {
      item_id = ids::New();
    }
    // A caller that sends the entry's id back keeps it, although the row is written anew; without
    // one the entry gets a fresh id on each save.
    const std::string entry_id = docbase::given(item.EntryID) ? *item.EntryID : ids::New();
    DAZE_RETURN_IF_ERROR(writeAgendaItem(ctx, q, ix, *items, protocol, item_id, stored, item, now));
    DAZE_RETURN_IF_ERROR(
        insertAgendaEntry(ctx, q, protocol, entry_id, item_id, item.EntryAudienceID, item.Responsibles, now));
  }
  return Error();
}

// The last step of a create or update: it reads the protocol back, so the index and the caller's
// answer both come from the same stored record. Run earlier, it would miss recipients and entries
// not yet written.
Result<protocoldoc::ProtocolRecord> reindexProtocol(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                                const std::string& id) {
  auto rec = protocoldoc::loadProtocol(ctx, q, id);
  if (!rec.ok()) return rec;
  DAZE_RETURN_IF_ERROR(ix.Upsert(ctx, searchindex::ProtocolItem(rec->Protocol, rec->Document)));
  return rec;
}

// The protocol read again under the lock of its document row: an issue or a
// deletion running alongside has then either committed (this write finds
// the protocol issued or gone) or waits for this write to end.
Result<protocoldoc::sql::ProtocolView> lockProtocol(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  const protocoldoc::sql::Queries protocols(q.db());
  // This read serves only to find the document to lock. Its status may be out of date by the time
  // the lock is granted, so it must not be used for a decision.
  auto first = protocols.GetProtocol(ctx, id);
  if (!first.ok()) return docbase::wrapNotFound(first.error());
  if (auto lock = docbase::LockDocument(ctx, q.db(), first->DocumentID); !lock.ok()) {
    return docbase::wrapNotFound(lock.error());
  }
  // The row that counts. A protocol deleted while this call waited for the lock ends here as not
  // found.
  auto p = protocols.GetProtocol(ctx, id);
  if (!p.ok()) return docbase::wrapNotFound(p.error());
  return std::move(*p);
}

// The lock and the status check in one call, in this order: a status tested before the lock could
// change before the write. The caller gets the row as read under the lock.
Result<protocoldoc::sql::ProtocolView> requireOpenProtocol(const Context& ctx, const dbx::Handle& q,
                                                          const std::string& id) {
  auto p = lockProtocol(ctx, q, id);
  if (!p.ok()) return p.error();
  if (p->Status != "open") return errors::WithDetail(errors::ErrImmutableDocument, "protocol is not open");
  return std::move(*p);
}

// The pointer leads into this service's own member, so it is valid only while the service lives.
Result<const numbers::Numbering*> ProtocolService::numbering() const {
  if (!numbering_) return Error::New("protocol writes need the numbering service");
  return &*numbering_;
}

// Checks the input and the numbering before a transaction is opened, so a bad call costs no
// database work. Inside it, the document comes first, then the protocol row that carries its id,
// then the children that carry the protocol's id, and last the reload for the index.
Result<protocoldoc::ProtocolRecord> ProtocolService::CreateProtocol(const Context& ctx,
                                                                const ProtocolInput& in) const {
  DAZE_RETURN_IF_ERROR(validateProtocolInput(in));
  auto numbers = numbering();
  if (!numbers.ok()) return numbers.error();
  return dbx::InTx(
      ctx, pool_, {.name = "protocol.create"}, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<protocoldoc::ProtocolRecord> {
        // A copy, because prepareProtocolInput fills in the sequence number and the caller's input
        // is const.
        ProtocolInput input = in;
        auto series = prepareProtocolInput(ctx, q, input);
        if (!series.ok()) return series.error();
        const SysTime now = Now();
        const std::string document_id = ids::New(), id = ids::New();
        DAZE_RETURN_IF_ERROR(doccore::insertDocument(ctx, q, document_id, "protocol", input.Language, input.Subject,
                                                     input.SubjectExtra, input.SubjectExtraEnabled, now));
        sql::InsertProtocolParams row{
            .ID = id, .DocumentID = document_id, .PreviousProtocolID = input.PreviousProtocolID, .CreatedAt = now};
        DAZE_RETURN_IF_ERROR(protocolColumns(row, input, ctx));
        DAZE_RETURN_IF_ERROR(sql::Queries(q.db()).InsertProtocol(ctx, row));
        DAZE_RETURN_IF_ERROR(replaceProtocolChildren(ctx, q, ix, **numbers, id, *series, input));
        return reindexProtocol(ctx, q, ix, id);
      });
}

// Replaces the content of an open protocol. The document row is locked first and the series and
// project are held after it. Document, protocol row and children are then written in that order,
// and the answer is read back as in a create.
Result<protocoldoc::ProtocolRecord> ProtocolService::UpdateProtocol(const Context& ctx, const std::string& id,
                                                                const ProtocolInput& in) const {
  DAZE_RETURN_IF_ERROR(validateProtocolInput(in));
  auto numbers = numbering();
  if (!numbers.ok()) return numbers.error();
  return dbx::InTx(
      ctx, pool_, {.name = "protocol.update"}, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<protocoldoc::ProtocolRecord> {
        auto current = lockProtocol(ctx, q, id);
        if (!current.ok()) return current.error();
        if (current->Status != "open") return errors::ErrImmutableDocument;
        ProtocolInput input = in;
        // A protocol that stays in its series keeps its number; without this, prepareProtocolInput
        // would move it to the end. Number 5 saved without a number stays 5, but moved to a series
        // whose highest number is 9 it becomes 10.
        if (!input.SequenceNo && docbase::sameID(input.SeriesID, current->SeriesID))
          input.SequenceNo = current->SequenceNo;
        auto series = prepareProtocolInput(ctx, q, input);
        if (!series.ok()) return series.error();
        const SysTime now = Now();
        DAZE_RETURN_IF_ERROR(doccore::updateDocumentContent(ctx, q, current->DocumentID, now, input.Language,
                                                            input.Subject, input.SubjectExtra,
                                                            input.SubjectExtraEnabled));
        sql::UpdateProtocolParams row{.ID = current->ID, .UpdatedAt = now};
        DAZE_RETURN_IF_ERROR(protocolColumns(row, input, ctx));
        auto rows = sql::Queries(q.db()).UpdateProtocol(ctx, row);
        if (!rows.ok()) return rows.error();
        // An update that changed no row stops here, before recipients and agenda are replaced.
        if (*rows == 0) return errors::ErrImmutableDocument;
        DAZE_RETURN_IF_ERROR(replaceProtocolChildren(ctx, q, ix, **numbers, current->ID, *series, input));
        return reindexProtocol(ctx, q, ix, current->ID);
      });
}

// Works under the same document lock as an update, so the status and revision tested here cannot
// be changed by an issue running alongside.
Error ProtocolService::DeleteProtocol(const Context& ctx, const std::string& id) const {
  return dbx::InTx(ctx, pool_, {.name = "protocol.delete"}, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Error {
    auto current = lockProtocol(ctx, q, id);
    if (!current.ok()) return current.error();
    if (current->Status != "open") return errors::ErrImmutableDocument;
    auto doc = doccore::documentRow(ctx, q.db(), current->DocumentID);
    if (!doc.ok()) return doc.error();
    // Being open is not enough: a protocol reopened for a correction is open too, but its document
    // has a revision of 1 or more from its issue and must stay.
    if (doc->Revision >= 1) return errors::ErrImmutableDocument;
    DAZE_RETURN_IF_ERROR(sql::Queries(q.db()).DeleteProtocol(
        ctx, {.ID = current->ID, .DeletedAt = Now(), .UpdatedByID = docbase::ActorFromContext(ctx)}));
    // The index is addressed by the document's id, not the protocol's.
    return ix.Delete(ctx, "document", current->DocumentID);
  });
}

}  // namespace daze::protocolstore

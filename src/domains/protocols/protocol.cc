// Single protocols of a series: list, create, read, update, delete and the
// editing form. Every rule of the protocol itself is the protocol
// service's; this file maps its records to the API and back.
#include "domains/documents/docservices/docservices.h"
#include "domains/documents/services.h"
#include "domains/documents/state.h"
#include "domains/protocols/protocols.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "base/errors/errors.h"
#include "domains/protocols/answers.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocoldoc/variants.h"
#include "domains/protocols/protocolpeople/sql/queries.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"
#include "print/builtins/form.h"

namespace daze::protocols {

using namespace documents;  // the state of documents as the operations answer it

namespace {

// Cuts a stored time to its first five characters, so "09:30:00" goes out as "09:30". A shorter
// text passes whole because substr clamps the length, and an absent time stays absent instead of
// turning into an empty string.
std::optional<std::string> clock(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return t->substr(0, 5);
}

apigen::ProtocolRecipient recipientResponse(const protocolpeople::sql::ListProtocolRecipientsRow& r) {
  return apigen::ProtocolRecipient{
      .CompanyId = r.CompanyID,
      .CompanyPhoto = frame::listPhoto(r.CompanyPhotoSha, r.CompanyPhotoWidth, r.CompanyPhotoHeight),
      .ContactId = r.ContactID,
      .ContactPhoto = frame::listPhoto(r.ContactPhotoSha, r.ContactPhotoWidth, r.ContactPhotoHeight),
      .Email = r.Email,
      .Id = r.ID,
      .IsAttendee = r.IsAttendee,
      .IsDistributor = r.IsDistributor,
      .Name = r.Name,
      .ParticipantId = r.ParticipantID,
      .ProtocolId = r.ProtocolID,
      .RoleCode = r.RoleCode,
      .RoleName = r.RoleName,
      .SortOrder = r.SortOrder};
}

// The item as its first entry row shows it, without entries.
apigen::ProtocolAgendaItem agendaItemOf(const protocoldoc::ProtocolRecord& rec, const protocoldoc::sql::ListProtocolItemEntriesRow& e) {
  // Stays empty both for an item whose section has no role and for a role the record holds no
  // party for; the heading below is then built from the section's code and name alone.
  std::string party;
  if (e.SectionRoleID) {
    if (auto p = rec.Parties.find(*e.SectionRoleID); p != rec.Parties.end()) party = p->second;
  }
  // An item without a stored body in the record leaves this unset, so Block is absent rather than
  // an empty block.
  std::optional<apigen::DocumentBlock> body;
  if (auto b = rec.ItemBodies.find(e.ItemID); b != rec.ItemBodies.end()) body = itemBody(b->second);
  // EntryId, EntryAudienceId, DueDate and Responsibles are only placeholders here:
  // protocolAgendaItems fills them when it meets the entry written on the protocol being answered.
  // Entries has to be a present, empty list, because that method appends through the optional
  // without testing it first.
  return apigen::ProtocolAgendaItem{.AudienceId = e.ItemAudienceID,
                                    .Block = std::move(body),
                                    .CompletedOn = day(e.CompletedOn),
                                    .DueDate = std::nullopt,
                                    .Entries = std::vector<apigen::ProtocolEntry>{},
                                    .EntryAudienceId = std::nullopt,
                                    .EntryId = std::nullopt,
                                    .Id = e.ItemID,
                                    .ItemNo = e.ItemNo,
                                    .Rank = e.Rank,
                                    .Responsibles = std::vector<apigen::ProtocolAgendaItemResponsible>{},
                                    .SectionCode = e.SectionCode,
                                    .SectionHeading = frame::textOrNull(protocoldoc::SectionHeading(
                                        e.SectionCode.value_or(""), e.SectionName.value_or(""), party)),
                                    .SectionName = e.SectionName,
                                    .SectionParty = frame::textOrNull(party),
                                    .SectionRoleId = e.SectionRoleID,
                                    .Status = e.Status,
                                    .Title = e.Title};
}

// Through the parameter's implicit conversion a plain string comes out as a present value too,
// even when it is empty; no text is turned into null here.
std::optional<std::string> optionalText(const std::optional<std::string>& s) { return s; }

}  // namespace

// Folds the flat entry rows into items: the first row of an item id creates the item, later rows
// with that id only add an entry. Items keep the order of first appearance and entries the order
// of the rows, so the order of rec.Entries decides both. Rows for items A, B, A give two items: A
// with entries 001 and 002, B with 001. API::agendaItem calls it as well, to show one item exactly
// as the whole agenda does.
std::vector<apigen::ProtocolAgendaItem> protocolAgendaItems(const protocoldoc::ProtocolRecord& rec) {
  // Stands in for the list of an entry without responsibles, so the loop and the due date below
  // need no case of their own.
  static const std::vector<protocoldoc::sql::ListProtocolEntryResponsiblesRow> kNone;
  std::vector<apigen::ProtocolAgendaItem> agenda;
  // Item id to index in agenda. An index stays right when the vector grows, where a pointer or
  // reference to the item would dangle.
  std::map<std::string, size_t, std::less<>> position;
  for (const protocoldoc::sql::ListProtocolItemEntriesRow& e : rec.Entries) {
    // Looked up by the entry's id, not the item's: two entries of one item can name different
    // people and dates.
    auto found = rec.Responsibles.find(e.ID);
    const auto& rows = found != rec.Responsibles.end() ? found->second : kNone;
    std::vector<apigen::ProtocolAgendaItemResponsible> responsibles;
    responsibles.reserve(rows.size());
    for (const auto& r : rows) responsibles.push_back(responsibleWithPhotos(r));
    // Worked out from this entry's rows alone, and used further down just when the entry is the
    // current one; due dates of an item's other entries never reach the item.
    const std::optional<Date> due =
        protocoldoc::EarliestDue(rows, [](const protocoldoc::sql::ListProtocolEntryResponsiblesRow& r) { return r.DueDate; });

    // agenda.size() is the index the item gets if it is new, so the push_back on the next line has
    // to come before the lookup by that index. For an id already seen, try_emplace leaves the map
    // as it is and hands back the earlier index.
    auto [at, added] = position.try_emplace(e.ItemID, agenda.size());
    if (added) agenda.push_back(agendaItemOf(rec, e));
    // Valid for this pass of the loop only, since a later push_back may move the items.
    apigen::ProtocolAgendaItem& item = agenda[at->second];
    // Rows of other protocols stay in the item's list of entries, but only a row written on this
    // protocol may set the item's own entry fields.
    const bool current = e.ProtocolID == rec.Protocol.ID;
    // The number is taken from the size before the entry is added: an empty list gives "001", a
    // list of eleven gives "012", and after 999 the text simply grows to four digits. Numbering
    // therefore restarts for each item and follows row order. The responsibles are copied here
    // because the block below may still move them.
    item.Entries->push_back(apigen::ProtocolEntry{.AudienceId = e.EntryAudienceID,
                                                  .EntryNo = fmt::format("{:03}", item.Entries->size() + 1),
                                                  .Id = e.ID,
                                                  .IsCurrent = current,
                                                  .MeetingDate = day(e.IssueDate),
                                                  .ProtocolId = e.ProtocolID,
                                                  .Responsibles = responsibles,
                                                  .SequenceNo = e.SequenceNo});
    // An item with no entry on this protocol never gets here and keeps EntryId and DueDate unset
    // and Responsibles empty, although its entries from other protocols are listed.
    if (current) {
      item.EntryId = e.ID;
      item.EntryAudienceId = e.EntryAudienceID;
      // The entry pushed above already holds its own copy, so the local list can be given away.
      item.Responsibles = std::move(responsibles);
      item.DueDate = day(due);
    }
  }
  return agenda;
}

// Builds the head from two rows: language, revision, subject and correction come from the
// document, the rest of the head from the protocol view. Recipients and items follow only for a
// record that is no summary. The sent state is not set here; protocolAnswer and ListProtocols add
// it afterwards.
apigen::Protocol protocolResponse(const protocoldoc::ProtocolRecord& rec) {
  const protocoldoc::sql::ProtocolView& p = rec.Protocol;
  const docbase::sql::Document& d = rec.Document;
  apigen::Protocol out{
      .Audit = frame::auditOf(p.CreatedAt, p.UpdatedAt, p.UpdatedByID),
      .Correction = documentCorrectionResponse(d),
      .DeletedAt = p.DeletedAt ? std::optional<std::string>(frame::instantFrom(*p.DeletedAt)) : std::nullopt,
      .DocumentId = p.DocumentID,
      .EmployeeId = p.EmployeeID,
      .EndTime = clock(p.EndTime),
      .Id = p.ID,
      .IssueDate = day(p.IssueDate),
      .ItemCount = rec.ItemCount,
      .Language = d.Language,
      .Location = p.Location,
      .NextDate = day(p.NextDate),
      .NextEndTime = clock(p.NextEndTime),
      .NextLocation = p.NextLocation,
      .NextStartTime = clock(p.NextStartTime),
      .NextSubject = p.NextSubject,
      .Notes = p.Notes,
      .Number = p.Number,
      .PreviousProtocolId = p.PreviousProtocolID,
      .ProjectId = p.ProjectID,
      .ProjectName = p.ProjectName,
      .ProjectNumber = p.ProjectNumber,
      .Revision = d.Revision,
      .SequenceNo = p.SequenceNo,
      .SeriesId = p.SeriesID,
      .StartTime = clock(p.StartTime),
      .Status = p.Status,
      .SubProjectId = p.SubProjectID,
      .Subject = optionalText(d.Subject),
      .SubjectExtra = optionalText(d.SubjectExtra),
      .SubjectExtraEnabled = d.SubjectExtraEnabled};
  // A summary leaves Recipients and Items unset rather than empty, so "not loaded" can be told
  // from "none". Its ItemCount is the one the record brought along.
  if (rec.Summary) return out;
  std::vector<apigen::ProtocolRecipient> recipients;
  recipients.reserve(rec.Recipients.size());
  for (const auto& r : rec.Recipients) recipients.push_back(recipientResponse(r));
  out.Recipients = std::move(recipients);
  out.Items = protocolAgendaItems(rec);
  // Replaces the record's count by the number of items just built. It counts items, not entries:
  // three entry rows spread over two items give 2.
  out.ItemCount = static_cast<int64_t>(out.Items->size());
  return out;
}

namespace {

// An agenda item of the body as the service's input; what the record only
// shows (number, rank, section names, block, entries, ...) is ignored.
protocolstore::ProtocolItemInput protocolItemInput(const apigen::ProtocolAgendaItem& in) {
  protocolstore::ProtocolItemInput out{.ItemID = frame::textOrNull(in.Id),
                                       .EntryID = in.EntryId,
                                       .CompletedOn = in.CompletedOn,
                                       .Title = in.Title,
                                       .SectionRoleID = in.SectionRoleId,
                                       .AudienceID = in.AudienceId,
                                       .EntryAudienceID = in.EntryAudienceId,
                                       .Status = in.Status};
  // A list missing from the body leaves the input's default untouched; a present one is converted
  // even when it is empty.
  if (in.Responsibles) out.Responsibles = responsibleInputs(*in.Responsibles);
  return out;
}

}  // namespace

// Shared by creating and updating. It works from the body alone and never reads the stored
// protocol, so a field left out arrives as absent, or as false for the flags, and not as its
// present value.
protocolstore::ProtocolInput protocolInput(const apigen::ProtocolInput& in) {
  protocolstore::ProtocolInput out{.SeriesID = in.SeriesId,
                                            .Language = in.Language,
                                            .IssueDate = in.IssueDate,
                                            .Subject = in.Subject,
                                            .SubjectExtra = in.SubjectExtra,
                                            .SubjectExtraEnabled = in.SubjectExtraEnabled.value_or(false),
                                            .Notes = in.Notes,
                                            .EmployeeID = in.EmployeeId,
                                            .SequenceNo = in.SequenceNo,
                                            .Location = in.Location,
                                            .StartTime = in.StartTime,
                                            .EndTime = in.EndTime,
                                            .NextSubject = in.NextSubject,
                                            .NextDate = in.NextDate,
                                            .NextStartTime = in.NextStartTime,
                                            .NextEndTime = in.NextEndTime,
                                            .NextLocation = in.NextLocation};
  // Missing and empty recipients look the same to the service: both give an empty list.
  if (in.Recipients) {
    for (const apigen::ProtocolRecipientInput& r : *in.Recipients) {
      out.Recipients.push_back({.SortOrder = r.SortOrder,
                                .CompanyID = r.CompanyId,
                                .ContactID = r.ContactId,
                                .Name = r.Name,
                                .Email = r.Email,
                                .IsAttendee = r.IsAttendee.value_or(false),
                                .IsDistributor = r.IsDistributor.value_or(false)});
    }
  }
  // Unlike the recipients, the items keep the difference between missing and empty: no list in the
  // body leaves the optional unset, an empty list gives a present list with nothing in it.
  // Dropping the emplace would break the access on the next line.
  if (in.Items) {
    out.Items.emplace();
    out.Items->reserve(in.Items->size());
    for (const apigen::ProtocolAgendaItem& item : *in.Items) out.Items->push_back(protocolItemInput(item));
  }
  return out;
}

// Makes a new service object on each call, over the shared database and this API's numbering, so
// nothing held in the object itself carries over from one call to the next.
protocolstore::ProtocolService API::protocols() { return protocolstore::ProtocolService(*srv_.DB, numbering_); }

// The full answer for one protocol. The sent state is kept under the document's id, not the
// protocol's; when the lookup brings nothing for it, Sent stays unset. Each call does a lookup of
// its own, which is why ListProtocols does not use this method for its rows.
apigen::Protocol API::protocolAnswer(const Context& ctx, const protocoldoc::ProtocolRecord& rec) {
  apigen::Protocol out = protocolResponse(rec);
  auto sent = sentStates(ctx, srv_.Q, {rec.Protocol.DocumentID});
  if (auto s = sent.find(rec.Protocol.DocumentID); s != sent.end()) out.Sent = std::move(s->second);
  return out;
}

apigen::Reply API::ListProtocols(const Context& ctx, apigen::ListProtocolsRequestObject& request) {
  const auto& params = request.Params;
  // A malformed filter id is answered as a validation problem that names the parameter, whereas a
  // malformed id in the path is answered as not found by the handlers below.
  if (params.ProjectId && !frame::isUUID(*params.ProjectId)) {
    return frame::answer(problem::Validation("projectId must be a valid UUID"));
  }
  if (params.SeriesId && !frame::isUUID(*params.SeriesId)) {
    return frame::answer(problem::Validation("seriesId must be a valid UUID"));
  }
  // The same window goes into the query and into the page reply at the end, so what the reply says
  // about limit and offset matches the rows that were read.
  const frame::listWindow w = frame::windowOf(params.Limit, params.Offset);
  auto list = protocols().ListProtocols(ctx, {.Limit = static_cast<int32_t>(w.Limit),
                                              .Offset = static_cast<int32_t>(w.Offset),
                                              .ProjectID = params.ProjectId,
                                              .SubProjectID = params.SubProjectId,
                                              .SeriesID = params.SeriesId,
                                              .Status = params.Status,
                                              .Q = params.Q});
  if (!list.ok()) return frame::answer(problem::FromError(list.error()));
  // Collected first so that one sentStates call covers the whole page instead of one call per row.
  std::vector<std::string> documents;
  for (const protocoldoc::ProtocolRecord& r : list->Items) documents.push_back(r.Protocol.DocumentID);
  auto sent = sentStates(ctx, srv_.Q, documents);
  // Total is the count the service reports for the list, not the number of rows on this page.
  frame::Page<apigen::Protocol> page{.Total = list->Total};
  page.Items.reserve(list->Items.size());
  for (const protocoldoc::ProtocolRecord& r : list->Items) {
    apigen::Protocol p = protocolResponse(r);
    if (auto s = sent.find(r.Protocol.DocumentID); s != sent.end()) p.Sent = s->second;
    page.Items.push_back(std::move(p));
  }
  return frame::pageReply<apigen::ListProtocols200JSONResponse>(std::move(page), w);
}

apigen::Reply API::CreateProtocol(const Context& ctx, apigen::CreateProtocolRequestObject& request) {
  auto rec = protocols().CreateProtocol(ctx, protocolInput(request.Body));
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  return frame::reply<apigen::CreateProtocol201JSONResponse>(protocolAnswer(ctx, *rec));
}

apigen::Reply API::GetProtocol(const Context& ctx, apigen::GetProtocolRequestObject& request) {
  // Stops a malformed id before the service is called and gives it the same answer as an id nobody
  // has.
  if (!frame::isUUID(request.Id)) return frame::answer(problem::FromError(errors::ErrNotFound));
  auto rec = protocols().GetProtocol(ctx, request.Id);
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  return frame::reply<apigen::GetProtocol200JSONResponse>(protocolAnswer(ctx, *rec));
}

// Takes the same input as creating. SubjectExtraEnabled left out of the body thus reaches the
// service as false, and a missing item list as absent, not as an empty one.
apigen::Reply API::UpdateProtocol(const Context& ctx, apigen::UpdateProtocolRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::FromError(errors::ErrNotFound));
  auto rec = protocols().UpdateProtocol(ctx, request.Id, protocolInput(request.Body));
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  return frame::reply<apigen::UpdateProtocol200JSONResponse>(protocolAnswer(ctx, *rec));
}

apigen::Reply API::DeleteProtocol(const Context& ctx, apigen::DeleteProtocolRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::FromError(errors::ErrNotFound));
  if (Error err = protocols().DeleteProtocol(ctx, request.Id)) return frame::answer(problem::FromError(err));
  return apigen::DeleteProtocol204Response{};
}

apigen::Reply API::IssueProtocol(const Context& ctx, apigen::IssueProtocolRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::FromError(errors::ErrNotFound));
  auto rec = protocols().IssueProtocol(ctx, request.Id, frame::currentEmployeeID(ctx));
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  // Runs only once issuing has succeeded, with the document id and revision of the record that
  // came back; its outcome is not looked at, so the answer below does not depend on it.
  docservices::afterIssue(documents::templates(srv_), freezeIssued_, ctx, rec->Document.ID, rec->Document.Revision,
                          true);
  return frame::reply<apigen::IssueProtocol200JSONResponse>(protocolAnswer(ctx, *rec));
}

apigen::Reply API::CorrectProtocol(const Context& ctx, apigen::CorrectProtocolRequestObject& request) {
  auto rec = protocols().StartCorrection(ctx, request.Id, request.Body.Reason, frame::currentEmployeeID(ctx));
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  return frame::reply<apigen::CorrectProtocol200JSONResponse>(protocolAnswer(ctx, *rec));
}

// Reads the protocol first to get its document and revision; the variants are looked up by those
// two, not by the protocol's id.
apigen::Reply API::ListProtocolVariants(const Context& ctx, apigen::ListProtocolVariantsRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::FromError(errors::ErrNotFound));
  auto rec = protocols().GetProtocol(ctx, request.Id);
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  // Starts as a present, empty list: that is the answer for revision 0, and the loop appends
  // through the optional without testing it.
  apigen::ProtocolVariantList out{.Items = std::vector<apigen::ProtocolVariant>{}};
  // At revision 0 the variants are not queried at all, and the caller gets an empty list rather
  // than an error.
  if (rec->Document.Revision > 0) {
    auto variants = protocoldoc::ListProtocolVariants(ctx, *srv_.DB, rec->Document.ID,
                                                    rec->Document.Revision);
    // The protocol is known to exist by now, so a failure here is answered as internal, while
    // errors of the read above are mapped by their kind.
    if (!variants.ok()) return frame::answer(problem::Internal(variants.error()));
    for (protocoldoc::ProtocolVariantSummary& v : *variants) {
      out.Items->push_back({.AudienceIds = std::move(v.AudienceIDs),
                            .ItemCount = v.ItemCount,
                            .Label = std::move(v.Label),
                            .RecipientIds = std::move(v.RecipientIDs),
                            .VariantKey = std::move(v.VariantKey)});
    }
  }
  return frame::reply<apigen::ListProtocolVariants200JSONResponse>(std::move(out));
}

// The row is loaded just to answer with a problem when the protocol does not resolve. Nothing of
// it goes into the form, so the fields do not depend on which protocol was asked for.
apigen::Reply API::GetProtocolForm(const Context& ctx, apigen::GetProtocolFormRequestObject& request) {
  if (auto row = frame::liveRow(ctx, dbx::Bind<protocoldoc::GetProtocol>(*srv_.DB), request.Id, "protocol not found");
      !row.ok()) {
    return frame::answer(std::move(row).problem());
  }
  return frame::reply<apigen::GetProtocolForm200JSONResponse>(
      apigen::DocumentForm{.DocType = "protocol", .Fields = formFields(builtins::ProtocolForm())});
}

}  // namespace daze::protocols

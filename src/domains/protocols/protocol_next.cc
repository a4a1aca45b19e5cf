// The next protocol of a series: what it would open with (the proposal,
// computed with full access: every carried item stays, whatever audience
// it carries) and its creation from that proposal with the caller's
// changes to the head.
//
// The proposal reads outside the creating transaction: two creations that
// overlap both pass the open-protocol count, and the unique sequence number
// of the series lets only one of them commit.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "data/dbx/handle.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolpeople/roster.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocols.h"
#include "domains/protocols/protocolstore/item.h"
#include "domains/protocols/protocolstore/protocol_input.h"
#include "domains/protocols/protocolstore/series.h"
#include "frame/frame.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::protocols {

namespace {

// Handed to liveRow by nextProtocolSeries, so preview and creation word an unknown series alike.
constexpr std::string_view kNextSeriesNotFound = "Protocol series not found";

// What the next protocol of a series opens with.
struct nextProposal {
  // nextProtocolProposal sets this to the highest number used in the series plus one; with 7 as
  // the highest, the proposal carries 8.
  int64_t SequenceNo = 1;
  std::optional<std::string> PreviousProtocolID;  // the latest issued protocol
  bool Announced = false;                          // it announced its successor
  std::string NoteDate;                            // "YYYY-MM-DD"
  std::string Title;
  std::optional<std::string> Location;
  std::optional<std::string> StartTime;  // "HH:MM"
  std::optional<std::string> EndTime;
  std::vector<protocolpeople::ProtocolRecipientInput> Recipients;
  // Runs parallel to Rows: Items[i] is the input made from Rows[i]. previewOf relies on this and
  // reads both by one index, so a row skipped in one list must be skipped in the other.
  std::vector<protocolstore::ProtocolItemInput> Items;  // one per carried row
  std::vector<protocolrows::ProtocolItem> Rows;  // the carried items
  // Employee id; unset when the latest protocol names nobody and the caller has no employee id
  // either.
  std::optional<std::string> MinuteTaker;
};

// Brings stored times to "HH:MM" by keeping five characters: "14:00:00" becomes "14:00". An absent
// time stays absent.
std::optional<std::string> nextClock(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return t->substr(0, 5);
}

// Absent, empty and whitespace-only text all count as blank, so an announced place of "  " does
// not override a real one.
bool blank(const std::optional<std::string>& s) { return !s || TrimUnicodeSpace(*s).empty(); }

std::optional<std::string> dateText(const std::optional<Date>& d) {
  if (!d) return std::nullopt;
  return FormatDate(*d);
}

// Only these two exact texts count as closed; any other status, the empty one included, is open.
bool closedStatus(std::string_view status) { return status == "done" || status == "info"; }

// Builds the proposal in layers, each overriding the one before: the series' defaults, then the
// latest issued protocol, then what that protocol announced for its successor. Recipients come
// from the series' roster and items from the latest protocol. The first read that fails ends it
// with that error, so no half-filled proposal gets out.
Result<nextProposal> nextProtocolProposal(const Context& ctx, const dbx::Handle& q,
                                          const protocolrows::ProtocolSeries& series,
                                          const std::string& caller_employee) {
  Result<protocolstore::NextProtocolFacts> basis = protocolstore::NextProtocolBasis(ctx, q.db(), series.ID);
  if (!basis.ok()) return basis.error();
  const std::optional<protocolstore::sql::GetLatestIssuedProtocolForSeriesRow>& latest = basis->Latest;
  // Numbers of deleted protocols stay taken (the series' uniqueness covers
  // them): the next one goes above every number the series used.
  nextProposal p{.SequenceNo = basis->MaxSequenceNo + 1,
                 .NoteDate = FormatDate(protocolstore::itemToday()),
                 .Title = series.Title,
                 .Location = series.DefaultLocation};
  // While nothing has been issued in the series, its title and default location stand, the date is
  // today's and both times stay unset.
  if (latest) {
    const protocolstore::sql::GetLatestIssuedProtocolForSeriesRow& l = *latest;
    if (l.Subject) p.Title = *l.Subject;
    // Replaces the series' default even when the latest protocol has no location, so the default
    // counts only until a first protocol is issued.
    p.Location = l.Location;
    p.StartTime = nextClock(l.StartTime);
    p.EndTime = nextClock(l.EndTime);
    p.Announced = l.NextDate.has_value();
    // Without an announced date NoteDate keeps today's date from above.
    if (l.NextDate) p.NoteDate = FormatDate(*l.NextDate);
    // Place and subject each suffice to count as an announcement; the subject is tested in the
    // else branch just because the flag is already set when a place was given. With location "Room
    // 1", a blank next place and next subject "Budget", the location stays "Room 1", Announced is
    // true and the title becomes "Budget" further down.
    if (!blank(l.NextLocation)) {
      p.Location = l.NextLocation;
      p.Announced = true;
    } else if (!blank(l.NextSubject)) {
      p.Announced = true;
    }
    // Start and end are overridden separately: if only a next start is announced, the end remains
    // that of the latest protocol.
    if (l.NextStartTime) {
      p.StartTime = nextClock(l.NextStartTime);
      p.Announced = true;
    }
    if (l.NextEndTime) {
      p.EndTime = nextClock(l.NextEndTime);
      p.Announced = true;
    }
    // Has to come after the title was taken from the latest protocol's own subject, which it
    // overrides. It stands outside the chain above so that it applies even when a next place was
    // announced as well.
    if (!blank(l.NextSubject)) p.Title = std::string(TrimUnicodeSpace(*l.NextSubject));
    p.PreviousProtocolID = l.ID;
  }

  // The people are taken from the series, not from the latest protocol, so recipients changed on
  // that protocol alone are not carried over.
  Result<std::vector<protocolpeople::sql::ListProtocolSeriesRecipientsRow>> roster =
      protocolpeople::SeriesRoster(ctx, q, series.ID);
  if (!roster.ok()) return roster.error();
  for (size_t i = 0; i < roster->size(); ++i) {
    const protocolpeople::sql::ListProtocolSeriesRecipientsRow& r = (*roster)[i];
    // Someone with a name only, having no address, company or contact, stays on the list but is
    // not proposed as a distributor, whatever the roster says.
    const bool reachable = !blank(r.Email) || r.CompanyID || r.ContactID;
    // SortOrder is the position in the roster, counted from 0. IsAttendee is left at its default,
    // since the roster row is not asked about attendance.
    p.Recipients.push_back({.SortOrder = static_cast<int64_t>(i),
                            .CompanyID = r.CompanyID,
                            .ContactID = r.ContactID,
                            .Name = r.Name,
                            .Email = r.Email,
                            .IsDistributor = r.IsDistributor && reachable});
  }

  // The latest protocol's employee goes before the caller; an empty caller id is left out rather
  // than stored as an empty text.
  if (latest && latest->EmployeeID) {
    p.MinuteTaker = latest->EmployeeID;
  } else if (!caller_employee.empty()) {
    p.MinuteTaker = caller_employee;
  }

  // With no issued protocol there is nothing to carry over: Items and Rows both stay empty.
  if (!latest) return p;
  Result<std::vector<protocolrows::ProtocolItem>> carried =
      protocolstore::CarriedItems(ctx, q, latest->ID, latest->SequenceNo);
  if (!carried.ok()) return carried.error();
  p.Rows = std::move(*carried);
  std::vector<std::string> ids;
  // Gathered so that the responsibles of all carried items come from one call instead of one per
  // item.
  for (const protocolrows::ProtocolItem& it : p.Rows) ids.push_back(it.ID);
  auto responsibles = protocolstore::LatestItemResponsibles(ctx, q, ids);
  if (!responsibles.ok()) return responsibles.error();
  // Pushes exactly one input per row, in row order, which keeps Items and Rows in step. ItemID
  // ties the input to the existing item, and the audience is passed along with it.
  for (const protocolrows::ProtocolItem& it : p.Rows) {
    protocolstore::ProtocolItemInput in{.ItemID = it.ID,
                                                 .CompletedOn = dateText(it.CompletedOn),
                                                 .Title = it.Title,
                                                 .SectionRoleID = it.SectionRoleID,
                                                 .AudienceID = it.AudienceID,
                                                 .Status = it.Status};
    // An item the lookup has nothing for keeps its default list and is still carried.
    if (auto r = responsibles->find(it.ID); r != responsibles->end()) in.Responsibles = r->second;
    p.Items.push_back(std::move(in));
  }
  return p;
}

// Shows the proposal without its minute taker and previous protocol, which only the creation uses.
// OpenProtocolId stays unset here; PreviewNextProtocol fills it in the answer for a series that
// has an open protocol.
apigen::ProtocolNextPreview previewOf(const std::string& series_id, const nextProposal& p) {
  apigen::ProtocolNextPreview out{.Announced = p.Announced,
                                  .EndTime = p.EndTime,
                                  .Items = std::vector<apigen::ProtocolNextPreviewItem>{},
                                  .Location = p.Location,
                                  .NoteDate = p.NoteDate,
                                  .Recipients = std::vector<apigen::ProtocolRecipientInput>{},
                                  .SequenceNo = p.SequenceNo,
                                  .SeriesId = series_id,
                                  .StartTime = p.StartTime,
                                  .Title = p.Title};
  for (const protocolpeople::ProtocolRecipientInput& r : p.Recipients) {
    out.Recipients->push_back({.CompanyId = r.CompanyID,
                               .ContactId = r.ContactID,
                               .Email = r.Email,
                               .IsAttendee = r.IsAttendee,
                               .IsDistributor = r.IsDistributor,
                               .Name = r.Name,
                               .SortOrder = r.SortOrder});
  }
  // One index serves both lists: what is shown of the item itself comes from Rows, its
  // responsibles from Items. The access to Items is unchecked and needs the two lists to be of
  // equal length.
  for (size_t i = 0; i < p.Rows.size(); ++i) {
    const protocolrows::ProtocolItem& row = p.Rows[i];
    std::vector<apigen::ProtocolAgendaItemResponsible> responsibles;
    for (const protocolstore::ProtocolEntryResponsibleInput& r : p.Items[i].Responsibles) {
      responsibles.push_back({.AllPartners = r.AllPartners,
                              .CompanyId = r.CompanyID,
                              .ContactId = r.ContactID,
                              .DueDate = r.DueDate,
                              .EmployeeId = r.EmployeeID,
                              .Name = r.Name,
                              .SortOrder = r.SortOrder});
    }
    // Dropping only marks a closed item, such as one with status "done". The item remains in this
    // list, and CreateNextProtocol passes its input on like the others.
    out.Items->push_back({.CompletedOn = dateText(row.CompletedOn),
                          .Dropping = closedStatus(row.Status),
                          .Id = row.ID,
                          .ItemNo = row.ItemNo,
                          .Rank = row.Rank,
                          .Responsibles = std::move(responsibles),
                          .Status = row.Status,
                          .Title = row.Title});
  }
  return out;
}

// The series as the next-protocol operations read it: 404 when unknown, 400
// when deleted.
problem::OrProblem<protocolrows::ProtocolSeries> nextProtocolSeries(frame::Frame& s, const Context& ctx,
                                                                    const std::string& id) {
  auto series_or = frame::liveRow(ctx, dbx::Bind<protocolrows::GetProtocolSeries>(*s.DB), id, kNextSeriesNotFound);
  if (!series_or.ok()) return std::move(series_or).problem();
  auto& series = *series_or;
  // The read above can still return a series marked as deleted, so this is tested separately and
  // gets an answer of its own.
  if (series.DeletedAt) return problem::Validation("Protocol series is deleted");
  // series is a reference into series_or, so without the move the row would be copied.
  return std::move(series);
}

}  // namespace

// Has three ways out: an open protocol is pointed to, no open protocol leads to the computed
// proposal, and any other failure is answered as internal. Nothing is written on any of them.
apigen::Reply API::PreviewNextProtocol(const Context& ctx, apigen::PreviewNextProtocolRequestObject& request) {
  problem::OrProblem<protocolrows::ProtocolSeries> series = nextProtocolSeries(srv_, ctx, request.Id);
  if (!series.ok()) return frame::answer(series.problem());
  if (auto open = protocolstore::OpenProtocolOfSeries(ctx, *srv_.DB, series->ID); open.ok()) {
    // No proposal is computed in this case: the answer carries the open protocol's id and number
    // with empty lists, and the title, date and times are not set.
    return frame::reply<apigen::PreviewNextProtocol200JSONResponse>(
        apigen::ProtocolNextPreview{.Announced = false,
                                    .Items = std::vector<apigen::ProtocolNextPreviewItem>{},
                                    .OpenProtocolId = open->ID,
                                    .Recipients = std::vector<apigen::ProtocolRecipientInput>{},
                                    .SequenceNo = open->SequenceNo,
                                    .SeriesId = series->ID});
  } else if (!Is(open.error(), ErrNoRows)) {
    // Only the missing row means that no protocol is open. Another error must not pass for that,
    // or a proposal would be shown for a series whose state could not be read.
    return frame::answer(problem::Internal(open.error()));
  }
  Result<nextProposal> p = nextProtocolProposal(ctx, srv_.Q, *series, frame::currentEmployeeID(ctx));
  if (!p.ok()) return frame::answer(problem::Internal(p.error()));
  return frame::reply<apigen::PreviewNextProtocol200JSONResponse>(previewOf(series->ID, *p));
}

apigen::Reply API::CreateNextProtocol(const Context& ctx, apigen::CreateNextProtocolRequestObject& request) {
  problem::OrProblem<protocolrows::ProtocolSeries> series = nextProtocolSeries(srv_, ctx, request.Id);
  if (!series.ok()) return frame::answer(series.problem());
  // The proposal (its sequence number) is read before the open-protocol
  // check: a creation committed in between is then either seen by the check
  // or collides with this one on the sequence number, so two overlapping
  // creations never leave two open protocols.
  Result<nextProposal> p = nextProtocolProposal(ctx, srv_.Q, *series, frame::currentEmployeeID(ctx));
  if (!p.ok()) return frame::answer(problem::Internal(p.error()));
  Result<int64_t> open = protocolstore::CountOpenProtocolsOfSeries(ctx, *srv_.DB, series->ID);
  if (!open.ok()) return frame::answer(problem::Internal(open.error()));
  // One open protocol is enough to refuse, whatever its number. Here it is a conflict, while the
  // preview answers the same state with a reference to that protocol.
  if (*open > 0) return frame::answer(problem::Conflict("Protocol series already has an open Protocol"));

  const apigen::ProtocolNextInput& body = request.Body;
  // What the caller sends goes before the proposal, field by field: a body with only a start of
  // "14:00" keeps the proposed title, date, location and end. An empty text counts as sent and
  // replaces the proposed one. Number, minute taker, previous protocol, recipients and items come
  // from the proposal alone.
  protocolstore::ProtocolInput in{.SeriesID = series->ID,
                                           .Language = "de",
                                           .IssueDate = body.NoteDate.value_or(p->NoteDate),
                                           .Subject = body.Title.value_or(p->Title),
                                           .EmployeeID = p->MinuteTaker,
                                           .SequenceNo = p->SequenceNo,
                                           .Location = body.Location ? body.Location : p->Location,
                                           .StartTime = body.StartTime ? body.StartTime : p->StartTime,
                                           .EndTime = body.EndTime ? body.EndTime : p->EndTime,
                                           .PreviousProtocolID = p->PreviousProtocolID,
                                           .Recipients = p->Recipients,
                                           .Items = p->Items};
  // The same service call API::CreateProtocol makes, so a proposed protocol passes through the
  // same rules as one entered by hand. Its errors are mapped by kind, whereas the failed reads
  // above are answered as internal.
  auto rec = protocols().CreateProtocol(ctx, in);
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  return frame::reply<apigen::CreateNextProtocol201JSONResponse>(protocolAnswer(ctx, *rec));
}

}  // namespace daze::protocols

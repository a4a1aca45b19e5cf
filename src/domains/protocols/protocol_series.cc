// Protocol series: the standing circle of site meetings of a project (or
// sub-project) with its roster of default recipients. List, create, read,
// update and soft-delete; the roster is written by the protocol service,
// which also carries it into the series' open protocol.
#include <functional>
#include <map>

#include "base/core/unicode.h"
#include "base/ids/ids.h"
#include "data/dbx/handle.h"
#include "directory/partyrecords/addressees.h"
#include "frame/party_records.h"
#include "domains/protocols/protocolpeople/roster.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocols.h"
#include "domains/protocols/protocolstore/series.h"
#include "domains/protocols/validate.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::protocols {

namespace {

// Shared by read, update and delete, so that an id without a usable series gets the same answer
// from all three. Update passes it twice, to its first check and to its locked read.
constexpr std::string_view kSeriesNotFound = "Protocol series not found";

// A template because two queries feed it: SeriesRoster for one series and SeriesRosters for a
// whole page. Their row types may differ as long as the field names used here match, so a column
// added to the answer has to be present in both.
template <class Row>
apigen::ProtocolSeriesRecipient mapProtocolSeriesRecipient(const Row& r) {
  return apigen::ProtocolSeriesRecipient{
      .CompanyId = r.CompanyID,
      .CompanyPhoto = frame::listPhoto(r.CompanyPhotoSha, r.CompanyPhotoWidth, r.CompanyPhotoHeight),
      .ContactId = r.ContactID,
      .ContactPhoto = frame::listPhoto(r.ContactPhotoSha, r.ContactPhotoWidth, r.ContactPhotoHeight),
      .Email = r.Email,
      .Id = r.ID,
      .IsDistributor = r.IsDistributor,
      .Name = r.Name,
      .SeriesId = r.SeriesID,
      .SortOrder = r.SortOrder};
}

// Takes the roster by value so that callers can move theirs in; each of them gives its list up
// here and must not read it afterwards. DeletedAt stays absent in the answer unless the row
// carries one.
apigen::ProtocolSeries mapProtocolSeries(const protocolrows::ProtocolSeries& s,
                                         std::vector<apigen::ProtocolSeriesRecipient> roster) {
  return apigen::ProtocolSeries{
      .Audit = frame::auditOf(s.CreatedAt, s.UpdatedAt, s.UpdatedByID),
      .CategoryId = s.CategoryID,
      .DefaultLocation = s.DefaultLocation,
      .DefaultRecipients = std::move(roster),
      .DeletedAt = s.DeletedAt ? std::optional<std::string>(frame::instantFrom(*s.DeletedAt)) : std::nullopt,
      .Id = s.ID,
      .ProjectId = s.ProjectID,
      .SubProjectId = s.SubProjectID,
      .TemplateId = s.TemplateID,
      .Title = s.Title};
}

// The roster as stored, or the internal problem.
problem::OrProblem<std::vector<apigen::ProtocolSeriesRecipient>> rosterOf(const Context& ctx, const dbx::Handle& q,
                                                                          const std::string& series_id) {
  auto rows = protocolpeople::SeriesRoster(ctx, q, series_id);
  // A failed read becomes an internal problem. A series without recipients is no error: it passes
  // this check and yields an empty list.
  if (!rows.ok())
    return frame::refused<std::vector<apigen::ProtocolSeriesRecipient>>(problem::Internal(rows.error()));
  std::vector<apigen::ProtocolSeriesRecipient> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(mapProtocolSeriesRecipient(r));
  return out;
}

// Turns the recipients of a request into the service's input type, which also has an attendee
// flag. Series input is given no attendees here, so that flag is fixed to false, and a missing
// IsDistributor counts as false. SortOrder is passed on as sent, without renumbering or a check
// for duplicates.
std::vector<protocolpeople::ProtocolRecipientInput> rosterInput(const std::vector<apigen::ProtocolSeriesRecipientInput>& in) {
  std::vector<protocolpeople::ProtocolRecipientInput> out;
  out.reserve(in.size());
  for (const auto& r : in) {
    out.push_back({.SortOrder = r.SortOrder,
                   .CompanyID = r.CompanyId,
                   .ContactID = r.ContactId,
                   .Name = r.Name,
                   .Email = r.Email,
                   .IsAttendee = false,
                   .IsDistributor = r.IsDistributor.value_or(false)});
  }
  return out;
}

// The stored row of the input (title trimmed, the rest as sent).
protocolstore::sql::UpsertProtocolSeriesParams seriesRow(const apigen::ProtocolSeriesInput& in) {
  // Fills just the fields a client may set. ID, the timestamps, DeletedAt and UpdatedByID are left
  // for the caller, because create makes new ones while update carries some over from the stored
  // row. A title sent as "  Site meeting " is stored as "Site meeting".
  return {.ProjectID = in.ProjectId,
          .SubProjectID = in.SubProjectId,
          .CategoryID = in.CategoryId,
          .TemplateID = in.TemplateId,
          .Title = std::string(TrimUnicodeSpace(in.Title)),
          .DefaultLocation = in.DefaultLocation};
}

// The series and its roster read back after a commit.
apigen::Reply seriesAnswer(const Context& ctx, const dbx::Handle& q, const protocolrows::ProtocolSeries& series,
                           bool created) {
  // Both callers get here after their transaction has ended, so a failure of this read answers
  // with a problem although the series is already stored. The roster is read again because the
  // write returns the series row without it.
  auto roster_or = rosterOf(ctx, q, series.ID);
  if (!roster_or.ok()) return frame::answer(std::move(roster_or).problem());
  auto& roster = *roster_or;
  // The flag picks the response type, 201 after a create and 200 after an update; the body is
  // built the same way for both.
  if (created)
    return frame::reply<apigen::CreateProtocolSeries201JSONResponse>(mapProtocolSeries(series, std::move(roster)));
  return frame::reply<apigen::UpdateProtocolSeries200JSONResponse>(mapProtocolSeries(series, std::move(roster)));
}

}  // namespace

apigen::Reply API::ListProtocolSeries(const Context& ctx, apigen::ListProtocolSeriesRequestObject& request) {
  const auto& params = request.Params;
  // Both id filters are optional and are checked before any query, so a malformed id gets a
  // validation answer instead of a database error. An absent filter is handed to the queries as
  // absent.
  if (params.ProjectId && !frame::isUUID(*params.ProjectId)) {
    return frame::answer(problem::Validation("projectId must be a valid UUID"));
  }
  if (params.SubProjectId && !frame::isUUID(*params.SubProjectId)) {
    return frame::answer(problem::Validation("subProjectId must be a valid UUID"));
  }
  const frame::listWindow w = frame::windowOf(params.Limit, params.Offset);
  // Computed once and given to both the count and the list, so that the total and the rows follow
  // the same search text.
  const std::optional<std::string> pattern = frame::likeParam(params.Q);
  // The count takes the same three filters as the list but no limit or offset, so it covers all
  // pages. With 45 matches, a limit of 20 and an offset of 40, the page holds 5 rows and Total is
  // still 45. A filter added to one query must be added to the other.
  auto total = protocolstore::CountProtocolSeries(
      ctx, *srv_.DB, {.Q = pattern, .ProjectID = params.ProjectId, .SubProjectID = params.SubProjectId});
  if (!total.ok()) return frame::answer(problem::Internal(total.error()));
  auto rows = protocolstore::ListProtocolSeries(ctx, *srv_.DB,
                                                {.Limit = static_cast<int32_t>(w.Limit),
                                                 .Offset = static_cast<int32_t>(w.Offset),
                                                 .Q = pattern,
                                                 .ProjectID = params.ProjectId,
                                                 .SubProjectID = params.SubProjectId});
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));

  // Recipients grouped by series id. One query fetches the rosters of the whole page, which avoids
  // a query per series.
  std::map<std::string, std::vector<apigen::ProtocolSeriesRecipient>> rosters;
  // An empty page skips the roster query, which would have no ids to look for.
  if (!rows->empty()) {
    std::vector<std::string> ids;
    for (const protocolrows::ProtocolSeries& s : *rows) ids.push_back(s.ID);
    auto recipients = protocolpeople::SeriesRosters(ctx, srv_.Q, ids);
    if (!recipients.ok()) return frame::answer(problem::Internal(recipients.error()));
    // Appending keeps the order in which the query returned the rows, so the order inside each
    // roster is the query's.
    for (const auto& r : *recipients) rosters[r.SeriesID].push_back(mapProtocolSeriesRecipient(r));
  }
  frame::Page<apigen::ProtocolSeries> page{.Total = *total};
  // Walking the rows, not the map, keeps the list query's order. Indexing the map creates an empty
  // entry for a series without recipients, which then gets an empty roster. The move empties the
  // entry, which relies on each series id occurring once on the page.
  for (const protocolrows::ProtocolSeries& s : *rows)
    page.Items.push_back(mapProtocolSeries(s, std::move(rosters[s.ID])));
  return frame::pageReply<apigen::ListProtocolSeries200JSONResponse>(std::move(page), w);
}

apigen::Reply API::CreateProtocolSeries(const Context& ctx, apigen::CreateProtocolSeriesRequestObject& request) {
  const apigen::ProtocolSeriesInput& in = request.Body;
  // The checks run in the write's transaction: the project, sub-project and
  // template they find stay live until the series is stored.
  auto series_or = frame::withTxValue<protocolrows::ProtocolSeries>(srv_, ctx, [&](const dbx::Handle& q) {
    // A refusal leaves the transaction body before anything has been written. The check gets the
    // transaction's handle, since a check on another connection would not hold the rows it finds
    // until the write.
    if (problem::Refusal p = validateProtocolSeriesInput(ctx, q, in))
      return frame::refused<protocolrows::ProtocolSeries>(std::move(*p));
    // One reading of the clock serves both timestamps, so a new series has equal CreatedAt and
    // UpdatedAt.
    const SysTime now = Now();
    protocolstore::sql::UpsertProtocolSeriesParams row = seriesRow(in);
    // A fresh id makes the shared write store a new series; update calls the same write with the
    // id of the existing one. DeletedAt is not set, so the series starts out live.
    row.ID = ids::New();
    row.CreatedAt = now;
    row.UpdatedAt = now;
    row.UpdatedByID = frame::nullCurrentEmployee(ctx);
    auto stored = protocolstore::WriteProtocolSeries(ctx, q.db(), row);
    if (!stored.ok()) return frame::refused<protocolrows::ProtocolSeries>(problem::FromError(stored.error()));
    std::vector<protocolpeople::ProtocolRecipientInput> people;
    // A missing list and an empty list mean the same on create: the roster is proposed from the
    // project's people. This differs from update, where an empty list is taken literally. A client
    // that wants an empty roster therefore has to create the series first and then update it with
    // an empty list.
    if (in.DefaultRecipients && !in.DefaultRecipients->empty()) {
      people = rosterInput(*in.DefaultRecipients);
    } else {
      auto proposed = protocolpeople::ProjectPeople(ctx, q, stored->ProjectID);
      if (!proposed.ok()) return frame::refused<protocolrows::ProtocolSeries>(problem::Internal(proposed.error()));
      people = std::move(*proposed);
    }
    // Written through the same transaction handle as the series, and after it, because the roster
    // refers to the stored id. An error is returned from inside the transaction body, so it is
    // reported as a failure of the whole create.
    if (Error err = protocolpeople::ReplaceSeriesRoster(ctx, q, stored->ID, people)) {
      return frame::refused<protocolrows::ProtocolSeries>(problem::FromError(err));
    }
    return problem::OrProblem<protocolrows::ProtocolSeries>(std::move(*stored));
  });
  if (!series_or.ok()) return frame::answer(std::move(series_or).problem());
  auto& series = *series_or;
  return seriesAnswer(ctx, srv_.Q, series, true);
}

apigen::Reply API::GetProtocolSeries(const Context& ctx, apigen::GetProtocolSeriesRequestObject& request) {
  auto series_or =
      frame::liveRow(ctx, dbx::Bind<protocolrows::GetProtocolSeries>(*srv_.DB), request.Id, kSeriesNotFound);
  if (!series_or.ok()) return frame::answer(std::move(series_or).problem());
  auto& series = *series_or;
  // Series and roster come from two separate reads outside a shared transaction, so a change
  // committed between them can show up in the roster alone.
  auto roster_or = rosterOf(ctx, srv_.Q, series.ID);
  if (!roster_or.ok()) return frame::answer(std::move(roster_or).problem());
  auto& roster = *roster_or;
  return frame::reply<apigen::GetProtocolSeries200JSONResponse>(mapProtocolSeries(series, std::move(roster)));
}

apigen::Reply API::UpdateProtocolSeries(const Context& ctx, apigen::UpdateProtocolSeriesRequestObject& request) {
  const apigen::ProtocolSeriesInput& in = request.Body;
  // As on create, the checks run in the write's transaction.
  auto series_or = frame::withTxValue<protocolrows::ProtocolSeries>(srv_, ctx, [&](const dbx::Handle& q) {
    // Validation comes before the lookup of the series, so a request with both invalid input and
    // an unknown id is answered with the validation problem.
    if (problem::Refusal p = validateProtocolSeriesInput(ctx, q, in))
      return frame::refused<protocolrows::ProtocolSeries>(std::move(*p));
    // Serves as a check alone: the row is dropped at the end of the if, and the values carried
    // over below come from the locked read.
    if (auto current = frame::liveRow(ctx, dbx::Bind<protocolrows::GetProtocolSeries>(q.db()), request.Id, kSeriesNotFound);
        !current.ok()) {
      return frame::refused<protocolrows::ProtocolSeries>(std::move(current).problem());
    }
    // The stored row under its lock: a deletion committed meanwhile stays.
    auto current_or =
        frame::getOrProblem(ctx, dbx::Bind<protocolstore::LockProtocolSeries>(q.db()), request.Id, kSeriesNotFound);
    if (!current_or.ok()) return frame::refused<protocolrows::ProtocolSeries>(std::move(current_or).problem());
    auto& current = *current_or;
    // The row is built from the input, not from the stored series, so an update replaces the
    // client's fields as a whole. An omitted SubProjectId or DefaultLocation goes into the write
    // as unset, not as the value stored before.
    protocolstore::sql::UpsertProtocolSeriesParams row = seriesRow(in);
    row.ID = current.ID;
    // Carried over because seriesRow leaves it unset. If a deletion commits after the first check
    // but before the lock, the locked row has DeletedAt set, and copying it keeps the series
    // deleted; without this line the write would be given an unset value. CreatedAt is kept for
    // the same reason.
    row.DeletedAt = current.DeletedAt;
    row.CreatedAt = current.CreatedAt;
    row.UpdatedAt = Now();
    row.UpdatedByID = frame::nullCurrentEmployee(ctx);
    auto stored = protocolstore::WriteProtocolSeries(ctx, q.db(), row);
    if (!stored.ok()) return frame::refused<protocolrows::ProtocolSeries>(problem::FromError(stored.error()));
    // Three cases: an absent list leaves the stored roster alone, an empty list replaces it with
    // nobody, and a filled list replaces it in full. Project people are not proposed here as they
    // are on create.
    if (in.DefaultRecipients) {
      if (Error err = protocolpeople::ReplaceSeriesRoster(ctx, q, stored->ID, rosterInput(*in.DefaultRecipients))) {
        return frame::refused<protocolrows::ProtocolSeries>(problem::FromError(err));
      }
    }
    return problem::OrProblem<protocolrows::ProtocolSeries>(std::move(*stored));
  });
  if (!series_or.ok()) return frame::answer(std::move(series_or).problem());
  auto& series = *series_or;
  return seriesAnswer(ctx, srv_.Q, series, false);
}

apigen::Reply API::DeleteProtocolSeries(const Context& ctx, apigen::DeleteProtocolSeriesRequestObject& request) {
  // Looked up first so that an id without a live series is answered as not found and does not
  // reach the write.
  auto current_or =
      frame::liveRow(ctx, dbx::Bind<protocolrows::GetProtocolSeries>(*srv_.DB), request.Id, kSeriesNotFound);
  if (!current_or.ok()) return frame::answer(std::move(current_or).problem());
  auto& current = *current_or;
  // The lambda adapts DeleteProtocolSeries, which wants the bare database, to the handle that
  // writeRow passes. Of the returned row just its success is used, as the 204 answer has no body.
  auto row =
      frame::writeRow(srv_, ctx,
                      [](const dbx::Handle& q, const Context& c, const protocolstore::sql::SoftDeleteProtocolSeriesParams& p) {
                        return protocolstore::DeleteProtocolSeries(c, q.db(), p);
                      },
                         protocolstore::sql::SoftDeleteProtocolSeriesParams{
                             .ID = current.ID, .DeletedAt = Now(), .UpdatedByID = frame::nullCurrentEmployee(ctx)});
  if (!row.ok()) return frame::answer(problem::Internal(row.error()));
  return apigen::DeleteProtocolSeries204Response{};
}

}  // namespace daze::protocols

// The protocol list's page and total: with a series, project or sub-project
// or without a search the forms on the keys, with a search over all
// protocols the page over the search indexes that carries its total, each
// planned per call;
// without any filter or with a status alone the total comes from the kept
// totals. The page's ids
// come first, then the view of those rows only.
#include "domains/protocols/protocolstore/protocol_list.h"

#include <string>

#include "data/tally/tally.h"

namespace daze::protocolstore {

Result<ProtocolRows> ListProtocolRows(const Context& ctx, dbx::DBTX& db, const sql::ListProtocolsParams& p) {
  const sql::Queries q(db);
  ProtocolRows out;
  std::vector<std::string> ids;
  const bool keyed = p.ProjectID || p.SubProjectID || p.SeriesID;
  const sql::ListProtocolPageOnKeyParams walk{.Limit = p.Limit,
                                              .Offset = p.Offset,
                                              .ProjectID = p.ProjectID,
                                              .SubProjectID = p.SubProjectID,
                                              .SeriesID = p.SeriesID,
                                              .Status = p.Status,
                                              .Q = p.Q};
  if (keyed || !p.Q) {
    // A series' protocols (those of a project or sub-project through its
    // series) are few: the search tests each of them.
    DAZE_ASSIGN_OR_RETURN(ids, q.ListProtocolPageOnKey(ctx, walk));
    if (!keyed && !p.Q && !p.Status) {
      DAZE_ASSIGN_OR_RETURN(out.Total, tally::Count(ctx, db, tally::kProtocol));
    } else if (!keyed && !p.Q) {
      DAZE_ASSIGN_OR_RETURN(out.Total, tally::CountGroup(ctx, db, tally::kProtocolStatus, *p.Status));
    } else {
      DAZE_ASSIGN_OR_RETURN(out.Total, q.CountProtocolsOnKey(ctx, {.ProjectID = p.ProjectID,
                                                                   .SubProjectID = p.SubProjectID,
                                                                   .SeriesID = p.SeriesID,
                                                                   .Status = p.Status,
                                                                   .Q = p.Q}));
    }
  } else {
    // A search over all protocols reads its matches from the search indexes
    // once: the page of them carries their count. A page past the last
    // match (or an empty one) counts them apart.
    DAZE_ASSIGN_OR_RETURN(const std::vector<sql::ListProtocolPageMatchingRow> page,
                          q.ListProtocolPageMatching(
                              ctx, {.Limit = p.Limit, .Offset = p.Offset, .Status = p.Status, .Q = *p.Q}));
    if (page.empty()) {
      DAZE_ASSIGN_OR_RETURN(out.Total, q.CountProtocolsMatching(ctx, {.Status = p.Status, .Q = *p.Q}));
      return out;
    }
    out.Total = page.front().Total;
    ids.reserve(page.size());
    for (const sql::ListProtocolPageMatchingRow& r : page) ids.push_back(r.ID);
  }
  if (ids.empty()) return out;
  DAZE_ASSIGN_OR_RETURN(out.Rows, q.ListProtocolsByIDs(ctx, ids));
  return out;
}

}  // namespace daze::protocolstore

// The entry points other packages read projects through.
#include "domains/projects/projectstore/projectstore.h"

#include <algorithm>

#include "data/dbx/hold.h"
#include "data/tally/tally.h"

namespace daze::projectstore {

Result<ProjectView> GetProject(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetProject(ctx, id);
}

Result<int64_t> ExistsProject(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).ExistsProject(ctx, id);
}

// The page's ids first, then the view of those rows only.
Result<std::vector<ProjectView>> ListProjects(const Context& ctx, dbx::DBTX& db, const ListProjectsParams& p) {
  const sql::Queries q(db);
  Result<std::vector<std::string>> ids = q.ListProjectPage(ctx, p);
  if (!ids.ok()) return ids.error();
  // A page past the end is an empty list, not an error, and spares the second statement.
  if (ids->empty()) return std::vector<ProjectView>{};
  return q.ListProjectsByIDs(ctx, *ids);
}

// Tries up to three ways to find the page's ids (a bounded walk, the gathered hits, the full
// order) and then loads the views for those ids only. Each way has to leave `ids` either complete
// or empty for the next one.
Result<ProjectRows> SearchProjects(const Context& ctx, dbx::DBTX& db, const ListProjectsParams& p, int64_t bound,
                                   int64_t walk_reach) {
  const sql::Queries q(db);
  ProjectRows out;
  std::vector<std::string> ids;
  // First the first rows of the order, walk_reach times the rows up to the
  // page's end: hits that dense, or sorting early, fill the page there, at
  // less cost than gathering them; the hits are counted apart then.
  if (p.Limit > 0 && walk_reach > 0) {
    // Widened to 64 bits before adding, so a large offset plus the limit does not overflow; a
    // negative offset counts as 0. Offset 40 and limit 20 give a reach of 60, and with a
    // walk_reach of 20 a scan of 1200 rows.
    const int64_t reach = static_cast<int64_t>(std::max(p.Offset, 0)) + p.Limit;
    DAZE_ASSIGN_OR_RETURN(ids, q.ListProjectWalkPage(ctx, {.Limit = p.Limit,
                                                           .Offset = p.Offset,
                                                           .Q = p.Q.value_or("%"),
                                                           .Open = p.Open,
                                                           .Order = p.Order,
                                                           .Scan = walk_reach * reach}));
    // Only a full page is taken. With 19 ids for a limit of 20, the twentieth hit may lie beyond
    // the scanned rows, so a short page does not prove that the hits have ended.
    if (ids.size() == static_cast<size_t>(p.Limit)) {
      // This is the statement on `q`, not the CountProjects function below, which may answer from
      // the kept totals.
      DAZE_ASSIGN_OR_RETURN(out.Total, q.CountProjects(ctx, {.Q = p.Q, .Open = p.Open}));
      DAZE_ASSIGN_OR_RETURN(out.Rows, q.ListProjectsByIDs(ctx, ids));
      return out;
    }
    // Drops the short page, since the hits are appended to `ids` below: 7 walked ids left here
    // would put 27 in a page of 20.
    ids.clear();
  }
  DAZE_ASSIGN_OR_RETURN(const std::vector<sql::ListProjectHitPageRow> hits,
                        q.ListProjectHitPage(ctx, {.Limit = p.Limit,
                                                   .Offset = p.Offset,
                                                   .Q = p.Q.value_or("%"),
                                                   .Open = p.Open,
                                                   .Order = p.Order,
                                                   .Bound = bound}));
  // At an offset above 0 an empty page may just lie past the last hit: 25 hits read at offset 40
  // give no rows, yet the total must still be 25, so that case goes on to the count.
  if (hits.empty() && p.Offset <= 0) return out;  // no hits at all
  // The first row's Hits stands for the whole search. With a bound of 20000, a value of 20000 is
  // used as the total; 20001 is not, and that page's ids are discarded.
  if (!hits.empty() && hits.front().Hits <= bound) {
    out.Total = hits.front().Hits;
    for (const sql::ListProjectHitPageRow& r : hits) ids.push_back(r.ID);
  } else {
    // Past the last hit, or beyond the bound: the hits counted apart, and
    // beyond the bound the page along the order.
    DAZE_ASSIGN_OR_RETURN(out.Total, q.CountProjects(ctx, {.Q = p.Q, .Open = p.Open}));
    // Within the bound `ids` stays empty, and the result below is a total without rows, as for the
    // page past the last hit.
    if (out.Total > bound) {
      DAZE_ASSIGN_OR_RETURN(ids, q.ListProjectPage(ctx, p));
    }
  }
  if (ids.empty()) return out;
  DAZE_ASSIGN_OR_RETURN(out.Rows, q.ListProjectsByIDs(ctx, ids));
  return out;
}

Result<std::vector<ProjectLabel>> ListProjectLabels(const Context& ctx, dbx::DBTX& db,
                                                    const std::vector<std::string>& ids) {
  return sql::Queries(db).ListProjectLabels(ctx, ids);
}

Result<std::vector<SubProjectLabel>> ListSubProjectLabels(const Context& ctx, dbx::DBTX& db,
                                                          const std::vector<std::string>& ids) {
  return sql::Queries(db).ListSubProjectLabels(ctx, ids);
}

Result<std::vector<SubProjectOfProject>> ListSubProjectsForProjects(const Context& ctx, dbx::DBTX& db,
                                                                    const std::vector<std::string>& project_ids) {
  return sql::Queries(db).ListSubProjectsForProjects(ctx, project_ids);
}

Result<std::vector<ProjectParticipantView>> ListProjectParticipants(const Context& ctx, dbx::DBTX& db,
                                                                    const ListProjectParticipantsParams& p) {
  return sql::Queries(db).ListProjectParticipants(ctx, p);
}

Result<int64_t> CountProjectParticipants(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  return sql::Queries(db).CountProjectParticipants(ctx, project_id);
}

Result<ProjectParticipantView> GetProjectParticipant(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetProjectParticipant(ctx, id);
}

// Goes from the cheapest source to the dearest: one kept total, the kept totals by status, then a
// count over the table as soon as there is a search pattern.
Result<int64_t> CountProjects(const Context& ctx, dbx::DBTX& db, const sql::CountProjectsParams& p) {
  if (!p.Q && !p.Open) return tally::Count(ctx, db, tally::kProject);
  // Reading `*p.Open` relies on the line above: with Q unset, an unset Open has already returned.
  if (!p.Q) return sql::Queries(db).CountProjectsByOpenKept(ctx, {.Kind = std::string(tally::kProjectStatus), .Open = *p.Open});
  return sql::Queries(db).CountProjects(ctx, p);
}

Result<int64_t> CountProjectsManagedBy(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  return sql::Queries(db).CountProjectsManagedBy(ctx, employee_id);
}

// Two levels to check: the Result first, then the optional inside it, as a project without a
// manager is a success holding null.
Result<std::optional<std::string>> ProjectManagerID(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  return sql::Queries(db).GetProjectManagerID(ctx, project_id);
}

Result<bool> HoldProject(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return dbx::Hold(id, [&](const std::string& key) { return sql::Queries(db).HoldProject(ctx, key); });
}

// Reuses the statement that locks a sub-project and reads its project; the caller gets only
// whether a live row was held, not the project's id.
Result<bool> HoldSubProject(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return dbx::Hold(id, [&](const std::string& key) { return sql::Queries(db).LockSubProjectProject(ctx, key); });
}

Result<int64_t> CountSubProject(const Context& ctx, dbx::DBTX& db, const std::string& sub_project_id) {
  return sql::Queries(db).ExistsSubProject(ctx, sub_project_id);
}

// The text is a copy of what the view held when it was read, including the names of the client,
// owner and manager, so an entry follows a change to those rows only when it is built again from a
// fresh view. A column not listed here, such as the contract sum, is not part of the text.
searchindex::Item SearchItem(const ProjectView& v) {
  using searchindex::F;
  return searchindex::Item{.EntityType = "project",
                      .EntityID = v.ID,
                      .Text = searchindex::JoinText({F(v.Number), F(v.Name), F(v.SiteStreet), F(v.SitePostalCode),
                                                F(v.SiteCity), F(v.SiteCountry), F(v.ClientName),
                                                F(v.ClientDepartment), F(v.ClientPropertyRef), F(v.ClientAttention),
                                                F(v.OwnerName), F(v.ManagerTitle), F(v.ManagerFirstName),
                                                F(v.ManagerMiddleName), F(v.ManagerLastName), F(v.Notes)}),
                      .UpdatedAt = v.UpdatedAt};
}

}  // namespace daze::projectstore

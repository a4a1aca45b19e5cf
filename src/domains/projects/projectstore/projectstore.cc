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
  if (ids->empty()) return std::vector<ProjectView>{};
  return q.ListProjectsByIDs(ctx, *ids);
}

int64_t ProjectWalkScan(int64_t hits, int64_t reach, int64_t live) {
  if (hits <= 0) return 0;
  // Spread evenly, `reach` hits lie within reach * live / hits rows of the
  // order; twice that, but never more rows than the hits themselves, which
  // the gather reads at about the cost of walking as many.
  const double spread =
      2.0 * static_cast<double>(reach) * static_cast<double>(std::max(live, hits)) / static_cast<double>(hits);
  return spread >= static_cast<double>(hits) ? hits : static_cast<int64_t>(spread);
}

Result<ProjectRows> SearchProjects(const Context& ctx, dbx::DBTX& db, const ListProjectsParams& p, int64_t bound,
                                   int64_t scan) {
  const sql::Queries q(db);
  ProjectRows out;
  // The hits are counted first: the total is part of the answer, and the
  // form of the page is chosen by it.
  DAZE_ASSIGN_OR_RETURN(out.Total, q.CountProjects(ctx, {.Q = p.Q, .Open = p.Open}));
  const int64_t offset = std::max<int64_t>(p.Offset, 0);
  const int64_t rows = std::clamp<int64_t>(out.Total - offset, 0, std::max<int64_t>(p.Limit, 0));
  if (rows == 0) return out;
  std::vector<std::string> ids;
  if (out.Total > bound) {
    // So many hits come soon along the order.
    DAZE_ASSIGN_OR_RETURN(ids, q.ListProjectPage(ctx, p));
  } else {
    if (scan < 0) {
      DAZE_ASSIGN_OR_RETURN(const int64_t live, tally::Count(ctx, db, tally::kProject));
      scan = ProjectWalkScan(out.Total, offset + rows, live);
    }
    // Hits dense enough that the page lies early in the order are read
    // along it, as many rows as `scan` at most; the page is theirs when
    // they fill it. Otherwise (or when those rows held too few hits) the
    // hits are gathered and the page sorted from them.
    if (scan >= offset + rows) {
      DAZE_ASSIGN_OR_RETURN(ids, q.ListProjectWalkPage(ctx, {.Limit = p.Limit,
                                                             .Offset = p.Offset,
                                                             .Q = p.Q.value_or("%"),
                                                             .Open = p.Open,
                                                             .Order = p.Order,
                                                             .Scan = scan}));
      if (static_cast<int64_t>(ids.size()) != rows) ids.clear();
    }
    if (ids.empty()) {
      DAZE_ASSIGN_OR_RETURN(ids, q.ListProjectHitPage(ctx, {.Limit = p.Limit,
                                                            .Offset = p.Offset,
                                                            .Q = p.Q.value_or("%"),
                                                            .Open = p.Open,
                                                            .Order = p.Order,
                                                            .Bound = bound}));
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

Result<int64_t> CountProjects(const Context& ctx, dbx::DBTX& db, const sql::CountProjectsParams& p) {
  if (!p.Q && !p.Open) return tally::Count(ctx, db, tally::kProject);
  if (!p.Q) return sql::Queries(db).CountProjectsByOpenKept(ctx, {.Kind = std::string(tally::kProjectStatus), .Open = *p.Open});
  return sql::Queries(db).CountProjects(ctx, p);
}

Result<int64_t> CountProjectsManagedBy(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  return sql::Queries(db).CountProjectsManagedBy(ctx, employee_id);
}

Result<std::optional<std::string>> ProjectManagerID(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  return sql::Queries(db).GetProjectManagerID(ctx, project_id);
}

Result<bool> HoldProject(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return dbx::Hold(id, [&](const std::string& key) { return sql::Queries(db).HoldProject(ctx, key); });
}

Result<bool> HoldSubProject(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return dbx::Hold(id, [&](const std::string& key) { return sql::Queries(db).LockSubProjectProject(ctx, key); });
}

Result<int64_t> CountSubProject(const Context& ctx, dbx::DBTX& db, const std::string& sub_project_id) {
  return sql::Queries(db).ExistsSubProject(ctx, sub_project_id);
}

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

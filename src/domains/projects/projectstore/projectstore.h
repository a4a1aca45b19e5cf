// The projects' store: projects with their sub-projects, participants and
// contractors own their statements here (sql/queries.h). The projects'
// adapters call these functions and run none of the statements themselves:
// the reads, locks, counts and writes of their operations are in projects.h,
// sub_projects.h, contractors.h and (participants' writes) participants.h;
// every other package reads projects through the entry points below, each
// over the caller's connection or transaction.
//
//   auto p = projectstore::GetProject(ctx, q.db(), project_id);
//   if (!p.ok()) return p.error();  // ErrNoRows: no live project
//   use(p->Number, p->ManagerID);
//   auto manager = projectstore::ProjectManagerID(ctx, srv.Q.db(), project_id);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "directory/searchindex/searchindex.h"
#include "domains/projects/projectstore/sql/queries.h"

namespace daze::projectstore {

// A project as read: its own columns with the client, owner, site and
// manager it names.
using ProjectView = sql::ProjectView;
// A participant with its role and the names and photos of whom it names.
using ProjectParticipantView = sql::ProjectParticipantView;
using ListProjectsParams = sql::ListProjectPageParams;
using ListProjectParticipantsParams = sql::ListProjectParticipantsParams;
// Number and name of a project, deleted ones included.
using ProjectLabel = sql::ListProjectLabelsRow;
// Number and name of a sub-project, deleted ones included.
using SubProjectLabel = sql::ListSubProjectLabelsRow;
// A live sub-project of one of the asked projects.
using SubProjectOfProject = sql::ListSubProjectsForProjectsRow;

// The live project; ErrNoRows when there is none.
Result<ProjectView> GetProject(const Context& ctx, dbx::DBTX& db, const std::string& id);
// 1 for a live project, else 0.
Result<int64_t> ExistsProject(const Context& ctx, dbx::DBTX& db, const std::string& id);
// A page of live projects matching the filter, in the asked order.
Result<std::vector<ProjectView>> ListProjects(const Context& ctx, dbx::DBTX& db, const ListProjectsParams& p);
// A page of live projects found by a search text (p.Q set) with the number
// of all of them. First the page is looked for among the first
// `walk_reach` times (offset + limit) rows of the order (none with 0), and
// is theirs where they fill it; otherwise the form is chosen by the number
// of hits: up to `bound` they are gathered from the search indexes and the
// page sorted from them, counted on the way (one statement); beyond it the
// page walks the order, where so many hits come soon, and the hits are
// counted apart.
struct ProjectRows {
  std::vector<ProjectView> Rows;
  int64_t Total = 0;
};
inline constexpr int64_t kProjectHitBound = 20000;
inline constexpr int64_t kProjectWalkReach = 20;
Result<ProjectRows> SearchProjects(const Context& ctx, dbx::DBTX& db, const ListProjectsParams& p,
                                   int64_t bound = kProjectHitBound, int64_t walk_reach = kProjectWalkReach);
// The labels of the projects among `ids` (unknown ids are left out).
Result<std::vector<ProjectLabel>> ListProjectLabels(const Context& ctx, dbx::DBTX& db,
                                                    const std::vector<std::string>& ids);
// The labels of the sub-projects among `ids` (unknown ids are left out).
Result<std::vector<SubProjectLabel>> ListSubProjectLabels(const Context& ctx, dbx::DBTX& db,
                                                          const std::vector<std::string>& ids);
// The live sub-projects of the projects, by project and sub-project number.
Result<std::vector<SubProjectOfProject>> ListSubProjectsForProjects(const Context& ctx, dbx::DBTX& db,
                                                                    const std::vector<std::string>& project_ids);
// A page of a project's live participants, by role order, role name and
// the company's (else the employee's) name.
Result<std::vector<ProjectParticipantView>> ListProjectParticipants(const Context& ctx, dbx::DBTX& db,
                                                                    const ListProjectParticipantsParams& p);
// The number of a project's live participants.
Result<int64_t> CountProjectParticipants(const Context& ctx, dbx::DBTX& db, const std::string& project_id);
// The live participant; ErrNoRows when there is none.
Result<ProjectParticipantView> GetProjectParticipant(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The live projects the list counts: with a search pattern from the table,
// without one from the totals the writes keep (all, or those open or not by
// their status).
Result<int64_t> CountProjects(const Context& ctx, dbx::DBTX& db, const sql::CountProjectsParams& p);

// The number of live projects the employee manages.
Result<int64_t> CountProjectsManagedBy(const Context& ctx, dbx::DBTX& db, const std::string& employee_id);
// The manager of a live project: null when it has none, ErrNoRows without
// the project.
Result<std::optional<std::string>> ProjectManagerID(const Context& ctx, dbx::DBTX& db, const std::string& project_id);
// 1 when the sub-project exists and is not deleted, else 0.
Result<int64_t> CountSubProject(const Context& ctx, dbx::DBTX& db, const std::string& sub_project_id);
// Holds the live project for a write that names it until the write's
// transaction ends (dbx::Hold): meanwhile the project is not deleted, and a
// deletion in flight is waited for. False when no live project has the id.
// A writer holds the project before the other rows it names (docs/queries.md
// "Locks").
Result<bool> HoldProject(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The same for a live sub-project (LockSubProjectProject without its
// project).
Result<bool> HoldSubProject(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The project of the live contractor, held for a write that names the
// contractor until its transaction ends: meanwhile the contractor neither
// moves (CheckContractorMove, contractors.h) nor is deleted. ErrNoRows when
// there is no live contractor of the id.
Result<std::string> LockContractorProject(const Context& ctx, dbx::DBTX& db, const std::string& contractor_id);
// The same for a sub-project: the project of the live sub-project, which
// neither moves (CheckSubProjectMove, sub_projects.h) nor is deleted until
// the naming write ends; ErrNoRows when there is no live sub-project of the
// id.
Result<std::string> LockSubProjectProject(const Context& ctx, dbx::DBTX& db, const std::string& sub_project_id);

// The search entry of a project: number, name, site, client, owner, manager
// and notes.
searchindex::Item SearchItem(const ProjectView& v);

}  // namespace daze::projectstore

// Sub-projects: the numbered parts of a project (list, read, create, update,
// delete). A sub-project's number is unique among the live sub-projects of
// its project; an update may move it to another project, unless invoices or
// contractors name it; it is deleted only while no live record names it.
#include "domains/projects/projects.h"

#include <functional>

#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/projects/projectstore/sub_projects.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::projects {

namespace sql = projectstore::sql;

namespace {

constexpr std::string_view kSubProjectNotFound = "sub-project not found";

// The project an update names is no live project: missing, or deleted.
const Error errTargetGone = Error::New("the sub-project's project is no live project");

apigen::SubProject subProjectToAPI(const sql::SubProject& r) {
  return apigen::SubProject{.Audit = frame::auditOf(r.CreatedAt, r.UpdatedAt, r.UpdatedByID),
                            .BillingMode = r.BillingMode,
                            .Id = r.ID,
                            .Name = r.Name,
                            .ProjectId = r.ProjectID,
                            .SubNo = r.SubNo};
}

constexpr problem::WriteAnswers kSubProjectWrite{
    .no_rows = kSubProjectNotFound,
    .unique = {&problem::kConflict, "subNo already exists for this project"},
    .foreign_key = {&problem::kConflict, "sub-project references a missing related record"}};

problem::OrProblem<sql::SubProject> liveSubProject(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  return frame::liveRow(ctx, dbx::Bind<projectstore::GetSubProject>(q.db()), id,
                           kSubProjectNotFound);
}

}  // namespace

apigen::Reply API::ListProjectSubProjects(const Context& ctx, apigen::ListProjectSubProjectsRequestObject& request) {
  const frame::listWindow w = frame::windowOf(request.Params.Limit, request.Params.Offset);
  auto project_or = frame::liveRow(ctx, dbx::Bind<projectstore::GetProject>(*srv_.DB),
                                      request.Id, "project not found");
  if (!project_or.ok()) return frame::answer(std::move(project_or).problem());
  auto& project = *project_or;
  auto page = frame::listAndCount(
      ctx, dbx::Bind<projectstore::ListSubProjectsByProject>(srv_.Q.db()),
      sql::ListSubProjectsByProjectParams{
          .ProjectID = project.ID, .Limit = static_cast<int32_t>(w.Limit), .Offset = static_cast<int32_t>(w.Offset)},
      dbx::Bind<projectstore::CountSubProjectsByProject>(srv_.Q.db()), project.ID, subProjectToAPI);
  return frame::pageReply<apigen::ListProjectSubProjects200JSONResponse>(std::move(page), w);
}

apigen::Reply API::GetSubProject(const Context& ctx, apigen::GetSubProjectRequestObject& request) {
  auto row_or = liveSubProject(ctx, srv_.Q, request.Id);
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  return frame::reply<apigen::GetSubProject200JSONResponse>(subProjectToAPI(row));
}

apigen::Reply API::CreateSubProject(const Context& ctx, apigen::CreateSubProjectRequestObject& request) {
  const apigen::SubProjectInput& in = request.Body;
  const std::string project_id(TrimUnicodeSpace(in.ProjectId));
  if (problem::Refusal p = frame::validateRequiredString(project_id, "projectId"))
    return frame::answer(std::move(*p));
  if (problem::Refusal p = frame::validateUUID(project_id, "projectId")) return frame::answer(std::move(*p));
  const projectstore::SubProjectFields fields{
      .ProjectID = project_id, .SubNo = in.SubNo, .Name = in.Name, .BillingMode = in.BillingMode};
  const SysTime now = Now();
  // The project is held until the sub-project is stored.
  auto row = frame::withTxValue<sql::SubProject>(srv_, ctx, [&](const dbx::Handle& q) -> problem::OrProblem<sql::SubProject> {
    auto project_or = frame::getOrProblem(
        ctx, frame::heldLookup(dbx::Bind<projectstore::HoldProject>(q.db()), dbx::Bind<projectstore::GetProject>(q.db())),
        project_id, "project not found");
    if (!project_or.ok()) return frame::refused<sql::SubProject>(std::move(project_or).problem());
    auto created = projectstore::CreateSubProject(ctx, q.db(), fields, now, frame::nullCurrentEmployee(ctx));
    if (!created.ok()) return frame::refused<sql::SubProject>(problem::FromWrite(created.error(), kSubProjectWrite));
    return problem::OrProblem<sql::SubProject>(std::move(*created));
  });
  if (!row.ok()) return frame::answer(std::move(row).problem());
  return frame::reply<apigen::CreateSubProject201JSONResponse>(subProjectToAPI(*row));
}

apigen::Reply API::UpdateSubProject(const Context& ctx, apigen::UpdateSubProjectRequestObject& request) {
  const apigen::SubProjectInput& in = request.Body;
  if (problem::Refusal p = frame::validateUUID(in.ProjectId, "projectId")) return frame::answer(std::move(*p));
  auto current_or = liveSubProject(ctx, srv_.Q, request.Id);
  if (!current_or.ok()) return frame::answer(std::move(current_or).problem());
  auto& current = *current_or;
  // The project is not read first: the foreign key refuses one that does not
  // exist. A sub-project that invoices or contractors name keeps its project.
  const projectstore::SubProjectFields fields{
      .ProjectID = in.ProjectId, .SubNo = in.SubNo, .Name = in.Name, .BillingMode = in.BillingMode};
  const SysTime now = Now();
  auto row = frame::withTxRow<sql::SubProject>(srv_, ctx, [&](const dbx::Handle& q) -> Result<sql::SubProject> {
    // The sub-project's project is held until the update is stored (as a
    // create holds it): a project deleted meanwhile (or before) takes no
    // sub-project, and is answered as a project that does not exist.
    DAZE_ASSIGN_OR_RETURN(const bool project_live, projectstore::HoldProject(ctx, q.db(), fields.ProjectID));
    if (!project_live) return errTargetGone;
    DAZE_RETURN_IF_ERROR(projectstore::CheckSubProjectMove(ctx, q.db(), current.ID, fields.ProjectID));
    return projectstore::UpdateSubProject(ctx, q.db(), current, fields, now, frame::nullCurrentEmployee(ctx));
  });
  if (!row.ok()) {
    if (Is(row.error(), errTargetGone)) {
      return frame::answer(problem::Conflict(std::string(kSubProjectWrite.foreign_key.detail)));
    }
    if (Is(row.error(), errors::ErrValidation)) return frame::answer(problem::FromError(row.error()));
    return frame::answer(problem::FromWrite(row.error(), kSubProjectWrite));
  }
  return frame::reply<apigen::UpdateSubProject200JSONResponse>(subProjectToAPI(*row));
}

apigen::Reply API::DeleteSubProject(const Context& ctx, apigen::DeleteSubProjectRequestObject& request) {
  problem::Refusal r = frame::guardedDelete<projectstore::LockSubProject, projectstore::CountSubProjectReferences>(
      srv_, ctx, request.Id, kSubProjectNotFound, "sub-project is referenced by time entries or other records",
      [&](const dbx::Handle& q, searchindex::Indexer&, const std::string& id) {
        return projectstore::DeleteSubProject(ctx, q.db(), id, Now());
      });
  if (r) return frame::answer(std::move(*r));
  return apigen::DeleteSubProject204Response{};
}

}  // namespace daze::projects

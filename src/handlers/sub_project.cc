// Sub-projects: the numbered parts of a project (list, read, create, update,
// delete). A sub-project's number is unique among the live sub-projects of
// its project; an update may move it to another project.
#include <functional>

#include "core/unicode.h"
#include "handlers/helpers.h"
#include "handlers/records.h"
#include "handlers/server.h"
#include "ids/ids.h"

namespace daze::handlers {

namespace {

// Shared by the reads, the delete and the write errors, so a missing sub-project gives the same
// text whichever step notices it.
constexpr std::string_view kSubProjectNotFound = "sub-project not found";

apigen::SubProject subProjectToAPI(const db::SubProject& r) {
  return apigen::SubProject{.Audit = auditOf(r.CreatedAt, r.UpdatedAt, r.UpdatedByID),
                            .BillingMode = r.BillingMode,
                            .Id = r.ID,
                            .Name = r.Name,
                            .ProjectId = r.ProjectID,
                            .SubNo = r.SubNo};
}

// Turns a failed upsert into the client's answer. Nothing checks SubNo beforehand: when two
// requests give the same SubNo to one project, the database's unique constraint decides, and the
// loser gets the conflict.
problem::Problem subProjectWriteProblem(const Error& err) {
  if (auto p = problem::NoRows(err, std::string(kSubProjectNotFound))) return *p;
  if (problem::IsUniqueViolation(err)) return problem::Conflict("subNo already exists for this project");
  // An update naming an unknown project ends here. A create has already read its project, so it
  // gets here only if a referenced row is missing by the time of the write.
  if (problem::IsForeignKeyViolation(err)) {
    return problem::Conflict("sub-project references a missing related record");
  }
  return problem::Internal(err);
}

// The result unpacks into row, problem and failed flag; callers test the flag before they use the
// row.
Outcome<db::SubProject> liveSubProject(const Context& ctx, const db::Queries& q, const std::string& id) {
  return liveRow(ctx, std::bind_front(&db::Queries::GetSubProject, q), id, kSubProjectNotFound);
}

}  // namespace

apigen::Reply Server::ListProjectSubProjects(const Context& ctx, apigen::ListProjectSubProjectsRequestObject& request) {
  // The window is already clamped: a limit of 1000 with an offset of -5 becomes 500 and 0. As the
  // offset is also capped at INT32_MAX, the int32_t casts below cannot overflow.
  const listWindow w = windowOf(request.Params.Limit, request.Params.Offset);
  // Reading the project first lets an unknown one answer "project not found" instead of an empty
  // page.
  auto [project, p, failed] =
      liveRow(ctx, std::bind_front(&db::Queries::GetProject, Q), request.Id, "project not found");
  if (failed) return answer(std::move(p));
  // List and count take the same project id, so Total covers the whole project: with 120
  // sub-projects, limit 50 and offset 100, the page has 20 items and Total is 120.
  auto page = listAndCount(
      ctx, std::bind_front(&db::Queries::ListSubProjectsByProject, Q),
      db::ListSubProjectsByProjectParams{
          .ProjectID = project.ID, .Limit = static_cast<int32_t>(w.Limit), .Offset = static_cast<int32_t>(w.Offset)},
      std::bind_front(&db::Queries::CountSubProjectsByProject, Q), project.ID, subProjectToAPI);
  // The answer repeats the window applied, not the one asked for, so a client that sent limit 1000
  // sees 500.
  return pageReply<apigen::ListProjectSubProjects200JSONResponse>(std::move(page), w);
}

apigen::Reply Server::GetSubProject(const Context& ctx, apigen::GetSubProjectRequestObject& request) {
  auto [row, p, failed] = liveSubProject(ctx, Q, request.Id);
  if (failed) return answer(std::move(p));
  return reply<apigen::GetSubProject200JSONResponse>(subProjectToAPI(row));
}

apigen::Reply Server::CreateSubProject(const Context& ctx, apigen::CreateSubProjectRequestObject& request) {
  const apigen::SubProjectInput& in = request.Body;
  // The trimmed copy serves the checks, the lookup and the write. An id of nothing but white space
  // becomes empty and so fails the required check before the UUID check.
  const std::string project_id(TrimUnicodeSpace(in.ProjectId));
  if (auto [p, failed] = validateRequiredString(project_id, "projectId"); failed) return answer(std::move(p));
  if (auto [p, failed] = validateUUID(project_id, "projectId"); failed) return answer(std::move(p));
  // Only the outcome matters here: a missing project is answered by name rather than as a foreign
  // key conflict from the write.
  auto [project, p, failed] =
      getOrProblem(ctx, std::bind_front(&db::Queries::GetProject, Q), project_id, "project not found");
  if (failed) return answer(std::move(p));
  // Taken once, so that CreatedAt and UpdatedAt of a new row are equal. The fresh id makes the
  // upsert below an insert.
  const SysTime now = nowUTC();
  auto row = writeRow(*this, ctx, &db::Queries::UpsertSubProject,
                      db::UpsertSubProjectParams{.ID = ids::New(),
                                                 .ProjectID = project_id,
                                                 .SubNo = in.SubNo,
                                                 .Name = in.Name,
                                                 .BillingMode = in.BillingMode,
                                                 .CreatedAt = now,
                                                 .UpdatedAt = now,
                                                 .UpdatedByID = nullCurrentEmployee(ctx)});
  if (!row.ok()) return answer(subProjectWriteProblem(row.error()));
  return reply<apigen::CreateSubProject201JSONResponse>(subProjectToAPI(*row));
}

// Replaces the whole record: project, number, name and billing mode come from the body, while the
// id and CreatedAt are carried over from the stored row.
apigen::Reply Server::UpdateSubProject(const Context& ctx, apigen::UpdateSubProjectRequestObject& request) {
  const apigen::SubProjectInput& in = request.Body;
  if (auto [p, failed] = validateUUID(in.ProjectId, "projectId"); failed) return answer(std::move(p));
  // This read has to precede the upsert, which for an unknown id would insert a row instead of
  // reporting it missing.
  auto [current, p, failed] = liveSubProject(ctx, Q, request.Id);
  if (failed) return answer(std::move(p));
  // The project is not read first: the foreign key refuses one that does not
  // exist.
  auto row = writeRow(*this, ctx, &db::Queries::UpsertSubProject,
                      db::UpsertSubProjectParams{.ID = current.ID,
                                                 .ProjectID = in.ProjectId,
                                                 .SubNo = in.SubNo,
                                                 .Name = in.Name,
                                                 .BillingMode = in.BillingMode,
                                                 .CreatedAt = current.CreatedAt,
                                                 .UpdatedAt = nowUTC(),
                                                 .UpdatedByID = nullCurrentEmployee(ctx)});
  // Moving to a project where the SubNo is already taken fails here with the same conflict as a
  // duplicate create.
  if (!row.ok()) return answer(subProjectWriteProblem(row.error()));
  return reply<apigen::UpdateSubProject200JSONResponse>(subProjectToAPI(*row));
}

apigen::Reply Server::DeleteSubProject(const Context& ctx, apigen::DeleteSubProjectRequestObject& request) {
  // The delete step stamps DeletedAt rather than removing the row, and leaves the search indexer
  // it is handed unused.
  Refusal r = guardedDelete(*this, ctx, request.Id, &db::Queries::LockSubProject,
                            &db::Queries::CountSubProjectReferences, kSubProjectNotFound,
                            "sub-project is referenced by time entries or other records",
                            [&](const db::Queries& q, search::Indexer&, const std::string& id) {
                              // updated_by_id stays: the audit log names the sub-project's last editor.
                              return q.DeleteSubProject(ctx, {.ID = id, .DeletedAt = nowUTC()});
                            });
  // An empty Refusal means the delete went through; otherwise it holds the problem to answer.
  if (r) return answer(std::move(*r));
  return apigen::DeleteSubProject204Response{};
}

}  // namespace daze::handlers

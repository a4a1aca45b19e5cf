// Reading, creating, changing and deleting sub-projects, each as one statement;
// the locks and the check that keep a sub-project that invoices or
// contractors name in its project.
#include "domains/projects/projectstore/sub_projects.h"

#include "base/ids/ids.h"
#include "domains/projects/projectstore/moves.h"
#include "domains/projects/projectstore/projectstore.h"

namespace daze::projectstore {

// Passes calls straight to a query object built on the caller's handle, so reads, locks and writes
// join whatever transaction that handle belongs to. Nothing here begins or commits one, and errors
// go back unchanged. Create and update share a single upsert and differ in where the id and the
// creation instant come from. The locks count only in sequence: a delete takes LockSubProject
// before CountSubProjectReferences, and a rewrite runs CheckSubProjectMove before UpdateSubProject
// in the same transaction.
Result<SubProject> GetSubProject(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetSubProject(ctx, id);
}

Result<std::vector<SubProject>> ListSubProjectsByProject(const Context& ctx, dbx::DBTX& db,
                                                         const sql::ListSubProjectsByProjectParams& p) {
  return sql::Queries(db).ListSubProjectsByProject(ctx, p);
}

Result<int64_t> CountSubProjectsByProject(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  return sql::Queries(db).CountSubProjectsByProject(ctx, project_id);
}

Result<std::string> LockSubProject(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).LockSubProject(ctx, id);
}

Result<int32_t> CountSubProjectReferences(const Context& ctx, dbx::DBTX& db,
                                          const std::optional<std::string>& sub_project_id) {
  return sql::Queries(db).CountSubProjectReferences(ctx, sub_project_id);
}

Result<std::string> LockSubProjectProject(const Context& ctx, dbx::DBTX& db, const std::string& sub_project_id) {
  return sql::Queries(db).LockSubProjectProject(ctx, sub_project_id);
}

Error CheckSubProjectMove(const Context& ctx, dbx::DBTX& db, const std::string& id, std::string_view project_id) {
  const sql::Queries q(db);
  // The lock query is an ordinary argument, so it is evaluated before CheckProjectKept is entered,
  // while the counts are callbacks that can run only afterwards. A count taken before the lock
  // could miss an invoice stored in between. The labels tell the refusals apart: "invoices" or
  // "contractors".
  return CheckProjectKept(
      ctx, q, q.LockSubProjectForMove(ctx, id), id, project_id, "sub-project",
      {{"invoices", [](const sql::Queries& q, const Context& ctx,
                       const std::string& id) { return q.CountSubProjectInvoices(ctx, id); }},
       {"contractors", [](const sql::Queries& q, const Context& ctx, const std::string& id) {
          return q.CountSubProjectContractors(ctx, id);
        }}});
}

Result<SubProject> CreateSubProject(const Context& ctx, dbx::DBTX& db, const SubProjectFields& f, SysTime at,
                                    const std::optional<std::string>& actor) {
  // The fresh id makes the upsert add a row. One instant serves both times, so a new sub-project
  // has CreatedAt equal to UpdatedAt.
  return sql::Queries(db).UpsertSubProject(ctx, {.ID = ids::New(),
                                                 .ProjectID = f.ProjectID,
                                                 .SubNo = f.SubNo,
                                                 .Name = f.Name,
                                                 .BillingMode = f.BillingMode,
                                                 .CreatedAt = at,
                                                 .UpdatedAt = at,
                                                 .UpdatedByID = actor});
}

Result<SubProject> UpdateSubProject(const Context& ctx, dbx::DBTX& db, const SubProject& current,
                                    const SubProjectFields& f, SysTime at, const std::optional<std::string>& actor) {
  // Reusing the stored id makes the upsert a rewrite. Only the id and creation instant come from
  // current; a null Name or BillingMode in f is passed on as null, not filled from the stored row.
  return sql::Queries(db).UpsertSubProject(ctx, {.ID = current.ID,
                                                 .ProjectID = f.ProjectID,
                                                 .SubNo = f.SubNo,
                                                 .Name = f.Name,
                                                 .BillingMode = f.BillingMode,
                                                 .CreatedAt = current.CreatedAt,
                                                 .UpdatedAt = at,
                                                 .UpdatedByID = actor});
}

Error DeleteSubProject(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at) {
  // References are not looked at here: the caller locks and counts first, as API::DeleteSubProject
  // does through frame::guardedDelete.
  return sql::Queries(db).DeleteSubProject(ctx, {.ID = id, .DeletedAt = at});
}

}  // namespace daze::projectstore

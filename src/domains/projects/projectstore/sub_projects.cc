// Creating, changing and deleting sub-projects, each as one upsert or delete.
#include "domains/projects/projectstore/sub_projects.h"

#include "base/ids/ids.h"

namespace daze::projectstore {

Result<SubProject> CreateSubProject(const Context& ctx, dbx::DBTX& db, const SubProjectFields& f, SysTime at,
                                    const std::optional<std::string>& actor) {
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
  return sql::Queries(db).DeleteSubProject(ctx, {.ID = id, .DeletedAt = at});
}

}  // namespace daze::projectstore

// Saving a project's own row, and its deletion with the lock and count before it, each as one statement.
#include "domains/projects/projectstore/projects.h"

#include "domains/projects/projectstore/sql/queries.h"

namespace daze::projectstore {

// The id comes from the caller in `f.ID`, for a new project too; unlike CreateParticipant, nothing
// is generated here. The closing `.error()` drops the value the upsert returns and keeps its
// outcome, which is an empty Error on success.
Error SaveProject(const Context& ctx, dbx::DBTX& db, const ProjectFields& f, SysTime at,
                  const std::optional<std::string>& actor) {
  return sql::Queries(db)
      .UpsertProject(ctx, {.ID = f.ID,
                           .Number = f.Number,
                           .Name = f.Name,
                           .StatusID = f.StatusID,
                           .SiteAddressID = f.SiteAddressID,
                           .ClientCompanyID = f.ClientCompanyID,
                           .ClientAddresseeID = f.ClientAddresseeID,
                           .OwnerCompanyID = f.OwnerCompanyID,
                           .OwnerContactID = f.OwnerContactID,
                           .OwnerAddresseeID = f.OwnerAddresseeID,
                           .ManagerID = f.ManagerID,
                           .ContractSumCents = f.ContractSumCents,
                           .Notes = f.Notes,
                           .CreatedAt = at,
                           .UpdatedAt = at,
                           .UpdatedByID = actor})
      .error();
}

// First step of a deletion: LockProject, then CountProjectReferences, then DeleteProject, all in
// one transaction. Writers that name the project hold it through HoldProject, so once this lock is
// granted their rows are there to be counted.
Result<std::string> LockProject(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).LockProject(ctx, id);
}

Result<int32_t> CountProjectReferences(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  return sql::Queries(db).CountProjectReferences(ctx, project_id);
}

// Does not look at references; refusing a project that is still named is up to the caller, from
// the count taken under the lock.
Error DeleteProject(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at,
                    const std::optional<std::string>& actor) {
  return sql::Queries(db).DeleteProject(ctx, {.ID = id, .DeletedAt = at, .UpdatedByID = actor});
}

}  // namespace daze::projectstore

/*
 * Answers questions about project managers and sub-projects with one query per call. Each function
 * builds its Queries object over the caller's connection, so a read made inside a transaction sees
 * that transaction's own writes.
 */
#include "projects/manager.h"

#include "projects/sql/queries.h"

namespace daze::projects {

Result<int64_t> CountProjectsManagedBy(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  return sql::Queries(db).CountProjectsManagedBy(ctx, employee_id);
}

Result<std::optional<std::string>> ProjectManagerID(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  return sql::Queries(db).GetProjectManagerID(ctx, project_id);
}

Result<int64_t> CountSubProject(const Context& ctx, dbx::DBTX& db, const std::string& sub_project_id) {
  return sql::Queries(db).ExistsSubProject(ctx, sub_project_id);
}

}  // namespace daze::projects

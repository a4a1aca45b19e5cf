// The project manager as other packages ask about it: whether an employee
// manages projects, and who manages one; and whether a sub-project is live.
// On the pool or in the caller's transaction.
//
//   auto manager = projects::ProjectManagerID(ctx, srv.Q.db(), project_id);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "dbx/dbx.h"

namespace daze::projects {

// The number of live projects the employee manages.
Result<int64_t> CountProjectsManagedBy(const Context& ctx, dbx::DBTX& db, const std::string& employee_id);

// The manager of a live project: null when it has none, ErrNoRows without
// the project.
Result<std::optional<std::string>> ProjectManagerID(const Context& ctx, dbx::DBTX& db, const std::string& project_id);

// 1 when the sub-project exists and is not deleted, else 0.
Result<int64_t> CountSubProject(const Context& ctx, dbx::DBTX& db, const std::string& sub_project_id);

}  // namespace daze::projects

// The stored access of one employee as sign-in reads it, for packages that
// decide access by it themselves.
#pragma once

#include <string>

#include "api/auth/sql/queries.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"

namespace daze::auth {

// Claims, language, state and e-mail of the employee, deleted ones too (the
// caller refuses them); ErrNoRows for an unknown id.
Result<sql::GetEmployeeAuthByIDRow> EmployeeAccess(const Context& ctx, dbx::DBTX& db, const std::string& employee_id);

}  // namespace daze::auth

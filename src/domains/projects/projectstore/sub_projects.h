// The writes of sub-projects, run in the caller's transaction; the caller
// maps their errors (a taken number, a missing project, ErrNoRows for a
// sub-project deleted meanwhile) to its answers.
//
//   auto row = projectstore::CreateSubProject(ctx, q.db(), {.ProjectID = p, .SubNo = 2}, now, actor);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/projects/projectstore/sql/queries.h"

namespace daze::projectstore {

// A sub-project as stored.
using SubProject = sql::SubProject;

// What a write of a sub-project sets.
struct SubProjectFields {
  std::string ProjectID;
  int64_t SubNo = 0;
  std::optional<std::string> Name;
  std::optional<std::string> BillingMode;
};

// A new live sub-project under a fresh id, created and changed at `at` by
// `actor` (null: none).
Result<SubProject> CreateSubProject(const Context& ctx, dbx::DBTX& db, const SubProjectFields& f, SysTime at,
                                    const std::optional<std::string>& actor);
// Rewrites the sub-project `current` (its creation instant stays; another
// project moves it there), changed at `at` by `actor`; ErrNoRows when it is
// deleted.
Result<SubProject> UpdateSubProject(const Context& ctx, dbx::DBTX& db, const SubProject& current,
                                    const SubProjectFields& f, SysTime at, const std::optional<std::string>& actor);
// Marks the live sub-project deleted at `at`. Its last editor stays, so the
// audit log names them.
Error DeleteSubProject(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at);

}  // namespace daze::projectstore

// The reads and writes of sub-projects, run in the caller's transaction; the caller
// maps their errors (a taken number, a missing project, ErrNoRows for a
// sub-project deleted meanwhile) to its answers.
//
//   auto row = projectstore::CreateSubProject(ctx, q.db(), {.ProjectID = p, .SubNo = 2}, now, actor);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The live sub-project; ErrNoRows when there is none.
Result<SubProject> GetSubProject(const Context& ctx, dbx::DBTX& db, const std::string& id);
// A page of a project's live sub-projects, by number.
Result<std::vector<SubProject>> ListSubProjectsByProject(const Context& ctx, dbx::DBTX& db,
                                                         const sql::ListSubProjectsByProjectParams& p);
// The number of a project's live sub-projects.
Result<int64_t> CountSubProjectsByProject(const Context& ctx, dbx::DBTX& db, const std::string& project_id);
// Locks the live sub-project for its deletion; its id, ErrNoRows when there
// is none.
Result<std::string> LockSubProject(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The number of records that point to the sub-project (live contractors and
// invoices, time entries of live days), counted after its lock.
Result<int32_t> CountSubProjectReferences(const Context& ctx, dbx::DBTX& db,
                                          const std::optional<std::string>& sub_project_id);

// Before a rewrite of the sub-project `id` with the project `project_id`:
// takes the lock of its rewrite (LockSubProjectForMove), which waits for the
// invoice writes that hold it (LockSubProjectProject, projectstore.h), and
// refuses a change of its project while live invoices or contractors name it
// ("projectId cannot change while invoices name this sub-project", or
// "... while contractors ...", wrapping errors::ErrValidation;
// CheckProjectKept, moves.h), as a contractor keeps its project. Nothing for
// a sub-project that is no longer live.
Error CheckSubProjectMove(const Context& ctx, dbx::DBTX& db, const std::string& id, std::string_view project_id);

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

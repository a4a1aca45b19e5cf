// The writes of projects and the lock and count of their deletion, run in
// the caller's transaction; the caller
// writes the site address and the client and owner snapshots first, and
// maps the errors (a taken number, a missing related record, ErrNoRows for
// a project deleted meanwhile) to its answers.
//
//   if (Error e = projectstore::SaveProject(ctx, q.db(), fields, now, actor)) return e;
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"

namespace daze::projectstore {

// What a write of a project sets: its own columns and the rows it names.
struct ProjectFields {
  std::string ID;
  std::string Number;
  std::string Name;
  std::optional<std::string> StatusID;
  std::optional<std::string> SiteAddressID;
  std::optional<std::string> ClientCompanyID, ClientAddresseeID;
  std::optional<std::string> OwnerCompanyID, OwnerContactID, OwnerAddresseeID;
  std::optional<std::string> ManagerID;
  std::optional<int64_t> ContractSumCents;
  std::optional<std::string> Notes;
};

// Writes the live project (a new one is created at `at`), changed at `at`
// by `actor` (null: none); ErrNoRows when it is deleted.
Error SaveProject(const Context& ctx, dbx::DBTX& db, const ProjectFields& f, SysTime at,
                  const std::optional<std::string>& actor);
// Locks the live project for its deletion; its id, ErrNoRows when there is
// none.
Result<std::string> LockProject(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The number of records that point to the project, counted after its lock.
Result<int32_t> CountProjectReferences(const Context& ctx, dbx::DBTX& db, const std::string& project_id);
// Marks the project deleted at `at` by `actor`.
Error DeleteProject(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at,
                    const std::optional<std::string>& actor);

}  // namespace daze::projectstore

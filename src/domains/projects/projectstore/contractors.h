// The reads of contractors and their writes, run in the caller's
// transaction; the caller maps their errors (a missing project, sub-project
// or party, a second contractor of one key) to its answers.
//
//   auto row = projectstore::SaveContractor(ctx, q.db(), id, fields, now, actor);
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

// A contractor as stored; a deleted one stays readable by id.
using Contractor = sql::Contractor;

// What a write of a contractor sets.
struct ContractorFields {
  std::string ProjectID;
  std::optional<std::string> SubProjectID, CompanyID, ContactID, Trade;
  std::string Name;
  std::optional<std::string> ContractNo;
  std::optional<Date> ContractDate;
  std::optional<int64_t> ContractSumCents;
  std::optional<std::string> RetentionGuarantee, Notes;
};

// The contractor, a deleted one too; ErrNoRows without one.
Result<Contractor> GetContractor(const Context& ctx, dbx::DBTX& db, const std::string& id);
// A page of the contractors the filter selects, with their project's and
// party's labels.
Result<std::vector<sql::ListContractorsRow>> ListContractors(const Context& ctx, dbx::DBTX& db,
                                                             const sql::ListContractorsParams& p);
// The number of contractors ListContractors pages through.
Result<int64_t> CountContractors(const Context& ctx, dbx::DBTX& db, const sql::CountContractorsParams& p);
// The number of records that point to the contractor.
Result<int64_t> CountContractorReferences(const Context& ctx, dbx::DBTX& db,
                                          const std::optional<std::string>& contractor_id);
// Locks the contractor, a deleted one too, for its deletion (LockContractor)
// before the deletion counts what names it: it waits for the invoice writes
// that hold it (LockContractorProject, projectstore.h). Its id, ErrNoRows
// without one.
Result<std::string> LockContractor(const Context& ctx, dbx::DBTX& db, const std::string& id);

// Before a write of the contractor `id` with the project `project_id`: takes
// the lock of its rewrite (LockContractorForMove), which waits for the
// invoice writes that hold it (LockContractorProject, projectstore.h), and
// refuses a change of its project while live invoices name it ("projectId
// cannot change while invoices name this contractor", wrapping
// errors::ErrValidation; CheckProjectKept, moves.h). Nothing for a
// contractor not yet stored.
Error CheckContractorMove(const Context& ctx, dbx::DBTX& db, const std::string& id, std::string_view project_id);

// Writes the contractor under `id`, live, changed at `at` by `actor` (null:
// none); a new one is created at `at`, a rewrite keeps its creation instant.
Result<Contractor> SaveContractor(const Context& ctx, dbx::DBTX& db, const std::string& id, const ContractorFields& f,
                                  SysTime at, const std::optional<std::string>& actor);
// Marks the contractor deleted at `at` by `actor` (a deleted one again);
// the row as stored, ErrNoRows without one.
Result<Contractor> DeleteContractor(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at,
                                    const std::optional<std::string>& actor);

}  // namespace daze::projectstore

// Reading contractors, saving one (created or restored) and its soft deletion, each as one statement;
// the locks and the check that keep a contractor that invoices name in its project, and live.
#include "domains/projects/projectstore/contractors.h"

#include <utility>

#include "domains/projects/projectstore/moves.h"
#include "domains/projects/projectstore/projectstore.h"

namespace daze::projectstore {

// The query object is a temporary over the caller's `db`, here and in the functions below, so each
// statement runs in whatever transaction that handle carries and nothing in this file commits or
// rolls back.
Result<Contractor> GetContractor(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetContractor(ctx, id);
}

// Declared in projectstore.h rather than contractors.h. It yields the project's id, while
// LockContractor yields the contractor's own; both are plain strings, so mixing them up still
// compiles.
Result<std::string> LockContractorProject(const Context& ctx, dbx::DBTX& db, const std::string& contractor_id) {
  return sql::Queries(db).LockContractorProject(ctx, contractor_id);
}

Result<std::string> LockContractor(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).LockContractor(ctx, id);
}

// Success only means the move is not refused: SaveContractor does not call this check, so its
// caller runs both, in this order and in one transaction, or the lock is gone before the write.
Error CheckContractorMove(const Context& ctx, dbx::DBTX& db, const std::string& id, std::string_view project_id) {
  const sql::Queries q(db);
  // The lock is an argument, so it is taken before CheckProjectKept starts and therefore before
  // any invoice is counted; a count made first could miss an invoice still being written.
  return CheckProjectKept(ctx, q, q.LockContractorForMove(ctx, id), id, project_id, "contractor",
                          {{"invoices", [](const sql::Queries& q, const Context& ctx, const std::string& id) {
                              // The lambda captures nothing, which lets it convert to the plain
                              // function pointer in Namers; with a capture it would not compile.
                              return q.CountContractorReferences(ctx, id);
                            }}});
}

Result<std::vector<sql::ListContractorsRow>> ListContractors(const Context& ctx, dbx::DBTX& db,
                                                             const sql::ListContractorsParams& p) {
  return sql::Queries(db).ListContractors(ctx, p);
}

Result<int64_t> CountContractors(const Context& ctx, dbx::DBTX& db, const sql::CountContractorsParams& p) {
  return sql::Queries(db).CountContractors(ctx, p);
}

Result<int64_t> CountContractorReferences(const Context& ctx, dbx::DBTX& db,
                                          const std::optional<std::string>& contractor_id) {
  return sql::Queries(db).CountContractorReferences(ctx, contractor_id);
}

// All of `f` is passed on, and an unset optional goes as null, not as a request to keep the stored
// value. The null DeletedAt is what makes a save restore a deleted contractor.
Result<Contractor> SaveContractor(const Context& ctx, dbx::DBTX& db, const std::string& id, const ContractorFields& f,
                                  SysTime at, const std::optional<std::string>& actor) {
  return sql::Queries(db).UpsertContractor(ctx, {.ID = id,
                                                 .ProjectID = f.ProjectID,
                                                 .SubProjectID = f.SubProjectID,
                                                 .CompanyID = f.CompanyID,
                                                 .ContactID = f.ContactID,
                                                 .Trade = f.Trade,
                                                 .Name = f.Name,
                                                 .ContractNo = f.ContractNo,
                                                 .ContractDate = f.ContractDate,
                                                 .ContractSumCents = f.ContractSumCents,
                                                 .RetentionGuarantee = f.RetentionGuarantee,
                                                 .Notes = f.Notes,
                                                 .DeletedAt = std::nullopt,
                                                 .CreatedAt = at,
                                                 .UpdatedAt = at,
                                                 .UpdatedByID = actor});
}

// Counts nothing itself: the caller first takes LockContractor, then reads
// CountContractorReferences, and calls this last in the same transaction.
Result<Contractor> DeleteContractor(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at,
                                    const std::optional<std::string>& actor) {
  return sql::Queries(db).SoftDeleteContractor(ctx, {.ID = id, .DeletedAt = at, .UpdatedByID = actor});
}

}  // namespace daze::projectstore

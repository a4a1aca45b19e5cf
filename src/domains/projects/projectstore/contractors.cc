// Saving a contractor (created or restored) and its soft deletion, each as one statement.
#include "domains/projects/projectstore/contractors.h"

namespace daze::projectstore {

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

Result<Contractor> DeleteContractor(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at,
                                    const std::optional<std::string>& actor) {
  return sql::Queries(db).SoftDeleteContractor(ctx, {.ID = id, .DeletedAt = at, .UpdatedByID = actor});
}

}  // namespace daze::projectstore

#include "imports/importstore/importstore.h"

namespace daze::importstore {

Result<sql::ImportSession> GetImportSession(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetImportSession(ctx, id);
}

Result<std::vector<sql::ImportFile>> ListImportFiles(const Context& ctx, dbx::DBTX& db, const std::string& session_id) {
  return sql::Queries(db).ListImportFiles(ctx, session_id);
}

Result<sql::ImportSession> SetImportSessionTrial(const Context& ctx, dbx::DBTX& db,
                                                 const sql::SetImportSessionTrialParams& p) {
  return sql::Queries(db).SetImportSessionTrial(ctx, p);
}

}  // namespace daze::importstore

// The import tables: the sessions in which the office brings records kept
// elsewhere into the tenant, their uploaded files (content in the blob store)
// and the runs of the import program. The import operations run the
// statements (importstore::sql::Queries) themselves; the trial-copy runner
// and the planner, which sit below them, read and record through these entry
// points.
//
//   Result<std::vector<importstore::sql::ImportFile>> files =
//       importstore::ListImportFiles(ctx, *srv.DB, session_id);
//
// Errors of the database come back unchanged (ErrNoRows: no such session).
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dbx/dbx.h"
#include "imports/importstore/sql/queries.h"

namespace daze::importstore {

Result<sql::ImportSession> GetImportSession(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The files of the session in the order of upload.
Result<std::vector<sql::ImportFile>> ListImportFiles(const Context& ctx, dbx::DBTX& db, const std::string& session_id);

// Records the session's trial copy (absent fields clear it); ErrNoRows when
// the session is gone.
Result<sql::ImportSession> SetImportSessionTrial(const Context& ctx, dbx::DBTX& db,
                                                 const sql::SetImportSessionTrialParams& p);

}  // namespace daze::importstore

// The import tables: the sessions in which the office brings records kept
// elsewhere into the tenant, their uploaded files (content in the blob store)
// and the runs of the import program. The import operations run the
// statements (importstore::sql::Queries) and the steps below in their own
// transactions; the trial-copy runner and the planner, which sit below them,
// read and record through these entry points.
//
//   Result<std::vector<importstore::sql::ImportFile>> files =
//       importstore::ListImportFiles(ctx, *srv.DB, session_id);
//
// Errors of the database come back unchanged (ErrNoRows: no such session).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dbx/dbx.h"
#include "imports/importstore/sql/queries.h"

namespace daze::importstore {

// The most files one session holds, and the most bytes they hold together.
inline constexpr int kMaxFiles = 20;
inline constexpr int64_t kMaxSessionBytes = int64_t{128} << 20;

// Why AddFile refused a file: the session has moved past its draft, or the
// file would go over one of the caps.
extern const Error ErrPastDraft;
extern const Error ErrTooManyFiles;
extern const Error ErrTooManyBytes;

// An uploaded file whose content the blob store holds under Sha256.
struct NewFile {
  std::string SessionID;
  std::string Filename;
  std::string Sha256;
  int64_t SizeBytes = 0;
  std::string ContentType;
};

// Records the file and its blob row inside the caller's transaction `tx`.
// The session row is locked first, so overlapping uploads into one session
// keep the caps; ErrNoRows: the session is gone.
Result<sql::ImportFile> AddFile(const Context& ctx, dbx::DBTX& tx, const NewFile& f);

Result<sql::ImportSession> GetImportSession(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The files of the session in the order of upload.
Result<std::vector<sql::ImportFile>> ListImportFiles(const Context& ctx, dbx::DBTX& db, const std::string& session_id);

// Records the session's trial copy (absent fields clear it); ErrNoRows when
// the session is gone.
Result<sql::ImportSession> SetImportSessionTrial(const Context& ctx, dbx::DBTX& db,
                                                 const sql::SetImportSessionTrialParams& p);

}  // namespace daze::importstore

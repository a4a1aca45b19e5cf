/*
 * Adds uploaded files to an import session and passes the other session reads and writes straight
 * to the generated statements. AddFile goes through its checks in a fixed order: lock the session,
 * test its state, count the files, add up the bytes, then write. Each step returns its own error
 * at once, so a refused file has written nothing. The remaining functions hold no logic of their
 * own.
 */
#include "imports/importstore/importstore.h"

#include "blobrows/blobrows.h"
#include "ids/ids.h"

namespace daze::importstore {

const Error ErrPastDraft = Error::New("import past its draft");
const Error ErrTooManyFiles = Error::New("import holds its most files");
const Error ErrTooManyBytes = Error::New("import holds its most bytes");

Result<sql::ImportFile> AddFile(const Context& ctx, dbx::DBTX& tx, const NewFile& f) {
  const sql::Queries q(tx);
  auto locked = q.LockImportSession(ctx, f.SessionID);
  if (!locked.ok()) return locked.error();
  if (locked->State != "draft") return ErrPastDraft;
  auto n = q.CountImportFiles(ctx, f.SessionID);
  if (!n.ok()) return n.error();
  // With 20 files held, a further one is refused.
  if (*n >= kMaxFiles) return ErrTooManyFiles;
  auto sum = q.SumImportFileBytes(ctx, f.SessionID);
  if (!sum.ok()) return sum.error();
  // Reaching the cap exactly is allowed: 100 MiB held takes a file of 28 MiB, but not one byte
  // more.
  if (*sum + f.SizeBytes > kMaxSessionBytes) return ErrTooManyBytes;
  auto blob_row = blobrows::EnsureRow(ctx, tx, f.Sha256, f.SizeBytes, f.ContentType, Now());
  if (!blob_row.ok()) return blob_row.error();
  return q.InsertImportFile(ctx, {.ID = ids::New(),
                                  .SessionID = f.SessionID,
                                  .Filename = f.Filename,
                                  .Sha256 = f.Sha256,
                                  .SizeBytes = f.SizeBytes,
                                  .ContentType = f.ContentType,
                                  .CreatedAt = Now()});
}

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

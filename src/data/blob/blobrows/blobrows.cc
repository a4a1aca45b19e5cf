// The `blob` rows of stored digests and the pictures put and read with them.
#include "data/blob/blobrows/blobrows.h"

#include <algorithm>
#include <array>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/tx.h"

namespace daze::blobrows {

// Ties bytes in the content-addressed store to the database rows that describe them. Writing goes
// through PutImage, which stores the bytes and hands the resulting key and size to EnsureRowInTx,
// a transaction around EnsureRow. Reading a picture back takes the digest straight to the store
// and consults no row. The functions that take a DBTX run on whatever connection or transaction
// the caller passes.
Result<sql::Blob> RowByID(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetBlob(ctx, id);
}

Result<sql::Blob> RowBySha256(const Context& ctx, dbx::DBTX& db, const std::string& sha256) {
  return sql::Queries(db).GetBlobBySha256(ctx, sha256);
}

Result<sql::Blob> CreateRow(const Context& ctx, dbx::DBTX& db, const sql::CreateBlobParams& p) {
  return sql::Queries(db).CreateBlob(ctx, p);
}

Result<std::string> EnsureRow(const Context& ctx, dbx::DBTX& db, const std::string& sha256, int64_t size,
                              const std::string& content_type, SysTime at) {
  const sql::Queries q(db);
  Result<sql::Blob> found = q.GetBlobBySha256(ctx, sha256);
  // A row that exists is returned as it is: size, content_type and at count only for an insert.
  if (found.ok()) return found->ID;
  // Only ErrNoRows leads on to the insert, so a failed lookup is not mistaken for a missing row.
  if (!Is(found.error(), ErrNoRows)) return found.error();
  Result<sql::Blob> made = q.CreateBlob(
      ctx, {.ID = ids::New(), .Sha256 = sha256, .SizeBytes = size, .ContentType = content_type, .CreatedAt = at});
  if (!made.ok()) return made.error();
  // The id comes from the returned row, not from ids::New() above: when another writer inserted
  // the digest after the lookup, that row keeps its own id.
  return made->ID;
}

Result<std::string> EnsureRowInTx(const Context& ctx, dbx::Pool& pool, const std::string& sha256, int64_t size,
                                  const std::string& content_type, SysTime at) {
  std::string id;
  Error err = dbx::InTx(ctx, pool, {.name = "blob.row"}, [&](dbx::Tx& tx) -> Error {
    Result<std::string> row = EnsureRow(ctx, tx, sha256, size, content_type, at);
    if (!row.ok()) return row.error();
    id = std::move(*row);
    return Error();
  });
  if (err) return err;
  return id;
}

Result<std::string> PutImage(const Context& ctx, const blob::Store& blobs, dbx::Pool& pool,
                             const imageintake::Encoded& picture, SysTime at) {
  // The object goes in before its row, so a row made here names bytes already stored.
  Result<blob::PutResult> put = blobs.Put(ctx, picture.Bytes);
  if (!put.ok()) return put.error();
  Result<std::string> row = EnsureRowInTx(ctx, pool, put->key, put->size, picture.ContentType, at);
  if (!row.ok()) return row.error();
  return put->key;
}

Result<std::string> ReadImage(const Context& ctx, const blob::Store& blobs, const std::string& sha256) {
  Result<blob::Reader> r = blobs.Open(ctx, sha256);
  if (!r.ok()) return r.error();
  std::string data;
  std::array<char, 64 << 10> buf{};
  while (static_cast<int64_t>(data.size()) < kImageReadLimit) {
    // The last request shrinks to what the limit leaves: with 33,554,000 bytes read, want is 432.
    // A longer object is cut at the limit without an error.
    const size_t want = std::min<size_t>(buf.size(), static_cast<size_t>(kImageReadLimit) - data.size());
    Result<size_t> n = r->Read(buf.data(), want);
    if (!n.ok()) {
      r->Close();
      return n.error();
    }
    if (*n == 0) break;
    data.append(buf.data(), *n);
  }
  r->Close();
  return data;
}

}  // namespace daze::blobrows

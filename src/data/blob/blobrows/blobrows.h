// Files in the content-addressed store with their `blob` rows: the row of a
// stored digest (inserted when missing), and pictures put into the store
// with theirs and read back. The photo, logo and screenshot operations, the
// leave evidence and the import files keep their bytes through these.
//
//   auto sha = blobrows::PutImage(ctx, blobs, pool, encoded, now);
#pragma once

#include <cstdint>
#include <string>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/blob/blob.h"
#include "data/blob/blobrows/sql/queries.h"
#include "data/dbx/dbx.h"
#include "services/imageintake/imageintake.h"

namespace daze::blobrows {

// What ReadImage reads of a stored picture at most.
inline constexpr int64_t kImageReadLimit = int64_t{32} << 20;

// The `blob` row of an id, of a digest; ErrNoRows when there is none.
Result<sql::Blob> RowByID(const Context& ctx, dbx::DBTX& db, const std::string& id);
Result<sql::Blob> RowBySha256(const Context& ctx, dbx::DBTX& db, const std::string& sha256);
// Registers a content: one registered before keeps its id and creation
// instant and takes the given size and media type.
Result<sql::Blob> CreateRow(const Context& ctx, dbx::DBTX& db, const sql::CreateBlobParams& p);

// The id of the `blob` row of a stored digest, inserting it (created at
// `at`) when missing; concurrent first inserts of one digest end with the
// same row.
Result<std::string> EnsureRow(const Context& ctx, dbx::DBTX& db, const std::string& sha256, int64_t size,
                              const std::string& content_type, SysTime at);
// The same in a transaction of its own.
Result<std::string> EnsureRowInTx(const Context& ctx, dbx::Pool& pool, const std::string& sha256, int64_t size,
                                  const std::string& content_type, SysTime at);

// Puts an encoded picture into the store and ensures its row; the digest.
Result<std::string> PutImage(const Context& ctx, const blob::Store& blobs, dbx::Pool& pool,
                             const imageintake::Encoded& picture, SysTime at);

// The stored picture, at most kImageReadLimit bytes; blob::ErrNotFound when
// the store does not hold it.
Result<std::string> ReadImage(const Context& ctx, const blob::Store& blobs, const std::string& sha256);

}  // namespace daze::blobrows

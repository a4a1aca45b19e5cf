// The uploaded files of import sessions, over the database and the blob
// store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "domains/imports/importagent/importagent.h"

namespace daze::importagent {

// The most of one file that is read.
inline constexpr size_t kMaxFileBytes = size_t{64} << 20;

class SessionFiles : public Files {
 public:
  SessionFiles(dbx::DBTX& db, blob::Store blobs) : db_(db), blobs_(std::move(blobs)) {}

  // In the order of upload.
  Result<std::vector<File>> List(const Context& ctx, std::string_view session_id) const override;
  // The stored content, at most kMaxFileBytes of it.
  Result<std::string> Open(const Context& ctx, std::string_view session_id, std::string_view name) const override;

 private:
  dbx::DBTX& db_;
  blob::Store blobs_;
};

}  // namespace daze::importagent

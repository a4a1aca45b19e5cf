// A session's files listed from their rows and opened by name from the blob store,
// read up to the file limit.
#include "domains/imports/importagent/sessionfiles.h"

#include <string>

#include "base/core/text.h"
#include "domains/imports/importstore/importstore.h"

namespace daze::importagent {

Result<std::vector<File>> SessionFiles::List(const Context& ctx, std::string_view session_id) const {
  auto rows = importstore::ListImportFiles(ctx, db_, std::string(session_id));
  if (!rows) return rows.error();
  std::vector<File> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back({r.Filename, r.SizeBytes, r.ContentType});
  return out;
}

Result<std::string> SessionFiles::Open(const Context& ctx, std::string_view session_id, std::string_view name) const {
  auto rows = importstore::ListImportFiles(ctx, db_, std::string(session_id));
  if (!rows) return rows.error();
  const importstore::sql::ImportFile* found = nullptr;
  for (const auto& r : *rows) {
    if (r.Filename == name) {
      found = &r;
      break;
    }
  }
  if (!found) return Errorf("no file named {} is part of this import", Quote(name));
  auto reader = blobs_.Open(ctx, found->Sha256);
  if (!reader) return reader.error();
  std::string out;
  out.resize(std::min<int64_t>(std::max<int64_t>(found->SizeBytes, 0), kMaxFileBytes));
  size_t have = 0;
  char buf[64 << 10];
  while (have < kMaxFileBytes) {
    if (Error err = ctx.Err()) return err;
    auto n = reader->Read(buf, std::min(sizeof buf, kMaxFileBytes - have));
    if (!n) return Wrapf(n.error(), "read stored file {}", found->Filename);
    if (*n == 0) break;
    if (out.size() < have + *n) out.resize(have + *n);
    std::copy_n(buf, *n, out.data() + have);
    have += *n;
  }
  out.resize(have);
  return out;
}

}  // namespace daze::importagent

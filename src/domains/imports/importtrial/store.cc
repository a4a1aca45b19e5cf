// The runner's store over the session rows and the blob store: files read within
// the limit, the trial copy saved and read back, and the program's file source.
#include <chrono>
#include <string>

#include "base/core/text.h"
#include "domains/imports/importstore/importstore.h"
#include "domains/imports/importtrial/importtrial.h"

namespace daze::importtrial {

Result<std::string> SessionStore::Blob(const Context& ctx, std::string_view sha256) const {
  auto r = blobs_.Open(ctx, sha256);
  if (!r.ok()) return r.error();
  blob::Reader& rd = *r;
  std::string out;
  char buf[64 * 1024];
  // Content beyond the limit is dropped without an error: a file of 70 MiB comes back as its first
  // 64 MiB.
  while (out.size() < kMaxBlobBytes) {
    // The last read shrinks to the room left, so the result cannot pass the limit: with 10 bytes
    // of room it asks for 10, not 65536.
    size_t want = std::min(sizeof buf, kMaxBlobBytes - out.size());
    auto n = rd.Read(buf, want);
    if (!n.ok()) {
      rd.Close();
      return Wrapf(n.error(), "read stored file {}", sha256);
    }
    // A read of zero bytes marks the end of the content.
    if (*n == 0) break;
    out.append(buf, *n);
  }
  rd.Close();
  return out;
}

Result<std::vector<File>> SessionStore::Files(const Context& ctx, std::string_view import_id) const {
  auto rows = importstore::ListImportFiles(ctx, db_, std::string(import_id));
  if (!rows.ok()) return rows.error();
  std::vector<File> out;
  out.reserve(rows->size());
  for (const importstore::sql::ImportFile& f : *rows) out.push_back({.Name = f.Filename, .Size = f.SizeBytes, .Sha256 = f.Sha256});
  return out;
}

Error SessionStore::SaveTrial(const Context& ctx, std::string_view import_id, const importtrial::Trial& t) const {
  importstore::sql::SetImportSessionTrialParams p;
  // Empty fields leave their parameters unset, so saving a default Trial passes no id, address or
  // expiry; Trial below turns missing columns back into the same empty values.
  if (!t.TenantID.empty()) p.TrialTenantID = t.TenantID;
  if (!t.URL.empty()) p.TrialUrl = t.URL;
  if (t.ExpiresAt != SysTime{}) p.TrialExpiresAt = t.ExpiresAt;
  p.UpdatedAt = Now();
  p.ID = std::string(import_id);
  auto r = importstore::SetImportSessionTrial(ctx, db_, p);
  if (!r.ok()) return r.error();
  return {};
}

Result<importtrial::Trial> SessionStore::Trial(const Context& ctx, std::string_view import_id) const {
  auto row = importstore::GetImportSession(ctx, db_, std::string(import_id));
  if (!row.ok()) return row.error();
  importtrial::Trial t;
  t.TenantID = row->TrialTenantID.value_or("");
  t.URL = row->TrialUrl.value_or("");
  if (row->TrialExpiresAt) t.ExpiresAt = *row->TrialExpiresAt;
  return t;
}

std::vector<importrun::File> FileSource::List() const {
  std::vector<importrun::File> out;
  out.reserve(files_.size());
  // The program gets names and sizes only; the blob key stays inside and is looked up again by
  // name in Open.
  for (const File& f : files_) out.push_back({.name = f.Name, .size = f.Size});
  return out;
}

Result<std::string> FileSource::Open(const Context& ctx, std::string_view name) const {
  for (const File& f : files_) {
    // The content is fetched on each call and not kept, so opening a file twice reads the blob
    // store twice. A store error is passed on as it is.
    if (f.Name == name) return store_->Blob(ctx, f.Sha256);
  }
  return Error::New("no file named " + Quote(name) + " was uploaded");
}

}  // namespace daze::importtrial

// Opening the dataset from a file or a folder (none when the path names nothing),
// its meta (attribution, build time, source versions) and closing it.
#include "engines/address/dataset.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/core/text.h"
#include "engines/address/addressindex/index.h"

namespace daze::address {

namespace {

// Whether the path names something: false for a path that does not exist,
// an error for any other failure to inspect it.
Result<bool> inspect(const std::string& path, bool* dir) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Error::New("stat " + path + ": " + std::strerror(errno));
  }
  *dir = S_ISDIR(st.st_mode);
  return true;
}

}  // namespace

Result<std::unique_ptr<Dataset>> Dataset::Open(std::string_view given) {
  std::string path(TrimSpace(given));
  if (path.empty()) return std::unique_ptr<Dataset>();
  bool dir = false;
  auto exists = inspect(path, &dir);
  if (!exists) return exists.error();
  if (!*exists) return std::unique_ptr<Dataset>();
  if (dir) {
    path += path.ends_with('/') ? "address.idx" : "/address.idx";
    exists = inspect(path, &dir);
    if (!exists) return exists.error();
    if (!*exists) return std::unique_ptr<Dataset>();
  }
  auto ix = addressindex::Index::Open(path);
  if (!ix) return ix.error();

  std::unique_ptr<Dataset> ds(new Dataset());
  for (const std::string& key : (*ix)->MetaKeys()) {
    if (key == "attribution") {
      ds->attribution_ = (*ix)->Meta(key);
    } else if (key == "built_at") {
      ds->builtAt_ = (*ix)->Meta(key);
    } else if (key.size() > 7 && key.starts_with("source.") && key.ends_with(".version")) {
      std::string_view name = std::string_view(key).substr(7);
      if (name.ends_with(".version")) name.remove_suffix(8);
      ds->sources_[std::string(name)] = (*ix)->Meta(key);
    }
  }
  if (ds->attribution_.empty()) {
    (*ix)->Close();
    return Errorf("{}: dataset has no attribution in meta", path);
  }
  ds->ix_ = std::move(*ix);
  ds->path_ = std::move(path);
  return ds;
}

Dataset::~Dataset() = default;

std::string Dataset::Path() const { return ix_ ? path_ : std::string(); }
std::string Dataset::Attribution() const { return ix_ ? attribution_ : std::string(); }
std::string Dataset::BuiltAt() const { return ix_ ? builtAt_ : std::string(); }
std::map<std::string, std::string> Dataset::Sources() const {
  return ix_ ? sources_ : std::map<std::string, std::string>();
}

Error Dataset::Close() {
  if (!ix_) return {};
  Error err = ix_->Close();
  ix_.reset();
  return err;
}

}  // namespace daze::address

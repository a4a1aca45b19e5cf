/*
 * Reads zip archives through libzip, opened from a path or a descriptor, with entries addressed by
 * index. Impl owns the libzip handle for as long as its Reader lives; a moved-from Reader has
 * none, so its reading methods must not be called. ReadAll collects what Stream delivers in
 * pieces, and both begin with Stat, whose error ends the call before any data is read.
 */
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

#include "zipx/zipx.h"

namespace daze::zipx {

struct Reader::Impl {
  zip_t* za = nullptr;
  ~Impl() {
    // Discarding closes the archive without writing anything back, which is all a read-only handle
    // needs.
    if (za) zip_discard(za);
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::OpenFile(const std::string& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    Error e = Errorf("zip: open {}: {}", path, zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return e;
  }
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  return Reader(std::move(impl));
}

Result<Reader> Reader::OpenFd(int fd) {
  // libzip owns the descriptor once the open succeeded.
  int own = ::dup(fd);
  // The caller keeps fd and still has to close it. The duplicate shares its file offset, so
  // reading the archive can move the caller's position.
  if (own < 0) return Errorf("zip: open descriptor {}: {}", fd, std::strerror(errno));
  int code = 0;
  zip_t* za = zip_fdopen(own, 0, &code);
  if (!za) {
    ::close(own);
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    Error e = Errorf("zip: open: {}", zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return e;
  }
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  return Reader(std::move(impl));
}

size_t Reader::Count() const {
  zip_int64_t n = zip_get_num_entries(impl_->za, 0);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

Result<EntryInfo> Reader::Stat(size_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->za, index, 0, &st) != 0) {
    return Errorf("zip: stat entry {}: {}", index, zip_strerror(impl_->za));
  }
  EntryInfo info;
  // libzip marks which fields it filled in; an unmarked one keeps the default of EntryInfo.
  if (st.valid & ZIP_STAT_NAME) info.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) info.size = st.size;
  if (st.valid & ZIP_STAT_COMP_SIZE) info.compressed_size = st.comp_size;
  if (st.valid & ZIP_STAT_COMP_METHOD) info.method = st.comp_method;
  return info;
}

Result<std::string> Reader::ReadAll(size_t index, uint64_t limit) const {
  DAZE_ASSIGN_OR_RETURN(EntryInfo info, Stat(index));
  // This refuses early on the declared size. The callback counts again, since that size may be
  // absent or differ from the data. Exactly limit bytes still pass.
  if (info.size > limit) return Errorf("zip: {} is larger than {} bytes", info.name, limit);
  std::string out;
  Error err = Stream(index, [&](std::string_view piece) -> Error {
    if (out.size() + piece.size() > limit) return Errorf("zip: {} is larger than {} bytes", info.name, limit);
    out.append(piece);
    return {};
  });
  if (err) return err;
  return out;
}

Error Reader::Stream(size_t index, const std::function<Error(std::string_view)>& each) const {
  DAZE_ASSIGN_OR_RETURN(EntryInfo info, Stat(index));
  zip_file_t* f = zip_fopen_index(impl_->za, index, 0);
  if (!f) return Errorf("zip: open {}: {}", info.name, zip_strerror(impl_->za));
  std::string buf(256 * 1024, '\0');
  Error err;
  for (;;) {
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      err = Errorf("zip: read {}: {}", info.name, zip_file_strerror(f));
      break;
    }
    if (n == 0) break;
    // The view points into buf, which the next read overwrites, so the callback must copy what it
    // keeps. Its error leaves by break so that the entry is still closed.
    if ((err = each(std::string_view(buf.data(), static_cast<size_t>(n))))) break;
  }
  zip_fclose(f);
  return err;
}

}  // namespace daze::zipx

// The reader over libzip: its errors sorted into bad archives and others, archives
// naming an entry twice refused, entries listed, checked, read whole within a limit or streamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/core/text.h"
#include "engines/zipx/zipx.h"

namespace daze::zipx {

// Wrapped into the errors below whose cause is the archive's own bytes, so a caller can tell a bad
// archive from a failed read or a lack of memory.
const Error ErrBadArchive = Error::New("zip: bad archive");

namespace {

// Whether libzip's error comes from what the archive holds rather than from
// reading the file or from this process.
bool fromContent(const zip_error_t* ze) {
  switch (zip_error_code_zip(ze)) {
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_CRC:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_EOF:
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_COMPRESSED_DATA:
      return true;
    case ZIP_ER_ZLIB:
      // For this code the system part holds zlib's own result. Running out of memory is this
      // process's trouble, while other zlib failures are blamed on the data.
      return zip_error_code_system(ze) != Z_MEM_ERROR;
    default:
      return false;
  }
}

Error libzipError(std::string message, const zip_error_t* ze) {
  if (fromContent(ze)) return Error::Wrapping(std::move(message), {ErrBadArchive});
  return Error::New(std::move(message));
}

template <class... Args>
Error bad(fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrapping(fmt::format(f, std::forward<Args>(args)...), {ErrBadArchive});
}

// Opening by path yields only a number, so an error object is built around it for the text and the
// sorting. The message is formatted before zip_error_fini, which releases the text that
// zip_error_strerror returned.
Error openError(std::string_view what, int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  Error e = libzipError(fmt::format("zip: open{}: {}", what, zip_error_strerror(&ze)), &ze);
  zip_error_fini(&ze);
  return e;
}

}  // namespace

// Owns the open archive, and discarding closes it without writing anything. The archive's size is
// kept as the bound for what entries may declare in Check.
struct Reader::Impl {
  zip_t* za = nullptr;
  uint64_t archive_size = 0;
  ~Impl() {
    if (za) zip_discard(za);
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Leaves impl_ null, as moving from a reader does. The methods below dereference it unchecked, so
// such a reader must be assigned an opened one first.
Reader::Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

namespace {

// Refuses an archive that names an entry twice.
Error uniqueNames(zip_t* za) {
  // The views point at names held by the archive, so the set must not outlive it. Names are
  // compared exactly: "a" and "A" are two entries.
  std::set<std::string_view> seen;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    if (!name) return libzipError(fmt::format("zip: name of entry {}: {}", i, zip_strerror(za)), zip_get_error(za));
    if (!seen.insert(name).second) return bad("zip: entry {} appears twice", Quote(name));
  }
  return {};
}

}  // namespace

Result<Reader> Reader::OpenFile(const std::string& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!za) return openError(" " + path, code);
  auto impl = std::make_unique<Impl>();
  // Ownership passes before the first step that can fail, so the early returns below close the
  // archive too.
  impl->za = za;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Errorf("zip: stat {}: {}", path, std::strerror(errno));
  impl->archive_size = static_cast<uint64_t>(st.st_size);
  DAZE_RETURN_IF_ERROR(uniqueNames(za));
  return Reader(std::move(impl));
}

Result<Reader> Reader::OpenFd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Errorf("zip: stat descriptor {}: {}", fd, std::strerror(errno));
  // libzip owns the descriptor once the open succeeded. Its own
  // zip_fdopen would read a plain dup of it, which a program this process
  // starts inherits: the archive is read from a stream over our copy.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // The caller keeps its own descriptor, but the copy shares its file offset, so reading the
  // archive moves the caller's position as well.
  if (own < 0) return Errorf("zip: open descriptor {}: {}", fd, std::strerror(errno));
  FILE* fp = ::fdopen(own, "rb");
  if (!fp) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(own);
    return Errorf("zip: open descriptor {}: {}", fd, std::strerror(err));
  }
  zip_error_t ze;
  zip_error_init(&ze);
  // Start 0 and length -1 take the file from its beginning to its end.
  zip_source_t* src = zip_source_filep_create(fp, 0, -1, &ze);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (!za) {
    // The source, once made, closes the stream.
    if (src) {
      zip_source_free(src);
    } else {
      std::fclose(fp);
    }
    Error e = libzipError(fmt::format("zip: open: {}", zip_error_strerror(&ze)), &ze);
    zip_error_fini(&ze);
    return e;
  }
  zip_error_fini(&ze);
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  impl->archive_size = static_cast<uint64_t>(st.st_size);
  DAZE_RETURN_IF_ERROR(uniqueNames(za));
  return Reader(std::move(impl));
}

size_t Reader::Count() const {
  zip_int64_t n = zip_get_num_entries(impl_->za, 0);
  // A negative count cast to size_t would become a huge one.
  return n < 0 ? 0 : static_cast<size_t>(n);
}

Result<EntryInfo> Reader::Stat(size_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->za, index, 0, &st) != 0) {
    return libzipError(fmt::format("zip: stat entry {}: {}", index, zip_strerror(impl_->za)), zip_get_error(impl_->za));
  }
  EntryInfo info;
  // libzip marks which fields it filled in; one without its bit keeps the default of EntryInfo.
  if (st.valid & ZIP_STAT_NAME) info.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) info.size = st.size;
  if (st.valid & ZIP_STAT_COMP_SIZE) info.compressed_size = st.comp_size;
  if (st.valid & ZIP_STAT_COMP_METHOD) info.method = st.comp_method;
  return info;
}

// Judges an entry by its declared numbers alone, before any data is decompressed. Stream runs it
// first, and an index out of range already fails in Stat.
Error Reader::Check(size_t index) const {
  DAZE_ASSIGN_OR_RETURN(EntryInfo info, Stat(index));
  const std::string name = Quote(info.name);
  if (info.method != static_cast<uint16_t>(Method::kStore) && info.method != static_cast<uint16_t>(Method::kDeflate)) {
    return bad("zip: entry {} uses compression method {}, not store or deflate", name, info.method);
  }
  if (info.compressed_size > impl_->archive_size) {
    return bad("zip: entry {} declares {} compressed bytes in an archive of {}", name, info.compressed_size,
               impl_->archive_size);
  }
  if (info.method == static_cast<uint16_t>(Method::kStore) && info.size != info.compressed_size) {
    return bad("zip: stored entry {} declares {} bytes but stores {}", name, info.size, info.compressed_size);
  }
  // Dividing avoids the overflow that multiplying compressed_size by the ratio could cause. The
  // quotient rounds down: with 10 compressed bytes, a size is refused from 11 times the ratio
  // upwards.
  if (info.method == static_cast<uint16_t>(Method::kDeflate) && info.size / kMaxDeflateRatio > info.compressed_size) {
    return bad("zip: entry {} declares {} bytes, more than its {} compressed bytes can hold", name, info.size,
               info.compressed_size);
  }
  return {};
}

Result<std::string> Reader::ReadAll(size_t index, uint64_t limit) const {
  DAZE_ASSIGN_OR_RETURN(EntryInfo info, Stat(index));
  // Refuses on the declared size before anything is read. The limit is inclusive: with a limit of
  // 100, an entry of 100 bytes passes and one of 101 does not.
  if (info.size > limit) return bad("zip: {} is larger than {} bytes", info.name, limit);
  std::string out;
  Error err = Stream(index, [&](std::string_view piece) -> Error {
    if (out.size() + piece.size() > limit) return bad("zip: {} is larger than {} bytes", info.name, limit);
    out.append(piece);
    return {};
  });
  // Whatever was collected before a failure is dropped, so a caller gets the whole entry or an
  // error.
  if (err) return err;
  return out;
}

// Pieces are handed over as they are read, so an error such as a wrong checksum or a short entry
// can follow pieces already delivered. A caller must treat them as provisional until this returns
// no error. Each view points into a reused buffer and holds only during the call.
Error Reader::Stream(size_t index, const std::function<Error(std::string_view)>& each) const {
  DAZE_RETURN_IF_ERROR(Check(index));
  DAZE_ASSIGN_OR_RETURN(EntryInfo info, Stat(index));
  zip_file_t* f = zip_fopen_index(impl_->za, index, 0);
  if (!f) {
    return libzipError(fmt::format("zip: open {}: {}", info.name, zip_strerror(impl_->za)), zip_get_error(impl_->za));
  }
  std::string buf(256 * 1024, '\0');
  uint64_t got = 0;
  Error err;
  for (;;) {
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      err = libzipError(fmt::format("zip: read {}: {}", info.name, zip_file_strerror(f)), zip_file_get_error(f));
      break;
    }
    if (n == 0) {
      // End of data: an entry declaring 10 bytes that ended after 6 fails here.
      if (got < info.size) err = bad("zip: {} holds fewer bytes than its entry declares", Quote(info.name));
      break;
    }
    got += static_cast<uint64_t>(n);
    // Tested before the piece is passed on, so the callback never gets more than the declared
    // size. With 10 declared and reads of 8 and 5, the total of 13 stops the loop and the second
    // piece is withheld.
    if (got > info.size) {
      err = bad("zip: {} holds more bytes than its entry declares", Quote(info.name));
      break;
    }
    // An error from the callback ends the reading and is returned as it is.
    if ((err = each(std::string_view(buf.data(), static_cast<size_t>(n))))) break;
  }
  // The loop is left by break alone, so the entry is closed here on success and failure alike. The
  // read error's text was copied into err before this frees the handle.
  zip_fclose(f);
  return err;
}

}  // namespace daze::zipx

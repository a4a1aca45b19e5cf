// Uploaded files kept as they are: the spooled "file" part and the media
// types by extension.
#include "frame/uploads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

namespace daze::frame {

namespace {

// The media types a file name's extension names (lower case, with the dot).
constexpr std::pair<std::string_view, std::string_view> kMediaTypes[] = {
    {".csv", "text/csv"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".eml", "message/rfc822"},
    {".gif", "image/gif"},
    {".heic", "image/heic"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".json", "application/json"},
    {".msg", "application/vnd.ms-outlook"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".txt", "text/plain"},
    {".webp", "image/webp"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "application/xml"},
    {".zip", "application/zip"},
};

// "spool upload: <op> <path>: <reason>".
Error spoolError(const char* op, const std::string& path, int err) {
  // The caller hands over errno as a value at the point of failure, so the calls made while
  // building the message cannot change the reason reported.
  return Error::New(fmt::format("spool upload: {} {}: {}", op, path, std::strerror(err)));
}

problem::Problem fileTooLarge() {
  // The division turns bytes into the number shown: 33554432 / 1048576 gives 32.
  return problem::Of(problem::kPayloadTooLarge,
                     fmt::format("the file is larger than {} MB", kFileUploadLimit / (int64_t{1} << 20)));
}

}  // namespace

// ---------------------------------------------------------------------------
// The temporary file

Result<std::shared_ptr<spooledFile>> spooledFile::Create() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  // The overload with an error code reports failure through ec instead of throwing, and /tmp then
  // stands in.
  if (ec) dir = "/tmp";
  std::string path = (dir / "daze-upload-XXXXXX").string();
  // mkostemp replaces the X characters inside path itself, so afterwards path holds the real name.
  // O_CLOEXEC keeps the descriptor from passing to a program started with exec.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return spoolError("create", path, errno);
  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  return std::shared_ptr<spooledFile>(new spooledFile(std::move(path), fd));
}

// Closes the descriptor only if Finish has not done so, then removes the name. Whoever needs the
// content by path must therefore hold the shared pointer while opening it.
spooledFile::~spooledFile() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

Error spooledFile::Write(std::string_view data) {
  // write may take fewer bytes than offered: if 40000 of 65536 are taken, the loop goes on with
  // the remaining 25536. A call interrupted by a signal is repeated with the same data.
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return spoolError("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error spooledFile::Finish() {
  if (fd_ < 0) return Error();
  // fd_ is cleared before closing, so the destructor cannot close the same number again, even when
  // close reports an error. A repeated Finish then returns success without doing anything.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return spoolError("close", path_, errno);
  return Error();
}

// ---------------------------------------------------------------------------
// The file part

problem::OrProblem<http::Part*> fileFormPart(http::MultipartReader& body) {
  while (true) {
    Result<http::Part*> next = body.NextPart();
    if (!next.ok()) return problem::Validation(fmt::format("reading multipart body: {}", next.error().message()));
    http::Part* part = *next;
    // A successful result with a null part marks the end of the body.
    if (!part) return problem::Validation("multipart body has no \"file\" part");
    if (part->FormName() == "file") return part;  // else NextPart drops what is left of it
  }
}

problem::OrProblem<uploadedFile> readImportPart(http::MultipartReader& body) {
  problem::OrProblem<http::Part*> found = fileFormPart(body);
  if (!found.ok()) return found.problem();
  http::Part* part = *found;

  uploadedFile out;
  const std::string_view given = part->FileName();
  // "scans/may/plan.pdf" becomes "plan.pdf", while "scans/" becomes an empty name, which is
  // refused once the content has been read.
  const size_t slash = given.rfind('/');
  out.FileName = std::string(slash == std::string_view::npos ? given : given.substr(slash + 1));

  Result<std::shared_ptr<spooledFile>> file = spooledFile::Create();
  if (!file.ok()) return problem::Internal(file.error());
  // The file is owned by shared pointers local to this call until out is returned, so every
  // refusal below also removes it from disk.
  out.Content = *file;

  // One byte beyond the limit tells an oversized file; what follows is
  // read and dropped.
  std::array<char, 64 << 10> buf{};
  while (true) {
    Result<size_t> n = part->Read(buf.data(), buf.size());
    if (!n.ok()) return problem::Validation(fmt::format("reading part \"file\": {}", n.error().message()));
    if (*n == 0) break;
    // Reading goes on after the limit is passed, so a read error later in the part is answered
    // before the size is judged.
    if (out.Size > kFileUploadLimit) continue;
    // At a Size of 33554432 the room is 1, so a read of 65536 bytes keeps one byte and Size ends
    // at 33554433. Size goes no higher, and room is at least 1 whenever this line is reached.
    const int64_t room = kFileUploadLimit + 1 - out.Size;
    const size_t keep = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(*n)));
    if (Error err = out.Content->Write(std::string_view(buf.data(), keep))) return problem::Internal(err);
    out.Size += static_cast<int64_t>(keep);
  }
  // Closing can still report a failed write, so it comes before success is decided. The caller
  // gets a file with its descriptor closed and opens it through path().
  if (Error err = out.Content->Finish()) return problem::Internal(err);
  if (out.Size > kFileUploadLimit) return fileTooLarge();
  if (out.Size == 0) return problem::Validation("the file is empty");
  if (out.FileName.empty() || out.FileName == ".") {
    return problem::Validation("the file part carries no filename");
  }
  return out;
}

std::string importContentType(std::string_view file_name) {
  const size_t slash = file_name.rfind('/');
  // The directories are cut off first so that a dot in them is not taken for an extension:
  // "v1.2/readme" leaves "readme", which has none.
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // "Plan.PDF" gives ".PDF", then ".pdf" and application/pdf. Only the last dot counts, so
  // "a.tar.gz" gives ".gz", which is not in the table.
  std::string ext(file_name.substr(dot));
  for (char& c : ext) {
    // Only ASCII letters are lowered, independent of the locale; other bytes stay as they are and
    // match no entry.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [known, type] : kMediaTypes) {
    if (known == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace daze::frame

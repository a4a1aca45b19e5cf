// Files uploaded as the "file" part of a multipart form and kept as they
// are (leave evidence, import files): the part spooled into a temporary
// file while it is counted, and the media type a file name suggests.
// Included by operation files only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "net/http/media.h"

namespace daze::frame {

// The largest file such an upload may carry: 32 MiB.
inline constexpr int64_t kFileUploadLimit = int64_t{32} << 20;

// A temporary file, removed when the last holder lets go of it.
class spooledFile {
 public:
  // A new empty file in the process's temporary directory, open for writing.
  static Result<std::shared_ptr<spooledFile>> Create();
  spooledFile(const spooledFile&) = delete;
  spooledFile& operator=(const spooledFile&) = delete;
  ~spooledFile();

  const std::string& path() const { return path_; }
  // Appends the bytes.
  Error Write(std::string_view data);
  // Closes the descriptor; the file stays until destruction.
  Error Finish();

 private:
  spooledFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// The file part of an upload: its base name and its content in a temporary
// file.
struct uploadedFile {
  std::string FileName;
  std::shared_ptr<spooledFile> Content;
  int64_t Size = 0;
};

// The first part named "file" (form-data) of an upload: parts before it are
// read to their end and dropped, parts after it are not read. 400 "reading
// multipart body: ..." when the body cannot be read as multipart, 400
// multipart body has no "file" part without one.
problem::OrProblem<http::Part*> fileFormPart(http::MultipartReader& body);

// The first part named "file" as fileFormPart finds it. Its name is what
// follows the last "/" of the part's file name. At most kFileUploadLimit
// and one byte of it are kept, the rest is read and dropped. Refusals, in
// this order: a body that cannot be read as multipart while looking for it
// (400 "reading multipart body: ..."), none (400 multipart body has no
// "file" part), a failing read of the part (400 "reading part \"file\":
// ..."), too large (413 "the file is larger than 32 MB"), empty (400 "the
// file is empty"), no name, "." or a name ending in "/" (400 "the file part
// carries no filename"). A temporary file that cannot be written is the
// internal problem.
problem::OrProblem<uploadedFile> readImportPart(http::MultipartReader& body);

// The media type registered for the file name's extension (from its last
// ".", not looking past a "/", in any case); "application/octet-stream"
// without one or for one not in the table.
std::string importContentType(std::string_view file_name);

}  // namespace daze::frame

// The "file" part of a picture upload. The problems of image intake failures
// are imageintake's (services/imageintake/problems.h), the answers of storing, reading
// and serving pictures blobrows' (data/blob/blobrows/images.h). Included by operation
// files only.
#pragma once

#include <cstdint>
#include <string>

#include "frame/frame.h"
#include "net/http/media.h"
#include "services/imageintake/imageintake.h"

namespace daze::frame {

// The largest picture an upload may carry.
inline constexpr int64_t kImageUploadLimit = imageintake::kMaxUploadBytes;

// The bytes of the first part named "file" (form-data); other parts before
// it are read and dropped, parts after it are not read. 400 without such a
// part or when the body cannot be read, 413 beyond kImageUploadLimit bytes.
problem::OrProblem<std::string> readImagePart(http::MultipartReader& body);

}  // namespace daze::frame

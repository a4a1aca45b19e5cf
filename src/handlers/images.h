// The routines every operation that takes or serves a picture shares: the
// "file" part of an upload, the problems of image intake failures, the
// If-None-Match test, and the answers of storing, reading and serving
// pictures (the store and its `blob` rows: blobrows/blobrows.h). Included by
// operation files only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "handlers/handlers.h"
#include "http/http.h"
#include "http/media.h"
#include "imageintake/imageintake.h"
#include "problem/problem.h"

namespace daze::handlers {

// The largest picture an upload may carry.
inline constexpr int64_t kImageUploadLimit = imageintake::kMaxUploadBytes;

// The bytes of the first part named "file" (form-data); other parts before
// it are read and dropped, parts after it are not read. 400 without such a
// part or when the body cannot be read, 413 beyond kImageUploadLimit bytes.
OrProblem<std::string> readImagePart(http::MultipartReader& body);

// The problem of a failed image intake; `word` names the picture ("logo",
// "photo", "screenshot") in the unsupported-format detail. Anything but an
// intake failure with a known reason is the internal problem. The decoder's
// own text never reaches the detail.
problem::Problem imageIntakeProblem(const Error& err, std::string_view word);

// Whether an If-None-Match value matches the entity tag (quotes included):
// the value "*", or one of its comma-separated tags, weak ones included.
bool etagMatches(std::string_view header, std::string_view tag);

// Puts an encoded picture into the blob store and ensures its `blob` row;
// the digest, or the internal problem.
OrProblem<std::string> storeImageBlob(Frame& s, const Context& ctx, const imageintake::Encoded& picture);

// The stored picture (at most blobrows::kImageReadLimit bytes); 404 with
// `missing` when the store does not hold it.
OrProblem<std::string> readImageBlob(Frame& s, const Context& ctx, const std::string& sha256,
                                     std::string_view missing);

// A stored picture ready to answer a read: the open stream and its length
// (0 when unknown), or only the tag and the not-modified mark when the
// client holds it already.
struct servedImage {
  std::string etag;  // the digest in double quotes
  std::unique_ptr<http::ByteStream> body;
  int64_t size = 0;
  bool notModified = false;
};

// The picture of a digest for a read with the client's If-None-Match value:
// not modified without opening the blob when the tag matches; 404 with
// `missing` when the store does not hold it.
OrProblem<std::shared_ptr<servedImage>> serveImageBlob(Frame& s, const Context& ctx, const std::string& sha256,
                                                      const std::optional<std::string>& if_none_match,
                                                      std::string_view missing);

}  // namespace daze::handlers

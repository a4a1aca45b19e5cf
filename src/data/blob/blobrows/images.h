// The answers of storing, reading and serving pictures in the blob store,
// for the operations that take or serve one (the office logo, the party
// photos): the digest, the bytes or the open stream, else the problem that
// answers the request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "net/http/http.h"
#include "net/problem/orproblem.h"
#include "services/imageintake/imageintake.h"

namespace daze::blobrows {

// Whether an If-None-Match value matches the entity tag (quotes included):
// the value "*", or one of its comma-separated tags, weak ones included.
bool etagMatches(std::string_view header, std::string_view tag);

// Puts an encoded picture into the blob store and ensures its `blob` row;
// the digest, or the internal problem.
problem::OrProblem<std::string> storeImageBlob(const Context& ctx, const blob::Store& blobs, dbx::Pool& pool,
                                               const imageintake::Encoded& picture);

// The stored picture (at most kImageReadLimit bytes); 404 with `missing`
// when the store does not hold it.
problem::OrProblem<std::string> readImageBlob(const Context& ctx, const blob::Store& blobs, const std::string& sha256,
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
problem::OrProblem<std::shared_ptr<servedImage>> serveImageBlob(const Context& ctx, const blob::Store& blobs,
                                                                const std::string& sha256,
                                                                const std::optional<std::string>& if_none_match,
                                                                std::string_view missing);

}  // namespace daze::blobrows

// Pictures in and out of the blob store as request answers: stored, read, or served
// as a stream with its entity tag (not modified when If-None-Match names it).
#include "data/blob/blobrows/images.h"

#include <utility>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "data/blob/blobrows/blobrows.h"
#include "net/http/respond.h"

namespace daze::blobrows {

// Turns store results into request answers: when reading or serving, a missing object becomes a
// not-found problem with the caller's text, and other failures become internal problems.
// serveImageBlob builds the entity tag from the digest alone and compares it with the client's
// header before touching the store. Only without a match does it open the object and hand the
// reader on as the answer's stream.
bool etagMatches(std::string_view header, std::string_view tag) {
  header = TrimSpace(header);
  if (header == "*") return true;
  while (true) {
    const size_t comma = header.find(',');
    // Without a comma, find gives npos and substr takes the whole rest, so the last entry needs no
    // case of its own.
    std::string_view entry = TrimSpace(header.substr(0, comma));
    // The weak mark is dropped before comparing: W/"ab", "cd" is tried as "ab", then as "cd".
    if (entry.size() > 1 && entry.starts_with("W/")) entry.remove_prefix(2);
    if (entry == tag) return true;
    if (comma == std::string_view::npos) return false;
    header.remove_prefix(comma + 1);
  }
}

problem::OrProblem<std::string> storeImageBlob(const Context& ctx, const blob::Store& blobs, dbx::Pool& pool,
                                               const imageintake::Encoded& picture) {
  Result<std::string> sha = PutImage(ctx, blobs, pool, picture, Now());
  if (!sha.ok()) return problem::Internal(sha.error());
  return *sha;
}

problem::OrProblem<std::string> readImageBlob(const Context& ctx, const blob::Store& blobs, const std::string& sha256,
                                              std::string_view missing) {
  Result<std::string> data = ReadImage(ctx, blobs, sha256);
  if (!data.ok()) {
    if (Is(data.error(), blob::ErrNotFound)) return problem::NotFound(std::string(missing));
    return problem::Internal(data.error());
  }
  return std::move(*data);
}

problem::OrProblem<std::shared_ptr<servedImage>> serveImageBlob(const Context& ctx, const blob::Store& blobs,
                                                                const std::string& sha256,
                                                                const std::optional<std::string>& if_none_match,
                                                                std::string_view missing) {
  auto out = std::make_shared<servedImage>();
  out->etag = "\"" + sha256 + "\"";
  if (if_none_match && etagMatches(*if_none_match, out->etag)) {
    // The body stays null and the size 0 here, so a caller must look at notModified before using
    // the stream.
    out->notModified = true;
    return out;
  }
  Result<blob::Reader> r = blobs.Open(ctx, sha256);
  if (!r.ok()) {
    if (Is(r.error(), blob::ErrNotFound)) return problem::NotFound(std::string(missing));
    return problem::Internal(r.error());
  }
  Result<int64_t> size = blobs.Stat(ctx, sha256);
  // A failed Stat does not fail the request, since the object is already open; the length is just
  // reported as unknown.
  out->size = size.ok() ? *size : 0;
  // Reader can only be moved; from here the stream owns the descriptor.
  out->body = std::make_unique<http::ReaderStream<blob::Reader>>(std::move(*r));
  return out;
}

}  // namespace daze::blobrows

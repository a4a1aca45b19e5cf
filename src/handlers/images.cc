// The image routines the office logo, the party photos and the feedback
// screenshot share.
#include <array>

#include <fmt/format.h>

#include "blob/blob.h"
#include "blobrows/blobrows.h"
#include "core/text.h"
#include "core/errors.h"
#include "handlers/helpers.h"
#include "handlers/images.h"
#include "handlers/uploads.h"
#include "http/respond.h"

namespace daze::handlers {

namespace {

// Carries a picture from an upload into the blob store and back to a client, turning failures into
// problems the API can answer. readImagePart collects the bytes, and imageIntakeProblem words what
// image intake refuses. storeImageBlob returns the digest under which readImageBlob and
// serveImageBlob find the picture again. No state is kept here between calls; the store and the
// database come from the Frame. This size message serves both the upload limit and intake's own
// TooLarge, so the two read alike.
problem::Problem imageTooLarge() {
  return problem::Of(problem::kPayloadTooLarge,
                     fmt::format("the image is larger than {} MB", kImageUploadLimit / (int64_t{1} << 20)));
}

}  // namespace

OrProblem<std::string> readImagePart(http::MultipartReader& body) {
  OrProblem<http::Part*> found = fileFormPart(body);
  if (!found.ok()) return found.problem();
  http::Part* part = *found;
  // One byte beyond the limit tells an oversized picture; the rest is
  // read and dropped without being held.
  std::string data;
  std::array<char, 64 << 10> buf{};
  bool too_large = false;
  while (true) {
    Result<size_t> n = part->Read(buf.data(), buf.size());
    if (!n.ok()) return problem::Validation(fmt::format("reading part \"file\": {}", n.error().message()));
    if (*n == 0) break;
    if (too_large) continue;
    data.append(buf.data(), *n);
    // The test follows the append, so data can pass the limit by up to one buffer of 65536 bytes
    // before it is released. A picture of exactly kImageUploadLimit bytes is accepted.
    if (static_cast<int64_t>(data.size()) > kImageUploadLimit) {
      too_large = true;
      data.clear();
      data.shrink_to_fit();
    }
  }
  if (too_large) return imageTooLarge();
  return data;
}

problem::Problem imageIntakeProblem(const Error& err, std::string_view word) {
  const imageintake::Error* e = imageintake::AsError(err);
  if (!e) return problem::Internal(err);
  switch (e->Reason) {
    case imageintake::Reason::Empty:
      return problem::Validation("the uploaded file is empty");
    case imageintake::Reason::Corrupt:
      return problem::Validation("the image could not be read; it may be damaged or incomplete");
    case imageintake::Reason::TooLarge:
      return imageTooLarge();
    case imageintake::Reason::UnsupportedFormat:
      return problem::Validation(fmt::format("the {} must be a PNG or JPEG image", word));
    case imageintake::Reason::DimensionsTooLarge:
      return problem::Validation(fmt::format("the image is larger than {} pixels on a side", imageintake::kMaxSide));
    case imageintake::Reason::CropOutOfBounds:
    case imageintake::Reason::BadBackdrop:
      return problem::Validation(e->Detail);
    // A failed encode is not something the client can mend, so it leaves the switch and ends as
    // the internal problem.
    case imageintake::Reason::EncodeFailed:
      break;
  }
  return problem::Internal(err);
}

// With the tag "abc", the header W/"x", W/"abc" fails on its first entry, loses the W/ of the
// second and matches there. The split ignores quotes, which suits digest tags, as they hold no
// comma.
bool etagMatches(std::string_view header, std::string_view tag) {
  header = TrimSpace(header);
  if (header == "*") return true;
  while (true) {
    const size_t comma = header.find(',');
    std::string_view entry = TrimSpace(header.substr(0, comma));
    if (entry.size() > 1 && entry.starts_with("W/")) entry.remove_prefix(2);
    if (entry == tag) return true;
    if (comma == std::string_view::npos) return false;
    header.remove_prefix(comma + 1);
  }
}

OrProblem<std::string> storeImageBlob(Frame& s, const Context& ctx, const imageintake::Encoded& picture) {
  // The row's time comes from nowUTC, so a clock installed with setClock applies here too.
  Result<std::string> sha = blobrows::PutImage(ctx, s.Blobs, *s.DB, picture, nowUTC());
  if (!sha.ok()) return problem::Internal(sha.error());
  return *sha;
}

OrProblem<std::string> readImageBlob(Frame& s, const Context& ctx, const std::string& sha256,
                                     std::string_view missing) {
  Result<std::string> data = blobrows::ReadImage(ctx, s.Blobs, sha256);
  if (!data.ok()) {
    if (Is(data.error(), blob::ErrNotFound)) return problem::NotFound(std::string(missing));
    return problem::Internal(data.error());
  }
  return std::move(*data);
}

OrProblem<std::shared_ptr<servedImage>> serveImageBlob(Frame& s, const Context& ctx, const std::string& sha256,
                                                      const std::optional<std::string>& if_none_match,
                                                      std::string_view missing) {
  auto out = std::make_shared<servedImage>();
  out->etag = "\"" + sha256 + "\"";
  // A match is answered without asking the store, so the client's copy is confirmed even if the
  // blob is no longer there.
  if (if_none_match && etagMatches(*if_none_match, out->etag)) {
    out->notModified = true;
    return out;
  }
  Result<blob::Reader> r = s.Blobs.Open(ctx, sha256);
  if (!r.ok()) {
    if (Is(r.error(), blob::ErrNotFound)) return problem::NotFound(std::string(missing));
    return problem::Internal(r.error());
  }
  Result<int64_t> size = s.Blobs.Stat(ctx, sha256);
  // A failed Stat does not fail the read: the blob is already open, so it is served with its
  // length marked as unknown.
  out->size = size.ok() ? *size : 0;
  out->body = std::make_unique<http::ReaderStream<blob::Reader>>(std::move(*r));
  return out;
}

}  // namespace daze::handlers

// The office logo (kept upload and the logo derived from it on an optional
// backdrop) and the image routines the logo and the party photos share.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "appsettings/appsettings.h"
#include "blob/blob.h"
#include "core/text.h"
#include "core/errors.h"
#include "handlers/helpers.h"
#include "handlers/images.h"
#include "handlers/records.h"
#include "handlers/server.h"
#include "handlers/uploads.h"
#include "http/respond.h"
#include "ids/ids.h"

namespace daze::handlers {

namespace {

// Handles the office logo from upload to delivery. Two pictures are kept: the normalised source,
// and the logo flattened from it onto an optional backdrop, so a new colour is applied to the
// source and not to an earlier result. An upload stores both, a change of backdrop stores a new
// logo only, and a read serves the picture whose digest the settings give. Blobs are stored before
// the settings name them, so a failure on the way leaves the settings as they were.
constexpr std::string_view kNoLogo = "no office logo is set";
constexpr std::string_view kLogoMissing = "the configured office logo is missing from the blob store";
constexpr std::string_view kBadBackdrop = "a logo backdrop must be a colour written as #rrggbb";
// A browser may reuse the picture for 300 seconds and must then ask again, which the entity tag
// lets it do cheaply. A replaced logo can therefore take up to five minutes to show. "private"
// keeps it out of shared caches.
constexpr std::string_view kLogoCache = "private, max-age=300, must-revalidate";

problem::Problem imageTooLarge() {
  // The division is by 1048576 and drops the remainder, so the message names whole megabytes.
  return problem::Of(problem::kPayloadTooLarge,
                     fmt::format("the image is larger than {} MB", kImageUploadLimit / (int64_t{1} << 20)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared image routines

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
    // The error and end tests above still apply while the rest is dropped, so a body that breaks
    // off after passing the limit is answered with 400 and not 413.
    if (too_large) continue;
    data.append(buf.data(), *n);
    if (static_cast<int64_t>(data.size()) > kImageUploadLimit) {
      too_large = true;
      data.clear();
      // clear() alone would keep the capacity; this asks for the memory back while the remainder
      // is read.
      data.shrink_to_fit();
    }
  }
  if (too_large) return imageTooLarge();
  return data;
}

problem::Problem imageIntakeProblem(const Error& err, std::string_view word) {
  const imageintake::Error* e = imageintake::AsError(err);
  if (!e) return problem::Internal(err);
  // The switch has no default, so compiler warnings can point out a new reason that lacks a case.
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
    case imageintake::Reason::EncodeFailed:
      break;
  }
  return problem::Internal(err);
}

bool etagMatches(std::string_view header, std::string_view tag) {
  header = TrimSpace(header);
  if (header == "*") return true;
  while (true) {
    const size_t comma = header.find(',');
    // Without a comma the length is npos and substr takes all that remains, so a single tag and
    // the last of a list need no case of their own.
    std::string_view entry = TrimSpace(header.substr(0, comma));
    // If-None-Match compares weakly, so W/"abc" and "abc" count as the same tag.
    if (entry.size() > 1 && entry.starts_with("W/")) entry.remove_prefix(2);
    if (entry == tag) return true;
    if (comma == std::string_view::npos) return false;
    header.remove_prefix(comma + 1);
  }
}

// Looks before it inserts, so a digest that already has a row keeps that row with its size and
// content type, and the values passed here are then unused.
Result<std::string> ensureBlobRow(const Context& ctx, const db::Queries& q, const std::string& sha256, int64_t size,
                                  const std::string& content_type) {
  Result<db::Blob> found = q.GetBlobBySha256(ctx, sha256);
  if (found.ok()) return found->ID;
  // Only a missing row leads on to the insert; another failure does not tell whether the row
  // exists.
  if (!Is(found.error(), ErrNoRows)) return found.error();
  Result<db::Blob> made = q.CreateBlob(ctx, {.ID = ids::New(),
                                             .Sha256 = sha256,
                                             .SizeBytes = size,
                                             .ContentType = content_type,
                                             .CreatedAt = nowUTC()});
  if (!made.ok()) return made.error();
  return made->ID;
}

Result<std::string> Frame::ensureBlobRow(const Context& ctx, const std::string& sha256, int64_t size,
                                          const std::string& content_type) {
  return withTxRow<std::string>(*this, ctx, [&](const db::Queries& q) {
    // Lookup and insert run on the queries of one transaction. The qualifier is needed because
    // inside this member the plain name finds the member itself and hides the free function.
    return handlers::ensureBlobRow(ctx, q, sha256, size, content_type);
  });
}

// The bytes go in before the row, so a failure between the two leaves a blob without a row and not
// a row that names absent bytes.
OrProblem<std::string> storeImageBlob(Frame& s, const Context& ctx, const imageintake::Encoded& picture) {
  Result<blob::PutResult> put = s.Blobs.Put(ctx, picture.Bytes);
  if (!put.ok()) return problem::Internal(put.error());
  Result<std::string> row = s.ensureBlobRow(ctx, put->key, put->size, picture.ContentType);
  if (!row.ok()) return problem::Internal(row.error());
  return put->key;
}

OrProblem<std::string> readImageBlob(Frame& s, const Context& ctx, const std::string& sha256,
                                     std::string_view missing) {
  Result<blob::Reader> r = s.Blobs.Open(ctx, sha256);
  if (!r.ok()) {
    if (Is(r.error(), blob::ErrNotFound)) return problem::NotFound(std::string(missing));
    return problem::Internal(r.error());
  }
  std::string data;
  std::array<char, 64 << 10> buf{};
  while (static_cast<int64_t>(data.size()) < kImageReadLimit) {
    // The last read is cut to what the limit still allows: with 10 bytes left, want is 10 and not
    // 65536. The loop condition keeps the unsigned subtraction above zero.
    const size_t want = std::min<size_t>(buf.size(), static_cast<size_t>(kImageReadLimit) - data.size());
    Result<size_t> n = r->Read(buf.data(), want);
    if (!n.ok()) {
      // This return skips the Close after the loop, so the reader is closed here.
      r->Close();
      return problem::Internal(n.error());
    }
    if (*n == 0) break;
    data.append(buf.data(), *n);
  }
  r->Close();
  return data;
}

OrProblem<std::shared_ptr<servedImage>> serveImageBlob(Frame& s, const Context& ctx, const std::string& sha256,
                                                      const std::optional<std::string>& if_none_match,
                                                      std::string_view missing) {
  auto out = std::make_shared<servedImage>();
  // The tag is the digest of the content, so the same picture keeps its tag across uploads and a
  // different one gets a new tag.
  out->etag = "\"" + sha256 + "\"";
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
  out->size = size.ok() ? *size : 0;
  // The open reader moves into the stream, which owns it from here on; r must not be used
  // afterwards.
  out->body = std::make_unique<http::ReaderStream<blob::Reader>>(std::move(*r));
  return out;
}

// ---------------------------------------------------------------------------
// The logo operations

apigen::Reply Server::UpdateOrgLogo(const Context& ctx, apigen::UpdateOrgLogoRequestObject& request) {
  OrProblem<std::string> upload = readImagePart(request.Body);
  if (!upload.ok()) return answer(upload.problem());
  // What is kept as the source is the normalised picture and not the raw upload, and the logo is
  // flattened from these same bytes.
  Result<imageintake::Encoded> source = imageintake::Normalize(ctx, imageintake::kLogoSource, *upload);
  if (!source.ok()) return answer(imageIntakeProblem(source.error(), "logo"));

  // The backdrop of the current logo carries over when that logo has its
  // source; a logo stored without one had no backdrop to keep.
  Result<appsettings::LogoDerivation> current = appsettings::OrgLogoDerivation(ctx, Q);
  if (!current.ok()) return answer(problem::Internal(current.error()));
  const std::string backdrop = current->Set ? current->Background : "";
  Result<imageintake::Encoded> logo = imageintake::Flatten(ctx, source->Bytes, backdrop);
  if (!logo.ok()) return answer(imageIntakeProblem(logo.error(), "logo"));

  // Both pictures exist before either is stored, so an upload that cannot be flattened leaves
  // nothing in the store.
  OrProblem<std::string> source_sha = storeImageBlob(*this, ctx, *source);
  if (!source_sha.ok()) return answer(source_sha.problem());
  OrProblem<std::string> logo_sha = storeImageBlob(*this, ctx, *logo);
  if (!logo_sha.ok()) return answer(logo_sha.problem());

  // Both digests and both sizes go into the settings in one call, so the new logo is recorded
  // together with the source it came from.
  Result<appsettings::OrganizationSettings> stored = appsettings::SetOrgLogo(
      ctx, Q, *logo_sha, logo->Width, logo->Height, *source_sha, source->Width, source->Height);
  if (!stored.ok()) return answer(problem::Internal(stored.error()));
  return reply<apigen::UpdateOrgLogo200JSONResponse>(orgSettingsToAPI(*stored, MCPPublicURL));
}

apigen::Reply Server::UpdateOrgLogoBackground(const Context& ctx,
                                              apigen::UpdateOrgLogoBackgroundRequestObject& request) {
  // The colour is judged before anything is read.
  std::optional<std::string> backdrop = imageintake::NormalizeBackdrop(request.Body.Background.value_or(""));
  if (!backdrop) return answer(problem::Validation(std::string(kBadBackdrop)));

  Result<appsettings::LogoDerivation> current = appsettings::OrgLogoDerivation(ctx, Q);
  if (!current.ok()) return answer(problem::Internal(current.error()));
  // Flattening needs a source, so a logo stored without one is answered like no logo at all.
  if (!current->Set) return answer(problem::NotFound(std::string(kNoLogo)));
  // Starts from the source and not from the current logo, in which the old backdrop is already
  // merged with the picture.
  OrProblem<std::string> source = readImageBlob(*this, ctx, current->SourceSha, kLogoMissing);
  if (!source.ok()) return answer(source.problem());

  Result<imageintake::Encoded> logo = imageintake::Flatten(ctx, *source, *backdrop);
  if (!logo.ok()) return answer(imageIntakeProblem(logo.error(), "logo"));
  OrProblem<std::string> logo_sha = storeImageBlob(*this, ctx, *logo);
  if (!logo_sha.ok()) return answer(logo_sha.problem());

  // Only the logo's digest, its size and the backdrop are passed on; the source is unchanged, so
  // the colour can be changed again later.
  Result<appsettings::OrganizationSettings> stored =
      appsettings::SetOrgLogoBackground(ctx, Q, *logo_sha, logo->Width, logo->Height, *backdrop);
  if (!stored.ok()) return answer(problem::Internal(stored.error()));
  return reply<apigen::UpdateOrgLogoBackground200JSONResponse>(orgSettingsToAPI(*stored, MCPPublicURL));
}

apigen::Reply Server::DeleteOrgLogo(const Context& ctx, apigen::DeleteOrgLogoRequestObject&) {
  // The renditions stay in the blob store with their rows.
  if (Error err = appsettings::ClearOrgLogo(ctx, Q)) return answer(problem::Internal(err));
  return apigen::DeleteOrgLogo204Response{};
}

apigen::Reply Server::GetOrgLogo(const Context& ctx, apigen::GetOrgLogoRequestObject& request) {
  // The two levels mean different things: an error is a failed read of the settings, an empty
  // optional means that no logo is set. Hence the double dereference below.
  Result<std::optional<std::string>> sha = appsettings::OrgLogoSHA(ctx, Q);
  if (!sha.ok()) return answer(problem::Internal(sha.error()));
  if (!*sha) return answer(problem::NotFound(std::string(kNoLogo)));
  // A blob that is gone gives 404 just as an unset logo does; the differing text tells the two
  // apart.
  OrProblem<std::shared_ptr<servedImage>> served =
      serveImageBlob(*this, ctx, **sha, request.Params.IfNoneMatch, kLogoMissing);
  if (!served.ok()) return answer(served.problem());
  servedImage& image = **served;
  // The 304 repeats the cache rule and the tag so that the client can renew its copy. It takes no
  // body, as serveImageBlob opened none.
  if (image.notModified) {
    apigen::GetOrgLogo304Response r;
    r.Headers.CacheControl = std::string(kLogoCache);
    r.Headers.ETag = image.etag;
    return r;
  }
  apigen::GetOrgLogo200ImagepngResponse r;
  // The stream is moved out of the shared object, so the response owns it and image.body is empty
  // afterwards.
  r.Body = std::move(image.body);
  r.ContentLength = image.size;
  r.Headers.CacheControl = std::string(kLogoCache);
  r.Headers.ETag = image.etag;
  // Tells browsers to keep to the declared PNG type and not to guess one from the bytes.
  r.Headers.XContentTypeOptions = "nosniff";
  return r;
}

}  // namespace daze::handlers

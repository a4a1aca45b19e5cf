// The office logo: the kept upload and the logo derived from it on an
// optional backdrop, replaced, re-backed, removed and read.
#include <optional>
#include <string>
#include <string_view>

#include "config/orgsettings/orgsettings.h"
#include "data/blob/blobrows/images.h"
#include "domains/organisation/organisation.h"
#include "frame/helpers.h"
#include "frame/images.h"
#include "frame/answers.h"
#include "services/imageintake/imageintake.h"
#include "services/imageintake/problems.h"

namespace daze::organisation {

namespace {

// Answered as not found both when the backdrop is changed and when the logo is read.
constexpr std::string_view kNoLogo = "no office logo is set";
constexpr std::string_view kLogoMissing = "the configured office logo is missing from the blob store";
constexpr std::string_view kBadBackdrop = "a logo backdrop must be a colour written as #rrggbb";
// A browser may reuse the logo for 300 seconds, that is five minutes, and must then ask again with
// the ETag. A replaced logo can therefore still show in its old form for up to five minutes.
// "private" keeps it out of shared caches.
constexpr std::string_view kLogoCache = "private, max-age=300, must-revalidate";

}  // namespace

// The image work and both blobs come first and the settings row last. A failure on the way leaves
// the settings naming the previous logo, with at most a stored blob that they do not refer to.
apigen::Reply API::UpdateOrgLogo(const Context& ctx, apigen::UpdateOrgLogoRequestObject& request) {
  problem::OrProblem<std::string> upload = frame::readImagePart(request.Body);
  if (!upload.ok()) return frame::answer(upload.problem());
  Result<imageintake::Encoded> source = imageintake::Normalize(ctx, imageintake::kLogoSource, *upload);
  if (!source.ok()) return frame::answer(imageintake::IntakeProblem(source.error(), "logo"));

  // The backdrop of the current logo carries over when that logo has its
  // source; a logo stored without one had no backdrop to keep.
  Result<orgsettings::LogoDerivation> current = orgsettings::OrgLogoDerivation(ctx, srv_.Q);
  if (!current.ok()) return frame::answer(problem::Internal(current.error()));
  const std::string backdrop = current->Set ? current->Background : "";
  // Drawn from the normalised source and not from the raw upload, so that a later change of
  // backdrop, which starts from the stored source, works on the same bytes.
  Result<imageintake::Encoded> logo = imageintake::Flatten(ctx, source->Bytes, backdrop);
  if (!logo.ok()) return frame::answer(imageintake::IntakeProblem(logo.error(), "logo"));

  // Both images are stored before the settings are touched, because the settings row refers to
  // them by the hashes returned here.
  problem::OrProblem<std::string> source_sha = blobrows::storeImageBlob(ctx, srv_.Blobs, *srv_.DB, *source);
  if (!source_sha.ok()) return frame::answer(source_sha.problem());
  problem::OrProblem<std::string> logo_sha = blobrows::storeImageBlob(ctx, srv_.Blobs, *srv_.DB, *logo);
  if (!logo_sha.ok()) return frame::answer(logo_sha.problem());

  // The logo's hash and size come first, then those of the source. The sizes are positional, so a
  // swapped pair would not stand out at the call.
  Result<orgsettings::OrganizationSettings> stored = orgsettings::SetOrgLogo(
      ctx, srv_.Q, *logo_sha, logo->Width, logo->Height, *source_sha, source->Width, source->Height);
  if (!stored.ok()) return frame::answer(problem::Internal(stored.error()));
  return frame::reply<apigen::UpdateOrgLogo200JSONResponse>(orgSettingsToAPI(*stored, srv_.MCPPublicURL));
}

apigen::Reply API::UpdateOrgLogoBackground(const Context& ctx,
                                              apigen::UpdateOrgLogoBackgroundRequestObject& request) {
  // The colour is judged before anything is read.
  std::optional<std::string> backdrop = imageintake::NormalizeBackdrop(request.Body.Background.value_or(""));
  if (!backdrop) return frame::answer(problem::Validation(std::string(kBadBackdrop)));

  Result<orgsettings::LogoDerivation> current = orgsettings::OrgLogoDerivation(ctx, srv_.Q);
  if (!current.ok()) return frame::answer(problem::Internal(current.error()));
  // Set is needed here because the new logo is drawn from the kept source, whose hash is read from
  // the same record.
  if (!current->Set) return frame::answer(problem::NotFound(std::string(kNoLogo)));
  problem::OrProblem<std::string> source = blobrows::readImageBlob(ctx, srv_.Blobs, current->SourceSha, kLogoMissing);
  if (!source.ok()) return frame::answer(source.problem());

  // Starts again from the source and not from the current logo, so changing the colour twice does
  // not lay one backdrop over another.
  Result<imageintake::Encoded> logo = imageintake::Flatten(ctx, *source, *backdrop);
  if (!logo.ok()) return frame::answer(imageintake::IntakeProblem(logo.error(), "logo"));
  problem::OrProblem<std::string> logo_sha = blobrows::storeImageBlob(ctx, srv_.Blobs, *srv_.DB, *logo);
  if (!logo_sha.ok()) return frame::answer(logo_sha.problem());

  // Takes no hash or size for the source: only the derived logo and its colour change.
  Result<orgsettings::OrganizationSettings> stored =
      orgsettings::SetOrgLogoBackground(ctx, srv_.Q, *logo_sha, logo->Width, logo->Height, *backdrop);
  if (!stored.ok()) return frame::answer(problem::Internal(stored.error()));
  return frame::reply<apigen::UpdateOrgLogoBackground200JSONResponse>(orgSettingsToAPI(*stored, srv_.MCPPublicURL));
}

apigen::Reply API::DeleteOrgLogo(const Context& ctx, apigen::DeleteOrgLogoRequestObject&) {
  // The renditions stay in the blob store with their rows.
  if (Error err = orgsettings::ClearOrgLogo(ctx, srv_.Q)) return frame::answer(problem::Internal(err));
  return apigen::DeleteOrgLogo204Response{};
}

apigen::Reply API::GetOrgLogo(const Context& ctx, apigen::GetOrgLogoRequestObject& request) {
  // Two layers to unwrap: a failed read is an internal problem, while a successful read without a
  // hash means that no logo is set. The double dereference below relies on both checks.
  Result<std::optional<std::string>> sha = orgsettings::OrgLogoSHA(ctx, srv_.Q);
  if (!sha.ok()) return frame::answer(problem::Internal(sha.error()));
  if (!*sha) return frame::answer(problem::NotFound(std::string(kNoLogo)));
  problem::OrProblem<std::shared_ptr<blobrows::servedImage>> served =
      blobrows::serveImageBlob(ctx, srv_.Blobs, **sha, request.Params.IfNoneMatch, kLogoMissing);
  if (!served.ok()) return frame::answer(served.problem());
  // A reference into the object that `served` holds, so `served` has to stay in scope until the
  // response is filled.
  blobrows::servedImage& image = **served;
  if (image.notModified) {
    apigen::GetOrgLogo304Response r;
    // The 304 repeats the cache headers, so that the browser can renew its stored copy for another
    // 300 seconds.
    r.Headers.CacheControl = std::string(kLogoCache);
    r.Headers.ETag = image.etag;
    return r;
  }
  apigen::GetOrgLogo200ImagepngResponse r;
  // The body is moved out to spare a copy of the image; size and etag are separate members and can
  // still be read afterwards.
  r.Body = std::move(image.body);
  r.ContentLength = image.size;
  r.Headers.CacheControl = std::string(kLogoCache);
  r.Headers.ETag = image.etag;
  // Tells the browser to keep to the declared image/png and not to guess a type from the bytes.
  r.Headers.XContentTypeOptions = "nosniff";
  return r;
}

}  // namespace daze::organisation

// Party photos of a record handed over as a target (contacts and companies
// here, employees from the staff domain): the upload (kept source, square
// photo and thumbnail cut from the source's centre), the reframe from the
// kept source, the delete, and the three reads
// (domains/parties/partyphoto/partyphoto.h).
// Renditions are stored by digest and never removed.
#include "domains/parties/partyphoto/partyphoto.h"

#include <fmt/format.h>

#include <climits>
#include <functional>
#include <utility>

#include "base/core/text.h"
#include "data/blob/blobrows/images.h"
#include "data/dbx/handle.h"
#include "directory/partyrecords/rows.h"
#include "domains/parties/partystore/store.h"
#include "net/problem/problem.h"
#include "services/imageintake/problems.h"

namespace daze::partyphoto {

namespace {

constexpr std::string_view kNoPhoto = "no photo is set";
constexpr std::string_view kPhotoMissing = "the stored photo is missing from the blob store";
constexpr std::string_view kContactNotFound = "contact not found";
constexpr std::string_view kCompanyNotFound = "company not found";

// The square photo and its thumbnail with the frame they were cut from.
struct photoCut {
  imageintake::Encoded Photo, Thumb;
  imageintake::Rect Frame;
};

// A failed read or write of the record: 404 with the kind's text when it is
// gone, else the internal problem.
problem::Problem recordProblem(const PhotoTarget& k, const Error& err) {
  if (problem::Refusal p = problem::NoRows(err, std::string(k.NotFound))) return *p;
  return problem::Internal(err);
}

problem::OrProblem<StoredPhoto> loadPhoto(const Services& s, const Context& ctx, const PhotoTarget& k) {
  Result<StoredPhoto> stored = k.load(s, ctx);
  if (!stored.ok()) return recordProblem(k, stored.error());
  return *stored;
}

// The photo and the thumbnail cut from one decode of the source.
Result<photoCut> cropBothRenditions(const Context& ctx, std::string_view source, imageintake::Rect frame) {
  Result<imageintake::Image> decoded = imageintake::DecodeStored(ctx, source);
  if (!decoded.ok()) return decoded.error();
  Result<imageintake::Encoded> photo = imageintake::CropDecoded(*decoded, frame, imageintake::kAvatar);
  if (!photo.ok()) return photo.error();
  Result<imageintake::Encoded> thumb = imageintake::CropDecoded(*decoded, frame, imageintake::kAvatarThumb);
  if (!thumb.ok()) return thumb.error();
  return photoCut{.Photo = std::move(*photo), .Thumb = std::move(*thumb), .Frame = frame};
}

// The cut's renditions into the blob store, photo first; the columns of
// the cut.
problem::OrProblem<PhotoColumns> storeCut(const Services& s, const Context& ctx, const photoCut& cut) {
  problem::OrProblem<std::string> photo = blobrows::storeImageBlob(ctx, s.Blobs, s.DB, cut.Photo);
  if (!photo.ok()) return photo.problem();
  problem::OrProblem<std::string> thumb = blobrows::storeImageBlob(ctx, s.Blobs, s.DB, cut.Thumb);
  if (!thumb.ok()) return thumb.problem();
  return PhotoColumns{.PhotoSha = *photo,
                      .ThumbSha = *thumb,
                      .PhotoWidth = cut.Photo.Width,
                      .PhotoHeight = cut.Photo.Height,
                      .Frame = cut.Frame};
}

problem::Refusal uploadPartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& k,
                                  const uploadReader& read) {
  // The record first: an upload to a missing record is refused unread.
  if (problem::OrProblem<StoredPhoto> current = loadPhoto(s, ctx, k); !current.ok()) return current.problem();
  problem::OrProblem<std::string> upload = read();
  if (!upload.ok()) return upload.problem();
  Result<imageintake::Encoded> source = imageintake::Normalize(ctx, imageintake::kAvatarSource, *upload);
  if (!source.ok()) return imageintake::IntakeProblem(source.error(), "photo");
  // Photo and thumbnail are cut from the stored source, not the upload.
  Result<photoCut> cut =
      cropBothRenditions(ctx, source->Bytes, imageintake::CenteredSquare(source->Width, source->Height));
  if (!cut.ok()) return imageintake::IntakeProblem(cut.error(), "photo");

  problem::OrProblem<std::string> source_sha = blobrows::storeImageBlob(ctx, s.Blobs, s.DB, *source);
  if (!source_sha.ok()) return source_sha.problem();
  problem::OrProblem<PhotoColumns> stored = storeCut(s, ctx, *cut);
  if (!stored.ok()) return stored.problem();
  PhotoColumns columns = *stored;
  columns.SourceSha = *source_sha;
  columns.SourceWidth = source->Width;
  columns.SourceHeight = source->Height;
  if (Result<std::string> row = k.set(s, ctx, columns); !row.ok()) return recordProblem(k, row.error());
  return {};
}

problem::Refusal recropPartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& k, const PhotoCrop& in) {
  problem::OrProblem<StoredPhoto> stored = loadPhoto(s, ctx, k);
  if (!stored.ok()) return stored.problem();
  if (!stored->PhotoSourceSha || !stored->PhotoSourceWidth || !stored->PhotoSourceHeight) {
    return problem::NotFound(std::string(kNoPhoto));
  }
  const int64_t width = *stored->PhotoSourceWidth, height = *stored->PhotoSourceHeight;
  auto fits = [](int64_t v) { return v >= INT_MIN && v <= INT_MAX; };
  const imageintake::Rect frame{.X = static_cast<int>(in.X), .Y = static_cast<int>(in.Y),
                                .Size = static_cast<int>(in.Size)};
  if (!fits(in.X) || !fits(in.Y) || !fits(in.Size) || !fits(width) || !fits(height) ||
      !frame.Valid(static_cast<int>(width), static_cast<int>(height))) {
    return problem::Validation(fmt::format(
        "a {}x{} square at {},{} does not fit inside the {}x{} photo, or is smaller than the {} px minimum", in.Size,
        in.Size, in.X, in.Y, width, height, imageintake::kMinCropSide));
  }
  problem::OrProblem<std::string> source =
      blobrows::readImageBlob(ctx, s.Blobs, *stored->PhotoSourceSha, kPhotoMissing);
  if (!source.ok()) return source.problem();
  Result<photoCut> cut = cropBothRenditions(ctx, *source, frame);
  if (!cut.ok()) return imageintake::IntakeProblem(cut.error(), "photo");
  problem::OrProblem<PhotoColumns> columns = storeCut(s, ctx, *cut);
  if (!columns.ok()) return columns.problem();
  if (Result<std::string> row = k.crop(s, ctx, *columns); !row.ok()) return recordProblem(k, row.error());
  return {};
}

// Clears the columns (also of a record without photo); the renditions stay
// in the blob store.
problem::Refusal deletePartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& k) {
  if (Result<std::string> row = k.clear(s, ctx); !row.ok()) return recordProblem(k, row.error());
  return {};
}

problem::OrProblem<ServedPhoto> serveRendition(const Services& s, const Context& ctx, const PhotoTarget& k,
                                               photoRendition which, const std::optional<std::string>& if_none_match) {
  problem::OrProblem<StoredPhoto> stored = loadPhoto(s, ctx, k);
  if (!stored.ok()) return stored.problem();
  // An older record may hold a photo without thumbnail: the photo serves.
  const std::optional<std::string>& sha = which == photoRendition::photo       ? stored->PhotoSha
                                          : which == photoRendition::thumbnail ? (stored->PhotoThumbSha
                                                                                      ? stored->PhotoThumbSha
                                                                                      : stored->PhotoSha)
                                                                               : stored->PhotoSourceSha;
  if (!sha || sha->empty()) return problem::NotFound(std::string(kNoPhoto));
  // A digest's bytes never change; only the source is looked at again.
  problem::OrProblem<std::shared_ptr<blobrows::servedImage>> served =
      blobrows::serveImageBlob(ctx, s.Blobs, *sha, if_none_match, kPhotoMissing);
  if (!served.ok()) return served.problem();
  return ServedPhoto{.Image = std::move(**served),
                     .CacheControl = which == photoRendition::source ? "private, max-age=300, must-revalidate"
                                                                     : "private, max-age=31536000, immutable"};
}

}  // namespace

PhotoTarget contactPhoto(const std::string& id) {
  // A contact of a deleted company is not found: GetContact reads only
  // contacts of live companies.
  PhotoTarget k = photoTarget(id, kContactNotFound, [](const Services& s, const Context& ctx, const std::string& contact) {
    return partyrecords::GetContact(ctx, s.DB, contact);
  });
  photoWrites(k, &partystore::ContactPhotos::Set, &partystore::ContactPhotos::Crop, &partystore::ContactPhotos::Clear);
  return k;
}

PhotoTarget companyPhoto(const std::string& id) {
  PhotoTarget k = photoTarget(id, kCompanyNotFound, [](const Services& s, const Context& ctx, const std::string& company) {
    return partyrecords::GetCompany(ctx, s.DB, company);
  });
  photoWrites(k, &partystore::CompanyPhotos::Set, &partystore::CompanyPhotos::Crop, &partystore::CompanyPhotos::Clear);
  return k;
}

problem::Refusal storePartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& target,
                                 const uploadReader& upload) {
  return uploadPartyPhoto(s, ctx, target, upload);
}

problem::Refusal reframePartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& target,
                                   const PhotoCrop& in) {
  return recropPartyPhoto(s, ctx, target, in);
}

problem::Refusal clearPartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& target) {
  return deletePartyPhoto(s, ctx, target);
}

problem::OrProblem<ServedPhoto> servePartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& target,
                                                photoRendition which, const std::optional<std::string>& if_none_match) {
  return serveRendition(s, ctx, target, which, if_none_match);
}

}  // namespace daze::partyphoto

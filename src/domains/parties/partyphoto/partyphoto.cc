// Party photos of contacts, companies and employees: the upload (kept source,
// square photo and thumbnail cut from the source's centre), the reframe from
// the kept source, the delete, and the three reads with their streamed
// answer (domains/parties/partyphoto/partyphoto.h).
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
#include "domains/parties/partyphoto/sql/queries.h"
#include "domains/staff/staffstore/staffstore.h"
#include "net/http/respond.h"
#include "net/problem/problem.h"
#include "services/imageintake/imageintake.h"
#include "services/imageintake/problems.h"

namespace daze::partyphoto {

using problem::OrProblem;
using problem::Refusal;

namespace {

constexpr std::string_view kNoPhoto = "no photo is set";
constexpr std::string_view kPhotoMissing = "the stored photo is missing from the blob store";
constexpr std::string_view kContactNotFound = "contact not found";
constexpr std::string_view kCompanyNotFound = "company not found";
constexpr std::string_view kEmployeeNotFound = "employee not found";

// What a photo operation reads of a record.
struct storedPhoto {
  std::optional<std::string> PhotoSha, PhotoThumbSha, PhotoSourceSha;
  std::optional<int64_t> PhotoSourceWidth, PhotoSourceHeight;
};

template <class View>
storedPhoto storedPhotoOf(const View& v) {
  return {.PhotoSha = v.PhotoSha,
          .PhotoThumbSha = v.PhotoThumbSha,
          .PhotoSourceSha = v.PhotoSourceSha,
          .PhotoSourceWidth = v.PhotoSourceWidth,
          .PhotoSourceHeight = v.PhotoSourceHeight};
}

// The square photo and its thumbnail with the frame they were cut from.
struct photoCut {
  imageintake::Encoded Photo, Thumb;
  imageintake::Rect Frame;
};

// What a photo write records: the stored cut's digests and sizes, its frame,
// and (for a new upload) the source's.
struct photoColumns {
  std::string PhotoSha, ThumbSha, SourceSha;
  int64_t PhotoWidth = 0, PhotoHeight = 0, SourceWidth = 0, SourceHeight = 0;
  imageintake::Rect Frame;
};

// One kind of record for one id: how it is read and how its photo columns
// are written. Every write runs one statement in its own transaction and
// reports no rows when the record is gone.
struct partyPhotoKind {
  std::string ID;
  std::string_view NotFound;
  std::function<Result<storedPhoto>(const Context&)> load;
  // All ten columns.
  std::function<Result<std::string>(const Context&, const photoColumns&)> set;
  // Photo, thumbnail and frame; the source columns stay.
  std::function<Result<std::string>(const Context&, const photoColumns&)> crop;
  std::function<Result<std::string>(const Context&)> clear;
};

// One writing statement of the query class Q in a transaction of its own;
// its error, a begin or a commit failure come back unmapped.
template <class Q, class Query, class P>
Result<std::string> writeRow(const Services& s, const Context& ctx, Query query, const P& params) {
  std::string row;
  Error err = s.inTx(ctx, [&](const dbx::Handle& q, searchindex::Indexer&) -> Error {
    const Q on(q.db());
    Result<std::string> r = (on.*query)(ctx, params);
    if (!r.ok()) return r.error();
    row = std::move(*r);
    return Error();
  });
  if (err) return err;
  return row;
}

// The set, crop and clear steps from the kind's three statements.
template <class Q, class SetP, class CropP, class ClearP>
void photoQueries(const Services& s, partyPhotoKind& k,
                  Result<std::string> (Q::*set)(const Context&, const SetP&) const,
                  Result<std::string> (Q::*crop)(const Context&, const CropP&) const,
                  Result<std::string> (Q::*clear)(const Context&, const ClearP&) const) {
  k.set = [&s, id = k.ID, set](const Context& ctx, const photoColumns& c) {
    return writeRow<Q>(s, ctx, set,
                       SetP{.ID = id,
                            .PhotoSha = c.PhotoSha,
                            .PhotoWidth = c.PhotoWidth,
                            .PhotoHeight = c.PhotoHeight,
                            .PhotoThumbSha = c.ThumbSha,
                            .PhotoSourceSha = c.SourceSha,
                            .PhotoSourceWidth = c.SourceWidth,
                            .PhotoSourceHeight = c.SourceHeight,
                            .PhotoCropX = c.Frame.X,
                            .PhotoCropY = c.Frame.Y,
                            .PhotoCropSize = c.Frame.Size,
                            .UpdatedAt = Now()});
  };
  k.crop = [&s, id = k.ID, crop](const Context& ctx, const photoColumns& c) {
    return writeRow<Q>(s, ctx, crop,
                       CropP{.ID = id,
                             .PhotoSha = c.PhotoSha,
                             .PhotoWidth = c.PhotoWidth,
                             .PhotoHeight = c.PhotoHeight,
                             .PhotoThumbSha = c.ThumbSha,
                             .PhotoCropX = c.Frame.X,
                             .PhotoCropY = c.Frame.Y,
                             .PhotoCropSize = c.Frame.Size,
                             .UpdatedAt = Now()});
  };
  k.clear = [&s, id = k.ID, clear](const Context& ctx) {
    return writeRow<Q>(s, ctx, clear, ClearP{.ID = id, .UpdatedAt = Now()});
  };
}

// `get` reads the record by (context, id).
template <class Get>
partyPhotoKind photoKind(const std::string& id, std::string_view not_found, Get get) {
  partyPhotoKind k{.ID = id, .NotFound = not_found};
  k.load = [id, get](const Context& ctx) -> Result<storedPhoto> {
    auto row = std::invoke(get, ctx, id);
    if (!row.ok()) return row.error();
    return storedPhotoOf(*row);
  };
  return k;
}

// A contact of a deleted company is not found: GetContact reads only
// contacts of live companies.
partyPhotoKind contactPhoto(const Services& s, const std::string& id) {
  partyPhotoKind k = photoKind(id, kContactNotFound, dbx::Bind<partyrecords::GetContact>(s.DB));
  photoQueries(s, k, &sql::Queries::SetContactPhoto, &sql::Queries::SetContactPhotoCrop,
               &sql::Queries::ClearContactPhoto);
  return k;
}

partyPhotoKind companyPhoto(const Services& s, const std::string& id) {
  partyPhotoKind k = photoKind(id, kCompanyNotFound, dbx::Bind<partyrecords::GetCompany>(s.DB));
  photoQueries(s, k, &sql::Queries::SetCompanyPhoto, &sql::Queries::SetCompanyPhotoCrop,
               &sql::Queries::ClearCompanyPhoto);
  return k;
}

// The staff store's photo writes in the shape of a query class.
class employeePhotoWrites {
 public:
  explicit employeePhotoWrites(dbx::DBTX& db) : db_(&db) {}
  Result<std::string> Set(const Context& ctx, const staffstore::sql::SetEmployeePhotoParams& p) const {
    return staffstore::SetEmployeePhoto(ctx, *db_, p);
  }
  Result<std::string> Crop(const Context& ctx, const staffstore::sql::SetEmployeePhotoCropParams& p) const {
    return staffstore::SetEmployeePhotoCrop(ctx, *db_, p);
  }
  Result<std::string> Clear(const Context& ctx, const staffstore::sql::ClearEmployeePhotoParams& p) const {
    return staffstore::ClearEmployeePhoto(ctx, *db_, p);
  }

 private:
  dbx::DBTX* db_;
};

partyPhotoKind employeePhoto(const Services& s, const std::string& id) {
  auto get = [&s](const Context& ctx, const std::string& employee) {
    return staffstore::GetEmployee(ctx, s.Q.db(), employee);
  };
  partyPhotoKind k = photoKind(id, kEmployeeNotFound, get);
  photoQueries(s, k, &employeePhotoWrites::Set, &employeePhotoWrites::Crop, &employeePhotoWrites::Clear);
  return k;
}

// A failed read or write of the record: 404 with the kind's text when it is
// gone, else the internal problem.
problem::Problem recordProblem(const partyPhotoKind& k, const Error& err) {
  if (Refusal p = problem::NoRows(err, std::string(k.NotFound))) return *p;
  return problem::Internal(err);
}

OrProblem<storedPhoto> loadPhoto(const Context& ctx, const partyPhotoKind& k) {
  Result<storedPhoto> stored = k.load(ctx);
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
OrProblem<photoColumns> storeCut(const Services& s, const Context& ctx, const photoCut& cut) {
  OrProblem<std::string> photo = blobrows::storeImageBlob(ctx, s.Blobs, s.DB, cut.Photo);
  if (!photo.ok()) return photo.problem();
  OrProblem<std::string> thumb = blobrows::storeImageBlob(ctx, s.Blobs, s.DB, cut.Thumb);
  if (!thumb.ok()) return thumb.problem();
  return photoColumns{.PhotoSha = *photo,
                      .ThumbSha = *thumb,
                      .PhotoWidth = cut.Photo.Width,
                      .PhotoHeight = cut.Photo.Height,
                      .Frame = cut.Frame};
}

Refusal uploadPartyPhoto(const Services& s, const Context& ctx, const partyPhotoKind& k, const uploadReader& read) {
  // The record first: an upload to a missing record is refused unread.
  if (OrProblem<storedPhoto> current = loadPhoto(ctx, k); !current.ok()) return current.problem();
  OrProblem<std::string> upload = read();
  if (!upload.ok()) return upload.problem();
  Result<imageintake::Encoded> source = imageintake::Normalize(ctx, imageintake::kAvatarSource, *upload);
  if (!source.ok()) return imageintake::IntakeProblem(source.error(), "photo");
  // Photo and thumbnail are cut from the stored source, not the upload.
  Result<photoCut> cut =
      cropBothRenditions(ctx, source->Bytes, imageintake::CenteredSquare(source->Width, source->Height));
  if (!cut.ok()) return imageintake::IntakeProblem(cut.error(), "photo");

  OrProblem<std::string> source_sha = blobrows::storeImageBlob(ctx, s.Blobs, s.DB, *source);
  if (!source_sha.ok()) return source_sha.problem();
  OrProblem<photoColumns> stored = storeCut(s, ctx, *cut);
  if (!stored.ok()) return stored.problem();
  photoColumns columns = *stored;
  columns.SourceSha = *source_sha;
  columns.SourceWidth = source->Width;
  columns.SourceHeight = source->Height;
  if (Result<std::string> row = k.set(ctx, columns); !row.ok()) return recordProblem(k, row.error());
  return {};
}

Refusal recropPartyPhoto(const Services& s, const Context& ctx, const partyPhotoKind& k,
                         const apigen::PhotoCropInput& in) {
  OrProblem<storedPhoto> stored = loadPhoto(ctx, k);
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
  OrProblem<std::string> source = blobrows::readImageBlob(ctx, s.Blobs, *stored->PhotoSourceSha, kPhotoMissing);
  if (!source.ok()) return source.problem();
  Result<photoCut> cut = cropBothRenditions(ctx, *source, frame);
  if (!cut.ok()) return imageintake::IntakeProblem(cut.error(), "photo");
  OrProblem<photoColumns> columns = storeCut(s, ctx, *cut);
  if (!columns.ok()) return columns.problem();
  if (Result<std::string> row = k.crop(ctx, *columns); !row.ok()) return recordProblem(k, row.error());
  return {};
}

// Clears the columns (also of a record without photo); the renditions stay
// in the blob store.
Refusal deletePartyPhoto(const Context& ctx, const partyPhotoKind& k) {
  if (Result<std::string> row = k.clear(ctx); !row.ok()) return recordProblem(k, row.error());
  return {};
}

// The answer of the nine photo reads: the picture, not modified, or a
// problem.
class photoResponse final : public apigen::Response {
 public:
  blobrows::servedImage image;
  std::string cacheControl;
  problem::Problem problem;
  bool failed = false;

  Error Visit(http::ResponseWriter& w) override { return write(w); }
  bool Serves(std::string_view operation) const override {
    static constexpr std::string_view kReads[] = {
        "GetContactPhoto",  "GetContactPhotoThumb",  "GetContactPhotoSource",
        "GetCompanyPhoto",  "GetCompanyPhotoThumb",  "GetCompanyPhotoSource",
        "GetEmployeePhoto", "GetEmployeePhotoThumb", "GetEmployeePhotoSource"};
    for (std::string_view op : kReads) {
      if (op == operation) return true;
    }
    return false;
  }
  std::string_view TypeName() const override { return "photoResponse"; }

 private:
  Error write(http::ResponseWriter& w) {
    if (failed) return problem::WriteProblem(w, problem);
    if (image.notModified) {
      http::WriteNotModified(w, cacheControl, image.etag);
      return {};
    }
    http::FileResponse f{.content_type = "image/jpeg",
                         .body = std::move(image.body),
                         .headers = {{"Cache-Control", cacheControl},
                                     {"ETag", image.etag},
                                     {"X-Content-Type-Options", "nosniff"}},
                         .content_length = image.size};
    if (!f.body) f.body = std::make_unique<http::StringStream>("");
    return http::WriteFile(w, f);
  }
};

photoResponse photoProblem(problem::Problem p) {
  photoResponse r;
  r.problem = std::move(p);
  r.failed = true;
  return r;
}

photoResponse servePartyPhoto(const Services& s, const Context& ctx, const partyPhotoKind& k, photoRendition which,
                              const std::optional<std::string>& if_none_match) {
  OrProblem<storedPhoto> stored = loadPhoto(ctx, k);
  if (!stored.ok()) return photoProblem(stored.problem());
  // An older record may hold a photo without thumbnail: the photo serves.
  const std::optional<std::string>& sha = which == photoRendition::photo       ? stored->PhotoSha
                                          : which == photoRendition::thumbnail ? (stored->PhotoThumbSha
                                                                                      ? stored->PhotoThumbSha
                                                                                      : stored->PhotoSha)
                                                                               : stored->PhotoSourceSha;
  if (!sha || sha->empty()) return photoProblem(problem::NotFound(std::string(kNoPhoto)));
  // A digest's bytes never change; only the source is looked at again.
  OrProblem<std::shared_ptr<blobrows::servedImage>> served =
      blobrows::serveImageBlob(ctx, s.Blobs, *sha, if_none_match, kPhotoMissing);
  if (!served.ok()) return photoProblem(served.problem());
  photoResponse r;
  r.image = std::move(**served);
  r.cacheControl = which == photoRendition::source ? "private, max-age=300, must-revalidate"
                                                   : "private, max-age=31536000, immutable";
  return r;
}

// The owner's steps.
partyPhotoKind ownerPhoto(const Services& s, partyPhotoOwner owner, const std::string& id) {
  switch (owner) {
    case partyPhotoOwner::contact:
      return contactPhoto(s, id);
    case partyPhotoOwner::company:
      return companyPhoto(s, id);
    case partyPhotoOwner::employee:
      break;
  }
  return employeePhoto(s, id);
}

}  // namespace

Refusal storePartyPhoto(const Services& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                        const uploadReader& upload) {
  return uploadPartyPhoto(s, ctx, ownerPhoto(s, owner, id), upload);
}

Refusal reframePartyPhoto(const Services& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                          const apigen::PhotoCropInput& in) {
  return recropPartyPhoto(s, ctx, ownerPhoto(s, owner, id), in);
}

Refusal clearPartyPhoto(const Services& s, const Context& ctx, partyPhotoOwner owner, const std::string& id) {
  return deletePartyPhoto(ctx, ownerPhoto(s, owner, id));
}

apigen::Reply partyPhotoReply(const Services& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                              photoRendition which, const std::optional<std::string>& if_none_match) {
  return servePartyPhoto(s, ctx, ownerPhoto(s, owner, id), which, if_none_match);
}

}  // namespace daze::partyphoto

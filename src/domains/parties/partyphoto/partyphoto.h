// The photo of a party record (a contact, a company or an employee): the
// routines behind the photo operations of all three, over the frame's
// services and the record they are handed (PhotoTarget). The upload keeps
// the source and cuts a square photo and a thumbnail from its centre; the
// reframe cuts them again from the kept source; the delete clears the
// columns (renditions stay in the blob store); the reads hand back a rendition
// with its entity tag. The parties' photo operations (domains/parties/photos.cc,
// over contactPhoto and companyPhoto) and the employees' (domains/staff/photos.cc,
// over the staff store) answer with these, handing over the services they
// work on; the read's answer is parties::photoReply (domains/parties/photos.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/blob/blob.h"
#include "data/blob/blobrows/images.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "net/http/media.h"
#include "net/problem/orproblem.h"
#include "services/imageintake/imageintake.h"

namespace daze::searchindex {
class Indexer;
}  // namespace daze::searchindex

namespace daze::partyphoto {

// What the photo routines work on: the queries of the reads (outside any
// transaction), the blob store with the pool of its `blob` rows, and the
// caller's transaction runner, in which each write runs its one statement
// (the frame's withTx, which names the transaction after the operation).
struct Services {
  const dbx::Handle& Q;
  const blob::Store& Blobs;
  dbx::Pool& DB;
  std::function<Error(const Context&, const std::function<Error(const dbx::Handle&, searchindex::Indexer&)>&)> inTx;
};

// The upload's picture as the caller reads it from the request body: its
// bytes, or the problem that answers the request.
using uploadReader = std::function<problem::OrProblem<std::string>()>;

enum class photoRendition { photo = 0, thumbnail = 1, source = 2 };

// The square a reframe cuts from the kept source: its top left corner and
// its side, in source pixels.
struct PhotoCrop {
  int64_t X = 0, Y = 0, Size = 0;
};

// A rendition ready to answer a read, with the Cache-Control it is served
// under.
struct ServedPhoto {
  blobrows::servedImage Image;
  std::string CacheControl;
};

// What a photo operation reads of a record.
struct StoredPhoto {
  std::optional<std::string> PhotoSha, PhotoThumbSha, PhotoSourceSha;
  std::optional<int64_t> PhotoSourceWidth, PhotoSourceHeight;
};

// What a photo write records: the stored cut's digests and sizes, its frame,
// and (for a new upload) the source's.
struct PhotoColumns {
  std::string PhotoSha, ThumbSha, SourceSha;
  int64_t PhotoWidth = 0, PhotoHeight = 0, SourceWidth = 0, SourceHeight = 0;
  imageintake::Rect Frame;
};

// The record of one id whose photo the routines change or serve: how it is
// read and how its photo columns are written. Every write runs one statement
// in its own transaction (Services::inTx) and reports no rows when the
// record is gone; a missing record answers 404 with `NotFound`.
struct PhotoTarget {
  std::string ID;
  std::string_view NotFound;
  std::function<Result<StoredPhoto>(const Services&, const Context&)> load;
  // All ten columns.
  std::function<Result<std::string>(const Services&, const Context&, const PhotoColumns&)> set;
  // Photo, thumbnail and frame; the source columns stay.
  std::function<Result<std::string>(const Services&, const Context&, const PhotoColumns&)> crop;
  std::function<Result<std::string>(const Services&, const Context&)> clear;
};

// A contact of a live company ("contact not found" otherwise) and a company
// ("company not found").
PhotoTarget contactPhoto(const std::string& id);
PhotoTarget companyPhoto(const std::string& id);

// A bad picture answers 400.
// The record is read before `upload` is called: an upload to a missing
// record is refused unread.
problem::Refusal storePartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& target,
                                 const uploadReader& upload);
problem::Refusal reframePartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& target,
                                   const PhotoCrop& in);
problem::Refusal clearPartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& target);
// The rendition, 304 when `if_none_match` names it, 404 "no photo is set"
// without one.
problem::OrProblem<ServedPhoto> servePartyPhoto(const Services& s, const Context& ctx, const PhotoTarget& target,
                                                photoRendition which, const std::optional<std::string>& if_none_match);

// Building a target.

// The target's read: `get` reads the record (a view with the photo columns)
// by (services, context, id).
template <class Get>
PhotoTarget photoTarget(const std::string& id, std::string_view not_found, Get get) {
  PhotoTarget k{.ID = id, .NotFound = not_found};
  k.load = [id, get](const Services& s, const Context& ctx) -> Result<StoredPhoto> {
    auto row = std::invoke(get, s, ctx, id);
    if (!row.ok()) return row.error();
    return StoredPhoto{.PhotoSha = row->PhotoSha,
                       .PhotoThumbSha = row->PhotoThumbSha,
                       .PhotoSourceSha = row->PhotoSourceSha,
                       .PhotoSourceWidth = row->PhotoSourceWidth,
                       .PhotoSourceHeight = row->PhotoSourceHeight};
  };
  return k;
}

// One writing statement of the query class Q (constructed over the
// transaction's connection) in a transaction of its own; its error, a begin
// or a commit failure come back unmapped.
template <class Q, class Query, class P>
Result<std::string> writePhotoRow(const Services& s, const Context& ctx, Query query, const P& params) {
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

// The target's set, crop and clear steps from three statements of Q.
template <class Q, class SetP, class CropP, class ClearP>
void photoWrites(PhotoTarget& k, Result<std::string> (Q::*set)(const Context&, const SetP&) const,
                 Result<std::string> (Q::*crop)(const Context&, const CropP&) const,
                 Result<std::string> (Q::*clear)(const Context&, const ClearP&) const) {
  k.set = [id = k.ID, set](const Services& s, const Context& ctx, const PhotoColumns& c) {
    return writePhotoRow<Q>(s, ctx, set,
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
  k.crop = [id = k.ID, crop](const Services& s, const Context& ctx, const PhotoColumns& c) {
    return writePhotoRow<Q>(s, ctx, crop,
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
  k.clear = [id = k.ID, clear](const Services& s, const Context& ctx) {
    return writePhotoRow<Q>(s, ctx, clear, ClearP{.ID = id, .UpdatedAt = Now()});
  };
}

}  // namespace daze::partyphoto

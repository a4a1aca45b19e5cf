// The photo of a party record (a contact, a company or an employee): the
// routines behind the photo operations of all three, over the frame's
// services. The upload keeps the source and cuts a square photo and a
// thumbnail from its centre; the reframe cuts them again from the kept
// source; the delete clears the columns (renditions stay in the blob
// store); the reads stream a rendition with its entity tag. The parties'
// photo operations (domains/parties/photos.cc) and the employees' (domains/staff/photos.cc)
// answer with these, handing over the services they work on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "api/apigen/runtime.h"
#include "api/apigen/shared.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "net/http/media.h"
#include "net/problem/orproblem.h"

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

enum class partyPhotoOwner { contact, company, employee };
enum class photoRendition { photo = 0, thumbnail = 1, source = 2 };

// A missing record answers 404 with its kind's text ("contact not found",
// "company not found", the employee's); a bad picture 400.
// The record is read before `upload` is called: an upload to a missing
// record is refused unread.
problem::Refusal storePartyPhoto(const Services& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                                 const uploadReader& upload);
problem::Refusal reframePartyPhoto(const Services& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                                   const apigen::PhotoCropInput& in);
problem::Refusal clearPartyPhoto(const Services& s, const Context& ctx, partyPhotoOwner owner, const std::string& id);
// The rendition, 304 when `if_none_match` names it, 404 "no photo is set"
// without one.
apigen::Reply partyPhotoReply(const Services& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                              photoRendition which, const std::optional<std::string>& if_none_match);

}  // namespace daze::partyphoto

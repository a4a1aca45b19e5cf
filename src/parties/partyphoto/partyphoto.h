// The photo of a party record (a contact, a company or an employee): the
// routines behind the photo operations of all three, over the frame's
// services. The upload keeps the source and cuts a square photo and a
// thumbnail from its centre; the reframe cuts them again from the kept
// source; the delete clears the columns (renditions stay in the blob
// store); the reads stream a rendition with its entity tag. The parties'
// photo operations (parties/photos.cc) and the employees' (staff/photos.cc)
// answer with these.
#pragma once

#include <optional>
#include <string>

#include "apigen/shared.h"
#include "core/context.h"
#include "handlers/handlers.h"
#include "http/media.h"

namespace daze::partyphoto {

enum class partyPhotoOwner { contact, company, employee };
enum class photoRendition { photo = 0, thumbnail = 1, source = 2 };

// A missing record answers 404 with its kind's text ("contact not found",
// "company not found", the employee's); a bad picture 400.
handlers::Refusal storePartyPhoto(handlers::Frame& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                        http::MultipartReader& body);
handlers::Refusal reframePartyPhoto(handlers::Frame& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                          const apigen::PhotoCropInput& in);
handlers::Refusal clearPartyPhoto(handlers::Frame& s, const Context& ctx, partyPhotoOwner owner, const std::string& id);
// The rendition, 304 when `if_none_match` names it, 404 "no photo is set"
// without one.
apigen::Reply partyPhotoReply(handlers::Frame& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                              photoRendition which, const std::optional<std::string>& if_none_match);

}  // namespace daze::partyphoto

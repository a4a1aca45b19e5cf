// The photo of a party record (a contact, a company or an employee): the
// routines behind the photo operations of all three, over the frame's
// services. The upload keeps the source and cuts a square photo and a
// thumbnail from its centre; the reframe cuts them again from the kept
// source; the delete clears the columns (renditions stay in the blob
// store); the reads stream a rendition with its entity tag.
#pragma once

#include <optional>
#include <string>

#include "apigen/shared.h"
#include "core/context.h"
#include "handlers/handlers.h"
#include "http/media.h"

namespace daze::handlers {

enum class partyPhotoOwner { contact, company, employee };
enum class photoRendition { photo = 0, thumbnail = 1, source = 2 };

// A missing record answers 404 with its kind's text ("contact not found",
// "company not found", the employee's); a bad picture 400.
Refusal storePartyPhoto(Frame& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                        http::MultipartReader& body);
Refusal reframePartyPhoto(Frame& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                          const apigen::PhotoCropInput& in);
Refusal clearPartyPhoto(Frame& s, const Context& ctx, partyPhotoOwner owner, const std::string& id);
// The rendition, 304 when `if_none_match` names it, 404 "no photo is set"
// without one.
apigen::Reply partyPhotoReply(Frame& s, const Context& ctx, partyPhotoOwner owner, const std::string& id,
                              photoRendition which, const std::optional<std::string>& if_none_match);

// The refusal's answer, else `done`.
apigen::Reply emptyOr(Refusal r, apigen::Reply done);

}  // namespace daze::handlers

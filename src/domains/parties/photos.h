// The answer of the photo reads of contacts, companies and employees: the
// rendition the party photo routines serve, not modified, or their problem.
// Included by the photo operation files of parties and staff.
//
//   return parties::photoReply(partyphoto::servePartyPhoto(s, ctx, target, which, if_none_match));
#pragma once

#include "api/apigen/runtime.h"
#include "api/apigen/shared.h"
#include "domains/parties/partyphoto/partyphoto.h"
#include "net/problem/orproblem.h"

namespace daze::parties {

apigen::Reply photoReply(problem::OrProblem<partyphoto::ServedPhoto> served);

// The square of a reframe request.
inline partyphoto::PhotoCrop photoCropOf(const apigen::PhotoCropInput& in) {
  return {.X = in.X, .Y = in.Y, .Size = in.Size};
}

}  // namespace daze::parties

// Within the store: the objects a journalled writer (a restore) has added and
// not kept yet. Such an object lies in its place read-only for its owner
// (kPendingMode) until its writer keeps it; a put of the same content by any
// other writer finds it there and claims it, making it an ordinary object
// (read and write for the owner); a roll-back takes back only objects still
// pending. Claim and removal hold the object's file lock, so a put that finds
// a pending object either claims it before a roll-back looks, or finds it gone
// and writes it anew.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/blob/blob.h"

namespace daze::blob::internal {

inline constexpr mode_t kObjectMode = 0600;
inline constexpr mode_t kPendingMode = 0400;

// Whether the object is in its place; one still pending for another writer
// is claimed first, and one taken back meanwhile counts as absent.
Result<bool> Held(const Context& ctx, const std::string& place);

// A journalled writer's put of a file: a new object is placed pending, and
// only where no object lies yet (one that appeared meanwhile is another
// writer's and is claimed instead). `added` tells whether this put placed it.
struct PendingPut {
  PutResult put;
  bool added = false;
};
Result<PendingPut> PutPending(const Context& ctx, const Store& store, const std::string& path, std::string_view tag);

// A pending object becomes an ordinary one; an absent or ordinary one is left.
Error MakeOrdinary(const std::string& place);

// Removes the object when it is still pending, under its lock; whether it did.
Result<bool> RemovePending(const std::string& place);

}  // namespace daze::blob::internal

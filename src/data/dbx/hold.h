// The share lock of a write on a row it names: a write that stores a
// reference to another row (a project's client, an invoice's project or
// recipient) first takes that row's key share lock with a statement that
// finds live rows only (SELECT ... WHERE deleted_at IS NULL FOR KEY SHARE),
// in its own transaction, and reads the row after it. A deletion that locks
// the row (FOR UPDATE) before it counts what names it then either waits for
// the write and counts its reference, or the write waits for the deletion
// and, reading the row again after the wait, no longer finds it: never a
// live reference to a deleted row.
//
//   Result<bool> held = dbx::Hold(id, [&](const std::string& key) { return q.HoldProject(ctx, key); });
//   if (!held.ok()) return held.error();
//   if (!*held) return refusal;  // no live row of the id
//
// Every writer takes these locks before the rows it writes; they wait for
// nothing but the deletion (and the key change) of the rows they hold.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace daze::dbx {

// Runs `lock` (the statement over the id in its canonical form, giving the
// row's id or ErrNoRows): true when it found and locked the live row, false
// when there is none, also for a text that is no UUID (which names nothing
// and is not sent to the server); the statement's other errors.
Result<bool> Hold(std::string_view id, const std::function<Result<std::string>(const std::string&)>& lock);

}  // namespace daze::dbx

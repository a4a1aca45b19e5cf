// What follows a write of recorded time, on the write's transaction: the
// work-time statements that rest on the days recomputed and the leave
// statement marked stale. The record service runs the steps after each write
// (days.h); the domains that own the statements fill them in when the server
// is assembled (recording::Stores).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::dbx {
class Handle;  // data/dbx/handle.h
}  // namespace daze::dbx

namespace daze::recordservice {

// Recomputes, on the write's transaction, the work-time statements an
// employee's written dates (midnight UTC of each) reach.
using RecomputeDates = std::function<Error(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                           const std::vector<SysTime>& dates)>;

// What follows a write of recorded time, on the write's transaction. An
// absent step is not taken (a server built without the statement it keeps).
struct TimeFollowers {
  // A day or entry write: the statements of the dates' months, from the
  // earliest through the current month.
  RecomputeDates Recompute;
  // A batch of days: a recompute of only what the written days reach, for
  // the batch's employees in turn; asked once per batch, it reads the
  // organisation's settings once for the whole batch.
  std::function<RecomputeDates()> RecomputeBatch;
  // The employee's leave statement marked stale from `at` when one of the
  // day kinds draws on the leave quota.
  std::function<Error(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime at,
                      const std::vector<std::string>& kinds)>
      MarkLeaveStale;
};

}  // namespace daze::recordservice

// The recording of working time at the API: time days and their entries,
// absences, approvals, the bulk week, summaries, day targets and holidays.
//
// This package holds the operation adapters of the contract's
// parts "time", "worktime" and "holidays" (Recording): they check the
// request and the caller's right, call the writes of recorded days
// (recordservice/days.h: a day with its entries under the settled-day guard and, on the
// same transaction, what follows it: the work-time statements recomputed and
// the leave statement marked stale, stores.h), and map rows and errors to answers
// (time_days.h). The checks of a recorded day are time_checks.h.
// The part "time" also holds the settlements of recorded time: Recording
// passes those to the part's implementation attached before it (the
// reckoning's, domains/reckoning/closing.h).
//
//   reckoning::Attach(srv, stores);  // the settlements first
//   recording::Attach(srv, stores);  // as assembly::Attach does
#pragma once

#include "api/apigen/parts/holidays.h"
#include "api/apigen/parts/projects.h"
#include "api/apigen/parts/time.h"
#include "api/apigen/parts/worktime.h"
#include "domains/recording/stores.h"
#include "frame/frame.h"

namespace daze::recording {

// The operations of recorded time, day targets and holidays over the
// frame's services (its pool and checks) and the stores (the holiday
// client, the followers of a write and the work-time figures).
class Recording final : public apigen::TimeServer, public apigen::WorktimeServer, public apigen::HolidaysServer {
 public:
  // `settlements`: the part "time"'s implementation before this one (none:
  // the settlement operations answer as unimplemented).
  Recording(frame::Frame& srv, Stores stores, apigen::TimeServer* settlements)
      : srv_(srv), stores_(std::move(stores)), settlements_(settlements) {}
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  DAZE_APIGEN_TIME_OPERATIONS      // time_days.cc, time_absence.cc, time_approve.cc, time_bulk.cc,
                                   // time_entry.cc, time_summary.cc; settlements recording.cc
  DAZE_APIGEN_WORKTIME_OPERATIONS  // day_targets.cc
  DAZE_APIGEN_HOLIDAYS_OPERATIONS  // holidays.cc

 private:
  frame::Frame& srv_;
  Stores stores_;
  apigen::TimeServer* settlements_;
};

// The minutes booked to one project over the asked range, grouped as asked
// and as far as the caller may see them (the projects domain serves it:
// projects::projectHours).
apigen::Reply ProjectHours(frame::Frame& srv, const Context& ctx, apigen::GetProjectHoursRequestObject& request);

// Serves the parts "time", "worktime" and "holidays" on the server with a
// Recording that the server keeps, passing the settlements to the part
// "time"'s implementation so far; registers the answers of the recording's
// errors (refusal.h) first.
void Attach(frame::Frame& srv, const Stores& stores);

}  // namespace daze::recording

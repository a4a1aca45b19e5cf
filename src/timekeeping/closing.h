// The closing of working time at the API: the monthly work-time statement
// (worktime.h: reading, notes, releases, the printed statement), flextime
// (flextime.h: reckoning periods, their checks and the decisions on them)
// and the month-end close (month_end.h: the rows of a month and the close,
// reopen and adjust actions over the settlement, release and flextime
// steps). The settlements the close writes are still the frame's
// (handlers/time_settlement.h): their operations belong to the part "time".
//
//   srv.AttachAdapter<timekeeping::ClosingAPI>();  // as AttachClosing does
#pragma once

#include "apigen/api.h"
#include "handlers/handlers.h"

namespace daze::timekeeping {

// The operations of the work-time statements, flextime and the month-end
// close over the frame's services (its pool, statement store and checks).
class ClosingAPI final : public apigen::FlextimeServer,
                         public apigen::MonthEndServer,
                         public apigen::WorktimeStatementsServer {
 public:
  explicit ClosingAPI(handlers::Frame& srv) : srv_(srv) {}
  ClosingAPI(const ClosingAPI&) = delete;
  ClosingAPI& operator=(const ClosingAPI&) = delete;

  DAZE_APIGEN_FLEXTIME_OPERATIONS              // flextime.cc, flextime_check.cc, flextime_disposition.cc
  DAZE_APIGEN_MONTH_END_OPERATIONS             // month_end.cc
  DAZE_APIGEN_WORKTIME_STATEMENTS_OPERATIONS   // worktime.cc, worktime_pdf.cc, worktime_release.cc

 private:
  handlers::Frame& srv_;
};

// Serves the closing parts that have moved here.
void AttachClosing(handlers::Frame& srv);

}  // namespace daze::timekeeping

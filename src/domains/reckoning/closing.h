// The closing of working time at the API: the monthly work-time statement
// (worktime.h: reading, notes, releases, the printed statement), flextime
// (flextime.h: reckoning periods, their checks and the decisions on them)
// and the month-end close (monthend_api.h: the rows of a month and the close,
// reopen and adjust actions over the settlement, release and flextime
// steps) and the settlements of recorded time (settlement.h: the facts of a
// period, drafts, corrections and the close the month-end writes through).
// The settlements' operations belong to the part "time", which Recording
// (domains/recording/recording.h) serves: it passes them to SettlementsAPI,
// attached before it.
//
//   reckoning::Attach(srv, stores);  // SettlementsAPI, then ClosingAPI
//   recording::Attach(srv, stores);  // passes the settlements on
#pragma once

#include "api/apigen/parts/flextime.h"
#include "api/apigen/parts/month_end.h"
#include "api/apigen/parts/time.h"
#include "api/apigen/parts/worktime_statements.h"
#include "domains/reckoning/reckoning.h"
#include "frame/frame.h"

namespace daze::reckoning {

// The operations of the work-time statements, flextime and the month-end
// close over the frame's services (its pool and checks) and the stores.
class ClosingAPI final : public apigen::FlextimeServer,
                         public apigen::MonthEndServer,
                         public apigen::WorktimeStatementsServer {
 public:
  ClosingAPI(frame::Frame& srv, Stores stores) : srv_(srv), stores_(std::move(stores)) {}
  ClosingAPI(const ClosingAPI&) = delete;
  ClosingAPI& operator=(const ClosingAPI&) = delete;

  DAZE_APIGEN_FLEXTIME_OPERATIONS              // flextime.cc, flextime_check.cc, flextime_disposition.cc
  DAZE_APIGEN_MONTH_END_OPERATIONS             // monthend_api.cc
  DAZE_APIGEN_WORKTIME_STATEMENTS_OPERATIONS   // worktime.cc, worktime_pdf.cc, worktime_release.cc

 private:
  frame::Frame& srv_;
  Stores stores_;
};

// The settlement operations of the part "time" over the frame's services;
// the part's other operations answer as unimplemented here (Recording
// serves them and passes these on).
class SettlementsAPI final : public apigen::TimeServer {
 public:
  SettlementsAPI(frame::Frame& srv, Stores stores) : srv_(srv), stores_(std::move(stores)) {}
  SettlementsAPI(const SettlementsAPI&) = delete;
  SettlementsAPI& operator=(const SettlementsAPI&) = delete;

  // settlement.cc
  apigen::Reply ListTimeSettlements(const Context& ctx, apigen::ListTimeSettlementsRequestObject& request) override;
  apigen::Reply GetTimeSettlement(const Context& ctx, apigen::GetTimeSettlementRequestObject& request) override;
  apigen::Reply CreateTimeSettlement(const Context& ctx, apigen::CreateTimeSettlementRequestObject& request) override;
  apigen::Reply UpdateTimeSettlement(const Context& ctx, apigen::UpdateTimeSettlementRequestObject& request) override;
  apigen::Reply DeleteTimeSettlement(const Context& ctx, apigen::DeleteTimeSettlementRequestObject& request) override;
  apigen::Reply RefreshTimeSettlementProposal(const Context& ctx,
                                              apigen::RefreshTimeSettlementProposalRequestObject& request) override;

 private:
  frame::Frame& srv_;
  Stores stores_;
};

}  // namespace daze::reckoning

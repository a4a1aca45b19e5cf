// User feedback: what the people of the firm tell the operator from inside
// the app (a bug, a feature request, any feedback) with an optional
// screenshot, relayed to the operator's intake; and whether this instance
// relays it at all.
//
// This folder holds the operation adapter of the contract's part
// "feedback": it reads the form, re-encodes the screenshot, adds who
// reports and hands the report to the frame's relay (feedback::Relayer,
// present only when the deployment names an intake and may send).
//
//   srv.AttachAdapter<userfeedback::API>();  // as userfeedback::Attach does
#pragma once

#include "apigen/parts/feedback.h"
#include "handlers/handlers.h"

namespace daze::userfeedback {

// The feedback operations over the frame's relay.
class API final : public apigen::FeedbackServer {
 public:
  explicit API(handlers::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_FEEDBACK_OPERATIONS  // reports.cc

 private:
  handlers::Frame& srv_;
};

// Serves the part "feedback" on the server with an API that the server
// keeps.
void Attach(handlers::Frame& srv);

}  // namespace daze::userfeedback

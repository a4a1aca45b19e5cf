// User feedback: what the people of the firm tell the operator from inside
// the app (a bug, a feature request, any feedback) with an optional
// screenshot, relayed to the operator's intake; and whether this instance
// relays it at all.
//
// This folder holds the operation adapter of the contract's part
// "feedback": it reads the form, re-encodes the screenshot, adds who
// reports and hands the report to the relay (feedback::Relayer, present
// only when the deployment names an intake and may send).
//
//   srv.AttachAdapter<userfeedback::API>(relay);  // as userfeedback::Attach does
#pragma once

#include <memory>

#include "api/apigen/parts/feedback.h"
#include "domains/userfeedback/feedback/feedback.h"
#include "frame/frame.h"

namespace daze::userfeedback {

// The feedback operations over the relay (none: this deployment relays no
// feedback).
class API final : public apigen::FeedbackServer {
 public:
  API(frame::Frame& srv, std::shared_ptr<const feedback::Relayer> relay) : srv_(srv), relay_(std::move(relay)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_FEEDBACK_OPERATIONS  // reports.cc

 private:
  frame::Frame& srv_;
  std::shared_ptr<const feedback::Relayer> relay_;
};

// Serves the part "feedback" on the server with an API that the server
// keeps, relaying to the configured intake when the frame's feedbackEnabled.
void Attach(frame::Frame& srv);

}  // namespace daze::userfeedback

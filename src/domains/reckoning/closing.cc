// The closing operations put on the server, settlements before closing, with
// the refusal answers registered month-end first.
#include "domains/reckoning/closing.h"

#include "domains/reckoning/reckoning.h"

namespace daze::reckoning {

void registerAnswers() {
  // The month-end refusals ahead of the closing ones they may wrap.
  for (std::span<const problem::Entry> part :
       {monthEndAnswers(), recording::closingAnswers(), settlementAnswers(), recording::recordingAnswers(),
        recording::holidayAnswers()}) {
    problem::Register(part);
  }
}

void Attach(frame::Frame& srv, const Stores& stores) {
  registerAnswers();
  srv.AttachAdapter<SettlementsAPI>(stores);
  srv.AttachAdapter<ClosingAPI>(stores);
}

}  // namespace daze::reckoning

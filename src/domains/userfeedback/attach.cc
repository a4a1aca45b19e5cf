// The feedback operation put on the server, relaying to the configured feedback
// service when feedback is switched on.
#include "domains/userfeedback/userfeedback.h"

#include "net/httpclient/httpclient.h"

namespace daze::userfeedback {

void Attach(frame::Frame& srv) {
  std::shared_ptr<const feedback::Relayer> relay;
  if (srv.feedbackEnabled()) {
    const processconfig::Config& cfg = srv.cfg();
    relay = std::make_shared<const feedback::Client>(std::string(TrimSpace(cfg.services.feedback_url)),
                                                     std::string(TrimSpace(cfg.services.feedback_token)),
                                                     httpclient::Client({.timeout = std::chrono::seconds(15)}));
  }
  srv.AttachAdapter<API>(std::move(relay));
}

}  // namespace daze::userfeedback

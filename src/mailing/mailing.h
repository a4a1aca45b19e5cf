// Mailing: how the firm's mail goes out. The routing of mail types to
// sender kinds, the shared sender identities with their connection tests,
// each employee's own mail account with the provider sign-in that connects
// it, and the outbox's retry of a dispatch.
//
// This folder holds the operation adapters of the contract's part "mail":
// they check the request and call the mail service (service/mail_service.h)
// and map its records and errors to answers (handlers/mail_api.h, shared
// with the sending of documents, which the documents serve in
// documents/mail.cc).
//
//   srv.AttachAdapter<mailing::API>();  // as mailing::Attach does
#pragma once

#include "apigen/api.h"
#include "handlers/handlers.h"

namespace daze::mailing {

// The operations of mail settings, accounts and the outbox over the
// frame's services (its mail service and checks).
class API final : public apigen::MailServer {
 public:
  explicit API(handlers::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_MAIL_OPERATIONS  // settings.cc, dispatches.cc

 private:
  handlers::Frame& srv_;
};

// Serves the part "mail" on the server with an API that the server keeps.
void Attach(handlers::Frame& srv);

}  // namespace daze::mailing

// Mailing: how the firm's mail goes out. The routing of mail types to
// sender kinds, the shared sender identities with their connection tests,
// each employee's own mail account with the provider sign-in that connects
// it, and the outbox's retry of a dispatch.
//
// This folder holds the mail service (mail_service.h: configuration,
// recipients, preflight, sending; mail_dispatch.h: the "mail_dispatch"
// worker) and the operation adapters of the contract's part "mail": they
// check the request, call the service and map its records and errors to
// answers (answers.h, shared with the sending of documents, which the
// documents serve in documents/mail.cc).
//
//   mailing::Attach(srv);  // the frame's mail service, then the adapters
#pragma once

#include "apigen/parts/mail.h"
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

// Sets the frame's mail service (and its step of afterIssue) from the
// frame's configuration: the sealing box when security.secret_key decodes,
// the sink unless mail.mode is "send" and outbound traffic is allowed, the
// deployment's OAuth apps.
void BuildMailService(handlers::Frame& srv);

// Builds the mail service, then serves the part "mail" on the server with
// an API that the server keeps.
void Attach(handlers::Frame& srv);

}  // namespace daze::mailing
